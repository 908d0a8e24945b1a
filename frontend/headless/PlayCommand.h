#pragma once
// `hunt play --headless`: the game played on one headless device, as fast as the machine goes,
// with a report at the end.
//
//   hunt play --headless [--mode offline|coop|creature] [--seed N] [--seconds S] [--report json]
//
// The device starts the game from its splash scene when the build has one and waits for the
// menu, then enters a match the way the menu's buttons do (offline: the single-player room;
// coop and creature: random matchmaking on an in-process room server), plays S seconds of game
// time (60 by default) and reports. The profile is in memory: a fresh one, with the tutorials
// marked done for the online modes so that co-op is not turned into the tutorial hunt.

#include <iosfwd>
#include <string>
#include <vector>

#include "frontend/headless/HeadlessSession.h"

namespace frontend {

struct PlayOptions {
  std::string mode = "offline";  ///< offline, coop or creature
  std::uint64_t seed = 1;
  double seconds = 60;           ///< game time played in the match
};

struct PlayReport {
  std::string mode;
  std::string scene;      ///< the active scene at the end
  std::string room;       ///< the room's name, "" when not in one
  std::string outcome = "none";  ///< "win", "lose", or "none" while no outcome was reached
  double matchSeconds = 0;
  long frames = 0;
  double wallSeconds = 0;
  int kills = 0, deaths = 0, creaturesKilled = 0;
  int coinsBefore = 0, coinsAfter = 0;
  std::string error;      ///< why the match could not be entered ("" when it was)
};

/// Plays as the options say.
PlayReport PlayHeadless(const PlayOptions& options, HeadlessSession::Prepare prepare);

/// The report as one line of JSON.
std::string ReportJson(const PlayReport& report);

/// `hunt play` with its arguments (after the word "play"): 0 when the match was played, 1 when
/// it could not be entered, 2 on a usage error.
int RunPlayCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   HeadlessSession::Prepare prepare);

}  // namespace frontend
