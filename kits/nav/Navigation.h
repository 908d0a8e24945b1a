#pragma once
// Navigation meshes (Recast/Detour) of a world: built from the terrain and the solid colliders
// of the scene, queried for paths, and walked by NavAgents in a crowd that keeps them apart.
//
// Building (BuildSceneNavMesh, at scene load): the geometry is every enabled Terrain (sampled
// on its height grid, at most `terrainStep` metres apart) and every enabled, solid (not
// trigger) box, sphere and capsule collider of the scene on a layer of `obstacleMask`, except
// colliders that move: those under a non-kinematic rigid body, a NavAgent or an FPSWalker.
// Obstacles are solid shapes: agents walk around trees, rocks and walls and never onto them
// when they are higher than `agentMaxClimb`. The mesh is tiled (`tileSize` cells per side) and
// the tiles are built on several threads.
//
// Coordinates are the world's (metres, y up). Queries snap points to the mesh within
// `extents` (horizontal, vertical half sizes).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/World.h"
#include "engine/math/Math.h"
#include "engine/physics/Physics.h"
#include "engine/physics/Shape.h"

namespace engine {
class Terrain;
}

namespace kits {

class NavAgent;

struct NavBuildSettings {
  float cellSize = 0.3f;
  float cellHeight = 0.2f;
  float agentRadius = 0.5f;
  float agentHeight = 2.0f;
  float agentMaxClimb = 0.6f;
  float agentMaxSlope = 40;
  int tileSize = 128;
  /// Largest distance between two terrain samples used, metres.
  float terrainStep = 1.0f;
  int obstacleMask = engine::Physics::AllLayers;
  /// Worker threads; 0: the machine's.
  int threads = 0;
  /// The settings of Tuning::Current().navigation.
  static NavBuildSettings FromTuning();
};

/// A solid thing the agents go around: the floor under its convex footprint (x, z) is closed
/// from `agentHeight` below its bottom up to its top.
struct NavObstacle {
  std::vector<engine::Vector2> footprint;
  float minY = 0, maxY = 0;
};

/// What a mesh is built from (world coordinates): walkable surface triangles (winding does not
/// matter; ground steeper than the slope limit is not walkable) and obstacles.
struct NavGeometry {
  std::vector<float> vertices;  // x, y, z
  std::vector<int> triangles;   // three indices each
  std::vector<NavObstacle> obstacles;

  void AddTriangle(engine::Vector3 a, engine::Vector3 b, engine::Vector3 c);
  /// The terrain's surface, sampled at most `step` metres apart.
  void AddTerrain(const engine::Terrain& terrain, float step);
  /// An obstacle over the convex hull of `points`.
  void AddObstacle(const std::vector<engine::Vector3>& points);
  /// An obstacle of a collider's world shape (box, sphere, capsule).
  void AddShape(const engine::geom::Shape& shape);
  int triangleCount() const { return static_cast<int>(triangles.size() / 3); }
  engine::Bounds bounds() const;
};

struct NavBuildReport {
  bool ok = false;
  std::string error;
  int tiles = 0;
  int polygons = 0;
  int triangles = 0;
  int obstacles = 0;
  double milliseconds = 0;
};

class NavigationSystem : public engine::WorldSystem {
 public:
  explicit NavigationSystem(engine::World& world);
  ~NavigationSystem() override;
  NavigationSystem(const NavigationSystem&) = delete;
  NavigationSystem& operator=(const NavigationSystem&) = delete;

  /// The navigation of the current world.
  static NavigationSystem& Current();

  /// Replaces the mesh with one built from `geometry`; agents are moved onto the new mesh.
  NavBuildReport Build(const NavGeometry& geometry, const NavBuildSettings& settings);
  /// The scene's geometry (see above).
  static NavGeometry CollectSceneGeometry(const NavBuildSettings& settings, int* obstacleCount = nullptr);
  bool hasMesh() const;
  void Clear();

  // ---- queries
  /// Nearest point of the mesh within `extents`; false when none.
  bool SamplePosition(engine::Vector3 point, engine::Vector3& onMesh, engine::Vector3 extents = {2, 4, 2}) const;
  /// The corners of the shortest path from `start` to `end` (both snapped to the mesh), start
  /// and end included. False when either is off the mesh; a partial path (end unreachable) ends
  /// at the reachable point nearest to `end` and sets `partial`.
  bool FindPath(engine::Vector3 start, engine::Vector3 end, std::vector<engine::Vector3>& corners,
                bool* partial = nullptr) const;
  /// Length of a corner list.
  static float PathLength(const std::vector<engine::Vector3>& corners);
  /// A random point of the mesh within `radius` of `center` (reachable from it).
  bool RandomPointAround(engine::Vector3 center, float radius, engine::Vector3& out) const;
  /// Walks the mesh surface from `start` towards `end`; false when a wall stops it (`hit` is
  /// where).
  bool Raycast(engine::Vector3 start, engine::Vector3 end, engine::Vector3& hit) const;

  // ---- agents (NavAgent calls these)
  void Add(NavAgent& agent);
  void Remove(NavAgent& agent);
  const std::vector<NavAgent*>& agents() const { return agents_; }
  /// Puts an agent at a point (it rejoins the crowd there).
  void Warp(NavAgent& agent, engine::Vector3 position);
  struct Impl;
  const Impl& impl() const { return *impl_; }
  /// One crowd step of `dt` seconds: the agents move and their objects follow (the world runs it
  /// every frame before Update).
  void Step(float dt);

 private:
  engine::World& world_;
  std::uint64_t hook_ = 0;
  std::unique_ptr<Impl> impl_;
  std::vector<NavAgent*> agents_;
};

/// Builds the current world's navigation mesh from its scene (the content loader or the match
/// calls it at scene load). Logs the report.
NavBuildReport BuildSceneNavMesh(const NavBuildSettings& settings = NavBuildSettings::FromTuning());

}  // namespace kits
