// The real hunt-server under attack on loopback: floods of empty and random datagrams and
// connections that never say who they are must not hold back a live room, half-open peers go
// at their deadline, and a client creating rooms in a loop is stopped while others play on.

#include <atomic>
#include <random>
#include <thread>

#include "tests/net/executables/Processes.h"
#include "tests/net/udp/UdpTestSupport.h"

namespace net::testing {
namespace {

using udp::testing::LiveRoom;
using udp::testing::RawEnetClient;
using udp::testing::SyncClient;

/// Sends datagrams of `size()` bytes to the server at `rate` a second until stopped.
class Flood {
 public:
  Flood(uint16_t port, double rate, std::function<std::vector<uint8_t>(std::mt19937&)> make)
      : thread_([this, port, rate, make] {
          const int fd = socket(AF_INET, SOCK_DGRAM, 0);
          sockaddr_in to{};
          to.sin_family = AF_INET;
          to.sin_port = htons(port);
          to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          std::mt19937 rng(11);
          const double start = Now();
          while (!stop_) {
            // Catch up to the rate in small bursts.
            const auto due = static_cast<uint64_t>((Now() - start) * rate);
            for (; sent_ < due && !stop_; ++sent_) {
              std::vector<uint8_t> d = make(rng);
              sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          close(fd);
        }) {}
  ~Flood() {
    stop_ = true;
    thread_.join();
  }
  uint64_t sent() const { return sent_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};

/// ENet connections from 127.0.0.2, .3, ... that answer keep-alives but never send the room
/// service's connect; serviced on their own thread.
class HalfOpenPeers {
 public:
  HalfOpenPeers(uint16_t port, int addresses, int each) {
    for (int a = 0; a < addresses; ++a) {
      const std::string host = "127.0.0." + std::to_string(2 + a);
      for (int i = 0; i < each; ++i) peers_.push_back(std::make_unique<RawEnetClient>(port, host.c_str(), false));
    }
    thread_ = std::thread([this] {
      while (!stop_) {
        for (auto& p : peers_) p->Service();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~HalfOpenPeers() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::vector<std::unique_ptr<RawEnetClient>>& peers() const { return peers_; }

 private:
  std::vector<std::unique_ptr<RawEnetClient>> peers_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Loopback addresses other than 127.0.0.1 count as other machines here, so the per-address
// caps apply to them.
const char* const kHostileConfig = R"(
[transport]
exempt_loopback = false
handshake_timeout_ms = 1500
max_handshaking_peers = 48
max_handshaking_peers_per_address = 6
connects_per_address_per_second = 200
)";

TEST(HostileServer, ALiveRoomLosesNothingAndStaysPromptUnderFloodsAndHalfOpenPeers) {
  ServerProcess server(kHostileConfig);
  ASSERT_TRUE(server.ok()) << server.Log();
  LiveRoom room(server.address());
  ASSERT_TRUE(room.ok());
  ASSERT_TRUE(room.Exchange());
  const double calm = room.slowest();
  {
    Flood empty(server.port(), 20000, [](std::mt19937&) { return std::vector<uint8_t>{}; });
    Flood random(server.port(), 5000, [](std::mt19937& rng) {
      std::vector<uint8_t> d(rng() % 1200);
      for (auto& b : d) b = static_cast<uint8_t>(rng());
      return d;
    });
    HalfOpenPeers halfOpen(server.port(), 12, 10);  // more than the handshake caps let in
    for (int round = 0; round < 6; ++round) {
      ASSERT_TRUE(room.Exchange(5, 2.0)) << "round " << round;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    // A newcomer still gets in, while the half-open peers hold what the caps allow them.
    SyncClient late(server.address());
    EXPECT_TRUE(late.Connect("late"));
    EXPECT_GT(empty.sent(), 10000u) << "the flood ran";
    EXPECT_GT(random.sent(), 2000u);
  }
  EXPECT_TRUE(room.Exchange());
  // Promptly: the slowest call under attack took at most half a second (the calm rounds took
  // a few milliseconds), with nothing lost, duplicated or out of order (Exchange checks).
  EXPECT_LT(room.slowest(), 0.5) << "calm: " << calm;
  EXPECT_EQ(server.Stop(), 0) << server.Log();
  EXPECT_NE(server.Log().find("event=handshake_refused"), std::string::npos) << "the caps were reached";
}

TEST(HostileServer, HalfOpenPeersAreDroppedAtTheHandshakeDeadline) {
  ServerProcess server("[transport]\nhandshake_timeout_ms = 1000\n");
  ASSERT_TRUE(server.ok()) << server.Log();
  HalfOpenPeers halfOpen(server.port(), 2, 5);
  // One connection that does complete the connect stays.
  SyncClient player(server.address());
  ASSERT_TRUE(player.Connect("player"));
  const double end = Now() + 6;
  while (Now() < end) {
    bool allClosed = true;
    for (const auto& p : halfOpen.peers()) allClosed = allClosed && p->closed;
    if (allClosed) break;
    player.Step();
  }
  halfOpen.Stop();
  for (const auto& p : halfOpen.peers()) {
    ASSERT_TRUE(p->connected);
    ASSERT_TRUE(p->closed) << "still held after 6 s";
    EXPECT_EQ(p->code, static_cast<uint32_t>(DisconnectCause::ServerTimeout));
    const double held = p->closedAt - p->connectedAt;
    EXPECT_GE(held, 0.9);
    EXPECT_LE(held, 2.5);
  }
  player.Pump();
  EXPECT_TRUE(player.link->IsConnected()) << "a player who said who it is stays";
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(server.Log().find("no connect within 1.0 s"), std::string::npos) << server.Log();
}

TEST(HostileServer, AClientCreatingRoomsInALoopIsStoppedWhileOthersCreateAndJoin) {
  ServerProcess server(R"(
[limits]
rooms_per_peer_per_minute = 6
room_burst_per_peer = 4
rooms_per_address_per_minute = 12
room_burst_per_address = 6
[transport]
exempt_loopback = false
)");
  ASSERT_TRUE(server.ok()) << server.Log();
  // Two loopers from one address: four rooms for the first, then the address's share is spent
  // after two more.
  udp::UdpClientOptions fromLooper;
  fromLooper.localHost = "127.0.0.2";
  SyncClient first(server.address(), fromLooper), second(server.address(), fromLooper);
  ASSERT_TRUE(first.Connect("loop1"));
  ASSERT_TRUE(second.Connect("loop2"));
  auto loop = [&](SyncClient& c, const std::string& prefix) {
    for (int i = 0; i < 20; ++i) {
      c.Op(op::CreateRoom{prefix + std::to_string(i), {}, {}});
      const double end = Now() + 5;
      while (Now() < end) {
        if (auto f = c.Wait<ev::CreateRoomFailed>(0.01)) {
          EXPECT_EQ(f->code, ErrorCode::RateLimited) << f->message;
          return i;
        }
        if (c.Wait<ev::JoinedRoom>(0.01)) break;
      }
      c.Op(op::LeaveRoom{});
      if (!c.Wait<ev::LeftRoom>(5)) return -1;
    }
    return 20;
  };
  EXPECT_EQ(loop(first, "a"), 4);
  EXPECT_EQ(loop(second, "b"), 2);

  udp::UdpClientOptions elsewhere;
  elsewhere.localHost = "127.0.0.3";
  SyncClient host(server.address(), elsewhere), guest(server.address());
  ASSERT_TRUE(host.Connect("host"));
  ASSERT_TRUE(guest.Connect("guest"));
  host.Op(op::CreateRoom{"match", {}, {}});
  ASSERT_TRUE(host.Wait<ev::JoinedRoom>(5));
  guest.Op(op::JoinRoom{"match", std::nullopt});
  EXPECT_TRUE(guest.Wait<ev::JoinedRoom>(5));
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace net::testing
