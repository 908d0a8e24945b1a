#include "net/udp/UdpServer.h"

#include <arpa/inet.h>
#include <enet/enet.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "net/Protocol.h"
#include "net/SharedLimits.h"
#include "net/TokenBucket.h"
#include "net/Wire.h"
#include "net/udp/EnetAlloc.h"
#include "net/udp/EnetTuning.h"
#include "net/udp/Framing.h"
#include "net/udp/LogText.h"
#include "net/udp/Socket.h"

namespace net::udp {

namespace {

constexpr int kReliableChannel = 0;
constexpr int kUnreliableChannel = 1;
constexpr int kChannels = 2;
constexpr double kGoneMemorySeconds = 60;
constexpr double kGoneNoticeInterval = 0.5;
// ENet reads at most this many datagrams per service call.
constexpr int kEnetDatagramsPerService = 256;
constexpr std::size_t kFreePeerSlots = kEnetDatagramsPerService;
constexpr int kSlotBits = 12;  // ENet has at most 4096 peer slots
constexpr uint64_t kSlotMask = (uint64_t{1} << kSlotBits) - 1;
constexpr double kRetransmitCapInterval = 0.1;  // seconds between two walks that cap retransmission waits
constexpr int kLogLinesPerSecond = 20;          // per kind of log line; the rest are counted
// ENet's connect command: header (4 bytes), outgoing peer id (2), session ids (2), mtu, window
// size, channel count, ... (4 each); 48 bytes in all.
constexpr std::size_t kConnectCommandBytes = 48;
constexpr std::size_t kConnectChannelCountAt = 16;

std::once_flag gEnetInit;
void InitEnet() {
  std::call_once(gEnetInit, [] {
    if (!InitEnetPooled()) spdlog::error("event=enet_init_failed");
  });
}

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string IpText(const ENetAddress& a) {
  char buf[64] = {0};
  if (enet_address_get_host_ip(&a, buf, sizeof buf) != 0) return "?";
  return buf;
}

bool IsLoopback(uint32_t hostNetworkOrder) { return (ntohl(hostNetworkOrder) >> 24) == 127; }

uint64_t AddressKey(const ENetAddress& a) { return (uint64_t{a.host} << 16) | a.port; }

struct AddressInfo {
  uint32_t peers = 0;
  uint32_t handshaking = 0;  // connected peers that have not completed the room service's connect
  uint32_t opening = 0;      // ENet openings admitted and not reported yet
  TokenBucket connects, pings;
  double lastSeen = 0;
};

/// At most kLogLinesPerSecond lines a second of one kind; the lines held back are counted and
/// told in one line when the next second begins.
class LogLimiter {
 public:
  template <class... Args>
  void Warn(const char* kind, fmt::format_string<Args...> format, Args&&... args) {
    Window& w = windows_[kind];
    const double now = Seconds();
    if (now - w.start >= 1.0) {
      if (w.held > 0) spdlog::warn("event=log_lines_held_back kind={} count={}", kind, w.held);
      w = Window{now, 0, 0};
    }
    if (w.lines++ < kLogLinesPerSecond)
      spdlog::warn(format, std::forward<Args>(args)...);
    else
      w.held++;
  }

