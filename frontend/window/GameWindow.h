#pragma once
// The desktop window of one world: SDL2 with an OpenGL 3.3 core context (libepoxy), the world
// renderer, the user interface through Dear ImGui, input, sound, pausing, screenshots and the
// frame statistics.
//
// One frame (Frame): the window's events go to the input mapper (or, while paused, to the pause
// panel); the world's screen size follows the window's drawable size, so canvases rescale when
// it is resized; the world steps once (unless paused); the model's sounds are mixed; the world
// is drawn, then its canvases, its overlay, the key hints, the statistics and the pause panel;
// the picture is shown. Escape pauses: the world gets OnApplicationPause(true), stops being
// stepped, and everything held is let go; Escape again (or Resume) goes on.

#include <memory>
#include <string>

#include "frontend/window/FrameStats.h"
#include "frontend/window/Png.h"
#include "frontend/window/WorldRenderer.h"

namespace engine {
class World;
}

namespace frontend {

class InputMapper;

struct WindowOptions {
  int width = 1280;
  int height = 720;
  std::string title = "hunt";
  /// The frame statistics overlay (F3 toggles it).
  bool stats = false;
  /// Sound through SDL (a missing sound device only means silence).
  bool audio = true;
  /// The file this session is recorded to ("" when it is not); the pause panel says so.
  std::string recording;
  /// The marker file of the "record my sessions" setting, which the pause panel turns on and
  /// off ("" when the profile has no folder: the setting is not offered).
  std::string recordSetting;
};

/// True when a display can be expected: $DISPLAY or $WAYLAND_DISPLAY is set, or SDL is told a
/// video driver ($SDL_VIDEODRIVER).
bool DisplayPresent();

class GameWindow {
 public:
  /// Opens the window for `world`; null with `error` set when there is no display or no
  /// OpenGL 3.3 context can be made.
  static std::unique_ptr<GameWindow> Open(engine::World& world, const WindowOptions& options, std::string* error);
  ~GameWindow();
  GameWindow(const GameWindow&) = delete;
  GameWindow& operator=(const GameWindow&) = delete;

  /// One frame, stepping the world by `seconds` (a world on the wall clock measures its own).
  /// False once the player closed the window or chose Quit.
  bool Frame(double seconds);
  /// One frame whose finished picture (rows from the top) is also returned.
  bool CaptureFrame(double seconds, PixelImage& picture);

  bool paused() const;
  void SetPaused(bool paused);
  bool statsShown() const;

  const FrameStats& stats() const;
  const RenderStats& renderStats() const;
  InputMapper& input();
  /// "llvmpipe (LLVM 15.0.6, 256 bits), OpenGL 4.5 (Core Profile) Mesa 22.3.6"
  std::string rendererDescription() const;
  bool audioOpen() const;

 private:
  struct Impl;
  explicit GameWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace frontend
