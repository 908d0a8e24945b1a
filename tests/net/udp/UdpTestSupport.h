#pragma once
// Helpers of the UDP transport tests: a server (UdpServer + ServerCore) on its own thread on a
// free loopback port, a blocking client that waits for events, a live room of four that
// exchanges calls and checks them, raw datagrams and raw ENet connections.

#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "net/Protocol.h"
#include "net/RoomDirectory.h"
#include "net/ServerCore.h"
#include "net/udp/EnetAlloc.h"
#include "net/udp/Framing.h"
#include "net/udp/UdpClientLink.h"
#include "net/udp/UdpServer.h"

namespace net::udp::testing {

inline double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// A server on 127.0.0.1 with a port of the system's choosing, run by its own thread.
class ServerThread {
 public:
  /// With `directory`, the core shares the region's rooms through it as server `id`.
  explicit ServerThread(UdpServerConfig config = {}, ServerConfig core = {}, bool withCore = true,
                        RoomDirectory* directory = nullptr, uint32_t id = 0) {
    config.host = "127.0.0.1";
    config.port = 0;
    server_ = std::make_unique<UdpServer>(config);
    std::string error;
    started_ = server_->Start(&error);
    EXPECT_TRUE(started_) << error;
    if (withCore && config.role != ServerRole::NameServer) {
      core_ = std::make_unique<ServerCore>(*server_, core);
      if (directory) core_->SetDirectory(directory, id, Address());
      server_->SetHandler(core_.get());
    }
    if (started_) thread_ = std::thread([this] { server_->Run(stop_); });
  }
  ~ServerThread() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  /// Stops the loop and shuts down as hunt-server does on SIGTERM.
  void Shutdown() {
    Stop();
    server_->Shutdown("test shutdown", 1.0);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(server_->Port()); }
  uint16_t Port() const { return server_->Port(); }

 private:
  std::unique_ptr<UdpServer> server_;
  std::unique_ptr<ServerCore> core_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  bool started_ = false;
};

/// A client over UdpClientLink that keeps the events it has not been asked for yet.
class SyncClient {
 public:
  explicit SyncClient(const std::string& address, UdpClientOptions options = {})
      : link(UdpClientLink::Open(address, options)) {}

  void Pump() {
    link->Service();
    std::vector<uint8_t> m;
    while (link->Poll(m)) {
      Decoded<ServerEvent> d = DecodeEvent(m);
      if (d.ok()) events.push_back(std::move(*d.value));
    }
  }

  void Op(const Operation& op, bool reliable = true) {
    link->Send(EncodeOperation(op), reliable);
    link->Flush();
  }
  void Raw(std::span<const uint8_t> bytes, bool reliable = true) {
    link->Send(bytes, reliable);
    link->Flush();
  }

  bool WaitConnected(double timeout = 10) {
    const double end = Seconds() + timeout;
    while (Seconds() < end && link->State() == LinkState::Connecting) Step();
    return link->IsConnected();
  }
  bool WaitClosed(double timeout = 10) {
    const double end = Seconds() + timeout;
    while (Seconds() < end && link->State() != LinkState::Disconnected) Step();
    Pump();
    return link->State() == LinkState::Disconnected;
  }

  /// The first kept or arriving event of type T that `match` accepts (it is removed; the events
  /// before it stay).
  template <class T>
  std::optional<T> Wait(double timeout = 10, std::function<bool(const T&)> match = {}) {
    const double end = Seconds() + timeout;
    for (;;) {
      for (auto it = events.begin(); it != events.end(); ++it)
        if (const T* e = std::get_if<T>(&*it); e && (!match || match(*e))) {
          T out = *e;
          events.erase(it);
          return out;
        }
      if (Seconds() >= end) return std::nullopt;
      Step();
    }
  }

  bool Connect(const std::string& nick, const std::string& version = "1.0", const std::string& appId = "hunt") {
    if (!WaitConnected()) return false;
    Op(op::Connect{appId, version, nick, nick});
    return Wait<ev::ConnectedToMaster>().has_value();
  }

  void Step() {
    Pump();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }

  std::unique_ptr<UdpClientLink> link;
  std::deque<ServerEvent> events;
};

inline constexpr uint8_t kLiveCall = 7;

/// Four clients in one room; Exchange() has each raise calls to Others and checks that every
/// call reached exactly the three others, once, in order, with the right sender, and how long
/// each took.
class LiveRoom {
 public:
  explicit LiveRoom(const std::string& address, UdpClientOptions options = {}) {
    for (int i = 0; i < 4; ++i) {
      clients_.push_back(std::make_unique<SyncClient>(address, options));
      ok_ = ok_ && clients_.back()->Connect("p" + std::to_string(i));
    }
    if (!ok_) return;
    op::CreateRoom cr;
    cr.roomName = "live";
    cr.options.maxPlayers = 4;
    clients_[0]->Op(cr);
    auto j = clients_[0]->Wait<ev::JoinedRoom>();
    ok_ = j.has_value();
    actors_.push_back(j ? j->localActor : 0);
    for (int i = 1; i < 4 && ok_; ++i) {
      clients_[i]->Op(op::JoinRoom{"live", std::nullopt});
      auto jj = clients_[i]->Wait<ev::JoinedRoom>();
      ok_ = jj.has_value();
      actors_.push_back(jj ? jj->localActor : 0);
    }
  }
  bool ok() const { return ok_; }

