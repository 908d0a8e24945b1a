#pragma once
// The on-screen touch controls: joystick, touch pad (look area) and touch buttons, and the
// sprite animators that tint them (the HUD editor fades controls through them).
//
// A front end or a test feeds them directly (SetAxis, AddDelta, Press / Release) or through
// the EventSystem's pointer events.
//
// Per-frame state, latched at the start of each frame (Phase::FrameStart, before Start, the
// fixed steps and Update), so that every FixedUpdate, Update and LateUpdate of one frame sees
// the same values:
// - TouchButton: `pressed` is the held state and changes at once; `pressedThisFrame` /
//   `releasedThisFrame` are true for the whole frame after the one in which Press / Release
//   happened (input fed between two frames shows in the next frame). A press and a release
//   between two frames give a frame with both flags true and `pressed` false: no tap is lost.
// - TouchPad: `delta` is the sum of the drags fed since the previous frame start, for the whole
//   frame; it is zero in a frame without drags.
// - Joystick: `axis` holds until changed; SetAxis(0, 0) releases it.
// A control on an inactive object or a disabled component refuses input; disabling it releases
// it (button up, axis zero, delta zero).

#include <cstdint>
#include <vector>

#include "engine/core/Event.h"
#include "engine/core/World.h"
#include "engine/ui/PointerEvents.h"

namespace engine {

class TouchControl;

/// Latches the per-frame state of the touch controls at the start of each frame.
class TouchInputSystem : public WorldSystem {
 public:
  explicit TouchInputSystem(World& w);
  ~TouchInputSystem() override;
  TouchInputSystem(const TouchInputSystem&) = delete;
  TouchInputSystem& operator=(const TouchInputSystem&) = delete;

  void Register(TouchControl& c);
  void Unregister(TouchControl& c);

 private:
  World& world_;
  std::uint64_t hook_ = 0;
  std::vector<TouchControl*> controls_;
};

/// Common part of the touch controls (not a component on its own).
class TouchControl : public Component {
 public:
  void OnEnable() override;
  void OnDisable() override;

 protected:
  friend class TouchInputSystem;
  bool acceptsInput() const { return enabled() && gameObject().activeInHierarchy(); }
  virtual void latchFrame() {}
  virtual void releaseAll() {}
};

class Joystick : public TouchControl, public IPointerDownHandler, public IPointerUpHandler, public IDragHandler {
  HUNT_COMPONENT(Joystick)

 public:
  /// Raised when the axis changes.
  Event<Vector2> onValueChanged;

  /// Each component in -1..1, the vector within the unit circle.
  Vector2 axis() const { return axis_; }
  float horizontal() const { return axis_.x; }
  float vertical() const { return axis_.y; }
  /// The axis is away from the centre or a pointer is holding the stick.
  bool isHeld() const { return held_ || axis_.x != 0 || axis_.y != 0; }

  /// Each value clamped to -1..1, then the vector to the unit circle (NaN counts as 0);
  /// (0, 0) releases. False when the control refuses input.
  bool SetAxis(float x, float y);
  void Release() { SetAxis(0, 0); }

  /// A pointer on the stick: the axis is its offset from the rectangle's centre divided by
  /// half the rectangle's smaller side; lifting it releases the stick.
  void OnPointerDown(PointerEventData& data) override;
  void OnDrag(PointerEventData& data) override;
  void OnPointerUp(PointerEventData& data) override;

  static void Reflect(TypeBuilder<Joystick>& t);

 private:
  void releaseAll() override;
  void fromPointer(const PointerEventData& data);
  Vector2 axis_{0, 0};
  bool held_ = false;
};

class TouchPad : public TouchControl, public IPointerDownHandler, public IPointerUpHandler, public IDragHandler {
  HUNT_COMPONENT(TouchPad)

 public:
  /// The look movement of this frame, in screen pixels.
  Vector2 delta() const { return delta_; }
  /// A pointer is on the pad.
  bool isTouching() const { return touching_; }

  /// One drag; summed into the next frame's delta. False when the control refuses input.
  bool AddDelta(float dx, float dy);

  void OnPointerDown(PointerEventData& data) override;
  void OnDrag(PointerEventData& data) override;
  void OnPointerUp(PointerEventData& data) override;

  static void Reflect(TypeBuilder<TouchPad>& t);

 private:
  void latchFrame() override;
  void releaseAll() override;
  Vector2 pending_{0, 0}, delta_{0, 0};
  bool touching_ = false;
};

class TouchButton : public TouchControl, public IPointerDownHandler, public IPointerUpHandler {
  HUNT_COMPONENT(TouchButton)

 public:
  /// Raised at once by Press / Release.
  Event<> onDown;
  Event<> onUp;

  bool pressed() const { return down_; }
  bool pressedThisFrame() const { return downThisFrame_; }
  bool releasedThisFrame() const { return upThisFrame_; }

  /// False when already down (or up) or when the control refuses input.
  bool Press();
  bool Release();

  void OnPointerDown(PointerEventData&) override { Press(); }
  void OnPointerUp(PointerEventData&) override { Release(); }

  static void Reflect(TypeBuilder<TouchButton>& t);

 private:
  void latchFrame() override;
  void releaseAll() override;
  bool down_ = false, pendingDown_ = false, pendingUp_ = false, downThisFrame_ = false, upThisFrame_ = false;
};

/// Common part of the sprite animators: a tint given to the control's pictures. Setting it
/// also sets the colour of the Image or Text on the same object.
class SpriteAnimator : public Component {
 public:
  Color color() const { return color_; }
  void setColor(Color c);

 protected:
  template <class T>
  static void BindAnimator(TypeBuilder<T>& t) {
    t.property(
        "color", [](const T& a) { return a.color_; }, [](T& a, Color c) { a.setColor(c); });
    t.property("alpha", [](const T& a) { return a.color_.a; });
    t.method("SetColor", 4, [](T& a, const std::vector<Variant>& v) {
      for (const auto& x : v)
        if (!x.isFloat() && !x.isInt()) return false;
      a.setColor({v[0].asFloat(), v[1].asFloat(), v[2].asFloat(), v[3].asFloat()});
      return true;
    });
  }

 private:
  Color color_ = Color::white();
};

class TouchButtonSpriteAnimator : public SpriteAnimator {
  HUNT_COMPONENT(TouchButtonSpriteAnimator)

 public:
  static void Reflect(TypeBuilder<TouchButtonSpriteAnimator>& t) { BindAnimator(t); }
};

class JoystickSpriteAnimator : public SpriteAnimator {
  HUNT_COMPONENT(JoystickSpriteAnimator)

 public:
  static void Reflect(TypeBuilder<JoystickSpriteAnimator>& t) { BindAnimator(t); }
};

class TouchPadSpriteAnimator : public SpriteAnimator {
  HUNT_COMPONENT(TouchPadSpriteAnimator)

 public:
  static void Reflect(TypeBuilder<TouchPadSpriteAnimator>& t) { BindAnimator(t); }
};

}  // namespace engine
