// Routines and delayed calls by name: timing, stopping, and what deactivation does to each.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/Scheduler.h"
#include "engine/core/World.h"
#include "tests/support/WorldFixture.h"

namespace {

using engine::Component;
using engine::GameObject;
using engine::Routine;

// Starts coroutines and calls by name on one component and checks when each of them resumes or
// fires. The routines of Clock record what they did, as frame numbers, times or text, in its own
// vectors or in one that the test passes in. A test reaches the component through
// RoutineTest::clock(), hands a routine to StartCoroutine, moves the world with frames() or
// advance() and compares the records. StartCoroutine runs a routine up to its first wait at once;
// the rest happens while frames are stepped.
class Clock : public Component {
  HUNT_COMPONENT(Clock)
 public:
  // Invoke finds a method by its registered name, so Tick has to be listed here; a name that is
  // not listed is only logged.
  static void Reflect(engine::TypeBuilder<Clock>& t) { t.method("Tick", &Clock::Tick); }
  void Tick() { ticks.push_back(engine::Time::frameCount()); }

  Routine Every(double seconds, int times) {
    for (int i = 0; i < times; ++i) {
      // Each wait begins when the previous one has ended, so the times of the resumes build on
      // each other.
      co_await engine::WaitForSeconds(seconds);
      resumes.push_back(engine::Time::timeAsDouble());
    }
  }
  Routine Frames(int n) {
    for (int i = 0; i < n; ++i) {
      co_await engine::NextFrame();
      frames.push_back(engine::Time::frameCount());
    }
  }
  // The tag is taken by value because the coroutine keeps its parameters across the wait. The
  // vector is only pointed to and must outlive the routine.
  Routine Step(std::vector<std::string>* out, std::string tag) {
    out->push_back(tag + ".begin");
    co_await engine::NextFrame();
    out->push_back(tag + ".end");
  }
  Routine Outer(std::vector<std::string>* out) {
    out->push_back("outer.begin");
    // Suspends this routine until the inner one has finished, not just for a frame.
    co_await StartCoroutine(Step(out, "inner"));
    out->push_back("outer.end");
  }
  Routine EndOfFrame(std::vector<std::string>* out) {
    co_await engine::WaitForEndOfFrame();
    out->push_back("eof");
  }
  Routine Realtime(double s) {
    co_await engine::WaitForSecondsRealtime(s);
    realDone = true;
  }
  void LateUpdate() override {
    // Silent unless a test sets log, so the other tests get no entries from it.
    if (log) log->push_back("late");
  }

