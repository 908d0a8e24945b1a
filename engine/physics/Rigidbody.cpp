/*
 * Collects the moves, turns and forces asked of a body without touching its transform, and
 * registers the body with the physics scene while it is enabled.
 */
#include "engine/physics/Rigidbody.h"

#include "engine/core/World.h"
#include "engine/physics/PhysicsScene.h"

namespace engine {

Rigidbody::~Rigidbody() {
  if (scene_) scene_->Remove(*this);
}

void Rigidbody::Reflect(TypeBuilder<Rigidbody>& t) {
  t.field("isKinematic", &Rigidbody::isKinematic);
  t.field("useGravity", &Rigidbody::useGravity);
  t.field("velocity", &Rigidbody::velocity);
  t.field("mass", &Rigidbody::mass);
  t.field("drag", &Rigidbody::drag);
  t.property("touchingGround", [](const Rigidbody& b) { return b.touchingGround(); });
}

void Rigidbody::MovePosition(Vector3 p) {
  movePos_ = p;
  hasMove_ = true;
}

void Rigidbody::MoveRotation(Quaternion q) {
  moveRot_ = q.normalized();
  hasTurn_ = true;
}

void Rigidbody::AddForce(Vector3 force, ForceMode mode) {
  // The floor keeps a zero or negative mass from dividing by zero or reversing the force.
  const float m = mass > 1e-6f ? mass : 1e-6f;
  // On mass 2, a Force of 10 adds 5 to accel_ and an Impulse of 10 adds 5 to deltaV_.
  switch (mode) {
    case ForceMode::Force: accel_ += force / m; break;
    case ForceMode::Acceleration: accel_ += force; break;
    case ForceMode::Impulse: deltaV_ += force / m; break;
    case ForceMode::VelocityChange: deltaV_ += force; break;
  }
}

void Rigidbody::OnEnable() { world().system<PhysicsScene>().Add(*this); }

void Rigidbody::OnDisable() {
  if (scene_) scene_->Remove(*this);
}

}  // namespace engine
