// Scenes, templates, worlds side by side, world-local statics, dispatcher, randomness, resources.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "engine/core/PlayerPrefs.h"
#include "engine/core/World.h"
#include "engine/prefs/PrefsStore.h"
#include "tests/support/WorldFixture.h"

namespace {

using engine::Component;
using engine::GameObject;
using engine::World;
using engine::WorldScope;

// Leaves a trace of each awakening in the current world, which lets the tests tell whether, where
// and how often components woke.
class Marker : public Component {
  HUNT_COMPONENT(Marker)
 public:
  // A single C++ static that keeps a separate value for each world. Which one is read depends on
  // the world in scope, so these need a current world.
  static inline engine::WorldLocal<engine::Ref<Marker>> instance;
  static inline engine::WorldLocal<int> created;
  void Awake() override {
    // Overwritten by each Awake, so with several markers in a world the last one to wake is the
    // instance.
    instance = this;
    created.get()++;
  }
};

class SceneTest : public hunt::test::WorldTest {
 protected:
  // Registers a name, a build index and a function that builds the scene. Nothing is created here;
  // the builders run when a load is carried out, and GameObject::Create puts the objects in the
  // current world.
  SceneTest() {
    world().scenes().Register("Splash", 0, [](World&) { GameObject::Create("splash")->AddComponent<Marker>(); });
    world().scenes().Register("Menu", 1, [](World&) { GameObject::Create("menu")->AddComponent<Marker>(); });
  }
};

TEST_F(SceneTest, LoadKeepsSurvivorsDestroysTheRestAndRaisesTheChangeEvent) {
  std::vector<std::pair<std::string, std::string>> changes;
  world().scenes().activeSceneChanged.AddListener([&](engine::Scene a, engine::Scene b) {
    changes.push_back({a.name, b.name});
  });
  world().scenes().LoadScene(0);
  // A load is carried out by stepping a frame, so each one is followed by frames(1) before its
  // objects are looked for.
  frames(1);
  auto* keeper = GameObject::Create("keeper");
  engine::Object::DontDestroyOnLoad(keeper);
  // Held as a Ref and not a raw pointer, because it is tested after its object is gone and then
  // has to read false.
  engine::Ref<GameObject> splash = GameObject::Find("splash");
  ASSERT_TRUE(splash);
  world().scenes().LoadScene("Menu");
  frames(1);
  EXPECT_FALSE(splash);
  // The same object as before, not one rebuilt under the same name.
  EXPECT_EQ(GameObject::Find("keeper"), keeper);
  EXPECT_NE(GameObject::Find("menu"), nullptr);
  EXPECT_EQ((*Marker::instance)->name(), "menu");
  // The first change starts from an empty name, as no scene was active before it.
  EXPECT_EQ(changes, (std::vector<std::pair<std::string, std::string>>{{"", "Splash"}, {"Splash", "Menu"}}));
}

// Follows one load through two frames: after the first it waits at 0.9 with nothing built, and the
// second builds the scene and completes it.
TEST_F(SceneTest, AsyncLoadCompletesAFrameLaterWithProgress) {
  auto op = world().scenes().LoadSceneAsync("Menu");
  ASSERT_TRUE(op);
  EXPECT_FALSE(op->isDone());
  frames(1);
  EXPECT_FALSE(op->isDone());
  EXPECT_FLOAT_EQ(op->progress(), 0.9f);
  EXPECT_EQ(GameObject::Find("menu"), nullptr);
  frames(1);
  EXPECT_TRUE(op->isDone());
  EXPECT_NE(GameObject::Find("menu"), nullptr);
}

TEST_F(SceneTest, UnknownSceneIsLoggedAndNothingChanges) {
  world().scenes().LoadScene("Nowhere");
  frames(1);
  EXPECT_TRUE(world().log().ContainsText("Nowhere"));
  // No scene was loaded before, so the active one stays invalid after the failed request.
  EXPECT_FALSE(world().scenes().activeScene().isValid());
}

TEST_F(SceneTest, TemplatesBuildAWholeTreeBeforeAwake) {
  world().templates().Register("Trap", [](GameObject& root) {
    auto* jaw = GameObject::Create("Jaw", &root);
    jaw->AddComponent<Marker>();
    // Evaluated inside the builder, while the tree is still being put together; the count of 1
    // after Instantiate shows that Awake ran once the builder had returned.
    EXPECT_EQ(Marker::created.get(), 0);  // not awoken while building
  });
  auto* t = world().templates().Instantiate("Trap", {1, 2, 3}, engine::Quaternion::Euler(0, 90, 0));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Marker::created.get(), 1);
  EXPECT_EQ(t->transform().position(), (engine::Vector3{1, 2, 3}));
  // The jaw has no rotation of its own. The root's 90 degrees about y turn forward from +z to +x,
  // and the child follows.
  EXPECT_NEAR(t->transform().Find("Jaw")->forward().x, 1.0f, 1e-5f);
  // An unknown template gives null.
  EXPECT_EQ(world().templates().Instantiate("Nope"), nullptr);
}

