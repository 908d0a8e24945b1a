// Frame cost of the runtime core and the cost of resuming a routine.
//
//   build/release/bench/bench_engine
// Figures to read: "frame/10000 components" (time per frame), "resume" (time per routine resume)
// and its "allocs_per_resume" counter (heap allocations per resume; should be 0).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/core/World.h"

namespace {
std::atomic<long> g_allocations{0};
}

// Counting replacements of the global allocation functions (malloc/free underneath).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

class Empty : public engine::Component {
  HUNT_COMPONENT(Empty)
 public:
  void Update() override {}
};

class Looper : public engine::Component {
  HUNT_COMPONENT(Looper)
 public:
  engine::Routine Loop() {
    for (;;) co_await engine::NextFrame();
  }
};

void BM_FrameWithEmptyUpdates(benchmark::State& state) {
  engine::World world;
  engine::WorldScope scope(world);
  const int n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i) engine::GameObject::Create("o")->AddComponent<Empty>();
  world.Frames(2);
  for (auto _ : state) world.Step(1.0 / 60.0);
  state.SetLabel("components with an empty Update");
}
BENCHMARK(BM_FrameWithEmptyUpdates)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_RoutineResume(benchmark::State& state) {
  engine::World world;
  engine::WorldScope scope(world);
  const int n = static_cast<int>(state.range(0));
  auto* holder = engine::GameObject::Create("routines")->AddComponent<Looper>();
  for (int i = 0; i < n; ++i) holder->StartCoroutine(holder->Loop());
  world.Frames(3);  // let the scheduler's lists reach their working size
  long allocs = 0;
  for (auto _ : state) {
    const long before = g_allocations.load(std::memory_order_relaxed);
    world.Step(1.0 / 60.0);
    allocs += g_allocations.load(std::memory_order_relaxed) - before;
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["allocs_per_resume"] = static_cast<double>(allocs) / static_cast<double>(state.iterations() * n);
  state.counters["ns_per_resume"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RoutineResume)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
