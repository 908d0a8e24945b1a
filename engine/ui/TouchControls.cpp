/*
 * Turns pointer events and direct calls into control state that game code can poll or listen to.
 * While enabled, a control is registered with TouchInputSystem, whose FrameStart hook moves input
 * gathered since the last frame into the values seen during the new one. Pointer handlers feed the
 * same methods a front end calls, so both routes get the same checks and input notes. Disabling a
 * control releases it directly and then takes it off the list.
 */
#include "engine/ui/TouchControls.h"

#include <algorithm>
#include <cmath>

#include "engine/ui/Graphics.h"
#include "engine/ui/RectTransform.h"

namespace engine {

// ---- TouchInputSystem

TouchInputSystem::TouchInputSystem(World& w) : world_(w) {
  // The hook captures this, so the destructor has to remove it. The latchFrame overrides raise no
  // events, so no listener can change controls_ during the loop.
  hook_ = w.AddHook(Phase::FrameStart, [this] {
    for (TouchControl* c : controls_) c->latchFrame();
  });
}

TouchInputSystem::~TouchInputSystem() { world_.RemoveHook(hook_); }

void TouchInputSystem::Register(TouchControl& c) {
  // A control listed twice would latch twice in a frame, and the second pass would overwrite its
  // fresh values with the cleared pending ones.
  if (std::find(controls_.begin(), controls_.end(), &c) == controls_.end()) controls_.push_back(&c);
}

void TouchInputSystem::Unregister(TouchControl& c) { std::erase(controls_, &c); }

// ---- TouchControl

void TouchControl::OnEnable() { world().system<TouchInputSystem>().Register(*this); }

void TouchControl::OnDisable() {
  // Released first, so listeners hear of the release while the control is still registered.
  releaseAll();
  if (auto* s = world().findSystem<TouchInputSystem>()) s->Unregister(*this);
}

// ---- Joystick

bool Joystick::SetAxis(float x, float y) {
  InputScope input(world());
  // Noted before the checks and with the raw values, so refused or out-of-range input is recorded
  // too.
  if (input.observed()) input.Note(InputKind::Axis, TargetOf(*this), {Variant(x), Variant(y)});
  if (!acceptsInput()) return false;
  auto fit = [](float v) { return std::isnan(v) ? 0.0f : Mathf::Clamp(v, -1.0f, 1.0f); };
  Vector2 a{fit(x), fit(y)};
  const float m = a.magnitude();
  // (1, 1) has length 1.414 and becomes about (0.707, 0.707); shorter vectors stay as they are.
  if (m > 1.0f) a = a / m;
  if (a != axis_) {
    // Stored before the event, so a listener reading axis() gets the new value.
    axis_ = a;
    onValueChanged.Invoke(a);
  }
  return true;
}

void Joystick::fromPointer(const PointerEventData& data) {
  const Rect r = ui::ScreenRectOf(gameObject());
  const float radius = std::min(r.width, r.height) * 0.5f;
  // A rectangle without area has no usable radius; the axis keeps its value. Otherwise, on a
  // 200x100 rectangle the radius is 50, and a pointer 25 pixels right of the centre gives x = 0.5.
  if (radius <= 0) return;
  const Vector2 centre{r.x + r.width * 0.5f, r.y + r.height * 0.5f};
  const Vector2 d = (data.position - centre) / radius;
  SetAxis(d.x, d.y);
}

void Joystick::OnPointerDown(PointerEventData& data) {
  if (!acceptsInput()) return;
  held_ = true;
  fromPointer(data);
}

void Joystick::OnDrag(PointerEventData& data) {
  // Drags count only after a press that was accepted.
  if (held_) fromPointer(data);
}

void Joystick::OnPointerUp(PointerEventData&) {
  // Cleared before SetAxis so that isHeld() is already false when listeners hear of the zero axis.
  held_ = false;
  SetAxis(0, 0);
}

// Does not go through SetAxis, which would refuse the change once the component or object is
// inactive.
void Joystick::releaseAll() {
  held_ = false;
  if (axis_ != Vector2{0, 0}) {
    axis_ = {0, 0};
    onValueChanged.Invoke(axis_);
  }
}

void Joystick::Reflect(TypeBuilder<Joystick>& t) {
  t.property("axis", &Joystick::axis);
  t.event("onValueChanged", &Joystick::onValueChanged);
  t.property("horizontal", [](const Joystick& j) { return j.horizontal(); });
  t.property("vertical", [](const Joystick& j) { return j.vertical(); });
  t.property("isHeld", [](const Joystick& j) { return j.isHeld(); });
  t.method("SetAxis", &Joystick::SetAxis);
  t.method("Release", &Joystick::Release);
}

// ---- TouchPad

bool TouchPad::AddDelta(float dx, float dy) {
  InputScope input(world());
  if (input.observed()) input.Note(InputKind::Drag, TargetOf(*this), {Variant(dx), Variant(dy)});
  // A NaN added to the sum would spoil the other drags of the same frame.
  if (!acceptsInput() || std::isnan(dx) || std::isnan(dy)) return false;
  pending_ += Vector2{dx, dy};
  return true;
}

void TouchPad::latchFrame() {
  // Drags of (3, 0) and (2, -1) since the last latch show as (5, -1) for one frame; clearing
  // pending_ keeps them from being counted again.
  delta_ = pending_;
  pending_ = {0, 0};
}

void TouchPad::releaseAll() {
  pending_ = delta_ = {0, 0};
  touching_ = false;
}

void TouchPad::OnPointerDown(PointerEventData&) { touching_ = acceptsInput(); }
void TouchPad::OnDrag(PointerEventData& data) { AddDelta(data.delta.x, data.delta.y); }
void TouchPad::OnPointerUp(PointerEventData&) { touching_ = false; }

void TouchPad::Reflect(TypeBuilder<TouchPad>& t) {
  t.property("delta", &TouchPad::delta);
  t.property("isTouching", [](const TouchPad& p) { return p.isTouching(); });
  t.method("AddDelta", &TouchPad::AddDelta);
}

// ---- TouchButton

bool TouchButton::Press() {
  InputScope input(world());
  if (input.observed()) input.Note(InputKind::ButtonDown, TargetOf(*this), {});
  if (down_ || !acceptsInput()) return false;
  // State is set before onDown, so a listener may call Release at once and have it succeed.
  down_ = true;
  pendingDown_ = true;
  onDown.Invoke();
  return true;
}

bool TouchButton::Release() {
  InputScope input(world());
  if (input.observed()) input.Note(InputKind::ButtonUp, TargetOf(*this), {});
  // Only down_ decides here; acceptsInput() is not asked, so a held button can still be let go.
  if (!down_) return false;
  down_ = false;
  pendingUp_ = true;
  onUp.Invoke();
  return true;
}

void TouchButton::latchFrame() {
  // A Press and Release before this call set both pending flags, so both frame flags are true for
  // this frame and false after the next latch.
  downThisFrame_ = pendingDown_;
  upThisFrame_ = pendingUp_;
  pendingDown_ = pendingUp_ = false;
}

void TouchButton::releaseAll() {
  // Remembered because the flags are cleared before onUp. Listeners see a fully released button,
  // and releasedThisFrame() stays false on this route.
  const bool wasDown = down_;
  down_ = pendingDown_ = pendingUp_ = downThisFrame_ = upThisFrame_ = false;
  if (wasDown) onUp.Invoke();
}

void TouchButton::Reflect(TypeBuilder<TouchButton>& t) {
  t.property("pressed", [](const TouchButton& b) { return b.pressed(); });
  t.property("pressedThisFrame", [](const TouchButton& b) { return b.pressedThisFrame(); });
  t.property("releasedThisFrame", [](const TouchButton& b) { return b.releasedThisFrame(); });
  t.event("onDown", &TouchButton::onDown);
  t.event("onUp", &TouchButton::onUp);
  t.method("Press", &TouchButton::Press);
  t.method("Release", &TouchButton::Release);
}

// ---- SpriteAnimator

void SpriteAnimator::setColor(Color c) {
  color_ = c;
  // Replaces the whole colour, alpha included, on each Graphic found; color_ keeps the tint even
  // when there is none.
  for (auto* g : GetComponents<Graphic>()) g->color = c;
}

}  // namespace engine
