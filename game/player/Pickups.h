#pragma once
// World pickups the local player collects with the shooter kit's use action (the kit tells the
// aimed object "PickUpItem"). They act on the client where the use happens and send nothing
// over the network themselves. Every sound is played at the pickup as a positional sound
// (volume 0.75, full 3D blend, pitch 1, distances 1 to 500).
//
// AmmoPickup: `ammoToAdd` rounds for the weapon in hand, up to its maximum (the pickup sound),
// or the full sound when it is already full. A weapon in hand that is not reloading, not yet
// carried and reloadable becomes carried and is taken out.
// HealthPickup: one item of each kind set on it (medkit, trap, bait, goggles, in that order)
// through the match controller's hand; the pickup sound when it was taken, the full sound when
// the hand is full (or the goggles are already owned). The pickup stays in the world.

#include <string>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"

namespace kits {
class FPSPlayer;
class WeaponBehavior;
class PlayerWeapons;
}  // namespace kits

/// The crosshair of a player's rig, on its image: while the player aims at a pickup it shows the
/// pickup's reticle (`healthPickupReticle`, `ammoPickupReticle`, a weapon's
/// `weaponPickupReticle`), otherwise its own sprite.
class PickupReticle : public engine::Component {
  HUNT_COMPONENT(PickupReticle)
 public:
  static void Reflect(engine::TypeBuilder<PickupReticle>& t);
  /// The rig's kit player whose aim it follows.
  engine::Ref<kits::FPSPlayer> player;
  /// The crosshair's own sprite (taken from its image when it starts).
  std::string defaultReticle;

  /// The reticle for an aimed object ("" for none).
  static std::string ReticleOf(const engine::GameObject* aimed);
  void Start() override;
};

/// Plays a pickup sound at a point as the pickups do.
void PlayPickupSound(const std::string& clip, engine::Vector3 position);

class AmmoPickup : public engine::Component {
  HUNT_COMPONENT(AmmoPickup)
 public:
  static void Reflect(engine::TypeBuilder<AmmoPickup>& t);

  engine::Ref<engine::GameObject> weaponObj;
  engine::Ref<kits::WeaponBehavior> heldWeaponComponent;
  engine::Ref<kits::PlayerWeapons> weaponSetComponent;
  engine::Transform* myTransform = nullptr;
  std::string pickupSound;
  std::string fullSound;
  int ammoToAdd = 1;
  std::string ammoPickupReticle;
  bool isInit = false;

  void PickUpItem();

  void Awake() override;
};

class HealthPickup : public engine::Component {
  HUNT_COMPONENT(HealthPickup)
 public:
  static void Reflect(engine::TypeBuilder<HealthPickup>& t);

  engine::Transform* myTransform = nullptr;
  bool HealKit = false;
  bool Trap = false;
  bool Goggle = false;
  bool Bait = false;
  std::string pickupSound;
  std::string fullSound;
  std::string healthPickupReticle;

  void PickUpItem(engine::GameObject* user);

  void Start() override;
};
