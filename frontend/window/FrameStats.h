#pragma once
// Frame times of the window and the memory of the process, for the --stats overlay, the
// summary printed at the end and the benchmark.

#include <cstddef>
#include <string>
#include <vector>

namespace frontend {

/// The value below which `fraction` (0..1) of the samples lie (nearest rank); 0 when empty.
double Percentile(std::vector<double> samples, double fraction);

/// Resident memory of this process in bytes (0 when /proc cannot be read).
std::size_t ResidentBytes();
/// The largest resident memory of this process so far, in bytes.
std::size_t PeakResidentBytes();

class FrameStats {
 public:
  /// One frame: its work (everything but the wait for the next frame) and the whole interval
  /// from the previous frame, in seconds; and the parts of the work.
  void Add(double work, double interval, double step, double render);
  std::size_t frames() const { return work_.size(); }

  struct Summary {
    std::size_t frames = 0;
    double p50 = 0, p99 = 0, max = 0, mean = 0;  // work, milliseconds
    double fps = 0;                              // from the intervals
    double stepMs = 0, renderMs = 0;             // means
  };
  /// Over the last `window` frames (all of them when 0).
  Summary Summarize(std::size_t window = 0) const;
  /// "frames 600, frame time p50 3.10 ms, p99 5.20 ms, max 8.00 ms, 60.0 fps, memory 120.5 MB"
  static std::string Format(const Summary& s, std::size_t residentBytes);

 private:
  std::vector<double> work_, interval_, step_, render_;
};

}  // namespace frontend
