/*
 * Drives a creature that wanders around its home, chases a target, strikes it and dies. On the
 * client with authority, Update runs Think, which searches for targets at intervals and then
 * either wanders, turns and attacks, or chases through the NavAgent. A blow has two stages: Think
 * sets strikeAt_ when the swing starts, and Strike deals the damage when that time comes. Health
 * arrives through ApplyDamage or SyncHealth, is mirrored into the DamageReceiver, and leads to
 * SetDeadState at zero. The step lists let other code join in after damage, health sync, attack
 * and death.
 */
#include "kits/creature/CreatureAI.h"

#include <algorithm>
#include <cmath>

#include "engine/anim/Animator.h"
#include "engine/core/Random.h"
#include "engine/core/Time.h"
#include "engine/physics/Terrain.h"
#include "engine/ui/Graphics.h"
#include "kits/common/KitHooks.h"
#include "kits/common/Sound.h"
#include "kits/common/Tuning.h"
#include "kits/fps/DamageReceiver.h"
#include "kits/fps/FPSPlayer.h"
#include "kits/fps/SoldierAI.h"
#include "kits/nav/NavAgent.h"
#include "kits/nav/Navigation.h"
#include "net/client/RoomClient.h"
#include "net/views/NetworkView.h"
#include "net/views/Rpc.h"

namespace engine {
const EnumType& EnumNames<kits::RuzEzuvType>::type() {
  // Awake casts this type to int to pick its tuning, where 0 is Small, 2 is Big and the rest
  // Medium, so the numbers here must stay in line with that.
  static const EnumType t{"RuzEzuvType", {{"Small", 0}, {"Medium", 1}, {"Big", 2}}};
  return t;
}
const EnumType& EnumNames<kits::CreatureState>::type() {
  static const EnumType t{"CreatureState", {{"Wander", 0}, {"Chase", 1}, {"Attack", 2}, {"Dead", 3}}};
  return t;
}
const EnumType& EnumNames<kits::DamageTargetType>::type() {
  static const EnumType t{"DamageTargetType", {{"Player", 0}, {"Creature", 1}, {"Environment", 2}}};
  return t;
}
}  // namespace engine

