/*
 * Draws the interface's shapes, text and pictures into a Dear ImGui draw list, converting the
 * engine's colours and points on the way. Fonts are put in ImGui's atlas first and handed to the
 * painter, which picks one of the two by text size. Pictures pass through a name-to-texture cache
 * that the painter owns and frees in its destructor, so with gl on a GL context must still be
 * current then.
 */
#include "frontend/window/ImGuiPainter.h"

#include <epoxy/gl.h>
#include <imgui.h>

#include <cstdlib>
#include <filesystem>

#include "frontend/window/GlUtil.h"
#include "frontend/window/Png.h"

namespace frontend {

namespace {

ImU32 col(engine::Color c) {
  // Clamping comes first so that out-of-range colours cannot spill into a neighbouring channel;
  // adding 0.5 rounds to nearest, so 0.5 becomes 128.
  const auto ch = [](float v) { return static_cast<int>(engine::Mathf::Clamp01(v) * 255.0f + 0.5f); };
  return IM_COL32(ch(c.r), ch(c.g), ch(c.b), ch(c.a));
}

ImVec2 v(engine::Vector2 p) { return {p.x, p.y}; }

// A picture name is a relative path inside the sprites folder.
bool acceptableName(std::string_view name) {
  // Subfolders are allowed, but a leading slash, a backslash or an embedded zero byte is refused.
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return false;
  // Whole path components are compared, so a..b passes while ui/../b does not.
  for (const auto& part : std::filesystem::path(std::string(name)))
    if (part == ".." || part == ".") return false;
  return true;
}

}  // namespace

std::string FindUiFont() {
  std::vector<std::string> candidates;
  if (const char* env = std::getenv("HUNT_FONT"); env && *env) candidates.emplace_back(env);
  candidates.emplace_back("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  candidates.emplace_back("/usr/share/fonts/dejavu/DejaVuSans.ttf");
  candidates.emplace_back("/usr/share/fonts/TTF/DejaVuSans.ttf");
  for (const auto& c : candidates) {
    // The error_code overload reports a failed lookup as false instead of throwing, and the search
    // goes on.
    std::error_code ec;
    if (std::filesystem::is_regular_file(c, ec)) return c;
  }
  return {};
}

bool LoadUiFonts(const std::string& fontFile, ImFont** small, ImFont** large) {
  ImGuiIO& io = ImGui::GetIO();
  *small = *large = nullptr;
  if (!fontFile.empty()) {
    static ImVector<ImWchar> ranges;  // must outlive the atlas build
    // The ranges are built on the first call and reused by later ones.
    if (ranges.empty()) {
      ImFontGlyphRangesBuilder b;
      b.AddRanges(io.Fonts->GetGlyphRangesDefault());
      b.AddRanges(io.Fonts->GetGlyphRangesCyrillic());
      // Pairs of first and last code point, ended by the 0.
      static const ImWchar extra[] = {0x0100, 0x024F, 0x0370, 0x03FF, 0x2000, 0x206F,
                                      0x2190, 0x21FF, 0x25A0, 0x25FF, 0};
      b.AddRanges(extra);
      b.BuildRanges(&ranges);
    }
    ImFontConfig cfg;
    cfg.OversampleH = 2;
    cfg.OversampleV = 1;
    *small = io.Fonts->AddFontFromFileTTF(fontFile.c_str(), 18.0f, &cfg, ranges.Data);
    if (*small) *large = io.Fonts->AddFontFromFileTTF(fontFile.c_str(), 44.0f, &cfg, ranges.Data);
  }
  // If just the large size failed, the small one is dropped as well: Clear empties the atlas, and
  // both pointers then name the default font rather than a freed one.
  if (!*small || !*large) {
    io.Fonts->Clear();
    *small = *large = io.Fonts->AddFontDefault();
    return false;
  }
  return true;
}

ImGuiPainter::ImGuiPainter(ImDrawList* list, ImFont* small, ImFont* large, std::string sprites, bool gl)
    : list_(list), small_(small), large_(large), sprites_(std::move(sprites)), gl_(gl) {}

ImGuiPainter::~ImGuiPainter() {
  if (!gl_) return;
  for (auto& [name, t] : textures_)
    if (t) glDeleteTextures(1, &t);
}

// Returns the cached texture or tries to load it once. A failure is stored as 0, so a missing
// picture does not cost a disk lookup on each frame, and a file added later is not noticed by this
// painter.
unsigned ImGuiPainter::picture(std::string_view name) {
  auto it = textures_.find(name);
  if (it != textures_.end()) return it->second;
  unsigned tex = 0;
  if (gl_ && acceptableName(name)) {
    const std::string path = sprites_ + "/" + std::string(name) + ".png";
    std::error_code ec;
    PixelImage img;
    if (std::filesystem::is_regular_file(path, ec) && ReadPng(path, img, nullptr))
      tex = CreateTexture(img.width, img.height, img.rgba.data());
  }
  textures_.emplace(std::string(name), tex);
  return tex;
}

// The fonts are baked at 18 and 44 pixels and scaled to the requested size; up to 26 the small one
// is used. Drawing and measuring both choose here, so widths match what is drawn.
ImFont* ImGuiPainter::fontFor(float size) const { return size <= 26.0f ? small_ : large_; }

void ImGuiPainter::FillRect(const engine::Rect& r, engine::Color c, float rounding) {
  list_->AddRectFilled({r.x, r.y}, {r.x + r.width, r.y + r.height}, col(c), rounding);
}

void ImGuiPainter::StrokeRect(const engine::Rect& r, engine::Color c, float thickness, float rounding) {
  list_->AddRect({r.x, r.y}, {r.x + r.width, r.y + r.height}, col(c), rounding, 0, thickness);
}

void ImGuiPainter::FillTriangle(engine::Vector2 a, engine::Vector2 b, engine::Vector2 c, engine::Color color) {
  list_->AddTriangleFilled(v(a), v(b), v(c), col(color));
}

void ImGuiPainter::FillCircle(engine::Vector2 center, float radius, engine::Color c) {
  // A segment count of 0 lets ImGui choose it from the radius.
  list_->AddCircleFilled(v(center), radius, col(c), 0);
}

void ImGuiPainter::StrokeCircle(engine::Vector2 center, float radius, engine::Color c, float thickness) {
  list_->AddCircle(v(center), radius, col(c), 0, thickness);
}

bool ImGuiPainter::DrawPicture(std::string_view name, const engine::Rect& r, engine::Vector2 uv0, engine::Vector2 uv1,
                               engine::Color tint) {
  const unsigned t = picture(name);
  // False tells the caller that nothing was drawn, so it can draw something else.
  if (!t) return false;
  list_->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(t)), {r.x, r.y},
                  {r.x + r.width, r.y + r.height}, v(uv0), v(uv1), col(tint));
  return true;
}

