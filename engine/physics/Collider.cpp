/*
 * Connects colliders to the physics scene of their world and turns local shape parameters into
 * world-space shapes. Enabling a collider registers it with the scene; disabling or destroying it
 * takes it out again. Each WorldShape override reads the transform at the moment of the call, and
 * the base class builds its bounds and point test on that result. Setters report through
 * ShapeChanged, which does nothing while the collider belongs to no scene.
 */
#include "engine/physics/Collider.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/core/World.h"
#include "engine/physics/PhysicsScene.h"
#include "engine/physics/Rigidbody.h"
#include "engine/physics/Terrain.h"

namespace engine {

namespace {
// Incremented before use, so the first serial is 1, and atomic, so serials stay unique when
// colliders are constructed on several threads.
std::atomic<std::uint64_t> g_nextColliderSerial{0};

// A mirrored scale such as -2 becomes 2, which keeps radii and half sizes from turning negative.
Vector3 AbsScale(const Transform& t) {
  Vector3 s = t.lossyScale();
  return {std::fabs(s.x), std::fabs(s.y), std::fabs(s.z)};
}
}  // namespace

Collider::Collider() : serial_(++g_nextColliderSerial) {}

Collider::~Collider() {
  // Exits are not raised here: the derived part is already destroyed, so no handler may receive
  // this object.
  if (scene_) scene_->Remove(*this, /*raiseExits=*/false);
}

void Collider::Reflect(TypeBuilder<Collider>& t) {
  t.field("isTrigger", &Collider::isTrigger);
  t.property("attachedRigidbody", &Collider::attachedRigidbody);
}

Bounds Collider::bounds() const {
  if (auto* t = dynamic_cast<const Terrain*>(this)) return t->SurfaceBounds();
  geom::Shape s;
  if (WorldShape(s)) return geom::ShapeBounds(s);
  Vector3 p = transform().position();
  return {p, p};
}

// A disabled body does not end the search, which goes on to the ancestors. The type must be
// exactly Rigidbody, which is what makes the static_cast valid.
Rigidbody* Collider::attachedRigidbody() const {
  for (const Transform* t = &transform(); t; t = t->parent())
    for (auto& c : t->gameObject().components())
      if (&c->typeInfo() == &TypeOf<Rigidbody>() && c->isActiveAndEnabled()) return static_cast<Rigidbody*>(c.get());
  return nullptr;
}

bool Collider::ContainsPoint(Vector3 worldPoint) const {
  geom::Shape s;
  return WorldShape(s) && geom::ContainsPoint(s, worldPoint);
}

void Collider::OnEnable() { world().system<PhysicsScene>().Add(*this); }

void Collider::OnDisable() {
  if (scene_) scene_->Remove(*this);
}

// OnDisable leaves the ignore pairs alone, so they outlast a disable and enable; Forget drops them
// here.
void Collider::OnDestroy() {
  if (auto* s = world().findSystem<PhysicsScene>()) s->Forget(*this);
}

void Collider::ShapeChanged() {
  if (scene_) scene_->ShapeChanged(*this);
}

// ---- shapes

void SphereCollider::Reflect(TypeBuilder<SphereCollider>& t) {
  t.inherit<Collider>();
  t.property("center", &SphereCollider::center, &SphereCollider::setCenter);
  t.property("radius", &SphereCollider::radius, &SphereCollider::setRadius);
}

bool SphereCollider::WorldShape(geom::Shape& out) const {
  const Transform& t = transform();
  Vector3 s = AbsScale(t);
  out = {};
  out.kind = geom::Shape::Kind::Sphere;
  out.c = t.TransformPoint(center_);
  out.r = radius_ * std::max({s.x, s.y, s.z});
  return true;
}

void BoxCollider::Reflect(TypeBuilder<BoxCollider>& t) {
  t.inherit<Collider>();
  t.property("center", &BoxCollider::center, &BoxCollider::setCenter);
  t.property("size", &BoxCollider::size, &BoxCollider::setSize);
}

bool BoxCollider::WorldShape(geom::Shape& out) const {
  const Transform& t = transform();
  Vector3 s = AbsScale(t);
  Quaternion q = t.rotation();
  out = {};
  out.kind = geom::Shape::Kind::Box;
  out.c = t.TransformPoint(center_);
  out.axis[0] = q * Vector3::right();
  out.axis[1] = q * Vector3::up();
  out.axis[2] = q * Vector3::forward();
  out.h = Vector3::Scale(size_, s) * 0.5f;
  return true;
}

void CapsuleCollider::Reflect(TypeBuilder<CapsuleCollider>& t) {
  t.inherit<Collider>();
  t.property("center", &CapsuleCollider::center, &CapsuleCollider::setCenter);
  t.property("radius", &CapsuleCollider::radius, &CapsuleCollider::setRadius);
  t.property("height", &CapsuleCollider::height, &CapsuleCollider::setHeight);
  t.property("direction", &CapsuleCollider::direction, &CapsuleCollider::setDirection);
}

bool CapsuleCollider::WorldShape(geom::Shape& out) const {
  const Transform& t = transform();
  Vector3 s = AbsScale(t);
  // The two cross axes follow cyclically: direction 2 gives a = 2, b = 0, c = 1.
  const int a = direction_, b = (direction_ + 1) % 3, c = (direction_ + 2) % 3;
  Vector3 localAxis{};
  localAxis[a] = 1;
  out = {};
  out.kind = geom::Shape::Kind::Capsule;
  out.c = t.TransformPoint(center_);
  out.axis[0] = (t.rotation() * localAxis).normalized();
  out.r = radius_ * std::max(s[b], s[c]);
  // Half the distance between the cap centres: height 2 and radius 0.5 at scale 1 give 1 - 0.5 =
  // 0.5. A height below the diameter clamps to 0, which leaves a sphere.
  out.h = {std::max(0.0f, height_ * s[a] * 0.5f - out.r), 0, 0};
  return true;
}

}  // namespace engine
