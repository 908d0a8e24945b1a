/*
 * Runs the button's cycle on one count: a press zeroes it and turns the goggles on, a timer turns
 * them off, and a coroutine then counts seconds until the button works again. Outside the gameplay
 * tutorial, showing the button also enters that coroutine, without zeroing the count.
 */
#include "game/player/PowerButton.h"

#include "engine/ui/Graphics.h"
#include "engine/ui/Widgets.h"
#include "game/match/GameManager.h"
#include "game/match/Guarded.h"
#include "game/profile/Constants.h"

namespace {
constexpr const char* kRechargeRoutine = "Recharge";
}

void PowerButton::Reflect(engine::TypeBuilder<PowerButton>& t) {
  t.field("filler", &PowerButton::filler);
  t.field("radar", &PowerButton::radar);
  t.field("powerUpTime", &PowerButton::powerUpTime);
  t.field("refillTime", &PowerButton::refillTime);
  t.field("refilTimeCount", &PowerButton::refilTimeCount);
  t.field("thisButton", &PowerButton::thisButton);
  t.method("UsePower", &PowerButton::UsePower);
  t.method("StartRefillingAgain", &PowerButton::StartRefillingAgain);
}

void PowerButton::Awake() { thisButton = GetComponent<engine::Button>(); }

void PowerButton::SetInteractable(bool on) const {
  if (thisButton) thisButton->interactable = on;
}

void PowerButton::SetFill(float amount) const {
  if (filler) filler->setFillAmount(amount);
}

void PowerButton::OnEnable() {
  if (Constants::GameplayTutorialRunning()) {
    SetInteractable(true);
    return;
  }
  StartCoroutine(kRechargeRoutine, Recharge());
}

engine::Routine PowerButton::Recharge() {
  if (radar) radar->SetActive(false);
  SetInteractable(false);
  for (;;) {
    co_await oneSecondWait;
    refilTimeCount += 1;
    // With `refillTime` 20, the tenth tick from 0 gives a fill of 0.5 and the twentieth unlocks
    // the button. A `refillTime` of 0 fills and unlocks on the first tick.
    SetFill(refillTime > 0 ? refilTimeCount / refillTime : 1.0f);
    if (!(refilTimeCount < refillTime)) {
      SetInteractable(true);
      co_return;
    }
  }
}

void PowerButton::UsePower() {
  if (Constants::PlayTutorialHuntOnline() && Constants::IsSinglePlayer() && !Constants::IsGameplayTutorialComplete())
    Guarded::NextTutorial(0.5f, 17);
  SetInteractable(false);
  refilTimeCount = 0;
  SetFill(0);
  if (radar) radar->SetActive(true);
  Invoke("StartRefillingAgain", powerUpTime);
  if (GameManager* gm = GameManager::instance->get()) gm->UseGoggle(true);
}

void PowerButton::StartRefillingAgain() {
  if (GameManager* gm = GameManager::instance->get()) gm->UseGoggle(false);
  // Zeroed again because showing the button during the powered time starts a recharge that moves
  // the count.
  refilTimeCount = 0;
  StartCoroutine(kRechargeRoutine, Recharge());
}
