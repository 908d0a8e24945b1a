#pragma once
// The menu's weapon trial: now and then (one opening in `popupShowRatio`) the offer panel shows a
// weapon the player does not own; watching a rewarded ad ("TestWeapon", amount = the weapon's
// gameplay slot) equips that slot for the next match without owning it.
//
// The trial lasts one match. When the trial ad is requested the slot and the weapon equipped
// before it are remembered ("_TrialWeaponSlot", "_TrialWeaponReturnSlot"); WeaponTrialReturn, in
// the match scene, gives the trial weapon back when that match ends: the equipped slot
// ("_CurrentWeaponEquipped") returns to the one from before the trial, unless the player has
// equipped another weapon since. A match cut short by the app closing is settled on the next
// menu start.

#include <string>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"

namespace engine {
class Image;
class Text;
}  // namespace engine

class TestWeaponDetails : public engine::Component {
  HUNT_COMPONENT(TestWeaponDetails)
 public:
  static void Reflect(engine::TypeBuilder<TestWeaponDetails>& t);

  std::string weaponName;
  std::string weaponSprite;
  int weaponIndexMenu = 0;
  int weaponIndexGameplay = 1;
};

class TestingWeapon : public engine::Component {
  HUNT_COMPONENT(TestingWeapon)
 public:
  static void Reflect(engine::TypeBuilder<TestingWeapon>& t);
  static constexpr const char* kTrialSlotKey = "_TrialWeaponSlot";
  static constexpr const char* kReturnSlotKey = "_TrialWeaponReturnSlot";
  static constexpr const char* kTrialInMatchKey = "_TrialWeaponInMatch";

  int popupShowRatio = 2;
  engine::Ref<engine::GameObject> testWeaponPopup;
  engine::Ref<engine::Image> weaponImage;
  engine::Ref<engine::Text> weaponName;
  std::vector<engine::Ref<TestWeaponDetails>> weaponDetails;
  int weaponIndexToTest = -1;
  /// Gameplay slot of the weapon on offer; -1 when none.
  struct OfferedSlot {
    int value = -1;
  };
  static inline engine::WorldLocal<OfferedSlot> gameplayWeaponIndex;
  static inline engine::WorldLocal<bool> UseTestingWeapon;

  void EnableTestingPopup();
  int GetTestingWeaponIndex();
  void WatchAdToCheckWeapon();

  /// Remembers a trial of `slot` before its ad is shown (see above).
  static void RememberTrial(int slot);
  /// Gives a trial weapon back: the equipped slot returns to the one from before the trial when
  /// the trial slot is still the one equipped. The record is cleared either way.
  static void ReturnTrialWeapon();

  void Awake() override;
  void OnEnable() override;
};

// In the match scene: marks a pending trial as used by this match, and returns the trial weapon
// when the match scene goes away.
class WeaponTrialReturn : public engine::Component {
  HUNT_COMPONENT(WeaponTrialReturn)
 public:
  static void Reflect(engine::TypeBuilder<WeaponTrialReturn>& t);
  void Start() override;
  void OnDestroy() override;
};
