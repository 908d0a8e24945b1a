// Voice: the encoded bit rate and the end-to-end delay from capture to playback.
//  - BM_VoiceEndToEnd: two devices of an in-process room, over links of several latencies.
//  - BM_VoiceTwoProcesses: a talker and a listener process on wall clocks, through a UDP room
//    server on the loopback (the process that runs the benchmark).
// The delay is measured on the test signal's tone bursts: the time a burst starts playing on the
// listener minus the time it was captured (frames of 40 ms and a jitter buffer of two frames by
// default); between processes both read the machine's monotonic clock.
//
//   build/release/bench/bench_voice

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/World.h"
#include "net/Harness.h"
#include "net/ServerCore.h"
#include "net/client/RoomClient.h"
#include "net/udp/UdpServer.h"
#include "services/voice/Voice.h"

namespace {

// Times (world unscaled seconds) at which the played signal rises out of silence.
std::vector<double> Onsets(const services::VoiceSpeaker& spk, const services::VoiceSettings& s) {
  std::vector<double> out;
  const auto& x = spk.samples();
  const int spf = s.SamplesPerFrame();
  bool loud = false;
  int quiet = 0;
  for (std::size_t f = 0; f < spk.frameTimes().size(); ++f)
    for (int i = 0; i < spf; i += 48) {
      const std::size_t k = f * static_cast<std::size_t>(spf) + static_cast<std::size_t>(i);
      if (k >= x.size()) break;
      const bool above = std::abs(x[k]) > 3000;
      if (above && !loud) out.push_back(spk.frameTimes()[f] + static_cast<double>(i) / s.sampleRate);
      if (above) quiet = 0;
      loud = above || (loud && ++quiet < 100);
    }
  return out;
}

// Delay of each onset after the start of the burst it belongs to (bursts start every second
// from `captureStart`).
std::vector<double> Delays(const std::vector<double>& onsets, double captureStart) {
  std::vector<double> out;
  for (double at : onsets) out.push_back(at - (captureStart + std::floor(at - captureStart)));
  return out;
}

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
    const std::vector<double> delays = Delays(Onsets(*spk, s), rec->captureStart());
    meanDelay =
        delays.empty() ? 0 : std::accumulate(delays.begin(), delays.end(), 0.0) / static_cast<double>(delays.size());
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

double SteadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One side of the two-process run: connects to the room server, talks (creates the room and
// transmits) or listens (joins it and plays actor 1), and writes what it measured to `out`.
int VoiceProcess(bool talker, const std::string& address, std::FILE* out) {
  engine::WorldOptions o;
  o.name = talker ? "talker" : "listener";
  o.wallClock = true;
  engine::World w(std::move(o));
  engine::WorldScope scope(w);
  auto& client = w.system<net::RoomClient>();
  client.Settings().server = "udp://" + address;
  client.Settings().useNameServer = false;
  client.Settings().fixedRegion = "eu";
  client.Settings().appVersion = "1";
  client.SetNickName(o.name);
  const double start = SteadyNow();  // the world's unscaled time 0 (its first frame has no length)
  client.ConnectUsingSettings();
  services::VoiceRecorder* rec = nullptr;
  services::VoiceSpeaker* spk = nullptr;
  double joinedAt = -1, lastTry = -1;
  const double talkFor = 16, listenFor = 12;
  while (SteadyNow() - start < 30) {
    const double now = SteadyNow() - start;
    w.Step(0);
    const auto state = client.State();
    if (state == net::NetworkClientState::ConnectedToMasterServer && now - lastTry > 0.2) {
      lastTry = now;
      if (talker)
        client.CreateRoom("voice");
      else
        client.JoinRoom("voice");  // again until the talker has made it
    }
    if (client.InRoom() && joinedAt < 0) {
      joinedAt = now;
      auto* go = engine::GameObject::Create("voice");
      if (talker) {
        rec = go->AddComponent<services::VoiceRecorder>();
        rec->TransmitEnabled = true;
      } else {
        spk = go->AddComponent<services::VoiceSpeaker>();
        spk->actorNumber = 1;
        spk->keepSamples = true;
      }
    }
    if (joinedAt >= 0 && now - joinedAt > (talker ? talkFor : listenFor)) break;
    std::this_thread::sleep_for(std::chrono::microseconds(16667));
  }
  if (talker && rec) {
    std::fprintf(out, "capture %.6f %llu %llu\n", start + rec->captureStart(),
                 static_cast<unsigned long long>(rec->stats().bytesSent),
                 static_cast<unsigned long long>(rec->stats().framesSent));
  }
  if (!talker && spk) {
    for (double t : Onsets(*spk, w.system<services::VoiceSystem>().settings()))
      std::fprintf(out, "onset %.6f\n", start + t);
  }
  std::fflush(out);
  client.Disconnect();
  w.Step(0);
  return (talker ? rec != nullptr : spk != nullptr) ? 0 : 1;
}

void BM_VoiceTwoProcesses(benchmark::State& state) {
  double bitrate = 0, meanDelay = 0, maxDelay = 0;
  int onsets = 0;
  for (auto _ : state) {
    net::udp::UdpServerConfig cfg;
    cfg.port = 0;
    cfg.regions = {{"eu", ""}};
    net::udp::UdpServer server(cfg);
    std::string error;
    if (!server.Start(&error)) {
      state.SkipWithError(("the room server does not start: " + error).c_str());
      return;
    }
    net::ServerCore core(server, net::ServerConfig{});
    server.SetHandler(&core);
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());
    std::FILE* results[2] = {};
    pid_t pids[2] = {};
    for (int i = 0; i < 2; ++i) {
      int fds[2];
      if (pipe(fds) != 0) return state.SkipWithError("pipe");
      pids[i] = fork();
      if (pids[i] == 0) {
        close(fds[0]);
        std::FILE* out = fdopen(fds[1], "w");
        _exit(VoiceProcess(i == 0, address, out));
      }
      close(fds[1]);
      results[i] = fdopen(fds[0], "r");
    }
    std::atomic<bool> stop{false};
    std::thread loop([&] { server.Run(stop); });
    double captureStart = 0, bytes = 0, frames = 0;
    std::vector<double> heard;
    char line[128];
    while (std::fgets(line, sizeof line, results[0])) {
      unsigned long long b = 0, f = 0;
      if (std::sscanf(line, "capture %lf %llu %llu", &captureStart, &b, &f) == 3) {
        bytes = static_cast<double>(b);
        frames = static_cast<double>(f);
      }
    }
    while (std::fgets(line, sizeof line, results[1])) {
      double t = 0;
      if (std::sscanf(line, "onset %lf", &t) == 1) heard.push_back(t);
    }
    int status[2] = {};
    for (int i = 0; i < 2; ++i) {
      waitpid(pids[i], &status[i], 0);
      std::fclose(results[i]);
    }
    stop = true;
    loop.join();
    if (frames == 0 || heard.empty()) return state.SkipWithError("the processes did not talk to each other");
    const std::vector<double> delays = Delays(heard, captureStart);
    bitrate = bytes * 8 / (frames * 0.04);
    meanDelay = std::accumulate(delays.begin(), delays.end(), 0.0) / static_cast<double>(delays.size());
    maxDelay = *std::max_element(delays.begin(), delays.end());
    onsets = static_cast<int>(delays.size());
  }
  state.counters["opus_kbit_per_s"] = bitrate / 1000;
  state.counters["delay_mean_ms"] = meanDelay * 1000;
  state.counters["delay_max_ms"] = maxDelay * 1000;
  state.counters["bursts_heard"] = onsets;
}
BENCHMARK(BM_VoiceTwoProcesses)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
