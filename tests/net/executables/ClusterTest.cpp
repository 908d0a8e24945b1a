// hunt-server on several cores and several machines' worth of processes: shards of one
// process, and servers sharing one lobby through a Redis the test starts on a port of its own
// (skipped, saying why, where redis-server cannot start).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "net/cluster/RedisDirectory.h"
#include "tests/net/executables/Processes.h"
#include "tests/net/udp/UdpTestSupport.h"

namespace net::testing {
namespace {

using udp::testing::SyncClient;

/// A TCP port on 127.0.0.1 that is free right now.
int FreeTcpPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

/// True when something on 127.0.0.1:port answers PING with PONG.
bool Pong(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    timeval tv{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[16] = {0};
    ok = send(fd, "PING\r\n", 6, 0) == 6 && recv(fd, buf, sizeof buf - 1, 0) > 0 &&
         std::string(buf).rfind("+PONG", 0) == 0;
  }
  close(fd);
  return ok;
}

/// redis-server on a port of its own, nothing saved to disk.
class Redis {
 public:
  Redis() : port_(FreeTcpPort()) { Start(); }
  bool Start() {
    if (access("/usr/bin/redis-server", X_OK) != 0) {
      problem_ = "redis-server is not installed (Debian package redis-server)";
      return false;
    }
    child_.emplace(std::vector<std::string>{"/usr/bin/redis-server", "--port", std::to_string(port_), "--bind",
                                            "127.0.0.1", "--save", "", "--appendonly", "no", "--daemonize", "no"});
    const double end = Now() + 10;
    while (Now() < end && !Pong(port_)) {
      if (child_->Wait(0)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    up_ = Pong(port_);
    if (!up_) problem_ = "redis-server did not answer on port " + std::to_string(port_) + ": " + child_->Out();
    return up_;
  }
  void Stop() {
    child_->Signal(SIGTERM);
    child_->Wait(10);
    up_ = false;
  }
  bool up() const { return up_; }
  const std::string& problem() const { return problem_; }
  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_;
  std::optional<Child> child_;
  bool up_ = false;
  std::string problem_;
};

#define START_REDIS(r) \
  Redis r;             \
  if (!r.up()) GTEST_SKIP() << "no Redis for the cluster: " << r.problem()

RoomOptions Visible(int max) {
  RoomOptions o;
  o.maxPlayers = max;
  return o;
}

/// `c` follows a redirect it got (connects to the room's server and joins with the seat);
/// true once it is in.
bool Follow(std::unique_ptr<SyncClient>& c, const ev::RoomRedirect& r, const std::string& nick) {
  c = std::make_unique<SyncClient>(r.address);
  if (!c->Connect(nick)) return false;
  c->Op(op::JoinRoom{r.roomName, std::nullopt, r.ticket});
  return c->Wait<ev::JoinedRoom>().has_value();
}

/// The lobby list `watcher` holds, from the updates it got so far (and those within `timeout`
/// seconds until `done` holds).
bool LobbyUntil(SyncClient& watcher, std::map<std::string, int>& list,
                const std::function<bool(const std::map<std::string, int>&)>& done, double timeout) {
  const double end = Now() + timeout;
  while (!done(list)) {
    if (Now() > end) return false;
    auto up = watcher.Wait<ev::RoomListUpdate>(0.05);
    if (!up) continue;
    if (up->fullList) list.clear();
    for (const auto& e : up->changed) list[e.name] = e.playerCount;
    for (const auto& n : up->removed) list.erase(n);
  }
  return true;
}

TEST(Cluster, ShardsOfOneProcessFillRoomsJoinedByNameAcrossThem) {
  const unsigned shards = std::min(4u, std::max(2u, std::thread::hardware_concurrency()));
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: no second shard";
  ServerProcess server("", "127.0.0.1:0", {}, {"--shards", std::to_string(shards)});
  ASSERT_TRUE(server.ok()) << server.Log();
  const std::vector<std::string> addrs = server.Shards();
  ASSERT_EQ(addrs.size(), shards) << server.Log();
  std::string list;
  for (const auto& a : addrs) list += (list.empty() ? "" : ",") + a;
  // Every room's creator on one shard and its three joiners on the next ones: every join by
  // name crosses shards, and every room ends with exactly four.
  std::string err, out;
  const int rc = RunToEnd({HUNT_LOAD_EXE, "--server", list, "--cross", "--rooms", "24", "--rate", "10", "--bytes", "64",
                           "--seconds", "1", "--drain", "3"},
                          60, &err, &out);
  EXPECT_EQ(rc, 0) << err << out;
  EXPECT_NE(out.find("\"lost\":0"), std::string::npos) << out;
  EXPECT_EQ(server.Stop(), 0);
}

TEST(Cluster, JoinsByNameAndAtRandomAreSentToTheRoomsServer) {
  START_REDIS(redis);
  ServerProcess a("", "127.0.0.1:0", {}, {"--cluster", redis.url()});
  ServerProcess b("", "127.0.0.1:0", {}, {"--cluster", redis.url()});
  ASSERT_TRUE(a.ok() && b.ok()) << a.Log() << b.Log();

  auto host = std::make_unique<SyncClient>(a.address());
  ASSERT_TRUE(host->Connect("host"));
  host->Op(op::CreateRoom{"hall", Visible(3), {}});
  ASSERT_TRUE(host->Wait<ev::JoinedRoom>());

  // By name, from the other server.
  auto guest = std::make_unique<SyncClient>(b.address());
  ASSERT_TRUE(guest->Connect("guest"));
  guest->Op(op::JoinRoom{"hall", std::nullopt});
  auto r1 = guest->Wait<ev::RoomRedirect>();
  ASSERT_TRUE(r1) << b.Log();
  EXPECT_EQ(r1->address, a.address());
  ASSERT_TRUE(Follow(guest, *r1, "guest"));

  // At random, from the other server: the last place.
  auto third = std::make_unique<SyncClient>(b.address());
  ASSERT_TRUE(third->Connect("third"));
  third->Op(op::JoinRandomRoom{{}, 3});
  auto r2 = third->Wait<ev::RoomRedirect>();
  ASSERT_TRUE(r2);
  ASSERT_TRUE(Follow(third, *r2, "third"));
  ASSERT_TRUE(host->Wait<ev::PlayerEntered>());
  ASSERT_TRUE(host->Wait<ev::PlayerEntered>());

  // Full now, wherever one asks.
  SyncClient fourth(b.address());
  ASSERT_TRUE(fourth.Connect("fourth"));
  fourth.Op(op::JoinRandomRoom{{}, 3});
  auto none = fourth.Wait<ev::JoinRandomFailed>();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->code, ErrorCode::NoMatchFound);
  fourth.Op(op::JoinRoom{"hall", std::nullopt});
  auto full = fourth.Wait<ev::JoinRoomFailed>();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->code, ErrorCode::RoomFull);
  // A name is the region's.
  fourth.Op(op::CreateRoom{"hall", Visible(3), {}});
  auto taken = fourth.Wait<ev::CreateRoomFailed>();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->code, ErrorCode::RoomNameTaken);

