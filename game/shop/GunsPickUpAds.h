#pragma once
// A gun pickup in the world that is locked until the player has watched `numberOfAds` rewarded
// ads for it. The watched count is stored per gun ("Gun" + id) and never falls, so a gun once
// unlocked stays unlocked in every later match.
//
// While the local player's aim rests on a locked gun it becomes `selectedGun` and the HUD shows
// its watch-ads button (WatchAdsToUnlockGunBtn) instead of the pick-up button; on an unlocked gun
// the pick-up button shows. The watch-ads button requests the reward "UnlockGun"; the reward
// dispatch counts the ad for `selectedGun` and re-evaluates its lock once the count is reached.

#include "engine/core/Event.h"
#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"

namespace kits {
class FPSPlayer;
}

class GunsPickUpAds : public engine::Component {
  HUNT_COMPONENT(GunsPickUpAds)
 public:
  static void Reflect(engine::TypeBuilder<GunsPickUpAds>& t);

  bool locked = true;
  int numberOfAds = 1;
  int id = 0;
  static inline engine::WorldLocal<engine::Ref<GunsPickUpAds>> selectedGun;
  engine::Event<> CheckGunStatus;

  /// `locked` becomes true exactly when the stored count for `id` is below `numberOfAds`; then
  /// CheckGunStatus is raised.
  void CheckUnlockingStatus();
  /// The watched-ad count of this gun.
  int WatchedAds() const;

  /// The HUD's watch-ads button: a rewarded ad for the gun looked at last.
  static void WatchAdsToUnlockGun();

  void Start() override;
  void Update() override;

 private:
  static void OnAim(engine::GameObject* aimed);
};
