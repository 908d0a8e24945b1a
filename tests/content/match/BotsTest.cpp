// Bot hunters in "D av Arozure": their deaths recorded and synchronised, and the creature
// player's win once every hunter is down, bots included.

#include "kits/fps/DamageReceiver.h"
#include "tests/content/match/MatchFixture.h"

namespace match_test {
namespace {

class BotsTest : public MatchTest {
 protected:
  Device rex = Add("Rex"), hana = Add("Hana");
  void SetUp() override {
    // Two humans in a public room of four: two bots fill the free places at the start.
    Host(rex, "Den", GameMode::IAMRUZEZUV, 4);
    Join(hana, "Den");
    ASSERT_TRUE(Until([&] { return rex.me() && rex.me()->IsRuzezuv; }, 8));
    Advance(0.3);
    ASSERT_EQ(rex.bots().size(), 2u);
    ASSERT_EQ(hana.bots().size(), 2u);
  }
  /// Kills bot `i` on the device, with `attacker` credited, as a hit found there would.
  static void KillBot(const Device& d, int i, net::Player* attacker) {
    d.On([&] { d.bots()[static_cast<std::size_t>(i)]->ApplyDamage(100000, attacker); });
  }
  int Deaths(const Device& d, const std::string& bot) {
    const AIManager::BotsStats* r = d.ai()->FindRecord(bot);
    return r ? r->Deaths : -1;
  }
};

TEST_F(BotsTest, TheCreatureWinsOnceWhenItHasKilledTheLastBotAfterTheHunters) {
  hana.On([&] { hana.me()->GetDamage(10000, nullptr); });
  Advance(0.3);
  EXPECT_TRUE(rex.Logged("All Bost Killed FalseNo of player 1   2"));
  EXPECT_FALSE(rex.Logged("i won game ")) << "both bots are still up";

  KillBot(rex, 0, rex.local());
  Advance(0.2);
  EXPECT_FALSE(rex.Logged("i won game "));
  KillBot(rex, 1, rex.local());
  Advance(0.3);
  EXPECT_EQ(rex.Count("i won game "), 1);
  EXPECT_TRUE(rex.hud()->firstSuccessfulldb->activeSelf());
  EXPECT_FALSE(hana.Logged("i won game "));
  EXPECT_EQ(rex.local()->CustomProperties().Find(PropertiesKeys::KillsKey)->asInt(), 2)
      << "each bot credits its killer";
  for (kits::SoldierAI* bot : hana.bots()) EXPECT_TRUE(bot->IsDead()) << "the others see the bots fall";
}

TEST_F(BotsTest, ABotDeathSeenByAnotherClientReachesTheMastersRecord) {
  const std::string name = rex.bots()[0]->botName;
  EXPECT_EQ(hana.ai()->FindRecord(name), nullptr) << "only the master holds records at first";
  rex.On([&] { rex.gm()->SynchBotsToAllPlayers(); });
  Advance(0.2);
  ASSERT_NE(hana.ai()->FindRecord(name), nullptr);
  EXPECT_EQ(hana.ai()->BotsStatistics.size(), 2u);
  EXPECT_EQ(hana.bots()[0]->botName, name) << "the snapshot names the bots the master named";

  KillBot(hana, 0, hana.local());
  Advance(0.3);
  EXPECT_EQ(Deaths(hana, name), 1);
  EXPECT_EQ(Deaths(rex, name), 1) << "\"SyncBotStat\" from the client that saw the death";
  EXPECT_TRUE(rex.bots()[0]->IsDead());
  EXPECT_EQ(Deaths(rex, rex.bots()[1]->botName), 0);
  // An update for a bot the receiver does not know changes nothing.
  hana.On(
      [&] { hana.gm()->networkView()->RPC("SyncBotStat", net::RpcTarget::Others, std::string("Nobody"), uint8_t{1}); });
  Advance(0.2);
  EXPECT_EQ(rex.ai()->BotsStatistics.size(), 2u);
}

}  // namespace
}  // namespace match_test
