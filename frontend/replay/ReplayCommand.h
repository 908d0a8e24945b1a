#pragma once
// `hunt replay FILE [--verify] [--report json] [--dump-state FRAME]`: plays a recorded match
// again headless; `hunt replay FILE --window [--size WxH] [--seconds S] [--screenshot FILE]` in
// the window.
//
// Headless (the default) the recording is replayed as fast as the machine goes, without a
// network or a window; with --verify the state hash is compared at every recorded check, and the
// first frame where the replay differs is reported with the objects that differ. With --window
// the match plays in the game's window, with playback controls. --dump-state prints the world's
// state after a frame (to compare what two builds make of the same recording).
//
// Exit status: 0 when the recording was replayed to its end (and verified, with --verify);
// 1 when it could not be read whole (truncated or corrupt: what could be read is still replayed)
// or the replay diverged; 2 on a usage error.

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "frontend/replay/Replayer.h"

namespace frontend::replay {

/// How the window plays a recording: --size, --seconds, --screenshot.
struct WindowReplayOptions {
  int width = 0, height = 0;  ///< 0: the recorded screen's size
  double seconds = 0;         ///< 0: until the window is closed
  std::string screenshot;     ///< the last picture, as PNG ("" for none)
};
/// Plays a recording in a window (the window layer provides it); returns an exit status.
using WindowPlayback =
    std::function<int(std::shared_ptr<const Recording>, Replayer::Prepare, const WindowReplayOptions&)>;

/// `prepare` prepares the replay's device as `hunt play` prepared the recorded one;
/// `prepareWindowed` (when set) as the windowed game does, for recordings of the windowed game
/// (source "window").
int RunReplayCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     Replayer::Prepare prepare, const WindowPlayback& window = {},
                     Replayer::Prepare prepareWindowed = {});

}  // namespace frontend::replay
