// Window figures: frame time of the game's gameplay scene and of the demo hunt at 1280 x 720 (world step, world and UI
// drawing, presenting) per quality level, with p50 and p99 over the measured frames, and the memory of the process.
// Runs on the display in $DISPLAY, or starts Xvfb (software GL: Mesa's llvmpipe). Pin it to one core to measure the
// one-core figure:
//   taskset -c 0 build/release/bench/bench_frontend

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include "content/Content.h"
#include "engine/core/World.h"
#include "engine/render/Quality.h"
#include "frontend/window/DemoScene.h"
#include "frontend/window/FrameStats.h"
#include "frontend/window/GameWindow.h"
#include "frontend/window/VirtualDisplay.h"

namespace {

frontend::VirtualDisplay g_display;

// Frames of the scene `scene` (registered by `prepare`) at the quality level of the argument.
void MeasureFrames(benchmark::State& state, void (*prepare)(engine::World&), const char* scene) {
  engine::World world;
  engine::WorldScope scope(world);
  {
    prepare(world);
    world.scenes().LoadScene(scene);
  }
  frontend::WindowOptions wo;
  wo.audio = false;
  std::string error;
  auto window = frontend::GameWindow::Open(world, wo, &error);
  if (!window) {
    state.SkipWithError(("no window: " + error).c_str());
    return;
  }
  {
    world.Frames(1);  // builds the scene
    engine::QualitySettings::setQualityLevel(static_cast<int>(state.range(0)));
  }
  for (int i = 0; i < 30; ++i) window->Frame(1.0 / 60);  // terrain meshes, shaders, caches

  std::vector<double> frames;
  for (auto _ : state) {
    const auto t = std::chrono::steady_clock::now();
    window->Frame(1.0 / 60);
    frames.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
  }
  state.counters["p50_ms"] = frontend::Percentile(frames, 0.5) * 1000;
  state.counters["p99_ms"] = frontend::Percentile(frames, 0.99) * 1000;
  state.counters["rss_MB"] = static_cast<double>(frontend::ResidentBytes()) / (1024.0 * 1024.0);
  state.counters["tris"] = static_cast<double>(window->renderStats().triangles);
  state.SetLabel(engine::QualitySettings::names()[static_cast<std::size_t>(state.range(0))] + ", " +
                 window->rendererDescription());
}

void BM_GameplayFrame(benchmark::State& state) {
  MeasureFrames(
      state, [](engine::World& w) { content::RegisterContent(w); }, "GamePlay");
}
BENCHMARK(BM_GameplayFrame)->Arg(0)->Arg(2)->Arg(3)->Arg(5)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_DemoFrame(benchmark::State& state) {
  MeasureFrames(state, &frontend::RegisterDemoScene, frontend::kDemoSceneName);
}
BENCHMARK(BM_DemoFrame)->Arg(0)->Arg(2)->Arg(3)->Arg(5)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!std::getenv("DISPLAY")) {
    std::string error;
    if (!g_display.Start(1280, 720, &error)) {
      std::cerr << "bench_frontend: no display and " << error << "\n";
      return 1;
    }
  }
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_display.Stop();
  return 0;
}
