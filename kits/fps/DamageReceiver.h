#pragma once
// Damage receivers: the part of a body, bot or creature that weapons and blows hit.
//
// A weapon's ray that meets a collider looks for a DamageReceiver on the collider's object or
// its parents and, when the team rule allows it (KitHooks::CanHurt: friendly fire off, so team
// mates are spared), hands it the hit through ReceiveHit. The receiver then routes the hit:
//   1. to `hitHandler`, when the game set one (a player's body forwards the hit to its avatar's
//      owner; a creature forwards it to the creature's owner);
//   2. otherwise to the kit component it belongs to: a CreatureAI or SoldierAI on the same
//      object, or an FPSPlayer on the object or its parents, through their damage operations;
//   3. otherwise to its own `hitPoints` (a plain target).
// `onHit` steps run after the routing, for every hit, whatever took it.
//
// `hitPoints` is also the receiver's mirror of the health of what it belongs to: creatures and
// soldiers keep it in step, and the HUD reads it (bot name tags, night-vision markers).

#include <string>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "kits/common/HookList.h"

namespace net {
class Player;
}

namespace kits {

/// One hit: a shot or a blow.
struct HitInfo {
  float damage = 0;
  /// The object that shot or struck (a player's rig, a soldier, a creature); may be null.
  engine::GameObject* source = nullptr;
  /// The human player credited with the hit (none for soldiers and creatures).
  net::Player* attackerPlayer = nullptr;
  engine::Vector3 point{};
  engine::Vector3 normal{};
  /// Direction of the shot or blow.
  engine::Vector3 direction{};
  /// A blow from close by (creatures), not a shot.
  bool melee = false;
  /// Push given to a body that falls (ragdoll force).
  float force = 100;
};

class DamageReceiver : public engine::Component {
  HUNT_COMPONENT(DamageReceiver)
 public:
  static void Reflect(engine::TypeBuilder<DamageReceiver>& t);

  float hitPoints = 100;
  float maximumHitPoints = 100;
  /// Marker shown to the other team through night vision (the HUD switches it).
  engine::Ref<engine::GameObject> marker;
  /// Team number (0: none); see KitHooks::teamOf.
  int team = 0;

  /// Set by the game to take every hit itself.
  std::function<void(const HitInfo&)> hitHandler;
  HookList<DamageReceiver&, const HitInfo&> onHit;

  /// Routes one hit (above).
  void ReceiveHit(const HitInfo& hit);
  /// A plain hit of `amount` with no source (scene bindings, tests).
  void ApplyDamage(float amount);
  bool IsAlive() const { return hitPoints > 0; }
};

}  // namespace kits
