#pragma once
// Trigger zones of the map. They react on the client that simulates the contact and send
// nothing over the network themselves.
//
// Player contact (HouseBoundary, HideSpawningPoints): a collider tagged "Player" that belongs to
// the local player: its object carries the shooter kit's player component, or it is the body of
// an avatar whose kit player is active on this client (the rig itself has no collider; the
// other players' copies of it are switched off). The safe zone tests the tag only.
//
// SafeZone: a player inside is invisible to the creatures (the avatar's `isInvisible`, on the
// collider's parent): every living creature chasing him drops him and forgets him as a
// potential target; on leaving he is a potential target again for every living creature.
// HideSpawningPoints (the spawn area) and HouseBoundary (the house) show and hide the HUD's
// navigation markers; in the second tutorial only the first marker is shown. The last zone
// crossed decides what is shown.
// EdgeClimbTriggerActivate: anything entering switches `triggerToActivate` on.

#include <vector>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"

namespace engine {
class BoxCollider;
}

/// True for a collider of the local player (above).
bool IsLocalPlayerContact(const engine::Collider& other);

class SafeZone : public engine::Component {
  HUNT_COMPONENT(SafeZone)
 public:
  static void Reflect(engine::TypeBuilder<SafeZone>&) {}
  void OnTriggerEnter(engine::Collider& other) override;
  void OnTriggerExit(engine::Collider& other) override;
};

class HideSpawningPoints : public engine::Component {
  HUNT_COMPONENT(HideSpawningPoints)
 public:
  static void Reflect(engine::TypeBuilder<HideSpawningPoints>& t);
  std::vector<engine::Ref<engine::GameObject>> navigationElements;
  engine::Ref<engine::GameObject> homeIcon;
  void OnTriggerEnter(engine::Collider& other) override;
  void OnTriggerExit(engine::Collider& other) override;
};

class HouseBoundary : public engine::Component {
  HUNT_COMPONENT(HouseBoundary)
 public:
  static void Reflect(engine::TypeBuilder<HouseBoundary>& t);
  std::vector<engine::Ref<engine::GameObject>> navigationElements;
  engine::Ref<engine::GameObject> navigator;
  void OnTriggerEnter(engine::Collider& other) override;
  void OnTriggerExit(engine::Collider& other) override;
};

class EdgeClimbTriggerActivate : public engine::Component {
  HUNT_COMPONENT(EdgeClimbTriggerActivate)
 public:
  static void Reflect(engine::TypeBuilder<EdgeClimbTriggerActivate>& t);
  engine::Ref<engine::BoxCollider> triggerToActivate;
  void OnTriggerEnter(engine::Collider& other) override;
};