engine::WorldOptions named(const char* name) {
  engine::WorldOptions o;
  o.name = name;
  return o;
}

TEST(Worlds, TwoWorldsSteppedTogetherKeepSeparateStatics) {
  World a(named("A"));
  World b(named("B"));
  {
    // Makes a world the current one until the block ends. Create, PlayerPrefs and the world-local
    // statics all act on the current world, hence one block per world.
    WorldScope s(a);
    GameObject::Create("a")->AddComponent<Marker>();
    engine::PlayerPrefs::SetInt("Coins", 5);
  }
  {
    WorldScope s(b);
    // Another world's marker is not visible here, and the coins stored there aren't either, so the
    // given default of 1000 comes back.
    EXPECT_FALSE(Marker::instance.get());
    EXPECT_EQ(engine::PlayerPrefs::GetInt("Coins", 1000), 1000);
    GameObject::Create("b")->AddComponent<Marker>();
    GameObject::Create("b2")->AddComponent<Marker>();
  }
  // Both worlds advance by the same half second, and each counts 30 frames for it, which is 60
  // frames a second.
  World::AdvanceTogether({&a, &b}, 0.5);
  EXPECT_EQ(a.time().frameCount, 30);
  EXPECT_EQ(b.time().frameCount, 30);
  {
    WorldScope s(a);
    EXPECT_EQ(Marker::created.get(), 1);
    EXPECT_EQ((*Marker::instance)->name(), "a");
  }
  {
    WorldScope s(b);
    EXPECT_EQ(Marker::created.get(), 2);
    // Two markers woke in this world, and the later one holds the instance.
    EXPECT_EQ((*Marker::instance)->name(), "b2");
  }
}

TEST(Worlds, SameSeedReplaysTheSameNumbers) {
  // Builds a new world per call, so nothing but the seed links two runs. Both the static Range and
  // the world's own Shuffle feed the list, which puts 50 numbers and 8 cards under comparison.
  auto draw = [](std::uint64_t seed) {
    engine::WorldOptions o;
    o.seed = seed;
    World w(std::move(o));
    WorldScope s(w);
    std::vector<int> v;
    for (int i = 0; i < 50; ++i) v.push_back(engine::Random::Range(0, 100));
    std::vector<int> deck{1, 2, 3, 4, 5, 6, 7, 8};
    w.random().Shuffle(deck);
    v.insert(v.end(), deck.begin(), deck.end());
    return v;
  };
  EXPECT_EQ(draw(7), draw(7));
  EXPECT_NE(draw(7), draw(8));
}

TEST(Random, RangesStayInBounds) {
  engine::RandomSource r(3);
  bool sawMin = false, sawMaxMinusOne = false;
  // For ints the upper bound is left out, so -2 to 3 yields one of five values, and 2000 draws are
  // plenty to see both ends. The float range may return its upper bound.
  for (int i = 0; i < 2000; ++i) {
    int v = r.Range(-2, 3);
    ASSERT_GE(v, -2);
    ASSERT_LT(v, 3);
    sawMin |= v == -2;
    sawMaxMinusOne |= v == 2;
    float f = r.Range(0.5f, 1.5f);
    ASSERT_GE(f, 0.5f);
    ASSERT_LE(f, 1.5f);
  }
  EXPECT_TRUE(sawMin && sawMaxMinusOne);
  // An empty range answers its lower bound.
  EXPECT_EQ(r.Range(4, 4), 4);
}

