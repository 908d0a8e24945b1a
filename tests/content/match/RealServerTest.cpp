// The match over the real room server: hunt-server runs as its own process on a loopback port
// chosen at run time, and two devices of this process play a co-op start and a "D av Arozure"
// start through it over UDP.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <thread>

#include "tests/content/match/MatchFixture.h"

extern char** environ;

namespace match_test {
namespace {

/// hunt-server as a child process; its listening address is read from its log.
class ServerProcess {
 public:
  ServerProcess() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const char* argv[] = {HUNT_SERVER_PATH, "--listen", "127.0.0.1:0", "--stats-interval", "0", nullptr};
    if (posix_spawn(&pid_, HUNT_SERVER_PATH, &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) close(out_);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  /// "127.0.0.1:PORT" once the server says it listens (empty when it does not within the time).
  std::string WaitForAddress(double seconds) {
    static const std::regex listening("event=listening addr=([0-9.]+:[0-9]+)");
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::string text;
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      std::smatch m;
      if (std::regex_search(text, m, listening)) return m[1];
    }
    return {};
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

/// A device world of the game whose room client talks to `address` over UDP.
std::unique_ptr<engine::World> UdpDevice(const std::string& name, const std::string& address) {
  engine::WorldOptions o;
  o.name = name;
  auto world = std::make_unique<engine::World>(std::move(o));
  engine::WorldScope scope(*world);
  EXPECT_TRUE(content::RegisterContent(*world).empty());
  engine::GameObject* g = engine::GameObject::Create("Menu");
  engine::Object::DontDestroyOnLoad(g);
  g->AddComponent<SceneOnJoin>();
  net::AppSettings& s = world->system<net::RoomClient>().Settings();
  s.server = "udp://" + address;
  s.useNameServer = false;
  s.fixedRegion = "eu";
  s.appVersion = "1.0";
  world->system<net::RoomClient>().SetNickName(name);
  return world;
}

class RealServerTest : public ::testing::Test {
 protected:
  std::vector<Device> devices;
  /// Steps every device a frame at a time (letting the sockets move) until `condition` holds;
  /// false when `seconds` of wall time pass first.
  bool Until(const std::function<bool()>& condition, double seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      for (const Device& d : devices) d.w().Frames(1);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
  }
  /// Game seconds on every device.
  void Play(double seconds) {
    const long frames = static_cast<long>(seconds * 60 + 0.5);
    for (long i = 0; i < frames; ++i) {
      for (const Device& d : devices) d.w().Frames(1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  static bool InMatch(const Device& d) {
    return d.client().InRoom() && d.client().IsMessageQueueRunning() && !d.w().scenes().loading() &&
           d.w().scenes().activeScene().name == "GamePlay";
  }
  void Enter(const Device& d, const std::string& room, GameMode mode, int maxPlayers, bool create) {
    // Back at the menu after a match, the menu connects (and joins the lobby) by itself.
    if (!d.client().IsConnected()) {
      ASSERT_TRUE(d.On([] { return net::Network::ConnectUsingSettings(); }));
    }
    ASSERT_TRUE(Until([&] {
      return d.client().State() == net::NetworkClientState::ConnectedToMasterServer || d.client().InLobby();
    }));
    d.On([&] {
      if (create) {
        net::RoomOptions o;
        o.maxPlayers = maxPlayers;
        net::Network::CreateRoom(room, o, RoomProperties(mode, "", true, false));
      } else {
        net::Network::JoinRoom(room);
      }
    });
    ASSERT_TRUE(Until([&] { return InMatch(d); })) << d.w().name();
  }
};

TEST_F(RealServerTest, CoopAndDavArozureStartOverHuntServer) {
  ServerProcess server;
  const std::string address = server.WaitForAddress(10);
  ASSERT_FALSE(address.empty()) << "hunt-server did not start";
  std::vector<std::unique_ptr<engine::World>> worlds;
  for (const char* name : {"Anna", "Ben"}) {
    worlds.push_back(UdpDevice(name, address));
    devices.push_back(Device{worlds.back().get()});
  }
  const Device& anna = devices[0];
  const Device& ben = devices[1];

  // Co-op: the second player spawns at entry 2, and each sees the other's body after 3 s.
  Enter(anna, "Hall", GameMode::COOPS, 4, true);
  Enter(ben, "Hall", GameMode::COOPS, 4, false);
  ASSERT_TRUE(Until([&] { return anna.avatarOf("Ben") && ben.avatarOf("Anna") && ben.creatures().size() == 3; }));
  EXPECT_LT(
      engine::Vector3::Distance(ben.me()->transform().position(), ben.gm()->FPSSpawnPoint[2]->transform().position()),
      0.2f);
  Play(3.3);
  EXPECT_TRUE(anna.avatarOf("Ben")->SelectedBody()->activeSelf());
  EXPECT_EQ(anna.avatarOf("Ben")->SelectedNameLabel()->text, "Ben");
  EXPECT_EQ(ben.avatarOf("Anna")->myTeam, Team::FPS);
  for (const Device& d : devices) {
    d.On([] { net::Network::Disconnect(); });
    ASSERT_TRUE(Until([&] { return d.client().State() == net::NetworkClientState::Disconnected; }));
  }

  // "D av Arozure": a full room of two starts at once; the master becomes the creature 2 s later.
  Enter(anna, "Den", GameMode::IAMRUZEZUV, 2, true);
  Enter(ben, "Den", GameMode::IAMRUZEZUV, 2, false);
  ASSERT_TRUE(Until([&] { return anna.me() && anna.me()->IsRuzezuv; }));
  ASSERT_TRUE(Until([&] {
    NetworkPlayer* copy = ben.avatarOf("Anna");
    return copy && copy->IsRuzezuv && copy->myTeam == Team::RUZEZUV;
  }));
  EXPECT_EQ(ben.me()->myTeam, Team::FPS);
  EXPECT_FALSE(ben.client().CurrentRoom()->IsOpen());
  EXPECT_TRUE(anna.bots().empty()) << "the room is full";
  for (const Device& d : devices) d.On([] { net::Network::Disconnect(); });
  Play(0.2);
}

}  // namespace
}  // namespace match_test
