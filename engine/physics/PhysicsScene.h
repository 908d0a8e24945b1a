#pragma once
// The physics of one world: its colliders, rigid bodies, terrains, layer names, ignore pairs,
// the queries and the fixed step.
//
// Queries see the colliders as their transforms are at the moment of the query: any change of a
// transform (or of a collider's shape) marks the cached world shapes stale, and the next query
// or step refreshes them and refits the bounding volume tree (rebuilt when colliders join or
// leave). The terrain is searched by marching its height field along the ray.
//
// Fixed step (after the FixedUpdates of each step):
//   1. rigid bodies in the order they were enabled: pending MovePosition/MoveRotation, then for
//      non-kinematic bodies gravity, forces, drag, motion (in sub-steps short enough not to pass
//      through thin things) and resting contact with the terrain and with the tops of solid
//      colliders (side contact blocks the horizontal part of the motion);
//   2. triggers: every pair of overlapping colliders of which at least one is a trigger. Pairs
//      are skipped when both belong to the same object or the same rigid body, or the pair is
//      ignored; a rigid body is not required (static trigger zones see static colliders too).
//      A new pair raises OnTriggerEnter, a pair that no longer overlaps OnTriggerExit; exits of
//      a step come before its enters, each in the order of the colliders' creation.
//   Events go to every enabled component of the collider's own object (on an active object): the
//   components of A's object get B, then those of B's object get A.
//   When a collider is disabled, deactivated or destroyed, each of its contacts ends at once with
//   OnTriggerExit to the other side and, if its object is still active, to the other components
//   of its own object. While events are being delivered, such exits are queued and delivered
//   right after the current event; an enter whose pair ended before it was delivered is dropped.
//   No exits are raised while the world shuts down or a scene switch destroys the old scene
//   (World::unloading()): everything involved is going away.

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/World.h"
#include "engine/physics/Collider.h"
#include "engine/physics/LayerMask.h"
#include "engine/physics/Physics.h"

namespace engine {

class Rigidbody;
class Terrain;

class PhysicsScene : public WorldSystem {
 public:
  explicit PhysicsScene(World& w);
  ~PhysicsScene() override;

  // ---- settings
  Vector3 gravity{0, -9.81f, 0};
  /// What QueryTriggerInteraction::UseGlobal means: true = queries hit triggers.
  bool queriesHitTriggers = true;
  /// Coulomb friction of resting contact.
  float friction = 0.6f;

  // ---- layer names
  int NameToLayer(std::string_view name) const;
  std::string LayerToName(int layer) const;
  bool SetLayerName(int layer, std::string_view name);

  // ---- queries (see Physics.h for the rules)
  bool Raycast(Vector3 origin, Vector3 direction, RaycastHit& hit, float maxDistance = Physics::Infinity,
               int layerMask = Physics::DefaultRaycastLayers,
               QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);
  std::vector<RaycastHit> RaycastAll(Vector3 origin, Vector3 direction, float maxDistance = Physics::Infinity,
                                     int layerMask = Physics::DefaultRaycastLayers,
                                     QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);
  bool SphereCast(Vector3 origin, float radius, Vector3 direction, RaycastHit& hit,
                  float maxDistance = Physics::Infinity, int layerMask = Physics::DefaultRaycastLayers,
                  QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);
  std::vector<Collider*> OverlapSphere(Vector3 center, float radius, int layerMask = Physics::AllLayers,
                                       QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);

  // ---- ignore pairs
  void IgnoreCollision(const Collider& a, const Collider& b, bool ignore = true);
  bool GetIgnoreCollision(const Collider& a, const Collider& b) const;

  /// One physics step of `dt` seconds (the world runs it on each fixed step).
  void Simulate(float dt);
  /// Brings cached shapes and the tree up to date now (queries and steps do it themselves).
  void SyncTransforms();

  // ---- inspection
  const std::vector<Collider*>& colliders() const { return colliders_; }
  const std::vector<Terrain*>& terrains() const { return terrains_; }
  const std::vector<Rigidbody*>& bodies() const { return bodies_; }
  /// Pairs currently in contact (creation serials, lower first).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> contacts() const;

  // ---- registration (colliders and bodies call these)
  void Add(Collider& c);
  void Remove(Collider& c, bool raiseExits = true);
  void Add(Rigidbody& b);
  void Remove(Rigidbody& b);
  void ShapeChanged() { shapesStale_ = true; }
  void ShapeChanged(Collider& c) {
    c.chainStamp_ = ~std::uint64_t{0};
    shapesStale_ = true;
  }
  void Forget(const Collider& c);

 private:
  using Key = std::pair<std::uint64_t, std::uint64_t>;
  struct Node {
    Bounds box;
    int left = -1;  // inner node: index of the first child (second = left + 1)
    int start = 0;  // leaf: range in items_
    int count = 0;
    int parent = -1;
  };
  struct BuildItem {
    Bounds box;
    Vector3 centre;
    int index;
  };
  struct Contact {
    Ref<Collider> a, b;
    bool announced = false;
  };
  struct Event {
    bool enter;
    Key key;
    Ref<Collider> a, b;
  };

  static Key MakeKey(const Collider& a, const Collider& b);
  bool HitsTriggers(QueryTriggerInteraction q) const {
    return q == QueryTriggerInteraction::Collide || (q == QueryTriggerInteraction::UseGlobal && queriesHitTriggers);
  }
  void BuildTree();
  void Build(int node, int start, int count);
  void Refit();
  void RefitFrom(int leaf);
  template <class F>
  void QueryBounds(const Bounds& b, F&& fn) const;
  template <class F>
  void QueryRay(Vector3 origin, Vector3 dir, float& maxDist, F&& fn) const;
  template <class F>
  void QueryRayGrown(Vector3 origin, Vector3 dir, float grow, float& maxDist, F&& fn) const;
  void RefreshShape(Collider& c);
  void StepBody(Rigidbody& b, float dt);
  void UpdateTriggers();
  void Deliver(const Event& e);
  void Flush();
  static void Tell(Collider& self, Collider& other, bool enter);

  World& world_;
  std::uint64_t hook_ = 0;
  std::vector<Collider*> colliders_;
  std::vector<Terrain*> terrains_;
  std::vector<Rigidbody*> bodies_;
  std::vector<std::vector<Collider*>> bodyColliders_;  // by position in bodies_, rebuilt on sync
  std::vector<Node> nodes_;
  std::vector<int> items_;
  std::vector<Collider*> moved_;
  std::vector<BuildItem> build_;
  std::uint64_t poseVersion_ = ~std::uint64_t{0};
  bool structureStale_ = true;
  bool shapesStale_ = true;
  int refits_ = 0;
  std::set<Key> ignored_;
  std::map<Key, Contact> contacts_;
  std::deque<Event> events_;
  int delivering_ = 0;
  std::string layerNames_[LayerMask::kLayerCount];
};

}  // namespace engine
