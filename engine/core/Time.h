#pragma once
// Game time of the current world.
//
// `time` is scaled game time at the start of this frame; `deltaTime` is the scaled time since
// the previous frame (the fixed step while FixedUpdate runs); `unscaledTime` ignores the time
// scale. A world's clock is either virtual (headless: frames advance by a fixed step that tests
// choose) or the wall clock (windowed play). A frame's delta is capped at `maximumDeltaTime`.

namespace engine {

struct TimeState {
  double time = 0;  // scaled, at the start of this frame
  double unscaledTime = 0;
  double fixedTime = 0;  // scaled time of the last fixed step
  double realtimeSinceStartup = 0;
  float deltaTime = 0;
  float unscaledDeltaTime = 0;
  float fixedDeltaTime = 0.02f;
  float maximumDeltaTime = 1.0f / 3.0f;
  float timeScale = 1;
  int frameCount = 0;
  bool inFixedTimeStep = false;
};

/// Static access to the current world's clock.
struct Time {
  static TimeState& state();
  static float time() { return static_cast<float>(state().time); }
  static double timeAsDouble() { return state().time; }
  static float deltaTime() {
    auto& s = state();
    return s.inFixedTimeStep ? s.fixedDeltaTime : s.deltaTime;
  }
  static float unscaledTime() { return static_cast<float>(state().unscaledTime); }
  static float unscaledDeltaTime() { return state().unscaledDeltaTime; }
  static float fixedDeltaTime() { return state().fixedDeltaTime; }
  static void setFixedDeltaTime(float v) { state().fixedDeltaTime = v > 0.0001f ? v : 0.0001f; }
  static float fixedTime() { return static_cast<float>(state().fixedTime); }
  static float timeScale() { return state().timeScale; }
  static void setTimeScale(float v) { state().timeScale = v < 0 ? 0 : v; }
  static float realtimeSinceStartup() { return static_cast<float>(state().realtimeSinceStartup); }
  static int frameCount() { return state().frameCount; }
};

}  // namespace engine
