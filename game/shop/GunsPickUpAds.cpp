/*
 * Locks a gun pickup behind a stored count of watched ads and makes the HUD offer either the ad or
 * the pick-up. Start computes the lock; an aim handler, added to the local player by whichever
 * pickup updates first, reads `locked` from the gun aimed at and remembers a locked one in
 * selectedGun. After the stored count rises, CheckUnlockingStatus has to be called, because Update
 * does not recompute the flag.
 */
#include "game/shop/GunsPickUpAds.h"

#include <fmt/format.h>

#include "engine/core/Log.h"
#include "engine/core/PlayerPrefs.h"
#include "game/hud/UIManager.h"
#include "game/match/GameManager.h"
#include "game/player/NetworkPlayer.h"
#include "game/profile/Constants.h"
#include "game/shop/ShopCommon.h"
#include "kits/fps/FPSPlayer.h"
#include "net/views/NetworkView.h"

using engine::Debug;

namespace {

// The local player the aim step was given to.
engine::WorldLocal<engine::Ref<kits::FPSPlayer>> aimStepOwner;

}  // namespace

void GunsPickUpAds::Reflect(engine::TypeBuilder<GunsPickUpAds>& t) {
  t.field("locked", &GunsPickUpAds::locked);
  t.field("numberOfAds", &GunsPickUpAds::numberOfAds);
  t.field("id", &GunsPickUpAds::id);
  t.property("selectedGun", [](const GunsPickUpAds&) { return GunsPickUpAds::selectedGun->get(); });
  t.event("CheckGunStatus", &GunsPickUpAds::CheckGunStatus);
  t.method("CheckUnlockingStatus", &GunsPickUpAds::CheckUnlockingStatus);
  t.method("WatchAdsToUnlockGun", &GunsPickUpAds::WatchAdsToUnlockGun);
}

void GunsPickUpAds::Start() {
  if (auto* view = GetComponent<net::NetworkView>()) gameObject().setName(fmt::format("{}{}", name(), view->ViewID()));
  // Drops listeners added before Start, so the first Invoke below reaches none of them.
  CheckGunStatus.RemoveAllListeners();
  CheckUnlockingStatus();
}

int GunsPickUpAds::WatchedAds() const { return engine::PlayerPrefs::GetInt(Constants::GunAdsKey(id), 0); }

void GunsPickUpAds::CheckUnlockingStatus() {
  // With numberOfAds 3, a count of 2 keeps the gun locked and 3 unlocks it.
  locked = WatchedAds() < numberOfAds;
  CheckGunStatus.Invoke();
}

void GunsPickUpAds::WatchAdsToUnlockGun() { shop::RequestRewardedAd("UnlockGun", 0); }

// The aim step is given to the local player once it exists; it runs after the HUD's own step,
// which shows the pick-up button for any weapon lying in the world.
void GunsPickUpAds::Update() {
  NetworkPlayer* avatar = GameManager::myNetworkPlayer->get();
  kits::FPSPlayer* player = avatar && avatar->IsMine() ? avatar->_fpsPlayer.get() : nullptr;
  // aimStepOwner is shared by all pickups, so the handler is not added again by each of them on
  // every update.
  if (!player || aimStepOwner->get() == player) return;
  aimStepOwner = engine::Ref<kits::FPSPlayer>(player);
  player->onAimChanged.Add(
      player, [](kits::FPSPlayer&, engine::GameObject* aimed) { OnAim(aimed); }, 100, "locked guns");
}

void GunsPickUpAds::OnAim(engine::GameObject* aimed) {
  UIManager* hud = UIManager::instance->get();
  GunsPickUpAds* gun = aimed ? aimed->GetComponentInParent<GunsPickUpAds>() : nullptr;
  if (!hud) return;
  if (!gun) {
    // Only the ad button is hidden here; the pick-up button is left to the HUD's own step, and
    // selectedGun keeps the last locked gun.
    shop::SetActive(hud->WatchAdsToUnlockGunBtn, false);
    return;
  }
  if (gun->locked) {
    selectedGun = engine::Ref<GunsPickUpAds>(gun);
    shop::SetActive(hud->WatchAdsToUnlockGunBtn, true);
    shop::SetActive(hud->weaponPickUpButtton, false);
  } else {
    shop::SetActive(hud->weaponPickUpButtton, true);
    shop::SetActive(hud->WatchAdsToUnlockGunBtn, false);
  }
}
