#pragma once
// The room service behind UDP: an ENet host that feeds a ServerHandler (the server core) and is
// its ServerSink, plus the name-server role (region list and pings, net/udp/RegionProtocol.h).
//
// Channels: 0 reliable ordered (operations, events, calls, properties), 1 unreliable
// sequenced (streams). What the core sends to one peer during one loop is packed into as few
// ENet packets as possible, as length-prefixed frames (net/udp/Framing.h), each packet up to
// `maxPacketBytes` (a single larger message goes alone in its own packet).
//
// Limits the transport enforces, on top of the core's ServerLimits:
// - a received packet over maxPacketBytes, or whose frames do not split, disconnects the peer
//   (InvalidData); nothing of that packet reaches the core;
// - a peer whose data waiting to be sent (queued and not yet acknowledged) goes over
//   maxWaitingBytesPerPeer is disconnected (SendBacklog);
// - at most maxPeersPerAddress connections per source IP address (TooManyConnections), and at
//   most connectsPerAddressPerSecond connection attempts per address (further attempts are
//   dropped unanswered, through the host's intercept hook), and pingsPerAddressPerSecond pings;
//   loopback sources are exempt from these three unless exemptLoopback is false;
// - a connection that has not completed the room service's connect within handshakeTimeoutMs
//   is dropped (ServerTimeout); at most maxHandshakingPeers connections are in that state at
//   once (ENet's own opening included), and at most maxHandshakingPeersPerAddress from one
//   address (loopback exempt as above): further attempts go unanswered, so that connections
//   that never say who they are cannot take the slots of players who did;
// - a game version outside `gameVersions` (when not empty) disconnects with InvalidGameVersion.
// Every disconnect and refusal the transport makes is logged with its cause (at most
// kLogLinesPerSecond lines a second per kind; the rest are counted in one line).
//
// Datagrams without payload never reach ENet (a socket filter drops them): ENet would take one
// for the end of its receive round and leave the datagrams behind it waiting.
//
// Retransmissions: ENet doubles the wait before each new try of a reliable packet and gives a
// peer up after a few doublings, which on a lossy mobile network drops players whose data is
// only unlucky. The server caps the wait at maxRetransmitMs (a peer is given up only
// when nothing at all was acknowledged for peerTimeoutMs).
//
// Single-threaded. RunOnce blocks in the host until a datagram arrives or the next timed job is
// due, hands every ready event to the handler, flushes what the handler sent (one ENet packet
// per peer and channel, sent by the next service call or one host flush), services the host
// again until nothing new is there, and ticks the handler at a fixed cadence, never per event.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/Link.h"
#include "net/udp/RegionProtocol.h"
#include "net/udp/UdpCauses.h"

namespace net {
class SharedAddressLimits;
}

