// Recording and replaying matches.
//
//   build/release/bench/bench_replay        (taskset -c 0 ... for the figures on one core)
// Figures to read:
//   offline_hunt_record_replay (5 seeds of the autopilot's offline hunt, played to the end):
//     record_us_per_frame   main-thread time the recorder takes per frame, state checks included
//     check_us              one state check (every 60 frames), in the recorder's time above
//     play_overhead_share   extra wall time of a recorded match over the same match unrecorded
//     replay_x_realtime     game seconds replayed (and verified) per wall second, world boot
//                           included (target at least 200)
//     replay_x_cpu          the same per second of the thread's CPU time
//     bytes_per_min         size of the compressed recording per minute of game
//   coop_4_devices_60s (four devices in one co-op room on the in-process server, autopilots):
//     bytes_per_min_device  compressed recording of one device per minute of match
//     raw_bytes_per_min     the same before compression
//     replay_x_realtime     one device's recording replayed and verified

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/World.h"
#include "frontend/autopilot/Autopilot.h"
#include "frontend/headless/GameDevice.h"
#include "frontend/headless/HeadlessSession.h"
#include "frontend/headless/MatchShortcuts.h"
#include "frontend/headless/PlayCommand.h"
#include "frontend/replay/Recorder.h"
#include "frontend/replay/Replayer.h"

namespace {

using Clock = std::chrono::steady_clock;
using frontend::replay::Recording;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// CPU time of this thread: the figure that does not depend on what else the machine runs.
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::size_t RawBytes(const Recording& r) {
  std::vector<std::uint8_t> out;
  for (const auto& record : r.records) frontend::replay::AppendRecord(out, record);
  return out.size();
}

// Replays and verifies; game seconds per wall second and per CPU second.
std::pair<double, double> ReplaySpeed(const std::shared_ptr<Recording>& recording) {
  const Clock::time_point start = Clock::now();
  const double cpu = CpuSeconds();
  frontend::replay::Replayer replay(recording, frontend::PrepareGameDevice);
  if (!replay.PlayToEnd()) return {0, 0};
  return {replay.seconds() / Since(start), replay.seconds() / (CpuSeconds() - cpu)};
}

void BM_OfflineHunt(benchmark::State& state) {
  for (auto _ : state) {
    double recordSeconds = 0, checkSeconds = 0, plainWall = 0, recordedWall = 0, gameSeconds = 0, bytes = 0;
    double replayGame = 0, replayWall = 0, replayCpu = 0;
    std::uint64_t frames = 0, checks = 0;
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
      frontend::PlayOptions o;
      o.mode = "offline";
      o.seed = seed;
      o.autopilot = true;
      o.untilEnd = true;
      o.seconds = 1800;
      Clock::time_point t = Clock::now();
      frontend::PlayHeadless(o, frontend::PrepareGameDevice);
      plainWall += Since(t);

      auto recording = std::make_shared<Recording>();
      frontend::replay::MemorySink sink(*recording);
      o.recordInto = &sink;
      t = Clock::now();
      const frontend::PlayReport r = frontend::PlayHeadless(o, frontend::PrepareGameDevice);
      recordedWall += Since(t);
      recordSeconds += r.recordingSeconds;
      checkSeconds += r.recordingCheckSeconds;
      frames += r.recordedFrames;
      for (const auto& record : recording->records)
        checks += std::holds_alternative<frontend::replay::CheckRecord>(record);
      gameSeconds += static_cast<double>(r.frames) / 60.0;
      bytes += static_cast<double>(frontend::replay::EncodeRecording(*recording).size());

      t = Clock::now();
      const double cpu = CpuSeconds();
      frontend::replay::Replayer replay(recording, frontend::PrepareGameDevice);
      replay.PlayToEnd();
      replayWall += Since(t);
      replayCpu += CpuSeconds() - cpu;
      replayGame += replay.seconds();
      if (replay.divergence()) state.SkipWithError(replay.divergence()->what.c_str());
    }
    state.counters["record_us_per_frame"] = recordSeconds / static_cast<double>(frames) * 1e6;
    state.counters["play_overhead_share"] = recordedWall / plainWall - 1;
    state.counters["replay_x_realtime"] = replayGame / replayWall;
    state.counters["replay_x_cpu"] = replayGame / replayCpu;
    state.counters["bytes_per_min"] = bytes / (gameSeconds / 60);
    state.counters["check_us"] = checkSeconds / static_cast<double>(checks) * 1e6;
  }
}
BENCHMARK(BM_OfflineHunt)->Name("offline_hunt_record_replay")->Iterations(1)->Unit(benchmark::kSecond);

void BM_Coop(benchmark::State& state) {
  for (auto _ : state) {
    frontend::HeadlessSession session(frontend::PrepareGameDevice);
    frontend::MatchShortcuts shortcuts(session);
    session.StartServer();
    const std::vector<std::string> names{"Ana", "Bo", "Cy", "Di"};
    std::vector<std::unique_ptr<frontend::replay::MemoryRecorder>> recorders;
    std::vector<engine::World*> devices;
    for (const std::string& name : names) {
      engine::World& d = *session.AddDevice(name);
      frontend::PrepareReturningPlayer(d, true);
      recorders.push_back(std::make_unique<frontend::replay::MemoryRecorder>(d, "bench co-op"));
      devices.push_back(&d);
    }
    if (!frontend::BootToMenu(session, devices)) state.SkipWithError("the devices did not reach the menu");
    for (std::size_t i = 0; i < devices.size(); ++i)
      if (shortcuts.Online(*devices[i], names[i]) || shortcuts.Random(*devices[i], frontend::OnlineMode::Coop))
        state.SkipWithError("a device did not get into the co-op room");
    std::vector<frontend::Autopilot> pilots;
    for (std::size_t i = 0; i < devices.size(); ++i) pilots.emplace_back(*devices[i], 100 + i);
    const long matchStart = session.FrameCount();
    for (int f = 0; f < 60 * 60; ++f) {
      for (std::size_t i = 0; i < devices.size(); ++i) {
        engine::WorldScope scope(*devices[i]);
        pilots[i].Step(session.FrameStep());
      }
      session.Frame();
    }
    double recordSeconds = 0;
    std::uint64_t frames = 0;
    for (auto& r : recorders) {
      r->recorder().Finish();
      recordSeconds += r->recorder().stats().observeSeconds;
      frames += r->recorder().stats().frames;
    }
    // The whole recording (boot, menu and match) over the whole time it covers.
    const double minutes = static_cast<double>(session.FrameCount()) / 60.0 / 60.0;
    double bytes = 0, raw = 0;
    for (const auto& m : recorders) {
      const Recording& r = *m->recording();
      bytes += static_cast<double>(frontend::replay::EncodeRecording(r).size());
      raw += static_cast<double>(RawBytes(r));
    }
    state.counters["bytes_per_min_device"] = bytes / 4 / minutes;
    state.counters["raw_bytes_per_min"] = raw / 4 / minutes;
    state.counters["record_us_per_frame"] = recordSeconds / static_cast<double>(frames) * 1e6;
    state.counters["match_frames"] = static_cast<double>(session.FrameCount() - matchStart);
    const auto [wall, cpu] = ReplaySpeed(recorders[0]->recording());
    state.counters["replay_x_realtime"] = wall;
    state.counters["replay_x_cpu"] = cpu;
  }
}
BENCHMARK(BM_Coop)->Name("coop_4_devices_60s")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
