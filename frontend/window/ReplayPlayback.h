#pragma once
// Playing a recorded match at the pace a person watches it: play and pause, one frame at a
// time, speeds from a quarter to eight times the recorded pace, restarting, and seeking to any
// frame. The replay itself (frontend/replay/Replayer.h) only goes forwards, so seeking back
// starts a new replay and plays it to the frame without drawing; seeking forward plays on
// without drawing. Either way the world reached is the one the recording had at that frame.
//
// The pace follows the recorded time of each frame (its real duration when it was played): at
// 1x a frame is played once the wall clock, times the speed, has passed its end. Faster than 1x
// several frames are played between two drawn pictures; slower, a picture waits for its frame.
// A divergence (the world no longer matches the recording) pauses the playback there.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/replay/Replayer.h"

namespace frontend {

/// "mm:ss" of a number of seconds (whole seconds, rounded down; minutes go past 59).
std::string FormatClock(double seconds);

class ReplayPlayback {
 public:
  static constexpr std::array<double, 6> kSpeeds = {0.25, 0.5, 1, 2, 4, 8};
  static constexpr int kNormalSpeed = 2;
  /// At most this much wall time is made up at once (a window held still while dragged must
  /// not make the replay jump ahead).
  static constexpr double kMaxCatchUp = 0.25;

  ReplayPlayback(std::shared_ptr<const replay::Recording> recording, replay::Replayer::Prepare prepare,
                 replay::ReplayOptions options = {});

  replay::Replayer& replayer() { return *replayer_; }
  engine::World& world() { return replayer_->world(); }

  std::uint64_t frame() const { return replayer_->frame(); }
  std::uint64_t totalFrames() const { return static_cast<std::uint64_t>(frameEnd_.size()); }
  /// The recorded time at the end of `frame` frames (0 for none).
  double SecondsAt(std::uint64_t frame) const;
  double seconds() const { return SecondsAt(frame()); }
  double totalSeconds() const { return SecondsAt(totalFrames()); }
  /// "mm:ss / mm:ss": the frame reached and the whole recording.
  std::string ClockText() const;

  bool playing() const { return playing_; }
  /// Playing at the end starts again from the beginning; a diverged replay does not play.
  void SetPlaying(bool playing);
  void TogglePlaying() { SetPlaying(!playing_); }

  int speedIndex() const { return speed_; }
  double speed() const { return kSpeeds[static_cast<std::size_t>(speed_)]; }
  void SetSpeedIndex(int index);
  void Faster() { SetSpeedIndex(speed_ + 1); }
  void Slower() { SetSpeedIndex(speed_ - 1); }

  /// Plays the frames that `realSeconds` of wall time at the speed have reached; the number of
  /// frames played. Nothing while paused.
  int Advance(double realSeconds);
  /// One frame on (while paused); false at the end or after a divergence.
  bool StepFrame();
  /// Goes to `frame` frames played (cut to the recording's length).
  void SeekTo(std::uint64_t frame);
  void Restart() { SeekTo(0); }

  const std::optional<replay::Divergence>& divergence() const { return replayer_->divergence(); }
  /// How many replays were started (1 at first; one more for each seek backwards).
  int replaysStarted() const { return replaysStarted_; }

 private:
  void startReplay();
  void afterPlaying();

  std::shared_ptr<const replay::Recording> recording_;
  replay::Replayer::Prepare prepare_;
  replay::ReplayOptions options_;
  std::unique_ptr<replay::Replayer> replayer_;
  std::vector<double> frameEnd_;  ///< recorded time at the end of frame i + 1
  double clock_ = 0;              ///< recorded time the playback has reached
  bool playing_ = true;
  int speed_ = kNormalSpeed;
  int replaysStarted_ = 0;
};

}  // namespace frontend
