#pragma once
// The player's weapon set: an ordered list of weapon objects (slot 0 is the empty-handed
// weapon), the slot in hand, and the count of carried weapons. One weapon object is active at a
// time: the one in hand.
//
// SelectWeapon(slot, isOffhandThrow) is the select routine: it puts the weapon in hand away
// (its object deactivated, a reload cancelled), waits `switchTime` seconds, then takes out the
// weapon of `slot` (its object activated) and makes it `currentWeapon`. An off-hand throw (a
// grenade, a bait thrown with the free hand) switches at once, without the put-away time. A
// slot out of range, or a weapon not carried (except slot 0), is refused with a log line. A new
// selection replaces one still running.
//
// UpdateTotalWeapons() recounts `totalWeapons`: the carried weapons of slots 1 and up.
// The weapon set aims its weapons from `aimObject` (the player's camera) every frame, fires
// the weapon in hand while the fire button is held, and reacts to the reload and switch-weapon
// buttons of the FPSInput on `player`'s object.

#include <string>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/Routine.h"
#include "engine/core/TypeInfo.h"
#include "kits/common/HookList.h"

namespace kits {

class WeaponBehavior;
class FPSPlayer;

class PlayerWeapons : public engine::Component {
  HUNT_COMPONENT(PlayerWeapons)
 public:
  static void Reflect(engine::TypeBuilder<PlayerWeapons>& t);

  /// The weapon objects by slot; slot 0 is the empty hands.
  std::vector<engine::Ref<engine::GameObject>> weaponOrder;
  /// Slot of the weapon in hand.
  int currentWeapon = 0;
  /// Carried weapons of slots 1 and up (UpdateTotalWeapons).
  int totalWeapons = 0;
  /// Seconds between putting one weapon away and taking the next out.
  float switchTime = 0.3f;
  /// True while the select routine runs.
  bool switching = false;
  /// The player whose camera aims, whose input fires (found in the hierarchy when unset).
  engine::Ref<FPSPlayer> player;
  engine::Ref<engine::GameObject> aimObject;

  /// Steps after a weapon was taken out (slot).
  HookList<PlayerWeapons&, int> onWeaponSelected;

  /// The weapon of a slot (null when out of range or the object has no weapon).
  WeaponBehavior* WeaponAt(int slot) const;
  WeaponBehavior* CurrentWeaponBehavior() const { return WeaponAt(currentWeapon); }
  int slotCount() const { return static_cast<int>(weaponOrder.size()); }

  /// The select routine (above); returns false when the slot is refused.
  bool SelectWeapon(int slot, bool isOffhandThrow = false);
  void UpdateTotalWeapons();
  /// Takes out the next carried weapon of slots 1 and up after the one in hand (wrapping round);
  /// the only weapon carried stays in hand, and with none carried the hands are taken out.
  void CycleWeapon();
  /// Marks a slot carried (or not); false for a slot out of range.
  bool SetCarried(int slot, bool carried);
  /// Fires the weapon in hand once (automatic fire, the shoot button).
  bool FireCurrent();

  void Awake() override;
  void Start() override;
  void Update() override;

 private:
  engine::Routine SelectRoutine(int slot, bool offhand);
  void ShowOnly(int slot);
  void AimWeapons();
  std::uint64_t selectSeq_ = 0;
};

}  // namespace kits