  // A friend room's password is checked where the joiner asks, against what Redis keeps of it.
  fourth.Op(op::CreateRoom{"den", Visible(4), {{std::string(kRoomPasswordKey), Value("wolf")}}});
  ASSERT_TRUE(fourth.Wait<ev::JoinedRoom>());
  auto friendOnA = std::make_unique<SyncClient>(a.address());
  ASSERT_TRUE(friendOnA->Connect("friend"));
  friendOnA->Op(op::JoinRoom{"den", std::string("fox")});
  auto wrong = friendOnA->Wait<ev::JoinRoomFailed>();
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->code, ErrorCode::WrongPassword);
  friendOnA->Op(op::JoinRandomRoom{{}, 4});
  auto noneWithout = friendOnA->Wait<ev::JoinRandomFailed>();
  ASSERT_TRUE(noneWithout) << "join-random picked a room with a password";
  friendOnA->Op(op::JoinRoom{"den", std::string("wolf")});
  auto r3 = friendOnA->Wait<ev::RoomRedirect>();
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->address, b.address());
  ASSERT_TRUE(Follow(friendOnA, *r3, "friend"));
}

TEST(Cluster, AServerKilledLeavesTheLobbyInBoundedTimeAndItsPlayersTimeOut) {
  START_REDIS(redis);
  ServerProcess doomed("", "127.0.0.1:0", {}, {"--cluster", redis.url()});
  ServerProcess alive("", "127.0.0.1:0", {}, {"--cluster", redis.url()});
  ASSERT_TRUE(doomed.ok() && alive.ok());
  udp::UdpClientOptions quick;
  quick.peerTimeoutMs = 1000;
  SyncClient player(doomed.address(), quick);
  ASSERT_TRUE(player.Connect("player"));
  player.Op(op::CreateRoom{"doomed-room", Visible(4), {}});
  ASSERT_TRUE(player.Wait<ev::JoinedRoom>());

  SyncClient watcher(alive.address());
  ASSERT_TRUE(watcher.Connect("watcher"));
  watcher.Op(op::JoinLobby{});
  std::map<std::string, int> list;
  ASSERT_TRUE(LobbyUntil(
      watcher, list, [](const auto& l) { return l.count("doomed-room") == 1; }, 5));

  doomed.Kill();
  const double killedAt = Now();
  ASSERT_TRUE(LobbyUntil(
      watcher, list, [](const auto& l) { return l.count("doomed-room") == 0; }, 15))
      << "still listed 15 s after its server died";
  const double gone = Now() - killedAt;
  // The key's time to live, one refresh of a live server, and the lobby's tick.
  EXPECT_LE(gone, cluster::kRoomTtlMs / 1000.0 + 2 * cluster::kRefreshSeconds + 0.5);
  // Its player sees what a player of a dead server always saw.
  ASSERT_TRUE(player.WaitClosed(5));
  EXPECT_EQ(player.link->CloseCause(), DisconnectCause::ClientTimeout);
}

