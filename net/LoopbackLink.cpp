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
enum class Kind : uint8_t { Open, OpenAck, Data, Disconnect, Close, Ack };

Dir Reverse(Dir d) { return d == Dir::ToServer ? Dir::ToClient : Dir::ToServer; }

// One transmission on its way.
struct Packet {
  double due = 0;
  uint64_t seq = 0;  // insertion order, for packets due at the same time
  PeerId peer = 0;
  Dir dir = Dir::ToServer;
  Kind kind = Kind::Data;
  bool reliable = true;
  uint64_t rseq = 0;  // reliable messages: sequence number on the link and direction; acks: the one acknowledged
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

// A reliable message the sender keeps until it is acknowledged.
struct Unacked {
  Kind kind = Kind::Data;
  std::vector<uint8_t> bytes;
  double firstSent = 0, nextTry = 0, wait = 0;
};

// The reliable channel of one direction: the sender's side (sequence numbers, what is not
// acknowledged yet) and the receiver's (the next number it hands on, what arrived early).
struct Channel {
  uint64_t nextSend = 0, nextDeliver = 0;
  std::map<uint64_t, Unacked> unacked;
  std::map<uint64_t, Packet> early;
};

struct Endpoint {
  LinkConditions toServer, toClient;
  LinkState clientState = LinkState::Connecting;
  bool serverOpen = false;  // the server knows the peer
  bool orphan = false;      // the client link is gone: forget the endpoint once the server knows
  Channel up, down;         // reliable traffic to the server and to the client
  std::deque<std::pair<std::vector<uint8_t>, bool>> inbox;  // message, came reliable
  std::string sourceAddress;

  const LinkConditions& Conditions(Dir d) const { return d == Dir::ToServer ? toServer : toClient; }
  Channel& Of(Dir d) { return d == Dir::ToServer ? up : down; }
};

// Slack on top of the round trip before a reliable message is sent again.
constexpr double kRetryMargin = 0.01;
constexpr double kLongestRetryWait = 0.2;

}  // namespace

struct LoopbackHub::Core {
  ServerHandler* server = nullptr;  // null once the hub is gone
  Rng rng;
  double now = 0;
  double pumpStep = 0;  // between the last two pumps
  uint64_t nextSeq = 1;
  PeerId nextPeer = 1;
  std::multiset<Packet, PacketOrder> queue;
  std::map<PeerId, Endpoint> endpoints;
  Counters counters;

  /// The wait before a reliable message in `dir` is sent again: its way there and its
  /// acknowledgement's way back at their longest, a held-back copy's extra delay, and the
  /// pumps' own step (a transmission is handed on at the first pump after it is due, each way).
  double FirstWait(const Endpoint& e, Dir dir) const {
    const LinkConditions& there = e.Conditions(dir);
    const LinkConditions& back = e.Conditions(Reverse(dir));
    double w = there.latency + there.jitter + back.latency + back.jitter + 2 * pumpStep + kRetryMargin;
    if (there.reorder > 0) w += there.reorderDelay;
    if (back.reorder > 0) w += back.reorderDelay;
    return w;
  }

  /// One transmission under the direction's conditions: it may be lost, held back or doubled.
  void Transmit(PeerId peer, const Endpoint& e, Dir dir, Kind kind, bool reliable, uint64_t rseq,
                std::span<const uint8_t> bytes, bool counted = true) {
    const LinkConditions& c = e.Conditions(dir);
    if (counted) counters.sent++;
    auto make = [&](double due) {
      Packet p;
      p.due = due;
      p.seq = nextSeq++;
      p.peer = peer;
      p.dir = dir;
      p.kind = kind;
      p.reliable = reliable;
      p.rseq = rseq;
      p.bytes.assign(bytes.begin(), bytes.end());
      queue.insert(std::move(p));
    };
    const double delay = c.latency + (c.jitter > 0 ? rng.Uniform() * c.jitter : 0.0);
    if (c.loss > 0 && rng.Uniform() < c.loss) {
      if (counted) counters.lost++;
      return;
    }
    double due = now + delay;
    if (c.reorder > 0 && rng.Uniform() < c.reorder) due += c.reorderDelay;
    make(due);
    if (c.duplicate > 0 && rng.Uniform() < c.duplicate) {
      if (counted) counters.duplicated++;
      make(now + c.latency + (c.jitter > 0 ? rng.Uniform() * c.jitter : 0.0));
    }
  }

  void Schedule(PeerId peer, Dir dir, Kind kind, bool reliable, std::span<const uint8_t> bytes) {
    auto it = endpoints.find(peer);
    if (it == endpoints.end()) return;
    Endpoint& e = it->second;
    if (!reliable) return Transmit(peer, e, dir, kind, false, 0, bytes);
    Channel& ch = e.Of(dir);
    const uint64_t rseq = ch.nextSend++;
    Unacked& u = ch.unacked[rseq];
    u.kind = kind;
    u.bytes.assign(bytes.begin(), bytes.end());
    u.firstSent = now;
    u.wait = FirstWait(e, dir);
    u.nextTry = now + u.wait;
    Transmit(peer, e, dir, kind, true, rseq, bytes);
  }

