#pragma once
// The night-vision goggles' power button on the HUD. A press switches the goggles on for
// `powerUpTime` seconds; then they switch off and the button recharges for `refillTime` seconds,
// one tick a second, its `filler` showing the progress (0 to 1), before it can be pressed again.
// With the defaults the goggles can be on at most half of the time (20 s on, 20 s recharging).
//
// Showing the button starts the recharge from the count reached so far (a button hidden in the
// middle of a recharge resumes where it stopped); hiding it stops the recharge. During the
// gameplay tutorial the button is usable as soon as it is shown.

#include "engine/core/Object.h"
#include "engine/core/Routine.h"
#include "engine/core/TypeInfo.h"

namespace engine {
class Image;
class Button;
}  // namespace engine

class PowerButton : public engine::Component {
  HUNT_COMPONENT(PowerButton)
 public:
  static void Reflect(engine::TypeBuilder<PowerButton>& t);

  engine::Ref<engine::Image> filler;
  engine::Ref<engine::GameObject> radar;
  float powerUpTime = 20;
  float refillTime = 20;
  float refilTimeCount = 0;
  engine::Ref<engine::Button> thisButton;
  /// The one-second wait every recharge tick reuses.
  const engine::WaitForSeconds oneSecondWait{1.0};

  /// The button's press.
  void UsePower();
  /// `powerUpTime` seconds after a press: the goggles off, the recharge from 0.
  void StartRefillingAgain();

  void Awake() override;
  void OnEnable() override;

 private:
  engine::Routine Recharge();
  void SetInteractable(bool on) const;
  void SetFill(float amount) const;
};
