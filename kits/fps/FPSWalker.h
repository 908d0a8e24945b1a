#pragma once
// First-person movement: walk, run, crouch, jump and gravity over the terrain and against solid
// colliders, turning with the look pad. It moves its own object (the player rig) each frame
// from the FPSInput on the same object (or one set in `input`).
//
// The body is an upright capsule of `radius` whose feet are at the object's position and whose
// height is `standingHeight` (`crouchHeight` while crouched). Every frame:
//   1. look: the pad's x turns the object about the vertical axis, its y tilts `cameraObject`
//      (pitch clamped to minPitch..maxPitch);
//   2. the wanted horizontal velocity is the joystick times the speed (run while the run button
//      is held and the player walks forward, crouch speed while crouched);
//   3. the horizontal move slides along solid colliders (spheres swept above the
//      step height, at the middle and at the head of the capsule; triggers and
//      layers outside `collisionMask` do not block) and refuses to climb ground steeper than `slopeLimit`;
//   4. gravity pulls the body down until it stands on the terrain or on top of a solid collider;
//      it follows the ground down slopes and steps up ledges lower than `stepOffset`; jumping
//      sets the upward speed that reaches `jumpHeight`, and a ceiling stops the rise.
// `playerHeightMod` lifts the camera above its standing height (tall characters) and is added
// to aiming rays by the helpers that cast from the camera.

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "engine/physics/Physics.h"

namespace kits {

class FPSInput;

class FPSWalker : public engine::Component {
  HUNT_COMPONENT(FPSWalker)
 public:
  static void Reflect(engine::TypeBuilder<FPSWalker>& t);

  // ---- tuning (from Tuning::player in Awake while useTuning is on)
  bool useTuning = true;
  float walkSpeed = 4.0f;
  float runSpeed = 7.0f;
  float crouchSpeed = 2.0f;
  float jumpHeight = 1.1f;
  float lookSensitivity = 0.15f;

  // ---- body
  float radius = 0.4f;
  float standingHeight = 1.8f;
  float crouchHeight = 1.1f;
  float stepOffset = 0.35f;
  /// Steepest ground it walks up, degrees.
  float slopeLimit = 45;
  float gravity = 20;
  float minPitch = -80, maxPitch = 80;
  /// Height of the eyes below the top of the capsule.
  float eyeOffset = 0.15f;
  float playerHeightMod = 0;
  /// Layers that block the body.
  int collisionMask = engine::Physics::DefaultRaycastLayers;

  engine::Ref<engine::GameObject> cameraObject;
  engine::Ref<FPSInput> input;

  // ---- state
  engine::Vector3 velocity{};
  bool grounded = false;
  bool crouched = false;
  bool running = false;
  /// Off: input is ignored and the body only falls (a dead player).
  bool canMove = true;
  float yaw = 0, pitch = 0;

  /// Stops the body and ignores input from now on (the death routine calls it).
  void StopMovement();
  /// Gives the input back (a revived player).
  void ResumeMovement();
  float currentHeight() const { return crouched ? crouchHeight : standingHeight; }
  /// Height of the camera above the feet.
  float eyeHeight() const { return currentHeight() - eyeOffset + playerHeightMod; }
  /// Puts the body at a point and turns it, clearing its speed (spawning).
  void Teleport(engine::Vector3 position, float yawDegrees);

  void Awake() override;
  void Start() override;
  void Update() override;

  /// One movement step of `dt` seconds with `frame` (Update calls it with the frame's input).
  void Step(float dt, const struct InputFrame& frame);

 private:
  engine::Vector3 SlideHorizontal(engine::Vector3 from, engine::Vector3 delta) const;
  /// The nearest solid collider (not the body's own) a sphere meets moving from `center`.
  bool Sweep(engine::Vector3 center, float r, engine::Vector3 dir, float dist, engine::RaycastHit& hit) const;
  bool SweepBody(engine::Vector3 feet, engine::Vector3 dir, float dist, engine::RaycastHit& hit) const;
  /// Highest ground under the body at `feet` within `below` under a probe `above` the feet.
  bool GroundBelow(engine::Vector3 feet, float above, float below, float& groundY, engine::Vector3& normal) const;
  bool TooSteep(engine::Vector3 normal) const;
  void ApplyCamera();
};

}  // namespace kits
