// The room client over the real UDP transport: device worlds with their RoomClient against a
// UdpServer on a loopback port chosen at run time (served by its own thread), directly and
// through the name server; the causes OnDisconnected reports; the in-process server's regions.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/client/LinkFactory.h"
#include "tests/net/harness/NetTestSupport.h"
#include "tests/net/udp/UdpTestSupport.h"

namespace net::testing {
namespace {

using udp::ServerRole;
using udp::UdpServerConfig;
using udp::testing::Seconds;
using udp::testing::ServerThread;
using S = NetworkClientState;

constexpr const char* kAppId = "hunt";
constexpr const char* kVersion = "1.0";

/// A device world with the test content, a recorder and settings for `server`.
struct UdpDevice {
  std::unique_ptr<engine::World> world;
  Recorder* rec = nullptr;
  RoomClient& client() const { return world->system<RoomClient>(); }
  engine::World& w() const { return *world; }
  template <class F>
  decltype(auto) On(F&& f) const {
    engine::WorldScope scope(*world);
    return f();
  }
};

UdpDevice MakeDevice(const std::string& name, const std::string& server, bool useNameServer,
                     const std::string& fixedRegion = "") {
  UdpDevice d;
  engine::WorldOptions o;
  o.name = name;
  d.world = std::make_unique<engine::World>(std::move(o));
  engine::WorldScope scope(*d.world);
  RegisterContent(*d.world);
  engine::GameObject* g = engine::GameObject::Create("NetRecorder");
  engine::Object::DontDestroyOnLoad(g);
  d.rec = g->AddComponent<Recorder>();
  AppSettings& s = d.client().Settings();
  s.server = server;
  s.appIdRealtime = kAppId;
  s.appVersion = kVersion;
  s.useNameServer = useNameServer;
  s.fixedRegion = fixedRegion;
  d.client().SetNickName(name);
  return d;
}

Receiver* ReceiverOf(const UdpDevice& d, int id) {
  NetworkView* v = d.client().FindView(id);
  return v ? v->GetComponent<Receiver>() : nullptr;
}

/// Steps every device one frame at a time (with a short pause, so that the server thread and
/// the sockets move) until `condition` holds or `seconds` of wall time pass. The condition must
/// name everything asserted after it: what one device sees says nothing of when another sees it.
bool Until(const std::vector<const UdpDevice*>& devices, const std::function<bool()>& condition, double seconds = 15) {
  const double end = Seconds() + seconds;
  while (!condition()) {
    if (Seconds() > end) return false;
    for (const UdpDevice* d : devices) d->w().Frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool Ready(const UdpDevice& d) { return d.client().State() == S::ConnectedToMasterServer; }
bool InLobby(const UdpDevice& d) { return d.client().State() == S::JoinedLobby; }
bool Joined(const UdpDevice& d) { return d.client().State() == S::Joined; }
bool Gone(const UdpDevice& d) { return d.client().State() == S::Disconnected; }

/// A room server ("all" role: it is its own name server, listing the given regions at itself).
std::unique_ptr<ServerThread> RoomServer(UdpServerConfig cfg = {}, ServerConfig core = {}) {
  if (cfg.regions.empty()) cfg.regions = {{"eu", ""}, {"us", ""}};
  return std::make_unique<ServerThread>(std::move(cfg), std::move(core));
}

// --- two devices through udp:// -------------------------------------------------------------------

TEST(UdpRoomClient, TwoDevicesMeetCallEachOtherAndHandOverTheMaster) {
  UdpServerConfig cfg;
  cfg.gameVersions = {kVersion};
  ServerConfig core;
  core.appId = kAppId;
  auto server = RoomServer(cfg, core);
  const std::string address = "udp://" + server->Address();
  UdpDevice a = MakeDevice("Anna", address, /*useNameServer=*/false, "eu");
  UdpDevice b = MakeDevice("Ben", address, false, "eu");
  const std::vector<const UdpDevice*> both = {&a, &b};

  // Connect and enter the lobby.
  for (const UdpDevice* d : both) {
    ASSERT_TRUE(d->On([] { return Network::ConnectUsingSettings(); }));
    EXPECT_EQ(d->client().State(), S::ConnectingToMasterServer);
  }
  ASSERT_TRUE(Until(both, [&] { return Ready(a) && Ready(b); })) << NetworkClientStateName(a.client().State());
  EXPECT_EQ(a.client().CloudRegion(), "eu");
  EXPECT_FALSE(a.client().AuthUserId().empty());
  for (const UdpDevice* d : both) ASSERT_TRUE(d->On([] { return Network::JoinLobby(); }));
  ASSERT_TRUE(Until(both, [&] { return InLobby(a) && InLobby(b); }));

  // A creates the room (loading the scene with the scene view on joining); B finds it listed.
  a.rec->loadOnJoin = "GamePlay";
  b.rec->loadOnJoin = "GamePlay";
  ASSERT_TRUE(a.On([] { return Network::CreateRoom("R", Options(4), Hashtable{{"GameMode", "COOPS"}}); }));
  ASSERT_TRUE(Until(both, [&] { return Joined(a) && b.client().RoomList().size() == 1; }));
  EXPECT_EQ(b.client().RoomList()[0].name, "R");
  EXPECT_EQ(b.client().RoomList()[0].playerCount, 1);
  EXPECT_EQ(b.client().RoomList()[0].maxPlayers, 4);
  ASSERT_TRUE(b.On([] { return Network::JoinRoom("R"); }));
  ASSERT_TRUE(Until(both, [&] { return Joined(b) && a.client().PlayerList().size() == 2; }));
  EXPECT_EQ(a.rec->Only({"On"}),
            (std::vector<std::string>{"OnConnected", "OnConnectedToMaster", "OnJoinedLobby", "OnRoomListUpdate",
                                      "OnCreatedRoom", "OnJoinedRoom", "OnPlayerEnteredRoom Ben"}));
  ASSERT_TRUE(a.client().IsMasterClient());
  ASSERT_FALSE(b.client().IsMasterClient());
  EXPECT_EQ(b.client().CurrentRoom()->CustomProperties().Find("GameMode")->asString(), "COOPS");
  ASSERT_TRUE(Until(both, [&] { return ReceiverOf(a, 1) && ReceiverOf(b, 1); }));

  // Calls both ways on the scene view: A to the others, B to the master.
  a.On([&] { a.client().FindView(1)->RPC("Hit", RpcTarget::Others, 7); });
  b.On([&] { b.client().FindView(1)->RPC("Seq", RpcTarget::MasterClient, 3); });
  ASSERT_TRUE(Until(both, [&] { return ReceiverOf(b, 1)->Count("Hit") == 1 && ReceiverOf(a, 1)->Count("Seq") == 1; }));
  EXPECT_EQ(ReceiverOf(b, 1)->calls[0].value, 7);
  EXPECT_EQ(ReceiverOf(b, 1)->calls[0].sender, 1);
  EXPECT_EQ(ReceiverOf(a, 1)->seq, std::vector<int>{3});
  EXPECT_EQ(ReceiverOf(a, 1)->calls[0].sender, 2);
  EXPECT_EQ(ReceiverOf(a, 1)->Count("Hit"), 0);  // Others: not the sender

  // A network object made by A reaches B, which calls it back.
  int avatar = 0;
  a.On([&] {
    engine::GameObject* g = Network::Instantiate("Avatar", Vector3(1, 2, 3), Quaternion::identity());
    ASSERT_NE(g, nullptr);
    avatar = g->GetComponent<NetworkView>()->ViewID();
  });
  ASSERT_TRUE(Until(both, [&] { return ReceiverOf(b, avatar) != nullptr; }));
  EXPECT_EQ(b.client().FindView(avatar)->transform().position(), Vector3(1, 2, 3));
  b.On([&] { b.client().FindView(avatar)->RPC("Hit", RpcTarget::AllViaServer, 11); });
  ASSERT_TRUE(Until(
      both, [&] { return ReceiverOf(a, avatar)->Count("Hit") == 1 && ReceiverOf(b, avatar)->Count("Hit") == 1; }));
  EXPECT_EQ(ReceiverOf(a, avatar)->calls[0].sender, 2);

  // The master leaves: B becomes master, and A's object goes with A.
  ASSERT_TRUE(a.On([] { return Network::LeaveRoom(); }));
  ASSERT_TRUE(Until(both, [&] { return Ready(a) && b.client().IsMasterClient(); }));
  EXPECT_EQ(b.rec->Only({"OnPlayerLeftRoom", "OnMasterClientSwitched"}),
            (std::vector<std::string>{"OnPlayerLeftRoom Anna", "OnMasterClientSwitched Ben"}));
  EXPECT_EQ(b.client().PlayerList().size(), 1u);
  ASSERT_TRUE(Until(both, [&] { return b.client().FindView(avatar) == nullptr; }));
  EXPECT_TRUE(a.rec->Has("OnLeftRoom"));

  // Asked by this client.
  a.On([] { Network::Disconnect(); });
  ASSERT_TRUE(Until(both, [&] { return Gone(a); }));
  EXPECT_TRUE(a.rec->Has("OnDisconnected ClientRequest"));
  EXPECT_FALSE(a.client().IsConnected());
}

// Two room servers of one region: a device on the other one joins the room, by name and at
// random, through the redirect, without the connection callbacks of a new connection.
TEST(UdpRoomClient, AJoinerOnAnotherServerOfTheRegionIsSentToTheRoomsServer) {
  LocalRoomDirectory directory;
  UdpServerConfig cfg;
  cfg.regions = {{"eu", ""}};
  auto first = std::make_unique<ServerThread>(cfg, ServerConfig{}, true, &directory, 1);
  auto second = std::make_unique<ServerThread>(cfg, ServerConfig{}, true, &directory, 2);
  UdpDevice a = MakeDevice("Anna", "udp://" + first->Address(), false, "eu");
  UdpDevice b = MakeDevice("Ben", "udp://" + second->Address(), false, "eu");
  UdpDevice c = MakeDevice("Cleo", "udp://" + second->Address(), false, "eu");
  const std::vector<const UdpDevice*> all = {&a, &b, &c};
  for (const UdpDevice* d : all) ASSERT_TRUE(d->On([] { return Network::ConnectUsingSettings(); }));
  ASSERT_TRUE(Until(all, [&] { return Ready(a) && Ready(b) && Ready(c); }));
  a.rec->loadOnJoin = b.rec->loadOnJoin = c.rec->loadOnJoin = "GamePlay";
  ASSERT_TRUE(a.On([] { return Network::CreateRoom("R", Options(4), {}); }));
  ASSERT_TRUE(Until(all, [&] { return Joined(a); }));

  ASSERT_TRUE(b.On([] { return Network::JoinRoom("R"); }));
  ASSERT_TRUE(c.On([] { return Network::JoinRandomRoom(); }));
  ASSERT_TRUE(Until(all, [&] { return Joined(b) && Joined(c) && a.client().PlayerList().size() == 3; }));
  for (const UdpDevice* d : {&b, &c}) {
    EXPECT_EQ(d->client().CurrentRoom()->Name(), "R");
    std::vector<std::string> seen = d->rec->Only({"OnConnected", "OnJoined", "OnDisconnected", "OnLeft"});
    EXPECT_EQ(seen, (std::vector<std::string>{"OnConnected", "OnConnectedToMaster", "OnJoinedRoom"}))
        << d->client().NickName();
  }
  // The room works for them as for anyone: a call from the first server's player reaches both.
  ASSERT_TRUE(Until(all, [&] { return ReceiverOf(a, 1) && ReceiverOf(b, 1) && ReceiverOf(c, 1); }));
  a.On([&] { a.client().FindView(1)->RPC("Hit", RpcTarget::Others, 5); });
  ASSERT_TRUE(Until(all, [&] { return ReceiverOf(b, 1)->Count("Hit") == 1 && ReceiverOf(c, 1)->Count("Hit") == 1; }));
  EXPECT_EQ(directory.Places("R"), 3);
}

TEST(UdpRoomClient, ServerStoppingReportsServerShutdownAfterLeavingTheRoom) {
  auto server = RoomServer();
  const std::string address = "udp://" + server->Address();
  UdpDevice a = MakeDevice("Anna", address, false, "eu");
  UdpDevice b = MakeDevice("Ben", address, false, "eu");
  const std::vector<const UdpDevice*> both = {&a, &b};
  for (const UdpDevice* d : both) ASSERT_TRUE(d->On([] { return Network::ConnectUsingSettings(); }));
  ASSERT_TRUE(Until(both, [&] { return Ready(a) && Ready(b); }));
  ASSERT_TRUE(a.On([] { return Network::CreateRoom("R"); }));
  ASSERT_TRUE(Until(both, [&] { return Joined(a); }));
  ASSERT_TRUE(b.On([] { return Network::JoinRoom("R"); }));
  ASSERT_TRUE(Until(both, [&] { return Joined(b); }));

  // The server shuts down as hunt-server does on SIGTERM, waiting for its peers to go.
  std::thread stopper([&] { server->Shutdown(); });
  const bool gone = Until(both, [&] { return Gone(a) && Gone(b); });
  stopper.join();
  ASSERT_TRUE(gone);
  for (const UdpDevice* d : both) {
    EXPECT_EQ(d->rec->Only({"OnLeftRoom", "OnDisconnected"}),
              (std::vector<std::string>{"OnLeftRoom", "OnDisconnected ServerShutdown"}))
        << d->w().name();
    EXPECT_EQ(d->client().LastDisconnectCause(), DisconnectCause::ServerShutdown);
    EXPECT_FALSE(d->client().InRoom());
  }
}

// --- the name server ---------------------------------------------------------------------------------

/// Two regions on their own room servers, "eu" answering pings 60 ms late, and a name server
/// that lists them.
class UdpNameServer : public ::testing::Test {
 protected:
  UdpNameServer() {
    UdpServerConfig slow;
    slow.role = ServerRole::Game;
    slow.pongDelaySeconds = 0.06;
    UdpServerConfig fast;
    fast.role = ServerRole::Game;
    eu_ = std::make_unique<ServerThread>(slow);
    us_ = std::make_unique<ServerThread>(fast);
    UdpServerConfig ns;
    ns.role = ServerRole::NameServer;
    ns.appId = kAppId;
    ns.gameVersions = {kVersion};
    ns.regions = {{"eu", eu_->Address()}, {"us", us_->Address()}};
    names_ = std::make_unique<ServerThread>(ns);
  }
  std::string Address() const { return "udp://" + names_->Address(); }
  std::unique_ptr<ServerThread> eu_, us_, names_;
};

TEST_F(UdpNameServer, BestRegionIsPickedStoredAndReportedAsCloudRegion) {
  UdpDevice a = MakeDevice("Anna", Address(), /*useNameServer=*/true);
  EXPECT_FALSE(a.client().BestRegionSummaryInPreferences().has_value());
  ASSERT_TRUE(a.On([] { return Network::ConnectUsingSettings(); }));
  EXPECT_EQ(a.client().State(), S::ConnectingToNameServer);
  EXPECT_TRUE(a.client().IsConnected());
  EXPECT_FALSE(a.client().IsConnectedAndReady());
  ASSERT_TRUE(Until(
      {&a}, [&] { return Ready(a); }, 8))
      << NetworkClientStateName(a.client().State());

  EXPECT_EQ(a.client().CloudRegion(), "us/*");
  const std::optional<std::string> summary = a.client().BestRegionSummaryInPreferences();
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->rfind("us;us:", 0), 0u) << *summary;
  const std::size_t eu = summary->find(";eu:");
  ASSERT_NE(eu, std::string::npos) << *summary;
  EXPECT_GE(std::stoi(summary->substr(eu + 4)), 50) << *summary;
  EXPECT_EQ(a.rec->Only({"On"}),
            (std::vector<std::string>{"OnRegionListReceived 2", "OnConnected", "OnConnectedToMaster"}));

  // The chosen region is the "us" server: a room made there is found by a client that asks for
  // "us" by code, and not by one in "eu".
  ASSERT_TRUE(a.On([] { return Network::CreateRoom("R"); }));
  ASSERT_TRUE(Until({&a}, [&] { return Joined(a); }));
  UdpDevice b = MakeDevice("Ben", Address(), true);
  UdpDevice c = MakeDevice("Cleo", Address(), true);
  ASSERT_TRUE(b.On([] { return Network::ConnectToRegion("us"); }));
  ASSERT_TRUE(c.On([] { return Network::ConnectToRegion("eu"); }));
  const std::vector<const UdpDevice*> all = {&a, &b, &c};
  ASSERT_TRUE(Until(all, [&] { return Ready(b) && Ready(c); }));
  EXPECT_EQ(b.client().CloudRegion(), "us/*");
  EXPECT_EQ(c.client().CloudRegion(), "eu/*");
  // A region asked for by code is not measured: nothing is stored.
  EXPECT_FALSE(b.client().BestRegionSummaryInPreferences().has_value());
  ASSERT_TRUE(b.On([] { return Network::JoinRoom("R"); }));
  ASSERT_TRUE(c.On([] { return Network::JoinRoom("R"); }));
  // A hears of the joiner after the joiner hears of itself: wait for both.
  EXPECT_TRUE(Until(
      all,
      [&] { return Joined(b) && c.rec->Has("OnJoinRoomFailed RoomNotFound") && a.client().PlayerList().size() == 2; }))
      << "b joined: " << Joined(b) << ", A's players: " << a.client().PlayerList().size();
}

TEST_F(UdpNameServer, DisconnectWhileFindingARegionIsThisClientsRequest) {
  UdpDevice a = MakeDevice("Anna", Address(), true);
  ASSERT_TRUE(a.On([] { return Network::ConnectUsingSettings(); }));
  a.w().Frames(1);
  ASSERT_EQ(a.client().State(), S::ConnectingToNameServer);
  a.On([] { Network::Disconnect(); });
  ASSERT_TRUE(Until({&a}, [&] { return Gone(a); }));
  EXPECT_EQ(a.rec->lines, std::vector<std::string>{"OnDisconnected ClientRequest"});
  EXPECT_FALSE(a.client().BestRegionSummaryInPreferences().has_value());
  // Nothing of the abandoned search is left behind: the next connection goes through.
  ASSERT_TRUE(a.On([] { return Network::ConnectToRegion("eu"); }));
  ASSERT_TRUE(Until({&a}, [&] { return Ready(a); }));
  EXPECT_EQ(a.client().CloudRegion(), "eu/*");
}

struct RefusalCase {
  const char* name;
  std::function<void(UdpDevice&)> setUp;  // changes the settings
  std::function<bool()> connect;          // runs with the device current
  DisconnectCause expected;
  const char* logged;  // a piece of the log line that says why
};

class UdpNameServerRefusals : public UdpNameServer, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(UdpNameServerRefusals, ReportTheirCause) {
  const RefusalCase& c = GetParam();
  UdpDevice d = MakeDevice("Anna", Address(), true);
  c.setUp(d);
  d.On(c.connect);  // may already refuse; the cause follows at a dispatch either way
  ASSERT_TRUE(Until(
      {&d}, [&] { return Gone(d); }, 8))
      << NetworkClientStateName(d.client().State());
  EXPECT_EQ(d.rec->lines, std::vector<std::string>{fmt::format("OnDisconnected {}", DisconnectCauseName(c.expected))});
  EXPECT_EQ(d.client().LastDisconnectCause(), c.expected);
  EXPECT_EQ(d.client().CloudRegion(), "");
  EXPECT_TRUE(d.w().log().ContainsText(c.logged));
  EXPECT_FALSE(d.client().BestRegionSummaryInPreferences().has_value());
}

const RefusalCase kRefusals[] = {
    {"UnknownRegionByCode", [](UdpDevice&) {}, [] { return Network::ConnectToRegion("mars"); },
     DisconnectCause::UnknownRegion, "mars"},
    {"UnknownFixedRegion", [](UdpDevice& d) { d.client().Settings().fixedRegion = "mars"; },
     [] { return Network::ConnectUsingSettings(); }, DisconnectCause::UnknownRegion, "mars"},
    {"EmptyRegionCode", [](UdpDevice&) {}, [] { return Network::ConnectToRegion(""); }, DisconnectCause::UnknownRegion,
     "needs a region code"},
    {"WrongAppId", [](UdpDevice& d) { d.client().Settings().appIdRealtime = "someone-else"; },
     [] { return Network::ConnectUsingSettings(); }, DisconnectCause::InvalidAppId, "InvalidAppId"},
    {"WrongGameVersion", [](UdpDevice& d) { d.client().SetGameVersion("0.9"); },
     [] { return Network::ConnectUsingSettings(); }, DisconnectCause::InvalidGameVersion, "0.9"},
    {"NotAnAddress", [](UdpDevice& d) { d.client().Settings().server = "udp://nowhere"; },
     [] { return Network::ConnectUsingSettings(); }, DisconnectCause::ExceptionOnConnect, "nowhere"},
};

INSTANTIATE_TEST_SUITE_P(Cases, UdpNameServerRefusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

// --- why a room-server connection ended ----------------------------------------------------------------

struct CauseCase {
  const char* name;
  std::function<void(UdpServerConfig&, ServerConfig&)> server;
  std::function<void(UdpDevice&)> setUp;
  /// Runs once the device is connected (not called for cases that never connect).
  std::function<void(UdpDevice&)> act;
  DisconnectCause expected;
};

class UdpDisconnectCauses : public ::testing::TestWithParam<CauseCase> {};

TEST_P(UdpDisconnectCauses, OnDisconnectedTellsThemApart) {
  const CauseCase& c = GetParam();
  UdpServerConfig cfg;
  cfg.gameVersions = {kVersion};
  ServerConfig core;
  core.appId = kAppId;
  if (c.server) c.server(cfg, core);
  auto server = RoomServer(cfg, core);
  UdpDevice d = MakeDevice("Anna", "udp://" + server->Address(), false, "eu");
  if (c.setUp) c.setUp(d);
  d.On([] { Network::ConnectUsingSettings(); });
  if (c.act) {
    ASSERT_TRUE(Until({&d}, [&] { return Ready(d); }));
    c.act(d);
  }
  ASSERT_TRUE(Until(
      {&d}, [&] { return Gone(d); }, 8))
      << NetworkClientStateName(d.client().State());
  EXPECT_EQ(d.rec->Only({"OnDisconnected"}),
            std::vector<std::string>{fmt::format("OnDisconnected {}", DisconnectCauseName(c.expected))});
  EXPECT_EQ(d.client().LastDisconnectCause(), c.expected);
}

const CauseCase kCauses[] = {
    {"AskedByThisClient",
     {},
     {},
     [](UdpDevice& d) { d.On([] { Network::Disconnect(); }); },
     DisconnectCause::ClientRequest},
    {"LinkLost", {}, {}, [](UdpDevice& d) { d.client().SimulateConnectionLoss(); }, DisconnectCause::ClientTimeout},
    {"ServerTimedThisClientOut",
     [](UdpServerConfig& cfg, ServerConfig&) { cfg.limits.peerTimeoutMs = 1000; },
     {},
     [](UdpDevice& d) {
       // The device freezes (no frames, so nothing is sent or acknowledged) until the server
       // dropped it; then it runs again and hears why.
       std::this_thread::sleep_for(std::chrono::milliseconds(2500));
       (void)d;
     },
     DisconnectCause::ServerTimeout},
    {"NotAnAddress",
     {},
     [](UdpDevice& d) { d.client().Settings().server = "udp://nowhere"; },
     {},
     DisconnectCause::ExceptionOnConnect},
    {"ServerFull",
     [](UdpServerConfig&, ServerConfig& core) { core.limits.maxPeers = 0; },
     {},
     {},
     DisconnectCause::ServerFull},
    {"WrongAppId",
     {},
     [](UdpDevice& d) { d.client().Settings().appIdRealtime = "someone-else"; },
     {},
     DisconnectCause::InvalidAppId},
    {"WrongGameVersion",
     {},
     [](UdpDevice& d) { d.client().SetGameVersion("0.9"); },
     {},
     DisconnectCause::InvalidGameVersion},
    {"KickedForBadData",
     [](UdpServerConfig& cfg, ServerConfig&) { cfg.limits.maxPacketBytes = 8 * 1024; },
     {},
     [](UdpDevice& d) {
       // A packet over the server's limit (a single large event travels alone in its packet).
       ASSERT_TRUE(d.On([] { return Network::CreateRoom("R"); }));
       ASSERT_TRUE(Until({&d}, [&] { return Joined(d); }));
       ASSERT_TRUE(d.On([] { return Network::RaiseEvent(1, Value(std::string(12 * 1024, 'x'))); }));
     },
     DisconnectCause::InvalidData},
};

INSTANTIATE_TEST_SUITE_P(Cases, UdpDisconnectCauses, ::testing::ValuesIn(kCauses),
                         [](const ::testing::TestParamInfo<CauseCase>& i) { return std::string(i.param.name); });

// --- the in-process server's regions -----------------------------------------------------------------

TEST(InProcRegions, EveryGameRegionIsServedAndTheSummaryIsBuiltAsTheNameServerBuildsIt) {
  HarnessOptions o;
  o.server.regions = {{"eu", 80}, {"au", 20}, {"us", 40}};
  Harness h(o);
  Device a = AddDevice(h, "A");
  a.client().Settings().fixedRegion.clear();
  ASSERT_TRUE(h.Connect(a.w(), "Anna"));
  EXPECT_EQ(a.client().CloudRegion(), "au");
  EXPECT_EQ(*a.client().BestRegionSummaryInPreferences(), "au;au:20;us:40;eu:80");
  EXPECT_EQ(a.rec->Only({"OnRegionListReceived", "OnConnected"}),
            (std::vector<std::string>{"OnRegionListReceived 3", "OnConnected", "OnConnectedToMaster"}));
  h.On(a.w(), [] { Network::Disconnect(); });
  h.Frames(2);

  // A game region the list does not name is still served here; a code that is no region is not.
  for (const std::string& code : StandardRegionCodes()) {
    ASSERT_TRUE(h.On(a.w(), [&] { return Network::ConnectToRegion(code); })) << code;
    ASSERT_TRUE(h.Until([&] { return a.client().State() == S::ConnectedToMasterServer; }, 2)) << code;
    EXPECT_EQ(a.client().CloudRegion(), code);
    h.On(a.w(), [] { Network::Disconnect(); });
    h.Frames(2);
  }
  a.rec->lines.clear();
  EXPECT_FALSE(h.On(a.w(), [] { return Network::ConnectToRegion("mars"); }));
  h.Frames(1);
  EXPECT_EQ(a.rec->lines, std::vector<std::string>{"OnDisconnected UnknownRegion"});
  EXPECT_TRUE(a.w().log().ContainsText("region \"mars\" is not served"));
  a.rec->lines.clear();
  a.client().Settings().fixedRegion = "none";
  EXPECT_FALSE(h.On(a.w(), [] { return Network::ConnectUsingSettings(); }));
  h.Frames(1);
  EXPECT_EQ(a.rec->lines, std::vector<std::string>{"OnDisconnected UnknownRegion"});
}

// --- the one numbering of disconnect causes ------------------------------------------------------------

TEST(DisconnectCauses, DecoderTakesExactlyTheListedCauses) {
  struct Case {
    int32_t value;
    bool known;
    const char* name;
  };
  const Case cases[] = {{0, true, "None"},
                        {1, true, "ClientRequest"},
                        {7, true, "ClientTimeout"},
                        {8, false, "Unknown"},
                        {31, false, "Unknown"},
                        {32, true, "ServerTimeout"},
                        {33, true, "ExceptionOnConnect"},
                        {37, true, "UnknownRegion"},
                        {38, false, "Unknown"},
                        {-1, false, "Unknown"}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = EncodeEvent(ev::Disconnect{static_cast<DisconnectCause>(c.value), "why"});
    Decoded<ServerEvent> d = DecodeEvent(bytes);
    EXPECT_EQ(d.ok(), c.known) << c.value;
    if (d.ok()) {
      EXPECT_EQ(static_cast<int32_t>(std::get<ev::Disconnect>(*d.value).cause), c.value);
    }
    EXPECT_STREQ(DisconnectCauseName(static_cast<DisconnectCause>(c.value)), c.name);
    EXPECT_EQ(IsKnownDisconnectCause(c.value), c.known);
  }
  // The transport's name for the causes is the same enum.
  static_assert(std::is_same_v<udp::LinkCause, DisconnectCause>);
  EXPECT_STREQ(udp::LinkCauseName(udp::LinkCause::SendBacklog), "SendBacklog");
}

}  // namespace
}  // namespace net::testing
