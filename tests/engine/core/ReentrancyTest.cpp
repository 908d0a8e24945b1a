// Components that change the world's lists while the world is walking them: enabling others in
// the middle of a pass, adding components of a type never seen before, spawning objects while
// the world shuts down or switches scenes, adding components during a broadcast.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/World.h"
#include "tests/support/WorldFixture.h"

namespace {

using engine::Component;
using engine::GameObject;

std::vector<std::string>* g_trace = nullptr;
void Note(const std::string& line) {
  if (g_trace) g_trace->push_back(line);
}

// ---- a component enabled during a pass gets that event from the next frame on

enum class Pass { Fixed, Update, Late, Gui };

/// Counts every per-frame event it receives.
class Counted : public Component {
  HUNT_COMPONENT(Counted)
 public:
  void FixedUpdate() override { ++count[0]; }
  void Update() override { ++count[1]; }
  void LateUpdate() override { ++count[2]; }
  void OnGUI() override { ++count[3]; }
  int count[4] = {0, 0, 0, 0};
};

/// Runs `action` once, in the chosen pass of the next frame after it is armed.
class Trigger : public Component {
  HUNT_COMPONENT(Trigger)
 public:
  void FixedUpdate() override { fire(Pass::Fixed); }
  void Update() override { fire(Pass::Update); }
  void LateUpdate() override { fire(Pass::Late); }
  void OnGUI() override { fire(Pass::Gui); }
  Pass pass = Pass::Update;
  std::function<void()> action;

 private:
  void fire(Pass p) {
    if (p != pass || !action) return;
    auto a = std::move(action);
    action = nullptr;
    a();
  }
};

struct EnableCase {
  const char* name;
  Pass pass;
};

class EnableDuringPass : public hunt::test::WorldTest, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(EnableDuringPass, StartedComponentReenabledMidPassWaitsForTheNextFrame) {
  const EnableCase& c = GetParam();
  const int k = static_cast<int>(c.pass);
  world().time().fixedDeltaTime = 0.25f;  // exactly one fixed step per Step(0.25)
  auto* g = GameObject::Create("g");
  auto* trigger = g->AddComponent<Trigger>();
  auto* target = g->AddComponent<Counted>();
  world().Step(0.25);
  ASSERT_EQ(target->count[k], 1);
  target->setEnabled(false);
  world().Step(0.25);
  ASSERT_EQ(target->count[k], 1);

