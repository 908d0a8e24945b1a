/*
 * Records overlay drawing as a list of commands, and measures text with a fixed metric instead of
 * real font data. The GUI functions build a command, work out its colour from the world's current
 * GUI colour and pass it to GuiSystem::Add, which drops it outside the overlay pass. A hook that
 * runs before the overlay empties the list, so commands last from one pass to the next.
 */
#include "engine/render/Gui.h"

#include <algorithm>

#include "engine/core/Log.h"
#include "engine/render/ColorField.h"
#include "engine/render/Material.h"

namespace engine {

// ---- style

Vector2 GUIStyle::CalcSize(std::string_view text) const {
  // Lines start at 1, so an empty text still has the height of one line.
  std::size_t longest = 0, current = 0, lines = 1;
  for (unsigned char ch : text) {
    if (ch == '\n') {
      longest = std::max(longest, current);
      current = 0;
      ++lines;
    } else if ((ch & 0xC0) != 0x80) {  // count code points, not continuation bytes
      ++current;
    }
  }
  // The last line has no newline to close it, so it is compared here. At the default size 14,
  // "ab\ncde" measures 0.5 * 14 * 3 = 21 wide and 17.5 * 2 = 35 high.
  longest = std::max(longest, current);
  const float size = static_cast<float>(effectiveFontSize());
  return {0.5f * size * static_cast<float>(longest), lineHeight() * static_cast<float>(lines)};
}

void GUIStyle::CalcMinMaxWidth(std::string_view text, float& minWidth, float& maxWidth) const {
  // wordWrap is not consulted, so both limits are the unwrapped width.
  minWidth = maxWidth = CalcSize(text).x;
}

// ---- draw list

GuiSystem::GuiSystem(World& w) : world_(w) {
  // The colour is reset with the list, so a tint left by one frame's drawing doesn't leak into the
  // next.
  hook_ = w.AddHook(Phase::BeforeOverlay, [this] {
    commands_.clear();
    color = Color::white();
    passFrame_ = world_.time().frameCount;
  });
}

// The hook's lambda captures this, so it must be gone before the object is.
GuiSystem::~GuiSystem() { world_.RemoveHook(hook_); }

bool GuiSystem::Add(GuiCommand cmd, const char* op) {
  if (!world_.inOverlayPass()) {
    world_.log().Write(LogLevel::Warning,
                       fmt::format("GUI.{} is only drawn during the overlay pass (OnGUI); ignored", op));
    return false;
  }
  // Stamped here for all kinds of command; the caller has already set the command's own colour.
  cmd.guiColor = color;
  commands_.push_back(std::move(cmd));
  return true;
}

// ---- entry points

namespace {
GuiSystem& Gui() { return World::Current().system<GuiSystem>(); }
}  // namespace

Color GUI::color() { return Gui().color; }
void GUI::setColor(Color c) { Gui().color = c; }

void GUI::Label(Rect r, std::string_view text) { Label(r, text, GUIStyle{}); }

void GUI::Label(Rect r, std::string_view text, const GUIStyle& style) {
  GuiSystem& g = Gui();
  GuiCommand c;
  c.kind = GuiCommandKind::Label;
  c.rect = r;
  // Copied, because the command outlives the caller's view of the text.
  c.text = std::string(text);
  c.style = style;
  c.color = MultiplyColor(style.normal.textColor, g.color);
  g.Add(std::move(c), "Label");
}

void GUI::DrawTexture(Rect r, std::string_view picture) {
  GuiSystem& g = Gui();
  GuiCommand c;
  c.kind = GuiCommandKind::Texture;
  c.rect = r;
  c.picture = std::string(picture);
  c.color = g.color;
  g.Add(std::move(c), "DrawTexture");
}

void GUI::DrawTexture(Rect r, const Texture* texture) {
  // A null texture still records a command, with an empty picture name.
  DrawTexture(r, texture ? std::string_view(texture->name) : std::string_view());
}

void GUI::DrawRect(Rect r, Color color) {
  GuiSystem& g = Gui();
  GuiCommand c;
  c.kind = GuiCommandKind::Rect;
  c.rect = r;
  c.color = MultiplyColor(color, g.color);
  g.Add(std::move(c), "DrawRect");
}

void GUI::Box(Rect r, std::string_view text) {
  GuiSystem& g = Gui();
  GuiCommand c;
  c.kind = GuiCommandKind::Box;
  c.rect = r;
  c.text = std::string(text);
  c.color = g.color;
  g.Add(std::move(c), "Box");
}

}  // namespace engine
