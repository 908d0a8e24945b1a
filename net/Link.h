#pragma once
// The seams between the room service and its transports.
//
// Server side: a transport (in-process loopback, ENet) owns the connections, calls the
// ServerHandler (the server core) for each connection, message and disconnection, and gives
// the core a ServerSink to send through. Client side: the client API talks to the server through
// a ClientLink, whatever carries the bytes.
//
// Delivery contract of every transport: reliable messages of one connection arrive complete and
// in sending order; unreliable ones may be lost, duplicated or reordered, and never overtake the
// connection's opening or survive its closing.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "net/Protocol.h"

namespace net {

/// A transport's handle for one client connection. Never 0; never reused while the server runs.
using PeerId = uint64_t;

/// What the server core sends through. Calls happen inside the core's handlers (single thread).
class ServerSink {
 public:
  virtual ~ServerSink() = default;
  /// Queues one message to a peer.
  virtual void Send(PeerId peer, std::span<const uint8_t> bytes, bool reliable) = 0;
  /// Closes a peer's connection after its queued reliable messages are delivered. The core has
  /// already forgotten the peer; the transport does not report its disconnection back. `cause`
  /// and `reason` are what the core told the peer (in a Disconnect event), for the transport's
  /// log.
  virtual void Close(PeerId peer, DisconnectCause cause, std::string_view reason) = 0;
};

/// What a transport drives: the server core. Single-threaded; time comes only from Tick.
class ServerHandler {
 public:
  virtual ~ServerHandler() = default;
  virtual void OnConnect(PeerId peer, std::string_view sourceAddress) = 0;
  /// One received message. `reliable` is the channel it came on; relayed events keep it.
  virtual void OnMessage(PeerId peer, std::span<const uint8_t> bytes, bool reliable) = 0;
  virtual void OnDisconnect(PeerId peer) = 0;
  /// Advances the server clock (seconds, never decreasing) and runs its timed work.
  virtual void Tick(double nowSeconds) = 0;
};

enum class LinkState : uint8_t { Connecting, Connected, Disconnected };

/// The client's end of a connection to the room service.
class ClientLink {
 public:
  virtual ~ClientLink() = default;
  virtual LinkState State() const = 0;
  bool IsConnected() const { return State() == LinkState::Connected; }
  /// Queues one message; false (and nothing sent) unless connected.
  virtual bool Send(std::span<const uint8_t> bytes, bool reliable) = 0;
  /// Takes the next received message, in arrival order; false when none is waiting. Messages
  /// that arrived before the link closed can still be taken after it closed.
  virtual bool Poll(std::vector<uint8_t>& message) = 0;
  /// Whether the message Poll took last came on the reliable channel.
  virtual bool LastPolledReliable() const { return true; }
  /// Closes the connection; the server sees the disconnection after the queued reliable messages.
  virtual void Disconnect() = 0;
  /// Gives a transport that needs it a chance to do its work (sockets); called by the client once
  /// per frame before polling. The loopback link is driven by its hub instead and ignores it.
  virtual void Service(double /*nowSeconds*/) {}
};

}  // namespace net
