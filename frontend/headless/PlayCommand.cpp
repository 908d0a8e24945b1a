/*
 * Plays one match on a windowless device and turns it into a report and an exit code.
 * RunPlayCommand fills PlayOptions from the arguments and turns down combinations that cannot be
 * played. PlayHeadless then prepares the profile and server settings, attaches an optional
 * recorder, loads the first scene, enters a match through MatchShortcuts and steps the session
 * frame by frame, with MatchWatch reading the HUD and the local player after a step. The setup
 * order matters: the recording header is a snapshot of the device, so profile and settings come
 * before it and the first scene after it.
 */
#include "frontend/headless/PlayCommand.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <ostream>

#include "engine/core/PlayerPrefs.h"
#include "frontend/autopilot/Autopilot.h"
#include "frontend/headless/GameDevice.h"
#include "frontend/headless/MatchShortcuts.h"
#include "frontend/replay/Recorder.h"
#include "frontend/replay/RecordingWriter.h"
#include "game/ads/AdsManager.h"
#include "game/hud/UIManager.h"
#include "game/match/GameManager.h"
#include "game/player/NetworkPlayer.h"
#include "game/profile/Constants.h"
#include "game/profile/PlayerProperties.h"
#include "kits/fps/FPSPlayer.h"
#include "net/client/RoomClient.h"

namespace frontend {

namespace {
constexpr double kBootSeconds = 10;      // the splash and loading scenes take a few seconds
constexpr double kLobbyWaitLimit = 600;  // --go-on-input: game seconds in the lobby at most
constexpr double kUntilEndLimit = 1800;  // --until-end without --seconds: half an hour of match at most

// Looks at the whole parent chain, so a panel that is on inside a hidden parent does not count. An
// unset reference counts as not shown.
bool Shown(const engine::Ref<engine::GameObject>& g) { return g && g->activeInHierarchy(); }

// What the device's screen says about the match, frame by frame.
struct MatchWatch {
  std::string outcome = "none";
  // Lags behind outcome on a win: it waits for the final panel, so that --until-end lets the
  // success sequence play out.
  bool ended = false;
  bool wasDead = false;
  int deaths = 0;

