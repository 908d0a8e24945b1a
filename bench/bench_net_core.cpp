// Server core figures: events per second through one room of four players, and memory per
// room, per player and per cached event.
//
// Throughput: each iteration is one client-side encode of a raise-event operation (a remote call
// with an object id, a name, a position and a rotation), the server's decode, routing, relay
// encode and hand-off to three receivers (a sink that only counts bytes); the "cached" variant
// also adds the event to the room cache and removes it by key (two events per iteration).
//
// Memory: global operator new/delete are replaced by versions that keep the live heap size
// (malloc_usable_size of every block, so allocator rounding counts). Rooms and players are
// created through the protocol as real clients would; the figures are the growth of the live
// heap divided by the number of rooms, players or cached events created.
//
//   build/release/bench/bench_net_core

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "net/Protocol.h"
#include "net/ServerCore.h"

namespace {
std::atomic<int64_t> gLiveBytes{0};
}  // namespace

// Kept out of line: inlined into the standard containers, g++ would see malloc/free pairs
// meeting new/delete pairs and warn about a mismatch that is not there.
#define HUNT_NOINLINE __attribute__((noinline))

HUNT_NOINLINE void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  gLiveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
HUNT_NOINLINE void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(n ? n : 1);
  if (p) gLiveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
HUNT_NOINLINE void operator delete(void* p) noexcept {
  if (!p) return;
  gLiveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace net;

struct CountingSink : ServerSink {
  uint64_t messages = 0, bytes = 0;
  void Send(PeerId, std::span<const uint8_t> b, bool) override {
    ++messages;
    bytes += b.size();
  }
  void Close(PeerId, DisconnectCause, std::string_view) override {}
};

ServerConfig Unlimited() {
  ServerConfig c;
  c.limits.eventsPerSecond = 1e12;
  c.limits.eventBurst = 1e12;
  c.limits.operationsPerSecond = 1e12;
  c.limits.operationBurst = 1e12;
  c.limits.maxPeers = 1 << 20;
  c.limits.maxRooms = 1 << 20;
  return c;
}

Hashtable GameRoomProps() {
  return {{"GameMode", Value("COOPS")},
          {"RoomPassworld", Value("")},
          {true, Value(true)},
          {"withbots", Value(true)},
          {"Offline", Value(false)}};
}

RoomOptions GameRoomOptions() {
  RoomOptions o;
  o.maxPlayers = 4;
  o.lobbyPropertyKeys = {"GameMode", "RoomPassworld", "withbots", "Offline"};
  return o;
}

void Op(ServerCore& s, PeerId peer, const Operation& op) {
  std::vector<uint8_t> b = EncodeOperation(op);
  s.OnMessage(peer, b, true);
}

/// Room `name` with `players` connected players on peers first..first+players-1.
void MakeRoom(ServerCore& s, const std::string& name, PeerId first, int players) {
  for (int i = 0; i < players; ++i) {
    const PeerId peer = first + static_cast<PeerId>(i);
    s.OnConnect(peer, "bench");
    Op(s, peer, op::Connect{"hunt", "1.0", "", "Hunter" + std::to_string(i)});
    if (i == 0)
      Op(s, peer, op::CreateRoom{name, GameRoomOptions(), GameRoomProps()});
    else
      Op(s, peer, op::JoinRoom{name, std::nullopt});
  }
}

op::RaiseEvent RemoteCall(int32_t viewId) {
  op::RaiseEvent e;
  e.code = 200;
  e.data = Value(ValueArray{Value(viewId), Value("RPC_UpdateHealth"), Value(Vector3(10.5f, 2.0f, -7.25f)),
                            Value(Quaternion(0, 0.3827f, 0, 0.9239f)), Value(87.5f)});
  e.receivers = ReceiverGroup::Others;
  return e;
}

void BM_EventsThroughRoomOf4(benchmark::State& state) {
  const bool cached = state.range(0) != 0;
  CountingSink sink;
  ServerCore server(sink, Unlimited());
  MakeRoom(server, "R", 1, 4);
  const uint64_t before = sink.messages;
  int32_t key = 1;
  int64_t events = 0;
  for (auto _ : state) {
    op::RaiseEvent e = RemoteCall(key);
    if (cached) {
      e.caching = EventCaching::AddToRoomCache;
      e.cacheKey = key;
      Op(server, 1 + static_cast<PeerId>(key % 4), e);
      op::RaiseEvent remove;
      remove.code = 204;
      remove.caching = EventCaching::RemoveFromRoomCache;
      remove.cacheKey = key;
      Op(server, 1 + static_cast<PeerId>(key % 4), remove);
      events += 2;
    } else {
      Op(server, 1 + static_cast<PeerId>(key % 4), e);
      events += 1;
    }
    ++key;
  }
  state.SetItemsProcessed(events);
  state.counters["relayed_msgs"] = benchmark::Counter(static_cast<double>(sink.messages - before));
  state.counters["bytes_per_relay"] =
      benchmark::Counter(static_cast<double>(sink.bytes) / static_cast<double>(std::max<uint64_t>(1, sink.messages)));
  if (server.Stats().cachedEvents != 0) state.SkipWithError("cache not emptied");
}
BENCHMARK(BM_EventsThroughRoomOf4)->Arg(0)->Arg(1)->ArgName("cached");

// The receiving side of the same traffic: decoding one relayed event.
void BM_ClientDecodesRelayedEvent(benchmark::State& state) {
  std::vector<uint8_t> bytes = EncodeEvent(ev::Event{200, RemoteCall(1001).data, 3});
  for (auto _ : state) {
    Decoded<ServerEvent> d = DecodeEvent(bytes);
    benchmark::DoNotOptimize(d);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["event_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ClientDecodesRelayedEvent);

void BM_MemoryPerRoomAndPlayer(benchmark::State& state) {
  constexpr int kRooms = 500;
  constexpr int kCachedPerRoom = 50;
  double perRoom = 0, perPlayer = 0, perCached = 0;
  for (auto _ : state) {
    CountingSink sink;
    ServerCore server(sink, Unlimited());
    const int64_t start = gLiveBytes.load();
    auto playerProps = [&](int r, int actor) {
      op::SetProperties props;
      props.targetActor = actor;
      props.properties = {{"Team", Value("FPS")}, {"Kills", Value(0)}, {"Deaths", Value(0)}};
      Op(server, 1 + 4 * r, props);
    };
    for (int r = 0; r < kRooms; ++r) {
      MakeRoom(server, "room " + std::to_string(r), 1 + 4 * r, 1);
      playerProps(r, 1);
    }
    const int64_t afterRooms = gLiveBytes.load();
    for (int r = 0; r < kRooms; ++r) {
      for (int i = 1; i < 4; ++i) {
        const PeerId peer = 1 + 4 * r + i;
        server.OnConnect(peer, "bench");
        Op(server, peer, op::Connect{"hunt", "1.0", "", "Hunter" + std::to_string(i)});
        Op(server, peer, op::JoinRoom{"room " + std::to_string(r), std::nullopt});
        playerProps(r, i + 1);
      }
    }
    const int64_t afterPlayers = gLiveBytes.load();
    for (int r = 0; r < kRooms; ++r)
      for (int k = 0; k < kCachedPerRoom; ++k) {
        op::RaiseEvent e = RemoteCall(k);
        e.caching = EventCaching::AddToRoomCacheGlobal;
        e.cacheKey = k;
        Op(server, 1 + 4 * r, e);
      }
    const int64_t afterCache = gLiveBytes.load();
    // The creator of a room (with its three scoreboard properties) is counted with the room.
    perRoom = static_cast<double>(afterRooms - start) / kRooms;
    perPlayer = static_cast<double>(afterPlayers - afterRooms) / (kRooms * 3.0);
    perCached = static_cast<double>(afterCache - afterPlayers) / (kRooms * kCachedPerRoom);
  }
  state.counters["bytes_per_room_with_creator"] = perRoom;
  state.counters["bytes_per_extra_player"] = perPlayer;
  state.counters["bytes_per_cached_event"] = perCached;
}
BENCHMARK(BM_MemoryPerRoomAndPlayer)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