  std::vector<int> ticks;
  std::vector<double> resumes;
  std::vector<int> frames;
  std::vector<std::string>* log = nullptr;
  bool realDone = false;
};

class RoutineTest : public hunt::test::WorldTest {
 protected:
  Clock& clock() {
    // Created on first use, in the world's state at that moment. The raw pointer is kept, so
    // clock() must not be used once the object has been destroyed.
    if (!clock_) clock_ = GameObject::Create("clock")->AddComponent<Clock>();
    return *clock_;
  }
  Clock* clock_ = nullptr;
};

TEST_F(RoutineTest, RepeatedTenthOfASecondUnderSixtiethSteps) {
  // Started at time 0 before the first frame: each wait of 0.1 s is six frames of 1/60 s.
  clock().StartCoroutine(clock().Every(0.1, 5));
  advance(0.5 + 1e-9);
  ASSERT_EQ(clock().resumes.size(), 5u);
  // Resume i is due at 0.1 * (i + 1) s, so the last one, i = 4, falls at 0.5 s.
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(clock().resumes[i], 0.1 * (i + 1), 1e-9) << "resume " << i;
  advance(1.0);
  EXPECT_EQ(clock().resumes.size(), 5u);
}

TEST_F(RoutineTest, NextFrameResumesOncePerFrameNeverTheSameFrame) {
  frames(3);
  clock().StartCoroutine(clock().Frames(3));
  frames(5);
  // Three frames had passed at the start, so the first resume is in frame 4. The routine ends
  // after frame 6, although two more frames are run.
  EXPECT_EQ(clock().frames, (std::vector<int>{4, 5, 6}));
}

TEST_F(RoutineTest, NestedRoutineIsAwaitedAndEndOfFrameFollowsLateUpdate) {
  std::vector<std::string> out;
  clock().log = &out;
  frames(1);
  // The first frame has already written "late"; only what follows the two starts matters.
  out.clear();
  clock().StartCoroutine(clock().Outer(&out));
  clock().StartCoroutine(clock().EndOfFrame(&out));
  EXPECT_EQ(out, (std::vector<std::string>{"outer.begin", "inner.begin"}));
  frames(1);
  // The end of the inner routine resumes the outer one in the same frame, before LateUpdate.
  EXPECT_EQ(out, (std::vector<std::string>{"outer.begin", "inner.begin", "inner.end", "outer.end", "late", "eof"}));
}

TEST_F(RoutineTest, StopByHandleNameAndAll) {
  auto h = clock().StartCoroutine(clock().Frames(10));
  clock().StartCoroutine("named", clock().Every(0.05, 100));
  EXPECT_TRUE(h.running());
  frames(2);
  clock().StopCoroutine(h);
  EXPECT_FALSE(h.running());
  clock().StopCoroutine("named");
  const auto framesSeen = clock().frames.size();
  const auto resumesSeen = clock().resumes.size();
  // Without the stops, 30 frames would add both frame and timed resumes, since 0.05 s are only
  // three frames.
  frames(30);
  EXPECT_EQ(clock().frames.size(), framesSeen);
  EXPECT_EQ(clock().resumes.size(), resumesSeen);
  clock().StartCoroutine(clock().Frames(10));
  clock().StopAllCoroutines();
  frames(3);
  EXPECT_EQ(clock().frames.size(), framesSeen);
}

TEST_F(RoutineTest, RealtimeWaitIgnoresTimeScale) {
  // Frames go on while scaled time stands still, so only the realtime wait can end.
  engine::Time::setTimeScale(0);
  clock().StartCoroutine(clock().Every(0.1, 1));
  clock().StartCoroutine(clock().Realtime(0.1));
  advance(1.0);
  EXPECT_TRUE(clock().realDone);
  EXPECT_TRUE(clock().resumes.empty());
}

TEST_F(RoutineTest, StartingOnAnInactiveObjectIsRefusedWithALogLine) {
  clock().gameObject().SetActive(false);
  auto h = clock().StartCoroutine("Frames", clock().Frames(1));
  EXPECT_FALSE(h);
  EXPECT_TRUE(
      world().log().Contains("Coroutine 'Frames' couldn't be started because the game object 'clock' is inactive!"));
}

// What deactivating or destroying an object does to its routines and its delayed calls.
struct DeactivationCase {
  const char* name;
  bool destroy;
  int expectTicks;
};

class DeactivationTest : public RoutineTest, public ::testing::WithParamInterface<DeactivationCase> {};

TEST_P(DeactivationTest, RoutinesStopAndDelayedCallsGoOnOnlyWhileAlive) {
  const auto& c = GetParam();
  clock().StartCoroutine(clock().Frames(100));
  // Due after 30 frames, so the call is still pending when the object is switched off or destroyed
  // after two.
  clock().Invoke("Tick", 0.5f);
  frames(2);
  if (c.destroy)
    engine::Object::Destroy(&clock().gameObject());
  else
    clock().gameObject().SetActive(false);
  // A destroyed object is freed at the end of this frame. From here on its branch may ask only the
  // world, not clock().
  frames(1);
  if (!c.destroy) {
    EXPECT_EQ(clock().frames.size(), 2u);  // the routine stopped with the deactivation
    advance(1.0);
    EXPECT_EQ(static_cast<int>(clock().ticks.size()), c.expectTicks);
    EXPECT_EQ(clock().frames.size(), 2u);
    // Reactivating does not bring the routine back.
    clock().gameObject().SetActive(true);
    frames(3);
    EXPECT_EQ(clock().frames.size(), 2u);
  } else {
    advance(1.0);  // the delayed call died with the component: nothing runs, nothing crashes
    EXPECT_EQ(world().scheduler().count(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(All, DeactivationTest,
                         ::testing::Values(DeactivationCase{"deactivated", false, 1},
                                           DeactivationCase{"destroyed", true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RoutineTest, InvokeByNameCancelAndIsInvoking) {
  clock().Invoke("Tick", 0.25f);
  EXPECT_TRUE(clock().IsInvoking("Tick"));
  advance(0.25);
  // 0.25 s from time 0 are 15 frames.
  EXPECT_EQ(clock().ticks, (std::vector<int>{15}));
  EXPECT_FALSE(clock().IsInvoking("Tick"));

  clock().Invoke("Tick", 0.1f);
  clock().Invoke("Tick", 0.2f);
  // One cancel removes both pending calls of that name, so the count stays at the single tick from
  // before.
  clock().CancelInvoke("Tick");
  advance(0.5);
  EXPECT_EQ(clock().ticks.size(), 1u);

  clock().InvokeRepeating("Tick", 0.0f, 0.5f);
  advance(1.2);
  // The first tick of this test plus three repeats make 4; the next repeat would be due at 1.5 s.
  EXPECT_EQ(clock().ticks.size(), 4u);  // at 0, 0.5 and 1.0 after the call
  // Without a name, both calls cover every pending call of the component.
  clock().CancelInvoke();
  EXPECT_FALSE(clock().IsInvoking());
}

TEST_F(RoutineTest, UnknownInvokeNameIsLogged) {
  clock().Invoke("Missing", 0.1f);
  // The name is looked up when Invoke is called, so the line is there before any frame has run.
  EXPECT_TRUE(world().log().Contains("Trying to Invoke method: Clock.Missing couldn't be called."));
  EXPECT_FALSE(clock().IsInvoking("Missing"));
}

TEST_F(RoutineTest, TimeScaleZeroFreezesDelayedCallsAndScaledWaits) {
  clock().Invoke("Tick", 0.1f);
  clock().StartCoroutine(clock().Every(0.1, 1));
  engine::Time::setTimeScale(0);
  advance(2.0);
  EXPECT_TRUE(clock().ticks.empty());
  EXPECT_TRUE(clock().resumes.empty());
  engine::Time::setTimeScale(1);
  // None of the 2 s spent at scale 0 counted: both the call and the wait still need their full 0.1
  // s.
  advance(0.1);
  EXPECT_EQ(clock().ticks.size(), 1u);
  EXPECT_EQ(clock().resumes.size(), 1u);
}

}  // namespace
