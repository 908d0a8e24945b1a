// Whole matches of `hunt play --headless`: the offline hunt played to its end over 20 seeds,
// by the autopilot and by an idle player.
//
//   build/release/bench/bench_play            (taskset -c 0 ... for the figure on one core)
// Figures to read (counters of "offline_hunt_20_seeds"):
//   win_share          share of the autopilot's matches won (target at least 0.8)
//   idle_loss_share    share of the idle player's matches lost (target 1)
//   median_match_s     median match time of the autopilot's matches, game seconds
//   game_s_per_wall_s  game seconds played per wall second over all 40 matches, boot and scene
//                      loads included (target at least 200 on one core)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "frontend/headless/GameDevice.h"
#include "frontend/headless/PlayCommand.h"

namespace {

constexpr int kSeeds = 20;

frontend::PlayReport Play(std::uint64_t seed, bool autopilot) {
  frontend::PlayOptions o;
  o.mode = "offline";
  o.seed = seed;
  o.autopilot = autopilot;
  o.untilEnd = true;
  o.seconds = 1800;
  return frontend::PlayHeadless(o, frontend::PrepareGameDevice);
}

void BM_OfflineHunt(benchmark::State& state) {
  for (auto _ : state) {
    int wins = 0, idleLosses = 0;
    double gameSeconds = 0, wallSeconds = 0;
    std::vector<double> matchTimes;
    for (int seed = 1; seed <= kSeeds; ++seed) {
      for (const bool autopilot : {true, false}) {
        const auto start = std::chrono::steady_clock::now();
        const frontend::PlayReport r = Play(static_cast<std::uint64_t>(seed), autopilot);
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        gameSeconds += r.matchSeconds;
        if (autopilot) {
          wins += r.outcome == "win";
          matchTimes.push_back(r.matchSeconds);
        } else {
          idleLosses += r.outcome == "lose";
        }
      }
    }
    std::sort(matchTimes.begin(), matchTimes.end());
    const double median = (matchTimes[kSeeds / 2 - 1] + matchTimes[kSeeds / 2]) / 2;
    state.counters["win_share"] = static_cast<double>(wins) / kSeeds;
    state.counters["idle_loss_share"] = static_cast<double>(idleLosses) / kSeeds;
    state.counters["median_match_s"] = median;
    state.counters["game_s_per_wall_s"] = gameSeconds / wallSeconds;
  }
}
BENCHMARK(BM_OfflineHunt)->Name("offline_hunt_20_seeds")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