TEST(DispatcherThreads, WorkFromManyThreadsRunsOnTheWorldInOrderPerThread) {
  World w;
  constexpr int kThreads = 4, kEach = 500;
  // One list per thread, but the queued work that fills them runs while frames are stepped, not on
  // the threads that queued it, so the lists have no lock.
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ready++;
      for (int i = 0; i < kEach; ++i) w.dispatcher().Enqueue([&seen, t, i] { seen[t].push_back(i); });
    });
  // The frame count puts a limit on the wait, so lost work ends in a failed size check below
  // instead of an endless loop.
  while (w.time().frameCount < 10000) {
    w.Frames(1);
    // An empty queue isn't enough to stop: a thread counts as ready before it has queued anything.
    // The total of 4 * 500 = 2000 entries settles it.
    bool done = ready == kThreads && w.dispatcher().pendingCount() == 0;
    std::size_t total = 0;
    for (auto& s : seen) total += s.size();
    if (done && total == kThreads * kEach) break;
  }
  // Joined before the last frame, so whatever was still being queued when the loop ended is in the
  // queue by then and gets its turn.
  for (auto& th : threads) th.join();
  w.Frames(1);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach));
    // Order is promised within one thread only; how the threads interleave is left open.
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i);
  }
}

TEST(Dispatcher, WorkQueuedWhileRunningWaitsForTheNextFrame) {
  World w;
  int runs = 0;
  w.dispatcher().Enqueue([&] {
    ++runs;
    // Queued while the queue is being worked through. If it ran in the same frame, the count would
    // already be 2 after the first one, and work that queues itself again would never let a frame
    // finish.
    w.dispatcher().Enqueue([&] { ++runs; });
  });
  w.Frames(1);
  EXPECT_EQ(runs, 1);
  w.Frames(1);
  EXPECT_EQ(runs, 2);
}

TEST_F(SceneTest, ResourcesRefuseNamesOutsideTheAssetsFolderAndLoadAsync) {
  // Text registered under a name is served from memory, so the loads of "Inline" need no asset on
  // disk.
  world().resources().Register("Inline", "{\"a\":1}");
  EXPECT_EQ(world().resources().Load("Inline"), std::optional<std::string>("{\"a\":1}"));
  // Parent steps and absolute paths come back empty, the same answer as for a missing asset, so
  // callers handle one kind of failure.
  EXPECT_FALSE(world().resources().Load("../CMakeLists.txt"));
  EXPECT_FALSE(world().resources().Load("/etc/passwd"));
  EXPECT_FALSE(world().resources().Load("NoSuchAsset"));
  auto req = world().resources().LoadAsync("Inline");
  // Even text that is already in memory is delivered only after a frame, so callers can't depend
  // on an immediate result.
  EXPECT_FALSE(req->isDone());
  frames(1);
  EXPECT_TRUE(req->isDone());
  EXPECT_TRUE(req->asset.has_value());
}

TEST(Transform, HierarchyKeepsWorldPoseAndEulerRoundTrips) {
  World w;
  WorldScope s(w);
  auto* parent = GameObject::Create("p");
  parent->transform().setPosition({10, 0, 0});
  parent->transform().setRotation(engine::Quaternion::Euler(0, 90, 0));
  auto* child = GameObject::Create("c");
  child->transform().setPosition({10, 0, 5});
  // Parenting keeps the world pose and recomputes the local one. The child stays 5 along world z
  // from the parent, and the parent's turn makes that -5 along its local x.
  child->transform().setParent(&parent->transform());
  EXPECT_NEAR(child->transform().position().z, 5, 1e-4);
  EXPECT_NEAR(child->transform().localPosition().x, -5, 1e-4);  // parent faces +x: world +z is its left
  for (auto e : {engine::Vector3{10, 20, 30}, engine::Vector3{350, 45, 0}, engine::Vector3{0, 270, 180}}) {
    auto q = engine::Quaternion::Euler(e);
    auto back = engine::Quaternion::Euler(q.eulerAngles());
    // Compares the rotations and not the angles, because different Euler triples can describe the
    // same rotation and need not come back as they went in.
    EXPECT_LT(engine::Quaternion::Angle(q, back), 0.01f) << e.x << "," << e.y << "," << e.z;
  }
  // The target lies 15 ahead on world z, so forward must be world +z although the parent is turned
  // by 90 degrees.
  child->transform().LookAt({10, 0, 20});
  EXPECT_NEAR(child->transform().forward().z, 1, 1e-4);
  child->transform().SetAsFirstSibling();
  EXPECT_EQ(child->transform().siblingIndex(), 0);
}

}  // namespace

