// A player whose link is cut in a room that keeps places takes the same place back by itself:
// the same actor and objects, every call and change it missed once and in order, what it sent
// into the dead link sent again, and the others undisturbed.

#include <gtest/gtest.h>

#include <random>

#include "tests/net/harness/NetTestSupport.h"

namespace net::testing {
namespace {

RoomOptions KeepingPlaces() {
  RoomOptions o = Options(4);
  o.playerTtlMs = 60'000;
  return o;
}

/// A, B and C in room "R" on the GamePlay scene (its scene view 1 carries a Receiver).
struct Room3 {
  explicit Room3(LinkConditions link) : h(RoomyOptions()) {
    for (const char* name : {"A", "B", "C"}) ds.push_back(AddDevice(h, name, link));
    for (std::size_t i = 0; i < ds.size(); ++i) {
      ds[i].rec->loadOnJoin = "GamePlay";
      EXPECT_TRUE(h.Connect(ds[i].w(), ds[i].w().name(), false, 10));
      if (i == 0)
        EXPECT_TRUE(h.CreateRoom(ds[i].w(), "R", KeepingPlaces(), {}, 10));
      else
        EXPECT_TRUE(h.JoinRoom(ds[i].w(), "R", std::nullopt, 10));
    }
    EXPECT_TRUE(h.Until([&] { return Settled(); }, 10));
  }
  Device& A() { return ds[0]; }
  Device& B() { return ds[1]; }
  Device& C() { return ds[2]; }
  /// Every device is in the room on its scene, with every player active.
  bool Settled() {
    for (Device& d : ds) {
      RoomClient& c = d.client();
      if (c.State() != NetworkClientState::Joined || !ReceiverOf(d, 1) || c.PlayerList().size() != ds.size())
        return false;
      for (Player* p : c.PlayerList())
        if (p->IsInactive()) return false;
    }
    return true;
  }
  /// Device `d` calls Seq(value) on the scene view through the server (so every device sees
  /// one order).
  void Call(Device& d, int value) {
    h.On(d.w(), [&] { d.client().FindView(1)->RPC("Seq", RpcTarget::AllViaServer, value); });
  }

