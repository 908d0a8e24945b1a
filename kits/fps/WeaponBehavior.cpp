/*
 * Turns a fire request into rays, hits and ammunition changes. The holder calls SetOwner and
 * AimFrom first; Fire then checks CanFire, spends a round and sends each projectile through
 * ShootRay, which passes a HitInfo to the DamageReceiver it meets. Reload only starts a timed
 * coroutine, and the rounds move in FinishReload. The reloading flag ties these together: it
 * blocks firing and further reloads, and clearing it cancels the transfer.
 */
#include "kits/fps/WeaponBehavior.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Random.h"
#include "engine/core/Time.h"
#include "engine/core/World.h"
#include "kits/common/KitHooks.h"
#include "kits/common/Sound.h"
#include "kits/common/Tuning.h"
#include "kits/fps/DamageReceiver.h"
#include "net/views/NetworkView.h"

namespace kits {

using engine::Vector3;

void WeaponBehavior::Reflect(engine::TypeBuilder<WeaponBehavior>& t) {
  t.field("weaponName", &WeaponBehavior::weaponName);
  t.field("haveWeapon", &WeaponBehavior::haveWeapon);
  t.field("unarmed", &WeaponBehavior::unarmed);
  t.field("nonReloadable", &WeaponBehavior::nonReloadable);
  t.field("useTuning", &WeaponBehavior::useTuning);
  t.field("damage", &WeaponBehavior::damage);
  t.field("range", &WeaponBehavior::range);
  t.field("fireRate", &WeaponBehavior::fireRate);
  t.field("reloadTime", &WeaponBehavior::reloadTime);
  t.field("bulletsPerClip", &WeaponBehavior::bulletsPerClip);
  t.field("maxAmmo", &WeaponBehavior::maxAmmo);
  t.field("projectileCount", &WeaponBehavior::projectileCount);
  t.field("spread", &WeaponBehavior::spread);
  t.field("zoomFieldOfView", &WeaponBehavior::zoomFieldOfView);
  t.field("useScope", &WeaponBehavior::useScope);
  t.field("ammo", &WeaponBehavior::ammo);
  t.field("bulletsLeft", &WeaponBehavior::bulletsLeft);
  t.field("reloading", &WeaponBehavior::reloading);
  t.field("fireMask", &WeaponBehavior::fireMask);
  t.field("weaponDropObj", &WeaponBehavior::weaponDropObj);
  t.field("fireSound", &WeaponBehavior::fireSound);
  t.field("reloadSound", &WeaponBehavior::reloadSound);
  t.field("emptySound", &WeaponBehavior::emptySound);
  t.method("Fire", &WeaponBehavior::Fire);
  t.method("Reload", &WeaponBehavior::Reload);
  t.method("AddAmmo", &WeaponBehavior::AddAmmo);
}

void WeaponBehavior::Awake() {
  if (!useTuning) return;
  if (const WeaponTuning* w = Tuning::Current().weapon(weaponName)) {
    // Has to be read before bulletsPerClip is overwritten. If the tuned clip holds 30, a full 10
    // of 10 becomes 30, while 4 of 10 stays 4.
    const bool fullClip = bulletsLeft >= bulletsPerClip;
    damage = w->damage;
    range = w->range;
    fireRate = w->fireRate;
    reloadTime = w->reloadTime;
    bulletsPerClip = w->bulletsPerClip;
    maxAmmo = w->maxAmmo;
    projectileCount = w->projectileCount;
    spread = w->spread;
    zoomFieldOfView = w->zoomFieldOfView;
    bulletsLeft = fullClip ? bulletsPerClip : std::min(bulletsLeft, bulletsPerClip);
  }
}

void WeaponBehavior::OnDisable() { CancelReload(); }

void WeaponBehavior::AimFrom(Vector3 origin, Vector3 direction) {
  Vector3 d = direction.normalized();
  // A zero direction is ignored and the previous aim stays in force.
  if (d.sqrMagnitude() < 1e-6f) return;
  aimOrigin_ = origin;
  aimDir_ = d;
  aimSet_ = true;
}

Vector3 WeaponBehavior::WeaponLookDirection() const { return aimSet_ ? aimDir_ : transform().forward(); }
Vector3 WeaponBehavior::AimOrigin() const { return aimSet_ ? aimOrigin_ : transform().position(); }

void WeaponBehavior::SetOwner(engine::GameObject* owner, bool ownedByLocalPlayer) {
  owner_ = owner;
  localOwner_ = ownedByLocalPlayer;
}

float WeaponBehavior::cooldown() const {
  // lastShot_ starts far in the past, so a new weapon can fire immediately.
  double left = lastShot_ + fireRate - engine::Time::timeAsDouble();
  return left > 0 ? static_cast<float>(left) : 0.0f;
}

bool WeaponBehavior::CanFire() const {
  if (!haveWeapon || unarmed || reloading || !isActiveAndEnabled()) return false;
  if (cooldown() > 1e-6f) return false;
  return nonReloadable ? ammo > 0 : bulletsLeft > 0;
}

void WeaponBehavior::Play(const std::string& clip) const { PlaySoundAt(clip, transform().position()); }

bool WeaponBehavior::Fire() {
  if (!CanFire()) {
    // Repeats the conditions of CanFire to single out the case where the missing round is the only
    // obstacle; a shot refused by the cooldown makes no sound.
    bool emptyClip = haveWeapon && !unarmed && !reloading && cooldown() <= 1e-6f && isActiveAndEnabled() &&
                     (nonReloadable ? ammo <= 0 : bulletsLeft <= 0);
    if (emptyClip) {
      lastShot_ = engine::Time::timeAsDouble();  // one click per fire interval
      Play(emptySound);
      if (!nonReloadable && ammo > 0) Reload();
    }
    return false;
  }
  lastShot_ = engine::Time::timeAsDouble();
  if (nonReloadable)
    --ammo;
  else
    --bulletsLeft;
  Play(fireSound);
  Vector3 origin = AimOrigin();
  Vector3 dir = WeaponLookDirection();
  // A projectileCount of 0 or less still fires one ray, as the round is already spent.
  for (int i = 0; i < std::max(1, projectileCount); ++i) {
    Vector3 d = dir;
    if (spread > 0) {
      // A random direction within the cone: an angle from the axis, turned about it.
      engine::RandomSource& rnd = world().random();
      // The square root spreads shots evenly over the cone's cross-section instead of crowding the
      // centre: a random 0.25 gives half of spread. The result runs from 0 to spread, so spread is
      // the half-angle.
      float off = spread * std::sqrt(rnd.value()) * engine::Mathf::Deg2Rad;
      float around = rnd.value() * 2.0f * engine::Mathf::PI;
      // Close to vertical, the cross product with up shrinks towards zero and gives no usable side
      // axis, so right is used instead.
      Vector3 side = std::fabs(dir.y) < 0.99f ? Vector3::Cross(Vector3::up(), dir).normalized()
                                              : Vector3::Cross(Vector3::right(), dir).normalized();
      Vector3 up = Vector3::Cross(dir, side);
      d = (dir * std::cos(off) + (side * std::cos(around) + up * std::sin(around)) * std::sin(off)).normalized();
    }
    ShootRay(origin, d);
  }
  onFire.Invoke(*this);
  // Reloads right after the last round, so the holder need not pull the trigger on an empty clip
  // first.
  if (!nonReloadable && bulletsLeft <= 0 && ammo > 0) Reload();
  return true;
}

void WeaponBehavior::ShootRay(Vector3 origin, Vector3 dir) {
  engine::GameObject* shooter = owner_.get();
  // Shots never hit what fires them: the networked thing the owner belongs to (an avatar, a bot).
  engine::Transform* entity = nullptr;
  if (shooter) {
    auto* view = shooter->GetComponentInParent<net::NetworkView>();
    // Taking the transform of the network view covers the whole avatar or bot, even when the owner
    // is a child object within it.
    entity = view ? &view->transform() : &shooter->transform();
  }
  std::vector<engine::RaycastHit> hits =
      engine::Physics::RaycastAll(origin, dir, range, fireMask, engine::QueryTriggerInteraction::Ignore);
  // Hits have to come nearest first, since the first one that is not skipped ends the shot.
  for (const engine::RaycastHit& h : hits) {
    engine::GameObject* hitObject = h.gameObject();
    if (!hitObject) continue;
    if (entity && hitObject->transform().IsChildOf(*entity)) continue;
    if (hitObject->transform().IsChildOf(transform()) || hitObject == &gameObject()) continue;
    // The first thing in the way takes the shot.
    auto* receiver = hitObject->GetComponentInParent<DamageReceiver>();
    // A collider without a receiver, such as a wall, absorbs the shot.
    if (!receiver) return;
    // A target the team rule protects still stops the ray, so nobody behind it is hit.
    if (shooter && !KitHooks::CanHurt(*shooter, receiver->gameObject())) return;
    HitInfo info;
    info.damage = damage;
    info.source = shooter ? shooter : &gameObject();
    info.attackerPlayer = localOwner_ ? KitHooks::LocalPlayer() : nullptr;
    info.point = h.point;
    info.normal = h.normal;
    info.direction = dir;
    receiver->ReceiveHit(info);
    return;
  }
}

bool WeaponBehavior::Reload() {
  if (unarmed || nonReloadable || reloading || !haveWeapon) return false;
  if (bulletsLeft >= bulletsPerClip || ammo <= 0) return false;
  if (!gameObject().activeInHierarchy()) return false;
  // Set before the coroutine starts, so that Fire and Reload refuse from this moment on.
  reloading = true;
  Play(reloadSound);
  StartCoroutine("ReloadRoutine", ReloadRoutine());
  return true;
}

engine::Routine WeaponBehavior::ReloadRoutine() {
  co_await engine::WaitForSeconds(reloadTime);
  FinishReload();
}

void WeaponBehavior::FinishReload() {
  if (!reloading) return;
  // Limited by both the free space and the carried rounds: with a clip of 10, 3 left and 5
  // carried, 5 move, giving 8 and 0.
  int n = std::min(bulletsPerClip - bulletsLeft, ammo);
  if (n > 0) {
    bulletsLeft += n;
    ammo -= n;
  }
  reloading = false;
}

// Rounds move only at the end of a reload, so cancelling loses none. The coroutine name has to
// match the one used in Reload.
void WeaponBehavior::CancelReload() {
  if (!reloading) return;
  reloading = false;
  StopCoroutine("ReloadRoutine");
}

int WeaponBehavior::AddAmmo(int rounds) {
  // With 85 carried and a maximum of 90, adding 10 gives 5. A stock already above the maximum
  // would make this negative, so it is held at 0 and no rounds are taken away.
  int n = std::max(0, std::min(rounds, maxAmmo - ammo));
  ammo += n;
  return n;
}

}  // namespace kits
