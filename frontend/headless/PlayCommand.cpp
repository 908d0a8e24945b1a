#include "frontend/headless/PlayCommand.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <ostream>

#include "frontend/headless/MatchShortcuts.h"
#include "engine/core/PlayerPrefs.h"
#include "game/ads/AdsManager.h"
#include "game/profile/Constants.h"
#include "game/profile/PlayerProperties.h"
#include "net/client/RoomClient.h"

namespace frontend {

namespace {
constexpr const char* kPlayerName = "Hunter";
constexpr double kBootSeconds = 10;  // the splash and loading scenes take a few seconds
}  // namespace

PlayReport PlayHeadless(const PlayOptions& options, HeadlessSession::Prepare prepare) {
  const auto wallStart = std::chrono::steady_clock::now();
  PlayReport report;
  report.mode = options.mode;
  HeadlessSession session(std::move(prepare));
  engine::World& device = *session.AddDevice(kPlayerName, options.seed);
  MatchShortcuts shortcuts(session);
  net::RoomClient& client = device.system<net::RoomClient>();
  {
    engine::WorldScope scope(device);
    report.coinsBefore = Constants::Coins();
    if (options.mode != "offline") {
      Constants::SetIsGameplayTutorialComplete(true);
      Constants::SetIsTutorialTwoComplete(true);
    }
    // A returning player: the first-start consent question was answered (declined), so the
    // splash moves on to the menu by itself.
    engine::PlayerPrefs::SetInt(AdsManager::kConsentKey, 0);
    // The game starts at its splash scene; the menu follows by itself.
    device.scenes().LoadScene(0);
  }
  if (device.scenes().loading()) {
    if (device.scenes().Has(kMenuScene))
      session.Until([&] { return device.scenes().activeScene().name == kMenuScene && !device.scenes().loading(); }, kBootSeconds);
    else
      session.Frame();
  }

  std::optional<std::string> failure;
  if (options.mode == "offline") {
    failure = shortcuts.Offline(device);
  } else {
    session.StartServer();
    failure = shortcuts.Online(device, kPlayerName);
    if (!failure) failure = shortcuts.Random(device, options.mode == "coop" ? OnlineMode::Coop : OnlineMode::Creature);
  }
  if (failure) {
    report.error = *failure;
  } else {
    const double start = session.Now();
    session.Advance(options.seconds);
    report.matchSeconds = session.Now() - start;
  }

  engine::WorldScope scope(device);
  report.scene = device.scenes().activeScene().name;
  if (client.InRoom() && client.CurrentRoom()) report.room = client.CurrentRoom()->Name();
  net::Player* me = client.InRoom() ? client.LocalPlayer() : nullptr;
  report.kills = PlayerProperties::GetKills(me);
  report.deaths = PlayerProperties::GetDeaths(me);
  report.coinsAfter = Constants::Coins();
  report.frames = device.time().frameCount;
  report.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  return report;
}

std::string ReportJson(const PlayReport& r) {
  nlohmann::ordered_json j;
  j["mode"] = r.mode;
  j["scene"] = r.scene;
  j["room"] = r.room;
  j["outcome"] = r.outcome;
  j["match_seconds"] = r.matchSeconds;
  j["frames"] = r.frames;
  j["wall_seconds"] = r.wallSeconds;
  j["kills"] = r.kills;
  j["deaths"] = r.deaths;
  j["creatures_killed"] = r.creaturesKilled;
  j["coins_before"] = r.coinsBefore;
  j["coins_after"] = r.coinsAfter;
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
  app.add_option("--mode", options.mode, "offline, coop or creature")->check(CLI::IsMember({"offline", "coop", "creature"}));
  app.add_option("--seed", options.seed, "Seed of the device's random source");
  app.add_option("--seconds", options.seconds, "Game seconds to play in the match")->check(CLI::NonNegativeNumber);
  app.add_option("--report", report, "Report format: text or json (the last line of output)")->check(CLI::IsMember({"text", "json"}));
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes the arguments last first
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e, out, err);
    return code == 0 ? 0 : 2;
  }
  if (!headless) {
    err << "hunt play: only --headless play is available here (see 'hunt play --help')\n";
    return 2;
  }
  if (!std::isfinite(options.seconds)) {
    err << "hunt play: --seconds must be a finite number\n";
    return 2;
  }
  const PlayReport r = PlayHeadless(options, std::move(prepare));
  if (!r.error.empty()) err << "hunt play: " << r.error << '\n';
  if (report == "json") {
    out << ReportJson(r) << '\n';
  } else {
    out << fmt::format("mode {}, scene {}, room {}\n", r.mode, r.scene.empty() ? "(none)" : r.scene,
                       r.room.empty() ? "(none)" : "\"" + r.room + "\"");
    out << fmt::format("outcome {} after {:.1f} s of match ({} frames, {:.3f} s of wall time)\n", r.outcome, r.matchSeconds,
                       r.frames, r.wallSeconds);
    out << fmt::format("kills {}, deaths {}, creatures killed {}, coins {} -> {}\n", r.kills, r.deaths, r.creaturesKilled,
                       r.coinsBefore, r.coinsAfter);
  }
  return r.error.empty() ? 0 : 1;
}

}  // namespace frontend
