#pragma once
// Routines: C++20 coroutines that run on a component, the engine's way of writing a sequence of
// steps that waits for time or frames in between:
//
//   engine::Routine GameManager::StartMatch() {
//     co_await engine::WaitForSeconds(5);      // scaled game time
//     ConvertCreaturePlayer();
//     co_await engine::NextFrame();            // one frame
//     co_await StartCoroutine(ShowResults());  // a nested routine, until it ends
//   }
//   StartCoroutine(StartMatch());
//
// Rules
// - Starting a routine runs it at once up to its first wait.
// - Waits resume in the frame's routine step (after Update and the delayed calls), never in the
//   frame that began the wait; WaitForEndOfFrame resumes after the overlay pass of this frame.
// - A timed wait of s seconds begun at game time t resumes in the first frame whose time is at
//   least t + s (with a tolerance of a microsecond, so 0.1 s is six frames of 1/60 s).
// - Routines stop when stopped by handle or name, on StopAllCoroutines, and when their object is
//   deactivated or destroyed. Disabling the component alone does not stop them.
// - A routine that waits for a nested one resumes when the nested one ends or is stopped.
// - Waiting costs no heap allocation: the wait state lives in the routine's frame and the
//   scheduler's lists, whose storage is reused from frame to frame.

#include <coroutine>
#include <cstdint>
#include <exception>
#include <utility>

namespace engine {

class Component;

struct RoutineHandle {
  std::uint64_t id = 0;
  explicit operator bool() const { return id != 0; }
  bool operator==(const RoutineHandle&) const = default;
  /// True while the routine has neither ended nor been stopped (in the current world).
  bool running() const;
  /// Waits until this routine ends.
  bool await_ready() const noexcept;
  void await_suspend(std::coroutine_handle<> h) const;
  void await_resume() const noexcept {}
};

struct Routine {
  struct promise_type {
    std::uint64_t id = 0;
    std::exception_ptr error;
    Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { error = std::current_exception(); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Routine() = default;
  explicit Routine(Handle h) : h_(h) {}
  Routine(Routine&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine() { reset(); }

  /// Gives up ownership of the coroutine frame (the scheduler takes it).
  Handle release() { return std::exchange(h_, {}); }
  explicit operator bool() const { return static_cast<bool>(h_); }

 private:
  void reset() {
    if (h_) h_.destroy();
    h_ = {};
  }
  Handle h_;
};

namespace detail {
/// Id of the routine whose frame `h` is (0 if `h` is not a routine).
std::uint64_t RoutineIdOf(std::coroutine_handle<> h);
void WaitScaled(std::coroutine_handle<> h, double seconds);
void WaitRealtime(std::coroutine_handle<> h, double seconds);
void WaitFrame(std::coroutine_handle<> h);
void WaitEndOfFrame(std::coroutine_handle<> h);
void WaitCondition(std::coroutine_handle<> h, bool (*test)(const void*), const void* context);
}  // namespace detail

/// Waits a number of seconds of scaled game time.
struct WaitForSeconds {
  double seconds;
  explicit WaitForSeconds(double s) : seconds(s) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const { detail::WaitScaled(h, seconds); }
  void await_resume() const noexcept {}
};

/// Waits a number of seconds of unscaled (real) time.
struct WaitForSecondsRealtime {
  double seconds;
  explicit WaitForSecondsRealtime(double s) : seconds(s) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const { detail::WaitRealtime(h, seconds); }
  void await_resume() const noexcept {}
};

/// Waits one frame.
struct NextFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const { detail::WaitFrame(h); }
  void await_resume() const noexcept {}
};

/// Waits until the end of the current frame (after the overlay pass).
struct WaitForEndOfFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const { detail::WaitEndOfFrame(h); }
  void await_resume() const noexcept {}
};

/// Waits until a condition holds, tested once per frame in the routine step.
template <class F>
struct WaitUntil {
  F test;
  explicit WaitUntil(F f) : test(std::move(f)) {}
  bool await_ready() { return test(); }
  void await_suspend(std::coroutine_handle<> h) const {
    detail::WaitCondition(
        h, [](const void* ctx) { return static_cast<const WaitUntil*>(ctx)->test(); }, this);
  }
  void await_resume() const noexcept {}
};

}  // namespace engine
