/*
 * Fires the held weapon automatically, keeps hands on weapons, and turns or re-shades a few
 * display objects. Auto-fire and its HUD button share no member: the button writes a stored
 * preference, and the physics step reads it back before each check. The hand components keep only
 * switches and targets, which other code sets at any time and the next animator IK pass applies.
 * The display helpers work alone, each on its own object.
 */
#include "game/player/WeaponHelpers.h"

#include "engine/anim/Animator.h"
#include "engine/core/PlayerPrefs.h"
#include "engine/core/Time.h"
#include "engine/render/Camera.h"
#include "engine/ui/Graphics.h"
#include "kits/fps/FPSWalker.h"
#include "kits/fps/PlayerWeapons.h"
#include "kits/fps/WeaponBehavior.h"

namespace {

/// Full weight on a hand goal at the target's pose.
void Reach(engine::Animator& a, engine::AvatarIKGoal goal, const engine::GameObject& target) {
  a.SetIKPositionWeight(goal, 1);
  a.SetIKRotationWeight(goal, 1);
  a.SetIKPosition(goal, target.transform().position());
  a.SetIKRotation(goal, target.transform().rotation());
}

// Zero weight hands the limb back to the plain animation; the goal's last position and rotation
// stay set but have no effect.
void Release(engine::Animator& a, engine::AvatarIKGoal goal) {
  a.SetIKPositionWeight(goal, 0);
  a.SetIKRotationWeight(goal, 0);
}

}  // namespace

// ---- AutoShoot

void AutoShoot::Reflect(engine::TypeBuilder<AutoShoot>& t) {
  t.field("weaponBehaviourComponent", &AutoShoot::weaponBehaviourComponent);
  t.field("fpsWalkerComponent", &AutoShoot::fpsWalkerComponent);
  t.field("reachDistance", &AutoShoot::reachDistance);
  t.field("rayMask", &AutoShoot::rayMask);
  t.field("TagFilter", &AutoShoot::TagFilter);
  t.field("playerWeaponComponent", &AutoShoot::playerWeaponComponent);
  t.method("Step", &AutoShoot::Step);
}

void AutoShoot::Start() {
  if (engine::Camera* cam = engine::Camera::main()) mainCamTransform = &cam->transform();
  fpsWalkerComponent = GetComponent<kits::FPSWalker>();
}

void AutoShoot::FixedUpdate() {
  // The preference is tested here and not in `Step`, so a direct call to `Step` fires even with
  // auto-fire switched off.
  if (ToggleAutoshoot::AutoShoot()) Step();
}

bool AutoShoot::Step() {
  kits::PlayerWeapons* weapons = playerWeaponComponent.get();
  kits::WeaponBehavior* weapon = weapons ? weapons->CurrentWeaponBehavior() : nullptr;
  // Stored before the null check, so the field is also cleared when no weapon is held.
  weaponBehaviourComponent = weapon;
  if (!weapon) return false;
  reachDistance = weapon->range;
  // The main camera may change (a respawned rig); look it up again when it went away.
  engine::Camera* cam = engine::Camera::main();
  if (cam) mainCamTransform = &cam->transform();
  // A remembered transform is not enough: without a current main camera the check ends before the
  // transform is used.
  if (!mainCamTransform || !cam) return false;
  const float height = fpsWalkerComponent ? fpsWalkerComponent->playerHeightMod : 0.0f;
  // A range of 100 with a height modifier of 0.5 casts 100.5 units. Only the single hit the ray
  // reports gets the tag test, so an untagged object reported there means no shot.
  if (!engine::Physics::Raycast(mainCamTransform->position(), weapon->WeaponLookDirection(), hit,
                                reachDistance + height, rayMask))
    return false;
  engine::GameObject* target = hit.gameObject();
  if (!target || !target->CompareTag(TagFilter)) return false;
  weapons->FireCurrent();
  return true;
}

// ---- ToggleAutoshoot

void ToggleAutoshoot::Reflect(engine::TypeBuilder<ToggleAutoshoot>& t) {
  t.field("btnAutoshoot", &ToggleAutoshoot::btnAutoshoot);
  t.field("On", &ToggleAutoshoot::On);
  t.field("off", &ToggleAutoshoot::off);
  t.field("btnShoot", &ToggleAutoshoot::btnShoot);
  // The reflected property ignores which button it is asked on; reading and writing go to the one
  // shared preference.
  t.property(
      "AutoShoot", [](const ToggleAutoshoot&) { return ToggleAutoshoot::AutoShoot(); },
      [](ToggleAutoshoot&, bool on) { ToggleAutoshoot::SetAutoShoot(on); });
  t.method("ToggleAutoShoot", &ToggleAutoshoot::ToggleAutoShoot);
}

// Only an exact 1 means on; a stored 2 reads as off, while a missing value falls back to 1.
bool ToggleAutoshoot::AutoShoot() { return engine::PlayerPrefs::GetInt(kPref, 1) == 1; }

void ToggleAutoshoot::SetAutoShoot(bool on) {
  engine::PlayerPrefs::SetInt(kPref, on ? 1 : 0);
  // The preference is stored first because `Refresh` reads it back to choose the sprite. With no
  // registered button the setting is still saved.
  if (ToggleAutoshoot* button = _autoshootButton->get()) button->Refresh();
}

