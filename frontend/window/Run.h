#pragma once
// How `hunt` runs a world: in the desktop window when a display is present, headless otherwise
// (or when asked), and what its command line says about it.

#include <functional>
#include <string>

namespace CLI {
class App;
}
namespace engine {
class World;
}

namespace frontend {

struct RunOptions {
  /// How long to run; 0 = until the player quits or the process is interrupted. Negative =
  /// not given: until quit in a window, 3 seconds headless.
  double seconds = -1;
  bool headless = false;
  /// Write the last frame to this PNG file (needs a window).
  std::string screenshot;
  /// The frame statistics overlay, and a summary line on stdout at the end.
  bool stats = false;
  int width = 1280;
  int height = 720;
  bool audio = true;
  /// The room's voice chat through this computer's microphone and speakers (in a window with
  /// sound); otherwise the voice service's test signal stands in for the microphone.
  bool voice = false;
  /// The scene to start with (default: build index 0, the splash).
  std::string scene;
  /// The file the session is recorded to, and the marker file of the "record my sessions"
  /// setting (see WindowOptions).
  std::string recording, recordSetting;
};

/// Adds --headless, --screenshot FILE, --stats, --size WxH, --mute, --voice and --scene NAME.
void AddRunOptions(CLI::App& app, RunOptions& options);

/// What the window's device needs before its first scene: the game's content
/// (PrepareGameDevice) and the window's demo hunt ("Demo", after the game's scenes).
void PrepareWindowDevice(engine::World& world);

/// Loads the first scene: --scene NAME ("Demo" is the window's demo hunt), else build index 0.
/// False (with a log line) for an unknown scene.
bool StartScenes(engine::World& world, const RunOptions& options);

/// Runs the world (its scenes already registered and loading) until it quits, the time is up
/// or `stop` returns true. It logs "running in a window (...)" or "running headless (...)" with
/// the reason. Returns the exit status: 0, or 1 when the screenshot cannot be written (or a
/// screenshot is asked for without a window).
int Run(engine::World& world, const RunOptions& options, const std::function<bool()>& stop);

}  // namespace frontend
