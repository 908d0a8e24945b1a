#pragma once
// A rigid body moves its object on the fixed step (see PhysicsScene.h for the step).
//
// - Not kinematic: gravity (when `useGravity`) and added forces change `velocity`; `drag` slows
//   it (v *= max(0, 1 - drag * dt)); the object moves by velocity * dt and comes to rest on the
//   terrain or on the top of a solid collider below it. Contact stops the body at the surface and
//   removes the velocity into the surface; friction then holds it on gentle slopes.
// - Kinematic: never moves by itself; `MovePosition` / `MoveRotation` place it at the next step.
// - The body is moved through its object's transform; its colliders (on the object and its
//   children without a nearer body) move with it.
// - A body without a solid collider rests its object's origin on the terrain.

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"

namespace engine {

class PhysicsScene;

enum class ForceMode { Force, Acceleration, Impulse, VelocityChange };

class Rigidbody final : public Component {
  HUNT_COMPONENT(Rigidbody)
 public:
  ~Rigidbody() override;
  static void Reflect(TypeBuilder<Rigidbody>& t);

  bool isKinematic = false;
  bool useGravity = true;
  Vector3 velocity{};
  float mass = 1.0f;
  float drag = 0.0f;

  Vector3 position() const { return transform().position(); }
  Quaternion rotation() const { return transform().rotation(); }
  /// Moves the body to `p` at the next fixed step (kinematic or not).
  void MovePosition(Vector3 p);
  void MoveRotation(Quaternion q);
  void AddForce(Vector3 force, ForceMode mode = ForceMode::Force);
  /// True when the last fixed step ended with the body resting on something.
  bool touchingGround() const { return grounded_; }

  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class PhysicsScene;
  PhysicsScene* scene_ = nullptr;
  int index_ = -1;  // position in the scene's list, set when it syncs
  bool hasMove_ = false, hasTurn_ = false, grounded_ = false;
  Vector3 movePos_{};
  Quaternion moveRot_{};
  Vector3 accel_{};   // continuous: applied over the next step
  Vector3 deltaV_{};  // instantaneous
};

}  // namespace engine
