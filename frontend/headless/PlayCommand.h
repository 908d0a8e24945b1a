#pragma once
// `hunt play --headless`: the game played on one headless device, as fast as the machine goes,
// with a report at the end.
//
//   hunt play --headless [--mode offline|coop|creature] [--seed N] [--seconds S] [--report json]
//             [--autopilot] [--until-end] [--progress S]
//   hunt play --headless --mode coop|creature --server HOST:PORT [--name NAME] [--speed X] ...
//   hunt play --headless ... --record FILE [--check-every N]
//
// The device starts the game from its splash scene when the build has one and waits for the
// menu, then enters a match the way the menu's buttons do (offline: the single-player room;
// coop and creature: random matchmaking on an in-process room server, or with --server on a
// real hunt-server over UDP, in step with the wall clock or --speed times as fast), plays S
// seconds of game time (60 by default) and reports. Once in the room it prints
// "hunt play: in room "NAME"" to standard error, so that a script can start the next player;
// with --go-on-input it says "hunt play: in the lobby" and waits for a line on standard input
// before its search, so that several players can boot together and then be matched in turn. With --until-end it plays
// until the match has an outcome for this player and its end screen is up (the final success panel, or the game-over
// screen), for at most S seconds (30 minutes when --seconds is not given). With --autopilot the autopilot
// (frontend/autopilot) plays the local player through the HUD's controls; without it the player stands idle.
//
// Outcome: "win" once the success sequence has started on the device, "lose" once the
// game-over screen is shown without it, "none" otherwise. Deaths are the local player's deaths
// seen during the match; kills are the room's "Kills" of the local player. The profile is in memory: a fresh one, with
// the tutorials marked done for the online modes so that co-op is not turned into the tutorial hunt.
//
// With --record FILE the device's match is recorded from its first frame (see
// frontend/replay/Recorder.h): `hunt replay FILE --verify` plays it again and checks it.

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "frontend/headless/HeadlessSession.h"

namespace frontend::replay {
class RecordSink;
}

namespace frontend {

struct PlayOptions {
  std::string mode = "offline";  ///< offline, coop or creature
  std::uint64_t seed = 1;
  double seconds = 60;                       ///< game time played in the match (the most, with untilEnd)
  bool autopilot = false;                    ///< the autopilot plays the local player
  bool untilEnd = false;                     ///< stop at the match's outcome (the end screen shown)
  double progressEvery = 0;                  ///< a progress line every that many seconds of match time (0: none)
  std::string server;                        ///< "HOST:PORT" of a hunt-server; "" for an in-process server
  std::string name = "Hunter";               ///< the player's nick name
  double speed = 1;                          ///< with a server: game seconds played per wall second
  bool goOnInput = false;                    ///< online: wait in the lobby for a line on standard input
  std::string record;                        ///< a file the match is recorded to ("" for none)
  std::uint32_t checkEvery = 60;             ///< with a recording: frames between state checks
  replay::RecordSink* recordInto = nullptr;  ///< records the match there as well (tests)
};

struct PlayReport {
  std::string mode;
  std::string scene;             ///< the active scene at the end
  std::string room;              ///< the room's name, "" when not in one
  int players = 0;               ///< players in the room at the end
  std::string outcome = "none";  ///< "win", "lose", or "none" while no outcome was reached
  double matchSeconds = 0;
  long frames = 0;
  double wallSeconds = 0;
  int kills = 0, deaths = 0, creaturesKilled = 0;
  int coinsBefore = 0, coinsAfter = 0;
  std::string error;                 ///< why the match could not be entered ("" when it was)
  std::string recording;             ///< the recording's file, when one was made
  std::uint64_t recordingBytes = 0;  ///< its size
  double recordingSeconds = 0;       ///< main-thread time spent recording
  double recordingCheckSeconds = 0;  ///< of which state checks
  std::uint64_t recordedFrames = 0;
};

/// A returning player's profile, as `hunt play` gives its device: the first-start consent
/// question answered (declined), and for the online modes the tutorials done.
void PrepareReturningPlayer(engine::World& device, bool online);
/// Starts the game on every device (its first scene) and plays the session until all of them
/// show the menu; false when they do not within a few seconds.
bool BootToMenu(HeadlessSession& session, const std::vector<engine::World*>& devices);

/// Plays as the options say; progress lines, when asked for, go to `progress`; `notice` (when
/// set) hears "in room NAME" once the match is entered.
PlayReport PlayHeadless(const PlayOptions& options, HeadlessSession::Prepare prepare, std::ostream* progress = nullptr,
                        const std::function<void(const std::string&)>& notice = {});

/// The report as one line of JSON.
std::string ReportJson(const PlayReport& report);

/// `hunt play` with its arguments (after the word "play"): 0 when the match was played, 1 when
/// it could not be entered, 2 on a usage error.
int RunPlayCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   HeadlessSession::Prepare prepare);

}  // namespace frontend
