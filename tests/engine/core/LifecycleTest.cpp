// Order of component events: creation, activation, scene loads, Start, SetActive of a parent.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/World.h"
#include "tests/support/WorldFixture.h"

namespace {

using engine::Component;
using engine::GameObject;

// Turns component callbacks into text and compares whole sequences, so a missing, extra or
// misplaced call fails the test. Probe writes each callback as "tag.Event" into the vector that
// g_trace points to, which the LifecycleTest fixture owns. A test builds objects, steps frames and
// calls take() to read and empty the record, often once early on to drop the events of the setup.
std::vector<std::string>* g_trace = nullptr;

class Probe : public Component {
  HUNT_COMPONENT(Probe)
 public:
  explicit Probe(std::string tag = "P") : tag_(std::move(tag)) {}
  void Awake() override { note("Awake"); }
  void OnEnable() override { note("OnEnable"); }
  void Start() override { note("Start"); }
  void Update() override { note("Update"); }
  void FixedUpdate() override { note("FixedUpdate"); }
  void LateUpdate() override { note("LateUpdate"); }
  void OnDisable() override { note("OnDisable"); }
  void OnDestroy() override { note("OnDestroy"); }

 private:
  void note(const char* what) {
    // With no trace set the event is dropped, so a probe may be called back outside the fixture's
    // lifetime.
    if (g_trace) g_trace->push_back(tag_ + "." + what);
  }
  std::string tag_;
};

class Early : public Probe {
  HUNT_COMPONENT(Early)
 public:
  // Lower values run earlier in each pass. The callbacks are inherited from Probe; only the order
  // and the tag differ.
  static constexpr int kExecutionOrder = -998;
  Early() : Probe("E") {}
};

class LifecycleTest : public hunt::test::WorldTest {
 protected:
  LifecycleTest() { g_trace = &trace; }
  // The base class is destroyed after this, and with the pointer cleared, a late callback cannot
  // write into the dead vector.
  ~LifecycleTest() override { g_trace = nullptr; }
  // The exchange leaves an empty vector behind, so each call returns only what happened since the
  // last one.
  std::vector<std::string> take() { return std::exchange(trace, {}); }
  std::vector<std::string> trace;
};

using Trace = std::vector<std::string>;

TEST_F(LifecycleTest, CreatedActiveAwakesAtOnceAndStartsBeforeFirstUpdate) {
  world().time().fixedDeltaTime = 1.0f;  // no fixed step in the first frames
  auto* g = GameObject::Create("a");
  g->AddComponent<Probe>();
  EXPECT_EQ(take(), (Trace{"P.Awake", "P.OnEnable"}));
  frames(2);
  EXPECT_EQ(take(), (Trace{"P.Start", "P.Update", "P.LateUpdate", "P.Update", "P.LateUpdate"}));
}

TEST_F(LifecycleTest, CreatedInactiveWaitsForActivation) {
  world().time().fixedDeltaTime = 1.0f;
  auto* g = GameObject::Create("a");
  // Must come before AddComponent, which would otherwise run Awake and OnEnable at once.
  g->SetActive(false);
  g->AddComponent<Probe>();
  frames(1);
  EXPECT_TRUE(take().empty());
  g->SetActive(true);
  EXPECT_EQ(take(), (Trace{"P.Awake", "P.OnEnable"}));
  frames(1);
  EXPECT_EQ(take(), (Trace{"P.Start", "P.Update", "P.LateUpdate"}));
}

TEST_F(LifecycleTest, DisabledComponentIsAwokenButNotEnabledOrStarted) {
  world().time().fixedDeltaTime = 1.0f;
  auto* g = GameObject::Create("a");
  g->SetActive(false);
  auto* p = g->AddComponent<Probe>();
  // Disabled before its first Awake. Activating the object then runs Awake alone, and Start waits
  // until the component is enabled too.
  p->setEnabled(false);
  g->SetActive(true);
  frames(1);
  EXPECT_EQ(take(), (Trace{"P.Awake"}));
  p->setEnabled(true);
  frames(1);
  EXPECT_EQ(take(), (Trace{"P.OnEnable", "P.Start", "P.Update", "P.LateUpdate"}));
}

TEST_F(LifecycleTest, ParentSetActiveTogglesChildrenInHierarchyOrder) {
  auto* parent = GameObject::Create("parent");
  parent->AddComponent<Probe>("parent");
  auto* child = GameObject::Create("child", parent);
  child->AddComponent<Probe>("child");
  auto* hidden = GameObject::Create("hidden", parent);
  // Switched off by its own flag before the probe is added, so toggling the parent never reaches
  // this probe and "hidden" appears in no trace.
  hidden->SetActive(false);
  hidden->AddComponent<Probe>("hidden");
  take();
  parent->SetActive(false);
  EXPECT_EQ(take(), (Trace{"parent.OnDisable", "child.OnDisable"}));
  EXPECT_FALSE(child->activeInHierarchy());
  // activeSelf is the object's own flag and stays set; activeInHierarchy also depends on the
  // parents.
  EXPECT_TRUE(child->activeSelf());
  parent->SetActive(true);
  EXPECT_EQ(take(), (Trace{"parent.OnEnable", "child.OnEnable"}));
  EXPECT_FALSE(hidden->activeInHierarchy());
}

TEST_F(LifecycleTest, SceneLoadAwakesTheWholeSceneBeforeAnyStart) {
  world().time().fixedDeltaTime = 1.0f;
  world().scenes().Register("Menu", 1, [](engine::World&) {
    auto* a = GameObject::Create("a");
    a->AddComponent<Probe>("a");
    auto* b = GameObject::Create("b", a);
    b->AddComponent<Probe>("b");
    // Nothing is awoken while the scene is being built.
    EXPECT_TRUE(g_trace->empty());
  });
  // Only requests the load: the old scene stays active, and the builder has not run, until the end
  // of the next frame.
  world().scenes().LoadScene("Menu");
  EXPECT_EQ(world().scenes().activeScene().name, "");
  frames(1);  // the switch happens at the end of this frame
  // Awake and OnEnable run as a pair for each object, parent before child, rather than all Awakes
  // first.
  EXPECT_EQ(take(), (Trace{"a.Awake", "a.OnEnable", "b.Awake", "b.OnEnable"}));
  EXPECT_EQ(world().scenes().activeScene().name, "Menu");
  frames(1);
  // Each pass finishes for all objects before the next one begins: both Starts, both Updates, then
  // both LateUpdates.
  EXPECT_EQ(take(), (Trace{"a.Start", "b.Start", "a.Update", "b.Update", "a.LateUpdate", "b.LateUpdate"}));
}

TEST_F(LifecycleTest, ExecutionOrderRunsEarlierTypesFirst) {
  world().time().fixedDeltaTime = 1.0f;
  // Created first on purpose: creation order alone would put P before E.
  GameObject::Create("late")->AddComponent<Probe>();
  GameObject::Create("early")->AddComponent<Early>();
  take();
  frames(1);
  EXPECT_EQ(take(), (Trace{"E.Start", "P.Start", "E.Update", "P.Update", "E.LateUpdate", "P.LateUpdate"}));
}

TEST_F(LifecycleTest, FixedStepsFollowElapsedTime) {
  world().time().fixedDeltaTime = 0.02f;
  auto* g = GameObject::Create("a");
  g->AddComponent<Probe>();
  take();
  advance(1.0);  // 60 frames of 1/60 s: 50 fixed steps of 0.02 s
  int fixed = 0, updates = 0;
  for (auto& t : take()) {
    // The comparison adds 1 on a match and 0 otherwise. A frame of 1/60 s is shorter than a step
    // of 0.02 s, so some frames have no fixed step.
    fixed += t == "P.FixedUpdate";
    updates += t == "P.Update";
  }
  EXPECT_EQ(updates, 60);
  EXPECT_EQ(fixed, 50);
}

TEST_F(LifecycleTest, DestructionIsDeferredToTheEndOfTheFrame) {
  auto* g = GameObject::Create("a");
  auto* child = GameObject::Create("child", g);
  // The child gets its probe first, so the parent-first order checked below cannot come from the
  // order of adding.
  child->AddComponent<Probe>("child");
  g->AddComponent<Probe>("a");
  engine::Ref<GameObject> ref = g;
  engine::Ref<Probe> childProbe = child->GetComponent<Probe>();
  frames(1);
  take();
  // Only marks the object. It is freed at the end of the next frame, after which g and child are
  // invalid and just the Refs may be tested.
  engine::Object::Destroy(g);
  EXPECT_TRUE(ref);  // still usable during this frame
  EXPECT_TRUE(g->destroyRequested());
  frames(1);
  Trace t = take();
  // The frame's own updates come first in the trace, so only the last four entries are compared;
  // this guards the end() - 4 below.
  ASSERT_GE(t.size(), 4u);
  // OnDisable runs through the whole tree before the first OnDestroy.
  EXPECT_EQ(Trace(t.end() - 4, t.end()), (Trace{"a.OnDisable", "child.OnDisable", "a.OnDestroy", "child.OnDestroy"}));
  EXPECT_FALSE(ref);
  EXPECT_FALSE(childProbe);
  EXPECT_EQ(GameObject::Find("child"), nullptr);
}

TEST_F(LifecycleTest, DestroyingAComponentLeavesItsObject) {
  auto* g = GameObject::Create("a");
  auto* p = g->AddComponent<Probe>();
  // 0.5 s are 30 frames: the component is still there after 10 and gone after 40.
  engine::Object::Destroy(p, 0.5f);
  frames(10);
  EXPECT_NE(g->GetComponent<Probe>(), nullptr);
  frames(30);
  EXPECT_EQ(g->GetComponent<Probe>(), nullptr);
  EXPECT_EQ(GameObject::Find("a"), g);
}

TEST_F(LifecycleTest, FindByNameTagAndType) {
  auto* a = GameObject::Create("Hunter");
  a->setTag("Player");
  auto* b = GameObject::Create("Hunter2");
  b->setTag("Player");
  auto* c = GameObject::Create("Gun", a);
  c->AddComponent<Probe>();
  auto* off = GameObject::Create("Off");
  off->setTag("Player");
  // Being inactive hides the object from the search by name and by tag, although its tag matches.
  off->SetActive(false);
  EXPECT_EQ(GameObject::Find("Gun"), c);
  // A slash makes the name a path from parent to child.
  EXPECT_EQ(GameObject::Find("Hunter/Gun"), c);
  EXPECT_EQ(GameObject::Find("Off"), nullptr);
  EXPECT_EQ(GameObject::FindGameObjectsWithTag("Player"), (std::vector<GameObject*>{a, b}));
  EXPECT_EQ(world().FindObjectOfType<Probe>(), c->GetComponent<Probe>());
  EXPECT_EQ(a->GetComponentInChildren<Probe>(), c->GetComponent<Probe>());
  // The search upwards starts at the object itself, so c finds its own probe.
  EXPECT_EQ(c->GetComponentInParent<Probe>(), c->GetComponent<Probe>());
  EXPECT_EQ(world().componentsOfType("Probe").size(), 1u);
}

class Spawner : public Component {
  HUNT_COMPONENT(Spawner)
 public:
  void Update() override {
    // The flag limits it to one spawn, in the middle of the first Update pass.
    if (!spawned) {
      spawned = true;
      GameObject::Create("spawned")->AddComponent<Probe>("S");
    }
  }
  bool spawned = false;
};

TEST_F(LifecycleTest, ObjectCreatedDuringUpdateStartsNextFrame) {
  world().time().fixedDeltaTime = 1.0f;
  GameObject::Create("spawner")->AddComponent<Spawner>();
  frames(1);
  // Awake and OnEnable run inside the Update that creates the object. It gets no LateUpdate in
  // that frame, though that pass is still to come.
  EXPECT_EQ(take(), (Trace{"S.Awake", "S.OnEnable"}));
  frames(1);
  EXPECT_EQ(take(), (Trace{"S.Start", "S.Update", "S.LateUpdate"}));
}

}  // namespace
