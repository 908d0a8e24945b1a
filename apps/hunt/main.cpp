// hunt: the game client.
//
//   hunt [options]                 play: in a window when a display is present, else headless
//   hunt prefs ...                 inspect or repair a device's stored preferences
//   hunt scenario FILE...          play scenario files against the game (headless devices)
//   hunt play --headless ...       play a match on a headless device and report it
//   hunt replay FILE ...           play a recorded match again (headless, or --window)
//   hunt tools hash-password       hash a staff account password read from stdin
//   hunt content check             check the scene and template data
//
// Exit status: 0 on success, 1 on a runtime failure, 2 on a usage error.

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "content/Content.h"
#include "content/ContentCommand.h"
#include "engine/core/World.h"
#include "engine/prefs/PrefsCommand.h"
#include "engine/prefs/PrefsStore.h"
#include "frontend/headless/GameDevice.h"
#include "frontend/headless/PlayCommand.h"
#include "frontend/replay/Recorder.h"
#include "frontend/replay/RecordingWriter.h"
#include "frontend/replay/ReplayCommand.h"
#include "frontend/scenario/ScenarioRunner.h"
#include "frontend/window/ReplayWindow.h"
#include "frontend/window/Run.h"
#include "game/profile/HashPasswordCommand.h"
#include "net/client/RoomClient.h"
#include "services/analytics/Analytics.h"
#include "services/remoteconfig/RemoteConfig.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

// "" when `text` is a number of seconds to run (finite, 0 or more), else what is wrong with it.
std::string CheckSeconds(const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || std::isspace(static_cast<unsigned char>(text[0])))
    return "'" + text + "' is not a number of seconds";
  if (std::isnan(v) || std::isinf(v)) return "'" + text + "' is not a finite number of seconds (0 runs until quit)";
  if (v < 0) return "'" + text + "' is negative (0 runs until quit)";
  return "";
}
// "" when `text` is HOST:PORT with a port from 1 to 65535, else what is wrong with it.
std::string CheckHostPort(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return "'" + text + "' is not HOST:PORT";
  const std::string port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) < 1 || std::stoi(port) > 65535)
    return "'" + text + "' has no port from 1 to 65535";
  return "";
}

