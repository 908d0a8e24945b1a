/*
 * Plays a recording against wall time by comparing a running clock with the recorded end time of
 * each frame. The constructor adds up those end times and starts the first replay; Advance,
 * StepFrame and SeekTo then move it on and settle clock and play state through afterPlaying.
 */
#include "frontend/window/ReplayPlayback.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace frontend {

std::string FormatClock(double seconds) {
  // A hair over, so that a sum of frame times a rounding short of a whole second shows it.
  const double s = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
  const auto whole = static_cast<long long>(std::floor(s + 1e-6));
  return fmt::format("{:02}:{:02}", whole / 60, whole % 60);
}

ReplayPlayback::ReplayPlayback(std::shared_ptr<const replay::Recording> recording, replay::Replayer::Prepare prepare,
                               replay::ReplayOptions options)
    : recording_(std::move(recording)), prepare_(std::move(prepare)), options_(std::move(options)) {
  double t = 0;
  for (const replay::Record& r : recording_->records)
    if (const auto* f = std::get_if<replay::FrameRecord>(&r)) {
      // A frame's recorded duration; a damaged one counts as one frame step.
      t += std::isfinite(f->dt) && f->dt >= 0 ? f->dt : recording_->header.frameStep;
      // Durations of 0.02, 0.02 and 0.03 give ends of 0.02, 0.04 and 0.07. Other record types add
      // no time.
      frameEnd_.push_back(t);
    }
  startReplay();
}

void ReplayPlayback::startReplay() {
  replayer_.reset();  // one replay world at a time
  // References obtained earlier from replayer() are invalid after this.
  replayer_ = std::make_unique<replay::Replayer>(recording_, prepare_, options_);
  ++replaysStarted_;
  clock_ = 0;
}

double ReplayPlayback::SecondsAt(std::uint64_t frame) const {
  if (frame == 0 || frameEnd_.empty()) return 0;
  // The argument counts frames played, so frame 1 reads element 0; larger counts give the last
  // end.
  return frameEnd_[static_cast<std::size_t>(std::min<std::uint64_t>(frame, frameEnd_.size()) - 1)];
}

std::string ReplayPlayback::ClockText() const { return FormatClock(seconds()) + " / " + FormatClock(totalSeconds()); }

void ReplayPlayback::SetPlaying(bool playing) {
  if (playing && divergence()) return;
  if (playing && frame() >= totalFrames()) Restart();
  // Set last, because Restart does not itself turn playing on.
  playing_ = playing;
}

void ReplayPlayback::SetSpeedIndex(int index) { speed_ = std::clamp(index, 0, static_cast<int>(kSpeeds.size()) - 1); }

void ReplayPlayback::afterPlaying() {
  // Drops any partial wait, so the clock sits exactly on the end of the last frame played.
  clock_ = SecondsAt(frame());
  if (divergence() || frame() >= totalFrames() || replayer_->finished()) playing_ = false;
}

int ReplayPlayback::Advance(double realSeconds) {
  if (!playing_) return 0;
  if (!std::isfinite(realSeconds) || realSeconds < 0) realSeconds = 0;
  // One call covers at most 0.25 x 8 = 2 recorded seconds.
  const double target = clock_ + std::min(realSeconds, kMaxCatchUp) * speed();
  int played = 0;
  // frame() is also the index of the next frame to play. At quarter speed, 0.016 s moves the clock
  // from 1.000 to 1.004, so a frame ending at 1.020 waits for later calls. The small margin
  // absorbs rounding.
  while (frame() < totalFrames() && frameEnd_[static_cast<std::size_t>(frame())] <= target + 1e-9) {
    if (!replayer_->Step()) break;
    ++played;
  }
  const bool stopped = divergence() || frame() >= totalFrames() || replayer_->finished();
  if (stopped)
    afterPlaying();
  else
    clock_ = target;  // between two frames: the rest of the wait counts towards the next one
  return played;
}

bool ReplayPlayback::StepFrame() {
  if (frame() >= totalFrames() || divergence()) return false;
  playing_ = false;
  const bool stepped = replayer_->Step();
  afterPlaying();
  return stepped;
}

void ReplayPlayback::SeekTo(std::uint64_t target) {
  target = std::min(target, totalFrames());
  // Seeking to the current frame starts no new replay.
  if (target < frame()) startReplay();
  replayer_->PlayTo(target);
  // Remembered because afterPlaying may clear it; a seek that ends before the last frame keeps
  // playing.
  const bool was = playing_;
  afterPlaying();
  if (was && !divergence() && frame() < totalFrames()) playing_ = true;
}

}  // namespace frontend
