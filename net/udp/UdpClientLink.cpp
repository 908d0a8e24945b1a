/*
 * Runs one ENet connection to a server and presents it as a queue of messages to send and to poll.
 * Send gathers frames per channel, Flush hands them to ENet, and Service moves traffic both ways,
 * splits received packets into messages and watches the time-outs. Poll then takes the messages
 * out in order of arrival. Every way a connection can fail ends in Impl::Fail, which records the
 * first cause. Nothing moves unless Service is called regularly.
 */
#include "net/udp/UdpClientLink.h"

#include <enet/enet.h>
#include <fmt/format.h>

#include <chrono>
#include <deque>
#include <mutex>

#include "net/Protocol.h"
#include "net/udp/EnetAlloc.h"
#include "net/udp/EnetTuning.h"
#include "net/udp/Framing.h"
#include "net/udp/RegionProtocol.h"
#include "net/udp/Socket.h"

namespace net::udp {

namespace {

std::once_flag gInit;
// ENet's set-up is process-wide, so it runs once however many links are opened, from whichever
// thread.
void InitEnet() {
  std::call_once(gInit, [] { InitEnetPooled(); });
}

// Monotonic, so time-outs are unaffected by changes to the wall clock; only differences between
// two readings mean anything.
double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr enet_uint32 kMinRetransmitMs = 40;
// The first try of the connection waits this long for an answer (ENet's own guess is 500 ms, and
// the wait doubles from there: only three tries would fit in the connect time-out).
constexpr enet_uint32 kFirstConnectWaitMs = 250;
constexpr int32_t kDisconnectKind = static_cast<int32_t>(EvKind::Disconnect);

}  // namespace

// state is what the caller sees, while peer tells whether ENet still has work to do. After a
// requested disconnect, state is already Disconnected while peer stays set and closing is true
// until ENet finishes.
struct UdpClientLink::Impl {
  UdpClientOptions options;
  std::string address;
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  ENetAddress server{};
  LinkState state = LinkState::Connecting;
  bool everConnected = false;
  bool closing = false;        // Disconnect() asked; ENet still finishing
  bool serverSaidBye = false;  // a Disconnect event arrived
  bool goneNotice = false;
  double openedAt = SteadySeconds();
  LinkCause cause = LinkCause::None;
  std::string message;
  // Framed messages waiting to go out: index 0 is the reliable channel, 1 the unreliable one.
  std::vector<uint8_t> out[2];
  std::deque<std::vector<uint8_t>> in;
  std::deque<bool> inReliable;  // beside `in`: the channel each message came on
  bool lastReliable = true;
  // True when the kernel filter is attached; otherwise Service drains empty datagrams itself.
  bool emptyFilter = false;

  // The link being serviced on this thread. ENet passes its intercept callback only the host and
  // event, so this is how Intercept finds its link.
  static thread_local Impl* current;

  // Called by ENet for each raw datagram before it parses it; 1 means consumed, 0 lets ENet go on.
  // The connect id must match too, so that a notice about an earlier connection does not end this
  // one.
  static int Intercept(ENetHost* h, ENetEvent*) {
    Impl* self = current;
    if (!self || !self->peer) return 0;
    uint32_t id = 0;
    if (h->receivedAddress.host == self->server.host && h->receivedAddress.port == self->server.port &&
        ReadGoneNotice(std::span<const uint8_t>(h->receivedData, h->receivedDataLength), id) &&
        id == self->peer->connectID) {
      self->goneNotice = true;
      return 1;
    }
    return 0;
  }

  // The first cause recorded wins, so a reason the server gave is not replaced by the transport's
  // later one. Without a Disconnect event from the server, one is made up here, so the reader of
  // Poll finds an ending in either case.
  void Fail(LinkCause c, std::string why) {
    const bool wasClosing = closing;
    state = LinkState::Disconnected;
    closing = false;
    if (wasClosing) return;  // this client asked for it; nothing to report
    if (cause == LinkCause::None) {
      cause = c;
      message = std::move(why);
    }
    if (!serverSaidBye) {
      in.push_back(EncodeEvent(ev::Disconnect{ToDisconnectCause(cause), message}));
      inReliable.push_back(true);
    }
  }

