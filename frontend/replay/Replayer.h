#pragma once
// Plays a recording again on a fresh device world: no network, no window, no clock but the
// recorded one. The world is built from the header (name, seed, frame step, stored
// preferences, the room client's settings) and prepared as the game prepares a device; then
// the records are fed back in order: each input before its frame, each frame with its recorded
// real time and screen size, and the room client's link calls answered from the recording.
//
// With verification, the state hash after each check frame is compared with the recorded one;
// the first difference (or a link call the recording does not have at that point) is a
// divergence: the replay stops there and says which frame, what and which objects differ.
//
// Seeking backwards means replaying from the start (a new Replayer): the simulation runs many
// times faster than real time, so a few minutes of match are re-simulated in well under a second.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/replay/Recording.h"

namespace engine {
class World;
}

namespace frontend::replay {

struct Divergence {
  std::uint64_t frame = 0;
  std::string what;                  ///< one sentence
  std::vector<std::string> objects;  ///< the objects whose state differs ("Name #index")
};

struct ReplayOptions {
  bool verify = true;
  /// Test-only: runs on the replay's world after each frame, to make a replay diverge on purpose.
  std::function<void(engine::World&)> afterFrame;
};

class Replayer {
 public:
  /// Prepares a device world for the game (content registered): frontend::PrepareGameDevice.
  using Prepare = std::function<void(engine::World&)>;

  Replayer(std::shared_ptr<const Recording> recording, Prepare prepare, ReplayOptions options = {});
  ~Replayer();
  Replayer(const Replayer&) = delete;
  Replayer& operator=(const Replayer&) = delete;

  /// Feeds the inputs due and plays one recorded frame (with its check). False when there is no
  /// frame left or the replay has diverged.
  bool Step();
  /// Steps until `frame` frames have been played (or the end, or a divergence).
  void PlayTo(std::uint64_t frame);
  /// Steps to the end; true when it got there without a divergence.
  bool PlayToEnd();

  engine::World& world();
  const Recording& recording() const { return *recording_; }
  std::uint64_t frame() const;        ///< frames played so far
  std::uint64_t totalFrames() const;  ///< frames in the recording
  double seconds() const;             ///< recorded time played so far
  bool finished() const;
  const std::optional<Divergence>& divergence() const;
  int checksPassed() const;
  std::uint64_t inputsFed() const;

 private:
  struct Impl;
  std::shared_ptr<const Recording> recording_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace frontend::replay
