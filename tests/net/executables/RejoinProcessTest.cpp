// hunt-server in its own process and two devices on loopback, one of them behind a relay that
// stops passing anything for 5 s: both ends give the connection up, and the device takes its
// place back by itself with everything it missed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "net/client/LinkFactory.h"
#include "net/udp/UdpClientLink.h"
#include "tests/net/executables/Processes.h"
#include "tests/net/harness/NetTestSupport.h"

namespace net::testing {
namespace {

/// Passes UDP datagrams between clients and a server on loopback, with a socket of its own
/// towards the server for each client address; while blocked it drops everything.
class Relay {
 public:
  // The socket is bound and its port read before the thread starts, so port() is valid as soon as
  // construction ends and Run() finds server_ and front_ already filled in.
  explicit Relay(uint16_t serverPort) {
    server_.sin_family = AF_INET;
    server_.sin_port = htons(serverPort);
    server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    front_ = Bound();
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(front_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  // The join comes before the closes because Run() polls these descriptors and adds to backs_
  // until it sees stop_.
  ~Relay() {
    stop_ = true;
    thread_.join();
    close(front_);
    for (auto& [key, b] : backs_) close(b.fd);
  }
  uint16_t port() const { return port_; }
  void Block(bool on) { blocked_ = on; }

 private:
  struct Back {
    int fd = -1;
    sockaddr_in client{};
  };
  // The port stays 0, so the system picks a free one.
  static int Bound() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
  }
  void Run() {
    uint8_t buf[65536];
    while (!stop_) {
      // Both vectors share an index: slot 0 is front_, and every later slot is a back socket with
      // its owner. They are rebuilt each round because the last one may have added a client.
      // Inserting into a std::map moves no entries, so the owner pointers hold throughout the
      // round.
      std::vector<pollfd> fds{{front_, POLLIN, 0}};
      std::vector<Back*> owners{nullptr};
      for (auto& [key, b] : backs_) {
        fds.push_back({b.fd, POLLIN, 0});
        owners.push_back(&b);
      }
      // The 20 ms limit bounds how long a quiet relay takes to notice stop_.
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(fds[i].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        // The blocked check follows the read on purpose: datagrams that arrive during a block are
        // taken off the socket and discarded. Left unread, they would queue up and be delivered
        // once the block ends.
        if (n < 0 || blocked_) continue;
        if (i == 0) {
          // The address fills bits 16 to 47 and the port bits 0 to 15. Both stay in network byte
          // order, which is enough for a key that only has to be distinct per client.
          const uint64_t key = (uint64_t{from.sin_addr.s_addr} << 16) | from.sin_port;
          Back& b = backs_[key];
          // A new entry starts with fd -1, so the first datagram from a client opens its socket
          // and records where replies go.
          if (b.fd < 0) {
            b.fd = Bound();
            b.client = from;
          }
          sendto(b.fd, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<const sockaddr*>(&server_),
                 sizeof server_);
        } else {
          // Replies leave through front_, so the client sees them come from the address it sent
          // to.
          sendto(front_, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<const sockaddr*>(&owners[i]->client),
                 sizeof owners[i]->client);
        }
      }
    }
  }

  sockaddr_in server_{};
  int front_ = -1;
  uint16_t port_ = 0;
  std::map<uint64_t, Back> backs_;  // only the relay's thread touches it
  std::atomic<bool> blocked_{false}, stop_{false};
  std::thread thread_;
};

struct ProcessDevice {
  std::unique_ptr<engine::World> world;
  Recorder* rec = nullptr;
  RoomClient& client() const { return world->system<RoomClient>(); }
};

ProcessDevice MakeDevice(const std::string& name, const std::string& server) {
  ProcessDevice d;
  engine::WorldOptions o;
  o.name = name;
  d.world = std::make_unique<engine::World>(std::move(o));
  engine::WorldScope scope(*d.world);
  RegisterContent(*d.world);
  engine::GameObject* g = engine::GameObject::Create("NetRecorder");
  // The recorder has to outlive the scene load that it starts itself on joining, or its lines
  // would be lost and rec would dangle.
  engine::Object::DontDestroyOnLoad(g);
  d.rec = g->AddComponent<Recorder>();
  d.rec->loadOnJoin = "GamePlay";
  AppSettings& s = d.client().Settings();
  s.server = server;
  s.appVersion = "1.0";
  s.useNameServer = false;
  d.client().SetNickName(name);
  return d;
}

// Null until the scene holding the view is loaded, so wait conditions test it before use.
Receiver* ReceiverOf(const ProcessDevice& d, int id) {
  NetworkView* v = d.client().FindView(id);
  return v ? v->GetComponent<Receiver>() : nullptr;
}

/// Steps both devices (with a short pause for the sockets) until `condition` holds.
bool Until(std::vector<ProcessDevice*> ds, const std::function<bool()>& condition, double seconds) {
  const double end = Now() + seconds;
  // The condition runs once per round, before the deadline check and the frames, so it may also do
  // work such as sending a call.
  while (!condition()) {
    if (Now() > end) return false;
    for (ProcessDevice* d : ds) d->world->Frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(RejoinProcess, ADeviceCutOffForFiveSecondsTakesItsPlaceBack) {
  ServerProcess server("[transport]\npeer_timeout_ms = 1500\n");
  ASSERT_TRUE(server.ok()) << server.Log();
  Relay relay(server.port());
  // Links that give a silent server up after 1.5 s, as the server does its peers.
  LinkFactory::RegisterScheme("udpquick", [](std::string_view rest, std::string_view) -> std::unique_ptr<ClientLink> {
    udp::UdpClientOptions o;
    o.peerTimeoutMs = 1500;
    o.connectTimeoutSeconds = 1;
    if (rest.substr(0, 2) == "//") rest.remove_prefix(2);
    return udp::UdpClientLink::Open(rest, o);
  });
  // A connects directly and only B goes through the relay, so Block() cuts off B alone.
  ProcessDevice a = MakeDevice("A", "udpquick://" + server.address());
  ProcessDevice b = MakeDevice("B", "udpquick://127.0.0.1:" + std::to_string(relay.port()));
  std::vector<ProcessDevice*> both{&a, &b};
  RoomOptions options;
  options.maxPlayers = 4;
  // Longer than the 5 s cut and the 15 s allowed for the return put together.
  options.playerTtlMs = 30'000;
  {
    engine::WorldScope s(*a.world);
    ASSERT_TRUE(a.client().ConnectUsingSettings());
  }
  {
    engine::WorldScope s(*b.world);
    ASSERT_TRUE(b.client().ConnectUsingSettings());
  }
  ASSERT_TRUE(Until(
      both,
      [&] {
        return a.client().State() == NetworkClientState::ConnectedToMasterServer &&
               b.client().State() == NetworkClientState::ConnectedToMasterServer;
      },
      10));
  {
    engine::WorldScope s(*a.world);
    a.client().CreateRoom("R", options);
  }
  // View 1 belongs to the GamePlay scene, so finding it shows that A has joined and loaded the
  // level.
  ASSERT_TRUE(Until(
      both, [&] { return a.client().FindView(1) != nullptr; }, 10));
  {
    engine::WorldScope s(*b.world);
    b.client().JoinRoom("R");
  }
  ASSERT_TRUE(Until(
      both, [&] { return b.client().FindView(1) && a.client().PlayerList().size() == 2; }, 10));
  const ActorNumber bActor = b.client().LocalActor();

  relay.Block(true);
  const double blockedAt = Now();
  int calls = 0;
  // A keeps calling while B is cut off; B's link and the server both give up on each other.
  ASSERT_TRUE(Until(
      both,
      [&] {
        // Only elapsed time ends this wait. Until then each round sends one call, numbered 0 to 39
        // at most, and `calls` ends up as the number sent. AllViaServer includes A itself, which
        // gives a sequence to compare B's with.
        if (Now() - blockedAt >= 5) return true;
        engine::WorldScope s(*a.world);
        if (calls < 40) a.client().FindView(1)->RPC("Seq", RpcTarget::AllViaServer, calls++);
        return false;
      },
      10));
  EXPECT_TRUE(b.client().IsReconnecting());
  // The check above covers B's own view of the cut; this one shows that the server noticed it too
  // and told A.
  EXPECT_TRUE(a.rec->Has("OnPlayerActivityChanged B inactive"));
  relay.Block(false);
  const double restoredAt = Now();
  ASSERT_TRUE(Until(
      both,
      [&] {
        return b.rec->Has("OnRejoinedRoom") && ReceiverOf(a, 1) && ReceiverOf(b, 1) &&
               ReceiverOf(b, 1)->seq.size() == static_cast<std::size_t>(calls);
      },
      15))
      << server.Log();
  std::printf("rejoined %.2f s after the link came back\n", Now() - restoredAt);
  EXPECT_EQ(b.client().LocalActor(), bActor);
  // The wait above only counted B's calls; this compares their values and order as well.
  EXPECT_EQ(ReceiverOf(b, 1)->seq, ReceiverOf(a, 1)->seq);
  EXPECT_FALSE(b.rec->Has("OnLeftRoom"));
  ASSERT_TRUE(Until(
      both, [&] { return a.rec->Has("OnPlayerActivityChanged B active"); }, 5));
  LinkFactory::UnregisterScheme("udpquick");
}

TEST(RejoinProcess, ALoadWhoseClientsKeepDroppingLosesNothing) {
  ServerProcess server("");
  ASSERT_TRUE(server.ok()) << server.Log();
  std::string err, out;
  const int st = RunToEnd({HUNT_LOAD_EXE, "--server", server.address(), "--rooms", "5", "--rate", "20", "--bytes", "64",
                           "--seconds", "2", "--drop-every", "0.1"},
                          60, &err, &out);
  EXPECT_EQ(st, 0) << err;
  // The trailing comma pins the whole value, so "lost":0.5 would not match.
  EXPECT_NE(out.find("\"lost\":0,"), std::string::npos) << out;
  EXPECT_NE(out.find("\"rejoins_refused\":0,"), std::string::npos) << out;
  // The test is reversed here: finding zero rejoins is a failure, since a run without any drops
  // would prove nothing. The closing quote after the name keeps "rejoins_refused" from matching.
  EXPECT_EQ(out.find("\"rejoins\":0,"), std::string::npos) << "clients were dropped and came back: " << out;
}

}  // namespace
}  // namespace net::testing