  void FlushChannel(int ch) {
    if (out[ch].empty() || !peer) return;
    // ENet copies the bytes, so the buffer can be reused at once. The packet belongs to ENet only
    // if the send succeeds; otherwise it must be destroyed here.
    ENetPacket* p = enet_packet_create(out[ch].data(), out[ch].size(),
                                       ch == 0 ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT);
    if (p && enet_peer_send(peer, static_cast<enet_uint8>(ch), p) < 0) enet_packet_destroy(p);
    // ENet would try again after its round trip plus four deviations, a millisecond or two on a
    // fast network: a server that stalls for a few milliseconds under load would get every
    // client's traffic twice.
    if (p && ch == 0) FloorFirstWait(*peer, kMinRetransmitMs);
    out[ch].clear();
  }

  void Flush() {
    if (state != LinkState::Connected && !closing) return;
    FlushChannel(0);
    FlushChannel(1);
    if (host) enet_host_flush(host);
  }

  void OnReceive(ENetPacket* packet) {
    SplitResult split =
        SplitFrames(std::span<const uint8_t>(packet->data, packet->dataLength), options.maxReceivePacketBytes);
    if (!split.ok()) return;  // a broken packet from the server: nothing of it is used
    for (std::span<const uint8_t> m : split.messages) {
      // A cheap look at two bytes spares most messages a full decode; DecodeEvent then settles
      // whether it really is a Disconnect. The message is queued below in either case, which is
      // why Fail adds no second one once serverSaidBye is set.
      if (m.size() >= 3 && m[0] == 0x93 && m[2] == kDisconnectKind) {
        Decoded<ServerEvent> d = DecodeEvent(m);
        if (d.ok())
          if (const auto* bye = std::get_if<ev::Disconnect>(&*d.value)) {
            serverSaidBye = true;
            if (cause == LinkCause::None) {
              cause = ToLinkCause(bye->cause);
              message = bye->message;
            }
          }
      }
      in.emplace_back(m.begin(), m.end());
      inReliable.push_back((packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0);
    }
  }

  void Service() {
    if (!host) return;
    // Must be set before enet_host_service, or Intercept has no link and ignores gone notices.
    current = this;
    Flush();
    ENetEvent e;
    while (host && enet_host_service(host, &e, 0) > 0) {
      switch (e.type) {
        case ENET_EVENT_TYPE_CONNECT:
          everConnected = true;
          if (state == LinkState::Connecting) state = LinkState::Connected;
          break;
        case ENET_EVENT_TYPE_RECEIVE:
          // Messages that arrive after this client asked to leave are discarded, but their packets
          // must still be freed.
          if (!closing) OnReceive(e.packet);
          enet_packet_destroy(e.packet);
          break;
        case ENET_EVENT_TYPE_DISCONNECT: {
          // ENet has already reset the peer, so the pointer must not be used again.
          peer = nullptr;
          // A non-zero code is the server's own reason. With zero, a link that never connected
          // gets ExceptionOnConnect, and one that had connected gets ClientTimeout.
          LinkCause c = e.data != 0 ? static_cast<LinkCause>(e.data)
                                    : (!everConnected ? LinkCause::ExceptionOnConnect : LinkCause::ClientTimeout);
          Fail(c, !everConnected ? fmt::format("cannot connect to {}", address)
                                 : (e.data != 0 ? std::string("closed by the server")
                                                : fmt::format("the server at {} stopped answering", address)));
          break;
        }
        case ENET_EVENT_TYPE_NONE: break;
      }
    }
    current = nullptr;
    // An empty datagram may have ended ENet's receive round early; removing it lets the next call
    // reach those behind it.
    if (!emptyFilter && host) DiscardEmptyDatagrams(host->socket);
    if (peer) CapRetransmissions(*peer, options.maxRetransmitMs);
    // Intercept runs inside enet_host_service, so it only sets the flag, and the peer is reset
    // here after ENet has returned. A reset raises no ENet event, hence the direct call to Fail.
    if (goneNotice && peer) {
      enet_peer_reset(peer);
      peer = nullptr;
      Fail(LinkCause::ServerTimeout, "the server dropped this client after it went silent");
    }
    // openedAt is taken before Open resolves the host name, so a slow lookup uses up part of this
    // time.
    if (state == LinkState::Connecting && peer && SteadySeconds() - openedAt > options.connectTimeoutSeconds) {
      enet_peer_reset(peer);
      peer = nullptr;
      Fail(LinkCause::ExceptionOnConnect,
           fmt::format("no answer from {} within {:.1f} s", address, options.connectTimeoutSeconds));
    }
  }
};

thread_local UdpClientLink::Impl* UdpClientLink::Impl::current = nullptr;

UdpClientLink::UdpClientLink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Does not return null on failure: the caller gets a link that is already Disconnected, with the
// cause set and a Disconnect event waiting in Poll. Resolving the host name may block.
std::unique_ptr<UdpClientLink> UdpClientLink::Open(std::string_view address, UdpClientOptions options) {
  InitEnet();
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->address = std::string(address);
  std::string host;
  uint16_t port = 0;
  // Moves impl away, so each use must return at once.
  auto fail = [&](std::string why) {
    impl->Fail(LinkCause::ExceptionOnConnect, std::move(why));
    return std::unique_ptr<UdpClientLink>(new UdpClientLink(std::move(impl)));
  };
  if (!ParseHostPort(address, host, port) || port == 0)
    return fail(fmt::format("\"{}\" is not a server address (udp://HOST:PORT)", address));
  if (enet_address_set_host(&impl->server, host.c_str()) != 0) return fail(fmt::format("cannot resolve \"{}\"", host));
  impl->server.port = port;
  ENetAddress local{};
  if (!options.localHost.empty() && enet_address_set_host_ip(&local, options.localHost.c_str()) != 0)
    return fail(fmt::format("\"{}\" is not a local IPv4 address", options.localHost));
  // One peer and two channels, with no bandwidth limits. Without a local address the system
  // chooses the interface and port.
  impl->host = enet_host_create(options.localHost.empty() ? nullptr : &local, 1, 2, 0, 0);
  if (!impl->host) return fail("cannot open a UDP socket");
  impl->host->intercept = &Impl::Intercept;
  impl->host->maximumPacketSize = options.maxReceivePacketBytes;
  impl->emptyFilter = DropEmptyDatagrams(impl->host->socket);
  impl->peer = enet_host_connect(impl->host, &impl->server, 2, 0);
  if (!impl->peer) return fail("cannot start the connection");
  // Given up only when nothing at all was acknowledged for the peer time-out (the waits between
  // tries are capped in Service).
  enet_peer_timeout(impl->peer, 32, options.peerTimeoutMs, options.peerTimeoutMs);
  // Has to be set before the flush below, which sends the first try with a wait based on this
  // value.
  impl->peer->roundTripTime = kFirstConnectWaitMs;
  enet_host_flush(impl->host);
  return std::unique_ptr<UdpClientLink>(new UdpClientLink(std::move(impl)));
}

// May block for about 0.2 s while a connected or closing link says goodbye; a link still
// connecting is dropped without notice.
UdpClientLink::~UdpClientLink() {
  Impl& s = *impl_;
  if (!s.host) return;
  if (s.peer && s.state == LinkState::Connected) Disconnect();
  if (s.peer && s.closing) {
    // Give the queued messages and the disconnect a moment to leave.
    const double end = SteadySeconds() + 0.2;
    ENetEvent e;
    while (s.peer && SteadySeconds() < end) {
      const int r = enet_host_service(s.host, &e, 1);
      if (r > 0 && e.type == ENET_EVENT_TYPE_DISCONNECT)
        s.peer = nullptr;
      else if (r > 0 && e.type == ENET_EVENT_TYPE_RECEIVE)
        enet_packet_destroy(e.packet);
    }
    // Still no confirmation in time: send one last notice without waiting for an answer.
    if (s.peer) enet_peer_disconnect_now(s.peer, static_cast<enet_uint32>(LinkCause::ClientRequest));
  }
  enet_host_destroy(s.host);
}

LinkState UdpClientLink::State() const { return impl_->state; }

// True means queued, not delivered; the bytes leave with a later Flush or Service. False unless
// connected, so nothing can be queued ahead of the connection.
bool UdpClientLink::Send(std::span<const uint8_t> bytes, bool reliable) {
  Impl& s = *impl_;
  if (s.state != LinkState::Connected || !s.peer) return false;
  const int ch = reliable ? 0 : 1;
  // With a limit of 1000 and 900 bytes waiting, a 200-byte frame first pushes the 900 out and
  // starts a new packet. A single message over the limit is still accepted, in a packet of its
  // own.
  if (!s.out[ch].empty() && s.out[ch].size() + FrameSize(bytes.size()) > s.options.maxPacketBytes) s.FlushChannel(ch);
  AppendFrame(s.out[ch], bytes);
  return true;
}

// Messages received before the connection ended can still be read afterwards. Both queues must be
// popped together, or the reliable flags shift to the wrong messages.
bool UdpClientLink::Poll(std::vector<uint8_t>& message) {
  Impl& s = *impl_;
  if (s.in.empty()) return false;
  message = std::move(s.in.front());
  s.in.pop_front();
  s.lastReliable = s.inReliable.front();
  s.inReliable.pop_front();
  return true;
}

bool UdpClientLink::LastPolledReliable() const { return impl_->lastReliable; }

// The state changes at once, but a connected peer needs further Service calls, or the destructor,
// to finish. No Disconnect event is queued for a close this client asked for.
void UdpClientLink::Disconnect() {
  Impl& s = *impl_;
  if (s.state == LinkState::Disconnected) return;
  if (s.cause == LinkCause::None) {
    s.cause = LinkCause::ClientRequest;
    s.message = "closed by this client";
  }
  if (s.peer) {
    if (s.state == LinkState::Connected) {
      // Must come before the disconnect: ENet still delivers packets it already holds, but accepts
      // no new ones after it.
      s.Flush();
      s.closing = true;
      enet_peer_disconnect_later(s.peer, static_cast<enet_uint32>(LinkCause::ClientRequest));
      enet_host_flush(s.host);
    } else {
      enet_peer_reset(s.peer);
      s.peer = nullptr;
    }
  }
  s.state = LinkState::Disconnected;
}

void UdpClientLink::Service(double) { impl_->Service(); }
void UdpClientLink::Flush() { impl_->Flush(); }
// Differs from State() after Disconnect(): it stays false until ENet has let go of the peer.
bool UdpClientLink::Finished() const { return impl_->peer == nullptr; }
LinkCause UdpClientLink::CloseCause() const { return impl_->cause; }
const std::string& UdpClientLink::CloseMessage() const { return impl_->message; }
// Until the server has answered, this is the 250 ms set in Open rather than a measurement.
uint32_t UdpClientLink::RoundTripMs() const { return impl_->peer ? impl_->peer->roundTripTime : 0; }
const std::string& UdpClientLink::Address() const { return impl_->address; }

std::unique_ptr<ClientLink> MakeUdpClientLink(std::string_view address) { return UdpClientLink::Open(address); }

}  // namespace net::udp
