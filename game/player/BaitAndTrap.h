#pragma once
// A placed bait and a placed trap: room objects that the master client creates from the
// templates "BaitToSpawn" and "TrapToSpawn" at a hunter's trap pose. Their triggers act on every
// client that simulates the contact; only the removal of a finished bait goes over the network.
//
// Bait ("BaitToSpawn"): a root with a rigid body, an outer sphere trigger (the lure radius), a
// network view and FruitBaitDetection; a child at its centre with its own trigger and
// GolemEatFruitWork.
// - Settling: once enabled, the bait falls and rolls for 3 s, then its body turns kinematic.
// - Lure: the first creature (tag "Flesh" with the creature AI on the collider's own object, of
//   size Small, Medium or Big) entering the outer trigger has its AI switched off and walks to
//   the centre (stopping distance 2); the outer trigger goes off, so no other creature is lured.
//   Unless the gameplay tutorial runs, a creature that has not reached the centre 5 s later is
//   released and the bait removed all the same.
// - Eating: a creature reaching the centre stops every routine of the bait root (the 5 s
//   fallback, the settling), stands (stopping distance 3), fires "Bait Animation" and eats for
//   9 s; then, outside the gameplay tutorial, it is released: "Bait Animation Stop", movement
//   resumed, stopping distance 3.5, "Combat State Active" on, the AI back on, and the bait
//   destroyed over the network by the master client. During the tutorial the creature keeps
//   eating and the bait stays until the tutorial moves on.
//
// Trap ("TrapToSpawn"): a trigger volume with Trap. The first "Flesh" collider carrying the
// creature handler asks for the creature's injury (RuzezuvHandler::AskServerToSendInjury) and the
// trap disappears at once; a trap that nothing touches disappears after 45 s. Each client removes
// its own copy, so the creature's owner receives one request per client that saw the contact.

#include "engine/core/Object.h"
#include "engine/core/Routine.h"
#include "engine/core/TypeInfo.h"

namespace net {
class NetworkView;
}
namespace kits {
class CreatureAI;
}

class FruitBaitDetection : public engine::Component {
  HUNT_COMPONENT(FruitBaitDetection)
 public:
  static void Reflect(engine::TypeBuilder<FruitBaitDetection>& t);
  static constexpr float kSettleSeconds = 3;
  static constexpr float kFallbackSeconds = 5;
  static constexpr float kLureStoppingDistance = 2;

  engine::Ref<engine::GameObject> centrePoint;
  engine::Ref<net::NetworkView> nimbetView;

  /// On the master client: the bait's network object destroyed everywhere; elsewhere nothing.
  void DestroyFruit();

  void OnEnable() override;
  void OnTriggerEnter(engine::Collider& other) override;

 private:
  engine::Routine Settle();
  engine::Routine Lure(engine::Ref<engine::Collider> other);
  engine::Routine Fallback(engine::Ref<engine::Collider> other);
};

class GolemEatFruitWork : public engine::Component {
  HUNT_COMPONENT(GolemEatFruitWork)
 public:
  static void Reflect(engine::TypeBuilder<GolemEatFruitWork>& t);
  static constexpr float kEatSeconds = 9;
  static constexpr float kEatStoppingDistance = 3;
  static constexpr float kReleasedStoppingDistance = 3.5f;

  engine::Ref<FruitBaitDetection> FruitBase;

  /// Releases the creature of this collider from the bait and destroys the bait.
  void ResetRuzezuv(engine::Collider* other);

  void OnTriggerEnter(engine::Collider& other) override;

 private:
  engine::Routine Eat(engine::Ref<engine::Collider> other);
};

class Trap : public engine::Component {
  HUNT_COMPONENT(Trap)
 public:
  static void Reflect(engine::TypeBuilder<Trap>& t);
  static constexpr float kLifetimeSeconds = 45;

  engine::Ref<net::NetworkView> pv;

  void Awake() override;
  void OnTriggerEnter(engine::Collider& other) override;
};