  /// Each client raises `callsEach` calls; every one must arrive within `timeout` seconds of
  /// the previous one at each receiver. The slowest call's delay is kept (slowest()).
  ::testing::AssertionResult Exchange(int callsEach = 5, double timeout = 3) {
    for (int n = 0; n < callsEach; ++n)
      for (int i = 0; i < 4; ++i)
        clients_[i]->Op(
            op::RaiseEvent{kLiveCall,
                           Value(ValueArray{Value(round_), Value(int32_t{i}), Value(int32_t{n}), Value(Seconds())}),
                           ReceiverGroup::Others,
                           {},
                           EventCaching::DoNotCache,
                           0});
    for (int r = 0; r < 4; ++r) {
      std::vector<int> next(4, 0);
      for (int got = 0; got < 3 * callsEach; ++got) {
        auto e = clients_[r]->Wait<ev::Event>(timeout, [](const ev::Event& x) { return x.code == kLiveCall; });
        if (!e) return ::testing::AssertionFailure() << "client " << r << " got " << got << " of " << 3 * callsEach;
        const ValueArray& a = e->data.asArray();
        const int from = a.at(1).asInt(), seq = a.at(2).asInt();
        if (a.at(0).asInt() != round_ || from == r || from < 0 || from > 3 || e->sender != actors_[from] ||
            seq != next[from]++)
          return ::testing::AssertionFailure()
                 << "client " << r << " got " << e->data.ToString() << " from actor " << e->sender;
        slowest_ = std::max(slowest_, Seconds() - a.at(3).asDouble());
      }
    }
    ++round_;
    return ::testing::AssertionSuccess();
  }
  /// The longest a call took so far, seconds (from before it was sent to when its receiver took it).
  double slowest() const { return slowest_; }

 private:
  std::vector<std::unique_ptr<SyncClient>> clients_;
  std::vector<ActorNumber> actors_;
  bool ok_ = true;
  int32_t round_ = 0;
  double slowest_ = 0;
};

inline void SendDatagrams(uint16_t port, const std::vector<std::vector<uint8_t>>& datagrams) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (const auto& d : datagrams) sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  close(fd);
}

/// An ENet connection that sends packets exactly as given (no framing by a link), from
/// `localHost` (default: any local address).
struct RawEnetClient {
  explicit RawEnetClient(uint16_t port, const char* localHost = nullptr, bool wait = true) {
    ENetAddress local{};
    if (localHost) enet_address_set_host_ip(&local, localHost);
    InitEnetPooled();  // ENet's allocator is chosen once, before any host exists
    host = enet_host_create(localHost ? &local : nullptr, 1, 2, 0, 0);
    ENetAddress to{};
    enet_address_set_host(&to, "127.0.0.1");
    to.port = port;
    peer = enet_host_connect(host, &to, 2, 0);
    enet_host_flush(host);
    if (wait) WaitConnected(3);
  }
  ~RawEnetClient() { enet_host_destroy(host); }
  RawEnetClient(const RawEnetClient&) = delete;
  RawEnetClient& operator=(const RawEnetClient&) = delete;

  bool WaitConnected(double timeout) {
    ENetEvent e;
    const double end = Seconds() + timeout;
    while (!connected && !closed && Seconds() < end)
      if (enet_host_service(host, &e, 5) > 0) Note(e);
    return connected;
  }
  /// Services the connection once without waiting: keep-alives are answered, events noted.
  void Service() {
    ENetEvent e;
    while (!closed && enet_host_service(host, &e, 0) > 0) Note(e);
  }
  void SendPacket(const std::vector<uint8_t>& bytes) {
    enet_peer_send(peer, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
    enet_host_flush(host);
  }
  void SendFramed(const std::vector<std::vector<uint8_t>>& messages) {
    std::vector<uint8_t> packet;
    for (const auto& m : messages) AppendFrame(packet, m);
    SendPacket(packet);
  }
  /// The ENet disconnect code, or UINT32_MAX when the connection stays up.
  uint32_t WaitDisconnect(double timeout = 3) {
    ENetEvent e;
    const double end = Seconds() + timeout;
    while (!closed && Seconds() < end)
      if (enet_host_service(host, &e, 5) > 0) Note(e);
    return closed ? code : UINT32_MAX;
  }
  void Note(ENetEvent& e) {
    if (e.type == ENET_EVENT_TYPE_CONNECT) {
      connected = true;
      connectedAt = Seconds();
    } else if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
      closed = true;
      closedAt = Seconds();
      code = e.data;
    } else if (e.type == ENET_EVENT_TYPE_RECEIVE) {
      enet_packet_destroy(e.packet);
    }
  }

  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  bool connected = false, closed = false;
  double connectedAt = 0, closedAt = 0;
  uint32_t code = 0;
};

/// Asks to join `room` until it is joined (the room may not exist yet), at most `timeout` seconds.
inline bool JoinOnceItExists(SyncClient& c, const std::string& room, double timeout = 10) {
  const double end = Seconds() + timeout;
  while (Seconds() < end) {
    c.Op(op::JoinRoom{room, std::nullopt});
    // One answer per request: joined, or refused (then ask again).
    while (Seconds() < end) {
      auto answer = std::find_if(c.events.begin(), c.events.end(), [](const ServerEvent& e) {
        return std::holds_alternative<ev::JoinedRoom>(e) || std::holds_alternative<ev::JoinRoomFailed>(e);
      });
      if (answer != c.events.end()) {
        const bool joined = std::holds_alternative<ev::JoinedRoom>(*answer);
        c.events.erase(answer);
        if (joined) return true;
        break;
      }
      c.Step();
    }
  }
  return false;
}

}  // namespace net::udp::testing
