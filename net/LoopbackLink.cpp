#include "net/LoopbackLink.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace net {

namespace {

enum class Dir : uint8_t { ToServer, ToClient };
enum class Kind : uint8_t { Open, OpenAck, Data, Disconnect, Close };

struct Packet {
  double due = 0;
  uint64_t seq = 0;
  PeerId peer = 0;
  Dir dir = Dir::ToServer;
  Kind kind = Kind::Data;
  bool reliable = true;
  std::vector<uint8_t> bytes;
};

struct PacketOrder {
  bool operator()(const Packet& a, const Packet& b) const {
    if (a.due != b.due) return a.due < b.due;
    return a.seq < b.seq;
  }
};

// splitmix64: small, fast, and the same on every platform and standard library.
struct Rng {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
};

struct Endpoint {
  LinkConditions toServer, toClient;
  LinkState clientState = LinkState::Connecting;
  bool serverOpen = false;  // the server knows the peer
  bool orphan = false;      // the client link is gone: forget the endpoint once the server knows
  double lastReliableUp = 0, lastReliableDown = 0;
  std::deque<std::vector<uint8_t>> inbox;
  std::string sourceAddress;
};

}  // namespace

struct LoopbackHub::Core {
  ServerHandler* server = nullptr;  // null once the hub is gone
  Rng rng;
  double now = 0;
  uint64_t nextSeq = 1;
  PeerId nextPeer = 1;
  std::multiset<Packet, PacketOrder> queue;
  std::map<PeerId, Endpoint> endpoints;
  Counters counters;

  void Schedule(PeerId peer, Dir dir, Kind kind, bool reliable, std::span<const uint8_t> bytes) {
    auto it = endpoints.find(peer);
    if (it == endpoints.end()) return;
    Endpoint& e = it->second;
    const LinkConditions& c = dir == Dir::ToServer ? e.toServer : e.toClient;
    counters.sent++;
    auto make = [&](double due) {
      Packet p;
      p.due = due;
      p.seq = nextSeq++;
      p.peer = peer;
      p.dir = dir;
      p.kind = kind;
      p.reliable = reliable;
      p.bytes.assign(bytes.begin(), bytes.end());
      queue.insert(std::move(p));
    };
    const double delay = c.latency + (c.jitter > 0 ? rng.Uniform() * c.jitter : 0.0);
    if (reliable) {
      double& last = dir == Dir::ToServer ? e.lastReliableUp : e.lastReliableDown;
      const double due = std::max(now + delay, last);
      last = due;
      make(due);
      return;
    }
    if (c.loss > 0 && rng.Uniform() < c.loss) {
      counters.lost++;
      return;
    }
    double due = now + delay;
    if (c.reorder > 0 && rng.Uniform() < c.reorder) due += c.reorderDelay;
    make(due);
    if (c.duplicate > 0 && rng.Uniform() < c.duplicate) {
      counters.duplicated++;
      make(now + c.latency + (c.jitter > 0 ? rng.Uniform() * c.jitter : 0.0));
    }
  }

  void Deliver(const Packet& p) {
    auto it = endpoints.find(p.peer);
    if (it == endpoints.end()) return;
    Endpoint& e = it->second;
    if (p.dir == Dir::ToServer) {
      if (!server) return;
      switch (p.kind) {
        case Kind::Open:
          if (e.clientState == LinkState::Disconnected) return;  // gave up before arriving
          e.serverOpen = true;
          counters.delivered++;
          server->OnConnect(p.peer, e.sourceAddress.empty() ? fmt::format("loopback:{}", p.peer) : e.sourceAddress);
          if (e.serverOpen) Schedule(p.peer, Dir::ToClient, Kind::OpenAck, true, {});
          return;
        case Kind::Data:
          if (!e.serverOpen) return;
          counters.delivered++;
          server->OnMessage(p.peer, p.bytes, p.reliable);
          return;
        case Kind::Disconnect: {
          const bool wasOpen = e.serverOpen;
          e.serverOpen = false;
          if (e.orphan) endpoints.erase(it);
          if (!wasOpen) return;
          counters.delivered++;
          server->OnDisconnect(p.peer);
          return;
        }
        default: return;
      }
    }
    switch (p.kind) {
      case Kind::OpenAck:
        if (e.clientState == LinkState::Connecting) e.clientState = LinkState::Connected;
        return;
      case Kind::Data:
        // Accepted while connecting too: the server may answer (or refuse) before the opening
        // handshake completes.
        if (e.clientState == LinkState::Disconnected) return;
        counters.delivered++;
        e.inbox.push_back(p.bytes);
        return;
      case Kind::Close: e.clientState = LinkState::Disconnected; return;
      default: return;
    }
  }
};

