#pragma once
// Layout of a widget: where its rectangle sits inside its parent's rectangle.
//
// Coordinates
// - Canvas units: the root canvas covers the whole screen; its rectangle is
//   (0, 0, screenWidth / scaleFactor, screenHeight / scaleFactor), x to the right and y up from
//   the bottom-left corner. The root canvas' own RectTransform fields are ignored.
// - Screen pixels (y up): canvas units times the root canvas' scale factor. This is what the
//   event system's pointer positions use.
// - Screen pixels (y down): what a desktop window and overlay drawing (GUI) use; `FlipY`
//   converts a point or a rectangle either way (docs/architecture.md, Screen coordinates).
//
// A widget's rectangle: the anchors pick a region of the parent's rectangle (anchorMin and
// anchorMax as fractions of it); the widget's size is that region's size plus `sizeDelta`; its
// pivot (a fraction of its own size) sits at the region's point chosen by the pivot, moved by
// `anchoredPosition`. The transform's local scale scales the widget and everything under it
// about the pivot. Rotations are not taken into account.
//
// A widget whose parents hold no canvas is laid out as if its hierarchy root were a canvas with
// scale factor 1. An object without a RectTransform stretches over its parent.
//
// Draw order: the children order of the transform; later siblings are drawn on top.

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"

namespace engine {

class Canvas;

class RectTransform : public Component {
  HUNT_COMPONENT(RectTransform)

 public:
  Vector2 anchoredPosition{0, 0};
  Vector2 sizeDelta{100, 100};
  Vector2 anchorMin{0.5f, 0.5f};
  Vector2 anchorMax{0.5f, 0.5f};
  Vector2 pivot{0.5f, 0.5f};

  void SetAnchoredPosition(float x, float y) { anchoredPosition = {x, y}; }
  void SetSizeDelta(float w, float h) { sizeDelta = {w, h}; }
  /// The scale is the object's transform scale.
  Vector3 localScale() const { return transform().localScale(); }
  void setLocalScale(Vector3 s) { transform().setLocalScale(s); }

  /// Sibling order is the transform's child order (draw order: later on top).
  int siblingIndex() const { return transform().siblingIndex(); }
  void setSiblingIndex(int i) { transform().setSiblingIndex(i); }
  /// Brings the widget to the front of its siblings (drawn last, hit first).
  void SetAsLastSibling() { transform().SetAsLastSibling(); }
  void SetAsFirstSibling() { transform().SetAsFirstSibling(); }

  /// The widget's rectangle in its own space, relative to its pivot, before any scale.
  Rect rect() const;
  /// The rectangle in canvas units, scales of the widget and its parents applied.
  Rect canvasRect() const;
  /// The rectangle in screen pixels, y up from the bottom of the screen.
  Rect screenRect() const;
  /// The pivot point in canvas units; setting it moves `anchoredPosition`.
  Vector2 canvasPivot() const;
  void setCanvasPivot(Vector2 canvasPoint);

  /// The nearest canvas on this object or above it (null when there is none).
  Canvas* canvas() const;

  static void Reflect(TypeBuilder<RectTransform>& t);
};

/// Converts between y-up and y-down screen coordinates (the same formula works both ways).
inline Vector2 FlipY(Vector2 p, float screenHeight) { return {p.x, screenHeight - p.y}; }
inline Rect FlipY(Rect r, float screenHeight) { return {r.x, screenHeight - r.y - r.height, r.width, r.height}; }

namespace ui {
/// Screen rectangle (pixels, y up) of any object of a UI hierarchy.
Rect ScreenRectOf(const GameObject& g);
/// Canvas rectangle (canvas units) of any object of a UI hierarchy.
Rect CanvasRectOf(const GameObject& g);
/// The scale factor of the canvas the object is laid out on (1 without a canvas).
float ScaleFactorOf(const GameObject& g);
}  // namespace ui

}  // namespace engine
