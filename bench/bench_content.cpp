// Loading scenes from data.
//
//   build/release/bench/bench_content
// Figures to read: "load GamePlay" (switching to the gameplay scene: the frame in which the
// previous scene's objects are destroyed and GamePlay is built from its parsed data and awoken;
// target under 100 ms) and "parse assets" (reading and parsing every scene and template file,
// done once per process), each with the objects built as a counter.

#include <benchmark/benchmark.h>

#include "content/Content.h"
#include "engine/core/World.h"

namespace {

void BM_LoadGamePlay(benchmark::State& state) {
  engine::World world;
  engine::WorldScope scope(world);
  content::RegisterContent(world);
  for (auto _ : state) {
    world.scenes().LoadScene("GamePlay");
    world.Frames(1);
  }
  state.counters["objects"] = static_cast<double>(world.objects().size());
  state.SetLabel("load GamePlay");
}
BENCHMARK(BM_LoadGamePlay)->Unit(benchmark::kMillisecond);

void BM_ParseAssets(benchmark::State& state) {
  std::size_t scenes = 0;
  for (auto _ : state) {
    std::vector<content::DataError> errors;
    auto c = content::Content::Load(engine::Resources::AssetsDirectory(), errors);
    scenes = c->SceneNames().size();
    benchmark::DoNotOptimize(c);
  }
  state.counters["scenes"] = static_cast<double>(scenes);
  state.SetLabel("parse assets");
}
BENCHMARK(BM_ParseAssets)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