namespace {

class LoopbackClientLink final : public ClientLink {
 public:
  LoopbackClientLink(std::shared_ptr<LoopbackHub::Core> core, PeerId peer) : core_(std::move(core)), peer_(peer) {}
  ~LoopbackClientLink() override {
    Disconnect();
    Endpoint* e = Find();
    if (!e) return;
    e->inbox.clear();  // nothing will poll it again
    e->orphan = true;
    // Without a server side left to tell, nothing refers to the endpoint any more.
    if (!e->serverOpen && !HasPendingDisconnect()) core_->endpoints.erase(peer_);
  }

  LinkState State() const override {
    auto it = core_->endpoints.find(peer_);
    return it == core_->endpoints.end() ? LinkState::Disconnected : it->second.clientState;
  }
  bool Send(std::span<const uint8_t> bytes, bool reliable) override {
    Endpoint* e = Find();
    if (!e || e->clientState != LinkState::Connected) return false;
    core_->Schedule(peer_, Dir::ToServer, Kind::Data, reliable, bytes);
    return true;
  }
  bool Poll(std::vector<uint8_t>& message) override {
    Endpoint* e = Find();
    if (!e || e->inbox.empty()) return false;
    message = std::move(e->inbox.front());
    e->inbox.pop_front();
    return true;
  }
  void Disconnect() override {
    Endpoint* e = Find();
    if (!e || e->clientState == LinkState::Disconnected) return;
    e->clientState = LinkState::Disconnected;
    core_->Schedule(peer_, Dir::ToServer, Kind::Disconnect, true, {});
  }

 private:
  bool HasPendingDisconnect() const {
    for (const Packet& p : core_->queue)
      if (p.peer == peer_ && p.kind == Kind::Disconnect) return true;
    return false;
  }
  Endpoint* Find() const {
    auto it = core_->endpoints.find(peer_);
    return it == core_->endpoints.end() ? nullptr : &it->second;
  }

  std::shared_ptr<LoopbackHub::Core> core_;
  PeerId peer_;
};

}  // namespace

LoopbackHub::LoopbackHub(uint64_t seed) : core_(std::make_shared<Core>()) { core_->rng.state = seed; }

LoopbackHub::LoopbackHub(ServerHandler& server, uint64_t seed) : LoopbackHub(seed) { core_->server = &server; }

void LoopbackHub::AttachServer(ServerHandler& server) { core_->server = &server; }

LoopbackHub::~LoopbackHub() {
  core_->server = nullptr;
  core_->queue.clear();
  for (auto& [peer, e] : core_->endpoints) {
    e.clientState = LinkState::Disconnected;
    e.serverOpen = false;
  }
}

std::unique_ptr<ClientLink> LoopbackHub::Connect(LinkConditions toServer, std::optional<LinkConditions> toClient,
                                                 std::string sourceAddress) {
  const PeerId peer = core_->nextPeer++;
  Endpoint& e = core_->endpoints[peer];
  e.sourceAddress = std::move(sourceAddress);
  e.toServer = toServer;
  e.toClient = toClient.value_or(toServer);
  e.lastReliableUp = e.lastReliableDown = core_->now;
  core_->Schedule(peer, Dir::ToServer, Kind::Open, true, {});
  return std::make_unique<LoopbackClientLink>(core_, peer);
}

void LoopbackHub::Pump(double now) {
  Core& c = *core_;
  c.now = std::max(c.now, now);
  auto deliverDue = [&c] {
    // Bounded so that a pathological echo loop cannot hang a test.
    for (int guard = 0; guard < 10'000'000 && !c.queue.empty(); ++guard) {
      auto it = c.queue.begin();
      if (it->due > c.now) break;
      Packet p = std::move(c.queue.extract(it).value());
      c.Deliver(p);
    }
  };
  if (c.server) c.server->Tick(c.now);
  deliverDue();
  // A second tick at the same time sends what the delivered messages caused (lobby deltas).
  if (c.server) c.server->Tick(c.now);
  deliverDue();
}

double LoopbackHub::Now() const { return core_->now; }
std::size_t LoopbackHub::InFlight() const { return core_->queue.size(); }
LoopbackHub::Counters LoopbackHub::counters() const { return core_->counters; }

void LoopbackHub::Send(PeerId peer, std::span<const uint8_t> bytes, bool reliable) {
  auto it = core_->endpoints.find(peer);
  if (it == core_->endpoints.end() || !it->second.serverOpen) return;
  core_->Schedule(peer, Dir::ToClient, Kind::Data, reliable, bytes);
}

void LoopbackHub::Close(PeerId peer, DisconnectCause, std::string_view) {
  auto it = core_->endpoints.find(peer);
  if (it == core_->endpoints.end() || !it->second.serverOpen) return;
  it->second.serverOpen = false;
  core_->Schedule(peer, Dir::ToClient, Kind::Close, true, {});
}

}  // namespace net
