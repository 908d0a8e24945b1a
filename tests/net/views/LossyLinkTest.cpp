// A room of four played over links that lose, double and reorder every transmission, reliable
// ones included: the room ends in the same state as over clean links, only later.

#include <gtest/gtest.h>

#include "tests/net/harness/NetTestSupport.h"

namespace net::testing {
namespace {

using engine::GameObject;

struct LinkCase {
  const char* name;
  LinkConditions link;
};

/// What the room looks like once the play below settled, as one device sees it.
struct Outcome {
  std::vector<int> avatarCalls;  // "Seq" values on the first player's network object, in order
  std::vector<int> sceneCalls;   // "Seq" values on the scene view, in order
  int kills = -1;                // the counter every device added to
  ActorNumber master = 0;
  std::size_t players = 0;
  bool operator==(const Outcome&) const = default;
};

class LossyLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LossyLinks, ARoomOfFourEndsAsOverCleanLinks) {
  const LinkConditions link = GetParam().link;
  Harness h(RoomyOptions());
  std::vector<Device> ds;
  for (const char* name : {"A", "B", "C", "D"}) ds.push_back(AddDevice(h, name, link));
  for (std::size_t i = 0; i < ds.size(); ++i) {
    ds[i].rec->loadOnJoin = "GamePlay";
    ASSERT_TRUE(h.Connect(ds[i].w(), ds[i].w().name(), false, 30));
    // D joins late, after the play below, and must get it from the room's cache.
    if (i == 0) {
      ASSERT_TRUE(h.CreateRoom(ds[i].w(), "R", {}, {}, 30));
    } else if (i < 3) {
      ASSERT_TRUE(h.JoinRoom(ds[i].w(), "R", std::nullopt, 30));
    }
  }
  ASSERT_TRUE(h.Until([&] { return ds[2].client().FindView(1) != nullptr; }, 30));

  // B's avatar with buffered calls, scene calls from everyone, and a counter on C that A, B and
  // C all add to in the same frames.
  int avatar = 0;
  h.On(ds[1].w(), [&] {
    NetworkView* v = Network::Instantiate("Avatar", {}, {})->GetComponent<NetworkView>();
    avatar = v->ViewID();
    for (int i = 0; i < 5; ++i) v->RPC("Seq", RpcTarget::AllBuffered, i);
  });
  for (int round = 0; round < 10; ++round) {
    for (int d = 0; d < 3; ++d)
      h.On(ds[d].w(), [&] {
        Network::Client().FindView(1)->RPC("Seq", RpcTarget::AllBufferedViaServer, round * 10 + d);
        Network::Client().GetPlayer(3)->AddToIntProperty("Kills", 1);
      });
    h.Frame();
  }
  ASSERT_TRUE(h.JoinRoom(ds[3].w(), "R", std::nullopt, 30));
  auto settled = [&] {
    for (Device& d : ds) {
      Receiver* a = ReceiverOf(d, avatar);
      Receiver* s = ReceiverOf(d, 1);
      Player* c = d.client().InRoom() ? d.client().GetPlayer(3) : nullptr;
      const Value* kills = c ? c->CustomProperties().Find("Kills") : nullptr;
      if (!a || !s || a->seq.size() < 5 || s->seq.size() < 30 || !kills || kills->asInt() < 30) return false;
    }
    return true;
  };
  ASSERT_TRUE(h.Until(settled, 60)) << "the play never settled";

  // The master leaves; everyone who stays agrees on the next one.
  h.On(ds[0].w(), [] { Network::LeaveRoom(); });
  ASSERT_TRUE(h.Until(
      [&] {
        for (std::size_t i = 1; i < ds.size(); ++i)
          if (ds[i].client().CurrentRoom()->PlayerCount() != 3 || !ds[i].client().MasterClient() ||
              ds[i].client().MasterClient()->ActorNumber() != 2)
            return false;
        return true;
      },
      60));
  h.Advance(2);  // late copies would show now

  std::vector<Outcome> seen;
  for (std::size_t i = 1; i < ds.size(); ++i) {
    Outcome o;
    o.avatarCalls = ReceiverOf(ds[i], avatar)->seq;
    o.sceneCalls = ReceiverOf(ds[i], 1)->seq;
    o.kills = ds[i].client().GetPlayer(3)->CustomProperties().Find("Kills")->asInt();
    o.master = ds[i].client().MasterClient()->ActorNumber();
    o.players = static_cast<std::size_t>(ds[i].client().CurrentRoom()->PlayerCount());
    seen.push_back(std::move(o));
  }
  // Every device saw each call once and in the room's order (via-server calls are ordered by
  // the server), and all three additions of every round count.
  std::vector<int> avatarExpected{0, 1, 2, 3, 4};
  EXPECT_EQ(seen[0].avatarCalls, avatarExpected);
  EXPECT_EQ(seen[0].kills, 30);
  EXPECT_EQ(seen[0].sceneCalls.size(), 30u);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[0]) << ds[i + 1].w().name();
  std::vector<int> sorted = seen[0].sceneCalls;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "no call twice";
  const LoopbackHub::Counters c = h.Server().Hub().counters();
  if (link.loss > 0) {
    EXPECT_GT(c.retransmitted, 100u) << "reliable traffic was lost and sent again";
    EXPECT_GT(c.duplicatesDropped, 50u) << "copies were dropped";
  } else {
    EXPECT_EQ(c.retransmitted, 0u) << "a clean link never sends anything twice";
  }
}

LinkConditions Lossy() {
  LinkConditions c = Link(0.04, 0.03, 0.2, 0.1, 0.2);
  c.reorderDelay = 0.03;
  return c;
}

const LinkCase kLinks[] = {
    {"Clean", Link(0.04)},
    {"LosingDoublingAndReorderingEverything", Lossy()},
};
INSTANTIATE_TEST_SUITE_P(Links, LossyLinks, ::testing::ValuesIn(kLinks),
                         [](const ::testing::TestParamInfo<LinkCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace net::testing
