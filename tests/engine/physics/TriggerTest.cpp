/*
 * Pins down when trigger enter and exit messages are raised, who hears them and in what order. The
 * table tests move or change two colliders and compare a shared log right after the act and again
 * after one step, which separates messages raised at once from those found by the step. Reading
 * the log also empties it, and the rows of a table share one world, so inserting or reordering
 * rows changes what later rows should expect. Other tests place more objects by hand, and the last
 * one runs its own world through scene switches and shutdown.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tests/engine/physics/PhysicsTestUtil.h"
#include "tests/support/WorldFixture.h"

using namespace engine;
using hunt::test::MakeBox;
using hunt::test::MakeSphere;
using hunt::test::MakeTerrain;
using hunt::test::TriggerRecorder;
using Lines = std::vector<std::string>;

namespace {

/// A trigger "zone" (box of 2 at the origin) and a sphere "mover" starting far away, each with
/// a recorder. Each table row acts, checks what was raised at once, runs one fixed step and
/// checks what that step raised.
class Triggers : public hunt::test::WorldTest {
 public:
  // The box of size 2 ends at x = 1 and the sphere at x = 10 begins at 9.5, so no contact exists
  // at the start. moverRecorder is kept apart because one test destroys the mover's collider and
  // needs a way back to its object.
  void SetUp() override {
    zone = MakeBox("zone", {0, 0, 0}, {2, 2, 2}, true);
    zone->gameObject().AddComponent<TriggerRecorder>(&log);
    mover = MakeSphere("mover", {10, 0, 0}, 0.5f);
    moverRecorder = mover->gameObject().AddComponent<TriggerRecorder>(&log);
  }
  void Step() { world().Step(0.02); }
  Lines Take() {
    Lines out;
    // Swapping leaves the log empty, so the next comparison sees only messages raised after this
    // one.
    out.swap(log);
    return out;
  }
  void MoveTo(Vector3 p) { mover->transform().setPosition(p); }

  struct Row {
    const char* what;
    std::function<void(Triggers&)> act;
    Lines now;      // raised by the act itself
    Lines stepped;  // raised by the fixed step after it
  };
  void Run(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      SCOPED_TRACE(r.what);
      if (r.act) r.act(*this);
      // Compared before the step, or messages raised at once would be mixed up with the step's
      // own.
      EXPECT_EQ(Take(), r.now);
      Step();
      EXPECT_EQ(Take(), r.stepped);
    }
  }

  Lines log;
  BoxCollider* zone = nullptr;
  SphereCollider* mover = nullptr;
  TriggerRecorder* moverRecorder = nullptr;
};

// EXPECT_EQ on these compares the order too: the zone was created first, so its message comes
// first.
const Lines kEnter = {"zone:enter:mover", "mover:enter:zone"};
const Lines kExit = {"zone:exit:mover", "mover:exit:zone"};
auto In = [](Triggers& t) { t.MoveTo({0.5f, 0, 0}); };
auto Out = [](Triggers& t) { t.MoveTo({10, 0, 0}); };

TEST_F(Triggers, EnterOnceSilentWhileInsideExitOnLeaving) {
  Run({
      {"far away", nullptr, {}, {}},
      {"moves in", In, {}, kEnter},
      {"stays", nullptr, {}, {}},
      {"moves about inside",
       [](Triggers& t) {
         // The sphere reaches x = -1.3, past the face at -1, but still overlaps the box, so no
         // message is due.
         t.MoveTo({-0.8f, 0.5f, 0});
       },
       {},
       {}},
      {"touches the face from outside",
       [](Triggers& t) {
         // The centre is outside, but 1.45 - 0.5 = 0.95 is still below the face at x = 1, and that
         // overlap keeps the contact alive.
         t.MoveTo({1.45f, 0, 0});
       },
       {},
       {}},
      {"leaves", Out, {}, kExit},
      {"stays out", nullptr, {}, {}},
      {"comes back", In, {}, kEnter},
  });
}

// Disabling raises the exits inside setEnabled itself, to both objects; enabling raises nothing
// until the next step finds the overlap again.
TEST_F(Triggers, DisablingEitherColliderEndsTheContactAtOnce) {
  Run({
      {"moves in", In, {}, kEnter},
      {"mover's collider disabled", [](Triggers& t) { t.mover->setEnabled(false); }, kExit, {}},
      {"disabled, it moves out and in",
       [](Triggers& t) {
         // The inner step belongs to the act, so the row's first empty list covers it as well.
         Out(t);
         t.Step();
         In(t);
       },
       {},
       {}},
      {"enabled again inside", [](Triggers& t) { t.mover->setEnabled(true); }, {}, kEnter},
      {"zone's collider disabled", [](Triggers& t) { t.zone->setEnabled(false); }, kExit, {}},
      {"zone enabled again", [](Triggers& t) { t.zone->setEnabled(true); }, {}, kEnter},
  });
}

// Deactivating tells the zone at once and the mover nothing. Destroy acts later, so its exits
// appear with the step: both sides hear when just the collider goes, but only the zone when the
// whole object goes. Once its collider is destroyed, t.mover must be replaced before it is used
// again, which the row with the new collider does through moverRecorder.
TEST_F(Triggers, DeactivatingOrDestroyingTheMover) {
  Run({
      {"moves in", In, {}, kEnter},
      {"deactivated: only the zone hears of it",
       [](Triggers& t) { t.mover->gameObject().SetActive(false); },
       {"zone:exit:mover"},
       {}},
      {"active again, inside", [](Triggers& t) { t.mover->gameObject().SetActive(true); }, {}, kEnter},
      {"collider component destroyed: exit at the end of the frame",
       [](Triggers& t) { Object::Destroy(t.mover); },
       {},
       kExit},
      {"a new collider inside",
       [](Triggers& t) { t.mover = t.moverRecorder->gameObject().AddComponent<SphereCollider>(); },
       {},
       kEnter},
      {"object destroyed", [](Triggers& t) { Object::Destroy(&t.mover->gameObject()); }, {}, {"zone:exit:mover"}},
      {"gone", nullptr, {}, {}},
  });
}

TEST_F(Triggers, DisabledCollidersAndComponents) {
  Run({
      {"disabled collider moves in",
       [](Triggers& t) {
         t.mover->setEnabled(false);
         In(t);
       },
       {},
       {}},
      {"still disabled", nullptr, {}, {}},
      {"collider on, recorder off",
       [](Triggers& t) {
         t.mover->setEnabled(true);
         // The contact is still made; only the recorder that is off misses it, while the zone
         // hears both enter and exit.
         t.moverRecorder->setEnabled(false);
       },
       {},
       {"zone:enter:mover"}},
      {"leaves", Out, {}, {"zone:exit:mover"}},
      {"zone collider off before entering",
       [](Triggers& t) {
         t.zone->setEnabled(false);
         In(t);
       },
       {},
       {}},
  });
}

// Ignoring works like separation: it takes effect at the next step, with exits if the pair was in
// contact, and lifting it brings a fresh enter. The rows name the pair in both orders because the
// order must not matter.
TEST_F(Triggers, IgnoredPairsNeverTrigger) {
  Run({
      {"ignored, moves in",
       [](Triggers& t) {
         Physics::IgnoreCollision(t.zone, t.mover);
         In(t);
       },
       {},
       {}},
      {"no longer ignored", [](Triggers& t) { Physics::IgnoreCollision(t.zone, t.mover, false); }, {}, kEnter},
      {"ignored while inside", [](Triggers& t) { Physics::IgnoreCollision(t.mover, t.zone); }, {}, kExit},
  });
  EXPECT_TRUE(Physics::GetIgnoreCollision(zone, mover));
  EXPECT_TRUE(Physics::GetIgnoreCollision(mover, zone));
}

// A contact lives while at least one of the two is a trigger. Two triggers give each object one
// enter, not two, and losing one flag is silent; the exits come once the second flag is cleared.
TEST_F(Triggers, TwoTriggersMeetOnce) {
  Run({
      {"both triggers",
       [](Triggers& t) {
         t.mover->isTrigger = true;
         In(t);
       },
       {},
       kEnter},
      {"no longer a trigger, still overlapping a trigger", [](Triggers& t) { t.mover->isTrigger = false; }, {}, {}},
      {"neither is a trigger", [](Triggers& t) { t.zone->isTrigger = false; }, {}, kExit},
  });
}

TEST_F(Triggers, EveryComponentOfBothObjectsInCreationOrder) {
  // The label "2" shows up as "zone/2", which tells the two recorders on the zone apart.
  zone->gameObject().AddComponent<TriggerRecorder>(&log, "2");
  auto* a = MakeSphere("A", {20, 0, 0}, 0.5f);
  a->gameObject().AddComponent<TriggerRecorder>(&log);
  auto* b = MakeSphere("B", {30, 0, 0}, 0.5f);
  b->gameObject().AddComponent<TriggerRecorder>(&log);
  // B is placed first, A second: the order is still by creation (zone, mover, A, B).
  b->transform().setPosition({0, 0.5f, 0});
  a->transform().setPosition({0, -0.5f, 0});
  Step();
  EXPECT_EQ(Take(), (Lines{"zone:enter:A", "zone/2:enter:A", "A:enter:zone", "zone:enter:B", "zone/2:enter:B",
                           "B:enter:zone"}));
  // In one step A leaves while the mover enters: exits come first.
  a->transform().setPosition({20, 0, 0});
  // The mover was created before A, so creation order alone would put its enter ahead of A's exit.
  In(*this);
  Step();
  EXPECT_EQ(Take(), (Lines{"zone:exit:A", "zone/2:exit:A", "A:exit:zone", "zone:enter:mover", "zone/2:enter:mover",
                           "mover:enter:zone"}));
}

/// Switches its own object's trigger off when something enters (as a lure does).
class SwitchOffOnEnter : public Component {
  HUNT_COMPONENT(SwitchOffOnEnter)
 public:
  void OnTriggerEnter(Collider&) override { GetComponent<BoxCollider>()->setEnabled(false); }
};

TEST_F(Triggers, SwitchingTheTriggerOffInsideItsEnter) {
  zone->gameObject().AddComponent<SwitchOffOnEnter>();
  auto* b = MakeSphere("B", {30, 0, 0}, 0.5f);
  b->gameObject().AddComponent<TriggerRecorder>(&log);
  In(*this);
  b->transform().setPosition({0, 0.5f, 0});
  Step();
  // The mover's enter is told in full, then its exit; B's enter was dropped.
  EXPECT_EQ(Take(), (Lines{"zone:enter:mover", "mover:enter:zone", "zone:exit:mover", "mover:exit:zone"}));
  Step();
  EXPECT_EQ(Take(), Lines{});
  // A contact left over for B could raise a stray exit later.
  EXPECT_TRUE(world().findSystem<PhysicsScene>()->contacts().empty());
}

TEST_F(Triggers, PairsThatNeverTrigger) {
  // A trigger and a solid collider on one object, or on one rigid body, do not meet.
  auto* pickup = MakeBox("pickup", {50, 0, 0}, {1, 1, 1}, true);
  auto* solid = pickup->gameObject().AddComponent<SphereCollider>();
  pickup->gameObject().AddComponent<TriggerRecorder>(&log);
  auto* bait = MakeSphere("bait", {60, 0, 0}, 2.0f, true);
  bait->gameObject().AddComponent<Rigidbody>()->isKinematic = true;
  bait->gameObject().AddComponent<TriggerRecorder>(&log);
  auto* centre = MakeSphere("centre", {0, 0, 0}, 0.3f, true);
  // Keeping the local position puts the sphere at the bait's middle, x = 60; left at the origin it
  // would meet the zone.
  centre->transform().setParent(&bait->transform(), false);
  centre->gameObject().AddComponent<TriggerRecorder>(&log);
  // The ground is not a trigger partner.
  MakeTerrain("ground", {-100, -1, -100}, {200, 10, 200}, 5, [](float, float) { return 0.1f; });  // y = 0
  // Its lower half is below the ground at y = 0, so the two do overlap.
  auto* onGround = MakeSphere("onGround", {70, 0, 0}, 1.0f, true);
  onGround->gameObject().AddComponent<TriggerRecorder>(&log);
  Step();
  Step();
  EXPECT_EQ(Take(), Lines{});
  (void)solid;
  // A static trigger zone does meet a static collider (no rigid body needed).
  MakeSphere("rock", {70, 0.5f, 0}, 0.2f);
  Step();
  EXPECT_EQ(Take(), Lines{"onGround:enter:rock"});
}

}  // namespace

namespace {

// Leaving the scene or shutting the world down tells nobody: the objects are all going away.
TEST(TriggerTeardown, SceneSwitchAndShutdownRaiseNoExits) {
  // Declared before the world so that it is destroyed after it: the recorders write through a
  // pointer to it.
  Lines log;
  World w;
  WorldScope scope(w);
  auto build = [&log](World&) {
    auto* zone = MakeBox("zone", {0, 0, 0}, {2, 2, 2}, true);
    zone->gameObject().AddComponent<TriggerRecorder>(&log);
    MakeSphere("mover", {0.5f, 0, 0}, 0.5f)->gameObject().AddComponent<TriggerRecorder>(&log);
  };
  w.scenes().Register("Field", 0, build);
  w.scenes().Register("Menu", 1, [](World&) {});
  w.scenes().LoadScene("Field");
  w.Step(0.02);
  w.Step(0.02);
  EXPECT_EQ(log, (Lines{"zone:enter:mover", "mover:enter:zone"}));
  log.clear();
  // A survivor of the scene switch is not told either.
  auto* keeper = MakeSphere("keeper", {0, 0.5f, 0}, 0.3f);
  keeper->gameObject().AddComponent<TriggerRecorder>(&log);
  Object::DontDestroyOnLoad(&keeper->gameObject());
  w.Step(0.02);
  EXPECT_EQ(log, (Lines{"zone:enter:keeper", "keeper:enter:zone"}));
  log.clear();
  w.scenes().LoadScene("Menu");
  w.Step(0.02);
  w.Step(0.02);
  EXPECT_EQ(log, Lines{});
  EXPECT_TRUE(w.findSystem<PhysicsScene>()->contacts().empty());
  w.scenes().LoadScene("Field");
  w.Step(0.02);
  w.Step(0.02);
  // Two pairs with two messages each make 4; only the number is checked, not the order.
  EXPECT_EQ(log.size(), 4u) << "the new scene's zone meets the new mover and the keeper";
  log.clear();
  w.Shutdown();
  EXPECT_EQ(log, Lines{});
}

}  // namespace
