#pragma once
// A virtual X display (Xvfb) for tests and benchmarks of the window on machines without one.

#include <sys/types.h>

#include <string>

namespace frontend {

class VirtualDisplay {
 public:
  VirtualDisplay() = default;
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  /// Starts Xvfb on a free display number with one screen of `width` x `height` x 24 and sets
  /// $DISPLAY to it. False with `error` set when Xvfb is missing or does not come up within
  /// `timeoutSeconds`.
  bool Start(int width, int height, std::string* error, double timeoutSeconds = 20);
  /// Stops the server and restores $DISPLAY.
  void Stop();
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace frontend