void ToggleAutoshoot::Awake() {
  // A later button's `Awake` replaces this registration, so `SetAutoShoot` refreshes just that
  // one.
  _autoshootButton = engine::Ref<ToggleAutoshoot>(this);
  Refresh();
}

void ToggleAutoshoot::Refresh() const {
  if (btnAutoshoot) btnAutoshoot->sprite = AutoShoot() ? On : off;
}

void ToggleAutoshoot::ToggleAutoShoot() { SetAutoShoot(!AutoShoot()); }

// ---- hand inverse kinematics

void SetGunIKonHand::Reflect(engine::TypeBuilder<SetGunIKonHand>& t) {
  t.field("animator", &SetGunIKonHand::animator);
  t.field("ikActive", &SetGunIKonHand::ikActive);
  t.field("leftHandObj", &SetGunIKonHand::leftHandObj);
  t.method("ActivateIK", &SetGunIKonHand::ActivateIK);
  t.method("DeactivateIK", &SetGunIKonHand::DeactivateIK);
}

void SetGunIKonHand::Start() { animator = GetComponent<engine::Animator>(); }

void SetGunIKonHand::OnAnimatorIK(int) {
  engine::Animator* a = animator.get();
  if (!a) return;
  if (!ikActive) {
    Release(*a, engine::AvatarIKGoal::LeftHand);
    a->SetLookAtWeight(0);
    return;
  }
  // Without a target this pass writes nothing, so the hand's weights are not changed here.
  if (leftHandObj) Reach(*a, engine::AvatarIKGoal::LeftHand, *leftHandObj);
}

void SetWeaponArmIK::Reflect(engine::TypeBuilder<SetWeaponArmIK>& t) {
  t.field("animator", &SetWeaponArmIK::animator);
  t.field("ikActive", &SetWeaponArmIK::ikActive);
  t.field("isShoot", &SetWeaponArmIK::isShoot);
  t.field("leftHandObj", &SetWeaponArmIK::leftHandObj);
  t.field("rightHandObj", &SetWeaponArmIK::rightHandObj);
  t.field("leftHandShootObj", &SetWeaponArmIK::leftHandShootObj);
  t.field("rightHandShootObj", &SetWeaponArmIK::rightHandShootObj);
  t.method("ActivateIK", &SetWeaponArmIK::ActivateIK);
  t.method("DeactivateIK", &SetWeaponArmIK::DeactivateIK);
  t.method("ActivateShootIK", &SetWeaponArmIK::ActivateShootIK);
  t.method("DeactivateShootIK", &SetWeaponArmIK::DeactivateShootIK);
}

void SetWeaponArmIK::Start() { animator = GetComponent<engine::Animator>(); }

void SetWeaponArmIK::OnAnimatorIK(int) {
  engine::Animator* a = animator.get();
  if (!a) return;
  if (!ikActive) {
    Release(*a, engine::AvatarIKGoal::LeftHand);
    Release(*a, engine::AvatarIKGoal::RightHand);
    a->SetLookAtWeight(0);
    return;
  }
  // The hands are chosen separately and a missing target has no fallback: with `isShoot` set and
  // only the left shooting target present, the left hand is placed and the right is skipped.
  const engine::Ref<engine::GameObject>& left = isShoot ? leftHandShootObj : leftHandObj;
  const engine::Ref<engine::GameObject>& right = isShoot ? rightHandShootObj : rightHandObj;
  if (left) Reach(*a, engine::AvatarIKGoal::LeftHand, *left);
  if (right) Reach(*a, engine::AvatarIKGoal::RightHand, *right);
}

// ---- display helpers

void XRayReplacement::Reflect(engine::TypeBuilder<XRayReplacement>& t) {
  t.field("XRayShader", &XRayReplacement::XRayShader);
}

void XRayReplacement::OnEnable() {
  if (auto* cam = GetComponent<engine::Camera>()) cam->SetReplacementShader(XRayShader, "XRay");
}

void Spinner::Reflect(engine::TypeBuilder<Spinner>& t) { t.field("RotationPerSecond", &Spinner::RotationPerSecond); }

// Scaling by the frame time keeps the speed independent of the frame rate: 90 per second over a
// 0.02 s frame turns 1.8.
void Spinner::Update() { transform().Rotate(RotationPerSecond * engine::Time::deltaTime()); }

void LookAtCamera::Reflect(engine::TypeBuilder<LookAtCamera>& t) {
  t.field("lookAtCamera", &LookAtCamera::lookAtCamera);
  t.field("lookOnlyOnAwake", &LookAtCamera::lookOnlyOnAwake);
  t.method("LookCam", &LookAtCamera::LookCam);
}

void LookAtCamera::LookCam() {
  if (lookAtCamera) transform().LookAt(lookAtCamera->transform());
}

void LookAtCamera::Start() {
  // A camera assigned beforehand is kept. The main camera is looked up this once, so if there is
  // none yet, `LookCam` does nothing until the field is set.
  if (!lookAtCamera) lookAtCamera = engine::Camera::main();
  if (lookOnlyOnAwake) LookCam();
}

void LookAtCamera::Update() {
  // `Start` makes the single turn when `lookOnlyOnAwake` is set; otherwise the turning is done
  // here each frame.
  if (!lookOnlyOnAwake) LookCam();
}
