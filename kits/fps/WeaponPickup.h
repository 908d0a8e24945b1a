#pragma once
// A weapon lying in the world. The player's use action tells it "PickUpItem" with the player's
// object; it then gives the weapon of its slot (`weaponNumber`) to that player's weapon set:
// - already carried: adds `ammoToAdd` rounds (capped at the weapon's maxAmmo), plays
//   `pickupSound`, or `fullSound` when the weapon is full; the pickup stays;
// - not carried: marks it carried, adds `ammoToAdd` rounds, selects it and recounts. When the
//   pickup is `removeOnUse`, the weapon in hand is thrown away in exchange: it loses its carried
//   flag and the throw handler puts its world pickup (`weaponDropObj`) in this pickup's place and
//   removes this one. The game's handler sends that to the master client ("TrowGunRPC"); the
//   default one does it itself offline or on the master client.
// Then every step of PickedUpSteps() runs (the tutorial's report).

#include <functional>
#include <string>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "kits/common/HookList.h"

namespace kits {

class PlayerWeapons;

class WeaponPickup : public engine::Component {
  HUNT_COMPONENT(WeaponPickup)
 public:
  static void Reflect(engine::TypeBuilder<WeaponPickup>& t);

  int weaponNumber = 1;
  int ammoToAdd = 10;
  bool removeOnUse = true;
  /// Crosshair the HUD shows while the player aims at it.
  std::string weaponPickupReticle;
  std::string pickupSound, fullSound;

  /// True when the weapon was given (or its rounds added).
  bool PickUpItem(engine::GameObject* user);

  /// (weaponToSpawn, weaponToDestroy, position, rotation): weaponToSpawn is the template of the
  /// thrown weapon's pickup (empty when the hand was empty), weaponToDestroy this pickup's object
  /// name. Per world; empty: the default handler.
  using ThrowHandler = std::function<void(const std::string&, const std::string&, engine::Vector3, engine::Quaternion)>;
  static ThrowHandler& ThrowGunHandler();
  static HookList<WeaponPickup&, PlayerWeapons&>& PickedUpSteps();

 private:
  void Throw(const std::string& weaponToSpawn);
};

}  // namespace kits
