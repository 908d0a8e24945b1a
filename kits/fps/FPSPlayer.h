#pragma once
// The player component of the shooter kit: health, hunger and thirst, the damage and heal
// operations, the death routine, the forward reach ray with the use action, and zoom.
//
// Health, hunger, thirst
// - `hitPoints` runs from 0 to `maximumHitPoints`.
// - While `usePlayerHunger` is on, `hungerPoints` grows by `hungerPerSecond` up to
//   `maximumHungerPoints`; held at its maximum it costs `starvationDamagePerSecond` hit points per
//   second, dealt in whole points through ApplyDamage. Thirst the same (`usePlayerThirst`,
//   `thirstPerSecond`, `dehydrationDamagePerSecond`).
//   Points above 0 mean hungry (thirsty). Hunger and thirst stop growing once the player is dead.
//   They run where the component runs (the owner's rig; the other clients' copies are inactive).
//
// ApplyDamage(amount, attackerTransform, isMeleeHit, attackingPlayer)
//   Ignored when dead or when the amount is not above 0. Lowers `hitPoints` (not below 0), runs
//   `damageSteps`, then, when the health has fallen below 1: credits `attackingPlayer`, if one
//   is given, with one kill (KitHooks::creditKill) and starts the death routine, once. A dead
//   player's health reads 0.
// HealPlayer(amount, isHungerThirstHeal)
//   Adds to `hitPoints`, at most up to `maximumHitPoints`; ignored when dead. A hunger or thirst
//   heal (food, drink) plays no heal sound.
// RemoveHunger(amount) / RemoveThirst(amount)
//   While the health is at least 1: lowers hunger (thirst) by `amount`, not below 0.
// Die() -- the death routine
//   Once: marks the player dead, plays `dieSound`, stops the movement (FPSWalker::StopMovement)
//   and the controls, cancels a zoom, then runs `deathSteps` (the game's steps, in order).
//   Revive() makes the same component alive again with full health (a revived player).
//
// Reach ray and use
// - ReachRaycast casts from the camera along its forward axis, `reachDistance` (+ extra) long,
//   against `reachLayers`, hitting triggers too (pickups are often triggers).
// - Every frame the object the ray meets is `aimedObject`; `onAimChanged` steps run when it
//   changes (the HUD shows pickup reticles and buttons).
// - UseItem() (the use button) tells the aimed object "PickUpItem": every component of the
//   object hit that binds an operation of that name gets it, with the player's object as its
//   one argument when the operation takes one, with none otherwise. True when one was told.
//
// Zoom: SetZoom(true) narrows the camera to the weapon in hand's zoomFieldOfView (when it has
// one) and shows `scopeObject` for weapons with a scope; SetZoom(false) restores both. The
// zoom button toggles it.

#include <string>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "engine/physics/Physics.h"
#include "kits/common/HookList.h"
#include "net/client/Player.h"

namespace net {
class Player;
}

namespace kits {

class FPSWalker;
class FPSInput;
class PlayerWeapons;

/// What the damage steps learn about one hit on the player.
struct PlayerDamage {
  float amount = 0;
  engine::Transform* attackerTransform = nullptr;
  bool isMeleeHit = false;
  net::Player* attackingPlayer = nullptr;
  /// Health after the hit.
  float hitPointsAfter = 0;
};

class FPSPlayer : public engine::Component {
  HUNT_COMPONENT(FPSPlayer)
 public:
  static void Reflect(engine::TypeBuilder<FPSPlayer>& t);

  // ---- health, hunger, thirst
  float hitPoints = 100;
  float maximumHitPoints = 100;
  float hungerPoints = 0;
  bool usePlayerHunger = true;
  float thirstPoints = 0;
  bool usePlayerThirst = true;
  // Tuning (from Tuning::player in Awake while useTuning is on).
  bool useTuning = true;
  float maximumHungerPoints = 100;
  float maximumThirstPoints = 100;
  float hungerPerSecond = 0.25f;
  float thirstPerSecond = 0.35f;
  float starvationDamagePerSecond = 1.0f;
  float dehydrationDamagePerSecond = 1.5f;
  float reachDistance = 2.5f;
  /// Team number for the kit's team rule when the game gives no resolver (KitHooks::teamOf).
  int team = 0;

  bool dead = false;
  bool zoomed = false;

  // ---- rig
  /// The camera that looks and aims (found among the object's children when unset).
  engine::Ref<engine::GameObject> playerCamera;
  engine::Ref<PlayerWeapons> weapons;
  /// Scope overlay shown while zoomed with a scoped weapon (the game gives its HUD's).
  engine::Ref<engine::GameObject> scopeObject;
  /// The kit's screen canvas of this player (crosshair, hit flash); the HUD hides it at the end.
  engine::Ref<engine::GameObject> screenCanvas;
  int reachLayers = engine::Physics::DefaultRaycastLayers;
  /// The object the reach ray meets this frame (null when none).
  engine::Ref<engine::GameObject> aimedObject;

  // ---- sounds (clip names)
  std::string dieSound, painSound, healSound;

  // ---- the game's steps
  HookList<FPSPlayer&, const PlayerDamage&> damageSteps;
  HookList<FPSPlayer&> deathSteps;
  HookList<FPSPlayer&, engine::GameObject*> onAimChanged;

  void ApplyDamage(float amount, engine::Transform* attackerTransform = nullptr, bool isMeleeHit = false,
                   net::Player* attackingPlayer = nullptr);
  void HealPlayer(float amount, bool isHungerThirstHeal = false);
  void RemoveHunger(float amount);
  void RemoveThirst(float amount);
  void Die();
  void Revive();

  /// The forward reach ray from the camera, `reachDistance` + `extraDistance` long.
  bool ReachRaycast(engine::RaycastHit& hit, float extraDistance = 0) const;
  bool UseItem();
  void SetZoom(bool on);
  void ToggleZoom() { SetZoom(!zoomed); }

  FPSWalker* walker() const;
  FPSInput* input() const;
  /// Origin and direction of the camera (the object's own when it has no camera).
  engine::Vector3 EyePosition() const;
  engine::Vector3 LookDirection() const;

  void Awake() override;
  void Start() override;
  void Update() override;

 private:
  void TickNeeds(float dt);
  void UpdateAim();
  void Play(const std::string& clip) const;
  float normalFieldOfView_ = 0;
  float needsDebt_ = 0;  // hunger and thirst damage not yet dealt (dealt in whole points)
};

}  // namespace kits
