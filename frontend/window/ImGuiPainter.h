#pragma once
// The 2D painter of the window: Dear ImGui's draw list with the DejaVu font of the system
// (fonts-dejavu-core, baked into ImGui's font atlas at a small and a large size), and pictures
// read from assets/sprites/<name>.png as OpenGL textures (once, on first use).

#include <map>
#include <string>

#include "frontend/window/UiPainter.h"

struct ImDrawList;
struct ImFont;

namespace frontend {

/// The font file to use: $HUNT_FONT, else DejaVu Sans from the usual places; empty if none.
std::string FindUiFont();

/// Adds the fonts to ImGui's atlas (ImGui must have a context); returns false (ImGui's own
/// font is then used) when no font file can be read.
bool LoadUiFonts(const std::string& fontFile, ImFont** small, ImFont** large);

class ImGuiPainter : public Painter2D {
 public:
  /// `sprites` is the folder of the pictures; textures are made only when `gl` is true.
  ImGuiPainter(ImDrawList* list, ImFont* small, ImFont* large, std::string sprites, bool gl = true);
  ~ImGuiPainter() override;
  ImGuiPainter(const ImGuiPainter&) = delete;
  ImGuiPainter& operator=(const ImGuiPainter&) = delete;

  void SetDrawList(ImDrawList* list) { list_ = list; }

  void FillRect(const engine::Rect& r, engine::Color c, float rounding) override;
  void StrokeRect(const engine::Rect& r, engine::Color c, float thickness, float rounding) override;
  void FillTriangle(engine::Vector2 a, engine::Vector2 b, engine::Vector2 c, engine::Color color) override;
  void FillCircle(engine::Vector2 center, float radius, engine::Color c) override;
  void StrokeCircle(engine::Vector2 center, float radius, engine::Color c, float thickness) override;
  bool DrawPicture(std::string_view name, const engine::Rect& r, engine::Vector2 uv0, engine::Vector2 uv1,
                   engine::Color tint) override;
  bool DrawPictureTriangle(std::string_view name, const engine::Vector2 p[3], const engine::Vector2 uv[3],
                           engine::Color tint) override;
  void DrawText(engine::Vector2 pos, float size, engine::Color c, std::string_view text) override;
  float TextWidth(float size, std::string_view text) override;
  float LineHeight(float size) override { return size * 1.15f; }
  void PushClip(const engine::Rect& r) override;
  void PopClip() override;

 private:
  unsigned picture(std::string_view name);
  ImFont* fontFor(float size) const;
  ImDrawList* list_;
  ImFont* small_;
  ImFont* large_;
  std::string sprites_;
  bool gl_;
  std::map<std::string, unsigned, std::less<>> textures_;  // 0: missing
};

}  // namespace frontend
