/*
 * Drives one bot soldier: on the controlling client, Update refreshes at intervals what the
 * soldier sees, then either walks the route or fights the remembered target. The search in Update
 * writes the target, its visibility and the place it was last seen, and Attack reads them to steer
 * the NavAgent and aim the weapon. Hit points are kept in the DamageReceiver; ApplyDamage and both
 * remote calls write them and share DeathEffects. Awake has to load the tuned values before Start
 * calls InitializeAI, which copies maxHealth into the receiver. Nothing here leads out of the Dead
 * state.
 */
#include "kits/fps/SoldierAI.h"

#include <algorithm>
#include <cmath>

#include "engine/anim/Animator.h"
#include "engine/core/Random.h"
#include "engine/core/Time.h"
#include "engine/physics/Collider.h"
#include "engine/physics/Physics.h"
#include "kits/common/KitHooks.h"
#include "kits/common/Tuning.h"
#include "kits/fps/DamageReceiver.h"
#include "kits/fps/WaypointGroup.h"
#include "kits/fps/WeaponBehavior.h"
#include "kits/nav/NavAgent.h"
#include "net/client/RoomClient.h"
#include "net/views/NetworkView.h"
#include "net/views/Rpc.h"

namespace engine {
// The numbers have to match the enumerators of SoldierState, since this table is written by hand.
const EnumType& EnumNames<kits::SoldierState>::type() {
  static const EnumType t{"SoldierState", {{"Patrol", 0}, {"Attack", 1}, {"Dead", 2}}};
  return t;
}
}  // namespace engine