  void Look() {
    UIManager* hud = UIManager::instance->get();
    NetworkPlayer* avatar = GameManager::myNetworkPlayer->get();
    kits::FPSPlayer* player = avatar ? avatar->_fpsPlayer.get() : nullptr;
    const bool dead = player && player->dead;
    // Counts the change from alive to dead, not the frames spent dead. While there is no player
    // object wasDead keeps its value, so a body that vanishes and comes back dead is one death:
    // alive, dead, dead, no player, dead, alive, dead gives 2.
    if (dead && !wasDead) ++deaths;
    if (player) wasDead = dead;
    // Deaths are counted above this return, so they do not depend on a HUD being there.
    if (!hud) return;
    // The first outcome seen is final. Success is tested before game over, so a frame that shows
    // both is a win, and a game-over panel that comes up after a win changes nothing.
    if (outcome == "none") {
      if (Shown(hud->firstSuccessfulldb) || Shown(hud->missionSuccessfullPanel))
        outcome = "win";
      else if (Shown(hud->gameOverPanel))
        outcome = "lose";
    }
    // If firstSuccessfulldb shows at frame 100 and missionSuccessfullPanel at frame 160, the
    // outcome is "win" from 100 on but ended turns true at 160. A loss has no such second stage
    // and ends at once.
    if (outcome == "win" && Shown(hud->missionSuccessfullPanel)) ended = true;
    if (outcome == "lose") ended = true;
  }
};

std::string ProgressLine(double t, const MatchWatch& watch, const Autopilot* pilot) {
  UIManager* hud = UIManager::instance->get();
  NetworkPlayer* avatar = GameManager::myNetworkPlayer->get();
  kits::FPSPlayer* player = avatar ? avatar->_fpsPlayer.get() : nullptr;
  // Without a player or a HUD the figures print as 0, so a zero health here can also mean that
  // there is no avatar at the moment.
  return fmt::format("[{:7.1f} s] {:<10} health {:3.0f} hunger {:3.0f} thirst {:3.0f}  creatures killed {}  outcome {}",
                     t, pilot ? pilot->activity() : std::string("idle"), player ? player->hitPoints : 0.0f,
                     player ? player->hungerPoints : 0.0f, player ? player->thirstPoints : 0.0f,
                     hud ? hud->ruzEzuvKilled : 0, watch.outcome);
}
}  // namespace

// Has to run before the first scene is loaded, because the splash scene acts on the consent
// answer.
void PrepareReturningPlayer(engine::World& device, bool online) {
  engine::WorldScope scope(device);
  if (online) {
    Constants::SetIsGameplayTutorialComplete(true);
    Constants::SetIsTutorialTwoComplete(true);
  }
  // The first-start consent question was answered (declined), so the splash moves on to the
  // menu by itself.
  engine::PlayerPrefs::SetInt(AdsManager::kConsentKey, 0);
}

bool BootToMenu(HeadlessSession& session, const std::vector<engine::World*>& devices) {
  // Every device gets its first scene before the session moves, so they boot side by side and
  // share one time limit.
  for (engine::World* d : devices) LoadFirstScene(*d);
  return session.Until(
      [&] {
        // One device that is elsewhere or still loading holds back the whole group. Checking the
        // scene name alone would not do, since a load can still be under way. An empty list meets
        // the condition.
        for (engine::World* d : devices)
          if (d->scenes().activeScene().name != kMenuScene || d->scenes().loading()) return false;
        return true;
      },
      kBootSeconds);
}

PlayReport PlayHeadless(const PlayOptions& options, HeadlessSession::Prepare prepare, std::ostream* progress,
                        const std::function<void(const std::string&)>& notice) {
  // Taken before any setup, so wallSeconds covers booting and matchmaking too, unlike
  // matchSeconds.
  const auto wallStart = std::chrono::steady_clock::now();
  PlayReport report;
  report.mode = options.mode;
  HeadlessSession session(std::move(prepare));
  engine::World& device = *session.AddDevice(options.name, options.seed);
  const bool remote = !options.server.empty();
  // A real server answers in real time: the session keeps to the wall clock (or a multiple of
  // it), and the shortcuts give it longer to answer.
  MatchShortcuts shortcuts(session, remote ? 20.0 : 10.0);
  net::RoomClient& client = device.system<net::RoomClient>();
  if (remote) {
    // Must be set before HeaderOf below, which copies the client's settings into the recording.
    client.Settings().server = "udp://" + options.server;
    client.Settings().useNameServer = false;
    session.SetPaced(true, options.speed);
  }
  {
    engine::WorldScope scope(device);
    // Read before anything is played, so that coinsAfter minus coinsBefore is what this run
    // changed.
    report.coinsBefore = Constants::Coins();
  }
  PrepareReturningPlayer(device, options.mode != "offline");
  // Recording starts here, before the first scene and the first frame.
  std::unique_ptr<replay::RecordingWriter> writer;
  std::unique_ptr<replay::WriterSink> fileSink;
  std::unique_ptr<replay::Recorder> recorder;
  // Passes the one record stream on to the file and to the caller's sink. Either pointer may be
  // null, which means that this destination was not asked for.
  struct BothSinks : replay::RecordSink {
    replay::RecordSink* a = nullptr;
    replay::RecordSink* b = nullptr;
    void Begin(const replay::Header& h) override {
      if (a) a->Begin(h);
      if (b) b->Begin(h);
    }
    void Add(const replay::Record& r) override {
      if (a) a->Add(r);
      if (b) b->Add(r);
    }
    void EndFrame() override {
      if (a) a->EndFrame();
      if (b) b->EndFrame();
    }
  } sinks;
  if (!options.record.empty() || options.recordInto) {
    const replay::Header header = replay::Recorder::HeaderOf(device, "play --mode " + options.mode, options.checkEvery);
    if (!options.record.empty()) {
      std::string error;
      // Opened before the game starts, so a path that cannot be written ends the run here and not
      // after a whole match.
      writer = replay::RecordingWriter::Open(options.record, header, &error);
      if (!writer) {
        report.error = "cannot record the match: " + error;
        report.coinsAfter = report.coinsBefore;
        return report;
      }
      fileSink = std::make_unique<replay::WriterSink>(*writer);
    }
    // Null when only recordInto was given; BothSinks then skips it.
    sinks.a = fileSink.get();
    sinks.b = options.recordInto;
    recorder = std::make_unique<replay::Recorder>(device, sinks, header);
  }
  // The game starts at its splash scene (the menu follows by itself), or at the menu.
  LoadFirstScene(device);
  // A build with a menu scene is run until that menu is active and loaded. One without it gets a
  // single frame for the pending load. If nothing is loading, no frame is spent here.
  if (device.scenes().loading()) {
    if (device.scenes().Has(kMenuScene))
      session.Until([&] { return device.scenes().activeScene().name == kMenuScene && !device.scenes().loading(); },
                    kBootSeconds);
    else
      session.Frame();
  }

  // Empty means that the match was entered; otherwise it holds the reason, which becomes the
  // report's error.
  std::optional<std::string> failure;
  if (options.mode == "offline") {
    failure = shortcuts.Offline(device);
  } else {
    if (!remote) session.StartServer();
    failure = shortcuts.Online(device, options.name);
    if (!failure && options.goOnInput) {
      // In the lobby; the search waits for a line on standard input (the device keeps running).
      if (notice) notice("in the lobby");
      bool go = false;
      // Measured in game time. On the in-process server the session is not tied to the wall clock,
      // so the 600 seconds can pass much sooner than ten real minutes.
      const double limit = session.Now() + kLobbyWaitLimit;
      while (!go && session.Now() < limit && client.InLobby()) {
        // The zero timeout makes poll return at once, so the device goes on running frames while
        // no input is there.
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, 0) > 0) {
          char c = 0;
          // Takes the rest of the line one byte at a time, past any buffering, so whatever follows
          // the newline stays unread. End of input stops the loop as well and counts as the signal
          // to go.
          while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {}
          go = true;
        } else {
          session.Frame();
        }
      }
      if (!go) failure = "no line came on standard input while waiting in the lobby";
    }
    if (!failure) failure = shortcuts.Random(device, options.mode == "coop" ? OnlineMode::Coop : OnlineMode::Creature);
  }
  if (failure) {
    report.error = *failure;
  } else {
    if (notice && client.CurrentRoom()) notice("in room \"" + client.CurrentRoom()->Name() + "\"");
    // The match clock starts once the room is entered; boot, lobby and search are not part of
    // --seconds.
    const double start = session.Now();
    std::optional<Autopilot> pilot;
    if (options.autopilot) pilot.emplace(device, options.seed);
    MatchWatch watch;
    double nextProgress = options.progressEvery;
    // The small margin absorbs rounding in the clock. If ten steps of 0.1 s add up to
    // 0.9999999999999999, a plain comparison with 1 would play an eleventh frame.
    while (session.Now() - start < options.seconds - 1e-9) {
      // The autopilot acts before the frame is run, so its input takes effect in that frame.
      if (pilot) pilot->Step(session.FrameStep());
      session.Frame();
      // The watch and the progress line read the game through static holders, so this device has
      // to be the current world while they do.
      engine::WorldScope scope(device);
      watch.Look();
      const double t = session.Now() - start;
      // With an interval of 10, lines come at the first frames that reach 10, 20, 30 and so on.
      // The next mark moves by the interval and not from t, so lateness does not add up.
      if (progress && options.progressEvery > 0 && t >= nextProgress) {
        *progress << ProgressLine(t, watch, pilot ? &*pilot : nullptr) << '\n' << std::flush;
        nextProgress += options.progressEvery;
      }
      // Tested after Look, so the frame that ends the match is counted in the report.
      if (options.untilEnd && watch.ended) break;
    }
    report.matchSeconds = session.Now() - start;
    report.outcome = watch.outcome;
    report.deaths = watch.deaths;
  }

  // Covers the rest of the function, as the profile and HUD values below are read through statics
  // too. This part also runs after a failed entry, so such a report still shows the scene and the
  // coins.
  engine::WorldScope scope(device);
  report.scene = device.scenes().activeScene().name;
  if (client.InRoom() && client.CurrentRoom()) {
    report.room = client.CurrentRoom()->Name();
    report.players = client.CurrentRoom()->PlayerCount();
  }
  net::Player* me = client.InRoom() ? client.LocalPlayer() : nullptr;
  report.kills = PlayerProperties::GetKills(me);
  if (UIManager* hud = UIManager::instance->get()) report.creaturesKilled = hud->ruzEzuvKilled;
  report.coinsAfter = Constants::Coins();
  report.frames = device.time().frameCount;
  if (recorder) {
    // Comes before Close: Finish adds the closing state check and the end record, and the reason
    // in that record is what fileSink hands to Close.
    recorder->Finish();
    report.recordingSeconds = recorder->stats().observeSeconds;
    report.recordingCheckSeconds = recorder->stats().checkSeconds;
    report.recordedFrames = recorder->stats().frames;
  }
  if (writer) {
    std::string error;
    // Close runs whatever happened before, but its error does not replace an earlier one, since
    // the failed entry explains more.
    if (!writer->Close(fileSink->endReason(), &error) && report.error.empty())
      report.error = "the recording could not be written: " + error;
    report.recording = options.record;
    std::error_code ec;
    report.recordingBytes = std::filesystem::file_size(options.record, ec);
  }
  report.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  return report;
}

