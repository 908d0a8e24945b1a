// Stored preferences: the cost of a write on the main thread and of flushing a thousand
// changed keys to the database file.

#include "engine/prefs/PrefsStore.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

class TempFile {
 public:
  TempFile() {
    std::string pattern = "/tmp/hunt-bench-prefs-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  ~TempFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path() const { return dir_ + "/prefs.db"; }

 private:
  std::string dir_;
};

std::vector<std::string> Keys(int count) {
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) keys.push_back(fmt::format("Weapon{}_Ammo", i));
  return keys;
}

// SetInt on an existing key of a store of 1,000 keys, its flush thread running.
void BM_SetInt(benchmark::State& state) {
  TempFile file;
  auto store = engine::PrefsStore::Open(file.path());
  const auto keys = Keys(1000);
  for (const auto& k : keys) store->SetInt(k, 0);
  store->Save();
  int i = 0;
  for (auto _ : state) {
    store->SetInt(keys[static_cast<std::size_t>(i) % keys.size()], i);
    ++i;
  }
}
BENCHMARK(BM_SetInt)->Repetitions(9)->ReportAggregatesOnly(true);

// Save() with 1,000 dirty keys (a mix of the three types), synced to disk.
void BM_SaveThousandDirtyKeys(benchmark::State& state) {
  TempFile file;
  auto store = engine::PrefsStore::Open(file.path());
  const auto keys = Keys(1000);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      // Keeps the flush thread from taking part of the work while the keys are written.
      auto batch = store->BeginBatch();
      for (std::size_t k = 0; k < keys.size(); ++k) {
        switch (k % 3) {
          case 0: store->SetInt(keys[k], round); break;
          case 1: store->SetFloat(keys[k], static_cast<float>(round) * 0.5F); break;
          default: store->SetString(keys[k], fmt::format("value {}", round));
        }
      }
    }
    ++round;
    state.ResumeTiming();
    if (!store->Save()) state.SkipWithError("Save failed");
  }
}
BENCHMARK(BM_SaveThousandDirtyKeys)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
