/*
 * Merges values set from code with the touch controls into one InputFrame per update, which
 * frame() then returns. The Set, Add and Press calls only fill pending fields, so they take effect
 * at the next Update.
 */
#include "kits/fps/FPSInput.h"

namespace kits {

void FPSInput::Reflect(engine::TypeBuilder<FPSInput>& t) {
  t.field("moveJoystick", &FPSInput::moveJoystick);
  t.field("lookPad", &FPSInput::lookPad);
  t.field("runButton", &FPSInput::runButton);
  t.field("jumpButton", &FPSInput::jumpButton);
  t.field("crouchButton", &FPSInput::crouchButton);
  t.field("fireButton", &FPSInput::fireButton);
  t.field("zoomButton", &FPSInput::zoomButton);
  t.field("reloadButton", &FPSInput::reloadButton);
  t.field("switchWeaponButton", &FPSInput::switchWeaponButton);
  t.field("useButton", &FPSInput::useButton);
  t.field("inputEnabled", &FPSInput::inputEnabled);
  t.method("PressJump", &FPSInput::PressJump);
  t.method("PressCrouch", &FPSInput::PressCrouch);
  t.method("PressZoom", &FPSInput::PressZoom);
  t.method("PressReload", &FPSInput::PressReload);
  t.method("PressSwitchWeapon", &FPSInput::PressSwitchWeapon);
  t.method("PressUse", &FPSInput::PressUse);
  t.method("SetRun", &FPSInput::SetRun);
  t.method("SetFire", &FPSInput::SetFire);
  t.method("ClearCodeInput", &FPSInput::ClearCodeInput);
}

// Clears the pending values only; the frame already published stays until the next Update replaces
// it.
void FPSInput::ClearCodeInput() {
  codeMove_ = {};
  codeLook_ = {};
  codeRun_ = codeFire_ = false;
  codePress_ = {};
}

namespace {
// A missing, disabled or inactive button reads as not pressed, so each widget is optional.
bool Held(const engine::Ref<engine::TouchButton>& b) { return b && b->isActiveAndEnabled() && b->pressed(); }
bool Tapped(const engine::Ref<engine::TouchButton>& b) { return b && b->isActiveAndEnabled() && b->pressedThisFrame(); }
}  // namespace

void FPSInput::Update() {
  InputFrame f;
  if (inputEnabled) {
    f.move = codeMove_;
    if (moveJoystick && moveJoystick->isActiveAndEnabled()) f.move += moveJoystick->axis();
    // Joystick and code are summed, so the result can leave the unit circle: (1, 0) plus (0, 1)
    // has length 1.41 and becomes about (0.71, 0.71). Shorter moves keep their length.
    if (f.move.magnitude() > 1) f.move = f.move.normalized();
    f.look = codeLook_;
    if (lookPad && lookPad->isActiveAndEnabled()) f.look += lookPad->delta();
    f.run = codeRun_ || Held(runButton);
    f.fire = codeFire_ || Held(fireButton);
    f.jumpPressed = codePress_.jumpPressed || Tapped(jumpButton);
    f.crouchPressed = codePress_.crouchPressed || Tapped(crouchButton);
    f.zoomPressed = codePress_.zoomPressed || Tapped(zoomButton);
    f.reloadPressed = codePress_.reloadPressed || Tapped(reloadButton);
    f.switchWeaponPressed = codePress_.switchWeaponPressed || Tapped(switchWeaponButton);
    f.usePressed = codePress_.usePressed || Tapped(useButton);
  }
  frame_ = f;
  // Look and presses are dropped even while input is disabled, so a press made then doesn't fire
  // on re-enabling. Move, run and fire stay set.
  codeLook_ = {};
  codePress_ = {};
}

}  // namespace kits
