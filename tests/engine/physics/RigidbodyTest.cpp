#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/engine/physics/PhysicsTestUtil.h"
#include "tests/support/WorldFixture.h"

using namespace engine;
using hunt::test::MakeBox;
using hunt::test::MakeSphere;
using hunt::test::MakeTerrain;
using hunt::test::TriggerRecorder;

namespace {

/// Ground: a terrain 200 x 200 at (-100, 0, -100), flat at y = 5 with a gentle hill around
/// (50, 50) up to y = 9.
class Bodies : public hunt::test::WorldTest {
 protected:
  void SetUp() override {
    terrain = MakeTerrain("Scene_03_Terrain", {-100, 0, -100}, {200, 20, 200}, 65, [](float u, float v) {
      float du = u - 0.75f, dv = v - 0.75f;
      return 0.25f + 0.2f * std::exp(-(du * du + dv * dv) * 80.0f);
    });
  }
  float Ground(Vector3 p) const { return terrain->SampleHeight(p); }
  Rigidbody* Drop(Collider* c) { return c->gameObject().AddComponent<Rigidbody>(); }
  Terrain* terrain = nullptr;
};

TEST_F(Bodies, DroppedShapesComeToRestOnTheTerrain) {
  struct Case {
    const char* what;
    std::function<Collider*()> make;
    float restHeight;  // of the object's origin above the ground right below it; < 0: not checked
  };
  const Case cases[] = {
      {"sphere on the flat",
       [] {
         return MakeSphere("ball", {-20, 30, 10}, 0.5f);
       },
       0.5f},
      {"box on the flat",
       [] {
         return MakeBox("crate", {10, 12, -30}, {1, 2, 1});
       },
       1.0f},
      {"turned box on the flat",
       [] {
         return MakeBox("crate", {10, 12, -30}, {1, 1, 1}, false, {0, 0, 45});
       },
       std::sqrt(0.5f)},
      {"capsule standing",
       [] {
         auto* g = GameObject::Create("pill");
         g->transform().setPosition({-40, 8, -40});
         auto* c = g->AddComponent<CapsuleCollider>();
         c->setHeight(2);
         c->setRadius(0.3f);
         return static_cast<Collider*>(c);
       },
       1.0f},
      {"sphere on the hill's flank",
       [] {
         return MakeSphere("ball", {55, 30, 52}, 0.5f);
       },
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Collider* col = c.make();
    Rigidbody* body = Drop(col);
    advance(4.0);
    Vector3 p = body->position();
    EXPECT_TRUE(body->touchingGround());
    EXPECT_LT(body->velocity.magnitude(), 0.05f);
    EXPECT_GE(col->bounds().min.y, Ground(p) - 0.02f) << "not sunk into the ground";
    if (c.restHeight >= 0) {
      EXPECT_NEAR(p.y - Ground(p), c.restHeight, 0.01f);
    }
    // It stays at rest.
    advance(1.0);
    EXPECT_LT((body->position() - p).magnitude(), 0.01f);
    Object::Destroy(&col->gameObject());
    frames(1);
  }
}

TEST_F(Bodies, FreeFallAndDrag) {
  world().time().fixedDeltaTime = 0.02f;
  auto* g = GameObject::Create("stone");
  g->transform().setPosition({0, 500, 0});
  auto* b = g->AddComponent<Rigidbody>();
  for (int i = 0; i < 50; ++i) world().Step(0.02);
  EXPECT_NEAR(b->velocity.y, -9.81f, 1e-3f);
  EXPECT_NEAR(g->transform().position().y, 500 - 9.81f * 0.02f * 0.02f * (50 * 51 / 2), 1e-2f);
  b->drag = 5;
  for (int i = 0; i < 200; ++i) world().Step(0.02);
  // Terminal speed where gravity and drag balance: v = g * (1 - k) / k with k = drag * dt.
  float k = 5 * 0.02f;
  EXPECT_NEAR(b->velocity.y, -9.81f * 0.02f * (1 - k) / k, 0.05f);
  b->useGravity = false;
  b->drag = 0;
  b->velocity = {1, 0, 0};
  Vector3 p = g->transform().position();
  world().Step(0.02);
  EXPECT_NEAR(g->transform().position().x - p.x, 0.02f, 1e-5f);
  b->AddForce({0, 10, 0}, ForceMode::VelocityChange);
  world().Step(0.02);
  EXPECT_NEAR(b->velocity.y, 10, 1e-4f);
}

TEST_F(Bodies, RestsOnSolidCollidersButNotOnTriggers) {
  MakeBox("table", {0, 6, 0}, {4, 2, 4});                   // top at y = 7
  MakeBox("mist", {20, 8, 0}, {4, 2, 4}, true);             // a trigger: passes through
  auto* slab = MakeBox("slab", {40, 20, 0}, {4, 0.2f, 4});  // thin, top at 20.1
  auto* ignored = MakeBox("ghost", {60, 8, 0}, {4, 2, 4});

  auto* onTable = MakeSphere("onTable", {0, 15, 0}, 0.5f);
  auto* throughMist = MakeSphere("throughMist", {20, 15, 0}, 0.5f);
  auto* fast = MakeSphere("fast", {40, 80, 0}, 0.1f);  // hits the slab at about 34 m/s
  auto* throughGhost = MakeSphere("throughGhost", {60, 15, 0}, 0.5f);
  Physics::IgnoreCollision(throughGhost, ignored);
  for (Collider* c : {static_cast<Collider*>(onTable), static_cast<Collider*>(throughMist),
                      static_cast<Collider*>(fast), static_cast<Collider*>(throughGhost)})
    Drop(c);
  advance(5.0);
  EXPECT_NEAR(onTable->transform().position().y, 7.5f, 0.01f);
  EXPECT_NEAR(throughMist->transform().position().y, Ground({20, 0, 0}) + 0.5f, 0.01f);
  EXPECT_NEAR(fast->transform().position().y, 20.2f, 0.01f);
  EXPECT_NEAR(throughGhost->transform().position().y, Ground({60, 0, 0}) + 0.5f, 0.01f);
  EXPECT_TRUE(onTable->attachedRigidbody()->touchingGround());
  (void)slab;
}

TEST_F(Bodies, SideContactStopsHorizontalMotion) {
  MakeBox("wall", {-5, 6, 0}, {1, 2, 10});  // x from -5.5 to -4.5, standing on the ground
  auto* ball = MakeSphere("ball", {-10, 7, 0}, 0.5f);
  auto* b = Drop(ball);
  b->velocity = {10, 0, 0};  // thrown at the wall; reaches it before falling below its top
  advance(3.0);
  EXPECT_LT(ball->transform().position().x, -6.0f + 0.05f);
  EXPECT_GT(ball->transform().position().x, -6.5f);
  EXPECT_NEAR(ball->transform().position().y, Ground({-6, 0, 0}) + 0.5f, 0.01f);
  // Sliding on the ground, friction brings it to a stop.
  b->velocity = {-3, 0, 0};
  advance(2.0);
  EXPECT_LT(b->velocity.magnitude(), 1e-3f);
  EXPECT_LT(ball->transform().position().x, -6.5f);
}

TEST_F(Bodies, KinematicBodiesDoNotMoveByThemselves) {
  auto* c = MakeSphere("platform", {0, 20, 0}, 0.5f);
  auto* b = Drop(c);
  b->isKinematic = true;
  b->velocity = {5, 5, 5};
  advance(1.0);
  EXPECT_EQ(c->transform().position(), (Vector3{0, 20, 0}));
  b->MovePosition({3, 20, 0});
  EXPECT_EQ(c->transform().position(), (Vector3{0, 20, 0})) << "moves at the next step";
  world().Step(0.02);
  EXPECT_EQ(c->transform().position(), (Vector3{3, 20, 0}));
  // Switched to dynamic, it falls (a bait is kinematic once it has settled; the reverse here).
  b->isKinematic = false;
  b->velocity = {};
  advance(4.0);
  EXPECT_NEAR(c->transform().position().y, Ground({3, 0, 0}) + 0.5f, 0.01f);
  b->isKinematic = true;
  Vector3 rest = c->transform().position();
  advance(1.0);
  EXPECT_EQ(c->transform().position(), rest);
}

TEST_F(Bodies, BodyWithOnlyATriggerRestsItsOriginAndCarriesItsColliders) {
  // A bait: a rigid body with a lure trigger, and a child with its own trigger.
  std::vector<std::string> log;
  auto* bait = MakeSphere("bait", {30, 12, 30}, 3.0f, true);
  auto* body = Drop(bait);
  auto* centre = GameObject::Create("centre", &bait->gameObject());
  centre->AddComponent<SphereCollider>()->isTrigger = true;
  // A creature standing nearby, inside the lure radius once the bait is down.
  auto* creature = MakeSphere("creature", {32, 6, 30}, 0.5f);
  creature->gameObject().setTag("Flesh");
  creature->gameObject().AddComponent<Rigidbody>()->isKinematic = true;
  bait->gameObject().AddComponent<TriggerRecorder>(&log);
  advance(3.0);
  EXPECT_NEAR(bait->transform().position().y, Ground({30, 0, 30}), 0.01f);
  EXPECT_TRUE(body->touchingGround());
  EXPECT_NEAR(centre->transform().position().y, bait->transform().position().y, 1e-4f);
  EXPECT_EQ(log, (std::vector<std::string>{"bait:enter:creature"}));
  RaycastHit hit;
  ASSERT_TRUE(Physics::Raycast({30, 50, 30}, {0, -1, 0}, hit, Physics::Infinity, Physics::AllLayers,
                               QueryTriggerInteraction::Ignore));
  EXPECT_EQ(hit.collider, terrain);
}

}  // namespace
