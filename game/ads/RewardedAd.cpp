// The reward dispatch: what a rewarded ad watched to the end grants, by reward type.
//
// Parts of the game that other screens own (the match controller's revive, the main menu's free
// coins and trial notice, the ad-unlocked guns, the local player's weapon set) are reached by
// their bound names through the type table and skipped, with a log line, when the scene has
// none of them.

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "engine/core/Log.h"
#include "engine/core/PlayerPrefs.h"
#include "engine/core/World.h"
#include "game/hud/GenericPopup.h"
#include "game/profile/Constants.h"
#include "kits/fps/PlayerWeapons.h"

using engine::Component;
using engine::Debug;
using engine::Variant;

namespace {

// The first live, enabled component of the type on an active object, or null.
Component* Live(std::string_view type) {
  for (Component* c : engine::World::Current().componentsOfType(type))
    if (c->enabled() && !c->destroyRequested()) return c;
  return nullptr;
}

bool Call(Component& c, std::string_view op, const std::vector<Variant>& args = {}) {
  std::string error;
  if (c.typeInfo().Invoke(c, op, args, nullptr, &error)) return true;
  Debug::LogWarning(fmt::format("Reward: {}", error));
  return false;
}

Variant Read(const Component& c, std::string_view field) {
  const engine::FieldInfo* f = c.typeInfo().findField(field);
  return f ? f->get(c) : Variant();
}

void Popup(const std::string& heading, const std::string& text) {
  if (GenericPopup* p = GenericPopup::instance->get()) p->ShowPopup("popup", heading, text, false);
}

void UnlockGun() {
  // GunsPickUpAds.selectedGun is static: any of the pickups tells it.
  Component* gun = nullptr;
  for (Component* pickup : engine::World::Current().componentsOfType("GunsPickUpAds", true))
    if ((gun = Read(*pickup, "selectedGun").asComponent())) break;
  if (!gun) {
    Debug::Log("Reward UnlockGun: no gun selected");
    return;
  }
  const std::string key = Constants::GunAdsKey(Read(*gun, "id").asInt());
  const int watched = engine::PlayerPrefs::GetInt(key, 0) + 1;
  engine::PlayerPrefs::SetInt(key, watched);
  const int needed = Read(*gun, "numberOfAds").asInt();
  if (watched < needed) {
    const int left = needed - watched;
    Popup("Congratulations", fmt::format("Watch {} More {} To Unlock This Gun.", left, left == 1 ? "Video" : "Videos"));
    return;
  }
  Call(*gun, "CheckUnlockingStatus");
  Popup("Congratulations", "You Have Unlocked New Gun");
}

void Revive() {
  if (Component* match = Live("GameManager"))
    Call(*match, "ReviveMe");
  else
    Debug::Log("Reward continue: no match controller to revive the player");
}

void FreeCoins() {
  if (Component* menu = Live("MainMenuCntrollor"))
    Call(*menu, "OnFreeCoins");
  else
    Debug::Log("Reward free_coins: no main menu");
}

void ShowTrialSuccess() {
  Component* menu = Live("MainMenuCntrollor");
  engine::GameObject* notice = menu ? Read(*menu, "TestingWeaponSuccess").asGameObject() : nullptr;
  if (notice)
    notice->SetActive(true);
  else
    Debug::Log("Reward TestWeapon: no trial-success notice of the main menu");
}

// The tutorial's weapon goes into the local player's hands: the weapon in hand is put down and
// slot 14 is carried and selected. The local player's avatar holds the shooter kit's weapon set
// under `fpsWeapons` (the object that carries it, or the weapon set itself).
void HandTutorialWeapon() {
  constexpr int kTutorialSlot = 14;
  Component* match = Live("GameManager");
  Component* player = match ? Read(*match, "myNetworkPlayer").asComponent() : nullptr;
  kits::PlayerWeapons* weapons = nullptr;
  if (player) {
    const Variant holder = Read(*player, "fpsWeapons");
    if (engine::GameObject* g = holder.asGameObject())
      weapons = g->GetComponentInChildren<kits::PlayerWeapons>(true);
    else if (Component* c = holder.asComponent())
      weapons = c->GetComponent<kits::PlayerWeapons>();
  }
  if (!weapons) {
    Debug::Log("Reward UnlockWeaponTutorial: no local player's weapon set");
    return;
  }
  weapons->SetCarried(weapons->currentWeapon, false);
  weapons->SetCarried(kTutorialSlot, true);
  weapons->SelectWeapon(kTutorialSlot);
}

}  // namespace

std::string Constants::GunAdsKey(int gunId) { return "Gun" + std::to_string(gunId); }

void Constants::RewardedAd(const std::string& rewardType, int reward) {
  if (rewardType == "UnlockGun") {
    UnlockGun();
  } else if (rewardType == "continue") {
    Revive();
  } else if (rewardType == "EventReward") {
    onRewardComplete->Invoke();
    Popup("CONGRATULATIONS", "Reward Given Successfully.");
  } else if (rewardType == "free_coins") {
    FreeCoins();
  } else if (rewardType == "DoubleReward") {
    const long long coins = static_cast<long long>(Coins()) + reward;
    SetCoins(static_cast<int>(std::clamp<long long>(coins, 0, INT_MAX)));
    Popup("CONGRATULATIONS", fmt::format("{} Extra Coins Given Successfully.", reward));
  } else if (rewardType == "TestWeapon") {
    SetCurrentWeaponEquipped(reward);
    ShowTrialSuccess();
  } else if (rewardType == "UnlockWeaponTutorial") {
    SetWeaponPurchaseStatus(5, true);
    SetCurrentWeaponEquipped(14);
    HandTutorialWeapon();
  }
}