namespace {

class PauseProbe : public engine::Component {
  HUNT_COMPONENT(PauseProbe)
 public:
  // Records each notice in order, so a missing, doubled or swapped one shows up.
  void OnApplicationPause(bool paused) override { seen.push_back(paused); }
  std::vector<bool> seen;
};

TEST_F(SceneTest, PauseReachesActiveComponentsOnlyAndOpenUrlIsLoggedAndHandedOn) {
  auto* on = GameObject::Create("on")->AddComponent<PauseProbe>();
  auto* off = GameObject::Create("off")->AddComponent<PauseProbe>();
  // Switches off the object and not the component; its probe must then hear of neither the pause
  // nor the resume.
  off->gameObject().SetActive(false);
  world().SetPaused(true);
  world().SetPaused(false);
  EXPECT_EQ(on->seen, (std::vector<bool>{true, false}));
  EXPECT_TRUE(off->seen.empty());

  std::vector<std::string> opened;
  // The address goes to this function, which stands in for the platform, and is logged as well.
  world().application().urlOpener = [&](const std::string& u) { opened.push_back(u); };
  engine::Application::OpenURL("https://example.invalid/store");
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.invalid/store"}));
  EXPECT_TRUE(world().log().Contains("Opening URL: https://example.invalid/store"));
}

TEST(Worlds, QuitFlushesThePreferencesAtTheEndOfTheFrame) {
  // mkdtemp writes the chosen name over the X characters in place, so this has to be a writable
  // array and not a pointer to a literal.
  char dir[] = "/tmp/hunt-quit-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/prefs.db";
  {
    engine::WorldOptions o;
    o.prefs = engine::PrefsStore::Open(path);
    World w(std::move(o));
    WorldScope s(w);
    engine::PlayerPrefs::SetInt("Coins", 42);
    // Asks for the quit only; the writing is left to the frame stepped next.
    engine::Application::Quit();
    w.Frames(1);
    // Read back through a second connection while the world still lives.
    auto other = engine::PrefsStore::Open(path);
    // The world still exists at this point, so the value can't have come from its destructor.
    EXPECT_EQ(other->GetInt("Coins", 0), 42);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// Only one scene ends up active, yet the replaced operation must finish too, or whoever waits for
// it would wait forever.
TEST_F(SceneTest, ALaterAsyncLoadCompletesTheOneItReplaced) {
  auto first = world().scenes().LoadSceneAsync("Splash");
  auto second = world().scenes().LoadSceneAsync("Menu");
  frames(3);
  EXPECT_TRUE(first->isDone());
  EXPECT_TRUE(second->isDone());
  EXPECT_EQ(world().scenes().activeScene().name, "Menu");
}

TEST(Worlds, AHookRemovingItselfDoesNotSkipTheNextOne) {
  World w;
  std::vector<int> ran;
  // Declared before the hook and captured by reference, because the hook needs its own id and
  // AddHook returns that only after the lambda exists.
  std::uint64_t first = 0;
  first = w.AddHook(engine::Phase::BeforeUpdate, [&] {
    ran.push_back(1);
    w.RemoveHook(first);
  });
  w.AddHook(engine::Phase::BeforeUpdate, [&] { ran.push_back(2); });
  w.Frames(2);
  // The first frame runs both hooks and the second only the one that stayed, giving 1, 2, 2. Had
  // the removal shifted the list under the loop, the first 2 would be missing.
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 2}));
}

}  // namespace

