#pragma once
// The client's end of a UDP (ENet) connection to the room service.
//
// Address: "udp://HOST:PORT" (or "HOST:PORT"). Messages sent between two Service calls are
// packed into one packet per channel (net/udp/Framing.h); channel 0 is reliable ordered,
// channel 1 unreliable sequenced. Nothing moves unless Service is called (once per frame).
//
// When the connection ends for any reason but this client's Disconnect(), the link hands out a
// Disconnect event (net/Protocol.h) as its last message if the server did not send one, so the
// client always learns why: ExceptionOnConnect (bad address, nobody answered in time),
// ClientTimeout (the server went silent), ServerTimeout (the server dropped this client for
// silence), or the cause code the server put on the ENet disconnect. The cause is also kept in
// CloseCause().

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/Link.h"
#include "net/udp/UdpCauses.h"

namespace net::udp {

struct UdpClientOptions {
  double connectTimeoutSeconds = 5;
  uint32_t peerTimeoutMs = 10000;  ///< a server that acknowledges nothing is given up after this
  /// Longest wait between two tries of a reliable packet, the connection's opening included
  /// (never less than the measured round trip plus four deviations); 0: ENet's own doubling.
  uint32_t maxRetransmitMs = 200;
  std::size_t maxPacketBytes = 64 * 1024;       ///< largest packet this client sends
  std::size_t maxReceivePacketBytes = 8 << 20;  ///< largest packet accepted from the server
  std::string localHost;                        ///< local IPv4 address to send from ("": any)
};

class UdpClientLink : public ClientLink {
 public:
  /// Starts connecting. Never null: a bad address gives a link that is already closed with
  /// ExceptionOnConnect.
  static std::unique_ptr<UdpClientLink> Open(std::string_view address, UdpClientOptions options = {});
  ~UdpClientLink() override;
  UdpClientLink(const UdpClientLink&) = delete;
  UdpClientLink& operator=(const UdpClientLink&) = delete;

  LinkState State() const override;
  bool Send(std::span<const uint8_t> bytes, bool reliable) override;
  bool Poll(std::vector<uint8_t>& message) override;
  bool LastPolledReliable() const override;
  void Disconnect() override;
  /// Sends what is queued and takes what arrived.
  void Service(double nowSeconds = 0) override;
  /// Sends what is queued now, without waiting for the next Service.
  void Flush();

  /// True once nothing of the connection is left in ENet (after a Disconnect(), when the
  /// server acknowledged it). Destroying a link that is not finished waits up to 0.2 s.
  bool Finished() const;
  LinkCause CloseCause() const;
  const std::string& CloseMessage() const;
  /// ENet's smoothed round trip, milliseconds (0 before connecting).
  uint32_t RoundTripMs() const;
  const std::string& Address() const;

  struct Impl;

 private:
  explicit UdpClientLink(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// The factory entry for "udp://HOST:PORT" addresses.
std::unique_ptr<ClientLink> MakeUdpClientLink(std::string_view address);

}  // namespace net::udp
