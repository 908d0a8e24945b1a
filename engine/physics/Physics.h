#pragma once
// Physics queries of the current world.
//
// Ray casts
// - `direction` need not be of unit length (a zero direction hits nothing); `distance` is along
//   the normalized direction. The nearest hit within maxDistance wins.
// - `layerMask`: a collider is seen when the bit of its object's layer is set. The default,
//   DefaultRaycastLayers, is every layer but "Ignore Raycast" (2).
// - Triggers: QueryTriggerInteraction::Collide sees them, Ignore does not, UseGlobal (the
//   default) follows PhysicsScene::queriesHitTriggers, which is true unless the game changes it:
//   by default ray casts DO hit triggers.
// - A ray that starts inside a sphere, box or capsule (or on its surface) does not hit that
//   collider at all, not even where it leaves it. The terrain is hit only from above.
// - RaycastAll returns every collider hit once (its entry point), nearest first.
// - SphereCast sweeps a sphere; colliders the sphere overlaps at its start are not reported. On
//   the terrain it is approximate (the sphere's lowest point meets the surface).
// - A hit reports the point, the surface normal, the distance, the collider, the collider's
//   attached rigid body, and `transform`: the body's transform if there is a body, else the
//   collider's own.
// OverlapSphere returns the colliders touching the sphere, in creation order; the terrain is
// included when the sphere reaches down to the surface below its centre.
// Ignore pairs (IgnoreCollision): the two colliders never trigger each other and never stop
// each other's bodies. Queries are not affected.

#include <limits>
#include <vector>

#include "engine/math/Math.h"

namespace engine {

class Collider;
class Rigidbody;
class Transform;
class GameObject;
class PhysicsScene;

enum class QueryTriggerInteraction { UseGlobal, Ignore, Collide };

struct RaycastHit {
  Vector3 point{};
  Vector3 normal{};
  float distance = 0;
  Collider* collider = nullptr;
  Rigidbody* rigidbody = nullptr;
  Transform* transform = nullptr;
  /// The object of the collider hit (null when nothing was hit).
  GameObject* gameObject() const;
};

struct Physics {
  static constexpr int IgnoreRaycastLayer = 1 << 2;
  static constexpr int DefaultRaycastLayers = ~IgnoreRaycastLayer;
  static constexpr int AllLayers = -1;
  static constexpr float Infinity = std::numeric_limits<float>::infinity();

  /// The physics scene of the current world.
  static PhysicsScene& scene();

  static bool Raycast(Vector3 origin, Vector3 direction, float maxDistance = Infinity,
                      int layerMask = DefaultRaycastLayers,
                      QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);
  static bool Raycast(Vector3 origin, Vector3 direction, RaycastHit& hit, float maxDistance = Infinity,
                      int layerMask = DefaultRaycastLayers,
                      QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);
  /// A ray from `start` to `end`.
  static bool Linecast(Vector3 start, Vector3 end, RaycastHit& hit, int layerMask = DefaultRaycastLayers,
                       QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);
  static std::vector<RaycastHit> RaycastAll(Vector3 origin, Vector3 direction, float maxDistance = Infinity,
                                            int layerMask = DefaultRaycastLayers,
                                            QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);
  static bool SphereCast(Vector3 origin, float radius, Vector3 direction, RaycastHit& hit, float maxDistance = Infinity,
                         int layerMask = DefaultRaycastLayers,
                         QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);
  static std::vector<Collider*> OverlapSphere(Vector3 center, float radius, int layerMask = AllLayers,
                                              QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);
  static bool CheckSphere(Vector3 center, float radius, int layerMask = AllLayers,
                          QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);

  /// Null colliders are ignored.
  static void IgnoreCollision(Collider* a, Collider* b, bool ignore = true);
  static bool GetIgnoreCollision(Collider* a, Collider* b);

  static Vector3 gravity();
  static void setGravity(Vector3 g);
  static bool queriesHitTriggers();
  static void setQueriesHitTriggers(bool v);
  /// Refreshes cached shapes now (queries do so on their own).
  static void SyncTransforms();
};

}  // namespace engine