 private:
  struct Window {
    double start = -1e300;
    int lines = 0;
    uint64_t held = 0;
  };
  static double Seconds() { return static_cast<double>(SteadyNs()) / 1e9; }
  std::unordered_map<std::string_view, Window> windows_;
};

struct TimedOutPeer {
  uint32_t connectId = 0;
  double until = 0;
  double lastNotice = -1e300;
};

struct DelayedPong {
  double due = 0;
  ENetAddress to{};
  std::array<uint8_t, kPingBytes> bytes{};
};

/// The message kind of an envelope that is certainly a plain room operation other than Connect,
/// without decoding it: [1, kind, ...] with a one-byte kind. Anything else returns 0.
int32_t FastKind(std::span<const uint8_t> m) {
  if (m.size() < 3 || m[0] != 0x93 || m[1] != 0x01 || m[2] > 0x7f) return 0;
  return m[2];
}

}  // namespace

namespace {

/// "HOST:PORT" the name server lists for itself; `port` is the bound one.
std::string SelfAddressOf(const UdpServerConfig& config, uint16_t port) {
  if (!config.advertisedAddress.empty()) {
    std::string host;
    uint16_t p = 0;
    if (ParseHostPort(config.advertisedAddress, host, p)) return fmt::format("{}:{}", host, p != 0 ? p : port);
    return fmt::format("{}:{}", config.advertisedAddress, port);
  }
  return fmt::format("{}:{}", IsWildcardHost(config.host) ? std::string("127.0.0.1") : config.host, port);
}

}  // namespace

std::string AdvertisingProblem(const UdpServerConfig& config) {
  if (config.role == ServerRole::Game) return {};
  std::string host;
  uint16_t port = 0;
  const std::string& adv = config.advertisedAddress;
  if (!adv.empty() && !ParseHostPort(adv, host, port)) {
    host = adv;  // a bare host
    if (host.find(':') != std::string::npos || host.find('/') != std::string::npos)
      return fmt::format("advertised address \"{}\" wants HOST or HOST:PORT", adv);
  }
  if (!adv.empty() && IsWildcardHost(host))
    return fmt::format("advertised address \"{}\" is a wildcard, which no client can connect to", adv);
  // A server on a loopback address is reached only from this machine, where loopback works.
  if (!IsWildcardHost(config.host) && IsLoopbackHost(config.host)) return {};
  for (const RegionEntry& r : config.regions)
    for (const std::string& listed :
         RegionServers(r.address.empty() ? SelfAddressOf(config, config.port) : r.address)) {
      std::string h;
      uint16_t p = 0;
      if (!ParseHostPort(listed, h, p)) continue;
      if (IsWildcardHost(h) || IsLoopbackHost(h))
        return fmt::format(
            "the name server listens on {}:{}, where other machines reach it, but would tell them that region \"{}\" "
            "is at {}; set advertised_address (--advertise) to an address they can reach{}",
            config.host.empty() ? "0.0.0.0" : config.host, config.port, r.code, listed,
            r.address.empty() ? "" : ", or give the region its real address");
    }
  return {};
}

std::vector<std::string> RegionServers(const std::string& address) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at <= address.size();) {
    const std::size_t comma = std::min(address.find(',', at), address.size());
    if (comma > at) out.push_back(address.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

const char* ServerRoleName(ServerRole role) {
  switch (role) {
    case ServerRole::All: return "all";
    case ServerRole::NameServer: return "nameserver";
    case ServerRole::Game: return "game";
  }
  return "?";
}

struct PacketTag {
  UdpServer::Impl* impl;
  PeerId peer;
  std::size_t size;
};

struct PeerState {
  PeerId id = 0;
  ENetPeer* enet = nullptr;
  std::string address;
  uint32_t ip = 0;
  uint32_t connectId = 0;
  std::vector<uint8_t> out[kChannels];
  std::size_t inFlight = 0;  // bytes of packets handed to ENet and not yet freed
  bool dirty = false;
  bool closing = false;
  bool coreKnows = false;
  bool exempt = false;
  bool inHandshake = false;    // the room service's connect is not complete yet
  bool sharedCounted = false;  // counted in the shards' shared per-address table
  std::string ipText;
  double closeDeadline = 0;
  double backlogSince = -1;  // when the waiting data last rose over the limit; -1: it is under
};

struct PendingDrop {
  PeerId peer;
  LinkCause cause;
  std::string message;
};

thread_local UdpServer::Impl* tCurrent = nullptr;

struct UdpServer::Impl {
  explicit Impl(UdpServerConfig c) : config(std::move(c)) {}

  UdpServerConfig config;
  ENetHost* host = nullptr;
  ServerHandler* handler = nullptr;
  uint16_t port = 0;
  int64_t startNs = SteadyNs();
  std::unordered_map<PeerId, std::unique_ptr<PeerState>> peers;
  std::vector<PeerState*> bySlot;      // ENet peer slot -> its peer
  std::vector<uint64_t> slotConnects;  // connections seen per slot
  std::vector<PeerState*> dirty;
  std::vector<PendingDrop> drops;
  std::unordered_map<uint32_t, AddressInfo> addresses;
  std::unordered_map<uint64_t, TimedOutPeer> timedOut;
  std::deque<DelayedPong> pongs;
  std::vector<int64_t> stamps;  // arrival times of the messages handled since the last flush
  std::vector<float> relaySamples;
  std::vector<std::span<const uint8_t>> frames;  // the messages of the packet being handled
  std::string frameError;
  std::vector<std::unique_ptr<PacketTag>> tags;  // every tag ever made; freeTags holds the idle ones
  std::vector<PacketTag*> freeTags;
  TransportStats stats;
  double lastPrune = 0;
  int64_t currentNs = 0;
  double nextTick = 0;             // when the core is ticked next
  bool activeSinceTick = false;    // events handled since the last tick
  bool handedToEnet = false;       // packets given to ENet since its last send pass
  std::size_t allocatedPeers = 0;  // peer slots ENet allocated (host->peerCount is narrowed)
  std::size_t peerTop = 0;         // one past the highest slot in use
  int datagramsThisService = 0;
  bool inputPending = false;  // the last service call read a full batch
  int64_t lastServiceNs = 0;
  bool emptyFilter = false;  // the kernel drops empty datagrams for us
  // The handshake: peers that have not completed the room service's connect, in order of their
  // deadlines, and ENet's own openings (admitted connect commands not reported yet: by address
  // and port, the connect id; rebuilt from the peer table once a second).
  uint32_t handshaking = 0;
  std::deque<std::pair<double, PeerId>> handshakeDeadlines;
  std::unordered_map<uint64_t, uint32_t> openings;
  std::vector<uint32_t> openingId;  // per slot: the opening seen there, and since when
  std::vector<double> openingSince;
  double nextRetransmitCap = 0;
  SharedAddressLimits* shared = nullptr;    // the per-address caps, held with other shards
  std::vector<std::string> shardAddresses;  // a name server's shards, handed out in turn
  std::size_t nextShard = 0;
  LogLimiter log;

  double Now() const { return static_cast<double>(SteadyNs() - startNs) / 1e9; }
  const TransportLimits& L() const { return config.limits; }
  bool ServesNames() const { return config.role != ServerRole::Game; }
  bool ServesGame() const { return config.role != ServerRole::NameServer && handler != nullptr; }

  std::string SelfAddress() const { return SelfAddressOf(config, port); }

  std::vector<RegionEntry> Regions() const {
    std::vector<RegionEntry> out = config.regions;
    for (RegionEntry& r : out)
      if (r.address.empty()) r.address = SelfAddress();
    return out;
  }

  // A peer's id is its ENet slot in the low bits and the slot's connection count above them:
  // finding it is one array read, and an id never comes back for a later connection.
  PeerState* Find(PeerId id) {
    const std::size_t slot = static_cast<std::size_t>(id & kSlotMask);
    if (slot >= bySlot.size()) return nullptr;
    PeerState* s = bySlot[slot];
    return s && s->id == id ? s : nullptr;
  }

  // --- sending ---------------------------------------------------------------------------------

  static void FreePacket(ENetPacket* packet) {
    auto* tag = static_cast<PacketTag*>(packet->userData);
    if (!tag) return;
    Impl* self = tag->impl;
    if (PeerState* s = self->Find(tag->peer)) s->inFlight -= std::min(s->inFlight, tag->size);
    packet->userData = nullptr;
    self->freeTags.push_back(tag);
  }

  PacketTag* NewTag(PeerId peer, std::size_t size) {
    PacketTag* tag = nullptr;
    if (freeTags.empty()) {
      tags.push_back(std::make_unique<PacketTag>());
      tag = tags.back().get();
    } else {
      tag = freeTags.back();
      freeTags.pop_back();
    }
    *tag = PacketTag{this, peer, size};
    return tag;
  }

  void FlushChannel(PeerState& s, int ch) {
    std::vector<uint8_t>& buf = s.out[ch];
    if (buf.empty()) return;
    enet_uint32 flags = ch == kReliableChannel ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT;
    ENetPacket* p = enet_packet_create(buf.data(), buf.size(), flags);
    if (!p) {
      buf.clear();
      return;
    }
    p->userData = NewTag(s.id, buf.size());
    p->freeCallback = &Impl::FreePacket;
    s.inFlight += buf.size();
    stats.packetsOut++;
    if (enet_peer_send(s.enet, static_cast<enet_uint8>(ch), p) < 0) enet_packet_destroy(p);
    // On a fast network ENet would try again after a millisecond or two, and every client that
    // stalls for that long under load would get its data twice.
    if (ch == kReliableChannel) FloorFirstWait(*s.enet, config.minRetransmitMs);
    handedToEnet = true;
    buf.clear();
    if (buf.capacity() > 2 * L().maxPacketBytes) buf.shrink_to_fit();
  }

  void FlushPeer(PeerState& s) {
    FlushChannel(s, kReliableChannel);
    FlushChannel(s, kUnreliableChannel);
    s.dirty = false;
  }

  void FlushAll() {
    const int64_t now = SteadyNs();
    for (PeerState* s : dirty)
      if (s->dirty) FlushPeer(*s);
    dirty.clear();
    for (int64_t t : stamps)
      if (relaySamples.size() < (1u << 22)) relaySamples.push_back(static_cast<float>((now - t) / 1000.0));
    stamps.clear();
  }

  /// Appends a frame without looking at the peer's state (used for the last words to a peer).
  void Queue(PeerState& s, std::span<const uint8_t> bytes, bool reliable) {
    const int ch = reliable ? kReliableChannel : kUnreliableChannel;
    std::vector<uint8_t>& buf = s.out[ch];
    if (!buf.empty() && buf.size() + FrameSize(bytes.size()) > L().maxPacketBytes) FlushChannel(s, ch);
    AppendFrame(buf, bytes);
    stats.messagesOut++;
    stats.bytesOut += bytes.size();
    if (!s.dirty) {
      s.dirty = true;
      dirty.push_back(&s);
    }
  }

  void SendTo(PeerId peer, std::span<const uint8_t> bytes, bool reliable) {
    PeerState* s = Find(peer);
    if (!s || s->closing) return;
    // The core answers an accepted connect with ConnectedToMaster: the handshake is complete.
    if (s->inHandshake && FastKind(bytes) == static_cast<int32_t>(EvKind::ConnectedToMaster)) EndHandshake(*s);
    Queue(*s, bytes, reliable);
    const std::size_t waiting = s->inFlight + s->out[0].size() + s->out[1].size();
    const std::size_t limit = L().maxWaitingBytesPerPeer;
    if (waiting <= limit) {
      s->backlogSince = -1;
      return;
    }
    const double now = Now();
    if (s->backlogSince < 0) s->backlogSince = now;
    if (waiting > 4 * limit || now - s->backlogSince >= L().backlogGraceSeconds) {
      s->closing = true;  // nothing more goes to it; the drop happens once the handler returns
      drops.push_back({peer, LinkCause::SendBacklog, fmt::format("more than {} bytes waiting to be sent", limit)});
    }
  }

  void CloseFromCore(PeerId peer, DisconnectCause cause, std::string_view reason) {
    PeerState* s = Find(peer);
    if (!s) return;
    s->coreKnows = false;
    if (s->closing) return;
    if (cause != DisconnectCause::ClientRequest)
      log.Warn("peer_refused", "event=peer_refused peer={} addr={} cause={} reason={}", s->id, s->address,
               DisconnectCauseName(cause), Quoted(reason));
    EndHandshake(*s);
    s->closing = true;
    s->closeDeadline = Now() + L().closeGraceSeconds;
    FlushPeer(*s);
    enet_peer_disconnect_later(s->enet, 0);
  }

  // --- the handshake ---------------------------------------------------------------------------

  void EndHandshake(PeerState& s) {
    if (!s.inHandshake) return;
    s.inHandshake = false;
    handshaking -= handshaking > 0 ? 1 : 0;
    auto it = addresses.find(s.ip);
    if (it != addresses.end() && it->second.handshaking > 0) it->second.handshaking--;
  }

  /// Drops the peers whose handshake time ran out.
  void ExpireHandshakes(double now) {
    while (!handshakeDeadlines.empty() && handshakeDeadlines.front().first <= now) {
      const PeerId id = handshakeDeadlines.front().second;
      handshakeDeadlines.pop_front();
      PeerState* s = Find(id);
      if (!s || !s->inHandshake || s->closing) continue;
      stats.handshakeTimeouts++;
      Drop(*s, LinkCause::ServerTimeout,
           fmt::format("no connect within {:.1f} s of opening the connection", L().handshakeTimeoutMs / 1000.0));
    }
  }

  /// Whether a connect command from `from` may open a connection now (the handshake caps).
  bool AdmitOpening(const ENetAddress& from, std::span<const uint8_t> command, AddressInfo& info, bool exempt) {
    // Only a well-formed connect makes ENet open a peer: the right size, from no peer yet
    // (ENet's "no peer" id), with a channel count ENet accepts. Anything else ENet drops itself
    // and is not counted.
    if (command.size() < kConnectCommandBytes) return true;
    const uint32_t channels =
        (uint32_t{command[kConnectChannelCountAt]} << 24) | (uint32_t{command[kConnectChannelCountAt + 1]} << 16) |
        (uint32_t{command[kConnectChannelCountAt + 2]} << 8) | command[kConnectChannelCountAt + 3];
    if (channels < ENET_PROTOCOL_MINIMUM_CHANNEL_COUNT || channels > ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT) return true;
    const uint32_t connectId =
        (uint32_t{command[40]} << 24) | (uint32_t{command[41]} << 16) | (uint32_t{command[42]} << 8) | command[43];
    const uint64_t key = AddressKey(from);
    auto known = openings.find(key);
    if (known != openings.end() && known->second == connectId) return true;  // a retry: ENet ignores it
    const bool addressFull = !exempt && info.handshaking + info.opening >= L().maxHandshakingPeersPerAddress;
    if (handshaking + openings.size() >= L().maxHandshakingPeers || addressFull) {
      stats.refusedHandshakes++;
      log.Warn("handshake_refused", "event=handshake_refused addr={} reason={} total={}", IpText(from),
               Quoted(addressFull ? fmt::format("{} connections from this address have not completed the connect",
                                                info.handshaking + info.opening)
                                  : fmt::format("{} connections have not completed the connect",
                                                handshaking + openings.size())),
               stats.refusedHandshakes);
      return false;
    }
    openings[key] = connectId;
    info.opening++;
    return true;
  }

  /// Once a second: ENet's openings as the peer table has them (the count of admitted ones
  /// drifts: ENet refuses some itself), and those older than the handshake time-out are reset.
  void WalkOpenings(double now) {
    openings.clear();
    for (auto& [ip, info] : addresses) info.opening = 0;
    const double limit = L().handshakeTimeoutMs / 1000.0;
    for (std::size_t i = 0; i < allocatedPeers; ++i) {
      ENetPeer& p = host->peers[i];
      if (p.data ||
          (p.state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT && p.state != ENET_PEER_STATE_CONNECTION_PENDING)) {
        openingSince[i] = -1;
        continue;
      }
      if (openingSince[i] < 0 || openingId[i] != p.connectID) {
        openingSince[i] = now;
        openingId[i] = p.connectID;
      } else if (now - openingSince[i] >= limit) {
        stats.staleOpenings++;
        openingSince[i] = -1;
        enet_peer_reset(&p);
        continue;
      }
      openings[AddressKey(p.address)] = p.connectID;
      addresses[p.address.host].opening++;
    }
  }

  /// Caps the waits between retransmissions of every peer in use (EnetTuning.h); every 0.1 s,
  /// so that a doubled wait is capped before it runs out.
  void CapAllRetransmissions() {
    if (config.limits.maxRetransmitMs == 0) return;
    const std::size_t top = std::min<std::size_t>(host->peerCount, allocatedPeers);
    for (std::size_t i = 0; i < top; ++i) CapRetransmissions(host->peers[i], config.limits.maxRetransmitMs);
  }

  // --- dropping --------------------------------------------------------------------------------

  /// Disconnects a peer for a limit or bad data: the core forgets it, the peer gets a
  /// Disconnect event with the cause (unless it is too far behind to take it) and ENet's
  /// disconnect code carries the cause too.
  void Drop(PeerState& s, LinkCause cause, const std::string& message) {
    s.closing = true;
    stats.droppedPeers++;
    EndHandshake(s);
    log.Warn("peer_dropped", "event=peer_dropped peer={} addr={} cause={} reason={}", s.id, s.address,
             LinkCauseName(cause), Quoted(message));
    if (s.coreKnows && handler) {
      s.coreKnows = false;
      handler->OnDisconnect(s.id);
    }
    s.out[0].clear();
    s.out[1].clear();
    s.closeDeadline = Now() + L().closeGraceSeconds;
    if (cause == LinkCause::SendBacklog) {
      enet_peer_disconnect(s.enet, static_cast<enet_uint32>(cause));
      return;
    }
    std::vector<uint8_t> bye = EncodeEvent(ev::Disconnect{ToDisconnectCause(cause), message});
    Queue(s, bye, true);
    FlushPeer(s);
    enet_peer_disconnect_later(s.enet, static_cast<enet_uint32>(cause));
  }

  void ProcessDrops() {
    while (!drops.empty()) {
      std::vector<PendingDrop> now;
      now.swap(drops);
      for (PendingDrop& d : now)
        if (PeerState* s = Find(d.peer)) Drop(*s, d.cause, d.message);
    }
  }

  // --- receiving -------------------------------------------------------------------------------

  void OnConnect(ENetPeer* peer) {
    auto st = std::make_unique<PeerState>();
    PeerState& s = *st;
    const auto slot = static_cast<std::size_t>(peer - host->peers);
    s.id = (++slotConnects[slot] << kSlotBits) | slot;
    s.enet = peer;
    bySlot[slot] = &s;
    s.ip = peer->address.host;
    s.connectId = peer->connectID;
    s.address = fmt::format("{}:{}", IpText(peer->address), peer->address.port);
    s.exempt = L().exemptLoopback && IsLoopback(s.ip);
    peer->data = st.get();
    peers.emplace(s.id, std::move(st));
    stats.connects++;
    timedOut.erase(AddressKey(peer->address));
    // Given up only when nothing at all was acknowledged for the peer time-out (the waits
    // between tries are capped, CapRetransmissions).
    enet_peer_timeout(peer, 32, L().peerTimeoutMs, L().peerTimeoutMs);
    AddressInfo& info = addresses[s.ip];
    info.peers++;
    info.lastSeen = Now();
    if (openings.erase(AddressKey(peer->address)) && info.opening > 0) info.opening--;
    s.inHandshake = true;
    handshaking++;
    info.handshaking++;
    handshakeDeadlines.emplace_back(Now() + L().handshakeTimeoutMs / 1000.0, s.id);
    spdlog::debug("event=peer_connected peer={} addr={}", s.id, s.address);
    s.ipText = IpText(peer->address);
    s.sharedCounted = shared != nullptr;
    const uint32_t fromAddress = shared ? shared->AddPeer(s.ipText, +1) : info.peers;
    if (!s.exempt && fromAddress > L().maxPeersPerAddress)
      return Drop(s, LinkCause::TooManyConnections,
                  fmt::format("more than {} connections from {}", L().maxPeersPerAddress, IpText(peer->address)));
    if (config.role != ServerRole::NameServer && handler) {
      s.coreKnows = true;
      handler->OnConnect(s.id, s.address);
      ProcessDrops();
    }
  }

  void OnDisconnect(ENetPeer* peer, enet_uint32 data) {
    auto* s = static_cast<PeerState*>(peer->data);
    peer->data = nullptr;
    if (!s) return;
    stats.disconnects++;
    const bool timeout = !s->closing && data == 0;
    if (timeout) {
      TimedOutPeer& t = timedOut[AddressKey(peer->address)];
      t.connectId = s->connectId;
      t.until = Now() + kGoneMemorySeconds;
    }
    spdlog::debug("event=peer_disconnected peer={} addr={} how={}", s->id, s->address,
                  s->closing ? "closed" : (timeout ? "timeout" : "client"));
    if (s->coreKnows && handler) {
      s->coreKnows = false;
      handler->OnDisconnect(s->id);
    }
    Forget(*s);
    ProcessDrops();
  }

  void Forget(PeerState& s) {
    EndHandshake(s);
    auto it = addresses.find(s.ip);
    if (it != addresses.end() && it->second.peers > 0) it->second.peers--;
    if (s.sharedCounted) {
      s.sharedCounted = false;
      shared->AddPeer(s.ipText, -1);
    }
    s.dirty = false;
    dirty.erase(std::remove(dirty.begin(), dirty.end(), &s), dirty.end());
    const auto slot = static_cast<std::size_t>(s.id & kSlotMask);
    if (slot < bySlot.size() && bySlot[slot] == &s) bySlot[slot] = nullptr;
    peers.erase(s.id);
  }

  void OnReceive(ENetPeer* peer, ENetPacket* packet, enet_uint8 channel) {
    auto* s = static_cast<PeerState*>(peer->data);
    if (!s || s->closing) return;
    std::span<const uint8_t> data(packet->data, packet->dataLength);
    stats.packetsIn++;
    if (channel >= kChannels) return Drop(*s, LinkCause::InvalidData, fmt::format("channel {}", channel));
    if (data.size() > L().maxPacketBytes)
      return Drop(*s, LinkCause::InvalidData,
                  fmt::format("packet of {} bytes (limit {})", data.size(), L().maxPacketBytes));
    if (!SplitFrames(data, L().maxPacketBytes, frames, frameError)) return Drop(*s, LinkCause::InvalidData, frameError);
    const bool reliable = channel == kReliableChannel;
    for (std::span<const uint8_t> m : frames) {
      if (s->closing) break;
      stats.messagesIn++;
      stats.bytesIn += m.size();
      const PeerId id = s->id;
      HandleMessage(*s, m, reliable);
      ProcessDrops();
      s = Find(id);
      if (!s) break;
    }
  }

  void HandleMessage(PeerState& s, std::span<const uint8_t> m, bool reliable) {
    const int32_t fast = FastKind(m);
    if (fast != 0 && fast != static_cast<int32_t>(OpKind::Connect) && fast != kRegionRequestKind && ServesGame()) {
      stamps.push_back(currentNs);
      handler->OnMessage(s.id, m, reliable);
      return;
    }
    RegionMessage rm = ReadRegionMessage(m);
    switch (rm.kind) {
      case RegionMessage::Kind::Request: return AnswerRegions(s, rm);
      case RegionMessage::Kind::Invalid: return Drop(s, LinkCause::InvalidData, rm.error);
      case RegionMessage::Kind::Answer: return Drop(s, LinkCause::InvalidData, "a region answer sent to the server");
      case RegionMessage::Kind::Other: break;
    }
    if (!ServesGame()) return Drop(s, LinkCause::InvalidData, "this server only answers region requests");
    if (!config.gameVersions.empty()) {
      Decoded<Operation> d = DecodeOperation(m);
      if (d.ok()) {
        if (const auto* c = std::get_if<op::Connect>(&*d.value)) {
          if (std::find(config.gameVersions.begin(), config.gameVersions.end(), c->gameVersion) ==
              config.gameVersions.end())
            return Drop(s, LinkCause::InvalidGameVersion,
                        fmt::format("game version \"{}\" is not accepted", c->gameVersion));
        }
      }
    }
    stamps.push_back(currentNs);
    handler->OnMessage(s.id, m, reliable);
  }

  void AnswerRegions(PeerState& s, const RegionMessage& rm) {
    stats.regionRequests++;
    if (!ServesNames()) return Drop(s, LinkCause::InvalidData, "this server is not a name server");
    if (!config.appId.empty() && rm.appId != config.appId)
      return Drop(s, LinkCause::InvalidAppId, fmt::format("app id \"{}\" is not served here", rm.appId));
    if (!config.gameVersions.empty() &&
        std::find(config.gameVersions.begin(), config.gameVersions.end(), rm.gameVersion) == config.gameVersions.end())
      return Drop(s, LinkCause::InvalidGameVersion, fmt::format("game version \"{}\" is not accepted", rm.gameVersion));
    std::vector<RegionEntry> regions = Regions();
    // Several servers share a region (this machine's shards, or a cluster's servers listed
    // together): each request gets the next one, so that joiners and the rooms they create
    // spread over them.
    const std::size_t turn = nextShard++;
    for (RegionEntry& r : regions) {
      if (!shardAddresses.empty() && r.address == SelfAddress()) {
        r.address = shardAddresses[turn % shardAddresses.size()];
      } else if (r.address.find(',') != std::string::npos) {
        const std::vector<std::string> servers = RegionServers(r.address);
        r.address = servers.empty() ? std::string() : servers[turn % servers.size()];
      }
    }
    std::vector<uint8_t> answer = EncodeRegionAnswer(regions);
    Queue(s, answer, true);
  }

  // --- raw datagrams (intercept hook) ----------------------------------------------------------

  static int Intercept(ENetHost* host, ENetEvent*) {
    Impl* self = tCurrent;
    if (!self) return 0;
    self->datagramsThisService++;
    self->stats.datagramsIn++;
    return self->OnDatagram(host->receivedAddress,
                            std::span<const uint8_t>(host->receivedData, host->receivedDataLength));
  }

  int OnDatagram(const ENetAddress& from, std::span<const uint8_t> d) {
    const double now = Now();
    const bool exempt = L().exemptLoopback && IsLoopback(from.host);
    std::array<uint8_t, kPingBytes> pong{};
    if (AnswerPing(d, pong)) {
      AddressInfo& info = addresses[from.host];
      info.lastSeen = now;
      const bool allowed = exempt || (shared ? shared->Take(SharedAddressLimits::Kind::Pings, IpText(from),
                                                            L().pingsPerAddressPerSecond, L().pingsPerAddressPerSecond)
                                             : info.pings.Take(now, L().pingsPerAddressPerSecond));
      if (!allowed) {
        stats.pingsDropped++;
        return 1;
      }
      if (config.pongDelaySeconds > 0) {
        pongs.push_back({now + config.pongDelaySeconds, from, pong});
      } else {
        SendRaw(from, pong);
      }
      stats.pingsAnswered++;
      return 1;
    }
    if (d.size() < 3) return 0;  // ENet drops it
    const uint16_t peerField = static_cast<uint16_t>((d[0] << 8) | d[1]);
    const std::size_t headerSize = (peerField & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? 4 : 2;
    if (d.size() <= headerSize) return 0;
    const uint8_t command = d[headerSize] & ENET_PROTOCOL_COMMAND_MASK;
    if (command == ENET_PROTOCOL_COMMAND_CONNECT &&
        (peerField & ENET_PROTOCOL_MAXIMUM_PEER_ID) == ENET_PROTOCOL_MAXIMUM_PEER_ID) {
      AddressInfo& info = addresses[from.host];
      info.lastSeen = now;
      const bool allowed =
          exempt || (shared ? shared->Take(SharedAddressLimits::Kind::Connects, IpText(from),
                                           L().connectsPerAddressPerSecond, L().connectsPerAddressPerSecond)
                            : info.connects.Take(now, L().connectsPerAddressPerSecond));
      if (!allowed) {
        stats.refusedConnectAttempts++;
        log.Warn("connect_attempts_refused", "event=connect_attempts_refused addr={} reason={} total={}", IpText(from),
                 Quoted(fmt::format("more than {} connection attempts a second from this address",
                                    L().connectsPerAddressPerSecond)),
                 stats.refusedConnectAttempts);
        return 1;
      }
      return AdmitOpening(from, d.subspan(headerSize), info, exempt) ? 0 : 1;
    }
    if (!timedOut.empty()) {
      auto it = timedOut.find(AddressKey(from));
      if (it != timedOut.end() && it->second.until > now && now - it->second.lastNotice >= kGoneNoticeInterval) {
        it->second.lastNotice = now;
        SendRaw(from, MakeGoneNotice(it->second.connectId));
      }
    }
    return 0;
  }

  template <std::size_t N>
  void SendRaw(const ENetAddress& to, const std::array<uint8_t, N>& bytes) {
    ENetBuffer b;
    b.data = const_cast<uint8_t*>(bytes.data());
    b.dataLength = bytes.size();
    enet_socket_send(host->socket, &to, &b, 1);
  }

  // --- the loop --------------------------------------------------------------------------------

  void HandleEvent(ENetEvent& e) {
    switch (e.type) {
      case ENET_EVENT_TYPE_CONNECT: OnConnect(e.peer); break;
      case ENET_EVENT_TYPE_DISCONNECT: OnDisconnect(e.peer, e.data); break;
      case ENET_EVENT_TYPE_RECEIVE:
        OnReceive(e.peer, e.packet, e.channelID);
        enet_packet_destroy(e.packet);
        break;
      case ENET_EVENT_TYPE_NONE: break;
    }
  }

  void Housekeeping(double now) {
    while (!pongs.empty() && pongs.front().due <= now) {
      SendRaw(pongs.front().to, pongs.front().bytes);
      pongs.pop_front();
    }
    if (now - lastPrune < 1.0) return;
    lastPrune = now;
    peerTop = allocatedPeers;  // a full look from the top once in a while
    WalkOpenings(now);
    for (auto it = addresses.begin(); it != addresses.end();)
      it = (it->second.peers == 0 && now - it->second.lastSeen > 10) ? addresses.erase(it) : std::next(it);
    for (auto it = timedOut.begin(); it != timedOut.end();)
      it = it->second.until <= now ? timedOut.erase(it) : std::next(it);
    std::vector<PeerState*> late;
    for (auto& [id, s] : peers)
      if (s->closing && s->closeDeadline > 0 && s->closeDeadline <= now) late.push_back(s.get());
    for (PeerState* s : late) {
      s->enet->data = nullptr;
      enet_peer_reset(s->enet);
      Forget(*s);
    }
  }

  /// Milliseconds until the next timed job (a tick, a held-back pong), at most `limitMs`.
  int WaitMs(int limitMs, double now) const {
    double due = now + std::max(0, limitMs) / 1000.0;
    if (handler && config.role != ServerRole::NameServer && activeSinceTick) due = std::min(due, nextTick);
    if (!pongs.empty()) due = std::min(due, pongs.front().due);
    if (!handshakeDeadlines.empty()) due = std::min(due, handshakeDeadlines.front().first);
    return std::max(0, static_cast<int>(std::ceil((due - now) * 1000.0)));
  }

  /// ENet walks every peer slot of the host on each send pass (twice per service call, once per
  /// flush), connected or not. The slots in use sit at the low end (a new connection takes the
  /// first free one), so the host is shown only those plus a margin of free ones: at least as
  /// many as one service call can take new connections (it reads at most 256 datagrams).
  void FitPeerWindow() {
    std::size_t top = peerTop;
    while (top > 0 && host->peers[top - 1].state == ENET_PEER_STATE_DISCONNECTED) --top;
    while (top < allocatedPeers && host->peers[top].state != ENET_PEER_STATE_DISCONNECTED) ++top;
    peerTop = top;
    host->peerCount = std::min(allocatedPeers, top + kFreePeerSlots);
  }

  /// Waits until the socket has data or `timeoutMs` passed. True when it has data.
  bool WaitReadable(int timeoutMs) {
    pollfd fd{};
    fd.fd = host->socket;
    fd.events = POLLIN;
    return ::poll(&fd, 1, timeoutMs) > 0;
  }

  void RunOnce(int timeoutMs) {
    if (!host) return;
    tCurrent = this;
    // Block until a datagram arrives or the next timed job is due: the socket wakes the wait,
    // so a long limit adds no latency to incoming data. After a service call that read a full
    // batch more is certainly waiting: no wait then.
    if (!inputPending) {
      const int waitMs = WaitMs(timeoutMs, Now());
      if (waitMs > 0) WaitReadable(waitMs);
    }
    // Pacing: at most one receive round per loop interval, so that under load each round (two
    // walks over every peer inside ENet) takes many datagrams at once.
    const int64_t interval = static_cast<int64_t>(config.minLoopIntervalUs) * 1000;
    if (interval > 0 && !inputPending) {
      const int64_t wake = lastServiceNs + interval;
      int64_t now = SteadyNs();
      if (now < wake) {
        const timespec ts{static_cast<time_t>((wake - now) / 1000000000), static_cast<long>((wake - now) % 1000000000)};
        nanosleep(&ts, nullptr);
      }
    }
    lastServiceNs = SteadyNs();
    FitPeerWindow();
    stats.loops++;
    ENetEvent e;
    datagramsThisService = 0;
    handedToEnet = false;
    int r = enet_host_service(host, &e, 0);
    // ENet stops reading at a full batch, and at a connection or disconnection (it hands that
    // event straight out): in both cases more may be waiting.
    inputPending = datagramsThisService >= kEnetDatagramsPerService || (r > 0 && e.type != ENET_EVENT_TYPE_RECEIVE);
    if (r > 0) activeSinceTick = true;
    while (r > 0) {
      currentNs = SteadyNs();
      HandleEvent(e);
      r = enet_host_check_events(host, &e);
    }
    // Without the socket filter an empty datagram ends ENet's round early: take it away by hand
    // and go round again at once.
    if (!emptyFilter && !inputPending) {
      const int empty = DiscardEmptyDatagrams(host->socket);
      stats.emptyDatagrams += static_cast<uint64_t>(empty);
      inputPending = empty > 0;
    }
    const double now = Now();
    ExpireHandshakes(now);
    if (now >= nextRetransmitCap) {
      CapAllRetransmissions();
      nextRetransmitCap = now + kRetransmitCapInterval;
    }
    // The core's tick walks every room (time to live, lobby deltas): it runs at a fixed cadence
    // while events arrive, and once per wait limit when the server is idle.
    if (handler && config.role != ServerRole::NameServer && now >= nextTick) {
      handler->Tick(now);
      ProcessDrops();
      activeSinceTick = false;
      nextTick = now + std::max(0.0, config.tickIntervalMs / 1000.0);
    }
    Housekeeping(now);
    // Everything the round caused goes out now, one ENet packet per peer and channel.
    FlushAll();
    if (handedToEnet) {
      enet_host_flush(host);
      stats.flushes++;
    }
    handedToEnet = false;
    tCurrent = nullptr;
    stats.datagramBytesIn += host->totalReceivedData;
    stats.datagramBytesOut += host->totalSentData;
    host->totalReceivedData = 0;
    host->totalSentData = 0;
  }
};

UdpServer::UdpServer(UdpServerConfig config) : impl_(std::make_unique<Impl>(std::move(config))) { InitEnet(); }

UdpServer::~UdpServer() {
  if (impl_->host) {
    for (auto& [id, s] : impl_->peers) s->enet->data = nullptr;
    impl_->host->peerCount = impl_->allocatedPeers;
    enet_host_destroy(impl_->host);  // frees the packets while the peer table still exists
    impl_->host = nullptr;
  }
}

bool UdpServer::Start(std::string* error) {
  Impl& s = *impl_;
  if (std::string problem = AdvertisingProblem(s.config); !problem.empty()) {
    if (error) *error = std::move(problem);
    return false;
  }
  ENetAddress addr{};
  addr.port = s.config.port;
  if (s.config.host.empty() || s.config.host == "0.0.0.0" || s.config.host == "*") {
    addr.host = ENET_HOST_ANY;
  } else if (enet_address_set_host(&addr, s.config.host.c_str()) != 0) {
    if (error) {
      *error = ListenError(s.config.host, s.config.port);
      if (error->empty()) *error = fmt::format("cannot resolve \"{}\"", s.config.host);
    }
    return false;
  }
  const std::size_t peerCount = std::clamp<uint32_t>(s.config.maxPeers, 1, ENET_PROTOCOL_MAXIMUM_PEER_ID);
  s.host = enet_host_create(&addr, peerCount, kChannels, 0, 0);
  if (!s.host) {
    if (error) {
      *error = ListenError(s.config.host, s.config.port);
      if (error->empty()) *error = fmt::format("cannot listen on {}:{}", s.config.host, s.config.port);
    }
    return false;
  }
  s.emptyFilter = DropEmptyDatagrams(s.host->socket);
  if (!s.emptyFilter)
    spdlog::warn("event=socket_filter_missing reason={}", Quoted("empty datagrams are drained by hand"));
  s.host->intercept = &Impl::Intercept;
  s.allocatedPeers = s.host->peerCount;
  s.bySlot.assign(s.allocatedPeers, nullptr);
  s.slotConnects.assign(s.allocatedPeers, 0);
  s.openingId.assign(s.allocatedPeers, 0);
  s.openingSince.assign(s.allocatedPeers, -1);
  // ENet itself refuses packets over twice our limit (so that a peer cannot make it assemble
  // huge ones); between the two, the peer is dropped with a cause.
  s.host->maximumPacketSize = 2 * std::max<std::size_t>(s.config.limits.maxPacketBytes, 1024);
  s.host->maximumWaitingData = 4 * s.host->maximumPacketSize;
  ENetAddress bound{};
  if (enet_socket_get_address(s.host->socket, &bound) == 0)
    s.port = bound.port;
  else
    s.port = s.config.port;
  // Larger socket buffers: a busy loop drains thousands of datagrams per round.
  enet_socket_set_option(s.host->socket, ENET_SOCKOPT_RCVBUF, 8 * 1024 * 1024);
  enet_socket_set_option(s.host->socket, ENET_SOCKOPT_SNDBUF, 8 * 1024 * 1024);
  s.startNs = SteadyNs();
  return true;
}

uint16_t UdpServer::Port() const { return impl_->port; }
std::string UdpServer::Address() const { return impl_->SelfAddress(); }
void UdpServer::SetSharedLimits(SharedAddressLimits* limits) { impl_->shared = limits; }
void UdpServer::SetShardAddresses(std::vector<std::string> addresses) { impl_->shardAddresses = std::move(addresses); }
std::vector<RegionEntry> UdpServer::Regions() const { return impl_->Regions(); }
void UdpServer::SetHandler(ServerHandler* handler) { impl_->handler = handler; }
void UdpServer::RunOnce(int timeoutMs) { impl_->RunOnce(timeoutMs); }

void UdpServer::Run(const std::atomic<bool>& stop) {
  while (!stop.load(std::memory_order_relaxed)) impl_->RunOnce(impl_->config.serviceTimeoutMs);
}

void UdpServer::Shutdown(std::string_view message, double graceSeconds) {
  Impl& s = *impl_;
  if (!s.host) return;
  std::vector<uint8_t> bye = EncodeEvent(ev::Disconnect{DisconnectCause::ServerShutdown, std::string(message)});
  for (auto& [id, p] : s.peers) {
    if (p->closing) continue;
    p->closing = true;
    p->coreKnows = false;  // the core is not told: it goes away with the process
    p->closeDeadline = s.Now() + graceSeconds;
    s.Queue(*p, bye, true);
    s.FlushPeer(*p);
    enet_peer_disconnect_later(p->enet, static_cast<enet_uint32>(LinkCause::ServerShutdown));
  }
  const double end = s.Now() + graceSeconds;
  while (!s.peers.empty() && s.Now() < end) s.RunOnce(5);
  spdlog::info("event=shutdown peers_left={}", s.peers.size());
}

double UdpServer::Now() const { return impl_->Now(); }

TransportStats UdpServer::Stats() const {
  TransportStats st = impl_->stats;
  st.peers = static_cast<uint32_t>(impl_->peers.size());
  st.handshaking = impl_->handshaking;
  return st;
}

std::vector<float> UdpServer::TakeRelaySamples() {
  std::vector<float> out;
  out.swap(impl_->relaySamples);
  return out;
}

void UdpServer::Send(PeerId peer, std::span<const uint8_t> bytes, bool reliable) {
  impl_->SendTo(peer, bytes, reliable);
}
void UdpServer::Close(PeerId peer, DisconnectCause cause, std::string_view reason) {
  impl_->CloseFromCore(peer, cause, reason);
}

}  // namespace net::udp
