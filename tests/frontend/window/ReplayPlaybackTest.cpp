// The pace of a replay watched in the window: the clock text, play and pause, the speeds,
// one frame at a time, seeking both ways and the end of the recording. No window is needed.

#include <gtest/gtest.h>

#include <memory>

#include "engine/core/World.h"
#include "frontend/replay/Recording.h"
#include "frontend/window/ReplayPlayback.h"

namespace {

using frontend::ReplayPlayback;
namespace replay = frontend::replay;

// `frames` frames of `dt` seconds on a bare world (nothing prepared: only the pace matters).
std::shared_ptr<const replay::Recording> framesOnly(int frames, double dt = 1.0 / 60) {
  auto r = std::make_shared<replay::Recording>();
  r->header.device = "pace";
  r->header.screenWidth = 640;
  r->header.screenHeight = 360;
  for (int i = 1; i <= frames; ++i)
    r->records.push_back(replay::FrameRecord{static_cast<std::uint64_t>(i), dt, 640, 360});
  r->records.push_back(replay::EndRecord{static_cast<std::uint64_t>(frames), ""});
  return r;
}

ReplayPlayback playbackOf(int frames, double dt = 1.0 / 60) {
  return ReplayPlayback(framesOnly(frames, dt), [](engine::World&) {});
}

TEST(ReplayClock, MinutesAndSeconds) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0, "00:00"}, {59.99, "00:59"}, {61, "01:01"}, {3600, "60:00"}, {6000.5, "100:00"}, {-3, "00:00"}};
  for (const auto& c : cases) EXPECT_EQ(frontend::FormatClock(c.seconds), c.text) << c.seconds;
  ReplayPlayback p = playbackOf(150, 0.5);  // 75 s
  p.SeekTo(20);
  EXPECT_EQ(p.ClockText(), "00:10 / 01:15");
  ReplayPlayback sixty = playbackOf(300);  // 300 frames of 1/60 s add up to a hair under 5 s
  EXPECT_EQ(sixty.ClockText(), "00:00 / 00:05");
}

TEST(ReplayPace, EachSpeedPlaysItsShareOfTheRecordedFrames) {
  // 60 drawn pictures of 1/60 s: one second of wall time.
  const struct {
    int speedIndex;
    std::uint64_t frames;
  } cases[] = {{0, 15}, {1, 30}, {2, 60}, {3, 120}, {4, 240}, {5, 480}};
  for (const auto& c : cases) {
    ReplayPlayback p = playbackOf(1000);
    p.SetSpeedIndex(c.speedIndex);
    int most = 0;
    for (int i = 0; i < 60; ++i) most = std::max(most, p.Advance(1.0 / 60));
    EXPECT_EQ(p.frame(), c.frames) << p.speed() << "x";
    EXPECT_EQ(most, static_cast<int>(std::ceil(p.speed()))) << "frames per picture at " << p.speed() << "x";
  }
  ReplayPlayback p = playbackOf(10);
  p.SetSpeedIndex(99);
  EXPECT_EQ(p.speed(), 8);
  p.Slower();
  EXPECT_EQ(p.speed(), 4);
  p.SetSpeedIndex(-5);
  p.Slower();
  EXPECT_EQ(p.speed(), 0.25);
}

TEST(ReplayPace, FollowsTheRecordedFrameTimesAndCatchesUpOnlySoFar) {
  // Frames of 0.1 s: a picture every 1/60 s plays one every sixth picture.
  ReplayPlayback p = playbackOf(100, 0.1);
  for (int i = 0; i < 5; ++i) p.Advance(1.0 / 60);
  EXPECT_EQ(p.frame(), 0u);
  p.Advance(1.0 / 60);
  EXPECT_EQ(p.frame(), 1u);
  // A window held still for ten seconds makes up a quarter of a second, not ten.
  EXPECT_EQ(p.Advance(10), 2);
  EXPECT_EQ(p.Advance(-1), 0);
}

TEST(ReplayPace, PauseStepAndTheEnd) {
  ReplayPlayback p = playbackOf(5);
  p.SetPlaying(false);
  EXPECT_EQ(p.Advance(1), 0) << "paused";
  EXPECT_TRUE(p.StepFrame());
  EXPECT_EQ(p.frame(), 1u);
  p.SetPlaying(true);
  p.SetSpeedIndex(5);
  p.Advance(1);
  EXPECT_EQ(p.frame(), 5u);
  EXPECT_FALSE(p.playing()) << "the end pauses";
  EXPECT_FALSE(p.StepFrame());
  const int replays = p.replaysStarted();
  p.SetPlaying(true);  // at the end: from the beginning again
  EXPECT_EQ(p.frame(), 0u);
  EXPECT_TRUE(p.playing());
  EXPECT_EQ(p.replaysStarted(), replays + 1);
}

TEST(ReplayPace, SeekingBackStartsAgainAndForwardPlaysOn) {
  ReplayPlayback p = playbackOf(300);
  const engine::World* first = &p.world();
  p.SeekTo(200);
  EXPECT_EQ(p.frame(), 200u);
  EXPECT_EQ(&p.world(), first) << "forward: the same replay played on";
  EXPECT_EQ(p.world().time().frameCount, 200);
  p.SeekTo(50);
  EXPECT_EQ(p.frame(), 50u);
  EXPECT_EQ(p.replaysStarted(), 2);
  EXPECT_EQ(p.world().time().frameCount, 50) << "a new replay played to the frame";
  EXPECT_NEAR(p.seconds(), 50.0 / 60, 1e-9);
  EXPECT_TRUE(p.playing()) << "seeking while playing plays on";
  p.SeekTo(100000);
  EXPECT_EQ(p.frame(), 300u) << "cut to the recording";
  EXPECT_FALSE(p.playing()) << "the end pauses";
  // Back from the end it stays paused; playing goes on from the frame reached, at the pace.
  p.SeekTo(10);
  EXPECT_FALSE(p.playing());
  p.SetPlaying(true);
  p.Advance(1.0 / 60);
  EXPECT_EQ(p.frame(), 11u);
}

}  // namespace