std::string ReportJson(const PlayReport& r) {
  // The ordered variant keeps the keys in the order they are added here; a plain json object would
  // sort them by name.
  nlohmann::ordered_json j;
  j["mode"] = r.mode;
  j["scene"] = r.scene;
  j["room"] = r.room;
  j["players"] = r.players;
  j["outcome"] = r.outcome;
  j["match_seconds"] = r.matchSeconds;
  j["frames"] = r.frames;
  j["wall_seconds"] = r.wallSeconds;
  j["kills"] = r.kills;
  j["deaths"] = r.deaths;
  j["creatures_killed"] = r.creaturesKilled;
  j["coins_before"] = r.coinsBefore;
  j["coins_after"] = r.coinsAfter;
  // The recording keys and the error key are left out when there is nothing to tell, so a reader
  // has to test for their presence.
  if (!r.recording.empty()) {
    j["recording"] = r.recording;
    j["recording_bytes"] = r.recordingBytes;
    j["recording_seconds"] = r.recordingSeconds;
  }
  if (!r.error.empty()) j["error"] = r.error;
  return j.dump();
}

int RunPlayCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   HeadlessSession::Prepare prepare) {
  CLI::App app{"Plays the game on a headless device and reports how the match went.", "hunt play"};
  bool headless = false;
  PlayOptions options;
  std::string report = "text";
  app.add_flag("--headless", headless, "Run without a window (required: the window is not part of this command)");
  app.add_option("--mode", options.mode, "offline, coop or creature")
      ->check(CLI::IsMember({"offline", "coop", "creature"}));
  app.add_option("--seed", options.seed, "Seed of the device's random source");
  auto* seconds =
      app.add_option("--seconds", options.seconds, "Game seconds to play in the match (the most, with --until-end)")
          ->check(CLI::NonNegativeNumber);
  app.add_option("--server", options.server,
                 "HOST:PORT of a hunt-server to play on (coop and creature; default an in-process server)");
  app.add_option("--name", options.name, "The player's nick name");
  app.add_option("--speed", options.speed, "With --server: game seconds per wall second (default 1)")
      ->check(CLI::Range(0.1, 20.0));
  app.add_flag("--go-on-input", options.goOnInput,
               "Online: wait in the lobby (saying \"in the lobby\" on standard error) for a line on standard input "
               "before the search");
  app.add_flag("--autopilot", options.autopilot, "Let the autopilot play the local player through the HUD's controls");
  app.add_flag("--until-end", options.untilEnd, "Stop when the match has an outcome and its end screen is up");
  app.add_option("--progress", options.progressEvery, "Print a progress line every that many seconds of match time")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--record", options.record, "Record the match to this file (hunt replay plays it again)");
  app.add_option("--check-every", options.checkEvery,
                 "With --record: frames between the recorded state checks (default 60; 0: only at the end)");
  app.add_option("--report", report, "Report format: text or json (the last line of output)")
      ->check(CLI::IsMember({"text", "json"}));
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes the arguments last first
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // For --help CLI11 prints the text and gives 0. Its codes for real errors, such as 105 for a
    // failed validation, are folded into 2.
    const int code = app.exit(e, out, err);
    return code == 0 ? 0 : 2;
  }
  if (!headless) {
    err << "hunt play: only --headless play is available here (see 'hunt play --help')\n";
    return 2;
  }
  // The match loop compares against these values: with NaN the comparison is false and no frame
  // would be played, with infinity the time limit would never be reached.
  if (!std::isfinite(options.seconds) || !std::isfinite(options.progressEvery)) {
    err << "hunt play: --seconds and --progress must be finite numbers\n";
    return 2;
  }
  // Asks the option itself whether it was given, because the value cannot tell: --until-end alone
  // plays up to 1800 s, while --until-end --seconds 60 stays at 60, the same as the default.
  if (options.untilEnd && seconds->count() == 0) options.seconds = kUntilEndLimit;
  if (!options.server.empty() && options.mode == "offline") {
    err << "hunt play: --server needs --mode coop or creature\n";
    return 2;
  }
  if (options.name.empty()) {
    err << "hunt play: --name must not be empty\n";
    return 2;
  }
  // Progress goes to the output and notices go to the error stream. std::endl flushes a notice at
  // once, which a script waiting for it depends on.
  const PlayReport r = PlayHeadless(options, std::move(prepare), &out,
                                    [&err](const std::string& line) { err << "hunt play: " << line << std::endl; });
  if (!r.error.empty()) err << "hunt play: " << r.error << '\n';
  if (report == "json") {
    out << ReportJson(r) << '\n';
  } else {
    out << fmt::format("mode {}, scene {}, room {} ({} players)\n", r.mode, r.scene.empty() ? "(none)" : r.scene,
                       r.room.empty() ? "(none)" : "\"" + r.room + "\"", r.players);
    out << fmt::format("outcome {} after {:.1f} s of match ({} frames, {:.3f} s of wall time)\n", r.outcome,
                       r.matchSeconds, r.frames, r.wallSeconds);
    out << fmt::format("kills {}, deaths {}, creatures killed {}, coins {} -> {}\n", r.kills, r.deaths,
                       r.creaturesKilled, r.coinsBefore, r.coinsAfter);
    if (!r.recording.empty())
      out << fmt::format("recorded to {} ({} bytes, {} frames)\n", r.recording, r.recordingBytes, r.recordedFrames);
  }
  // A recording that could not be opened or written fills error as well, so it gives 1 even if the
  // match itself was played.
  return r.error.empty() ? 0 : 1;
}

}  // namespace frontend
