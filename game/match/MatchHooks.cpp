/*
 * Fills the kits' shared hook table with functions that answer from match state, so kit code can
 * ask about teams, visibility and the local player without knowing the match classes. The table is
 * global: Install sets the hooks named here, while Remove resets the whole table to its defaults
 * and clears the weapon throw handler.
 */
#include "game/match/MatchHooks.h"

#include "engine/core/Log.h"
#include "game/match/GameManager.h"
#include "game/player/NetworkPlayer.h"
#include "game/profile/PlayerProperties.h"
#include "kits/common/KitHooks.h"
#include "kits/creature/CreatureAI.h"
#include "kits/fps/DamageReceiver.h"
#include "kits/fps/FPSPlayer.h"
#include "kits/fps/SoldierAI.h"
#include "kits/fps/WeaponPickup.h"
#include "net/client/Network.h"
#include "net/views/NetworkView.h"

int MatchHooks::TeamOf(const engine::GameObject& object) {
  // Climbs from the object to the root, and the nearest match wins; on one object NetworkPlayer is
  // asked before the AIs. A hit on a limb thus resolves to the avatar or bot above it.
  for (const engine::Transform* t = &object.transform(); t; t = t->parent()) {
    const engine::GameObject& g = t->gameObject();
    if (auto* p = g.GetComponent<NetworkPlayer>()) return static_cast<int>(p->myTeam);
    if (auto* s = g.GetComponent<kits::SoldierAI>()) return s->team;
    if (auto* c = g.GetComponent<kits::CreatureAI>()) return c->team;
  }
  // Parts of an avatar below its rig: the avatar decides (above); anything else keeps the kit's own.
  for (const engine::Transform* t = &object.transform(); t; t = t->parent()) {
    // Reached only when the first climb found nothing up to the root, so a receiver's own team
    // cannot override that of an avatar higher up.
    const engine::GameObject& g = t->gameObject();
    if (auto* p = g.GetComponent<kits::FPSPlayer>()) return p->team;
    if (auto* r = g.GetComponent<kits::DamageReceiver>()) return r->team;
  }
  // Team 0 is the answer for an object with none of these components in its parent chain.
  return 0;
}

void MatchHooks::Install() {
  kits::KitHooks& h = kits::KitHooks::Get();
  h.teamOf = &MatchHooks::TeamOf;
  h.isInvisible = [](const engine::GameObject& object) {
    const NetworkPlayer* p = object.GetComponentInParent<NetworkPlayer>();
    return p && p->isInvisible;
  };
  h.localPlayer = []() -> net::Player* { return net::Network::InRoom() ? net::Network::LocalPlayer() : nullptr; };
  h.creditKill = [](net::Player* killer) { PlayerProperties::PostKill(killer, 1); };
  h.friendlyFire = GameManager::FriendlyFire.get();
  kits::WeaponPickup::ThrowGunHandler() = [](const std::string& weaponToSpawn, const std::string& weaponToDestroy,
                                             engine::Vector3 position, engine::Quaternion rotation) {
    // The avatar is looked up at each throw, not at Install, so the hooks can be set before it
    // exists. Without it or its network view the swap is dropped with a warning.
    NetworkPlayer* avatar = GameManager::myNetworkPlayer->get();
    if (!avatar || !avatar->PV) {
      engine::Debug::LogWarning("Weapon pickup: no local avatar to send the swap through");
      return;
    }
    avatar->PV->RPC("TrowGunRPC", net::RpcTarget::MasterClient, weaponToSpawn, weaponToDestroy, position, rotation);
  };
}

void MatchHooks::Remove() {
  kits::KitHooks::Get() = kits::KitHooks{};
  kits::WeaponPickup::ThrowGunHandler() = {};
}
