/*
 * Tests the physics queries (rays, sphere casts, sphere overlaps) and the layer names that filter
 * them. Small scenes are built with the shared helpers, queried through the static Physics calls,
 * and compared with distances worked out by hand from the shapes. The terrain tests compare hits
 * with the terrain's own sampled height instead, and the last test compares the nearest hit with a
 * plain loop over every collider. Several tests change colliders between queries, so their steps
 * depend on the state left by the steps before.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/engine/physics/PhysicsTestUtil.h"
#include "tests/support/WorldFixture.h"

using namespace engine;
using hunt::test::MakeBox;
using hunt::test::MakeSphere;
using hunt::test::MakeTerrain;

namespace {

// Adds nothing to WorldTest; it names the suite and serves as the base for the fixtures that come
// with a ready-made scene.
class Raycast : public hunt::test::WorldTest {};

// Three spheres of radius 0.5 on the z axis at 5, 10 and 15: "near", "mid", "far".
class RaycastRow : public Raycast {
 protected:
  void SetUp() override {
    nearS = MakeSphere("near", {0, 0, 5}, 0.5f);
    midS = MakeSphere("mid", {0, 0, 10}, 0.5f);
    farS = MakeSphere("far", {0, 0, 15}, 0.5f);
  }
  SphereCollider *nearS = nullptr, *midS = nullptr, *farS = nullptr;
};

TEST_F(RaycastRow, NearestOfSeveralAndMaxDistance) {
  struct Case {
    const char* what;
    Vector3 origin, dir;
    float maxDistance;
    const char* expected;  // nullptr: no hit
    float distance;
  };
  // A sphere's front lies 0.5 before its centre, hence 4.5 for "near". Off-centre by 0.3 the
  // surface is sqrt(0.25 - 0.09) = 0.4 before the centre, hence 4.6. A ray that starts inside a
  // sphere or exactly on its surface skips that sphere: from z 4.5 the first hit is "mid" at 9.5,
  // 5 away.
  const Case cases[] = {
      {"nearest wins", {0, 0, 0}, {0, 0, 1}, Physics::Infinity, "near", 4.5f},
      {"from the far side", {0, 0, 30}, {0, 0, -1}, Physics::Infinity, "far", 14.5f},
      {"direction is normalized", {0, 0, 0}, {0, 0, 7}, Physics::Infinity, "near", 4.5f},
      {"short of the first", {0, 0, 0}, {0, 0, 1}, 4.4f, nullptr, 0},
      {"just reaching the first", {0, 0, 0}, {0, 0, 1}, 4.6f, "near", 4.5f},
      {"beside them all", {0.6f, 0, 0}, {0, 0, 1}, Physics::Infinity, nullptr, 0},
      {"grazing off-centre", {0.3f, 0, 0}, {0, 0, 1}, Physics::Infinity, "near", 5.0f - 0.4f},
      {"pointing away", {0, 0, 0}, {0, 0, -1}, Physics::Infinity, nullptr, 0},
      {"zero direction", {0, 0, 0}, {0, 0, 0}, Physics::Infinity, nullptr, 0},
      {"starting inside near sees mid", {0, 0, 5}, {0, 0, 1}, Physics::Infinity, "mid", 4.5f},
      {"starting on near's surface", {0, 0, 4.5f}, {0, 0, 1}, Physics::Infinity, "mid", 5.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RaycastHit hit;
    bool got = Physics::Raycast(c.origin, c.dir, hit, c.maxDistance);
    ASSERT_EQ(got, c.expected != nullptr);
    if (!got) {
      EXPECT_EQ(hit.collider, nullptr);
      continue;
    }
    EXPECT_EQ(hit.collider->name(), c.expected);
    EXPECT_NEAR(hit.distance, c.distance, 1e-4f);
    // Distance is measured in world units along the normalized direction, so a direction of length
    // 7 still gives 4.5, and origin + dir * distance must land on the hit point.
    Vector3 dir = c.dir.normalized();
    EXPECT_NEAR((hit.point - (c.origin + dir * hit.distance)).magnitude(), 0.0f, 1e-4f);
    // Without a rigidbody the hit's transform is the collider's own;
    // HitTransformIsTheBodysTransform covers the other case.
    EXPECT_EQ(hit.transform, &hit.collider->transform());
  }
}

TEST_F(RaycastRow, NormalPointsOutOfTheSurface) {
  RaycastHit hit;
  ASSERT_TRUE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, hit));
  EXPECT_NEAR(hit.normal.z, -1.0f, 1e-5f);
  // Straight down onto the middle sphere, whose top is at y 0.5.
  ASSERT_TRUE(Physics::Raycast({0, 5, 10}, {0, -1, 0}, hit));
  EXPECT_EQ(hit.collider, midS);
  EXPECT_NEAR(hit.normal.y, 1.0f, 1e-5f);
  EXPECT_NEAR(hit.point.y, 0.5f, 1e-5f);
}

TEST_F(RaycastRow, LayerMasksAndTriggers) {
  // The name has to exist before GetMask can turn "Ground" into a bit.
  ASSERT_TRUE(LayerMask::SetLayerName(8, "Ground"));
  // Each sphere now differs in one respect: near is on the ignored layer, mid on layer 8, and far
  // stays on Default but is a trigger. The name of the first hit therefore tells which filter let
  // it through.
  nearS->gameObject().setLayer(LayerMask::NameToLayer("Ignore Raycast"));
  midS->gameObject().setLayer(8);
  farS->isTrigger = true;
  // Gives the name of the first collider hit, or "-" for a miss.
  auto first = [](int mask, QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal) -> std::string {
    RaycastHit hit;
    return Physics::Raycast({0, 0, 0}, {0, 0, 1}, hit, Physics::Infinity, mask, q) ? hit.collider->name() : "-";
  };
  EXPECT_EQ(first(Physics::DefaultRaycastLayers), "mid") << "the default mask skips Ignore Raycast";
  EXPECT_EQ(first(Physics::AllLayers), "near");
  EXPECT_EQ(first(LayerMask::GetMask({"Ground"})), "mid");
  EXPECT_EQ(first(LayerMask::GetMask({"Default"})), "far") << "triggers are hit by default";
  EXPECT_EQ(first(LayerMask::GetMask({"Default"}), QueryTriggerInteraction::Ignore), "-");
  EXPECT_EQ(first(LayerMask::GetMask({"Water", "UI"})), "-");
  // Changes what UseGlobal means. An explicit Collide or Ignore overrides the global setting, as
  // the last check shows.
  Physics::setQueriesHitTriggers(false);
  EXPECT_EQ(first(LayerMask::GetMask({"Default"})), "-");
  EXPECT_EQ(first(LayerMask::GetMask({"Default"}), QueryTriggerInteraction::Collide), "far");
}

// Each step changes one thing and then casts again, so a collider shape or tree kept from the
// earlier query would give the old answer.
TEST_F(RaycastRow, SeesMovedResizedAndDisabledColliders) {
  RaycastHit hit;
  ASSERT_TRUE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, hit));
  EXPECT_EQ(hit.collider, nearS);
  nearS->transform().setPosition({0, 3, 5});  // out of the way
  ASSERT_TRUE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, hit));
  EXPECT_EQ(hit.collider, midS);
  midS->setRadius(2);
  ASSERT_TRUE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, hit));
  // The radius is now 2 around z 10, so the front moved from 9.5 to 8.
  EXPECT_NEAR(hit.distance, 8.0f, 1e-4f);
  midS->setEnabled(false);
  ASSERT_TRUE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, hit));
  EXPECT_EQ(hit.collider, farS);
  farS->gameObject().SetActive(false);
  // Nothing is left on the line: near moved up, mid is disabled and far's object is inactive.
  EXPECT_FALSE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, hit));
  midS->setEnabled(true);
  ASSERT_TRUE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, hit));
  EXPECT_EQ(hit.collider, midS);
  // A parent moving carries the child collider.
  auto* parent = GameObject::Create("parent");
  // The parent is still at the origin, so mid keeps its place until the next line lifts the
  // parent, and mid with it, to y 10.
  midS->transform().setParent(&parent->transform());
  parent->transform().setPosition({0, 10, 0});
  EXPECT_FALSE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, hit));
  EXPECT_TRUE(Physics::Raycast({0, 10, 0}, {0, 0, 1}, hit));
  // Moving to a parent that changed less often than the old one is still seen: the cache key
  // of a pose must not repeat one it had before.
  auto* busy = GameObject::Create("busy");
  // Five moves here and one below make six for this parent, against a single move for the quiet
  // one.
  for (int i = 0; i < 5; ++i) busy->transform().setPosition({0, 20.0f + static_cast<float>(i), 0});
  busy->transform().setPosition({0, 10, 0});
  auto* quiet = GameObject::Create("quiet");
  quiet->transform().setPosition({0, -30, 0});
  // Passing false keeps the local position {0, 0, 10}, so mid lands at {0, 10, 10}, the same world
  // place as under the former parent.
  midS->transform().setParent(&busy->transform(), false);
  ASSERT_TRUE(Physics::Raycast({0, 10, 0}, {0, 0, 1}, hit));
  // The local position is kept again, so mid must now be found at y -30 and no longer at y 10.
  midS->transform().setParent(&quiet->transform(), false);
  EXPECT_FALSE(Physics::Raycast({0, 10, 0}, {0, 0, 1}, hit));
  ASSERT_TRUE(Physics::Raycast({0, -30, 0}, {0, 0, 1}, hit));
  EXPECT_EQ(hit.collider, midS);
}

TEST_F(RaycastRow, RaycastAllNearestFirstEachOnce) {
  auto hits = Physics::RaycastAll({0, 0, -1}, {0, 0, 1});
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].collider, nearS);
  EXPECT_EQ(hits[1].collider, midS);
  EXPECT_EQ(hits[2].collider, farS);
  // From z -1 the fronts are 5.5, 10.5 and 15.5 away, so the limit of 12 below leaves two hits.
  EXPECT_NEAR(hits[2].distance, 15.5f, 1e-4f);
  EXPECT_EQ(Physics::RaycastAll({0, 0, -1}, {0, 0, 1}, 12).size(), 2u);
  EXPECT_EQ(Physics::RaycastAll({0, 0, 5}, {0, 0, 1}).size(), 2u) << "the sphere it starts in is not reported";
}

// The shapes stand 20 apart on z, and the table's casts are limited to 15, so each case can meet
// only the shape it is about.
TEST_F(Raycast, OrientedAndScaledShapes) {
  MakeBox("long", {0, 0, 0}, {1, 1, 4}, false, {0, 90, 0});      // long axis turned onto x
  MakeBox("diamond", {0, 0, 20}, {2, 2, 2}, false, {0, 45, 0});  // a square turned into a diamond
  auto* scaled = MakeBox("scaled", {0, 0, 40}, {1, 1, 1});
  // Scale multiplies the size in x only: the box reaches 2 to each side but still 0.5 in z.
  scaled->transform().setLocalScale({4, 1, 1});
  auto* capX = GameObject::Create("capsuleX");
  capX->transform().setPosition({0, 0, 60});
  auto* cap = capX->AddComponent<CapsuleCollider>();
  cap->setDirection(0);
  // The height counts the round ends. With radius 0.5 the capsule reaches x 2 and its cap centres
  // are at x 1.5 and -1.5.
  cap->setHeight(4);
  cap->setRadius(0.5f);
  MakeBox("tilted", {0, 0, 80}, {2, 2, 2}, false, {45, 0, 0});

  struct Case {
    const char* what;
    Vector3 origin, dir;
    const char* expected;
    float distance;
    Vector3 normal;  // checked when non-zero
  };
  const float s2 = std::sqrt(2.0f);
  // The diamond's half diagonal is 1.414; at x 0.3 its face is 1.114 before the centre, giving
  // 8.886. At x 1.8 the capsule's cap is 0.3 off its centre, so the surface is 0.4 in front:
  // distance 9.6 and normal (0.3, 0, -0.4) / 0.5. The tilted box is met exactly on an edge, where
  // two faces meet and no single normal is right, so its normal is left unchecked.
  const Case cases[] = {
      {"turned box reaches x = 1.5", {1.5f, 5, 0}, {0, -1, 0}, "long", 4.5f, {0, 1, 0}},
      {"turned box no longer reaches z = 1.5", {0, 5, 1.5f}, {0, -1, 0}, nullptr, 0, {}},
      {"diamond corner", {0.3f, 0, 10}, {0, 0, 1}, "diamond", 10 - (s2 - 0.3f), {1 / s2, 0, -1 / s2}},
      {"diamond misses beyond its half diagonal", {1.5f, 0, 10}, {0, 0, 1}, nullptr, 0, {}},
      {"scaled box is 4 wide", {1.9f, 0, 30}, {0, 0, 1}, "scaled", 9.5f, {0, 0, -1}},
      {"scaled box is not 4 deep", {0, 5, 41.0f}, {0, -1, 0}, nullptr, 0, {}},
      {"capsule body along x", {1.0f, 0, 50}, {0, 0, 1}, "capsuleX", 9.5f, {0, 0, -1}},
      {"capsule cap", {1.8f, 0, 50}, {0, 0, 1}, "capsuleX", 9.6f, {0.6f, 0, -0.8f}},
      {"capsule end from the side", {5, 0, 60}, {-1, 0, 0}, "capsuleX", 3.0f, {1, 0, 0}},
      {"capsule is thin in y", {0, 5, 60.6f}, {0, -1, 0}, nullptr, 0, {}},
      {"box pitched 45 degrees shows an edge", {0, 0, 70}, {0, 0, 1}, "tilted", 10 - s2, {}},
      {"ray inside a box does not hit it", {0, 0, 80}, {0, 0, 1}, nullptr, 0, {}},
      {"ray inside a capsule does not hit it", {1.4f, 0, 60}, {1, 0, 0}, nullptr, 0, {}},
  };
  {
    // This direction has two zero components, and zero times an infinite length is NaN, which
    // could upset a bounds test. An unlimited ray far above the shapes must still miss them.
    RaycastHit hit;
    EXPECT_FALSE(Physics::Raycast({-10, 50, 60}, {1, 0, 0}, hit)) << "an unlimited ray passing over them all";
    EXPECT_TRUE(Physics::RaycastAll({-10, 50, 60}, {1, 0, 0}).empty());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RaycastHit hit;
    bool got = Physics::Raycast(c.origin, c.dir, hit, 15.0f);
    ASSERT_EQ(got, c.expected != nullptr) << (got ? hit.collider->name() : "");
    if (!got) continue;
    EXPECT_EQ(hit.collider->name(), c.expected);
    EXPECT_NEAR(hit.distance, c.distance, 1e-3f);
    if (c.normal.sqrMagnitude() > 0) {
      EXPECT_NEAR(hit.normal.x, c.normal.x, 1e-3f);
      EXPECT_NEAR(hit.normal.y, c.normal.y, 1e-3f);
      EXPECT_NEAR(hit.normal.z, c.normal.z, 1e-3f);
    }
  }
}

// With a rigidbody on a parent, the hit keeps the collider's own object but reports the body and
// the body's transform, so callers can get from a part to the whole creature.
TEST_F(Raycast, HitTransformIsTheBodysTransform) {
  auto* root = GameObject::Create("creature");
  root->AddComponent<Rigidbody>()->isKinematic = true;
  auto* part = GameObject::Create("head", root);
  part->transform().setLocalPosition({0, 0, 5});
  part->AddComponent<SphereCollider>();
  RaycastHit hit;
  ASSERT_TRUE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, hit));
  EXPECT_EQ(hit.collider->name(), "head");
  EXPECT_EQ(hit.gameObject(), part);
  EXPECT_EQ(hit.rigidbody, root->GetComponent<Rigidbody>());
  EXPECT_EQ(hit.transform, &root->transform());
}

// A hilly terrain 200 x 200 wide, samples up to 30 high, at (-100, 2, -100).
class TerrainRays : public Raycast {
 protected:
  void SetUp() override {
    // The function stays between 0.1 and 0.6, so the surface lies between y 5 and y 20. Rays
    // starting at y 45 or 100 are therefore above ground everywhere.
    terrain = MakeTerrain("Scene_03_Terrain", {-100, 2, -100}, {200, 30, 200}, 129, [](float u, float v) {
      return 0.3f + 0.2f * std::sin(u * 9.0f) * std::cos(v * 7.0f) + 0.1f * u;
    });
  }
  // SampleHeight measures from the terrain's base, so the base's y of 2 is added to get a world
  // height.
  float SurfaceY(Vector3 p) const { return 2 + terrain->SampleHeight(p); }
  Terrain* terrain = nullptr;
};

TEST_F(TerrainRays, DownwardRaysHitAtTheSampledHeight) {
  // The origin falls exactly on a grid point (64 cells of 1.5625 are 100); the others fall between
  // samples or close to the edges.
  const Vector3 spots[] = {{0, 0, 0}, {37.3f, 0, 61.7f}, {-99.5f, 0, -99.5f}, {99.9f, 0, 12.25f}, {-42.1f, 0, 80.03f}};
  for (Vector3 s : spots) {
    SCOPED_TRACE(testing::Message() << s.x << "," << s.z);
    RaycastHit hit;
    ASSERT_TRUE(Physics::Raycast({s.x, 100, s.z}, {0, -1, 0}, hit));
    EXPECT_EQ(hit.collider->name(), "Scene_03_Terrain");
    EXPECT_EQ(hit.collider, terrain);
    EXPECT_EQ(hit.rigidbody, nullptr);
    EXPECT_NEAR(hit.point.y, SurfaceY(s), 1e-3f);
    EXPECT_NEAR(hit.distance, 100 - SurfaceY(s), 1e-3f);
    EXPECT_GT(hit.normal.y, 0.5f);
  }
}

TEST_F(TerrainRays, SlantedRaysLandOnTheSurface) {
  int hits = 0;
  // Rays start on a circle of radius 40 at y 45 and slant down. The different factors on the angle
  // spread the directions, so the rays cross the hills in many ways.
  for (int k = 0; k < 40; ++k) {
    float a = static_cast<float>(k) * 0.37f;
    Vector3 origin{std::cos(a) * 40, 45, std::sin(a) * 40};
    Vector3 dir = Vector3{-std::cos(a * 1.7f), -0.5f, -std::sin(a * 1.3f)}.normalized();
    RaycastHit hit;
    // A ray may leave the footprint before it comes down, so a miss is allowed here; the count at
    // the end keeps the test from passing with hardly any hits.
    if (!Physics::Raycast(origin, dir, hit, 500)) continue;
    ++hits;
    SCOPED_TRACE(k);
    EXPECT_NEAR(hit.point.y, SurfaceY(hit.point), 2e-3f);
    // Nothing of the ray before the hit is underground.
    for (float t = 0; t < hit.distance; t += 0.25f) {
      Vector3 p = origin + dir * t;
      // Outside the footprint sampling returns the edge height although there is no ground, so the
      // comparison holds only inside it.
      if (std::fabs(p.x) < 100 && std::fabs(p.z) < 100) {
        EXPECT_GT(p.y, SurfaceY(p) - 1e-3f);
      }
    }
  }
  EXPECT_GT(hits, 30);
}

TEST_F(TerrainRays, OnlyFromAboveAndWithinTheFootprint) {
  RaycastHit hit;
  // The surface is one-sided: a ray coming from below passes through it.
  EXPECT_FALSE(Physics::Raycast({0, SurfaceY({0, 0, 0}) - 1, 0}, {0, 1, 0}, hit)) << "from underground, upwards";
  EXPECT_FALSE(Physics::Raycast({150, 100, 0}, {0, -1, 0}, hit)) << "beyond the edge";
  // The ground is at least 80 below the start, far more than the limit of 10.
  EXPECT_FALSE(Physics::Raycast({0, 100, 0}, {0, -1, 0}, hit, 10)) << "short";
  EXPECT_FALSE(Physics::Raycast({0, 100, 0}, {0, 1, 0}, hit)) << "upwards";
  EXPECT_TRUE(Physics::Raycast({0, 100, 0}, {0, -1, 0}, hit, Physics::Infinity, LayerMask::GetMask({"Default"})));
  EXPECT_FALSE(Physics::Raycast({0, 100, 0}, {0, -1, 0}, hit, Physics::Infinity, LayerMask::GetMask({"Water"})));
  // A collider standing on the terrain is hit first; the terrain behind it is the next hit.
  Vector3 ground{10, SurfaceY({10, 0, 10}), 10};
  // The centre is one radius above the ground, so the ball rests on it and a ray from above meets
  // its top, 2 higher, first.
  MakeSphere("stone", ground + Vector3{0, 1, 0}, 1);
  ASSERT_TRUE(Physics::Raycast({10, 50, 10}, {0, -1, 0}, hit));
  EXPECT_EQ(hit.collider->name(), "stone");
  auto all = Physics::RaycastAll({10, 50, 10}, {0, -1, 0});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].collider, terrain);
}

TEST_F(TerrainRays, HeightsAndNormals) {
  // Samples are exact at grid points; between them the surface is bilinear.
  const float cell = 200.0f / 128.0f;
  // 129 samples make 128 cells of 1.5625, so this is exactly the grid point (10, 20).
  Vector3 p0{-100 + 10 * cell, 0, -100 + 20 * cell};
  EXPECT_NEAR(terrain->SampleHeight(p0), terrain->GetHeight(10, 20) * 30, 1e-4f);
  // In the middle of a cell the bilinear weights are a quarter each, so the height must equal the
  // average of the four corners.
  Vector3 mid{p0.x + cell * 0.5f, 0, p0.z + cell * 0.5f};
  float avg = (terrain->GetHeight(10, 20) + terrain->GetHeight(11, 20) + terrain->GetHeight(10, 21) +
               terrain->GetHeight(11, 21)) /
              4 * 30;
  EXPECT_NEAR(terrain->SampleHeight(mid), avg, 1e-4f);
  // GetInterpolatedHeight takes the position as fractions of the terrain's size, not as world
  // coordinates, but also answers in world units.
  EXPECT_NEAR(terrain->GetInterpolatedHeight(10.0f / 128, 20.0f / 128), terrain->GetHeight(10, 20) * 30, 1e-4f);
  // Beyond the edge the edge height is used.
  EXPECT_NEAR(terrain->SampleHeight({-500, 0, -500}), terrain->GetHeight(0, 0) * 30, 1e-4f);

  // Heights grow linearly with x, so interpolation is exact between samples: x 50 of 100 gives 0.5
  // * 10 = 5, and x 25 gives 2.5.
  auto* flat = MakeTerrain("ramp", {0, 0, 1000}, {100, 10, 100}, 5, [](float u, float) { return u; });
  EXPECT_NEAR(flat->SampleHeight({50, 0, 1030}), 5.0f, 1e-4f);
  Vector3 n = flat->GetInterpolatedNormal(0.5f, 0.5f);
  Vector3 expected = Vector3{-0.1f, 1, 0}.normalized();  // rises 10 over 100 along x
  EXPECT_NEAR(n.x, expected.x, 1e-4f);
  EXPECT_NEAR(n.y, expected.y, 1e-4f);
  EXPECT_NEAR(n.z, 0.0f, 1e-4f);
  RaycastHit hit;
  ASSERT_TRUE(Physics::Raycast({25, 50, 1050}, {0, -1, 0}, hit));
  EXPECT_EQ(hit.collider, flat);
  EXPECT_NEAR(hit.point.y, 2.5f, 1e-4f);
  EXPECT_NEAR(hit.normal.x, expected.x, 1e-4f);

  // Resolution 3 needs nine samples. The refused call must leave the terrain as it was, still at
  // resolution 5.
  EXPECT_FALSE(flat->SetHeights(3, {0, 0, 0})) << "wrong count";
  EXPECT_EQ(flat->heightmapResolution(), 5);
  // Creating a second terrain does not replace the first as the active one.
  EXPECT_EQ(Terrain::activeTerrain(), terrain);
  terrain->terrainLayers.push_back({"grass", "winter_grass", {15, 15}});
  EXPECT_EQ(terrain->terrainLayers[0].diffuseTexture, "winter_grass");
}

TEST_F(Raycast, SphereCast) {
  MakeSphere("ball", {0, 0, 10}, 0.5f);
  MakeSphere("ball2", {0, 0, 20}, 0.5f);
  MakeBox("crate", {10, 0, 30}, {2, 2, 2});
  struct Case {
    const char* what;
    Vector3 origin;
    float radius;
    const char* expected;
    float distance;
  };
  // The distance is how far the sphere's centre travels. Head on that is 10 - 0.5 - 1 = 8.5; at
  // offset 1.2 the centres come within 1.5 of each other sqrt(2.25 - 1.44) = 0.9 before the ball,
  // giving 9.1. Past the crate's side by 0.5, the sphere meets the edge 0.866 before the face,
  // giving 8.134. From z 9 the sphere already overlaps the first ball, so that one is skipped and
  // the second is reported.
  const Case cases[] = {
      {"ball, head on", {0, 0, 0}, 1, "ball", 8.5f},
      {"ball, passing within the radius", {1.2f, 0, 0}, 1, "ball", 10 - std::sqrt(1.5f * 1.5f - 1.2f * 1.2f)},
      {"balls, passing wide", {1.6f, 0, 0}, 1, nullptr, 0},
      {"crate face", {10, 0, 20}, 1, "crate", 8.0f},
      {"crate edge", {11.5f, 0, 20}, 1, "crate", 10 - 1 - std::sqrt(1 - 0.25f)},
      {"crate missed", {12.1f, 0, 20}, 1, nullptr, 0},
      {"starting overlapping the ball", {0, 0, 9}, 1, "ball2", 20 - 0.5f - 1 - 9},
      {"zero radius is a ray", {0, 0, 0}, 0, "ball", 9.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RaycastHit hit;
    bool got = Physics::SphereCast(c.origin, c.radius, {0, 0, 1}, hit, 40);
    ASSERT_EQ(got, c.expected != nullptr);
    if (!got) continue;
    EXPECT_EQ(hit.collider->name(), c.expected);
    EXPECT_NEAR(hit.distance, c.distance, 1e-3f);
  }
  RaycastHit hit;
  EXPECT_FALSE(Physics::SphereCast({0, 50, 0}, 1, {1, 0, 0}, hit, Physics::Infinity)) << "unlimited, over them all";
  // Onto the terrain: the sphere's lowest point meets the surface.
  MakeTerrain("ground", {-50, 0, -50}, {100, 10, 100}, 9, [](float, float) { return 0.2f; });  // surface y = 2
  // The ground is added only after the casts above, so it takes no part in them. The centre falls
  // from y 10 to 2.5, which is 7.5, while the hit point is the contact on the surface at y 2.
  ASSERT_TRUE(Physics::SphereCast({-30, 10, -30}, 0.5f, {0, -1, 0}, hit, 40));
  EXPECT_EQ(hit.collider->name(), "ground");
  EXPECT_NEAR(hit.distance, 7.5f, 1e-3f);
  EXPECT_NEAR(hit.point.y, 2.0f, 1e-3f);
}

TEST_F(Raycast, OverlapSphere) {
  auto* a = MakeSphere("a", {0, 0, 0}, 0.5f);
  auto* b = MakeBox("b", {2, 0, 0}, {2, 2, 2}, false, {0, 45, 0});
  auto* c = MakeSphere("c", {0, 0, 3}, 0.5f, true);
  auto* g =
      MakeTerrain("ground", {-50, -10, -50}, {100, 10, 100}, 9, [](float, float) { return 0.5f; });  // surface y = -5
  // Moves the box off the default layer, so a mask without bit 4 can leave it out.
  b->gameObject().setLayer(4);
  // Joins the names in result order, so the expected strings check the order as well as the
  // content.
  auto names = [](const std::vector<Collider*>& v) {
    std::string s;
    for (auto* x : v) s += x->name() + ";";
    return s;
  };
  EXPECT_EQ(names(Physics::OverlapSphere({0, 0, 0}, 0.1f)), "a;");
  // The probe spans x 0.54 to 0.56, between ball a ending at 0.5 and the box's corner at 0.586.
  // With radius 0.06 below it spans 0.49 to 0.61 and touches both.
  EXPECT_EQ(names(Physics::OverlapSphere({0.55f, 0, 0}, 0.01f)), "") << "the diamond's corner is at 2 - 1.414";
  EXPECT_EQ(names(Physics::OverlapSphere({0.55f, 0, 0}, 0.06f)), "a;b;");
  EXPECT_EQ(names(Physics::OverlapSphere({0.55f, 0, 0}, 0.06f, ~(1 << 4))), "a;");
  EXPECT_EQ(names(Physics::OverlapSphere({0, 0, 2}, 0.6f)), "c;");
  EXPECT_EQ(names(Physics::OverlapSphere({0, 0, 2}, 0.6f, Physics::AllLayers, QueryTriggerInteraction::Ignore)), "");
  // The centre is 1 above the surface at y -5, so 1.1 reaches it and 0.9 does not.
  EXPECT_EQ(names(Physics::OverlapSphere({0, -4, 20}, 1.1f)), "ground;");
  EXPECT_EQ(names(Physics::OverlapSphere({0, -4, 20}, 0.9f)), "");
  EXPECT_TRUE(Physics::CheckSphere({0, 0, 0}, 0.1f));
  EXPECT_FALSE(Physics::CheckSphere({0, 10, 0}, 0.1f));
  (void)a;
  (void)c;
  (void)g;
}

// Uses plain TEST instead of the fixture because the first check needs to run with no current
// world.
TEST(LayerNames, BuiltInAndNamedPerWorld) {
  EXPECT_EQ(LayerMask::NameToLayer("Ignore Raycast"), 2) << "without a world, the built-in names";
  World w1, w2;
  {
    WorldScope s(w1);
    EXPECT_EQ(LayerMask::NameToLayer("Default"), 0);
    EXPECT_EQ(LayerMask::NameToLayer("TransparentFX"), 1);
    EXPECT_EQ(LayerMask::NameToLayer("Water"), 4);
    EXPECT_EQ(LayerMask::NameToLayer("UI"), 5);
    EXPECT_EQ(LayerMask::LayerToName(2), "Ignore Raycast");
    EXPECT_EQ(LayerMask::LayerToName(3), "");
    // An index past the last layer gives an empty name, just as the unnamed layer 3 does.
    EXPECT_EQ(LayerMask::LayerToName(40), "");
    EXPECT_EQ(LayerMask::NameToLayer("Ground"), -1);
    EXPECT_TRUE(LayerMask::SetLayerName(8, "Ground"));
    EXPECT_TRUE(LayerMask::SetLayerName(31, "Player"));
    EXPECT_EQ(LayerMask::NameToLayer("Ground"), 8);
    // Unknown names add no bit. Layer 31 is the sign bit of the int mask, so a mask can be
    // negative and must not be tested with "greater than zero".
    EXPECT_EQ(LayerMask::GetMask({"Ground", "Player", "nothing", "Default"}), (1 << 8) | (1 << 31) | 1);
    // Built-in names cannot be replaced, and 31 is the last valid index. Both refusals return
    // false, and the world's log gets a message.
    EXPECT_FALSE(LayerMask::SetLayerName(2, "Mine"));
    EXPECT_FALSE(LayerMask::SetLayerName(32, "Mine"));
    EXPECT_TRUE(w1.log().ContainsText("cannot be named"));
    EXPECT_EQ(LayerMask::LayerToName(2), "Ignore Raycast");
  }
  {
    WorldScope s(w2);
    EXPECT_EQ(LayerMask::NameToLayer("Ground"), -1) << "names belong to their world";
  }
  EXPECT_EQ(Physics::DefaultRaycastLayers, ~(1 << 2));
}

}  // namespace

namespace {

// The tree only prunes: the nearest hit is the one a test of every collider finds, also after
// colliders moved (refitted tree) or joined and left (rebuilt tree).
TEST_F(Raycast, BroadPhaseAgreesWithTestingEveryCollider) {
  // The fixed seed gives the same scene on every run with one standard library; the distributions
  // may yield other numbers with another.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> pos(-60, 60), size(0.2f, 3.0f), unit(-1, 1);
  std::vector<Collider*> all;
  for (int i = 0; i < 400; ++i) {
    // Heights are squeezed to a tenth, -6 to 6, so the colliders lie in a flat slab and enough
    // rays meet one.
    Vector3 p{pos(rng), pos(rng) * 0.1f, pos(rng)};
    if (i % 3 == 0)
      all.push_back(MakeSphere("s", p, size(rng) * 0.5f));
    else if (i % 3 == 1)
      all.push_back(MakeBox("b", p, {size(rng), size(rng), size(rng)}, false, {unit(rng) * 180, unit(rng) * 180, 0}));
    else {
      auto* g = GameObject::Create("c");
      g->transform().setPosition(p);
      auto* c = g->AddComponent<CapsuleCollider>();
      c->setDirection(i % 3);
      c->setHeight(size(rng) * 2);
      c->setRadius(0.3f);
      all.push_back(c);
    }
  }
  // The reference answer: every enabled collider is tested with the same shape functions but
  // without the tree, so a difference points to the pruning.
  auto brute = [&](Vector3 o, Vector3 d, float maxD) {
    float best = maxD;
    Collider* found = nullptr;
    for (Collider* c : all) {
      geom::Shape s;
      float t;
      Vector3 n;
      // The best distance so far is passed as the limit, which shrinks with each hit. Until
      // something is found any hit counts, even one exactly at the limit; after that only a
      // strictly nearer one does.
      if (c->isActiveAndEnabled() && c->WorldShape(s) && geom::RayShape(s, o, d, best, t, n) && (!found || t < best)) {
        best = t;
        found = c;
      }
    }
    return found;
  };
  auto check = [&](const char* phase) {
    SCOPED_TRACE(phase);
    // A separate generator, seeded anew, sends rays from the same seed in every phase, so only the
    // colliders differ, and leaves the scene's own generator untouched.
    std::mt19937 r2(5);
    int hits = 0;
    for (int k = 0; k < 300; ++k) {
      Vector3 o{pos(r2), pos(r2) * 0.1f, pos(r2)};
      Vector3 d = Vector3{unit(r2), unit(r2) * 0.2f, unit(r2)}.normalized();
      // Limited and unlimited rays take turns, so both kinds go through the tree in each phase.
      const float maxD = k % 2 ? 200.0f : Physics::Infinity;
      RaycastHit hit;
      bool got = Physics::Raycast(o, d, hit, maxD);
      Collider* expected = brute(o, d, maxD);
      // Comparing pointers covers misses too, as both sides are then null. A failed ASSERT leaves
      // only this lambda, so the later phases still run.
      ASSERT_EQ(got ? hit.collider : nullptr, expected) << "ray " << k;
      hits += got;
    }
    EXPECT_GT(hits, 20);
  };
  check("built");
  // The check before this has already queried the scene, so these moves meet an existing tree.
  // Every seventh collider moves and none joins or leaves.
  for (int i = 0; i < 400; i += 7) all[static_cast<std::size_t>(i)]->transform().setPosition({pos(rng), 0, pos(rng)});
  check("refitted");
  // Disabled colliders have to vanish from the tree's answers; the reference loop skips them
  // through isActiveAndEnabled.
  for (int i = 0; i < 400; i += 5) all[static_cast<std::size_t>(i)]->setEnabled(false);
  check("rebuilt");
}

}  // namespace
