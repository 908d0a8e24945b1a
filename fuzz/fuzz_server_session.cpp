// Fuzzes the server core with sessions of well-formed operations from several clients.
//
// The input drives a script: each step picks a client and what it does (connect, join or leave
// the lobby, create, join or leave rooms, join at random, set room or player properties with or
// without expected values, raise events to every kind of receiver with every kind of caching,
// ping, disconnect and come back) or lets time pass. Names, keys, cache keys and values come
// from small sets, so that the clients meet in the same rooms and touch the same entries; the
// limits are small, so that the caps are reached. Arbitrary bytes (fuzz_server_core) rarely get
// that far.
//
// Checked after every step, as the clients see it: every message decodes; an event's sender,
// a new master and a leaving player are players this client was told of in this room; a
// joiner's snapshot names itself and a master among its players; nothing is sent to a client
// after the server closed it. As the server holds it: the rooms' caches add up to the total and
// stay within their caps, and a room with active players has a master.
//
//   cmake --preset fuzz && cmake --build --preset fuzz
//   build/fuzz/fuzz/fuzz_server_session fuzz/corpus/server_session -max_total_time=60

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "net/Protocol.h"
#include "net/ServerCore.h"

namespace {

using namespace net;

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr int kClients = 5;
const char* const kRooms[] = {"", "a", "b", "c"};
const char* const kNames[] = {"x", "RoomPassworld", "C0", "score", ""};
const int32_t kCacheKeys[] = {0, 1, 1001, 2001, 3001};

/// What one client knows, from what the server told it.
struct ClientView {
  PeerId peer = 0;  // 0: not connected
  bool closed = false;
  bool connected = false;  // ConnectedToMaster received
  bool inRoom = false;
  ActorNumber self = 0;
  std::set<ActorNumber> players;  // told of in this room (and not told they left)
  bool replaying = false;         // right after JoinedRoom: the room's cache, whose senders may have left
};

class Session : public ServerSink {
 public:
  Session() : core_(*this, Config()) {}

  static ServerConfig Config() {
    ServerConfig c;
    ServerLimits& L = c.limits;
    L.maxMessageBytes = 4096;
    L.maxRooms = 4;
    L.maxPlayersPerRoom = 4;
    L.maxPropertiesPerTarget = 4;
    L.maxPropertyValueBytes = 256;
    L.maxPropertyBytesPerTarget = 512;
    L.maxEventDataBytes = 512;
    L.maxTargetActors = 4;
    L.maxCachedEventsPerRoom = 6;
    L.maxCacheBytesPerRoom = 1024;
    L.maxCacheBytesTotal = 1536;
    L.eventsPerSecond = 20;
    L.eventBurst = 10;
    L.operationsPerSecond = 20;
    L.operationBurst = 10;
    L.roomsPerPeerPerMinute = 30;
    L.roomBurstPerPeer = 3;
    L.maxPlayerTtlMs = 2000;
    L.maxEmptyRoomTtlMs = 2000;
    return c;
  }

  // ServerSink: what the clients receive.
  void Send(PeerId peer, std::span<const uint8_t> bytes, bool) override {
    ClientView* c = Find(peer);
    Check(c != nullptr && !c->closed);  // never to a client the server closed or forgot
    Decoded<ServerEvent> d = DecodeEvent(bytes);
    Check(d.ok());
    Observe(*c, *d.value);
  }
  void Close(PeerId peer, DisconnectCause, std::string_view) override {
    if (ClientView* c = Find(peer)) c->closed = true;
  }

  void Step(FuzzedDataProvider& in) {
    const int i = in.ConsumeIntegralInRange<int>(0, kClients - 1);
    ClientView& c = clients_[static_cast<std::size_t>(i)];
    const int action = in.ConsumeIntegralInRange<int>(0, 15);
    if (action == 15) {
      now_ += in.ConsumeIntegralInRange<int>(0, 40) * 0.05;
      core_.Tick(now_);
      return;
    }
    if (c.peer == 0 || c.closed) {
      // A new connection (a closed one comes back as a new peer).
      c = ClientView{};
      c.peer = nextPeer_++;
      core_.OnConnect(c.peer, i < 3 ? "10.0.0.1:" + std::to_string(c.peer) : "10.0.0.2:" + std::to_string(c.peer));
      return;
    }
    if (action == 14) {
      core_.OnDisconnect(c.peer);
      c = ClientView{};
      return;
    }
    Operation op = MakeOperation(in, c, action);
    std::vector<uint8_t> bytes = EncodeOperation(op);
    core_.OnMessage(c.peer, bytes, in.ConsumeBool());
  }

