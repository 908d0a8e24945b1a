// Whole matches on the shipped game: the autopilot plays them to their end through the HUD's
// controls, an idle player loses, and the same seed plays the same match.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>

#include "frontend/headless/GameDevice.h"
#include "frontend/headless/PlayCommand.h"

namespace {

frontend::PlayReport Play(const std::string& mode, std::uint64_t seed, bool autopilot) {
  frontend::PlayOptions o;
  o.mode = mode;
  o.seed = seed;
  o.autopilot = autopilot;
  o.untilEnd = true;
  o.seconds = 900;
  return frontend::PlayHeadless(o, frontend::PrepareGameDevice);
}

TEST(Play, TheAutopilotWinsTheOfflineHuntAndIsPaidForIt) {
  const frontend::PlayReport r = Play("offline", 7, true);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.outcome, "win");
  EXPECT_EQ(r.creaturesKilled, 3);
  EXPECT_EQ(r.kills, 3);
  EXPECT_EQ(r.deaths, 0);
  // 1000 at the success, then 1000 + 500 x 3 kills with the results table.
  EXPECT_EQ(r.coinsAfter - r.coinsBefore, 1000 + 1000 + 500 * 3);
  // The match stops at the final panel, 5 s after the third creature fell.
  EXPECT_LT(r.matchSeconds, 300);
}

TEST(Play, AnIdleHunterLosesTheOfflineHunt) {
  const frontend::PlayReport r = Play("offline", 7, false);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.outcome, "lose");
  EXPECT_EQ(r.deaths, 1);
  EXPECT_EQ(r.creaturesKilled, 0);
  EXPECT_EQ(r.coinsAfter, r.coinsBefore);
}

TEST(Play, TheSameSeedPlaysTheSameMatch) {
  const frontend::PlayReport a = Play("offline", 11, true), b = Play("offline", 11, true);
  EXPECT_EQ(a.outcome, b.outcome);
  EXPECT_EQ(a.frames, b.frames);
  EXPECT_DOUBLE_EQ(a.matchSeconds, b.matchSeconds);
  EXPECT_EQ(a.room, b.room);
}

TEST(Play, TheCreaturePlayerOfDavArozureHuntsTheBotsDown) {
  const frontend::PlayReport r = Play("creature", 3, true);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.outcome, "win");
  EXPECT_EQ(r.kills, 3);  // the three bot hunters that topped the room up
}

TEST(Play, UntilEndPrintsProgressAndEndsWithTheJsonReport) {
  std::ostringstream out, err;
  const int code = frontend::RunPlayCommand(
      {"--headless", "--autopilot", "--mode", "offline", "--seed", "7", "--until-end", "--progress", "5", "--report", "json"},
      out, err, frontend::PrepareGameDevice);
  ASSERT_EQ(code, 0) << err.str();
  std::istringstream lines(out.str());
  std::string line, last;
  int progress = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("[", 0) == 0) ++progress;
    last = line;
  }
  const auto report = nlohmann::json::parse(last);
  EXPECT_EQ(report["outcome"], "win");
  // One line per 5 s of match time.
  EXPECT_EQ(progress, static_cast<int>(report["match_seconds"].get<double>() / 5));
}

}  // namespace
