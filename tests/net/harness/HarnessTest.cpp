// The multi-device harness: lock-step timing and determinism.

#include <gtest/gtest.h>

#include "tests/net/harness/NetTestSupport.h"

namespace net::testing {
namespace {

/// For each of B's "Seq" calls, in arrival order: frames between B sending it and A running it.
std::vector<long> ArrivalFrames(LinkConditions link, uint64_t seed) {
  HarnessOptions o = RoomyOptions();
  o.server.seed = seed;
  Harness h(o);
  Device a = AddDevice(h, "A"), b = AddDevice(h, "B", link);
  for (Device* d : {&a, &b}) d->rec->loadOnJoin = "GamePlay";
  h.Connect(a.w(), "A");
  h.CreateRoom(a.w(), "R");
  h.Connect(b.w(), "B");
  h.JoinRoom(b.w(), "R");
  h.Frames(3);
  std::vector<long> sentAt, frames;
  std::size_t seen = 0;
  auto collect = [&] {
    Receiver* r = ReceiverOf(a, 1);
    for (; seen < r->seq.size(); ++seen)
      frames.push_back(static_cast<long>(a.w().time().frameCount) - sentAt[r->seq[seen]]);
  };
  for (int i = 0; i < 30; ++i) {
    sentAt.push_back(static_cast<long>(a.w().time().frameCount));
    h.On(b.w(), [&] { b.client().FindView(1)->RPC("Seq", RpcTarget::Others, i); });
    h.Frame();
    collect();
  }
  for (int i = 0; i < 60; ++i) {
    h.Frame();
    collect();
  }
  return frames;
}

TEST(HarnessTest, ZeroLatencyTakesOneFrameAndLatencyAddsItsFrames) {
  const std::vector<long> fast = ArrivalFrames(LinkConditions{}, 1);
  ASSERT_EQ(fast.size(), 30u);
  // Sent during frame k, handled by A during frame k + 1.
  EXPECT_EQ(fast, std::vector<long>(30, 1));
  // 90 ms on B's link (the call crosses it once): due in the sixth frame at 60 per second.
  EXPECT_EQ(ArrivalFrames(Link(0.09), 1), std::vector<long>(30, 6));
}

TEST(HarnessTest, SameSeedSameRunOtherSeedOtherTiming) {
  const LinkConditions jitter = Link(0.02, 0.1);
  const std::vector<long> first = ArrivalFrames(jitter, 7);
  EXPECT_EQ(ArrivalFrames(jitter, 7), first);
  EXPECT_NE(ArrivalFrames(jitter, 8), first);
  ASSERT_EQ(first.size(), 30u);
  // Jitter delays each call by 1 to 7 frames more than none would, never less.
  for (long d : first) {
    EXPECT_GE(d, 2);
    EXPECT_LE(d, 9);
  }
}

TEST(HarnessTest, DevicesSeeTheServerClock) {
  Harness h;
  Device a = AddDevice(h, "A");
  ASSERT_TRUE(h.Connect(a.w(), "A"));
  h.Advance(3);
  EXPECT_NEAR(h.Core().Now(), h.Now(), 1e-9);
  EXPECT_NEAR(a.w().time().realtimeSinceStartup, h.Now(), 1e-9);
  EXPECT_NEAR(a.client().ServerTime(), h.Now(), 0.02);
}

}  // namespace
}  // namespace net::testing