namespace net::udp {

struct TransportLimits {
  std::size_t maxPacketBytes = 64 * 1024;  ///< one received packet
  /// Queued and unacknowledged data to one peer. A peer over it for longer than
  /// backlogGraceSeconds (a slow consumer), or over four times it at any moment, is dropped; a
  /// short burst such as the snapshot and cached events a joiner receives is let through.
  std::size_t maxWaitingBytesPerPeer = 256 * 1024;
  double backlogGraceSeconds = 2;
  uint32_t maxPeersPerAddress = 64;
  double connectsPerAddressPerSecond = 20;  ///< connection attempts (burst: the same)
  double pingsPerAddressPerSecond = 50;     ///< region pings (burst: the same)
  bool exemptLoopback = true;               ///< 127.0.0.0/8 skips the three caps above
  uint32_t peerTimeoutMs = 10000;           ///< a peer silent this long is dropped
  double closeGraceSeconds = 3;             ///< a closing peer is reset after this
  /// A connection that has not completed the room service's connect this long after opening is
  /// dropped (ServerTimeout). On a name server, a peer that asked for the regions and stays.
  uint32_t handshakeTimeoutMs = 5000;
  /// Connections in that handshake at once (ENet's own opening included); further attempts go
  /// unanswered until some complete or time out. The other slots stay for connected players.
  uint32_t maxHandshakingPeers = 1024;
  uint32_t maxHandshakingPeersPerAddress = 8;  ///< the same per source address
  /// Longest wait between two tries of a reliable packet (never less than the peer's measured
  /// round trip plus four deviations). 0: ENet's own doubling.
  uint32_t maxRetransmitMs = 200;
};

enum class ServerRole : uint8_t {
  All,         ///< name server and game server in one process (the default)
  NameServer,  ///< answers region lists and pings only
  Game,        ///< room service and pings only
};
const char* ServerRoleName(ServerRole role);

/// The servers of one region's address: "HOST:PORT" or several "HOST:PORT,HOST:PORT,..." that
/// share the region (a cluster), handed out to clients in turn.
std::vector<std::string> RegionServers(const std::string& address);

struct UdpServerConfig;
/// Why a name server with `config` would send clients an address they cannot use: it listens
/// where other machines reach it (a wildcard or a non-loopback address) but would list a
/// region at a wildcard or loopback address; or the advertised address is not HOST[:PORT].
/// Empty when fine, and always for the game role. UdpServer::Start refuses such a config.
std::string AdvertisingProblem(const UdpServerConfig& config);

struct UdpServerConfig {
  std::string host = "127.0.0.1";
  uint16_t port = 5055;  ///< 0: any free port (see UdpServer::Port)
  ServerRole role = ServerRole::All;
  std::string appId;                      ///< empty: any (region requests; the core checks rooms)
  std::vector<std::string> gameVersions;  ///< accepted game versions; empty: any
  /// Regions the name server lists. An empty address stands for this server itself.
  std::vector<RegionEntry> regions;
  /// Where clients reach this server, as the name server lists it for regions with an empty
  /// address: "HOST" or "HOST:PORT" (the port defaults to the bound one). Empty: the listen
  /// address (0.0.0.0 listed as 127.0.0.1, which suits only a server for this machine).
  std::string advertisedAddress;
  TransportLimits limits;
  uint32_t maxPeers = 4095;     ///< ENet connections (ENet's own ceiling is 4095)
  double pongDelaySeconds = 0;  ///< holds every pong back this long (to simulate a far region)
  /// The longest one loop blocks waiting for the socket when no timed job is due sooner (the
  /// socket ends the wait as soon as data arrives). It bounds how late ENet's own timers
  /// (retransmissions, pings, time-outs) and an idle server's tick run.
  int serviceTimeoutMs = 50;
  /// While events arrive, the core is ticked (times to live, lobby deltas) at most this often.
  int tickIntervalMs = 10;
  /// Under load, at most one receive round per this many microseconds (0: none): a round costs
  /// ENet two walks over every peer, so taking many datagrams per round saves CPU. Adds at most
  /// this much latency, and only when datagrams arrive closer together than this.
  int minLoopIntervalUs = 500;
  /// The first try of a reliable packet waits at least this long for its acknowledgement before
  /// ENet sends it again (0: ENet's round trip plus four deviations alone). On a fast network
  /// ENet's own wait is a millisecond or two, so a client a few milliseconds late with its
  /// acknowledgements would get everything twice. Only the wait is raised, not ENet's round-trip
  /// estimate: raising that would inflate its deviation and make every wait after a loss long.
  uint32_t minRetransmitMs = 40;
};

struct TransportStats {
  uint64_t packetsIn = 0, packetsOut = 0;  ///< ENet packets with messages
  uint64_t messagesIn = 0, messagesOut = 0;
  uint64_t bytesIn = 0, bytesOut = 0;                  ///< message bytes
  uint64_t datagramBytesIn = 0, datagramBytesOut = 0;  ///< UDP payload bytes, ENet's count
  uint64_t connects = 0, disconnects = 0;
  uint64_t droppedPeers = 0;            ///< disconnected by the transport for a limit or bad data
  uint64_t refusedConnectAttempts = 0;  ///< dropped by the per-address attempt rate
  uint64_t pingsAnswered = 0, pingsDropped = 0;
  uint64_t regionRequests = 0;
  uint64_t loops = 0;              ///< RunOnce rounds that serviced the host (each reads up to 256 datagrams)
  uint64_t flushes = 0;            ///< host flushes (each a walk over every peer slot in use)
  uint64_t datagramsIn = 0;        ///< UDP datagrams received
  uint64_t emptyDatagrams = 0;     ///< read away by hand (only when the socket filter is missing)
  uint64_t refusedHandshakes = 0;  ///< connection attempts left unanswered for the handshake caps
  uint64_t handshakeTimeouts = 0;  ///< connections dropped for not completing the connect in time
  uint64_t staleOpenings = 0;      ///< ENet openings never completed, reset at the handshake time-out
  uint32_t peers = 0;
  uint32_t handshaking = 0;  ///< connections that have not completed the connect yet
};

class UdpServer : public ServerSink {
 public:
  explicit UdpServer(UdpServerConfig config);
  ~UdpServer() override;
  UdpServer(const UdpServer&) = delete;
  UdpServer& operator=(const UdpServer&) = delete;

  /// Binds the socket. False with `error` set when it cannot.
  bool Start(std::string* error = nullptr);
  /// The bound port (after Start).
  uint16_t Port() const;
  /// "HOST:PORT" this server is reached at: the advertised address, or the listen address
  /// (0.0.0.0 shown as 127.0.0.1).
  std::string Address() const;
  /// The regions the name server answers with (addresses filled in).
  std::vector<RegionEntry> Regions() const;

  /// Per-address caps (peers, connection attempts, pings) held with other servers of this
  /// machine instead of alone. Set before Start.
  void SetSharedLimits(SharedAddressLimits* limits);
  /// The name server hands out these addresses in turn for the regions served here (this
  /// machine's shards), instead of its own.
  void SetShardAddresses(std::vector<std::string> addresses);

  /// The room core. Without one (name-server role) game messages are refused.
  void SetHandler(ServerHandler* handler);

  /// One loop: waits up to `timeoutMs` for the socket (less when a timed job is due sooner),
  /// handles what arrived, flushes, ticks when the tick is due.
  void RunOnce(int timeoutMs);
  /// Loops until `stop` becomes true.
  void Run(const std::atomic<bool>& stop);
  /// Tells every peer ServerShutdown, and services the host until they are gone or the grace
  /// time ran out.
  void Shutdown(std::string_view message = "the server is shutting down", double graceSeconds = 1.0);

  /// Seconds since Start, the clock the handler is ticked with.
  double Now() const;
  TransportStats Stats() const;
  /// Relay times (microseconds from a message's arrival to the flush of what it caused) since
  /// the last call.
  std::vector<float> TakeRelaySamples();

  // ServerSink
  void Send(PeerId peer, std::span<const uint8_t> bytes, bool reliable) override;
  void Close(PeerId peer, DisconnectCause cause, std::string_view reason) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace net::udp
