#pragma once
// Paints a world's user interface: the widget model of its canvases (EventSystem::DrawList)
// and the overlay draw list of its OnGUI pass (GuiSystem), onto a 2D painter in window pixels
// with y down from the top-left.
//
// - Images: a picture when one of that name exists, else a rectangle of their colour (slightly
//   rounded when the image names a picture that is missing); filled images show their fill
//   amount (horizontal, vertical, radial 90/180/360 from their fill origin).
// - Text: the canvas' scale and the widget's own scale applied to the font size, aligned in
//   the rectangle, wrapped at its width.
// - The graphic on an acting widget's own object is tinted by its state: pressed (a pointer
//   holds it), hovered, or disabled (not interactable); a touch button is darkened while held.
// - Drawn on top of each canvas' graphics: sliders' track, fill and handle; joysticks' ring and
//   knob (their sprite animator's colour); a check box for toggles without a graphic; the option
//   list of an expanded dropdown; the caret of the focused input field; key hints.
// - Descendants of a scroll view's content are clipped to the scroll view.
// - The overlay (labels, pictures, rectangles, boxes) is painted over the canvases.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/Math.h"

namespace engine {
class World;
class GameObject;
class Dropdown;
class InputField;
class EventSystem;
}  // namespace engine

namespace frontend {

/// The 2D drawing a painter needs; window pixels, y down.
class Painter2D {
 public:
  virtual ~Painter2D() = default;
  virtual void FillRect(const engine::Rect& r, engine::Color c, float rounding = 0) = 0;
  virtual void StrokeRect(const engine::Rect& r, engine::Color c, float thickness, float rounding = 0) = 0;
  virtual void FillTriangle(engine::Vector2 a, engine::Vector2 b, engine::Vector2 c, engine::Color color) = 0;
  virtual void FillCircle(engine::Vector2 center, float radius, engine::Color c) = 0;
  virtual void StrokeCircle(engine::Vector2 center, float radius, engine::Color c, float thickness) = 0;
  /// The part uv0..uv1 of a picture over the rectangle; false when there is no such picture.
  virtual bool DrawPicture(std::string_view name, const engine::Rect& r, engine::Vector2 uv0, engine::Vector2 uv1,
                           engine::Color tint) = 0;
  /// A picture over a triangle (uv per corner); false when there is no such picture.
  virtual bool DrawPictureTriangle(std::string_view name, const engine::Vector2 p[3], const engine::Vector2 uv[3],
                                   engine::Color tint) = 0;
  /// One line of text whose top-left corner is at `pos`.
  virtual void DrawText(engine::Vector2 pos, float size, engine::Color c, std::string_view text) = 0;
  virtual float TextWidth(float size, std::string_view text) = 0;
  virtual float LineHeight(float size) = 0;
  virtual void PushClip(const engine::Rect& r) = 0;
  virtual void PopClip() = 0;
};

/// What the front end knows beyond the model: pointers, focus, hints.
struct UiState {
  /// The object a held pointer pressed (while the pointer is still over it), or null.
  std::function<bool(const engine::GameObject&)> isPressed;
  const engine::GameObject* hovered = nullptr;
  const engine::InputField* focused = nullptr;
  bool caretVisible = true;
  /// Key names shown beside widgets bound to a key.
  std::map<const engine::GameObject*, std::string> keyHints;
};

struct TextLine {
  std::string text;
  engine::Vector2 pos;  // top-left, window pixels
};

/// Breaks `text` into lines (at '\n', and between words when `wrapWidth` > 0) and places them
/// in `rect` (y down) by a TextAnchor value (0 upper-left .. 8 lower-right).
std::vector<TextLine> LayoutText(Painter2D& p, std::string_view text, float size, const engine::Rect& rect, int anchor,
                                 bool wrap);

/// The rows of an expanded dropdown's option list in window pixels (y down): below the
/// dropdown, or above it when they would leave the screen.
std::vector<engine::Rect> DropdownRows(const engine::Dropdown& dropdown, float screenHeight);

/// The triangles (a fan from the fill's centre) of a filled image's shown part, y down; empty
/// for a fill amount of 0. `method` and `origin` are the image's FillMethod and fillOrigin.
struct FillShape {
  std::vector<engine::Vector2> fan;  // centre first, then the outline in order
  bool rect = false;                 // the shown part is the rectangle `part`
  engine::Rect part;
};
FillShape ImageFill(const engine::Rect& r, int method, int origin, bool clockwise, float amount);

class UiPainter {
 public:
  /// Canvases (widgets) of the world, back to front, then their extras.
  void PaintCanvases(engine::World& world, Painter2D& p, const UiState& state);
  /// The overlay draw list of the last OnGUI pass.
  void PaintOverlay(engine::World& world, Painter2D& p);
};

}  // namespace frontend
