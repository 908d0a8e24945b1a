// The bot roster's snapshot text ("SyncAllBotsStats"): what it carries, and what a receiver
// keeps of a snapshot with malformed records.

#include <gtest/gtest.h>

#include "game/match/AIManager.h"
#include "tests/support/WorldFixture.h"

namespace {

using Stats = AIManager::BotsStats;

Stats Record(std::string name, int kills, int deaths, Team team, int view) {
  Stats r;
  r.Name = std::move(name);
  r.Kills = kills;
  r.Deaths = deaths;
  r.Team = team;
  r.ViewID = view;
  return r;
}

class RosterTest : public hunt::test::WorldTest {};

TEST_F(RosterTest, TheSnapshotCarriesNameKillsTeamAndViewOfEachRecord) {
  struct Case {
    std::vector<Stats> records;
    std::string text;
  };
  // A record becomes name, kills, team and view, closed by a bar. Two kills for Lee in team FPS
  // with view 1001 give "Lee,2,1,1001|", while RUZEZUV is written as 2.
  const std::vector<Case> cases = {
      {{}, ""},
      {{Record("Lee", 2, 0, Team::FPS, 1001)}, "Lee,2,1,1001|"},
      {{Record("Lee", 2, 5, Team::FPS, 1001), Record("RuzEzuv Kim", 0, 1, Team::RUZEZUV, 1002)},
       "Lee,2,1,1001|RuzEzuv Kim,0,2,1002|"},
  };
  for (const Case& c : cases) {
    // Each case is checked in both directions. Lee's 5 deaths are not in the text, so they come
    // back as 0.
    EXPECT_EQ(AIManager::SnapshotText(c.records), c.text);
    // Deaths do not travel: a receiver starts the records at 0 deaths.
    std::vector<Stats> expected = c.records;
    for (Stats& r : expected) r.Deaths = 0;
    EXPECT_EQ(AIManager::ParseSnapshot(c.text), expected) << c.text;
  }
}

TEST_F(RosterTest, MalformedRecordsOfASnapshotAreLeftOut) {
  // Seven pieces between the bars give four records. Tim has three fields, Kim's kills are not a
  // number and the piece between the double bars is empty, so these three are dropped without
  // disturbing their neighbours.
  const std::vector<Stats> kept =
      AIManager::ParseSnapshot("Lee,2,1,1001|Tim,1,1|Kim,x,1,5||Ann,0,2,7|Bo,1,1,8,9|Eve,3,1,12");
  // The entries are read by position below, so a wrong count has to end the test here.
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0].Name, "Lee");
  EXPECT_EQ(kept[1].Name, "Ann");
  EXPECT_EQ(kept[2].Name, "Bo") << "a fifth field is not read";
  EXPECT_EQ(kept[3], Record("Eve", 3, 0, Team::FPS, 12)) << "the last record needs no closing bar";
  // A dropped record is quoted whole in the log.
  EXPECT_TRUE(world().log().ContainsText("malformed record \"Tim,1,1\""));
  EXPECT_TRUE(world().log().ContainsText("malformed record \"Kim,x,1,5\""));
}

}  // namespace
