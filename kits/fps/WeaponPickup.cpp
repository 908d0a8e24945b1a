/*
 * Gives the weapon of one slot to the player who uses the pickup. PickUpItem finds the user's
 * weapon set and either tops up a weapon already carried or hands over a new one; on the second
 * path Throw swaps the pickup for the weapon given up. The throw handler and the picked-up steps
 * are kept per world, so worlds in one process do not share them.
 */
#include "kits/fps/WeaponPickup.h"

#include <fmt/format.h>

#include "engine/core/Log.h"
#include "engine/core/World.h"
#include "kits/common/Sound.h"
#include "kits/fps/FPSPlayer.h"
#include "kits/fps/PlayerWeapons.h"
#include "kits/fps/WeaponBehavior.h"
#include "net/client/RoomClient.h"
#include "net/views/NetworkView.h"

namespace kits {

namespace {
engine::WorldLocal<WeaponPickup::ThrowHandler> throwHandler;
engine::WorldLocal<HookList<WeaponPickup&, PlayerWeapons&>> pickedUpSteps;

// Searches from near to wide: the weapons of an FPSPlayer at or above the user, then a
// PlayerWeapons below it, then one anywhere under the root of its hierarchy. Null when all three
// fail.
PlayerWeapons* WeaponsOf(engine::GameObject& user) {
  if (auto* p = user.GetComponentInParent<FPSPlayer>(); p && p->weapons) return p->weapons.get();
  if (auto* w = user.GetComponentInChildren<PlayerWeapons>(true)) return w;
  return user.transform().root().gameObject().GetComponentInChildren<PlayerWeapons>(true);
}
}  // namespace

WeaponPickup::ThrowHandler& WeaponPickup::ThrowGunHandler() { return throwHandler.get(); }
HookList<WeaponPickup&, PlayerWeapons&>& WeaponPickup::PickedUpSteps() { return pickedUpSteps.get(); }

void WeaponPickup::Reflect(engine::TypeBuilder<WeaponPickup>& t) {
  t.field("weaponNumber", &WeaponPickup::weaponNumber);
  t.field("ammoToAdd", &WeaponPickup::ammoToAdd);
  t.field("removeOnUse", &WeaponPickup::removeOnUse);
  t.field("weaponPickupReticle", &WeaponPickup::weaponPickupReticle);
  t.field("pickupSound", &WeaponPickup::pickupSound);
  t.field("fullSound", &WeaponPickup::fullSound);
  t.method("PickUpItem", &WeaponPickup::PickUpItem);
}

bool WeaponPickup::PickUpItem(engine::GameObject* user) {
  // A pickup whose destruction is already requested gives nothing more.
  if (!user || destroyRequested() || gameObject().destroyRequested()) return false;
  PlayerWeapons* set = WeaponsOf(*user);
  WeaponBehavior* weapon = set ? set->WeaponAt(weaponNumber) : nullptr;
  if (!weapon) {
    engine::Debug::LogWarning(
        fmt::format("Weapon pickup '{}': the player has no weapon in slot {}", name(), weaponNumber));
    return false;
  }
  if (weapon->haveWeapon) {
    int added = weapon->AddAmmo(ammoToAdd);
    PlaySoundAt(added > 0 ? pickupSound : fullSound, transform().position());
    if (added > 0) PickedUpSteps().Invoke(*this, *set);
    return added > 0;
  }
  std::string dropped;
  if (removeOnUse) {
    WeaponBehavior* inHand = set->CurrentWeaponBehavior();
    // The weapon in hand is given up only if it is carried, is not the unarmed entry and sits in
    // another slot. Otherwise `dropped` stays empty and Throw has nothing to spawn.
    if (inHand && !inHand->unarmed && inHand->haveWeapon && set->currentWeapon != weaponNumber) {
      dropped = inHand->weaponDropObj;
      inHand->haveWeapon = false;
    }
  }
  // Both carried flags are settled before the selection and the recount run.
  weapon->haveWeapon = true;
  weapon->AddAmmo(ammoToAdd);
  set->SelectWeapon(weaponNumber);
  set->UpdateTotalWeapons();
  PlaySoundAt(pickupSound, transform().position());
  if (removeOnUse) Throw(dropped);
  PickedUpSteps().Invoke(*this, *set);
  return true;
}

void WeaponPickup::Throw(const std::string& weaponToSpawn) {
  engine::Vector3 pos = transform().position();
  engine::Quaternion rot = transform().rotation();
  std::string self = name();
  if (auto& handler = ThrowGunHandler()) {
    // Calls a copy, so a handler may replace or clear the world's handler while it runs.
    auto h = handler;
    h(weaponToSpawn, self, pos, rot);
    return;
  }
  // No game handler: the master client (or a client with no room) swaps the objects itself.
  net::RoomClient* client = world().findSystem<net::RoomClient>();
  bool inRoom = client && client->InRoom();
  if (inRoom && !client->IsMasterClient()) {
    engine::Debug::LogWarning("Weapon pickup: no throw handler on a client that is not the master; removed locally");
    Object::Destroy(&gameObject());
    return;
  }
  if (!weaponToSpawn.empty()) {
    if (inRoom)
      client->Instantiate(weaponToSpawn, pos, rot, 0, {}, true);
    else
      world().templates().Instantiate(weaponToSpawn, pos, rot);
  }
  // In a room, an object with a NetworkView is removed through the client; any other is destroyed
  // locally.
  if (inRoom && gameObject().GetComponent<net::NetworkView>())
    client->Destroy(&gameObject());
  else
    Object::Destroy(&gameObject());
}

}  // namespace kits