  /// Sends again every reliable message whose wait ran out (doubling the wait, up to a limit);
  /// a message unacknowledged for its direction's giveUpAfter ends the connection.
  void Retransmit() {
    std::vector<PeerId> lost;
    for (auto& [peer, e] : endpoints) {
      for (Dir dir : {Dir::ToServer, Dir::ToClient}) {
        Channel& ch = e.Of(dir);
        const double longest = std::max(kLongestRetryWait, 2 * FirstWait(e, dir));
        for (auto& [rseq, u] : ch.unacked) {
          if (u.nextTry > now) continue;
          if (now - u.firstSent >= e.Conditions(dir).giveUpAfter) {
            lost.push_back(peer);
            break;
          }
          counters.retransmitted++;
          Transmit(peer, e, dir, u.kind, true, rseq, u.bytes);
          u.wait = std::min(u.wait * 2, longest);
          u.nextTry = now + u.wait;
        }
      }
    }
    for (PeerId peer : lost) GiveUp(peer);
  }

  /// The connection is lost, as a transport that stops hearing its peer reports it: the
  /// client's link closes and the server is told the peer is gone.
  void GiveUp(PeerId peer) {
    auto it = endpoints.find(peer);
    if (it == endpoints.end()) return;
    Endpoint& e = it->second;
    counters.timedOut++;
    e.up = {};
    e.down = {};
    e.clientState = LinkState::Disconnected;
    const bool wasOpen = e.serverOpen;
    e.serverOpen = false;
    if (e.orphan) endpoints.erase(it);
    if (wasOpen && server) server->OnDisconnect(peer);
  }

  void Deliver(Packet& p) {
    auto it = endpoints.find(p.peer);
    if (it == endpoints.end()) return;
    Endpoint& e = it->second;
    if (p.kind == Kind::Ack) {
      e.Of(Reverse(p.dir)).unacked.erase(p.rseq);
      return;
    }
    if (!p.reliable) return Handle(p);
    // Every copy is acknowledged (an earlier acknowledgement may have been lost), then handed
    // on in sequence: copies already handed on are dropped, early ones wait for the gap.
    Transmit(p.peer, e, Reverse(p.dir), Kind::Ack, false, p.rseq, {}, /*counted=*/false);
    Channel& ch = e.Of(p.dir);
    if (p.rseq < ch.nextDeliver || ch.early.count(p.rseq)) {
      counters.duplicatesDropped++;
      return;
    }
    if (p.rseq != ch.nextDeliver) {
      ch.early.emplace(p.rseq, std::move(p));
      return;
    }
    const PeerId peer = p.peer;
    const Dir dir = p.dir;
    ch.nextDeliver++;
    Handle(p);
    // Handling may end the endpoint (a closed orphan link): look it up again each time.
    for (;;) {
      auto again = endpoints.find(peer);
      if (again == endpoints.end()) return;
      Channel& c = again->second.Of(dir);
      auto next = c.early.find(c.nextDeliver);
      if (next == c.early.end()) return;
      Packet q = std::move(next->second);
      c.early.erase(next);
      c.nextDeliver++;
      Handle(q);
    }
  }

  /// What a message does when it is handed on.
  void Handle(const Packet& p) {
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
        e.inbox.emplace_back(p.bytes, p.reliable);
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
    message = std::move(e->inbox.front().first);
    lastReliable_ = e->inbox.front().second;
    e->inbox.pop_front();
    return true;
  }
  bool LastPolledReliable() const override { return lastReliable_; }
  PeerId Peer() const { return peer_; }
  void Disconnect() override {
    Endpoint* e = Find();
    if (!e || e->clientState == LinkState::Disconnected) return;
    e->clientState = LinkState::Disconnected;
    core_->Schedule(peer_, Dir::ToServer, Kind::Disconnect, true, {});
  }

 private:
  bool HasPendingDisconnect() const {
    const Endpoint* e = Find();
    if (!e) return false;
    for (const auto& [rseq, u] : e->up.unacked)
      if (u.kind == Kind::Disconnect) return true;
    return false;
  }
  Endpoint* Find() const {
    auto it = core_->endpoints.find(peer_);
    return it == core_->endpoints.end() ? nullptr : &it->second;
  }

  std::shared_ptr<LoopbackHub::Core> core_;
  PeerId peer_;
  bool lastReliable_ = true;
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
  core_->Schedule(peer, Dir::ToServer, Kind::Open, true, {});
  return std::make_unique<LoopbackClientLink>(core_, peer);
}

void LoopbackHub::Pump(double now) {
  Core& c = *core_;
  if (now > c.now) c.pumpStep = now - c.now;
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
  // Acknowledgements due now arrive before anything is sent again.
  auto settle = [&] {
    deliverDue();
    c.Retransmit();
    deliverDue();
  };
  if (c.server) c.server->Tick(c.now);
  settle();
  // A second tick at the same time sends what the delivered messages caused (lobby deltas).
  if (c.server) c.server->Tick(c.now);
  settle();
}

void LoopbackHub::SetConditions(PeerId peer, LinkConditions toServer, std::optional<LinkConditions> toClient) {
  auto it = core_->endpoints.find(peer);
  if (it == core_->endpoints.end()) return;
  it->second.toServer = toServer;
  it->second.toClient = toClient.value_or(toServer);
}

PeerId LoopbackHub::PeerOf(const ClientLink& link) {
  const auto* l = dynamic_cast<const LoopbackClientLink*>(&link);
  return l ? l->Peer() : 0;
}

double LoopbackHub::Now() const { return core_->now; }

std::size_t LoopbackHub::InFlight() const {
  std::size_t n = 0;
  for (const Packet& p : core_->queue) n += p.kind == Kind::Ack ? 0 : 1;
  for (const auto& [peer, e] : core_->endpoints) n += e.up.unacked.size() + e.down.unacked.size();
  return n;
}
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
