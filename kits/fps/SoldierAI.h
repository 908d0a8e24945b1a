#pragma once
// The soldier AI of the bot hunters: it patrols a route on the navigation mesh, looks for
// enemies, chases and shoots them with a kit weapon, and dies.
//
// Authority: the AI thinks only on the client that controls the bot (its network view's
// controller, the master client for room objects, or any client without a room or a view). The
// other clients show what the controller does (NetTransformSync) and keep its health in step.
//
// Behaviour (controller only), once InitializeAI() has run (Start runs it; the match controller
// runs it again after each avatar (re)creation through ResetAI):
//   Patrol  -- walks the points of `waypoints` in turn at walk speed (stands when it has none).
//   Search  -- every `searchInterval` s: the nearest object tagged with one of `targetTags` that
//              is not in its own hierarchy, not invisible (KitHooks::IsInvisible), alive (its
//              DamageReceiver above 0 hit points, when it has one), of another team
//              (KitHooks::CanHurt), within `sightRange`, inside the view cone of `fieldOfView`
//              degrees (or within 5 m whatever the direction), and in the line of sight from the
//              eyes (the first solid collider the ray meets belongs to the target).
//   Attack  -- runs towards the target until it is within `attackRange` with a line of sight,
//              then stands, turns to it and fires `weapon` at its body (with an aim error of
//              `aimError` degrees), reloading when empty. A target lost from sight is followed
//              to where it was last seen; after `forgetTime` s it goes back to patrolling.
// Damage: ApplyDamage runs on the client whose shot hit the bot (DamageReceiver routes hits
// there). It lowers the receiver's `hitPoints`, sends the new health to the other clients
// ("SyncSoldierHealth"), and at 0 or below dies, once: the death effects (animator trigger
// "Dead", navigation stopped, colliders off), "SoldierDeath" to the other clients (the same
// effects there), then `deathSteps` with the attacking player (the game records the death,
// credits the kill, checks the match) on this client only.
//
// Animator parameters: float "Speed" (metres per second), trigger "Shoot", trigger "Dead".

#include <string>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "kits/common/HookList.h"
#include "net/client/Player.h"

namespace net {
class Player;
}

namespace kits {

class WaypointGroup;
class WeaponBehavior;
class DamageReceiver;
class NavAgent;

enum class SoldierState { Patrol = 0, Attack = 1, Dead = 2 };

class SoldierAI : public engine::Component {
  HUNT_COMPONENT(SoldierAI)
 public:
  static void Reflect(engine::TypeBuilder<SoldierAI>& t);

  std::string botName;
  int team = 0;
  engine::Ref<WaypointGroup> waypoints;
  engine::Ref<WeaponBehavior> weapon;
  std::vector<std::string> targetTags{"Player", "Flesh"};
  /// Eyes above the object's position.
  float eyeHeight = 1.6f;
  /// Aim point above a target's position.
  float targetHeight = 1.1f;
  float forgetTime = 6;
  /// Layers that block its sight.
  int sightMask = -1;

  // ---- tuning (from Tuning::soldier in Awake while useTuning is on)
  bool useTuning = true;
  float maxHealth = 100;
  float walkSpeed = 2.5f;
  float runSpeed = 5.0f;
  float sightRange = 45;
  float fieldOfView = 140;
  float attackRange = 25;
  float searchInterval = 0.25f;
  float aimError = 2.5f;

  // ---- state
  SoldierState state = SoldierState::Patrol;
  engine::Ref<engine::GameObject> target;
  int waypointIndex = 0;
  bool initialized = false;

  HookList<SoldierAI&, net::Player*> deathSteps;

  /// (Re)initialisation: full health when dead or new, patrol from the first waypoint, no
  /// target, navigation and weapon found again.
  void InitializeAI();
  void SetName(const std::string& name) { botName = name; }
  void SetTeam(int t);
  void SetWaypoints(WaypointGroup* route);

  /// The damage routine (above).
  void ApplyDamage(float amount, net::Player* attacker = nullptr);
  bool IsDead() const { return state == SoldierState::Dead; }
  bool HasAuthority() const;
  float health() const;

  // Remote calls.
  void SyncSoldierHealth(float health);
  void SoldierDeath();

  DamageReceiver* receiver() const;
  NavAgent* agent() const;

  void Awake() override;
  void Start() override;
  void Update() override;

  /// The search above, run now (tests, tools).
  engine::GameObject* FindTarget() const;
  bool CanSee(const engine::GameObject& target) const;

 private:
  void DeathEffects();
  void Patrol();
  void Attack(float dt);
  engine::Vector3 Eyes() const;
  engine::Vector3 AimPoint(const engine::GameObject& target) const;
  double nextSearch_ = 0;
  double lastSeen_ = 0;
  engine::Vector3 lastSeenAt_{};
  bool waypointForward_ = true;
  bool targetVisible_ = false;
};

}  // namespace kits

namespace engine {
template <>
struct EnumNames<kits::SoldierState> {
  static const EnumType& type();
};
}  // namespace engine
