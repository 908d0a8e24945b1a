// Voice: the encoded bit rate and the end-to-end delay from capture to playback between two
// devices of an in-process room, over links of several latencies. The delay is measured on the
// test signal's tone bursts: the time a burst starts playing on the listener minus the time it
// was captured (frames of 40 ms and a jitter buffer of two frames by default).
//
//   build/release/bench/bench_voice

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "engine/core/World.h"
#include "net/Harness.h"
#include "services/voice/Voice.h"

namespace {

void BM_VoiceEndToEnd(benchmark::State& state) {
  const double latency = static_cast<double>(state.range(0)) / 1000.0;
  const double loss = static_cast<double>(state.range(1)) / 100.0;
  double bitrate = 0, meanDelay = 0, maxDelay = 0, played = 0;
  for (auto _ : state) {
    net::Harness h;
    net::LinkConditions link;
    link.latency = latency / 2;  // each direction: sender to server, server to listener
    link.loss = loss;
    engine::World& a = h.AddDevice("A", link);
    engine::World& b = h.AddDevice("B", link);
    h.Connect(a, "A");
    h.CreateRoom(a, "R");
    h.Connect(b, "B");
    h.JoinRoom(b, "R");
    services::VoiceRecorder* rec = nullptr;
    services::VoiceSpeaker* spk = nullptr;
    h.On(a, [&] {
      rec = engine::GameObject::Create("mic")->AddComponent<services::VoiceRecorder>();
      rec->TransmitEnabled = true;
    });
    h.On(b, [&] {
      spk = engine::GameObject::Create("speaker")->AddComponent<services::VoiceSpeaker>();
      spk->actorNumber = 1;
      spk->keepSamples = true;
    });
    const double seconds = 20;
    h.Advance(seconds + 0.5);
    const auto& s = b.system<services::VoiceSystem>().settings();
    bitrate = static_cast<double>(rec->stats().bytesSent) * 8 /
              (static_cast<double>(rec->stats().framesSent) * s.FrameSeconds());
    // Burst onsets on the listener against the capture times of the bursts.
    std::vector<double> delays;
    const auto& x = spk->samples();
    const int spf = s.SamplesPerFrame();
    bool loud = false;
    int quiet = 0;
    for (std::size_t f = 0; f < spk->frameTimes().size(); ++f)
      for (int i = 0; i < spf; i += 48) {
        const std::size_t k = f * static_cast<std::size_t>(spf) + static_cast<std::size_t>(i);
        if (k >= x.size()) break;
        const bool above = std::abs(x[k]) > 3000;
        if (above && !loud) {
          const double at = spk->frameTimes()[f] + static_cast<double>(i) / s.sampleRate;
          delays.push_back(at - (rec->captureStart() + std::floor(at - rec->captureStart())));
        }
        if (above) quiet = 0;
        loud = above || (loud && ++quiet < 100);
      }
    meanDelay = delays.empty() ? 0 : std::accumulate(delays.begin(), delays.end(), 0.0) / static_cast<double>(delays.size());
    maxDelay = delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end());
    played = static_cast<double>(spk->stats().framesPlayed) / static_cast<double>(rec->stats().framesSent);
  }
  state.counters["opus_kbit_per_s"] = bitrate / 1000;
  state.counters["delay_mean_ms"] = meanDelay * 1000;
  state.counters["delay_max_ms"] = maxDelay * 1000;
  state.counters["frames_played_per_sent"] = played;
}
// Round trip through the server in milliseconds, unreliable loss in percent.
BENCHMARK(BM_VoiceEndToEnd)->Args({0, 0})->Args({50, 0})->Args({100, 5})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