  /// The server's own state holds together.
  void CheckServer() const {
    const ServerStats st = core_.Stats();
    const ServerLimits& L = core_.Config().limits;
    std::size_t bytes = 0, entries = 0;
    for (const std::string& name : core_.RoomNames()) {
      const std::optional<RoomSummary> r = core_.FindRoom(name);
      Check(r.has_value());
      Check(r->cachedEvents <= L.maxCachedEventsPerRoom && r->cacheBytes <= L.maxCacheBytesPerRoom);
      Check(r->activePlayers == 0 || r->master != 0);
      bytes += r->cacheBytes;
      entries += r->cachedEvents;
    }
    Check(st.cacheBytes == bytes && st.cachedEvents == entries && bytes <= L.maxCacheBytesTotal);
    Check(st.rooms <= L.maxRooms);
  }

  void Finish() {
    core_.Tick(now_ + 1000);
    CheckServer();
  }

 private:
  ClientView* Find(PeerId peer) {
    for (ClientView& c : clients_)
      if (c.peer == peer && peer != 0) return &c;
    return nullptr;
  }

  void Observe(ClientView& c, const ServerEvent& e) {
    if (!std::holds_alternative<ev::Event>(e)) c.replaying = false;
    if (std::holds_alternative<ev::ConnectedToMaster>(e)) {
      Check(!c.connected);
      c.connected = true;
    } else if (const auto* j = std::get_if<ev::JoinedRoom>(&e)) {
      Check(c.connected && !c.inRoom);
      c.inRoom = true;
      c.self = j->localActor;
      c.players.clear();
      for (const PlayerInfo& p : j->players) c.players.insert(p.actorNumber);
      Check(c.players.count(c.self) == 1);
      Check(j->masterActor == 0 || c.players.count(j->masterActor) == 1);
      c.replaying = true;
    } else if (std::holds_alternative<ev::LeftRoom>(e)) {
      Check(c.inRoom);
      c.inRoom = false;
      c.players.clear();
    } else if (const auto* p = std::get_if<ev::PlayerEntered>(&e)) {
      Check(c.inRoom && c.players.insert(p->player.actorNumber).second);  // numbers are never reused
    } else if (const auto* l = std::get_if<ev::PlayerLeft>(&e)) {
      Check(c.inRoom && c.players.erase(l->actorNumber) == 1 && l->actorNumber != c.self);
    } else if (const auto* m = std::get_if<ev::MasterSwitched>(&e)) {
      Check(c.inRoom && (m->newMaster == 0 || c.players.count(m->newMaster) == 1));
    } else if (const auto* ev = std::get_if<ev::Event>(&e)) {
      // The sender is stamped by the server: a player of this room. (The cache a joiner gets
      // first may hold events of players who have left.)
      Check(c.inRoom);
      if (!c.replaying) Check(c.players.count(ev->sender) == 1);
    } else if (const auto* pc = std::get_if<ev::PropertiesChanged>(&e)) {
      Check(c.inRoom && (pc->targetActor == 0 || c.players.count(pc->targetActor) == 1));
    }
  }

  Value MakeValue(FuzzedDataProvider& in, int depth) {
    switch (in.ConsumeIntegralInRange<int>(0, depth > 0 ? 13 : 11)) {
      case 0: return Value();
      case 1: return Value(in.ConsumeBool());
      case 2: return Value::Byte(in.ConsumeIntegral<uint8_t>());
      case 3: return Value::Int(in.ConsumeIntegral<int32_t>());
      case 4: return Value::Long(in.ConsumeIntegral<int64_t>());
      case 5: return Value(in.ConsumeFloatingPoint<float>());
      case 6: return Value(in.ConsumeFloatingPoint<double>());
      case 7: return Value(in.ConsumeRandomLengthString(40));
      case 8: return Value(ByteArray(in.ConsumeIntegralInRange<std::size_t>(0, 300), 7));
      case 9: return Value(Vector3{in.ConsumeFloatingPoint<float>(), 0, 1});
      case 10: return Value(IntArray{in.ConsumeIntegral<int32_t>(), 2});
      case 11: return Value::Player(in.ConsumeIntegralInRange<int32_t>(0, 6));
      case 12: {
        ValueArray a;
        for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n) a.push_back(MakeValue(in, depth - 1));
        return Value(std::move(a));
      }
      default: return Value(MakeTable(in, depth - 1));
    }
  }

