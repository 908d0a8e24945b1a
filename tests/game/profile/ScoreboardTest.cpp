// Kills, deaths and score over the room's player properties, across devices.

#include <gtest/gtest.h>

#include "game/profile/PlayerProperties.h"
#include "game/profile/PropertiesKeys.h"
#include "net/Harness.h"
#include "net/client/Network.h"

namespace {

using net::Network;

// Two devices share one room, and a player's kills, deaths and score are written on one and read
// on the other. The fixture has Anna on device a create the room and Ben on device b join it. Each
// test then posts or sets properties through h.On, which picks the device that acts, and runs
// frames so that the change can travel before it is read.
class ScoreboardTest : public ::testing::Test {
 protected:
  ScoreboardTest() : a(h.AddDevice("A")), b(h.AddDevice("B")) {
    EXPECT_TRUE(h.Connect(a, "Anna"));
    EXPECT_TRUE(h.CreateRoom(a, "R"));
    EXPECT_TRUE(h.Connect(b, "Ben"));
    EXPECT_TRUE(h.JoinRoom(b, "R"));
    h.Frames(3);
  }
  /// Anna's player as the given device sees it.
  net::Player* anna(engine::World& w) {
    return h.On(w, []() -> net::Player* {
      for (net::Player* p : Network::PlayerList())
        if (p->NickName() == "Anna") return p;
      return nullptr;
    });
  }
  // Declared before a and b because members are built in this order, and both references are
  // initialised by calls to h.AddDevice.
  net::Harness h;
  engine::World& a;
  engine::World& b;
};

TEST_F(ScoreboardTest, NeverCreditedIsZeroAndAPostIsSeenEverywhere) {
  ASSERT_NE(anna(b), nullptr);
  EXPECT_EQ(PlayerProperties::GetKills(anna(b)), 0);
  EXPECT_EQ(PlayerProperties::GetDeaths(anna(b)), 0);
  EXPECT_EQ(PlayerProperties::GetPlayerScore(anna(b)), 0);
  h.On(b, [&] {
    PlayerProperties::PostKill(anna(b), 1);
    PlayerProperties::PostDeaths(anna(b), 2);
    PlayerProperties::PostScore(anna(b), 500);
  });
  h.Frames(10);
  for (engine::World* w : {&a, &b}) {
    EXPECT_EQ(PlayerProperties::GetKills(anna(*w)), 1) << w->name();
    EXPECT_EQ(PlayerProperties::GetDeaths(anna(*w)), 2) << w->name();
    EXPECT_EQ(PlayerProperties::GetPlayerScore(anna(*w)), 500) << w->name();
  }
}

TEST_F(ScoreboardTest, TwoDevicesCreditingOnePlayerAtOnceBothCount) {
  for (int round = 0; round < 3; ++round) {
    // Both devices post before the frame runs, so neither has seen the other's kill yet. If each
    // wrote its own old count plus one, a kill would be lost in a round; three rounds of two posts
    // must give 6.
    h.On(a, [&] { PlayerProperties::PostKill(anna(a), 1); });
    h.On(b, [&] { PlayerProperties::PostKill(anna(b), 1); });
    h.Frame();
  }
  h.Frames(30);
  EXPECT_EQ(PlayerProperties::GetKills(anna(a)), 6);
  EXPECT_EQ(PlayerProperties::GetKills(anna(b)), 6);
}

TEST_F(ScoreboardTest, AStringUnderKillsIsNotACountAndRoleTagsTheName) {
  h.On(a, [] {
    Network::LocalPlayer()->SetCustomProperties(
        net::Hashtable{{PropertiesKeys::KillsKey, net::Value("3")}, {PropertiesKeys::UserRole, net::Value("Admin")}});
  });
  h.Frames(10);
  EXPECT_EQ(PlayerProperties::GetKills(anna(b)), 0);
  EXPECT_EQ(PlayerProperties::NickNameAndRole(anna(b)), "<b>Admin</b> Anna");
  // Ben is the only other player on Anna's device, and he has set no role, so his name stays
  // untagged.
  net::Player* ben = h.On(a, [] { return Network::PlayerListOthers().front(); });
  EXPECT_EQ(PlayerProperties::NickNameAndRole(ben), "Ben");
  EXPECT_EQ(PlayerProperties::GetKills(nullptr), 0);
  h.On(a, [] { PlayerProperties::PostKill(nullptr, 1); });
  EXPECT_TRUE(a.log().ContainsText("no player"));
}

}  // namespace