namespace kits {

using engine::Vector3;

const char* RuzEzuvTypeName(RuzEzuvType type) {
  switch (type) {
    case RuzEzuvType::Small: return "Small";
    case RuzEzuvType::Medium: return "Medium";
    case RuzEzuvType::Big: return "Big";
  }
  // Reached only by a value outside the enum, such as a bad cast; Medium is also what
  // Tuning::creature falls back to.
  return "Medium";
}

namespace {
// Ignores height, so a target on a slope or with a higher pivot is not judged out of reach:
// offsets of 3, 10 and 4 give 5.
float FlatDistance(Vector3 a, Vector3 b) {
  float dx = a.x - b.x, dz = a.z - b.z;
  return std::sqrt(dx * dx + dz * dz);
}
constexpr float kReachSlack = 0.7f;  // a blow lands on a target that stepped back this little
// Limits path requests during a chase to about four a second while the agent has a path.
constexpr float kRepathInterval = 0.25f;
}  // namespace

void CreatureAI::Reflect(engine::TypeBuilder<CreatureAI>& t) {
  t.field("ruzEzuvType", &CreatureAI::ruzEzuvType);
  t.field("StartingHealth", &CreatureAI::StartingHealth);
  t.field("CurrentHealth", &CreatureAI::CurrentHealth);
  t.field("IsDead", &CreatureAI::IsDead);
  t.field("IsInjured", &CreatureAI::IsInjured);
  t.field("injuredTime", &CreatureAI::injuredTime);
  t.field("snapshotHealth", &CreatureAI::snapshotHealth);
  t.field("healthIcon", &CreatureAI::healthIcon);
  t.field("healthFill", &CreatureAI::healthFill);
  t.field("team", &CreatureAI::team);
  t.field("useTuning", &CreatureAI::useTuning);
  t.field("walkSpeed", &CreatureAI::walkSpeed);
  t.field("runSpeed", &CreatureAI::runSpeed);
  t.field("damage", &CreatureAI::damage);
  t.field("attackRange", &CreatureAI::attackRange);
  t.field("attackInterval", &CreatureAI::attackInterval);
  t.field("attackWindup", &CreatureAI::attackWindup);
  t.field("detectionRange", &CreatureAI::detectionRange);
  t.field("loseRange", &CreatureAI::loseRange);
  t.field("wanderRadius", &CreatureAI::wanderRadius);
  t.field("searchInterval", &CreatureAI::searchInterval);
  t.field("alertTime", &CreatureAI::alertTime);
  t.field("potentialTargets", &CreatureAI::potentialTargets);
  t.field("currentTarget", &CreatureAI::currentTarget);
  t.field("targetTag", &CreatureAI::targetTag);
  t.field("discoverTargets", &CreatureAI::discoverTargets);
  t.field("state", &CreatureAI::state);
  t.field("animator", &CreatureAI::animator);
  t.field("deathSound", &CreatureAI::deathSound);
  t.field("attackSound", &CreatureAI::attackSound);
  t.field("injuredSound", &CreatureAI::injuredSound);
  t.method("InitializeAI", &CreatureAI::InitializeAI);
  t.method("ApplyDamage", &CreatureAI::ApplyDamage);
  // Overload for callers by name that pass just an amount; the other arguments take their
  // defaults. A value that is not a number is rejected.
  t.method("ApplyDamage", 1, [](CreatureAI& c, const std::vector<engine::Variant>& a) {
    if (!a[0].isNumber()) return false;
    c.ApplyDamage(a[0].asInt());
    return true;
  });
  t.method("GetInjured", &CreatureAI::GetInjured);
  t.method("SetDeadState", &CreatureAI::SetDeadState);
  t.method("ResetBehaviour", &CreatureAI::ResetBehaviour);
  t.method("ResumeMovement", &CreatureAI::ResumeMovement);
  t.method("SetCombatTarget", &CreatureAI::SetCombatTarget);
  t.method("ClearTarget", &CreatureAI::ClearTarget);
  t.method("AddPotentialTarget", &CreatureAI::AddPotentialTarget);
  t.method("RemovePotentialTarget", &CreatureAI::RemovePotentialTarget);
  t.method("PlayDeathSound", &CreatureAI::PlayDeathSound);
  t.method("SendHealthToOthers", &CreatureAI::SendHealthToOthers);
  // SendHealthToOthers calls this by the same string, so both must change together.
  net::Rpc(t, "SyncHealth", &CreatureAI::SyncHealth);
}

// Null when the object has no agent; the callers check for that and go without movement.
NavAgent* CreatureAI::agent() const { return GetComponent<NavAgent>(); }
DamageReceiver* CreatureAI::receiver() const { return GetComponent<DamageReceiver>(); }
bool CreatureAI::HasAuthority() const { return KitHooks::HasAuthority(gameObject()); }

// Tuning overwrites the fields set on the component, current health included. attackWindup,
// searchInterval and alertTime are not part of it and keep their own values.
void CreatureAI::Awake() {
  if (!animator) animator = GetComponentInChildren<engine::Animator>();
  if (useTuning) {
    const CreatureTuning& c = Tuning::Current().creature(static_cast<int>(ruzEzuvType));
    StartingHealth = c.health;
    CurrentHealth = c.health;
    walkSpeed = c.walkSpeed;
    runSpeed = c.runSpeed;
    damage = c.damage;
    attackRange = c.attackRange;
    attackInterval = c.attackInterval;
    detectionRange = c.detectionRange;
    loseRange = c.loseRange;
    wanderRadius = c.wanderRadius;
    if (auto* a = agent()) a->radius = c.radius;
  }
  // Done after the tuning so that the receiver's maximum matches the final StartingHealth.
  if (auto* r = receiver()) r->maximumHitPoints = static_cast<float>(StartingHealth);
  MirrorHealth();
}

void CreatureAI::Start() { InitializeAI(); }

// Makes the current position the centre of wandering and clears the timers; -1 marks a wander
// pause or blow that is not scheduled. It does not revive: a dead creature keeps its state.
void CreatureAI::InitializeAI() {
  if (!animator) animator = GetComponentInChildren<engine::Animator>();
  home_ = transform().position();
  nextSearch_ = 0;
  nextWander_ = -1;
  strikeAt_ = -1;
  if (!IsDead) state = currentTarget ? CreatureState::Chase : CreatureState::Wander;
  MirrorHealth();
  initialized_ = true;
}

void CreatureAI::OnEnable() {
  // Taken back from a bait: look around again at once.
  nextSearch_ = 0;
  // A blow begun before the component was disabled must not land on return.
  strikeAt_ = -1;
}

// Copies health one way, from this component to the receiver. The kits take a receiver at 0 hit
// points as down, so a dead creature shows 0 even if CurrentHealth is above it.
void CreatureAI::MirrorHealth() {
  if (auto* r = receiver()) {
    r->hitPoints = IsDead ? 0.0f : static_cast<float>(std::max(0, CurrentHealth));
    r->team = team;
  }
}

void CreatureAI::SetCombat(bool on) {
  if (animator) animator->SetBool("Combat State Active", on);
}

void CreatureAI::PlayDeathSound() { PlaySoundAt(deathSound, transform().position()); }

// ---- targets

bool CreatureAI::IsPotentialTarget(const engine::GameObject* target) const {
  for (const auto& r : potentialTargets)
    if (r.get() == target) return true;
  return false;
}

void CreatureAI::AddPotentialTarget(engine::GameObject* target) {
  if (target && !IsPotentialTarget(target)) potentialTargets.emplace_back(target);
}

// Also drops references to destroyed objects. The target stays in known_, so the tag search does
// not add it again.
void CreatureAI::RemovePotentialTarget(engine::GameObject* target) {
  std::erase_if(potentialTargets, [&](const engine::Ref<engine::GameObject>& r) { return !r || r.get() == target; });
  if (currentTarget.get() == target) ClearTarget();
}

void CreatureAI::SetCombatTarget(engine::GameObject* target) {
  if (!target) {
    ClearTarget();
    return;
  }
  // Needed because Usable accepts only listed targets; without it the next search would drop this
  // one.
  AddPotentialTarget(target);
  currentTarget = target;
  if (!IsDead) state = CreatureState::Chase;
  // Makes Think request a path at once instead of waiting for the repath interval.
  nextRepath_ = 0;
}

void CreatureAI::ClearTarget() {
  currentTarget = nullptr;
  strikeAt_ = -1;
  if (IsDead) return;
  // A creature that is already wandering keeps its path; only a chase or attack has movement to
  // undo.
  if (state == CreatureState::Chase || state == CreatureState::Attack) {
    state = CreatureState::Wander;
    if (auto* a = agent()) {
      a->ResetPath();
      a->isStopped = false;
    }
    SetCombat(false);
  }
}

// Unlike ClearTarget, this drops the path in any living state and restarts the wander pause. The
// potential targets stay listed, so a later search may choose the same one again.
void CreatureAI::ResetBehaviour() {
  if (IsDead) return;
  currentTarget = nullptr;
  strikeAt_ = -1;
  nextWander_ = -1;
  state = CreatureState::Wander;
  if (auto* a = agent()) {
    a->ResetPath();
    a->isStopped = false;
  }
  SetCombat(false);
}

void CreatureAI::ResumeMovement() {
  // An injured creature stays stopped until EndInjury releases it.
  if (auto* a = agent()) a->isStopped = IsInjured;
}

// A target must be active, listed, alive and visible to the AI. Think, FindTarget and Strike all
// use this rule.
bool CreatureAI::Usable(const engine::GameObject& target) const {
  if (!target.activeInHierarchy() || !IsPotentialTarget(&target)) return false;
  return KitHooks::IsAlive(target) && !KitHooks::IsInvisible(target);
}

void CreatureAI::Discover() {
  std::erase_if(known_, [](const engine::Ref<engine::GameObject>& r) { return !r; });
  std::erase_if(potentialTargets, [](const engine::Ref<engine::GameObject>& r) { return !r; });
  if (!discoverTargets || targetTag.empty()) return;
  for (engine::GameObject* g : engine::GameObject::FindGameObjectsWithTag(targetTag)) {
    bool seen = false;
    // known_ remembers each object the tag search has found, so one taken out by
    // RemovePotentialTarget is not listed again.
    for (const auto& k : known_)
      if (k.get() == g) seen = true;
    if (seen) continue;
    known_.emplace_back(g);
    AddPotentialTarget(g);
  }
}

engine::GameObject* CreatureAI::FindTarget() {
  Discover();
  const double now = engine::Time::timeAsDouble();
  // A recently hurt creature looks twice as far: with a range of 28 it can find a hunter 40 away.
  float range = now < alertedUntil_ ? detectionRange * 2.0f : detectionRange;
  engine::GameObject* best = nullptr;
  float bestDist = range;
  for (const auto& r : potentialTargets) {
    engine::GameObject* g = r.get();
    if (!g || !Usable(*g)) continue;
    float d = Vector3::Distance(transform().position(), g->transform().position());
    // A target exactly at the range still counts, and of two at equal distance the later in the
    // list wins.
    if (d <= bestDist) {
      best = g;
      bestDist = d;
    }
  }
  return best;
}

// ---- behaviour

void CreatureAI::Update() {
  // Without authority the creature does not decide anything here.
  if (IsDead || !HasAuthority()) return;
  Think(engine::Time::deltaTime());
}

void CreatureAI::Think(float dt) {
  const double now = engine::Time::timeAsDouble();
  NavAgent* a = agent();
  // Set before the injury check so that the animation follows the agent to a stop.
  if (animator) animator->SetFloat("Speed", a ? a->velocity().magnitude() : 0.0f);
  if (IsInjured) return;

  if (now >= nextSearch_) {
    nextSearch_ = now + searchInterval;
    engine::GameObject* t = currentTarget.get();
    // Giving up farther out than noticing prevents flicker at the edge: with the Medium values a
    // target is noticed at 28 and kept up to 45.
    if (t && (!Usable(*t) || Vector3::Distance(t->transform().position(), transform().position()) > loseRange)) {
      ClearTarget();
      t = nullptr;
    }
    if (!t)
      if (engine::GameObject* found = FindTarget()) SetCombatTarget(found);
  }

  engine::GameObject* t = currentTarget.get();
  if (!t) {
    Wander();
    return;
  }
  SetCombat(true);
  if (strikeAt_ >= 0 && now >= strikeAt_) {
    // Cleared before the call so that one swing lands at most once.
    strikeAt_ = -1;
    Strike();
    // Strike runs attackSteps, which may clear or change the target, so it is read again.
    t = currentTarget.get();
    if (!t) return;
  }
  float dist = FlatDistance(t->transform().position(), transform().position());
  if (dist <= attackRange) {
    state = CreatureState::Attack;
    if (a) a->isStopped = true;
    Vector3 to{t->transform().position().x - transform().position().x, 0,
               t->transform().position().z - transform().position().z};
    // Directly above or below the target there is no horizontal direction to look along.
    if (to.magnitude() > 1e-3f) {
      engine::Quaternion want = engine::Quaternion::LookRotation(to);
      engine::Quaternion have = transform().rotation();
      float angle = engine::Quaternion::Angle(have, want);
      // Turns at most 360 degrees a second: at 1/60 s that is 6 degrees a frame, so a quarter turn
      // takes 15 frames. The comparison below also keeps a zero angle out of the division.
      float step = 360.0f * dt;
      transform().setRotation(angle <= step ? want : engine::Quaternion::Slerp(have, want, step / angle));
    }
    // The second test keeps a new swing from replacing one still winding up. The interval runs
    // from swing start to swing start, so the wind-up is part of it.
    if (now >= nextAttack_ && strikeAt_ < 0) {
      if (animator) animator->SetTrigger("Attack");
      PlaySoundAt(attackSound, transform().position());
      strikeAt_ = now + attackWindup;
      nextAttack_ = now + attackInterval;
    }
    return;
  }
  state = CreatureState::Chase;
  if (!a) return;
  a->isStopped = false;
  a->speed = runSpeed;
  // Stops well inside reach, at 1.76 for a range of 2.2, so the creature does not halt just short
  // of attacking.
  a->stoppingDistance = attackRange * 0.8f;
  if (now >= nextRepath_ || !a->hasPath()) {
    nextRepath_ = now + kRepathInterval;
    a->SetDestination(t->transform().position());
  }
}

void CreatureAI::Wander() {
  state = CreatureState::Wander;
  SetCombat(false);
  NavAgent* a = agent();
  if (!a) return;
  const double now = engine::Time::timeAsDouble();
  a->speed = walkSpeed;
  a->isStopped = false;
  a->stoppingDistance = 0.5f;
  // Counts as arrived within 0.7 of the goal, a little beyond the stopping distance.
  bool idle = !a->hasPath() || a->remainingDistance() <= a->stoppingDistance + 0.2f;
  if (!idle) return;
  engine::RandomSource& rnd = world().random();
  // On arrival a pause of 2 to 5 seconds is drawn once; later calls wait for it to pass before a
  // new goal is chosen.
  if (nextWander_ < 0) {
    nextWander_ = now + rnd.Range(2.0f, 5.0f);
    return;
  }
  if (now < nextWander_) return;
  nextWander_ = -1;
  Vector3 goal;
  NavigationSystem* nav = world().findSystem<NavigationSystem>();
  // Without a navigation mesh, or when it yields no point, a random angle and radius around home
  // serve instead, at home's height.
  if (!nav || !nav->hasMesh() || !nav->RandomPointAround(home_, wanderRadius, goal)) {
    float ang = rnd.Range(0.0f, 2.0f * engine::Mathf::PI);
    float r = rnd.Range(0.0f, wanderRadius);
    goal = home_ + Vector3{std::cos(ang) * r, 0, std::sin(ang) * r};
  }
  a->SetDestination(goal);
}

void CreatureAI::Strike() {
  engine::GameObject* t = currentTarget.get();
  // Checked again because the target may have gone down or hidden during the wind-up.
  if (!t || !Usable(*t)) return;
  // With a range of 2.2 the blow still lands up to 2.9.
  if (FlatDistance(t->transform().position(), transform().position()) > attackRange + kReachSlack) return;
  Vector3 dir = (t->transform().position() - transform().position()).normalized();
  // The branches exclude each other so that a target with several of these components is hurt
  // once; the receiver comes first.
  if (auto* r = t->GetComponentInParent<DamageReceiver>()) {
    HitInfo hit;
    hit.damage = damage;
    hit.source = &gameObject();
    hit.point = t->transform().position();
    hit.direction = dir;
    hit.normal = -dir;
    hit.melee = true;
    r->ReceiveHit(hit);
  } else if (auto* p = t->GetComponentInParent<FPSPlayer>()) {
    p->ApplyDamage(damage, &transform(), true, nullptr);
  } else if (auto* s = t->GetComponentInParent<SoldierAI>()) {
    s->ApplyDamage(damage, nullptr);
  }
  // Runs for a blow in reach even when none of the three components was found.
  attackSteps.Invoke(*this, *t, damage);
}

// ---- health

void CreatureAI::ApplyDamage(int amount, DamageTargetType targetType, engine::Transform* attacker, float ragdollForce,
                             bool critical, net::Player* attackerPlayer) {
  if (IsDead) return;
  // Records the health before the loss, for the damage steps.
  CreatureDamage d{amount, targetType, attacker, ragdollForce, critical, attackerPlayer, CurrentHealth};
  // A negative amount counts as zero and cannot heal; 25 damage on 10 health leaves 0.
  CurrentHealth = std::max(0, CurrentHealth - std::max(0, amount));
  MirrorHealth();
  alertedUntil_ = engine::Time::timeAsDouble() + alertTime;
  // Together with the alert this makes the next Think look for a target at once, at doubled range.
  nextSearch_ = 0;
  damageSteps.Invoke(*this, d);
  // Tested after the steps, which may have changed the health or already killed the creature.
  if (CurrentHealth <= 0 && !IsDead) SetDeadState();
}

// Takes the received value as it is and, unlike ApplyDamage, does not alert the creature.
void CreatureAI::SyncHealth(int health) {
  CurrentHealth = health;
  MirrorHealth();
  healthSyncSteps.Invoke(*this, health);
  if (CurrentHealth <= 0 && !IsDead) SetDeadState();
}

void CreatureAI::SendHealthToOthers() {
  auto* view = GetComponent<net::NetworkView>();
  auto* client = world().findSystem<net::RoomClient>();
  // Outside a room, or without a view id, there is nobody to address, so the call does nothing.
  if (!view || !client || !client->InRoom() || view->ViewID() == 0) return;
  view->RPC("SyncHealth", net::RpcTarget::OthersBuffered, CurrentHealth);
}

void CreatureAI::GetInjured() {
  if (IsDead) return;
  IsInjured = true;
  injuredUntil_ = engine::Time::timeAsDouble() + injuredTime;
  strikeAt_ = -1;
  if (animator) animator->SetTrigger("Injured");
  PlaySoundAt(injuredSound, transform().position());
  if (auto* a = agent()) a->isStopped = true;
  // A second injury restarts the wait: with an injuredTime of 2 s, one at 0 s and one at 1 s end
  // together at 3 s.
  CancelInvoke("EndInjury");
  Invoke("EndInjury", injuredTime, [this] { EndInjury(); });
}

void CreatureAI::EndInjury() {
  IsInjured = false;
  if (IsDead) return;
  if (auto* a = agent()) a->isStopped = false;
}

void CreatureAI::SetDeadState() {
  if (IsDead) return;
  // Set first so that calls made from the steps below return early and death is handled once.
  // MirrorHealth also relies on it to report 0.
  IsDead = true;
  IsInjured = false;
  state = CreatureState::Dead;
  currentTarget = nullptr;
  strikeAt_ = -1;
  CancelInvoke("EndInjury");
  MirrorHealth();
  if (auto* a = agent()) {
    // The path is dropped while the agent is still enabled.
    a->ResetPath();
    a->setEnabled(false);
  }
  if (animator) {
    animator->SetBool("Combat State Active", false);
    animator->SetTrigger("Dead");
  }
  PlayDeathSound();
  // Comes last so that the steps see a creature whose death is complete.
  deathSteps.Invoke(*this);
}

}  // namespace kits
