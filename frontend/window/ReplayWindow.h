#pragma once
// Watching a recorded match in a desktop window.
//
// The window draws the replay's world frame by frame as it was recorded, with the recorded
// player's HUD over it (H hides it), and a playback bar of Dear ImGui along the bottom:
// restart, play/pause (Space), one frame on while paused (.), the speed 0.25x .. 8x (- and +),
// a slider over the recording's frames with the time ("mm:ss / mm:ss"), and where to look from
// (C cycles): the recorded screen, a free camera (WASD or the arrows fly, E and Q up and down,
// Shift faster, right-drag looks), or the view of any player's avatar. Looking never changes
// the replay: the views are drawn from outside the world (WorldRenderer's view override).
// Tab hides the playback bar, to see the whole recorded screen, and shows it again.
// Nothing typed or clicked reaches the game; a divergence pauses the playback and shows what
// differs. Escape or closing the window quits.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frontend/replay/Replayer.h"
#include "frontend/window/Png.h"

namespace frontend {

struct RunOptions;
class ReplayPlayback;
struct FreeCamera;

struct ReplayWindowOptions {
  int width = 1280;
  int height = 720;
  std::string title = "hunt replay";
};

class ReplayWindow {
 public:
  enum class Look { Recorded, Free, Avatar };

  /// Opens the window on `playback` (which must outlive it); null with `error` set when there
  /// is no display or no OpenGL 3.3 context can be made.
  static std::unique_ptr<ReplayWindow> Open(ReplayPlayback& playback, const ReplayWindowOptions& options,
                                            std::string* error);
  ~ReplayWindow();
  ReplayWindow(const ReplayWindow&) = delete;
  ReplayWindow& operator=(const ReplayWindow&) = delete;

  /// One drawn frame after `realSeconds` of wall time: the controls, as many recorded frames
  /// as the pace asks for, the picture. False once Escape was pressed or the window closed.
  bool Frame(double realSeconds);
  /// The same, also returning the finished picture (rows from the top).
  bool CaptureFrame(double realSeconds, PixelImage& picture);

  Look look() const;
  /// The avatar looked from (Look::Avatar).
  const std::string& avatar() const;
  void LookRecorded();
  /// Starts the free camera where the picture looks from now.
  void LookFree();
  /// False (nothing changes) when the world has no avatar of that name.
  bool LookFromAvatar(const std::string& name);
  /// The next choice of the camera list (the C key).
  void CycleLook();
  /// The camera list as the combo box shows it: "Recorded screen", "Free camera",
  /// "View of NAME" for each avatar.
  std::vector<std::string> lookChoices();
  FreeCamera& freeCamera();

  bool hudShown() const;
  void SetHudShown(bool shown);
  /// "llvmpipe (LLVM 15.0.6, 256 bits), OpenGL 4.5 (Core Profile) Mesa 22.3.6"
  std::string rendererDescription() const;

 private:
  struct Impl;
  explicit ReplayWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// Plays `recording` in a window until it is closed (or for --seconds), writing the last
/// picture to --screenshot. Without a display it says so and returns 1. Returns 1 too when
/// the replay had diverged when the window was closed, or the screenshot cannot be written;
/// else 0.
int RunReplayWindow(std::shared_ptr<const replay::Recording> recording, replay::Replayer::Prepare prepare,
                    const RunOptions& run);

}  // namespace frontend
