// Navigation meshes from scene geometry, path queries around obstacles, agents and the crowd.

#include <cmath>

#include "engine/core/Log.h"
#include "kits/nav/NavAgent.h"
#include "kits/nav/Navigation.h"
#include "tests/kits/KitsTestSupport.h"

namespace {

using engine::Vector3;
using hunt::test::FlatGround;
using hunt::test::MakeBox;
using hunt::test::MakeSphere;
using kits::NavAgent;
using kits::NavigationSystem;

/// The horizontal distance from a point to a box collider's footprint (0 inside).
float DistanceToFootprint(Vector3 p, const engine::BoxCollider& box) {
  // For each axis at most one of the outer terms is positive, so the max gives the gap to the
  // nearer side and 0 between the sides. With the 20 x 1 wall at the origin (x -10..10, z
  // -0.5..0.5), the point (13, 0, 4.5) gives dx = 3, dz = 4 and a distance of 5. Height plays no
  // part.
  engine::Bounds b = box.bounds();
  float dx = std::max({b.min.x - p.x, 0.0f, p.x - b.max.x});
  float dz = std::max({b.min.z - p.z, 0.0f, p.z - b.max.z});
  return std::sqrt(dx * dx + dz * dz);
}

/// Closest approach of a polyline to a box's footprint, sampled every 5 cm.
float Clearance(const std::vector<Vector3>& path, const engine::BoxCollider& box) {
  // A path of fewer than two points leaves this value untouched and would pass any
  // minimum-clearance check, so callers must check the path's size first.
  float best = 1e9f;
  for (std::size_t i = 1; i < path.size(); ++i) {
    float len = Vector3::Distance(path[i - 1], path[i]);
    // At least one step keeps the division by `steps` below valid when two points nearly coincide.
    // The cast rounds down, so samples can lie further than 5 cm apart: a 9 cm segment gets one
    // step.
    int steps = std::max(1, static_cast<int>(len / 0.05f));
    for (int s = 0; s <= steps; ++s)
      best = std::min(best, DistanceToFootprint(Vector3::Lerp(path[i - 1], path[i], float(s) / steps), box));
  }
  return best;
}

// Fixture for the mesh tests: `build()` makes a mesh from the scene as it stands, and `nav()` then
// answers queries on it, so a test places its objects before building. Tests also read their
// tolerances from `settings()`, which keeps them in step with the values the mesh was built with.
class Navigation : public hunt::test::KitWorld {
 protected:
  kits::NavBuildSettings settings() const {
    kits::NavBuildSettings s;
    s.tileSize = 64;  // several tiles even on a small map
    return s;
  }
  kits::NavBuildReport build() { return kits::BuildSceneNavMesh(settings()); }
  NavigationSystem& nav() { return NavigationSystem::Current(); }
};

TEST_F(Navigation, PathGoesAroundAWallAndKeepsTheAgentRadiusFromIt) {
  FlatGround();
  // A wall across the straight line from (0, -15) to (0, 15), open at both ends.
  auto* wall = MakeBox("Wall", {0, 1.5f, 0}, {20, 3, 1});
  auto report = build();
  ASSERT_TRUE(report.ok) << report.error;
  EXPECT_GT(report.tiles, 1);
  EXPECT_EQ(report.obstacles, 1);

  std::vector<Vector3> path;
  // Starts as the opposite of the expected answer, so the check below also fails if FindPath never
  // writes the flag.
  bool partial = true;
  ASSERT_TRUE(nav().FindPath({0, 0, -15}, {0, 0, 15}, path, &partial));
  EXPECT_FALSE(partial);
  ASSERT_GE(path.size(), 3u) << "a straight line would cross the wall";
  EXPECT_NEAR(path.back().z, 15, 0.5f);
  // Around one end of the wall: longer than 30 m, and never closer to it than (about) the radius.
  EXPECT_GT(NavigationSystem::PathLength(path), 2 * std::sqrt(10.0f * 10 + 15 * 15) - 1);
  // The bound gives away one cell below the agent radius, so a mesh edge that is off by up to a
  // cell still passes.
  EXPECT_GE(Clearance(path, *wall), settings().agentRadius - settings().cellSize);
}

TEST_F(Navigation, AnEnclosedGoalGivesAPartialPathToTheNearestReachablePoint) {
  FlatGround();
  // A closed pen of four walls around (10, 10).
  MakeBox("N", {10, 1.5f, 14}, {9, 3, 1});
  // The 9 m walls overlap at the corners: this one spans x 5.5..14.5, while the east wall covers x
  // 13.5..14.5. That leaves no gap to slip through.
  MakeBox("S", {10, 1.5f, 6}, {9, 3, 1});
  MakeBox("E", {14, 1.5f, 10}, {1, 3, 9});
  MakeBox("W", {6, 1.5f, 10}, {1, 3, 9});
  ASSERT_TRUE(build().ok);
  std::vector<Vector3> path;
  bool partial = false;
  // An unreachable goal still returns true; only the flag tells a caller that the path stops
  // short.
  ASSERT_TRUE(nav().FindPath({-20, 0, -20}, {10, 0, 10}, path, &partial));
  EXPECT_TRUE(partial);
  // The pen's outer faces are 4.5 m from its centre, so a path that ends outside it is well beyond
  // 3 m.
  EXPECT_GT(Vector3::Distance(path.back(), {10, 0, 10}), 3.0f);
}

TEST_F(Navigation, FollowsSlopedGroundAndAvoidsGroundTooSteepToWalk) {
  // Ground rising gently along x (10 m over 80 m) with a cliff ridge at x = 20..24.
  hunt::test::MakeTerrain("Hills", {-40, 0, -40}, {80, 20, 80}, 81, [](float u, float) {
    // u runs from 0 to 1 over the 80 m width, and the result is a fraction of the 20 m terrain
    // height: u = 0.5 is x = 0, h = 5 m, returned as 0.25.
    float x = u * 80 - 40;
    float h = (x + 40) / 80 * 10;
    // With one sample per metre and strict comparisons, the samples at x = 21, 22 and 23 are
    // raised, so the cliffs rise between 20 and 21 and fall between 23 and 24.
    if (x > 20 && x < 24) h += 8;  // 8 m within 1 m: far beyond the slope limit
    return h / 20;
  });
  // A gap in the ridge (z in -3..3) lowered back to the gentle slope.
  auto* t = engine::Terrain::activeTerrain();
  // Row gz lies at z = gz - 40, so 37..43 is z -3..3. The rows are rewritten over their full width
  // with the same slope formula, which changes only the ridge samples: gx = 62 (x = 22) goes back
  // to 7.75 m.
  for (int gz = 37; gz <= 43; ++gz)
    for (int gx = 0; gx < 81; ++gx) t->SetHeight(gx, gz, ((static_cast<float>(gx) - 40 + 40) / 80 * 10) / 20);
  ASSERT_TRUE(build().ok);

  Vector3 onSlope;
  // The query point is 15 m above the ground here, so the search box needs its large vertical
  // extent to reach the mesh.
  ASSERT_TRUE(nav().SamplePosition({0, 20, 10}, onSlope, {1, 30, 1}));
  EXPECT_NEAR(onSlope.y, 5.0f, 0.4f) << "the mesh lies on the ground";

  std::vector<Vector3> path;
  bool partial = true;
  ASSERT_TRUE(nav().FindPath({0, 5, 20}, {34, 9, 20}, path, &partial));
  EXPECT_FALSE(partial);
  // Across the ridge only through the gap.
  for (std::size_t i = 1; i < path.size(); ++i) {
    Vector3 a = path[i - 1], b = path[i];
    // The product is negative only when the ends lie on opposite sides of the ridge's centre line,
    // which also rules out a zero divisor below. From (20, 2) to (26, -1) in x and z, the crossing
    // is at z = 2 - 3 * 2 / 6 = 1.
    if ((a.x - 22) * (b.x - 22) < 0) {
      float z = a.z + (b.z - a.z) * (22 - a.x) / (b.x - a.x);
      EXPECT_LT(std::fabs(z), 3.0f) << "crossed the ridge at z = " << z;
    }
  }
}

TEST_F(Navigation, SceneGeometryLeavesOutTriggersAndMovingThings) {
  FlatGround();
  MakeBox("Rock", {5, 0.5f, 5}, {2, 1, 2});
  MakeSphere("Tree", {-5, 1, -5}, 1);
  MakeBox("Zone", {0, 1, 0}, {4, 2, 4}, /*trigger=*/true);
  auto* creature = engine::GameObject::Create("Creature");
  creature->AddComponent<engine::CapsuleCollider>();
  // The creature has a collider like the rock and the tree, so counting it would raise the total
  // to three.
  creature->AddComponent<NavAgent>();
  auto* crate = MakeBox("Crate", {10, 0.5f, 10}, {1, 1, 1});
  crate->gameObject().AddComponent<engine::Rigidbody>();
  int obstacles = 0;
  kits::NavGeometry g = NavigationSystem::CollectSceneGeometry(settings(), &obstacles);
  EXPECT_EQ(obstacles, 2) << "the rock and the tree only";
  EXPECT_EQ(g.obstacles.size(), 2u);
  // The ground alone supplies triangles: 32 x 32 cells of two each, 2048 in all. The rock and the
  // tree are held in `obstacles` instead.
  EXPECT_EQ(g.triangleCount(), 32 * 32 * 2);
}

TEST_F(Navigation, TilesBuiltOnSeveralThreadsMakeTheSameMeshAsOne) {
  hunt::test::MakeTerrain("Hills", {-60, 0, -60}, {120, 12, 120}, 121,
                          [](float u, float v) { return 0.3f + 0.2f * std::sin(u * 9) * std::cos(v * 7); });
  // Scatters the rocks without a random source, so each run has the same scene: i = 3 gives 111
  // mod 100 = 11, hence z = -39.
  for (int i = 0; i < 40; ++i) MakeSphere("Rock", {-50.0f + 2.5f * i, 4, std::fmod(i * 37.0f, 100.0f) - 50}, 1.5f);
  kits::NavBuildSettings one = settings(), many = settings();
  one.threads = 1;
  many.threads = 4;
  // Collected once and given to both builds, which leaves the thread count as their only
  // difference.
  kits::NavGeometry g = NavigationSystem::CollectSceneGeometry(one);
  auto a = nav().Build(g, one);
  std::vector<Vector3> p1;
  ASSERT_TRUE(nav().FindPath({-50, 10, -50}, {50, 10, 50}, p1));
  // This build replaces the mesh that FindPath reads, so the first path has to be taken before it.
  auto b = nav().Build(g, many);
  std::vector<Vector3> p2;
  ASSERT_TRUE(nav().FindPath({-50, 10, -50}, {50, 10, 50}, p2));
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_EQ(a.tiles, b.tiles);
  EXPECT_EQ(a.polygons, b.polygons);
  ASSERT_EQ(p1.size(), p2.size());
  for (std::size_t i = 0; i < p1.size(); ++i) EXPECT_EQ(p1[i], p2[i]);
}

// A mesh built again from the same scene (every device of a session, a replay started over)
// comes from the process's cache of meshes; a scene that changed is built anew.
TEST_F(Navigation, AMeshBuiltAgainIsTheSameAndAChangedSceneIsBuiltAnew) {
  FlatGround();
  auto* wall = MakeBox("Wall", {0, 1.5f, 0}, {20, 3, 1});
  // Uses EXPECT rather than ASSERT because a fatal GoogleTest assertion returns without a value,
  // which a lambda returning a pair cannot do.
  auto pathNow = [&] {
    auto report = build();
    EXPECT_TRUE(report.ok) << report.error;
    std::vector<Vector3> path;
    EXPECT_TRUE(nav().FindPath({0, 0, -15}, {0, 0, 15}, path));
    return std::make_pair(report, path);
  };
  const auto [first, around] = pathNow();
  wall->transform().setPosition({30, 1.5f, 0});  // out of the way
  const auto [moved, straight] = pathNow();
  EXPECT_EQ(straight.size(), 2u) << "the mesh of the wall's old place was used";
  wall->transform().setPosition({0, 1.5f, 0});
  const auto [again, aroundAgain] = pathNow();
  EXPECT_EQ(again.tiles, first.tiles);
  EXPECT_EQ(again.polygons, first.polygons);
  EXPECT_EQ(aroundAgain, around);
  // Without this, the comparison above could pass with two straight paths that both ignored the
  // wall.
  EXPECT_GT(around.size(), 2u);
}

TEST_F(Navigation, BuildErrorsAreReportedAndLogged) {
  auto report = build();  // nothing in the scene
  EXPECT_FALSE(report.ok);
  EXPECT_NE(report.error.find("no walkable geometry"), std::string::npos);
  EXPECT_TRUE(engine::Debug::log().ContainsText("Navigation mesh not built: no walkable geometry"));
  EXPECT_FALSE(nav().hasMesh());

  // The ground is added first so that the next failure comes from the cell size and not from an
  // empty scene.
  FlatGround();
  kits::NavBuildSettings bad = settings();
  bad.cellSize = 0;
  EXPECT_FALSE(kits::BuildSceneNavMesh(bad).ok);
}

class Agents : public Navigation {
 protected:
  NavAgent* agentAt(const std::string& name, Vector3 pos, float speed = 3.5f) {
    auto* g = engine::GameObject::Create(name);
    g->transform().setPosition(pos);
    auto* a = g->AddComponent<NavAgent>();
    a->speed = speed;
    a->acceleration = 20;
    return a;
  }
};

TEST_F(Agents, WalkAroundAnObstacleAndStopAtTheStoppingDistance) {
  FlatGround();
  auto* wall = MakeBox("Wall", {0, 1.5f, 0}, {20, 3, 1});
  ASSERT_TRUE(build().ok);
  NavAgent* a = agentAt("Walker", {0, 0, -15});
  a->stoppingDistance = 2;
  frames(2);
  ASSERT_TRUE(a->SetDestination({0, 0, 15}));
  EXPECT_TRUE(a->hasPath());
  float closest = 1e9f;
  // Steps one frame at a time so that the closest approach is taken along the whole walk, not just
  // at its end.
  for (int i = 0; i < 60 * 20; ++i) {
    frames(1);
    closest = std::min(closest, DistanceToFootprint(a->transform().position(), *wall));
  }
  Vector3 end = a->transform().position();
  EXPECT_NEAR(Vector3::Distance(end, {0, 0, 15}), 2.0f, 0.5f);
  EXPECT_LE(a->remainingDistance(), 2.5f);
  EXPECT_LT(a->velocity().magnitude(), 0.2f) << "it stands once there";
  EXPECT_GT(closest, 0.2f) << "it never walked into the wall";
}

TEST_F(Agents, StoppedAgentsHoldTheirPlaceAndResetPathDropsTheDestination) {
  FlatGround();
  ASSERT_TRUE(build().ok);
  NavAgent* a = agentAt("Walker", {0, 0, 0});
  frames(2);
  a->SetDestination({20, 0, 0});
  advance(1);
  float x1 = a->transform().position().x;
  EXPECT_GT(x1, 1.0f);
  a->isStopped = true;
  advance(1);
  // Braking from 3.5 m/s at 20 m/s² takes about 3.5² / 40 = 0.31 m, which fits the 0.6 m allowed.
  EXPECT_NEAR(a->transform().position().x, x1, 0.6f) << "it brakes and holds";
  float held = a->transform().position().x;
  advance(1);
  EXPECT_NEAR(a->transform().position().x, held, 0.05f);
  a->isStopped = false;
  advance(1);
  EXPECT_GT(a->transform().position().x, held + 1) << "it walks on to the same destination";
  a->ResetPath();
  EXPECT_FALSE(a->hasPath());
  EXPECT_EQ(a->remainingDistance(), 0);
  // Gives the agent time to brake before its resting place is recorded; otherwise the slide would
  // count as movement.
  advance(1);
  float stopped = a->transform().position().x;
  advance(1);
  EXPECT_NEAR(a->transform().position().x, stopped, 0.05f);
}

TEST_F(Agents, CrowdKeepsAgentsFromWalkingThroughEachOther) {
  FlatGround();
  ASSERT_TRUE(build().ok);
  NavAgent* a = agentAt("A", {-10, 0, 0});
  NavAgent* b = agentAt("B", {10, 0, 0});
  frames(2);
  a->SetDestination({10, 0, 0});
  b->SetDestination({-10, 0, 0});
  float closest = 1e9f;
  for (int i = 0; i < 60 * 12; ++i) {
    frames(1);
    closest = std::min(closest, Vector3::Distance(a->transform().position(), b->transform().position()));
  }
  // Distances are between centres, so touching agents are one sum of radii apart; the factor
  // tolerates a slight overlap.
  EXPECT_GT(closest, (a->radius + b->radius) * 0.8f);
  // Both must also arrive, so agents that merely stop in front of each other fail the test.
  EXPECT_LT(Vector3::Distance(a->transform().position(), {10, 0, 0}), 1.0f);
  EXPECT_LT(Vector3::Distance(b->transform().position(), {-10, 0, 0}), 1.0f);
}

TEST_F(Agents, WithoutAMeshTheyWalkStraightOverTheTerrain) {
  // The height is u * 10 m, so the walker starts at 2.5 m (u = 0.25) and should end at 7.5 m (u =
  // 0.75), although its destination is given with y = 0.
  hunt::test::MakeTerrain("Ramp", {-20, 0, -20}, {40, 10, 40}, 17, [](float u, float) { return u; });
  NavAgent* a = agentAt("Walker", {-10, 2.5f, 0}, 4);
  EXPECT_TRUE(a->SetDestination({10, 0, 0}));
  // The 20 m across take 5 s at 4 m/s, slightly more along the slope, so 6 s leaves time to
  // arrive.
  advance(6);
  Vector3 p = a->transform().position();
  EXPECT_NEAR(p.x, 10, 0.1f);
  EXPECT_NEAR(p.y, 7.5f, 0.1f) << "on the ramp's surface";
}

TEST_F(Agents, ATeleportedObjectTakesItsAgentAlong) {
  FlatGround();
  ASSERT_TRUE(build().ok);
  NavAgent* a = agentAt("Walker", {0, 0, 0});
  frames(2);
  // Moves the transform directly, without telling the agent. An agent that kept its own old
  // position would pull the object back within the next frames.
  a->transform().setPosition({15, 0, 15});
  frames(2);
  EXPECT_LT(Vector3::Distance(a->transform().position(), {15, 0, 15}), 0.3f);
  EXPECT_TRUE(a->isOnNavMesh());
}

}  // namespace