// `hunt replay FILE --window`: the recording in the replay window (by default at the recorded
// screen's size, until the window is closed).
int PlayReplayInWindow(std::shared_ptr<const frontend::replay::Recording> recording,
                       frontend::replay::Replayer::Prepare prepare, const frontend::replay::WindowReplayOptions& o) {
  frontend::RunOptions run;
  if (o.width > 0 && o.height > 0) {
    run.width = o.width;
    run.height = o.height;
  }
  run.seconds = o.seconds;
  run.screenshot = o.screenshot;
  return frontend::RunReplayWindow(std::move(recording), std::move(prepare), run);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "prefs") {
    std::vector<std::string> args(argv + 2, argv + argc);
    return engine::RunPrefsCommand(args, std::cin, std::cout, std::cerr);
  }

  if (argc >= 2 && (std::string(argv[1]) == "scenario" || std::string(argv[1]) == "play")) {
    std::vector<std::string> args(argv + 2, argv + argc);
    return std::string(argv[1]) == "scenario"
               ? frontend::RunScenarioCommand(args, std::cout, std::cerr, frontend::PrepareGameDevice)
               : frontend::RunPlayCommand(args, std::cout, std::cerr, frontend::PrepareGameDevice);
  }

  if (argc >= 2 && std::string(argv[1]) == "replay") {
    std::vector<std::string> args(argv + 2, argv + argc);
    return frontend::replay::RunReplayCommand(args, std::cout, std::cerr, frontend::PrepareGameDevice,
                                              PlayReplayInWindow, frontend::PrepareWindowDevice);
  }

  if (argc >= 2 && std::string(argv[1]) == "content") {
    std::vector<std::string> args(argv + 2, argv + argc);
    return content::RunContentCommand(args, std::cout, std::cerr);
  }

  if (argc >= 3 && std::string(argv[1]) == "tools" && std::string(argv[2]) == "hash-password") {
    std::vector<std::string> args(argv + 3, argv + argc);
    return RunHashPasswordCommand(args, std::cin, std::cout, std::cerr, isatty(STDIN_FILENO) == 1);
  }

  CLI::App app{
      "hunt: a first-person hunting game.\n\nSubcommands: prefs (stored preferences; see 'hunt prefs --help'), "
      "scenario (scenario files; see 'hunt scenario --help'), play (a headless match; see 'hunt play --help'), replay "
      "(a recorded match; see 'hunt replay --help'), content "
      "check (scene and template data), tools hash-password (staff password hash from stdin)",
      "hunt"};
  app.set_version_flag("--version", std::string("hunt ") + HUNT_VERSION);
  frontend::RunOptions run;
  std::string profile = "default";
  std::uint64_t seed = 1;
  bool memory = false;
  std::string logLevel = "info";
  app.add_option("--seconds", run.seconds,
                 "How long to run (0 = until quit; default: until quit in a window, 3 headless)")
      ->check(CLI::Validator(CheckSeconds, "SECONDS"));
  app.add_option("--profile", profile, "Player profile whose stored preferences are used");
  app.add_option("--seed", seed, "Seed of the world's random source");
  app.add_flag("--in-memory", memory, "Keep the stored preferences in memory only");
  app.add_option("--log-level", logLevel, "Console log level: debug, info, warning, error, off");
  std::string analyticsUrl, remoteConfigUrl;
  app.add_option("--analytics-upload", analyticsUrl, "http(s) address that analytics events are uploaded to");
  app.add_option("--remote-config", remoteConfigUrl,
                 "http(s) address of the remote configuration service (hunt-server's HTTP port)");
  std::string roomServer;
  app.add_option("--server", roomServer,
                 "HOST:PORT of a hunt-server for the online modes (its room server, reached directly)")
      ->check(CLI::Validator(CheckHostPort, "HOST:PORT"));
  std::string record;
  app.add_option("--record", record,
                 "Record the session to this file, or into this folder under a dated name (hunt replay plays it)");
  frontend::AddRunOptions(app, run);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (!engine::SetConsoleLevel(logLevel)) {
    std::cerr << "hunt: unknown log level '" << logLevel << "'\n";
    return 2;
  }

  engine::WorldOptions options;
  options.name = profile;
  options.seed = seed;
  options.wallClock = true;
  options.consoleLog = true;
  try {
    options.prefs =
        memory ? engine::PrefsStore::InMemory() : engine::PrefsStore::Open(engine::PrefsStore::DefaultPath(profile));
  } catch (const std::exception& e) {
    std::cerr << "hunt: " << e.what() << '\n';
    return 1;
  }

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  engine::World world(std::move(options));
  // Analytics, the remote configuration cache and recordings live in the profile's data folder,
  // beside the stored preferences; an in-memory profile keeps them in memory (no recordings).
  const std::string data =
      memory ? std::string() : std::filesystem::path(engine::PrefsStore::DefaultPath(profile)).parent_path().string();
  {
    services::AnalyticsOptions analytics;
    if (!data.empty()) analytics.folder = data + "/analytics";
    analytics.uploadUrl = analyticsUrl;
    world.system<services::Analytics>().Configure(analytics);
    services::RemoteConfigOptions remote;
    remote.serverUrl = remoteConfigUrl;
    if (!data.empty()) remote.cacheFolder = data + "/remoteconfig";
    world.system<services::RemoteConfig>().Configure(remote);
  }
  {
    engine::WorldScope scope(world);
    world.log().Write(engine::LogLevel::Info, std::string("hunt ") + HUNT_VERSION + " started");
    frontend::PrepareWindowDevice(world);
    if (!roomServer.empty()) {
      net::AppSettings& settings = world.system<net::RoomClient>().Settings();
      settings.server = "udp://" + roomServer;
      settings.useNameServer = false;
    }
  }
  // A recording starts before the first scene and the first frame.
  std::unique_ptr<frontend::replay::RecordingWriter> writer;
  std::unique_ptr<frontend::replay::WriterSink> sink;
  std::unique_ptr<frontend::replay::Recorder> recorder;
  // The window's "record my sessions" setting: a marker file beside the profile; its sessions
  // go to recordings/ there.
  if (!data.empty()) run.recordSetting = data + "/record-sessions";
  if (record.empty() && !data.empty() && std::filesystem::exists(run.recordSetting)) {
    record = data + "/recordings";
    std::error_code ec;
    std::filesystem::create_directories(record, ec);
  }
  if (!record.empty()) {
    std::error_code ec;
    if (std::filesystem::is_directory(record, ec)) {
      char name[64];
      const std::time_t now = std::time(nullptr);
      std::tm tm{};
      gmtime_r(&now, &tm);
      std::strftime(name, sizeof name, "hunt-%Y%m%d-%H%M%S.huntrec", &tm);
      record = (std::filesystem::path(record) / name).string();
    }
    const frontend::replay::Header header =
        frontend::replay::Recorder::HeaderOf(world, frontend::replay::kWindowSource);
    std::string error;
    writer = frontend::replay::RecordingWriter::Open(record, header, &error);
    if (!writer) {
      std::cerr << "hunt: cannot record to " << record << ": " << error << '\n';
      return 1;
    }
    sink = std::make_unique<frontend::replay::WriterSink>(*writer);
    run.recording = record;
    recorder = std::make_unique<frontend::replay::Recorder>(world, *sink, header);
    engine::WorldScope scope(world);
    world.log().Write(engine::LogLevel::Info, "recording the session to " + record);
  }
  const int status = frontend::StartScenes(world, run) ? frontend::Run(world, run, [] { return g_stop != 0; }) : 2;
  if (recorder) {
    recorder->Finish();
    std::string error;
    engine::WorldScope scope(world);
    if (writer->Close(sink->endReason(), &error))
      world.log().Write(engine::LogLevel::Info,
                        "recorded " + std::to_string(recorder->stats().frames) + " frames to " + record);
    else
      world.log().Write(engine::LogLevel::Error, "the recording " + record + " could not be written: " + error);
  }
  {
    engine::WorldScope scope(world);
    world.log().Write(engine::LogLevel::Info,
                      "hunt stopped after " + std::to_string(world.time().frameCount) + " frames");
  }
  world.Shutdown();
  return status;
}