  PropertyKey MakeKey(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
      case 0: return PropertyKey(in.ConsumeBool());
      case 1: return PropertyKey(in.ConsumeIntegralInRange<int32_t>(0, 3));
      default: return PropertyKey(std::string(in.PickValueInArray(kNames)));
    }
  }

  Hashtable MakeTable(FuzzedDataProvider& in, int depth) {
    Hashtable h;
    for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n) h.Set(MakeKey(in), MakeValue(in, depth));
    return h;
  }

  Operation MakeOperation(FuzzedDataProvider& in, ClientView& c, int action) {
    switch (action) {
      case 0: return op::Connect{"", in.ConsumeBool() ? "1.0" : "2.0", in.ConsumeRandomLengthString(8), "n"};
      case 1: return op::JoinLobby{};
      case 2: return op::LeaveLobby{};
      case 3: {
        op::CreateRoom cr;
        cr.roomName = in.PickValueInArray(kRooms);
        cr.options.maxPlayers = in.ConsumeIntegralInRange<int32_t>(0, 5);
        cr.options.isVisible = in.ConsumeBool();
        cr.options.isOpen = in.ConsumeBool();
        cr.options.cleanupCacheOnLeave = in.ConsumeBool();
        cr.options.publishUserId = in.ConsumeBool();
        cr.options.emptyRoomTtlMs = in.ConsumeBool() ? 0 : 1000;
        cr.options.playerTtlMs = in.PickValueInArray({0, -1, 500});
        for (int n = in.ConsumeIntegralInRange<int>(0, 2); n > 0; --n)
          cr.options.lobbyPropertyKeys.push_back(MakeKey(in));
        cr.customProperties = MakeTable(in, 1);
        return cr;
      }
      case 4: {
        op::JoinRoom j{in.PickValueInArray(kRooms), std::nullopt};
        if (in.ConsumeBool()) j.password = in.ConsumeBool() ? "pw" : "";
        return j;
      }
      case 5: return op::JoinRandomRoom{MakeTable(in, 0), in.ConsumeIntegralInRange<int32_t>(0, 5)};
      case 6: return op::LeaveRoom{in.ConsumeBool()};
      case 7:
      case 8: {
        op::SetProperties sp;
        sp.targetActor = in.ConsumeIntegralInRange<int32_t>(0, 6);
        sp.properties = MakeTable(in, 2);
        if (in.ConsumeBool()) sp.expectedValues = MakeTable(in, 0);
        if (in.ConsumeBool()) sp.isOpen = in.ConsumeBool();
        if (in.ConsumeBool()) sp.isVisible = in.ConsumeBool();
        return sp;
      }
      case 13: return op::Ping{static_cast<double>(in.ConsumeIntegral<int16_t>())};
      default: {
        op::RaiseEvent re;
        re.code = in.PickValueInArray<uint8_t>({0, 1, 200, 202, 204, 255});
        re.data = MakeValue(in, 2);
        re.receivers = static_cast<ReceiverGroup>(in.ConsumeIntegralInRange<int>(0, 3));
        for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n)
          re.targetActors.push_back(in.ConsumeIntegralInRange<int32_t>(1, 6));
        re.caching = static_cast<EventCaching>(in.ConsumeIntegralInRange<int>(0, 3));
        re.cacheKey = in.PickValueInArray(kCacheKeys);
        (void)c;
        return re;
      }
    }
  }

  ServerCore core_;
  std::array<ClientView, kClients> clients_{};
  PeerId nextPeer_ = 1;
  double now_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Session s;
  for (int steps = 0; steps < 400 && in.remaining_bytes() > 0; ++steps) {
    s.Step(in);
    s.CheckServer();
  }
  s.Finish();
  return 0;
}
