// Remote calls through the in-process harness: a call and its answer between two devices
// (frames and wall time per round trip), and the calls per second one sender can push to
// another (encoding, server relay, decoding, dispatch to the receiving component). Taking a
// place back after a 5 s cut: the time from the link's return to the rejoin (simulated time,
// links of 0-50 ms), and what the server holds for a player inactive through it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/core/World.h"
#include "net/Harness.h"
#include "net/client/Network.h"
#include "net/client/NetworkBehaviour.h"
#include "net/views/NetworkView.h"

namespace {

class Pinger : public net::NetworkBehaviour {
  HUNT_COMPONENT(Pinger)
 public:
  static void Reflect(engine::TypeBuilder<Pinger>& t) {
    net::Rpc(t, "Ping", &Pinger::Ping);
    net::Rpc(t, "Pong", &Pinger::Pong);
    net::Rpc(t, "Load", &Pinger::Load);
  }
  void Ping(int n) { networkView()->RPC("Pong", net::RpcTarget::Others, n); }
  void Pong(int n) { lastPong = n; }
  void Load(int n, float f, const std::string& s) {
    received++;
    checksum += n + static_cast<long>(f) + static_cast<long>(s.size());
  }
  int lastPong = -1;
  long received = 0;
  long checksum = 0;
};

struct TwoDevices {
  net::Harness h;
  engine::World* a = nullptr;
  engine::World* b = nullptr;
  Pinger* pa = nullptr;
  Pinger* pb = nullptr;

  static net::HarnessOptions Options() {
    net::HarnessOptions o;
    auto& l = o.server.config.limits;
    l.eventsPerSecond = l.eventBurst = 1e9;
    l.operationsPerSecond = l.operationBurst = 1e9;
    l.maxMessageBytes = 1 << 20;
    return o;
  }
  TwoDevices() : h(Options()) {
    a = &h.AddDevice("A");
    b = &h.AddDevice("B");
    for (engine::World* w : {a, b}) {
      engine::WorldScope scope(*w);
      engine::GameObject* g = engine::GameObject::Create("Pinger");
      g->AddComponent<net::NetworkView>()->SetSceneViewId(1);
      (w == a ? pa : pb) = g->AddComponent<Pinger>();
    }
    h.Connect(*a, "A");
    h.Connect(*b, "B");
    h.CreateRoom(*a, "bench");
    h.JoinRoom(*b, "bench");
    h.Frames(2);
  }
};

void BM_RemoteCallRoundTrip(benchmark::State& state) {
  TwoDevices t;
  int n = 0;
  long frames = 0;
  for (auto _ : state) {
    ++n;
    t.h.On(*t.a, [&] { t.pa->networkView()->RPC("Ping", net::RpcTarget::Others, n); });
    while (t.pa->lastPong != n) {
      t.h.Frame();
      ++frames;
    }
  }
  state.counters["frames_per_round_trip"] = static_cast<double>(frames) / static_cast<double>(n);
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RemoteCallRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_RemoteCallsPerSecond(benchmark::State& state) {
  TwoDevices t;
  const int perFrame = static_cast<int>(state.range(0));
  const std::string text = "a short string argument";
  long sent = 0;
  for (auto _ : state) {
    t.h.On(*t.a, [&] {
      for (int i = 0; i < perFrame; ++i) t.pa->networkView()->RPC("Load", net::RpcTarget::Others, i, 1.5f, text);
    });
    sent += perFrame;
    t.h.Frame();
  }
  t.h.Frames(2);
  if (t.pb->received != sent) state.SkipWithError("calls were lost");
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RemoteCallsPerSecond)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

void BM_RejoinAfterFiveSecondCut(benchmark::State& state) {
  std::vector<double> waits;
  double keptBytes = 0;
  int trials = 0;
  for (auto _ : state) {
    std::mt19937 rng(static_cast<uint32_t>(trials));
    net::LinkConditions link;
    link.latency = std::uniform_real_distribution<double>(0, 0.05)(rng);
    link.giveUpAfter = 2;
    net::HarnessOptions o = TwoDevices::Options();
    o.server.conditions = link;
    TwoDevices t;  // clean links for the set-up: the room is made over again below
    net::Harness& h = t.h;
    h.On(*t.a, [&] { net::Network::Client().LeaveRoom(); });
    h.Frames(5);
    net::RoomOptions keep;
    keep.playerTtlMs = 60'000;
    const std::string room = "r" + std::to_string(trials);
    h.Server().SetDefaultConditions(link);
    h.CreateRoom(*t.a, room, keep);
    h.On(*t.b, [&] { net::Network::Client().LeaveRoom(); });
    h.Frames(5);
    h.JoinRoom(*t.b, room);
    h.Frames(std::uniform_int_distribution<int>(1, 60)(rng));
    h.CutLink(*t.b, true);
    // A room of four's worth of traffic (20 calls a second from each of three others).
    for (int f = 0; f < 300; ++f) {
      if (f % 1 == 0)
        h.On(*t.a, [&] { t.pa->networkView()->RPC("Load", net::RpcTarget::Others, f, 1.5f, std::string(40, 'x')); });
      h.Frame();
    }
    keptBytes += static_cast<double>(h.Core().Stats().rejoinBytes);
    h.CutLink(*t.b, false);
    const double back = h.Now();
    net::RoomClient& c = h.Client(*t.b);
    h.Until([&] { return c.State() == net::NetworkClientState::Joined && !c.IsReconnecting(); }, 30);
    waits.push_back(h.Now() - back);
    ++trials;
  }
  std::sort(waits.begin(), waits.end());
  auto at = [&](double q) {
    return waits.empty() ? 0 : waits[std::min(waits.size() - 1, static_cast<std::size_t>(q * waits.size()))];
  };
  state.counters["rejoin_p50_ms"] = at(0.5) * 1000;
  state.counters["rejoin_p99_ms"] = at(0.99) * 1000;
  state.counters["kept_KiB_per_inactive_player"] = keptBytes / std::max(1, trials) / 1024;
}
BENCHMARK(BM_RejoinAfterFiveSecondCut)->Iterations(200)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
