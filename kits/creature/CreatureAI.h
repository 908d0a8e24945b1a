#pragma once
// The creature AI kit: a Ruzezuv creature's behaviour on the navigation mesh (wander, notice,
// chase, attack), its health and damage bookkeeping with the game's hook points, the injury
// reaction, the dead state, and its health icon slots.
//
// Authority: the creature thinks on the client that controls it (its network view's
// controller: the master client for room objects; any client without a room or a view). Its
// health is written there; the other clients receive it through "SyncHealth".
//
// Behaviour (controller only, while the component is enabled and the creature alive):
//   Wander  -- walks at walk speed to random points of the mesh within `wanderRadius` of where
//              it started, pausing between them. "Combat State Active" false.
//   Chase   -- has a current target: runs to it (stopping distance just inside `attackRange`).
//              "Combat State Active" true.
//   Attack  -- within `attackRange`: stands, turns to the target, fires the animator trigger
//              "Attack" and, `attackWindup` s later if the target is still within reach, hits it
//              for `damage` (through the target's DamageReceiver, or its FPSPlayer), then waits
//              `attackInterval` s before the next blow.
// Targets: `potentialTargets` is the list it chooses from; objects tagged `targetTag` that it
// has never seen are added to it as they appear (`discoverTargets`). Every `searchInterval` s,
// without a target, it takes the nearest potential target within `detectionRange` (twice that
// for `alertTime` s after being hurt) that is alive and not invisible (KitHooks::IsInvisible);
// a target that dies, becomes invisible, is dropped from the list or gets farther than
// `loseRange` is given up. SetCombatTarget forces a target; ClearTarget drops it.
// ResetBehaviour() (unless dead) drops the path and the target and goes back to wandering.
// Disabling the component (a bait takes the creature over) stops the behaviour; the navigation
// agent keeps walking to whatever destination it was given. ResumeMovement() lets the agent
// walk again after a stop.
//
// Damage: ApplyDamage lowers `CurrentHealth` (not below 0) and then runs `damageSteps` (the
// game's steps: health bar, death counting, which calls SetDeadState, health sync). Ignored
// once dead. When the steps leave a creature at 0 alive, the kit sets the dead state itself.
// Being hurt makes it look for a target at twice the range.
// SyncHealth(health) (remote call, on the other clients): `CurrentHealth` = health, then
// `healthSyncSteps`; a creature the steps leave alive at 0 gets the dead state from the kit. SendHealthToOthers()
// sends it, buffered, so later joiners get the last value.
// GetInjured(): the injury reaction -- trigger "Injured", the agent held, no attacks, for
// `injuredTime` (5) s from the latest injury; then it walks on.
// SetDeadState(): once -- `IsDead`, the agent stopped and switched off, trigger "Dead", the
// death sound, then `deathSteps`.
//
// Animator parameters: float "Speed" (metres per second, written while the behaviour runs),
// bool "Combat State Active", triggers "Attack", "Injured", "Dead"; the bait's "Bait Animation"
// and "Bait Animation Stop" are the game's.

#include <string>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "kits/common/HookList.h"
#include "net/client/Player.h"

namespace engine {
class Animator;
class Image;
}  // namespace engine
namespace net {
class Player;
}

namespace kits {

class NavAgent;
class DamageReceiver;

enum class RuzEzuvType { Small = 0, Medium = 1, Big = 2 };
const char* RuzEzuvTypeName(RuzEzuvType type);

enum class CreatureState { Wander = 0, Chase = 1, Attack = 2, Dead = 3 };

/// Who a hit is meant for (kept for the damage steps).
enum class DamageTargetType { Player = 0, Creature = 1, Environment = 2 };

/// What the damage steps learn about one hit on the creature.
struct CreatureDamage {
  int damage = 0;
  DamageTargetType targetType = DamageTargetType::Player;
  engine::Transform* attacker = nullptr;
  float ragdollForce = 100;
  bool critical = false;
  net::Player* attackerPlayer = nullptr;
  int healthBefore = 0;
};

class CreatureAI : public engine::Component {
  HUNT_COMPONENT(CreatureAI)
 public:
  static void Reflect(engine::TypeBuilder<CreatureAI>& t);

