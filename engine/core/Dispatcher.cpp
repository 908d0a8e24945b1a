/*
 * A mutex-guarded queue is swapped into a second vector and run from there.
 */
#include "engine/core/Dispatcher.h"

namespace engine {

void Dispatcher::Enqueue(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(work));
}

int Dispatcher::RunPending() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return 0;
    // Running outside the lock lets work call Enqueue without deadlocking on the non-recursive
    // mutex.
    running_.swap(queue_);
  }
  int n = 0;
  for (auto& w : running_) {
    if (w) w();
    ++n;
  }
  running_.clear();
  return n;
}

std::size_t Dispatcher::pendingCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

}  // namespace engine
