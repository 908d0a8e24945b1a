// Remote calls through the in-process harness: a call and its answer between two devices
// (frames and wall time per round trip), and the calls per second one sender can push to
// another (encoding, server relay, decoding, dispatch to the receiving component).

#include <benchmark/benchmark.h>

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

BENCHMARK_MAIN();
