#pragma once
// The HUD layout editor. Each touch control of the match HUD has two rectangles: the live
// control on the player's control canvas and a draggable copy on the editing canvas. The player
// moves (DragWindow), resizes and fades the copies; saving copies their position, scale and
// transparency onto the live controls and into the stored preferences, and the stored layout is
// applied whenever the HUD is created. The match also shows and hides single live controls
// through the list (by number).
//
// Stored preferences, per control number n (its place in `uiButtons`) written in decimal before
// the suffix (the fourth control's x is "3positionX"), floats: n+"positionX", n+"positionY"
// (anchored position), n+"scaleX", n+"scaleY", n+"scaleZ" (local scale), n+"Transparency" (alpha
// of the copy's image); "IsPositionChanged" (int) is 1 once a layout was saved.
//
// A copy has at least two children: child 0 is the highlight shown while it is dragged, child 1
// the image whose alpha is the copy's transparency (every child from 1 on is tinted).
//
// Tinting a live control with a colour c:
//   a  a touch-button sprite animator on the control's first child → that animator gets c;
//   b  a joystick sprite animator on the control's first child → the joystick animators of
//      children 0 and 1 get c;
//   c  otherwise the control's canvas group (when it has one) gets c's alpha.
// A control whose sprite animator sits on the control itself (no wrapper child) is treated as
// its own first child: rule a tints its animator, rule b its own animator and its first child's.
//
//   creation          Instance = this; with "IsPositionChanged" = 1 the stored layout is loaded:
//                     for every control whose n+"positionX" is stored, position and scale go to
//                     both rectangles, `color`'s alpha = n+"Transparency" (0 when not stored),
//                     the copy's images take `color`, and the live control gets rule a when it
//                     fits and, independently, rule b when it fits, else rule c.
//   CustomizeControll the editing canvas is shown and the control canvas hidden.
//   ButtonSize(v)     the selected copy's scale = (v, v, v).
//   ButtonTranparency(v)  `color`'s alpha = v; the selected copy's children from 1 on that have
//                     an image are tinted with `color`.
//   SaveData          "IsPositionChanged" = 1; each live control takes its copy's position and
//                     scale and the colour of the copy's image (rule a, else b, else c); the
//                     copy's values are stored; back to the control canvas.
//   ResetData         `color`'s alpha = 1; every copy and live control to its default position
//                     (`vectorPosition` x, y) at scale 1, the copies' images and the live
//                     controls tinted with `color` (a, else b, else c), the values stored;
//                     "IsPositionChanged" and the canvases are left as they are.
//   Exit              every copy back to its live control's position (its scale and tint stay);
//                     back to the control canvas.

#include <string>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"
#include "engine/math/Math.h"
#include "engine/ui/PointerEvents.h"

namespace engine {
class RectTransform;
class Slider;
class Canvas;
}  // namespace engine

/// The default anchored position of a control (x, y; z is not used).
using VectorPosition = engine::Vector3;

/// One HUD control of the editor's list: the live control and its draggable copy.
class UIButtons : public engine::Component {
  HUNT_COMPONENT(UIButtons)
 public:
  static void Reflect(engine::TypeBuilder<UIButtons>& t);
  engine::Ref<engine::RectTransform> controllButton;
  engine::Ref<engine::RectTransform> dragableButton;
  VectorPosition vectorPosition{0, 0, 0};
};

class UICustomization : public engine::Component {
  HUNT_COMPONENT(UICustomization)
 public:
  static void Reflect(engine::TypeBuilder<UICustomization>& t);

  static constexpr const char* kPositionChangedKey = "IsPositionChanged";
  /// The stored-preference key of control `n` with `suffix` ("positionX", "scaleY", "Transparency", ...).
  static std::string Key(int n, const char* suffix);

  static inline engine::WorldLocal<engine::Ref<UICustomization>> Instance;

  std::vector<engine::Ref<UIButtons>> uiButtons;
  engine::Ref<engine::GameObject> drageableUICanvas;
  engine::Ref<engine::GameObject> playerControllCanvas;
  engine::Ref<engine::Slider> buttonSize;
  engine::Ref<engine::Slider> transparency;
  /// Number of the selected copy (set by DragWindow).
  int index = 0;
  /// Tint given to the controls; its alpha is the current transparency.
  engine::Color color = engine::Color::white();

  void CustomizeControll();
  void ButtonSize(float value);
  void ButtonTranparency(float value);
  void SaveData();
  void ResetData();
  void Exit();

  void Awake() override;
  void OnDestroy() override;

 private:
  void LoadData();
  UIButtons* Selected() const;
};

/// The drag handle of a copy: selecting it (pointer down), dragging it (the pointer's movement
/// divided by the canvas's scale factor), optionally never below y = −190.
class DragWindow : public engine::Component,
                   public engine::IPointerDownHandler,
                   public engine::IBeginDragHandler,
                   public engine::IDragHandler,
                   public engine::IEndDragHandler {
  HUNT_COMPONENT(DragWindow)
 public:
  static void Reflect(engine::TypeBuilder<DragWindow>& t);

  static constexpr float kLowestY = -190.0f;

  /// The copy's rectangle; the handle's parent when not set.
  engine::Ref<engine::RectTransform> dragRectTransform;
  /// The canvas the copy lives on; the nearest canvas above the handle when not set.
  engine::Ref<engine::Canvas> canvas;
  int index = 0;
  bool isLockAcnhorPosition = false;

  /// Pointer down: to the front, selected in the editor, the sliders show its size and transparency.
  void Select();
  void BeginDrag();
  /// One drag step of (dx, dy) screen pixels.
  void DragBy(float dx, float dy);
  void EndDrag();

  void OnPointerDown(engine::PointerEventData& data) override;
  void OnBeginDrag(engine::PointerEventData& data) override;
  void OnDrag(engine::PointerEventData& data) override;
  void OnEndDrag(engine::PointerEventData& data) override;

  void Awake() override;

 private:
  void ShowHighlight(bool on);
};
