#pragma once
// The player's controls: the engine's touch joystick (move), touch pad (look) and touch buttons
// (run, jump, crouch, fire, zoom, reload, switch weapon, use), read once per frame into one
// InputFrame that the movement and the player component use. Code may drive the same frame
// without widgets (the autopilot, the scenario runner, tests) through the Set* calls; a value
// set by code adds to what the controls give and holds until changed (look deltas and presses
// last one frame).
//
// Buttons: `run` and `fire` act while held; jump, crouch (toggles), zoom (toggles), reload,
// switch weapon and use act on the frame of the press.

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "engine/ui/TouchControls.h"

namespace kits {

struct InputFrame {
  /// Joystick: x strafes right, y walks forward; within the unit circle.
  engine::Vector2 move{};
  /// Look-pad drag of this frame in pixels: x turns right, y looks up.
  engine::Vector2 look{};
  bool run = false;
  bool fire = false;
  bool jumpPressed = false;
  bool crouchPressed = false;
  bool zoomPressed = false;
  bool reloadPressed = false;
  bool switchWeaponPressed = false;
  bool usePressed = false;
};

class FPSInput : public engine::Component {
  HUNT_COMPONENT(FPSInput)
 public:
  static constexpr int kExecutionOrder = -50;  // before the movement and the player
  static void Reflect(engine::TypeBuilder<FPSInput>& t);

  engine::Ref<engine::Joystick> moveJoystick;
  engine::Ref<engine::TouchPad> lookPad;
  engine::Ref<engine::TouchButton> runButton, jumpButton, crouchButton, fireButton, zoomButton, reloadButton,
      switchWeaponButton, useButton;
  /// Off: the frame is empty (a dead player, a menu in front).
  bool inputEnabled = true;

  /// This frame's input.
  const InputFrame& frame() const { return frame_; }

  // Code-driven input.
  void SetMove(engine::Vector2 axis) { codeMove_ = axis; }
  void AddLook(engine::Vector2 delta) { codeLook_ += delta; }
  void SetRun(bool on) { codeRun_ = on; }
  void SetFire(bool on) { codeFire_ = on; }
  void PressJump() { codePress_.jumpPressed = true; }
  void PressCrouch() { codePress_.crouchPressed = true; }
  void PressZoom() { codePress_.zoomPressed = true; }
  void PressReload() { codePress_.reloadPressed = true; }
  void PressSwitchWeapon() { codePress_.switchWeaponPressed = true; }
  void PressUse() { codePress_.usePressed = true; }
  /// Releases everything set by code.
  void ClearCodeInput();

  void Update() override;

 private:
  InputFrame frame_;
  engine::Vector2 codeMove_{}, codeLook_{};
  bool codeRun_ = false, codeFire_ = false;
  InputFrame codePress_;
};

}  // namespace kits