bool ImGuiPainter::DrawPictureTriangle(std::string_view name, const engine::Vector2 p[3], const engine::Vector2 uv[3],
                                       engine::Color tint) {
  const unsigned t = picture(name);
  if (!t) return false;
  // The texture is set before reserving, because changing it can start a new draw command and the
  // indices must be counted in the command that uses it.
  list_->PushTextureID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(t)));
  list_->PrimReserve(3, 3);
  const ImU32 c = col(tint);
  // Read after PrimReserve, which may restart the numbering, and before PrimWriteVtx, which
  // advances it. With a base of 40 the triangle uses 40, 41 and 42.
  const ImDrawIdx base = static_cast<ImDrawIdx>(list_->_VtxCurrentIdx);
  for (int i = 0; i < 3; ++i) list_->PrimWriteVtx(v(p[i]), v(uv[i]), c);
  list_->PrimWriteIdx(base);
  list_->PrimWriteIdx(static_cast<ImDrawIdx>(base + 1));
  list_->PrimWriteIdx(static_cast<ImDrawIdx>(base + 2));
  list_->PopTextureID();
  return true;
}

void ImGuiPainter::DrawText(engine::Vector2 pos, float size, engine::Color c, std::string_view text) {
  if (text.empty()) return;
  // The end pointer is passed because a string_view need not end in a zero byte.
  list_->AddText(fontFor(size), size, v(pos), col(c), text.data(), text.data() + text.size());
}

float ImGuiPainter::TextWidth(float size, std::string_view text) {
  if (text.empty()) return 0;
  // The huge maximum width and the wrap width of 0 keep the text from being cut or wrapped while
  // it is measured.
  return fontFor(size)->CalcTextSizeA(size, 1e9f, 0.0f, text.data(), text.data() + text.size()).x;
}

void ImGuiPainter::PushClip(const engine::Rect& r) {
  // The final true intersects the rectangle with the current clip, so a nested clip cannot draw
  // outside its parent. Each push needs its PopClip.
  list_->PushClipRect({r.x, r.y}, {r.x + r.width, r.y + r.height}, true);
}

void ImGuiPainter::PopClip() { list_->PopClipRect(); }

}  // namespace frontend
