#pragma once
// Immediate-mode overlay drawing (OnGUI), as a per-frame list of draw commands that the desktop
// front end paints and tests read.
//
// Rules
// - Rectangles are screen pixels of the world's screen size, x right and y down from the top
//   (widgets, the pointer and cameras use y up: FlipY converts; see docs/architecture.md,
//   Screen coordinates).
// - Drawing is taken only during the overlay pass (the OnGUI calls of the frame); a call at any
//   other time is ignored with a warning.
// - At the start of each overlay pass the draw list is cleared and GUI::color() is reset to
//   white. The list stays as drawn until the next pass.
// - Each command carries the colour it is drawn in: a label its style's text colour times
//   GUI::color(), a picture or box GUI::color(), DrawRect its colour times GUI::color()
//   (component-wise), and guiColor, the value of GUI::color() at the call.
// - Text metric (GUIStyle::CalcSize): each character (UTF-8 code point) is 0.5 x fontSize
//   wide; the width is that of the longest line; each line is 1.25 x fontSize high. A font
//   size of 0 or less means the default size, 14.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/World.h"
#include "engine/math/Math.h"
#include "engine/ui/Graphics.h"  // TextAnchor, shared with the widget labels

namespace engine {

struct Texture;

enum class FontStyle { Normal, Bold, Italic, BoldAndItalic };

struct GUIStyleState {
  Color textColor = Color::white();
  /// Picture name drawn behind the content ("" = none).
  std::string background;
};

struct GUIStyle {
  static constexpr int kDefaultFontSize = 14;

  std::string name;
  int fontSize = 0;
  FontStyle fontStyle = FontStyle::Normal;
  GUIStyleState normal;
  TextAnchor alignment = TextAnchor::UpperLeft;
  bool wordWrap = false;

  int effectiveFontSize() const { return fontSize > 0 ? fontSize : kDefaultFontSize; }
  float lineHeight() const { return 1.25f * static_cast<float>(effectiveFontSize()); }
  /// Width and height of the text in pixels (see the metric above).
  Vector2 CalcSize(std::string_view text) const;
  /// The narrowest and widest the text can be laid out (both the width of CalcSize).
  void CalcMinMaxWidth(std::string_view text, float& minWidth, float& maxWidth) const;
};

enum class GuiCommandKind { Label, Texture, Rect, Box };

struct GuiCommand {
  GuiCommandKind kind = GuiCommandKind::Label;
  Rect rect;
  std::string text;
  std::string picture;
  Color color = Color::white();
  Color guiColor = Color::white();
  GUIStyle style;
};

/// The overlay draw list of one world.
class GuiSystem : public WorldSystem {
 public:
  explicit GuiSystem(World& w);
  ~GuiSystem() override;

  const std::vector<GuiCommand>& commands() const { return commands_; }
  /// Frame count of the last overlay pass (0 = none yet).
  int passFrame() const { return passFrame_; }
  Color color = Color::white();

  /// Appends a command during the overlay pass; warns and ignores it otherwise.
  bool Add(GuiCommand cmd, const char* op);

 private:
  World& world_;
  std::uint64_t hook_ = 0;
  std::vector<GuiCommand> commands_;
  int passFrame_ = 0;
};

/// Drawing entry points for OnGUI, on the current world.
struct GUI {
  static Color color();
  static void setColor(Color c);

  static void Label(Rect r, std::string_view text);
  static void Label(Rect r, std::string_view text, const GUIStyle& style);
  static void DrawTexture(Rect r, std::string_view picture);
  static void DrawTexture(Rect r, const Texture* texture);
  /// A filled rectangle of this colour (tinted by GUI::color()).
  static void DrawRect(Rect r, Color c);
  /// A box in GUI::color() with an optional caption.
  static void Box(Rect r, std::string_view text = {});
};

}  // namespace engine