namespace kits {

using engine::Vector3;

namespace {
constexpr float kCloseRange = 5.0f;  // seen whatever the direction

engine::Animator* AnimatorOf(const engine::Component& c) { return c.GetComponentInChildren<engine::Animator>(); }

// Drops the height, so that angles and distances are measured on the ground plane.
Vector3 Flat(Vector3 v) { return {v.x, 0, v.z}; }
}  // namespace

void SoldierAI::Reflect(engine::TypeBuilder<SoldierAI>& t) {
  t.field("botName", &SoldierAI::botName);
  t.field("team", &SoldierAI::team);
  t.field("waypoints", &SoldierAI::waypoints);
  t.field("weapon", &SoldierAI::weapon);
  t.field("targetTags", &SoldierAI::targetTags);
  t.field("eyeHeight", &SoldierAI::eyeHeight);
  t.field("targetHeight", &SoldierAI::targetHeight);
  t.field("forgetTime", &SoldierAI::forgetTime);
  t.field("sightMask", &SoldierAI::sightMask);
  t.field("useTuning", &SoldierAI::useTuning);
  t.field("maxHealth", &SoldierAI::maxHealth);
  t.field("walkSpeed", &SoldierAI::walkSpeed);
  t.field("runSpeed", &SoldierAI::runSpeed);
  t.field("sightRange", &SoldierAI::sightRange);
  t.field("fieldOfView", &SoldierAI::fieldOfView);
  t.field("attackRange", &SoldierAI::attackRange);
  t.field("searchInterval", &SoldierAI::searchInterval);
  t.field("aimError", &SoldierAI::aimError);
  t.field("state", &SoldierAI::state);
  t.field("target", &SoldierAI::target);
  t.field("waypointIndex", &SoldierAI::waypointIndex);
  t.property("health", [](const SoldierAI& s) { return s.health(); });
  t.property("isDead", [](const SoldierAI& s) { return s.IsDead(); });
  t.method("InitializeAI", &SoldierAI::InitializeAI);
  t.method("SetName", &SoldierAI::SetName);
  t.method("SetTeam", &SoldierAI::SetTeam);
  t.method("SetWaypoints", &SoldierAI::SetWaypoints);
  t.method("ApplyDamage", &SoldierAI::ApplyDamage);
  // One-argument form for callers that name no attacker; an argument that is not a number returns
  // false and does no damage.
  t.method("ApplyDamage", 1, [](SoldierAI& s, const std::vector<engine::Variant>& a) {
    if (!a[0].isNumber()) return false;
    s.ApplyDamage(a[0].asFloat());
    return true;
  });
  // These names have to stay equal to the strings ApplyDamage passes to RPC.
  net::Rpc(t, "SyncSoldierHealth", &SoldierAI::SyncSoldierHealth);
  net::Rpc(t, "SoldierDeath", &SoldierAI::SoldierDeath);
}

DamageReceiver* SoldierAI::receiver() const { return GetComponent<DamageReceiver>(); }
NavAgent* SoldierAI::agent() const { return GetComponent<NavAgent>(); }
bool SoldierAI::HasAuthority() const { return KitHooks::HasAuthority(gameObject()); }

// Without a receiver there is no stored value, so this reads maxHealth until death and 0
// afterwards.
float SoldierAI::health() const {
  auto* r = receiver();
  return r ? r->hitPoints : (IsDead() ? 0.0f : maxHealth);
}

void SoldierAI::SetTeam(int t) {
  team = t;
  if (auto* r = receiver()) r->team = t;
}

// An index into the old route means nothing on the new one, so the walk restarts at the first
// point, going forward.
void SoldierAI::SetWaypoints(WaypointGroup* route) {
  waypoints = route;
  waypointIndex = 0;
  waypointForward_ = true;
}

void SoldierAI::Awake() {
  // Tuning comes first, because the receiver below is filled from maxHealth and would otherwise
  // get the untuned value.
  if (useTuning) {
    const SoldierTuning& s = Tuning::Current().soldier;
    maxHealth = s.health;
    walkSpeed = s.walkSpeed;
    runSpeed = s.runSpeed;
    sightRange = s.sightRange;
    fieldOfView = s.fieldOfView;
    attackRange = s.attackRange;
    searchInterval = s.searchInterval;
    aimError = s.aimError;
  }
  if (auto* r = receiver()) {
    r->maximumHitPoints = maxHealth;
    r->hitPoints = maxHealth;
    r->team = team;
  }
}

void SoldierAI::Start() { InitializeAI(); }

void SoldierAI::InitializeAI() {
  // Only the first run fills the health; a later call on a wounded soldier resets its behaviour
  // but keeps its wounds.
  if (!initialized) {
    if (auto* r = receiver()) {
      r->maximumHitPoints = maxHealth;
      r->hitPoints = maxHealth;
    }
    initialized = true;
  }
  if (auto* r = receiver()) r->team = team;
  if (!weapon) weapon = GetComponentInChildren<WeaponBehavior>(true);
  if (weapon) {
    // With false the weapon does not count as the local player's, so its hits carry no attacking
    // player.
    weapon->SetOwner(&gameObject(), false);
    weapon->haveWeapon = true;
  }
  target = nullptr;
  // Time 0 has already passed, so the next Update searches at once instead of waiting out the
  // interval.
  nextSearch_ = 0;
  if (IsDead()) return;  // a dead soldier stays down; a match respawns bots as new objects
  state = SoldierState::Patrol;
  waypointIndex = 0;
  waypointForward_ = true;
  if (auto* a = agent()) {
    a->isStopped = false;
    a->ResetPath();
  }
}

Vector3 SoldierAI::Eyes() const { return transform().position() + Vector3{0, eyeHeight, 0}; }

Vector3 SoldierAI::AimPoint(const engine::GameObject& t) const {
  return t.transform().position() + Vector3{0, targetHeight, 0};
}

bool SoldierAI::CanSee(const engine::GameObject& t) const {
  Vector3 eyes = Eyes();
  Vector3 to = AimPoint(t) - eyes;
  float dist = to.magnitude();
  if (dist > sightRange) return false;
  // Half the field applies to each side: the default 140 allows 70 degrees left or right. Only the
  // ground direction counts, so a target high above is not ruled out by its height.
  if (dist > kCloseRange && Vector3::Angle(Flat(transform().forward()), Flat(to)) > fieldOfView * 0.5f) return false;
  // Eyes and aim point coincide here, which leaves no direction for a ray.
  if (dist < 1e-3f) return true;
  const engine::Transform& mine = KitHooks::Entity(gameObject()).transform();
  const engine::Transform& theirs = KitHooks::Entity(t).transform();
  for (const engine::RaycastHit& h :
       engine::Physics::RaycastAll(eyes, to, dist, sightMask, engine::QueryTriggerInteraction::Ignore)) {
    engine::GameObject* g = h.gameObject();
    // The soldier's own colliders surround its eyes and must not block its view.
    if (!g || g->transform().IsChildOf(mine)) continue;
    // The first foreign collider decides, so this relies on hits being ordered from near to far.
    return g->transform().IsChildOf(theirs);
  }
  return true;
}

// Picks the nearest candidate over all tags; the order of the tags gives no priority, and on equal
// distance the first one found stays.
engine::GameObject* SoldierAI::FindTarget() const {
  engine::GameObject* best = nullptr;
  float bestDist = 1e30f;
  const engine::Transform& mine = KitHooks::Entity(gameObject()).transform();
  for (const std::string& tag : targetTags) {
    for (engine::GameObject* g : engine::GameObject::FindGameObjectsWithTag(tag)) {
      if (g->transform().IsChildOf(mine)) continue;
      if (KitHooks::IsInvisible(*g) || !KitHooks::IsAlive(*g)) continue;
      if (!KitHooks::CanHurt(gameObject(), *g)) continue;
      float d = Vector3::Distance(transform().position(), g->transform().position());
      // The cheap distance test runs before CanSee, so rays are cast only for candidates that
      // would beat the current best.
      if (d >= bestDist || d > sightRange) continue;
      if (!CanSee(*g)) continue;
      best = g;
      bestDist = d;
    }
  }
  return best;
}

void SoldierAI::Update() {
  if (IsDead() || !HasAuthority()) return;
  const float dt = engine::Time::deltaTime();
  const double now = engine::Time::timeAsDouble();
  NavAgent* a = agent();
  if (auto* anim = AnimatorOf(*this)) anim->SetFloat("Speed", a ? a->velocity().magnitude() : 0.0f);

  if (now >= nextSearch_) {
    nextSearch_ = now + searchInterval;
    engine::GameObject* current = target.get();
    bool keep = current && !KitHooks::IsInvisible(*current) && KitHooks::IsAlive(*current);
    // A target still in view is kept without a new search, even when another enemy has come
    // closer.
    targetVisible_ = keep && CanSee(*current);
    if (targetVisible_) {
      lastSeen_ = now;
      lastSeenAt_ = current->transform().position();
    } else if (engine::GameObject* found = FindTarget()) {
      target = found;
      targetVisible_ = true;
      lastSeen_ = now;
      lastSeenAt_ = found->transform().position();
      state = SoldierState::Attack;
    } else if (!keep || now - lastSeen_ > forgetTime) {
      target = nullptr;
      if (state == SoldierState::Attack) {
        state = SoldierState::Patrol;
        // Without this, a soldier with no waypoints would keep running to the last seen spot, as
        // Patrol returns before setting a new destination.
        if (a) a->ResetPath();
      }
    }
  }
  // Attack uses the target without a null check and depends on this test.
  if (state == SoldierState::Attack && target)
    Attack(dt);
  else
    Patrol();
}

void SoldierAI::Patrol() {
  NavAgent* a = agent();
  if (!a) return;
  a->speed = walkSpeed;
  a->isStopped = false;
  a->stoppingDistance = 0.5f;
  if (!waypoints) return;
  std::vector<Vector3> pts = waypoints->Points();
  if (pts.empty()) return;
  // The index is a public field and the route may have become shorter, so it is brought back into
  // range before use.
  waypointIndex = std::clamp(waypointIndex, 0, static_cast<int>(pts.size()) - 1);
  Vector3 goal = pts[static_cast<std::size_t>(waypointIndex)];
  // A new path is requested only when none exists or it leads elsewhere, not on every frame.
  if (!a->hasPath() || Vector3::Distance(Flat(a->destination()), Flat(goal)) > 0.5f) a->SetDestination(goal);
  // The arrival radius of 1.0 is larger than the stopping distance of 0.5; otherwise the agent
  // could halt before the point counts as reached.
  if (Vector3::Distance(Flat(transform().position()), Flat(goal)) <= 1.0f) {
    waypointIndex = waypoints->Next(waypointIndex, waypointForward_);
    a->SetDestination(pts[static_cast<std::size_t>(waypointIndex)]);
  }
}

void SoldierAI::Attack(float dt) {
  engine::GameObject* t = target.get();
  NavAgent* a = agent();
  bool seen = targetVisible_;
  float dist = Vector3::Distance(transform().position(), t->transform().position());
  if (seen && dist <= attackRange) {
    if (a) a->isStopped = true;
    // Turn to the target, then shoot.
    Vector3 to = Flat(t->transform().position() - transform().position());
    // A target straight above or below gives no ground direction to turn to.
    if (to.magnitude() > 1e-3f) {
      engine::Quaternion want = engine::Quaternion::LookRotation(to);
      engine::Quaternion have = transform().rotation();
      float angle = engine::Quaternion::Angle(have, want);
      float step = 360.0f * dt;
      // Turns at most 360 degrees per second: at dt 0.02 the step is 7.2, so a 90 degree turn
      // advances by 0.08 of the way. Snapping when angle <= step also avoids dividing by a zero
      // angle.
      transform().setRotation(angle <= step ? want : engine::Quaternion::Slerp(have, want, step / angle));
    }
    if (weapon) {
      WeaponBehavior& w = *weapon;
      // This refills the carried rounds, not the clip, so the soldier still has to reload: Fire
      // finds the clip empty and starts it.
      if (w.ammo <= 0 && w.bulletsLeft <= 0 && !w.reloading) w.ammo = w.maxAmmo;  // soldiers never run dry
      Vector3 eyes = Eyes();
      Vector3 dir = (AimPoint(*t) - eyes).normalized();
      if (aimError > 0) {
        engine::RandomSource& rnd = world().random();
        engine::Quaternion err =
            engine::Quaternion::Euler(rnd.Range(-aimError, aimError), rnd.Range(-aimError, aimError), 0);
        // The error turns the forward axis within the aim's own frame, so it means the same pitch
        // and yaw in every direction. It is drawn anew on each call, and the weapon adds its own
        // spread.
        dir = engine::Quaternion::LookRotation(dir) * err * Vector3::forward();
      }
      // Fire shoots along the stored aim, so the aim has to be set first. Fire is tried every
      // frame and the weapon's cooldown sets the pace.
      w.AimFrom(eyes, dir);
      if (w.Fire())
        if (auto* anim = AnimatorOf(*this)) anim->SetTrigger("Shoot");
    }
    return;
  }
  if (!a) return;
  a->isStopped = false;
  a->speed = runSpeed;
  a->stoppingDistance = 1.0f;
  // Out of sight, the soldier heads for the remembered place and does not use the target's real
  // position.
  Vector3 goal = seen ? t->transform().position() : lastSeenAt_;
  if (!a->hasPath() || Vector3::Distance(a->destination(), goal) > 1.0f) a->SetDestination(goal);
}

void SoldierAI::ApplyDamage(float amount, net::Player* attacker) {
  // Written as !(amount > 0) so that NaN is refused along with zero and negative amounts.
  if (IsDead() || !(amount > 0)) return;
  float hp = std::max(0.0f, health() - amount);
  if (auto* r = receiver()) r->hitPoints = hp;
  auto* view = GetComponent<net::NetworkView>();
  auto* client = world().findSystem<net::RoomClient>();
  bool networked = view && client && client->InRoom() && view->ViewID() != 0;
  if (networked) view->RPC("SyncSoldierHealth", net::RpcTarget::Others, hp);
  if (hp > 0) return;
  // The state changes before the effects and hooks run, so damage dealt from inside them returns
  // at the top and cannot cause a second death.
  state = SoldierState::Dead;
  DeathEffects();
  if (networked) view->RPC("SoldierDeath", net::RpcTarget::Others);
  deathSteps.Invoke(*this, attacker);
}

void SoldierAI::SyncSoldierHealth(float h) {
  if (auto* r = receiver()) r->hitPoints = std::max(0.0f, h);
  // A synced health of 0 already kills the soldier here; the SoldierDeath call that follows then
  // finds it dead and does not repeat the effects.
  if (h <= 0 && !IsDead()) {
    state = SoldierState::Dead;
    DeathEffects();
  }
}

void SoldierAI::SoldierDeath() {
  if (auto* r = receiver()) r->hitPoints = 0;
  if (IsDead()) return;
  state = SoldierState::Dead;
  DeathEffects();
}

void SoldierAI::DeathEffects() {
  target = nullptr;
  if (auto* anim = AnimatorOf(*this)) anim->SetTrigger("Dead");
  if (auto* a = agent()) {
    // The path is cleared while the agent is still enabled.
    a->ResetPath();
    a->setEnabled(false);
  }
  if (weapon) weapon->CancelReload();
  for (auto* c : GetComponentsInChildren<engine::Collider>(true))
    if (!c->isTrigger) c->setEnabled(false);
}

}  // namespace kits
