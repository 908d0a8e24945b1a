#pragma once
// The routine scheduler of a world (engine internal; game code uses Routine.h).

#include <coroutine>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/Routine.h"

namespace engine {

class Component;
class World;

class Scheduler {
 public:
  enum class Wait { None, Frame, Scaled, Realtime, EndOfFrame, Routine, Condition };
  struct State {
    std::uint64_t id = 0;
    Component* owner = nullptr;
    std::string name;
    Routine::Handle handle;
    Wait wait = Wait::None;
    double wake = 0;
    int frame = 0;  // frame in which the wait began
    std::uint64_t waitingOn = 0;
    std::vector<std::uint64_t> waiters;
    bool (*test)(const void*) = nullptr;
    const void* testContext = nullptr;
    bool running = false;
    bool stopRequested = false;
  };

  explicit Scheduler(World& w) : world_(w) {}
  ~Scheduler();

  std::uint64_t Start(Component& owner, std::string name, Routine routine);
  void Stop(std::uint64_t id);
  void StopAll(const Component& owner);
  void StopNamed(const Component& owner, std::string_view name);
  bool Alive(std::uint64_t id) const { return states_.count(id) != 0; }
  std::size_t count() const { return states_.size(); }

  /// Resumes the routines whose frame, timed or condition wait is over.
  void RunDue();
  void RunEndOfFrame();

  // Waits, registered by the awaitables of the routine with this id.
  void WaitFor(std::uint64_t id, Wait kind, double seconds);
  /// False when `other` has already ended (the waiter goes on at once).
  bool WaitForRoutine(std::uint64_t id, std::uint64_t other);
  void WaitCondition(std::uint64_t id, bool (*test)(const void*), const void* ctx);

 private:
  void resume(State& s);
  void finish(std::uint64_t id);
  bool due(const State& s) const;

  World& world_;
  std::uint64_t nextId_ = 0;
  std::unordered_map<std::uint64_t, std::unique_ptr<State>> states_;
  std::vector<std::uint64_t> waiting_, scratch_, due_;
  std::vector<std::uint64_t> endOfFrame_, endScratch_;
};

}  // namespace engine
