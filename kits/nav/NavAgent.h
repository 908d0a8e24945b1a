#pragma once
// A navigation agent: moves its object along the navigation mesh to a destination, avoiding the
// other agents (Detour's crowd), and turns it towards where it goes.
//
// - SetDestination(point) plans a path to the mesh point nearest to `point`; false (keeping
//   what it had) when the point or the agent is off the mesh. The agent then walks at `speed`
//   (accelerating by `acceleration`) and stops once `remainingDistance` is within
//   `stoppingDistance`. ResetPath() drops the destination and stops.
// - `isStopped` holds the agent where it is without dropping its destination; clearing it walks
//   on. Disabling the component takes the agent out of the crowd (it stays where it is).
// - The object follows the agent every frame. Moving the object by other means (a teleport,
//   Warp) puts the agent there.
// - Without a navigation mesh the agent walks straight to its destination over the terrain (no
//   avoidance), so scenes work before their mesh is built.

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"

namespace kits {

class NavigationSystem;

class NavAgent : public engine::Component {
  HUNT_COMPONENT(NavAgent)
 public:
  static void Reflect(engine::TypeBuilder<NavAgent>& t);

  float speed = 3.5f;
  float acceleration = 8;
  /// Degrees per second.
  float angularSpeed = 360;
  float radius = 0.5f;
  float height = 2.0f;
  float stoppingDistance = 0;
  bool isStopped = false;
  /// Turns the object towards its motion.
  bool updateRotation = true;

  bool SetDestination(engine::Vector3 point);
  void ResetPath();
  bool hasPath() const { return hasPath_; }
  engine::Vector3 destination() const { return destination_; }
  /// Distance left along the path (0 without a path).
  float remainingDistance() const;
  engine::Vector3 velocity() const { return velocity_; }
  bool isOnNavMesh() const;
  /// Puts the agent (and its object) at a point of the mesh.
  bool Warp(engine::Vector3 position);

  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class NavigationSystem;
  friend struct NavigationSystemAccess;
  bool hasPath_ = false;
  bool arrived_ = false;
  engine::Vector3 destination_{};
  engine::Vector3 velocity_{};
  engine::Vector3 lastPosition_{};
  int crowdIndex_ = -1;
  bool requested_ = false;
  NavigationSystem* system_ = nullptr;
};

}  // namespace kits