  RuzEzuvType ruzEzuvType = RuzEzuvType::Medium;

  // ---- health
  /// The value that counts as full.
  int StartingHealth = 200;
  int CurrentHealth = 200;
  bool IsDead = false;
  bool IsInjured = false;
  float injuredTime = 5;
  /// Health received in a late-join snapshot, waiting to be applied (-1: none).
  int snapshotHealth = -1;
  /// The HUD's health icon given to this creature, and its fill image.
  engine::Ref<engine::Image> healthIcon;
  engine::Ref<engine::Image> healthFill;
  int team = 0;

  // ---- tuning (from Tuning::creature(type) in Awake while useTuning is on; StartingHealth
  // and CurrentHealth included)
  bool useTuning = true;
  float walkSpeed = 2.0f;
  float runSpeed = 6.0f;
  float damage = 12;
  float attackRange = 2.2f;
  float attackInterval = 1.4f;
  float attackWindup = 0.35f;
  float detectionRange = 28;
  float loseRange = 45;
  float wanderRadius = 25;
  float searchInterval = 0.25f;
  float alertTime = 8;

  // ---- targets
  std::vector<engine::Ref<engine::GameObject>> potentialTargets;
  engine::Ref<engine::GameObject> currentTarget;
  std::string targetTag = "Player";
  bool discoverTargets = true;

  CreatureState state = CreatureState::Wander;
  engine::Ref<engine::Animator> animator;
  std::string deathSound, attackSound, injuredSound;

  // ---- the game's steps
  HookList<CreatureAI&, const CreatureDamage&> damageSteps;
  HookList<CreatureAI&, int> healthSyncSteps;
  HookList<CreatureAI&> deathSteps;
  /// After each blow that landed (target, damage).
  HookList<CreatureAI&, engine::GameObject&, float> attackSteps;

  /// Kit initialisation: animator, agent and receiver found, wandering from here. Start runs it.
  void InitializeAI();
  void ApplyDamage(int damage, DamageTargetType targetType = DamageTargetType::Player,
                   engine::Transform* attacker = nullptr, float ragdollForce = 100, bool critical = false,
                   net::Player* attackerPlayer = nullptr);
  void GetInjured();
  void SetDeadState();
  void ResetBehaviour();
  void ResumeMovement();
  void SetCombatTarget(engine::GameObject* target);
  void ClearTarget();
  void AddPotentialTarget(engine::GameObject* target);
  void RemovePotentialTarget(engine::GameObject* target);
  bool IsPotentialTarget(const engine::GameObject* target) const;
  void PlayDeathSound();

  /// Remote call "SyncHealth".
  void SyncHealth(int health);
  /// Sends "SyncHealth"(CurrentHealth) to the other clients, buffered (no-op without a room).
  void SendHealthToOthers();

  bool HasAuthority() const;
  NavAgent* agent() const;
  DamageReceiver* receiver() const;

  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void Update() override;

  /// The target search above, run now (tests, tools).
  engine::GameObject* FindTarget();

 private:
  bool Usable(const engine::GameObject& target) const;
  void Discover();
  void Think(float dt);
  void Wander();
  void Strike();
  void EndInjury();
  void MirrorHealth();
  void SetCombat(bool on);
  engine::Vector3 home_{};
  double nextSearch_ = 0;
  double nextWander_ = 0;
  double alertedUntil_ = -1;
  double nextAttack_ = 0;
  double strikeAt_ = -1;
  double injuredUntil_ = -1;
  double nextRepath_ = 0;
  std::vector<engine::Ref<engine::GameObject>> known_;
  bool initialized_ = false;
};

}  // namespace kits

namespace engine {
template <>
struct EnumNames<kits::RuzEzuvType> {
  static const EnumType& type();
};
template <>
struct EnumNames<kits::CreatureState> {
  static const EnumType& type();
};
template <>
struct EnumNames<kits::DamageTargetType> {
  static const EnumType& type();
};
}  // namespace engine