namespace {

// ---- quitting: announced once, whatever follows the request

class QuitCounter : public Component {
  HUNT_COMPONENT(QuitCounter)
 public:
  void OnApplicationQuit() override { ++quits; }
  // An ordinary static and not a world-local one, so it can be read after the world has shut down.
  // That is also why each test run sets it back to zero.
  static inline int quits = 0;
};

struct QuitCase {
  const char* name;
  std::function<void(World&)> run;
};

// GoogleTest finds this through the argument's namespace and prints the case by name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }

class OneQuit : public ::testing::TestWithParam<QuitCase> {};

TEST_P(OneQuit, RaisesOnApplicationQuitOncePerComponent) {
  QuitCounter::quits = 0;
  World w;
  {
    WorldScope s(w);
    GameObject::Create("a")->AddComponent<QuitCounter>();
    GameObject::Create("b")->AddComponent<QuitCounter>();
  }
  w.Frames(1);
  // Each case asks to quit in its own way, or not at all, and Shutdown follows in each of them.
  GetParam().run(w);
  w.Shutdown();
  // Two components, told once each. A second announcement anywhere would make it 4.
  EXPECT_EQ(QuitCounter::quits, 2);
}

INSTANTIATE_TEST_SUITE_P(Worlds, OneQuit,
                         ::testing::Values(QuitCase{"ShutdownAlone", [](World&) {}},
                                           QuitCase{"QuitThenFramesThenShutdown",
                                                    [](World& w) {
                                                      {
                                                        // Application::Quit acts on the current world, and
                                                        // the test left its own scope before calling the
                                                        // case.
                                                        WorldScope s(w);
                                                        engine::Application::Quit();
                                                      }
                                                      w.Frames(3);
                                                    }},
                                           QuitCase{"QuitTwice",
                                                    [](World& w) {
                                                      WorldScope s(w);
                                                      engine::Application::Quit();
                                                      w.Frames(1);
                                                      engine::Application::Quit();
                                                      w.Frames(1);
                                                    }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- an immediate load against pending asynchronous ones

class SceneOrderTest : public hunt::test::WorldTest {
 protected:
  // Builds no objects: each scene only adds its letter to a string, which then shows what was
  // built and in which order. The index comes from the letter, so "C" is 'C' - 'A' = 2.
  SceneOrderTest() {
    for (const char* name : {"A", "B", "C"})
      world().scenes().Register(name, name[0] - 'A', [this, name](World&) { built += name; });
  }
  std::string built;
};

TEST_F(SceneOrderTest, AnImmediateLoadCancelsThePendingAsynchronousOnes) {
  auto a = world().scenes().LoadSceneAsync("A");
  auto b = world().scenes().LoadSceneAsync("B");
  world().scenes().LoadScene("C");
  EXPECT_FALSE(b->isDone());  // cancelled when C switches, not before
  frames(1);
  EXPECT_EQ(built, "C");
  EXPECT_EQ(a->status(), engine::AsyncStatus::Cancelled);
  // Both are reported as cancelled: the one already replaced by B as well as B itself.
  EXPECT_EQ(b->status(), engine::AsyncStatus::Cancelled);
  EXPECT_LT(b->progress(), 1.0f);
  // Further frames make sure that no cancelled load turns up late.
  frames(4);
  EXPECT_EQ(built, "C");
  EXPECT_EQ(world().scenes().activeScene().name, "C");
  EXPECT_FALSE(world().scenes().loading());
}

TEST_F(SceneOrderTest, AnAsynchronousLoadAskedAfterTheImmediateOneStillRuns) {
  world().scenes().LoadScene("C");
  auto b = world().scenes().LoadSceneAsync("B");
  frames(3);
  // The order of the requests decides: an immediate load cancels only what was asked before it, so
  // C is built and B follows.
  EXPECT_EQ(built, "CB");
  EXPECT_EQ(b->status(), engine::AsyncStatus::Succeeded);
  EXPECT_FLOAT_EQ(b->progress(), 1.0f);
}

class Waiter : public Component {
  HUNT_COMPONENT(Waiter)
 public:
  // Takes the shared pointer by value, so the coroutine holds its own copy and the operation lives
  // for as long as the wait does.
  engine::Routine Wait(std::shared_ptr<engine::AsyncOperation> op) {
    co_await *op;
    resumed = true;
  }
  bool resumed = false;
};

TEST_F(SceneOrderTest, AnUnknownSceneGivesAFailedOperationThatARoutineCanAwait) {
  // Failures by name and by build index both give a real operation, finished from the start, so
  // callers need no null check before awaiting.
  for (auto op : {world().scenes().LoadSceneAsync("Nowhere"), world().scenes().LoadSceneAsync(42)}) {
    ASSERT_NE(op, nullptr);
    EXPECT_TRUE(op->isDone());
    EXPECT_EQ(op->status(), engine::AsyncStatus::Failed);
    auto* waiter = GameObject::Create("waiter")->AddComponent<Waiter>();
    waiter->StartCoroutine(waiter->Wait(op));
    // True without stepping a frame: awaiting a finished operation doesn't suspend, and
    // StartCoroutine runs the routine at once up to its first real wait.
    EXPECT_TRUE(waiter->resumed);
  }
  EXPECT_TRUE(world().log().ContainsText("Scene 'Nowhere' couldn't be loaded"));
  EXPECT_TRUE(world().log().ContainsText("build index 42"));
  frames(2);
  // The failed requests leave nothing behind for later frames to pick up.
  EXPECT_EQ(built, "");
  EXPECT_FALSE(world().scenes().loading());
}

}  // namespace
