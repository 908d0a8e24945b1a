// The HUD's end-of-match sequences: success (1000 coins at once, the results table 4 s later
// with 1000 + 500 x kills for the local player, the final panel 1 s after that), the double
// reward, the "D av Arozure" table that lists only the local player's side, and the lobby
// button.

#include "engine/ui/Graphics.h"
#include "game/profile/PlayerProperties.h"
#include "tests/content/match/MatchFixture.h"

namespace match_test {
namespace {

int Coins(const Device& d) {
  return d.On([] { return Constants::Coins(); });
}

/// The shown rows of the results table, as "rank|name|kills".
std::vector<std::string> Rows(const Device& d) {
  std::vector<std::string> rows;
  for (engine::Transform* row : d.hud()->gameCompleteNameContent->transform().children()) {
    if (!row->gameObject().activeSelf()) continue;
    auto cell = [&](int i) { return row->GetChild(i)->gameObject().GetComponent<engine::Text>()->text; };
    rows.push_back(cell(0) + "|" + cell(1) + "|" + cell(3));
  }
  return rows;
}

engine::Color RowColour(const Device& d, const std::string& nick) {
  for (engine::Transform* row : d.hud()->gameCompleteNameContent->transform().children())
    if (row->gameObject().activeSelf() && row->GetChild(1)->gameObject().GetComponent<engine::Text>()->text == nick)
      return row->gameObject().GetComponent<engine::Image>()->color;
  return {};
}

void Kill(const Device& master, int creature, net::Player* attacker) {
  master.On([&] {
    master.creatures()[static_cast<std::size_t>(creature)]->GetComponent<RuzezuvHandler>()->SendDamage(100000,
                                                                                                       attacker);
  });
}

TEST_F(MatchTest, TheSuccessSequencePaysOutWithItsTimingsAndRanksThePlayersByKills) {
  Device a = Add("Anna"), b = Add("Ben");
  Host(a, "Hall", GameMode::COOPS);
  Join(b, "Hall");
  Advance(0.5);
  const int annaBefore = Coins(a), benBefore = Coins(b);
  Kill(a, 0, a.player("Ben"));
  Kill(a, 1, a.local());
  Kill(a, 2, a.local());  // the third death: Anna's device runs the success sequence at once
  const double won = h.Now();
  h.Frames(4);

  EXPECT_EQ(Coins(a), annaBefore + 1000);
  EXPECT_TRUE(a.hud()->firstSuccessfulldb->activeSelf());
  EXPECT_FALSE(a.hud()->controlsObj->activeSelf());
  EXPECT_FALSE(a.hud()->healthUiObj->activeSelf());
  EXPECT_TRUE(a.hud()->isGamePaused);
  EXPECT_FALSE(a.client().CurrentRoom()->IsOpen());
  EXPECT_FALSE(a.client().CurrentRoom()->IsVisible());
  EXPECT_TRUE(Rows(a).empty());

  Advance(4.0 - (h.Now() - won) - 0.05);
  EXPECT_TRUE(Rows(a).empty()) << "the table waits 4 s";
  Advance(0.1);
  EXPECT_EQ(Rows(a), (std::vector<std::string>{"1.|Anna|X 2", "2.|Ben|X 1"}));
  EXPECT_EQ(Coins(a), annaBefore + 1000 + 2000);
  EXPECT_TRUE(a.Logged("local player : Anna has 2 adding 2000 coins"));
  EXPECT_EQ(a.hud()->cointextOnGamecomplete->text, "2000 coins have been rewarded");
  EXPECT_EQ(RowColour(a, "Anna"), a.hud()->gcMyColor) << "the local player's row, whatever its rank";
  EXPECT_EQ(RowColour(a, "Ben"), a.hud()->gcSecondPosition);
  EXPECT_FALSE(a.hud()->missionSuccessfullPanel->activeSelf());

  Advance(0.9);
  EXPECT_FALSE(a.hud()->missionSuccessfullPanel->activeSelf()) << "the final panel 1 s after the table";
  Advance(0.15);
  EXPECT_TRUE(a.hud()->missionSuccessfullPanel->activeSelf());
  // Ben's device counted the third death a moment later, and pays Ben his own reward.
  EXPECT_EQ(Rows(b), (std::vector<std::string>{"1.|Anna|X 2", "2.|Ben|X 1"}));
  EXPECT_EQ(Coins(b), benBefore + 1000 + 1500);
  EXPECT_TRUE(b.Logged("local player : Ben has 1 adding 1500 coins"));
  EXPECT_EQ(RowColour(b, "Anna"), b.hud()->gcFirstPosition);

  // Without an ads manager the double-reward ad counts as watched: the table amount again.
  a.On([&] { a.hud()->DoubleReward(); });
  EXPECT_EQ(Coins(a), annaBefore + 5000);
}

TEST_F(MatchTest, ADavArozureHunterSeesOnlyHuntersInTheTableWithTheCreaturesRankLeftOut) {
  Device rex = Add("Rex"), hana = Add("Hana"), hugo = Add("Hugo");
  Host(rex, "Den", GameMode::IAMRUZEZUV, 3);
  Join(hana, "Den");
  Join(hugo, "Den");
  ASSERT_TRUE(Until([&] { return rex.me() && rex.me()->IsRuzezuv; }, 4));
  rex.On([&] {
    PlayerProperties::PostKill(rex.local(), 5);
    PlayerProperties::PostKill(rex.player("Hana"), 1);
  });
  Advance(0.3);
  rex.On([&] { rex.me()->GetDamage(10000, rex.player("Hana")); });
  Advance(4.3);
  EXPECT_EQ(Rows(hana), (std::vector<std::string>{"2.|Hana|X 2", "3.|Hugo|X 0"})) << "Rex had the most kills";
  EXPECT_TRUE(hana.Logged("this is other team player we dont need to show him in complete progress"));
  EXPECT_TRUE(Rows(rex).empty()) << "the creature player lost: no table";
}

TEST_F(MatchTest, TheLobbyButtonLeavesTheRoomDisconnectsAndLoadsTheMenu) {
  Device a = Add("Anna");
  Host(a, "Hall", GameMode::COOPS);
  a.On([&] { a.hud()->GoToLobby(true); });
  EXPECT_TRUE(a.hud()->isLeftLobby);
  ASSERT_TRUE(Until([&] { return a.w().scenes().activeScene().name == "Menu"; }, 2));
  EXPECT_FALSE(a.client().InRoom());
  EXPECT_FALSE(a.client().IsConnected());
  EXPECT_TRUE(a.Logged("-------OnLeftRoom---------"));
}

}  // namespace
}  // namespace match_test