  trigger->pass = c.pass;
  trigger->action = [target] { target->setEnabled(true); };
  world().Step(0.25);
  EXPECT_EQ(target->count[k], 1) << "enabled during the pass, it ran in that same pass";
  world().Step(0.25);
  EXPECT_EQ(target->count[k], 2);
}

INSTANTIATE_TEST_SUITE_P(Passes, EnableDuringPass,
                         ::testing::Values(EnableCase{"FixedUpdate", Pass::Fixed}, EnableCase{"Update", Pass::Update},
                                           EnableCase{"LateUpdate", Pass::Late}, EnableCase{"OnGUI", Pass::Gui}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a type with a new execution order joins the lists in the middle of a pass

class Newcomer : public Component {
  HUNT_COMPONENT(Newcomer)
 public:
  static constexpr int kExecutionOrder = -500;  // a bucket of its own, before everything else
  void Update() override { Note("N.Update"); }
};

class Host : public Component {
  HUNT_COMPONENT(Host)
 public:
  explicit Host(std::string tag) : tag_(std::move(tag)) {}
  void Update() override {
    Note(tag_ + ".Update");
    if (spawn) {
      spawn = false;
      gameObject().AddComponent<Newcomer>();
    }
  }
  bool spawn = false;

 private:
  std::string tag_;
};

class ReentrancyTest : public hunt::test::WorldTest {
 protected:
  ReentrancyTest() { g_trace = &trace; }
  ~ReentrancyTest() override { g_trace = nullptr; }
  std::vector<std::string> take() { return std::exchange(trace, {}); }
  std::vector<std::string> trace;
};

using Trace = std::vector<std::string>;

TEST_F(ReentrancyTest, ComponentOfANewExecutionOrderAddedDuringUpdateDisturbsNoOne) {
  auto* a = GameObject::Create("a")->AddComponent<Host>("A");
  GameObject::Create("b")->AddComponent<Host>("B");
  frames(1);
  take();
  a->spawn = true;
  frames(1);
  EXPECT_EQ(take(), (Trace{"A.Update", "B.Update"}));
  frames(1);
  EXPECT_EQ(take(), (Trace{"N.Update", "A.Update", "B.Update"}));
}

// ---- objects spawned while the world destroys everything

class Witness : public Component {
  HUNT_COMPONENT(Witness)
 public:
  void OnEnable() override { Note("W.OnEnable"); }
  void OnDisable() override { Note("W.OnDisable"); }
  void OnDestroy() override { Note("W.OnDestroy"); }
};

/// Leaves something behind when it is destroyed (a carcass, an effect).
class Spawner : public Component {
  HUNT_COMPONENT(Spawner)
 public:
  void OnDestroy() override { GameObject::Create("leftover")->AddComponent<Witness>(); }
};

/// Hangs something under its own object when it is destroyed.
class ChildSpawner : public Component {
  HUNT_COMPONENT(ChildSpawner)
 public:
  void OnDestroy() override {
    engine::GameObject* child = GameObject::Create("late child", &gameObject());
    child->AddComponent<Witness>();
    lateChild = child;
  }
  static inline engine::Ref<engine::GameObject> lateChild;
};

TEST_F(ReentrancyTest, AChildAddedToADyingTreeIsFreedWithIt) {
  GameObject* parent = GameObject::Create("parent");
  GameObject::Create("child", parent)->AddComponent<ChildSpawner>();
  frames(1);
  engine::Object::Destroy(parent);
  frames(1);
  // The late child was made under an inactive parent: never awoken, and gone with its tree.
  EXPECT_FALSE(ChildSpawner::lateChild);
  EXPECT_EQ(GameObject::Find("late child"), nullptr);
  EXPECT_TRUE(world().objects().empty());
  frames(2);  // nothing dangles: the world keeps stepping (ASan checks the rest)
}

TEST_F(ReentrancyTest, ObjectSpawnedDuringShutdownIsDisabledAndDestroyedToo) {
  GameObject::Create("spawner")->AddComponent<Spawner>();
  frames(1);
  take();
  world().Shutdown();
  EXPECT_EQ(take(), (Trace{"W.OnEnable", "W.OnDisable", "W.OnDestroy"}));
}

TEST_F(ReentrancyTest, ObjectSpawnedByTheOldSceneDuringALoadDoesNotLeakIntoTheNewOne) {
  world().scenes().Register("A", 0, [](engine::World&) { GameObject::Create("spawner")->AddComponent<Spawner>(); });
  world().scenes().Register("B", 1, [](engine::World&) { GameObject::Create("b"); });
  world().scenes().LoadScene("A");
  frames(1);
  world().scenes().LoadScene("B");
  frames(1);
  EXPECT_EQ(take(), (Trace{"W.OnEnable", "W.OnDisable", "W.OnDestroy"}));
  EXPECT_EQ(GameObject::Find("leftover"), nullptr);
  EXPECT_NE(GameObject::Find("b"), nullptr);
}

// ---- components added while the world raises pause or quit on every component

class Pausable : public Component {
  HUNT_COMPONENT(Pausable)
 public:
  explicit Pausable(std::string tag, bool grow = false) : tag_(std::move(tag)), grow_(grow) {}
  void OnApplicationPause(bool paused) override { react(paused ? "Pause" : "Resume"); }
  void OnApplicationQuit() override { react("Quit"); }

 private:
  void react(const char* what) {
    Note(tag_ + "." + what);
    if (grow_) {
      grow_ = false;
      for (int i = 0; i < 8; ++i) gameObject().AddComponent<Pausable>("late");
    }
  }
  std::string tag_;
  bool grow_;
};

struct BroadcastCase {
  const char* name;
  std::function<void(engine::World&)> raise;
  const char* event;
};

class Broadcast : public ReentrancyTest, public ::testing::WithParamInterface<BroadcastCase> {};

TEST_P(Broadcast, ReachesTheComponentsThatWereThereWhenItBegan) {
  auto* g = GameObject::Create("g");
  g->AddComponent<Pausable>("first", /*grow=*/true);
  g->AddComponent<Pausable>("second");
  frames(1);
  take();
  GetParam().raise(world());
  const std::string e = GetParam().event;
  EXPECT_EQ(take(), (Trace{"first." + e, "second." + e}));
}

INSTANTIATE_TEST_SUITE_P(Events, Broadcast,
                         ::testing::Values(BroadcastCase{"Pause", [](engine::World& w) { w.SetPaused(true); }, "Pause"},
                                           BroadcastCase{"QuitAtTheEndOfTheFrame",
                                                         [](engine::World& w) {
                                                           w.application().quitRequested = true;
                                                           w.Frames(1);
                                                         },
                                                         "Quit"},
                                           BroadcastCase{"Shutdown", [](engine::World& w) { w.Shutdown(); }, "Quit"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
