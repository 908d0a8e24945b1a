#pragma once
// Colliders: the shapes of game objects for ray casts, overlap queries, triggers and resting
// contact of rigid bodies.
//
// - A collider takes part while it is enabled and its object is active: it joins the world's
//   `PhysicsScene` in OnEnable and leaves it in OnDisable (which also runs before destruction).
//   Leaving ends its trigger contacts at once (see PhysicsScene.h).
// - Shapes follow the object's transform: position, rotation and scale (a sphere's radius grows
//   with the largest scale axis; a capsule's radius with the larger of its two cross axes).
// - `isTrigger`: a trigger reports overlaps (OnTriggerEnter/OnTriggerExit) and never stops a
//   rigid body; whether ray casts see it is chosen per query (QueryTriggerInteraction).
// - `attachedRigidbody`: the nearest enabled Rigidbody on the object or its ancestors; the
//   collider moves with that body and rests with it.

#include <cstdint>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "engine/physics/Shape.h"

namespace engine {

class PhysicsScene;
class Rigidbody;

class Collider : public Component {
  HUNT_COMPONENT(Collider)
 public:
  Collider();
  ~Collider() override;
  static void Reflect(TypeBuilder<Collider>& t);

  bool isTrigger = false;

  /// World bounds of the shape, from the transform as it is now.
  Bounds bounds() const;
  Rigidbody* attachedRigidbody() const;
  /// True when the world point lies inside the shape (or on its surface).
  bool ContainsPoint(Vector3 worldPoint) const;

  /// Creation order of colliders in the process (trigger events are raised in this order).
  std::uint64_t serial() const { return serial_; }
  /// The scene the collider is registered with (null while disabled).
  PhysicsScene* scene() const { return scene_; }

  /// The world shape as the transform is now; false for colliders that are not a primitive
  /// shape (the terrain).
  virtual bool WorldShape(geom::Shape& out) const = 0;

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 protected:
  /// Shape parameters changed: cached world shapes need refreshing.
  void ShapeChanged();

 private:
  friend class PhysicsScene;
  std::uint64_t serial_;
  PhysicsScene* scene_ = nullptr;
  // Cached by the scene.
  geom::Shape shape_{};
  Bounds cachedBounds_{};
  Rigidbody* body_ = nullptr;
  const Transform* parentSeen_ = nullptr;
  std::uint64_t chainStamp_ = ~std::uint64_t{0};
  int index_ = -1;  // position in the scene's list
  int leaf_ = -1;   // node of the scene's tree that holds it
  bool terrain_ = false;
};

class SphereCollider final : public Collider {
  HUNT_COMPONENT(SphereCollider)
 public:
  static void Reflect(TypeBuilder<SphereCollider>& t);
  Vector3 center() const { return center_; }
  void setCenter(Vector3 c) {
    center_ = c;
    ShapeChanged();
  }
  float radius() const { return radius_; }
  void setRadius(float r) {
    radius_ = r < 0 ? 0 : r;
    ShapeChanged();
  }
  bool WorldShape(geom::Shape& out) const override;

 private:
  Vector3 center_{};
  float radius_ = 0.5f;
};

/// A box oriented and scaled by its transform.
class BoxCollider final : public Collider {
  HUNT_COMPONENT(BoxCollider)
 public:
  static void Reflect(TypeBuilder<BoxCollider>& t);
  Vector3 center() const { return center_; }
  void setCenter(Vector3 c) {
    center_ = c;
    ShapeChanged();
  }
  Vector3 size() const { return size_; }
  void setSize(Vector3 s) {
    size_ = Vector3{std::fabs(s.x), std::fabs(s.y), std::fabs(s.z)};
    ShapeChanged();
  }
  bool WorldShape(geom::Shape& out) const override;

 private:
  Vector3 center_{};
  Vector3 size_{1, 1, 1};
};

/// A capsule along the local x (0), y (1) or z (2) axis; `height` includes both caps.
class CapsuleCollider final : public Collider {
  HUNT_COMPONENT(CapsuleCollider)
 public:
  static void Reflect(TypeBuilder<CapsuleCollider>& t);
  Vector3 center() const { return center_; }
  void setCenter(Vector3 c) {
    center_ = c;
    ShapeChanged();
  }
  float radius() const { return radius_; }
  void setRadius(float r) {
    radius_ = r < 0 ? 0 : r;
    ShapeChanged();
  }
  float height() const { return height_; }
  void setHeight(float h) {
    height_ = h < 0 ? 0 : h;
    ShapeChanged();
  }
  int direction() const { return direction_; }
  void setDirection(int axis) {
    direction_ = axis < 0 || axis > 2 ? 1 : axis;
    ShapeChanged();
  }
  bool WorldShape(geom::Shape& out) const override;

 private:
  Vector3 center_{};
  float radius_ = 0.5f;
  float height_ = 2.0f;
  int direction_ = 1;
};

}  // namespace engine
