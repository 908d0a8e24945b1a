// hunt: the game client.
//
//   hunt [options]                 play: in a window when a display is present, else headless
//   hunt prefs ...                 inspect or repair a device's stored preferences
//   hunt tools hash-password       hash a staff account password read from stdin
//
// Exit status: 0 on success, 1 on a runtime failure, 2 on a usage error.

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "engine/core/World.h"
#include "engine/prefs/PrefsCommand.h"
#include "engine/prefs/PrefsStore.h"
#include "frontend/window/DemoScene.h"
#include "frontend/window/Run.h"
#include "game/profile/HashPasswordCommand.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "prefs") {
    std::vector<std::string> args(argv + 2, argv + argc);
    return engine::RunPrefsCommand(args, std::cout, std::cerr);
  }

  if (argc >= 3 && std::string(argv[1]) == "tools" && std::string(argv[2]) == "hash-password") {
    std::vector<std::string> args(argv + 3, argv + argc);
    return RunHashPasswordCommand(args, std::cin, std::cout, std::cerr);
  }

  CLI::App app{"hunt: a first-person hunting game.\n\nSubcommands: prefs (stored preferences; see 'hunt prefs --help'), tools hash-password (staff password hash from stdin)", "hunt"};
  app.set_version_flag("--version", std::string("hunt ") + HUNT_VERSION);
  frontend::RunOptions run;
  std::string profile = "default";
  std::uint64_t seed = 1;
  bool memory = false;
  std::string logLevel = "info";
  app.add_option("--seconds", run.seconds, "How long to run (0 = until quit; default: until quit in a window, 3 headless)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--profile", profile, "Player profile whose stored preferences are used");
  app.add_option("--seed", seed, "Seed of the world's random source");
  app.add_flag("--in-memory", memory, "Keep the stored preferences in memory only");
  app.add_option("--log-level", logLevel, "Console log level: debug, info, warning, error, off");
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
    options.prefs = memory ? engine::PrefsStore::InMemory() : engine::PrefsStore::Open(engine::PrefsStore::DefaultPath(profile));
  } catch (const std::exception& e) {
    std::cerr << "hunt: " << e.what() << '\n';
    return 1;
  }

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  engine::World world(std::move(options));
  {
    engine::WorldScope scope(world);
    world.log().Write(engine::LogLevel::Info, std::string("hunt ") + HUNT_VERSION + " started");
    // The game's scenes are not there yet: the demo hunt stands in for them.
    if (world.scenes().sceneCountInBuildSettings() == 0) frontend::RegisterDemoScene(world);
    world.scenes().LoadScene(0);
  }
  const int status = frontend::Run(world, run, [] { return g_stop != 0; });
  {
    engine::WorldScope scope(world);
    world.log().Write(engine::LogLevel::Info, "hunt stopped after " + std::to_string(world.time().frameCount) + " frames");
  }
  world.Shutdown();
  return status;
}
