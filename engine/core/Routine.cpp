/*
 * Drives coroutines from one wait to the next. Start takes over a coroutine frame and runs it to
 * its first suspension; the awaitables call back through the detail functions, which use the id
 * stored in the promise to record what the routine waits for. RunDue and RunEndOfFrame later hand
 * the recorded ids to resume, and finish frees a routine's state and continues the routines that
 * waited for it. The lists hold ids rather than pointers, so an entry whose routine has gone is
 * skipped.
 */
#include "engine/core/Routine.h"

#include <algorithm>

#include <fmt/core.h>

#include "engine/core/Scheduler.h"
#include "engine/core/World.h"

namespace engine {

namespace {
// Tolerance of timed waits: a wait of 0.1 s under a 1/60 s step resumes after exactly six frames
// even though the accumulated time is a hair short of 0.1.
constexpr double kTimeTolerance = 1e-6;
}  // namespace

// A coroutine handle does not free its frame by itself, so the frames still suspended are
// destroyed here, without resuming their waiters.
Scheduler::~Scheduler() {
  for (auto& [id, s] : states_)
    if (s->handle) s->handle.destroy();
}

std::uint64_t Scheduler::Start(Component& owner, std::string name, Routine routine) {
  Routine::Handle h = routine.release();
  if (!h) return 0;
  auto state = std::make_unique<State>();
  State& s = *state;
  s.id = ++nextId_;
  s.owner = &owner;
  s.name = std::move(name);
  s.handle = h;
  // The awaitables find their state through this id, so it must be set before the first resume.
  h.promise().id = s.id;
  states_.emplace(s.id, std::move(state));
  // Copied because resume may run the routine to its end and free `s`.
  const std::uint64_t id = s.id;
  resume(s);
  return id;
}

void Scheduler::resume(State& s) {
  const std::uint64_t id = s.id;
  // Cleared before the body runs, since the body sets its next wait while running.
  s.wait = Wait::None;
  s.running = true;
  s.handle.resume();
  // `s` is still valid: states are only freed by finish(), which never runs while `running`.
  s.running = false;
  // A stop requested during the run takes effect here, once the frame is suspended and may be
  // destroyed.
  if (s.handle.done() || s.stopRequested) {
    if (s.handle.done() && s.handle.promise().error) {
      try {
        std::rethrow_exception(s.handle.promise().error);
      } catch (const std::exception& e) {
        world_.log().Write(LogLevel::Error, fmt::format("Routine '{}' failed: {}", s.name, e.what()));
      } catch (...) {
        world_.log().Write(LogLevel::Error, fmt::format("Routine '{}' failed", s.name));
      }
    }
    finish(id);
  }
}

// The state leaves the map before its frame is destroyed, so a Stop of the same id from a
// destructor in that frame finds nothing. The local pointer keeps `waiters` alive while resumed
// routines change the map.
void Scheduler::finish(std::uint64_t id) {
  auto it = states_.find(id);
  if (it == states_.end()) return;
  std::unique_ptr<State> s = std::move(it->second);
  states_.erase(it);
  if (s->handle) s->handle.destroy();
  if (s->owner) --s->owner->routineCount_;
  // Routines waiting for this one go on at once.
  for (std::uint64_t w : s->waiters) {
    auto wi = states_.find(w);
    if (wi != states_.end() && wi->second->wait == Wait::Routine && wi->second->waitingOn == id) resume(*wi->second);
  }
}

void Scheduler::Stop(std::uint64_t id) {
  auto it = states_.find(id);
  if (it == states_.end()) return;
  if (it->second->running) {
    it->second->stopRequested = true;  // ends when it next suspends
    return;
  }
  finish(id);
}

void Scheduler::StopAll(const Component& owner) {
  // Ids are gathered first because Stop can erase states and resume waiters, which would upset a
  // loop over the map. Sorting stops the oldest routine first, as an unordered_map has no fixed
  // order.
  std::vector<std::uint64_t> ids;
  for (auto& [id, s] : states_)
    if (s->owner == &owner) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  for (auto id : ids) Stop(id);
}

void Scheduler::StopNamed(const Component& owner, std::string_view name) {
  std::vector<std::uint64_t> ids;
  for (auto& [id, s] : states_)
    if (s->owner == &owner && s->name == name) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  for (auto id : ids) Stop(id);
}

// Stores an absolute wake time: 5 scaled seconds asked for at time 10 give a `wake` of 15. Frame
// and end-of-frame waits leave `wake` unused.
void Scheduler::WaitFor(std::uint64_t id, Wait kind, double seconds) {
  auto it = states_.find(id);
  if (it == states_.end()) return;
  State& s = *it->second;
  s.wait = kind;
  s.frame = world_.time().frameCount;
  if (kind == Wait::Scaled) s.wake = world_.time().time + seconds;
  if (kind == Wait::Realtime) s.wake = world_.time().realtimeSinceStartup + seconds;
  if (kind == Wait::EndOfFrame)
    endOfFrame_.push_back(id);
  else
    waiting_.push_back(id);
}

// Puts the waiter in no polling list; finish(other) resumes it.
bool Scheduler::WaitForRoutine(std::uint64_t id, std::uint64_t other) {
  auto o = states_.find(other);
  auto it = states_.find(id);
  if (o == states_.end() || it == states_.end() || id == other) return false;
  it->second->wait = Wait::Routine;
  it->second->waitingOn = other;
  o->second->waiters.push_back(id);
  return true;
}

// `ctx` is kept as a bare pointer and read at each test, so it must stay valid until the wait
// ends.
void Scheduler::WaitCondition(std::uint64_t id, bool (*test)(const void*), const void* ctx) {
  auto it = states_.find(id);
  if (it == states_.end()) return;
  State& s = *it->second;
  s.test = test;
  s.testContext = ctx;
  s.wait = Wait::Condition;
  s.frame = world_.time().frameCount;
  waiting_.push_back(id);
}

bool Scheduler::due(const State& s) const {
  const TimeState& t = world_.time();
  // A wait begun in frame 10 is not looked at before frame 11, even one of zero seconds.
  if (s.frame >= t.frameCount) return false;
  switch (s.wait) {
    case Wait::Frame: return true;
    case Wait::Scaled: return t.time + kTimeTolerance >= s.wake;
    case Wait::Realtime: return t.realtimeSinceStartup + kTimeTolerance >= s.wake;
    case Wait::Condition: return s.test(s.testContext);
    default: return false;
  }
}

void Scheduler::RunDue() {
  if (waiting_.empty()) return;
  // Waits that are not yet over return to `waiting_` in their old order. The due ones are resumed
  // only after the scan, so a routine that waits again lands in `waiting_` for a later call.
  scratch_.swap(waiting_);
  waiting_.clear();
  due_.clear();
  for (std::uint64_t id : scratch_) {
    auto it = states_.find(id);
    if (it == states_.end()) continue;
    State& s = *it->second;
    if (s.wait == Wait::None || s.wait == Wait::Routine || s.wait == Wait::EndOfFrame) continue;
    if (due(s))
      due_.push_back(id);
    else
      waiting_.push_back(id);
  }
  scratch_.clear();
  for (std::uint64_t id : due_) {
    auto it = states_.find(id);
    // Looked up again because a routine resumed earlier in this loop may have stopped this one.
    if (it != states_.end()) resume(*it->second);
  }
}

void Scheduler::RunEndOfFrame() {
  if (endOfFrame_.empty()) return;
  // The swap leaves a routine that asks for another end of frame to the next call, instead of
  // looping here.
  endScratch_.swap(endOfFrame_);
  endOfFrame_.clear();
  for (std::uint64_t id : endScratch_) {
    auto it = states_.find(id);
    if (it != states_.end() && it->second->wait == Wait::EndOfFrame) resume(*it->second);
  }
  endScratch_.clear();
}

// ---- awaitables

namespace detail {
std::uint64_t RoutineIdOf(std::coroutine_handle<> h) { return Routine::Handle::from_address(h.address()).promise().id; }
void WaitScaled(std::coroutine_handle<> h, double seconds) {
  World::Current().scheduler().WaitFor(RoutineIdOf(h), Scheduler::Wait::Scaled, seconds);
}
void WaitRealtime(std::coroutine_handle<> h, double seconds) {
  World::Current().scheduler().WaitFor(RoutineIdOf(h), Scheduler::Wait::Realtime, seconds);
}
void WaitFrame(std::coroutine_handle<> h) {
  World::Current().scheduler().WaitFor(RoutineIdOf(h), Scheduler::Wait::Frame, 0);
}
void WaitEndOfFrame(std::coroutine_handle<> h) {
  World::Current().scheduler().WaitFor(RoutineIdOf(h), Scheduler::Wait::EndOfFrame, 0);
}
void WaitCondition(std::coroutine_handle<> h, bool (*test)(const void*), const void* context) {
  World::Current().scheduler().WaitCondition(RoutineIdOf(h), test, context);
}
}  // namespace detail

bool RoutineHandle::running() const {
  World* w = World::CurrentOrNull();
  return id != 0 && w && w->scheduler().Alive(id);
}

bool RoutineHandle::await_ready() const noexcept { return !running(); }

void RoutineHandle::await_suspend(std::coroutine_handle<> h) const {
  Scheduler& s = World::Current().scheduler();
  const std::uint64_t me = detail::RoutineIdOf(h);
  // WaitForRoutine refuses a routine that awaits itself; waiting one frame keeps it from
  // suspending with nothing to resume it.
  if (!s.WaitForRoutine(me, id)) s.WaitFor(me, Scheduler::Wait::Frame, 0);
}

}  // namespace engine
