#pragma once
// Canvases, canvas scalers and canvas groups, and the visibility rules of widgets.
//
// - A widget is visible when its object is active in the hierarchy, its component is enabled
//   and it sits under a canvas: every Canvas on its object and above it is enabled, and there
//   is at least one.
// - The root canvas (the top-most one) covers the screen in screen-space overlay mode. Root
//   canvases are drawn in ascending `sortingOrder` (ties: creation order); a canvas under
//   another canvas is drawn with its root canvas.
// - Canvas groups (enabled ones) fade and lock everything under them: the effective alpha is
//   the product of the alphas of the groups on the object and above it, each clamped to 0..1;
//   the widgets are interactable only when every such group is interactable; widgets are hit by
//   the pointer only when every such group blocks raycasts. A group with `ignoreParentGroups`
//   stops the walk up.

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"

namespace engine {

enum class RenderMode { ScreenSpaceOverlay = 0, ScreenSpaceCamera = 1, WorldSpace = 2 };
template <>
struct EnumNames<RenderMode> {
  static const EnumType& type();
};

class Canvas : public Component {
  HUNT_COMPONENT(Canvas)

 public:
  /// Only screen-space overlay is laid out; the other modes are kept for the scene's data.
  RenderMode renderMode = RenderMode::ScreenSpaceOverlay;
  int sortingOrder = 0;

  /// Canvas units to screen pixels: the scaler's factor when an enabled CanvasScaler sits on
  /// this object, else the value set here (1 by default; values <= 0 count as 1).
  float scaleFactor() const;
  void setScaleFactor(float f) { scaleFactor_ = f; }

  /// True when no canvas sits above this one.
  bool isRootCanvas() const;
  /// The top-most canvas of this one's hierarchy (itself when it is the root).
  Canvas* rootCanvas();

  static void Reflect(TypeBuilder<Canvas>& t);

 private:
  float scaleFactor_ = 1.0f;
};

enum class ScaleMode { ConstantPixelSize = 0, ScaleWithScreenSize = 1 };
template <>
struct EnumNames<ScaleMode> {
  static const EnumType& type();
};

/// Sets the scale factor of the canvas on its object.
/// ConstantPixelSize: `scaleFactor`. ScaleWithScreenSize: the screen is compared with
/// `referenceResolution`, width against height weighted by `matchWidthOrHeight` (0 = width,
/// 1 = height) on a logarithmic scale.
class CanvasScaler : public Component {
  HUNT_COMPONENT(CanvasScaler)

 public:
  ScaleMode uiScaleMode = ScaleMode::ConstantPixelSize;
  float scaleFactor = 1.0f;
  Vector2 referenceResolution{800, 600};
  float matchWidthOrHeight = 0.0f;

  float ComputeScaleFactor(int screenWidth, int screenHeight) const;

  static void Reflect(TypeBuilder<CanvasScaler>& t);
};

class CanvasGroup : public Component {
  HUNT_COMPONENT(CanvasGroup)

 public:
  float alpha = 1.0f;
  bool interactable = true;
  bool blocksRaycasts = true;
  bool ignoreParentGroups = false;

  static void Reflect(TypeBuilder<CanvasGroup>& t);
};

namespace ui {
/// Product of the alphas of the enabled canvas groups on the object and above it.
float EffectiveAlpha(const GameObject& g);
/// False when an enabled canvas group on the object or above it is not interactable.
bool GroupsAllowInteraction(const GameObject& g);
/// False when an enabled canvas group on the object or above it lets raycasts through.
bool GroupsBlockRaycasts(const GameObject& g);
/// True when the object is under at least one canvas and every canvas on it and above is enabled.
bool IsUnderEnabledCanvas(const GameObject& g);
/// The visibility rule of widgets (see the top of this file).
bool IsVisible(const Component& widget);
/// The top-most canvas of the object's hierarchy, or null.
Canvas* RootCanvasOf(const GameObject& g);
}  // namespace ui

}  // namespace engine