  Harness h;
  std::vector<Device> ds;
};

TEST(Rejoin, ACutPlayerTakesItsPlaceBackWithEverythingItMissed) {
  LinkConditions link;
  link.latency = 0.02;
  link.giveUpAfter = 2;
  Room3 r(link);
  const ActorNumber bActor = r.B().client().LocalActor();
  int avatar = 0;
  r.h.On(r.B().w(), [&] { avatar = Network::Instantiate("Avatar", {}, {})->GetComponent<NetworkView>()->ViewID(); });
  r.Call(r.A(), 1);
  r.h.Advance(0.5);

  r.h.CutLink(r.B().w(), true);
  r.Call(r.B(), 2);  // into the dead link
  r.Call(r.A(), 3);
  r.h.On(r.A().w(), [&] {
    r.A().client().CurrentRoom()->SetCustomProperties(Hashtable{{PropertyKey("round"), Value(int32_t{2})}});
  });
  ASSERT_TRUE(r.h.Until([&] { return r.B().client().IsReconnecting(); }, 10));
  ASSERT_TRUE(r.h.Until([&] { return r.A().rec->Has("OnPlayerActivityChanged B inactive"); }, 10));
  EXPECT_EQ(r.A().client().State(), NetworkClientState::Joined);
  r.Call(r.A(), 4);
  r.h.Advance(1);
  r.h.CutLink(r.B().w(), false);
  ASSERT_TRUE(r.h.Until([&] { return r.Settled(); }, 10));
  r.h.Advance(0.5);

  EXPECT_EQ(r.B().client().LocalActor(), bActor);
  EXPECT_TRUE(r.B().rec->Has("OnReconnecting"));
  EXPECT_TRUE(r.B().rec->Has("OnRejoinedRoom"));
  EXPECT_FALSE(r.B().rec->Has("OnLeftRoom"));
  EXPECT_TRUE(r.A().rec->Has("OnPlayerActivityChanged B active"));
  const std::vector<int> expected = ReceiverOf(r.A(), 1)->seq;
  EXPECT_EQ(expected.size(), 4u);
  for (Device* d : {&r.B(), &r.C()}) EXPECT_EQ(ReceiverOf(*d, 1)->seq, expected) << d->w().name();
  const Value* round = r.B().client().CurrentRoom()->CustomProperties().Find(PropertyKey("round"));
  ASSERT_NE(round, nullptr);
  EXPECT_EQ(round->asInt(), 2);
  for (Device* d : {&r.A(), &r.C()}) {
    NetworkView* v = d->client().FindView(avatar);
    ASSERT_NE(v, nullptr) << d->w().name();
    EXPECT_EQ(v->OwnerActorNr(), bActor);
  }
  ASSERT_NE(r.B().client().FindView(avatar), nullptr);
  EXPECT_TRUE(r.B().client().FindView(avatar)->IsMine());
}

TEST(Rejoin, APlayerWhoCannotComeBackInTimeLeavesTheRoom) {
  LinkConditions link;
  link.giveUpAfter = 1;
  Room3 r(link);
  r.h.On(r.B().w(), [&] { r.B().client().Settings().rejoinSeconds = 3; });
  r.h.CutLink(r.B().w(), true);
  ASSERT_TRUE(r.h.Until([&] { return r.B().client().IsReconnecting(); }, 10));
  ASSERT_TRUE(r.h.Until([&] { return !r.B().client().IsReconnecting(); }, 10));
  EXPECT_FALSE(r.B().client().InRoom());
  EXPECT_TRUE(r.B().rec->Has("OnLeftRoom"));
  EXPECT_TRUE(r.B().rec->Has("OnDisconnected ClientTimeout"));
}

// Seeded trials: calls from everyone all the time, B's link cut at a random moment for a
// random while (sometimes shorter than it takes either end to notice, sometimes longer).
TEST(Rejoin, SeededTrialsOfACutAtARandomMomentLoseAndDoubleNothing) {
  constexpr int kTrials = 1000;
  int rejoined = 0, unnoticed = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    std::mt19937 rng(static_cast<uint32_t>(trial));
    LinkConditions link;
    link.latency = std::uniform_real_distribution<double>(0, 0.03)(rng);
    link.giveUpAfter = 0.5;
    Room3 r(link);
    ASSERT_TRUE(r.Settled()) << "trial " << trial;
    const ActorNumber bActor = r.B().client().LocalActor();
    const int cutAt = std::uniform_int_distribution<int>(1, 30)(rng);
    const int cutFrames = std::uniform_int_distribution<int>(1, 90)(rng);
    int sent = 0;
    for (int frame = 0; frame < 150; ++frame) {
      if (frame == cutAt) r.h.CutLink(r.B().w(), true);
      if (frame == cutAt + cutFrames) r.h.CutLink(r.B().w(), false);
      if (frame % 3 == 0)
        for (std::size_t d = 0; d < r.ds.size(); ++d) r.Call(r.ds[d], static_cast<int>(d) * 1000 + sent);
      sent += frame % 3 == 0;
      r.h.Frame();
    }
    ASSERT_TRUE(r.h.Until([&] { return r.Settled(); }, 30)) << "trial " << trial;
    r.h.Advance(0.5);
    (r.B().rec->Has("OnRejoinedRoom") ? rejoined : unnoticed)++;
    ASSERT_EQ(r.B().client().LocalActor(), bActor) << "trial " << trial;
    const std::vector<int>& a = ReceiverOf(r.A(), 1)->seq;
    ASSERT_EQ(a.size(), r.ds.size() * static_cast<std::size_t>(sent)) << "trial " << trial;
    for (std::size_t d = 0; d < r.ds.size(); ++d) {
      std::vector<int> from;
      for (int v : a)
        if (v / 1000 == static_cast<int>(d)) from.push_back(v % 1000);
      std::vector<int> inOrder(static_cast<std::size_t>(sent));
      for (int i = 0; i < sent; ++i) inOrder[static_cast<std::size_t>(i)] = i;
      ASSERT_EQ(from, inOrder) << "trial " << trial << ": calls of device " << d;
    }
    for (Device* d : {&r.B(), &r.C()})
      ASSERT_EQ(ReceiverOf(*d, 1)->seq, a) << "trial " << trial << " on " << d->w().name();
    ASSERT_FALSE(r.A().rec->Has("OnLeftRoom") || r.C().rec->Has("OnLeftRoom") || r.B().rec->Has("OnLeftRoom"))
        << "trial " << trial;
  }
  EXPECT_GT(rejoined, kTrials / 2) << "most cuts are long enough to be noticed";
  std::printf("%d trials: %d rejoined, %d cuts too short to notice\n", kTrials, rejoined, unnoticed);
}

}  // namespace
}  // namespace net::testing
