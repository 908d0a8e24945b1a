// Whole matches on the shipped game: the autopilot plays them to their end through the HUD's
// controls, an idle player loses, and the same seed plays the same match.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <sstream>
#include <string>

#include "engine/core/World.h"
#include "frontend/autopilot/Autopilot.h"
#include "frontend/headless/GameDevice.h"
#include "frontend/headless/HeadlessSession.h"
#include "frontend/headless/MatchShortcuts.h"
#include "frontend/headless/PlayCommand.h"
#include "game/hud/UIManager.h"
#include "game/match/GameManager.h"
#include "game/player/NetworkPlayer.h"
#include "kits/fps/FPSPlayer.h"
#include "kits/fps/PlayerWeapons.h"
#include "kits/fps/WeaponBehavior.h"
#include "kits/fps/WeaponPickup.h"

namespace {

// Plays whole matches without a window and checks how they end. Play runs one match from a mode
// and a seed, and the first tests judge it by the report it returns. The Autopilot tests drive a
// session themselves, letting the pilot act before each frame and then looking at the hunter in
// the world. They open a WorldScope for the device before reaching game objects through statics
// such as GameManager::myNetworkPlayer.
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
  // Checked first, since the figures of a match that failed to run would say nothing.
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

// Same mode and seed as the winning match, so the autopilot is the only setting that differs.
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
  // The frame count shows a drift between the runs that an equal outcome could hide.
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
  const int code = frontend::RunPlayCommand({"--headless", "--autopilot", "--mode", "offline", "--seed", "7",
                                             "--until-end", "--progress", "5", "--report", "json"},
                                            out, err, frontend::PrepareGameDevice);
  // Prints what the command wrote to its error stream if it fails.
  ASSERT_EQ(code, 0) << err.str();
  std::istringstream lines(out.str());
  std::string line, last;
  int progress = 0;
  while (std::getline(lines, line)) {
    // Counts a line only if it begins with a bracket; rfind with position 0 looks nowhere else.
    if (line.rfind("[", 0) == 0) ++progress;
    last = line;
  }
  // Only the last line is parsed, so the whole JSON report has to stand on one line.
  const auto report = nlohmann::json::parse(last);
  EXPECT_EQ(report["outcome"], "win");
  // One line per 5 s of match time.
  EXPECT_EQ(progress, static_cast<int>(report["match_seconds"].get<double>() / 5));
}

}  // namespace

// The autopilot has no way into the game but the HUD's controls: with them hidden (as the
// success screen hides them) the hunter stands still and never fires; shown again, he hunts.
TEST(Autopilot, PlaysOnlyThroughTheHudsControls) {
  frontend::HeadlessSession session(frontend::PrepareGameDevice);
  engine::World& device = *session.AddDevice("Solo", 5);
  frontend::MatchShortcuts shortcuts(session);
  // The shortcut returns an optional error; an empty one means the match was entered.
  ASSERT_EQ(shortcuts.Offline(device), std::nullopt);
  session.Advance(1);
  frontend::Autopilot pilot(device, 5);
  auto hunter = [&] {
    engine::WorldScope scope(device);
    return GameManager::myNetworkPlayer->get()->_fpsPlayer.get();
  };
  auto rounds = [&] {
    engine::WorldScope scope(device);
    kits::WeaponBehavior* w = hunter()->weapons->CurrentWeaponBehavior();
    // Loaded rounds and reserve are added together, so a reload that moves rounds between them
    // does not look like a shot.
    return w->bulletsLeft + w->ammo;
  };
  auto play = [&](double seconds) {
    for (double t = 0; t < seconds; t += session.FrameStep()) {
      // The pilot steps before the frame, so its input is there when the frame runs.
      pilot.Step(session.FrameStep());
      session.Frame();
    }
  };
  auto showControls = [&](bool on) {
    engine::WorldScope scope(device);
    // Switches off the controls object alone, not the whole HUD.
    UIManager::instance->get()->controlsObj->SetActive(on);
  };
  ASSERT_NE(hunter(), nullptr);
  const engine::Vector3 start = hunter()->transform().position();
  const int roundsAtStart = rounds();

  showControls(false);
  play(10);
  EXPECT_LT(engine::Vector3::Distance(hunter()->transform().position(), start), 0.01f);
  EXPECT_EQ(rounds(), roundsAtStart);
  // Shows that the pilot had something to do, so the hunter stood still for want of controls and
  // not of a target.
  EXPECT_NE(pilot.activity(), "waiting") << "it sees its quarry all the same";

  showControls(true);
  play(10);
  // Either sign is enough, as a hunter may shoot from where he stands without moving 3 units.
  EXPECT_TRUE(engine::Vector3::Distance(hunter()->transform().position(), start) > 3 || rounds() < roundsAtStart);
}

// Out of rounds, the autopilot runs to the nearest weapon lying in the world.
TEST(Autopilot, OutOfRoundsItFetchesTheNearestWeaponLyingAbout) {
  frontend::HeadlessSession session(frontend::PrepareGameDevice);
  engine::World& device = *session.AddDevice("Solo", 9);
  frontend::MatchShortcuts shortcuts(session);
  ASSERT_EQ(shortcuts.Offline(device), std::nullopt);
  session.Advance(1);
  frontend::Autopilot pilot(device, 9);
  engine::Vector3 pickup{};
  float before = 0;
  {
    engine::WorldScope scope(device);
    kits::FPSPlayer* hunter = GameManager::myNetworkPlayer->get()->_fpsPlayer.get();
    kits::WeaponBehavior* w = hunter->weapons->CurrentWeaponBehavior();
    // Both counts go to zero; with ammo left he could reload instead of looking for a weapon.
    w->bulletsLeft = 0;
    w->ammo = 0;
    const auto pickups = device.FindObjectsOfType<kits::WeaponPickup>();
    ASSERT_FALSE(pickups.empty());
    // Keeps a copy of the position, so the goal stays fixed even if the pickup goes away. The loop
    // below replaces it whenever a pickup lies nearer to the hunter.
    pickup = pickups[0]->transform().position();
    for (kits::WeaponPickup* p : pickups)
      if (engine::Vector3::Distance(p->transform().position(), hunter->transform().position()) <
          engine::Vector3::Distance(pickup, hunter->transform().position()))
        pickup = p->transform().position();
    before = engine::Vector3::Distance(pickup, hunter->transform().position());
  }
  // The goal must start outside the 2 unit radius used below, or he could count as arrived without
  // running.
  ASSERT_GT(before, 2.0f);
  bool reached = false;
  // Gives him at most 1200 frames and stops as soon as he arrives.
  for (int i = 0; i < 60 * 20 && !reached; ++i) {
    pilot.Step(session.FrameStep());
    session.Frame();
    engine::WorldScope scope(device);
    const engine::Vector3 at = GameManager::myNetworkPlayer->get()->_fpsPlayer->transform().position();
    // Measured on the ground plane, so a difference in height between hunter and pickup does not
    // count.
    reached = std::hypot(at.x - pickup.x, at.z - pickup.z) < 2.0f;
  }
  EXPECT_TRUE(reached);
  EXPECT_EQ(pilot.activity(), "resupplying");
}
