#pragma once
// In-process transport between client links and a server core, for tests and offline play.
//
// A LoopbackHub stands for the network: it hands out ClientLinks, is the server's ServerSink,
// and moves messages when Pump(now) is called with the virtual clock's time. Nothing moves
// between pumps, and everything is deterministic for a seed.
//
// Per direction of each link, LinkConditions simulate a network. Every transmission is delayed
// by `latency` plus a uniform share of `jitter`, and may be lost (`loss`), arrive twice
// (`duplicate`) or be held back by `reorderDelay` (`reorder`) so that later ones overtake it.
// - Unreliable messages suffer that as it comes.
// - Reliable messages (and the opening and closing of the connection) travel as a transport
//   carries them over such a network: each transmission is acknowledged (acknowledgements
//   travel back under the other direction's conditions and are lost like anything else), a
//   message not acknowledged in time is sent again (the wait doubling up to 0.2 s), the
//   receiver drops copies it already has and holds early ones back until the gap is filled.
//   So they arrive once, complete and in sending order, late by the retries and the wait for
//   earlier messages (head-of-line delay); a message unacknowledged for `giveUpAfter` ends the
//   connection (the client's link closes, the server sees the peer disconnect).
//
// Connection: Connect() returns a link in state Connecting; the server sees OnConnect after one
// latency and the link becomes Connected after the answer travels back. Disconnect() closes the
// link at once; the server sees OnDisconnect after the link's earlier reliable messages. A
// server-side Close reaches the client after the messages the server sent before it.
//
// Time is the pump's: whatever a delivery causes (an answer) is sent at the time given to that
// Pump, so pump in steps no longer than the latency being simulated.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/Link.h"

namespace net {

struct LinkConditions {
  double latency = 0;          ///< seconds, one way
  double jitter = 0;           ///< extra delay, uniform in [0, jitter)
  double loss = 0;             ///< probability that a transmission is lost
  double duplicate = 0;        ///< probability that a transmission arrives twice
  double reorder = 0;          ///< probability that a message is held back
  double reorderDelay = 0.05;  ///< extra delay of a held-back message
  double giveUpAfter = 10;     ///< seconds a reliable message may stay unacknowledged
};

class LoopbackHub : public ServerSink {
 public:
  /// A hub whose server is attached later (the server core takes the hub as its sink).
  explicit LoopbackHub(uint64_t seed = 1);
  LoopbackHub(ServerHandler& server, uint64_t seed);
  /// Sets the server that receives the clients' connections and messages.
  void AttachServer(ServerHandler& server);
  ~LoopbackHub() override;
  LoopbackHub(const LoopbackHub&) = delete;
  LoopbackHub& operator=(const LoopbackHub&) = delete;

  /// A new client link; `toServer` applies to what it sends, `toClient` (default: the same) to
  /// what it receives. The server sees it come from `sourceAddress` (default "loopback:PEER").
  /// The link may outlive the hub (it then carries nothing).
  std::unique_ptr<ClientLink> Connect(LinkConditions toServer = {}, std::optional<LinkConditions> toClient = {},
                                      std::string sourceAddress = {});

  /// Changes the conditions of an open link from now on (a network that gets worse or better);
  /// what is already on its way keeps its delay.
  void SetConditions(PeerId peer, LinkConditions toServer, std::optional<LinkConditions> toClient = {});
  /// The peer id the server sees for a link this hub made (0 for any other link).
  static PeerId PeerOf(const ClientLink& link);

  /// Ticks the server (when attached) to `now`, delivers every message due by `now` in order of
  /// arrival time (messages sent while delivering too, when due), then ticks the server again at
  /// the same time and delivers what that sent, so that with no latency one pump settles all.
  void Pump(double now);
  double Now() const;

  /// Transmissions on their way and reliable messages not acknowledged yet.
  std::size_t InFlight() const;
  struct Counters {
    uint64_t sent = 0, delivered = 0;   ///< transmissions (retries included), messages handed on
    uint64_t lost = 0, duplicated = 0;  ///< transmissions the conditions lost or doubled
    uint64_t retransmitted = 0;         ///< reliable messages sent again
    uint64_t duplicatesDropped = 0;     ///< reliable copies the receiver already had
    uint64_t timedOut = 0;              ///< connections ended by giveUpAfter
  };
  Counters counters() const;

  // ServerSink
  void Send(PeerId peer, std::span<const uint8_t> bytes, bool reliable) override;
  void Close(PeerId peer, DisconnectCause cause = DisconnectCause::ClientRequest,
             std::string_view reason = {}) override;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace net
