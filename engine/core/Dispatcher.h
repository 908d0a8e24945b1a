#pragma once
// Main-thread dispatcher: any thread queues work; the world runs it at the start of its next
// frame, in the order it was queued. Work queued while the queue runs waits for the next frame.

#include <functional>
#include <mutex>
#include <vector>

namespace engine {

class Dispatcher {
 public:
  /// Safe from any thread.
  void Enqueue(std::function<void()> work);
  /// Runs what was queued so far (on the world's thread); returns how many ran.
  int RunPending();
  std::size_t pendingCount() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::function<void()>> queue_;
  std::vector<std::function<void()>> running_;
};

}  // namespace engine