TEST(Cluster, RoomsKeepPlayingWhileRedisRestartsAndTheListComesBack) {
  START_REDIS(redis);
  ServerProcess a("", "127.0.0.1:0", {}, {"--cluster", redis.url()});
  ServerProcess b("", "127.0.0.1:0", {}, {"--cluster", redis.url()});
  ASSERT_TRUE(a.ok() && b.ok());
  auto p1 = std::make_unique<SyncClient>(a.address());
  ASSERT_TRUE(p1->Connect("p1"));
  p1->Op(op::CreateRoom{"lasting", Visible(4), {}});
  ASSERT_TRUE(p1->Wait<ev::JoinedRoom>());
  auto p2 = std::make_unique<SyncClient>(b.address());
  ASSERT_TRUE(p2->Connect("p2"));
  p2->Op(op::JoinRoom{"lasting", std::nullopt});
  auto r = p2->Wait<ev::RoomRedirect>();
  ASSERT_TRUE(r);
  ASSERT_TRUE(Follow(p2, *r, "p2"));

  redis.Stop();
  // The room never needed Redis for its traffic.
  for (int i = 0; i < 5; ++i) {
    p1->Op(op::RaiseEvent{1, Value(i), ReceiverGroup::Others, {}, EventCaching::DoNotCache, 0});
    auto e = p2->Wait<ev::Event>(5, [&](const ev::Event& ev) { return ev.data == Value(i); });
    ASSERT_TRUE(e) << "event " << i << " while Redis is down";
  }
  ASSERT_TRUE(redis.Start()) << redis.problem();
  // A lobby opened after the restart lists the room again (its server writes it anew).
  SyncClient watcher(b.address());
  ASSERT_TRUE(watcher.Connect("watcher"));
  std::map<std::string, int> list;
  const double end = Now() + 10;
  bool listed = false;
  while (!listed && Now() < end) {
    watcher.Op(op::JoinLobby{});
    listed = LobbyUntil(
        watcher, list, [](const auto& l) { return l.count("lasting") == 1; }, 1);
    p1->Pump();
    p2->Pump();
  }
  ASSERT_TRUE(listed) << "the room is not listed again 10 s after Redis came back";
  EXPECT_EQ(list["lasting"], 2);
  p2->Op(op::RaiseEvent{1, Value(99), ReceiverGroup::Others, {}, EventCaching::DoNotCache, 0});
  EXPECT_TRUE(p1->Wait<ev::Event>(5, [](const ev::Event& ev) { return ev.data == Value(99); }));
}

}  // namespace
}  // namespace net::testing
