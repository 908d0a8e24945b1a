#pragma once
// Small components around the first-person weapons and the bodies that carry them.
//
// AutoShoot (on the local player's rig): while the stored preference "AutoShoot" is 1 (the
// default when absent), every physics step casts a ray from the main camera along the held
// weapon's look direction, as long as the weapon's range plus the movement's player height
// modifier, against `rayMask`; when it hits an object tagged `TagFilter` ("Flesh": creatures and
// bot hunters; the match sets "Player" in "D av Arozure") the held weapon fires once through the
// shooter kit, which keeps its own fire rate and ammunition rules.
// ToggleAutoshoot (on the HUD's auto-fire button): shows the setting (`On` / `off` sprite) and
// flips it on a press; the static `AutoShoot` reads and stores the preference.
//
// SetGunIKonHand, SetWeaponArmIK: hand inverse kinematics that keep a body's hands on its
// weapon, switched by the bodies' animations (ActivateIK ...); disabling clears them.
// XRayReplacement (a camera rendering with a replacement shader, tag "XRay"), Spinner (turns
// its object every frame) and LookAtCamera (a billboard facing the camera).

#include <string>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"
#include "engine/math/Math.h"
#include "engine/physics/Physics.h"

namespace engine {
class Animator;
class Camera;
class Image;
}  // namespace engine
namespace kits {
class FPSWalker;
class PlayerWeapons;
class WeaponBehavior;
}  // namespace kits

class AutoShoot : public engine::Component {
  HUNT_COMPONENT(AutoShoot)
 public:
  static void Reflect(engine::TypeBuilder<AutoShoot>& t);

  engine::Transform* mainCamTransform = nullptr;
  engine::Ref<kits::WeaponBehavior> weaponBehaviourComponent;
  engine::Ref<kits::FPSWalker> fpsWalkerComponent;
  float reachDistance = 0;
  int rayMask = engine::Physics::DefaultRaycastLayers;
  std::string TagFilter = "Flesh";
  engine::Ref<kits::PlayerWeapons> playerWeaponComponent;
  engine::RaycastHit hit;

  void Start() override;
  void FixedUpdate() override;
  /// One auto-fire check (the physics step's); true when the weapon was told to fire.
  bool Step();
};

class ToggleAutoshoot : public engine::Component {
  HUNT_COMPONENT(ToggleAutoshoot)
 public:
  static void Reflect(engine::TypeBuilder<ToggleAutoshoot>& t);
  static constexpr const char* kPref = "AutoShoot";

  engine::Ref<engine::Image> btnAutoshoot;
  std::string On;
  std::string off;
  engine::Ref<engine::GameObject> btnShoot;
  /// The button registered last.
  static inline engine::WorldLocal<engine::Ref<ToggleAutoshoot>> _autoshootButton;

  static bool AutoShoot();
  /// Stores 1 or 0 and refreshes the registered button.
  static void SetAutoShoot(bool on);
  void ToggleAutoShoot();
  void Refresh() const;

  void Awake() override;
};

class SetGunIKonHand : public engine::Component {
  HUNT_COMPONENT(SetGunIKonHand)
 public:
  static void Reflect(engine::TypeBuilder<SetGunIKonHand>& t);
  engine::Ref<engine::Animator> animator;
  bool ikActive = false;
  engine::Ref<engine::GameObject> leftHandObj;

  void ActivateIK() { ikActive = true; }
  void DeactivateIK() { ikActive = false; }

  void Start() override;
  void OnDisable() override { ikActive = false; }
  void OnAnimatorIK(int layerIndex) override;
};

class SetWeaponArmIK : public engine::Component {
  HUNT_COMPONENT(SetWeaponArmIK)
 public:
  static void Reflect(engine::TypeBuilder<SetWeaponArmIK>& t);
  engine::Ref<engine::Animator> animator;
  bool ikActive = false;
  bool isShoot = false;
  engine::Ref<engine::GameObject> leftHandObj, rightHandObj, leftHandShootObj, rightHandShootObj;

  void ActivateIK() {
    ikActive = true;
    isShoot = false;
  }
  void ActivateShootIK() {
    ikActive = true;
    isShoot = true;
  }
  void DeactivateIK() { ikActive = isShoot = false; }
  void DeactivateShootIK() { ikActive = isShoot = false; }

  void Start() override;
  void OnDisable() override { ikActive = false; }
  void OnAnimatorIK(int layerIndex) override;
};

class XRayReplacement : public engine::Component {
  HUNT_COMPONENT(XRayReplacement)
 public:
  static void Reflect(engine::TypeBuilder<XRayReplacement>& t);
  std::string XRayShader;
  void OnEnable() override;
};

class Spinner : public engine::Component {
  HUNT_COMPONENT(Spinner)
 public:
  static void Reflect(engine::TypeBuilder<Spinner>& t);
  engine::Vector3 RotationPerSecond{};
  void Update() override;
};

class LookAtCamera : public engine::Component {
  HUNT_COMPONENT(LookAtCamera)
 public:
  static void Reflect(engine::TypeBuilder<LookAtCamera>& t);
  engine::Ref<engine::Camera> lookAtCamera;
  bool lookOnlyOnAwake = false;
  void LookCam();
  void Start() override;
  void Update() override;
};
