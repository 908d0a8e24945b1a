/*
 * Keeps the timings of each frame, sums them up as one line of text and reads the process's memory
 * use from Linux's /proc. Add appends to four vectors in step, so one index means the same frame
 * in each. Summarize takes the latest part of them and Format prints the result. Times go in as
 * seconds and come out as milliseconds.
 */
#include "frontend/window/FrameStats.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <string>

#include <fmt/format.h>

namespace frontend {

double Percentile(std::vector<double> s, double fraction) {
  if (s.empty()) return 0;
  std::sort(s.begin(), s.end());
  // Nearest rank: of 10 samples, 0.5 gives rank 5, index 4, and 0.99 gives rank 10, the largest.
  const double rank = std::ceil(std::clamp(fraction, 0.0, 1.0) * static_cast<double>(s.size()));
  const std::size_t i = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
  return s[std::min(i, s.size() - 1)];
}

namespace {
// The value follows the field name in kB; stoull skips the blanks before it and stops at the unit.
// Returns 0 when no line matches.
std::size_t statusField(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0)
      return static_cast<std::size_t>(std::stoull(line.substr(std::string(field).size()))) * 1024;
  return 0;
}
}  // namespace

std::size_t ResidentBytes() {
  std::ifstream in("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  if (!(in >> pages >> resident)) return 0;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::size_t PeakResidentBytes() { return statusField("VmHWM:"); }

void FrameStats::Add(double work, double interval, double step, double render) {
  work_.push_back(work);
  interval_.push_back(interval);
  step_.push_back(step);
  render_.push_back(render);
}

FrameStats::Summary FrameStats::Summarize(std::size_t window) const {
  Summary s;
  const std::size_t n = work_.size();
  // A window of 0 means all frames: 500 frames with window 120 start at 380.
  const std::size_t from = window == 0 || window >= n ? 0 : n - window;
  if (from >= n) return s;
  const auto slice = [&](const std::vector<double>& v) {
    return std::vector<double>(v.begin() + static_cast<long>(from), v.end());
  };
  const std::vector<double> w = slice(work_);
  s.frames = w.size();
  s.p50 = Percentile(w, 0.5) * 1000;
  s.p99 = Percentile(w, 0.99) * 1000;
  s.max = *std::max_element(w.begin(), w.end()) * 1000;
  s.mean = std::accumulate(w.begin(), w.end(), 0.0) / static_cast<double>(w.size()) * 1000;
  const std::vector<double> iv = slice(interval_);
  const double total = std::accumulate(iv.begin(), iv.end(), 0.0);
  // Uses the intervals between frames, not the work time, so waiting counts.
  s.fps = total > 0 ? static_cast<double>(iv.size()) / total : 0;
  const std::vector<double> st = slice(step_), re = slice(render_);
  s.stepMs = std::accumulate(st.begin(), st.end(), 0.0) / static_cast<double>(st.size()) * 1000;
  s.renderMs = std::accumulate(re.begin(), re.end(), 0.0) / static_cast<double>(re.size()) * 1000;
  return s;
}

std::string FrameStats::Format(const Summary& s, std::size_t residentBytes) {
  return fmt::format("frames {}, frame time p50 {:.2f} ms, p99 {:.2f} ms, max {:.2f} ms, {:.1f} fps, memory {:.1f} MB",
                     s.frames, s.p50, s.p99, s.max, s.fps, static_cast<double>(residentBytes) / (1024.0 * 1024.0));
}

}  // namespace frontend
