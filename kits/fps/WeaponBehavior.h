#pragma once
// A weapon of the kit: one object per weapon, under the player's weapon set (PlayerWeapons) or
// held by a soldier (SoldierAI). Slot 0 of a weapon set is the empty-handed weapon (`unarmed`).
//
// Ammunition: `bulletsLeft` rounds in the clip, `ammo` rounds carried besides (at most `maxAmmo`
// when taken from pickups; bought ammunition has no ceiling). Fire() spends one round of the
// clip and casts `projectileCount` rays from the aim origin along the aim direction (spread by
// `spread` degrees), at most `range` long, against `fireMask`, triggers ignored. A ray that meets
// a collider with a DamageReceiver (on its object or a parent) hands it a HitInfo of `damage`,
// when the team rule allows it (KitHooks::CanHurt between the weapon's owner and the target).
// A shot needs: the weapon carried (`haveWeapon`), not unarmed, not reloading, `fireRate`
// seconds since the last shot, a round in the clip. An empty clip plays `emptySound` and starts
// a reload when rounds are carried. Reload() moves up to a clip's worth from `ammo` to the clip
// after `reloadTime` seconds; weapons marked `nonReloadable` fire from `ammo` directly (bows,
// throwables).
//
// Aim: the owner sets the aim (AimFrom); a player's weapon set aims from its camera, a soldier
// from its eyes towards its target. Fire() with no aim set fires along the weapon's own forward
// axis from its position.

#include <string>

#include "engine/core/Object.h"
#include "engine/core/Routine.h"
#include "engine/core/TypeInfo.h"
#include "engine/physics/Physics.h"
#include "kits/common/HookList.h"

namespace net {
class Player;
}

namespace kits {

struct HitInfo;
class DamageReceiver;

class WeaponBehavior : public engine::Component {
  HUNT_COMPONENT(WeaponBehavior)
 public:
  static void Reflect(engine::TypeBuilder<WeaponBehavior>& t);

  std::string weaponName;
  /// Carried by its owner (the weapon set's "carried" flag of this slot).
  bool haveWeapon = false;
  /// The empty-handed slot: never fires, never reloads.
  bool unarmed = false;
  /// Fires from `ammo` directly, never reloads.
  bool nonReloadable = false;

  // ---- tuning (from Tuning::weapons[weaponName] in Awake while useTuning is on)
  bool useTuning = true;
  float damage = 25;
  float range = 120;
  float fireRate = 0.3f;
  float reloadTime = 1.8f;
  int bulletsPerClip = 10;
  int maxAmmo = 90;
  int projectileCount = 1;
  float spread = 0.5f;
  float zoomFieldOfView = 0;
  /// Shows the scope overlay while zoomed.
  bool useScope = false;

  // ---- ammunition and state
  int ammo = 30;
  int bulletsLeft = 10;
  bool reloading = false;
  int fireMask = engine::Physics::DefaultRaycastLayers;
  /// Template of the world pickup this weapon becomes when thrown away for another one.
  std::string weaponDropObj;

  // ---- sounds (clip names; empty: none)
  std::string fireSound, reloadSound, emptySound;

  /// Steps after every shot fired (the game's muzzle effects, tutorial reports...).
  HookList<WeaponBehavior&> onFire;

  /// Where shots start and where they go (unit direction). Cleared by ClearAim.
  void AimFrom(engine::Vector3 origin, engine::Vector3 direction);
  void ClearAim() { aimSet_ = false; }
  /// The direction shots go now (the aim, or the weapon's forward axis).
  engine::Vector3 WeaponLookDirection() const;
  engine::Vector3 AimOrigin() const;
  /// Who fires it: its team and the object that gets the credit (set by the weapon set or the
  /// soldier that holds it).
  void SetOwner(engine::GameObject* owner, bool ownedByLocalPlayer);
  engine::GameObject* owner() const { return owner_.get(); }

  /// One shot (rules above); true when a round was fired.
  bool Fire();
  /// Starts a reload; false when nothing to reload (full clip, no rounds, unarmed, already).
  bool Reload();
  /// Cancels a running reload (weapon put away).
  void CancelReload();
  bool CanFire() const;
  /// Adds carried rounds, capped at `maxAmmo`; the rounds actually added.
  int AddAmmo(int rounds);
  /// Seconds until the next shot is allowed.
  float cooldown() const;

  void Awake() override;
  void OnDisable() override;

 private:
  engine::Routine ReloadRoutine();
  void FinishReload();
  void ShootRay(engine::Vector3 origin, engine::Vector3 dir);
  void Play(const std::string& clip) const;
  engine::Vector3 aimOrigin_{}, aimDir_{0, 0, 1};
  bool aimSet_ = false;
  engine::Ref<engine::GameObject> owner_;
  bool localOwner_ = false;
  double lastShot_ = -1e9;
};

}  // namespace kits
