// Region selection through the name server, and the causes a client is told when its
// connection ends.

#include <fmt/format.h>

#include "net/udp/Framing.h"
#include "net/udp/NameServerClient.h"
#include "tests/net/udp/UdpTestSupport.h"

namespace net::udp::testing {
namespace {

/// Three region servers on loopback, one of them answering pings 120 ms late, and a name
/// server that lists them.
class ThreeRegions : public ::testing::Test {
 protected:
  // The region servers start before the name server is configured, because its region list is
  // built from their addresses. Only slow_ and fast_ get a pong delay, 120 ms and 10 ms; fastest_
  // keeps the default.
  ThreeRegions() {
    UdpServerConfig slowCfg;
    slowCfg.role = ServerRole::Game;
    slowCfg.pongDelaySeconds = 0.12;
    UdpServerConfig fastCfg;
    fastCfg.role = ServerRole::Game;
    fastCfg.pongDelaySeconds = 0.01;
    UdpServerConfig fastestCfg;
    fastestCfg.role = ServerRole::Game;
    slow_ = std::make_unique<ServerThread>(slowCfg);
    fast_ = std::make_unique<ServerThread>(fastCfg);
    fastest_ = std::make_unique<ServerThread>(fastestCfg);
    UdpServerConfig ns;
    ns.role = ServerRole::NameServer;
    ns.appId = "hunt";
    ns.gameVersions = {"1.0"};
    // The regions are listed slowest first, the reverse of the ping order the tests expect, so a
    // client that merely kept the list's order would fail.
    ns.regions = {{"eu", slow_->Address()}, {"us", fast_->Address()}, {"asia", fastest_->Address()}};
    names_ = std::make_unique<ServerThread>(ns);
  }
  // Settings the name server accepts. An empty fixedRegion leaves the choice to the measured
  // pings; a region code makes the client take that region.
  NameServerSettings Settings(std::string fixedRegion = "") const {
    NameServerSettings s;
    s.address = "udp://" + names_->Address();
    s.appId = "hunt";
    s.gameVersion = "1.0";
    s.fixedRegion = std::move(fixedRegion);
    s.pings = 3;
    return s;
  }
  // Members are destroyed in reverse order, so names_ stops before the servers whose addresses it
  // hands out.
  std::unique_ptr<ServerThread> slow_, fast_, fastest_, names_;
};

TEST_F(ThreeRegions, SummaryNamesTheFastestFirstAndTheBestRegionIsPlayable) {
  NameServerClient c(Settings());
  ASSERT_EQ(c.Run(8), NameServerClient::Phase::Done) << c.FailMessage();
  ASSERT_EQ(c.Regions().size(), 3u);
  ASSERT_EQ(c.Pings().size(), 3u);
  EXPECT_EQ(c.Pings()[0].code, "asia");
  EXPECT_EQ(c.Pings()[1].code, "us");
  EXPECT_EQ(c.Pings()[2].code, "eu");
  // The pong is held back for 120 ms, so 100 leaves some slack for timers. There is no upper
  // bound, since a busy machine can only add to the time.
  EXPECT_GE(c.Pings()[2].pingMs, 100);
  const std::string summary = c.Summary();
  // The summary starts with the best region's code, which ends at the first semicolon; entries of
  // the form ";code:" follow.
  EXPECT_EQ(summary.substr(0, summary.find(';')), "asia") << summary;
  EXPECT_NE(summary.find(";eu:"), std::string::npos) << summary;
  // If "us" were missing, find would give npos, which is not less than the position of "eu", so
  // this check also covers its presence.
  EXPECT_LT(summary.find(";us:"), summary.find(";eu:")) << summary;
  EXPECT_EQ(c.Chosen().code, "asia");
  EXPECT_EQ(c.CloudRegion(), "asia/*");
  // The chosen region's server is a room server a client can play on.
  SyncClient player(c.ChosenServer());
  EXPECT_TRUE(player.Connect("p"));
}

TEST_F(ThreeRegions, ExplicitRegionByCodeAndUnknownCode) {
  NameServerClient us(Settings("us"));
  ASSERT_EQ(us.Run(5), NameServerClient::Phase::Done) << us.FailMessage();
  EXPECT_EQ(us.Chosen().address, fast_->Address());
  EXPECT_EQ(us.CloudRegion(), "us/*");
  // A region named in the settings is taken without measuring, so there are no pings to report.
  EXPECT_TRUE(us.Pings().empty());

  NameServerClient unknown(Settings("mars"));
  ASSERT_EQ(unknown.Run(5), NameServerClient::Phase::Failed);
  EXPECT_EQ(unknown.FailCause(), LinkCause::UnknownRegion);
  EXPECT_NE(unknown.FailMessage().find("mars"), std::string::npos) << unknown.FailMessage();
}

// Each half spoils one field of otherwise valid settings, so the reported cause can only come from
// that field.
TEST_F(ThreeRegions, NameServerRefusesWrongAppIdAndVersion) {
  NameServerSettings badApp = Settings();
  badApp.appId = "other";
  NameServerClient a(badApp);
  ASSERT_EQ(a.Run(5), NameServerClient::Phase::Failed);
  EXPECT_EQ(a.FailCause(), LinkCause::InvalidAppId);

  NameServerSettings badVersion = Settings();
  badVersion.gameVersion = "0.9";
  NameServerClient v(badVersion);
  ASSERT_EQ(v.Run(5), NameServerClient::Phase::Failed);
  EXPECT_EQ(v.FailCause(), LinkCause::InvalidGameVersion);
}

TEST(UdpRegions, DefaultServerListsEveryGameRegionAtItself) {
  UdpServerConfig cfg;
  // An empty address stands for the server itself: the client below gets the server's own address
  // for each region.
  for (const std::string& code : GameRegionCodes()) cfg.regions.push_back({code, ""});
  ServerThread server(cfg);
  NameServerSettings s;
  s.address = server.Address();
  s.fixedRegion = "rue";
  NameServerClient c(s);
  ASSERT_EQ(c.Run(5), NameServerClient::Phase::Done) << c.FailMessage();
  ASSERT_EQ(c.Regions().size(), 12u);
  for (const RegionEntry& r : c.Regions()) EXPECT_EQ(r.address, server.Address());
  EXPECT_EQ(c.ChosenServer(), "udp://" + server.Address());
}

// A region shared by several servers (a cluster's, or this machine's shards): every request gets
// the next of them; a region with one server always gets it.
TEST(UdpRegions, ServersSharingARegionAreHandedOutInTurn) {
  UdpServerConfig cfg;
  cfg.role = ServerRole::NameServer;
  cfg.regions = {{"eu", "127.0.0.1:6001,127.0.0.1:6002,127.0.0.1:6003"}, {"us", "127.0.0.1:7001"}};
  ServerThread server(cfg);
  std::vector<std::string> eu, us;
  // A new client each round makes a new request. Four rounds over three "eu" servers give 6001,
  // 6002, 6003 and then 6001 again, which shows the wrap-around.
  for (int i = 0; i < 4; ++i) {
    NameServerSettings s;
    s.address = server.Address();
    s.fixedRegion = "eu";
    NameServerClient c(s);
    ASSERT_EQ(c.Run(5), NameServerClient::Phase::Done) << c.FailMessage();
    ASSERT_EQ(c.Regions().size(), 2u);
    eu.push_back(c.Regions()[0].address);
    us.push_back(c.Regions()[1].address);
  }
  EXPECT_EQ(eu, (std::vector<std::string>{"127.0.0.1:6001", "127.0.0.1:6002", "127.0.0.1:6003", "127.0.0.1:6001"}));
  EXPECT_EQ(us, std::vector<std::string>(4, "127.0.0.1:7001"));
}

// --- disconnect causes ---------------------------------------------------------------------------

struct CauseCase {
  const char* name;
  LinkCause expected;
  // Must set `client` to a new SyncClient, which the test then owns, and bring about the end of
  // its link. It may also replace or reset `server`. An ASSERT that fails in here returns from the
  // lambda only; the test body goes on.
  std::function<void(SyncClient*& client, std::unique_ptr<ServerThread>& server)> act;
};

class UdpCauses : public ::testing::TestWithParam<CauseCase> {};

TEST_P(UdpCauses, TheClientIsToldWhy) {
  UdpServerConfig cfg;
  cfg.gameVersions = {"1.0"};
  ServerConfig core;
  core.appId = "hunt";
  // The two checks are configured in different places: the accepted game versions in the UDP
  // config, the app id in the core config.
  auto server = std::make_unique<ServerThread>(cfg, core);
  SyncClient* client = nullptr;
  GetParam().act(client, server);
  ASSERT_NE(client, nullptr);
  // Declared after `server`, so the client is destroyed first, while the server, if there still is
  // one, exists.
  std::unique_ptr<SyncClient> owned(client);
  // Six seconds has to outlast the slowest cause still pending when act returns, such as the 1.5 s
  // peer time-out of ClientTimeout.
  ASSERT_TRUE(client->WaitClosed(6));
  EXPECT_EQ(client->link->CloseCause(), GetParam().expected)
      << LinkCauseName(client->link->CloseCause()) << ": " << client->link->CloseMessage();
  // The link handed out a Disconnect event with the same cause, unless this client asked.
  if (GetParam().expected != LinkCause::ClientRequest) {
    // The link is closed by now, so the event should already be there and a short wait is enough.
    auto bye = client->Wait<ev::Disconnect>(0.1);
    ASSERT_TRUE(bye);
    // The event and the link use different enum types for the cause. They are compared as numbers,
    // so both enums must keep the same values for these causes.
    EXPECT_EQ(static_cast<int32_t>(bye->cause), static_cast<int32_t>(GetParam().expected));
  }
}

const CauseCase kCauses[] = {
    {"AskedByThisClient", LinkCause::ClientRequest,
     [](SyncClient*& c, std::unique_ptr<ServerThread>& s) {
       c = new SyncClient(s->Address());
       ASSERT_TRUE(c->Connect("a"));
       c->link->Disconnect();
     }},
    {"NobodyListening", LinkCause::ExceptionOnConnect,
     [](SyncClient*& c, std::unique_ptr<ServerThread>& s) {
       // Copied first, because the server that supplies the address is destroyed on the next line.
       const std::string address = s->Address();
       s.reset();  // the port is free again: nobody answers
       UdpClientOptions o;
       o.connectTimeoutSeconds = 0.5;
       c = new SyncClient(address, o);
     }},
    {"NotAnAddress", LinkCause::ExceptionOnConnect,
     [](SyncClient*& c, std::unique_ptr<ServerThread>&) { c = new SyncClient("udp://nowhere"); }},
    {"InvalidAppId", LinkCause::InvalidAppId,
     [](SyncClient*& c, std::unique_ptr<ServerThread>& s) {
       c = new SyncClient(s->Address());
       // Waits for the link only, so that the Connect operation can be sent by hand with a wrong
       // app id.
       ASSERT_TRUE(c->WaitConnected());
       c->Op(op::Connect{"someone-else", "1.0", "u", "n"});
     }},
    {"InvalidGameVersion", LinkCause::InvalidGameVersion,
     [](SyncClient*& c, std::unique_ptr<ServerThread>& s) {
       c = new SyncClient(s->Address());
       ASSERT_TRUE(c->WaitConnected());
       // The app id is right here and only the version is wrong, so the refusal cannot be about
       // the app id.
       c->Op(op::Connect{"hunt", "0.1", "u", "n"});
     }},
    {"KickedForBadData", LinkCause::InvalidData,
     [](SyncClient*& c, std::unique_ptr<ServerThread>& s) {
       c = new SyncClient(s->Address());
       ASSERT_TRUE(c->Connect("k"));
       // 0x93 announces a MessagePack array of three elements, but only one, 0x01, follows.
       c->Raw(std::vector<uint8_t>{0x93, 0x01});  // a truncated envelope
     }},
    {"ServerShutdown", LinkCause::ServerShutdown,
     [](SyncClient*& c, std::unique_ptr<ServerThread>& s) {
       c = new SyncClient(s->Address());
       ASSERT_TRUE(c->Connect("s"));
       // Shutdown runs on its own thread so that this one can keep stepping the client, which has
       // to service its link to hear the cause.
       std::thread t([&] { s->Shutdown(); });
       const double end = Seconds() + 2;
       while (Seconds() < end && c->link->State() != LinkState::Disconnected) c->Step();
       // The thread uses `s` by reference, so it must end before the lambda returns. No ASSERT may
       // come between its start and this join: an early return would destroy a joinable thread and
       // terminate the process.
       t.join();
     }},
    {"ClientTimeout", LinkCause::ClientTimeout,
     [](SyncClient*& c, std::unique_ptr<ServerThread>& s) {
       UdpClientOptions o;
       o.peerTimeoutMs = 1500;
       c = new SyncClient(s->Address(), o);
       ASSERT_TRUE(c->Connect("t"));
       s->Stop();  // the server process freezes: its socket stays, nobody answers
     }},
    {"ServerTimeout", LinkCause::ServerTimeout,
     [](SyncClient*& c, std::unique_ptr<ServerThread>& s) {
       // Replaces the fixture's server with one that gives up on a silent peer after about a
       // second.
       UdpServerConfig cfg;
       cfg.limits.peerTimeoutMs = 1000;
       s = std::make_unique<ServerThread>(cfg);
       // A watcher shares a room with the client, so that it hears when the server drops it.
       SyncClient watcher(s->Address());
       ASSERT_TRUE(watcher.Connect("w"));
       op::CreateRoom cr;
       cr.roomName = "quiet";
       watcher.Op(cr);
       ASSERT_TRUE(watcher.Wait<ev::JoinedRoom>());
       c = new SyncClient(s->Address());
       ASSERT_TRUE(c->Connect("z"));
       c->Op(op::JoinRoom{"quiet", std::nullopt});
       ASSERT_TRUE(c->Wait<ev::JoinedRoom>());
       // This client goes silent (no Service) until the server dropped it, then speaks again.
       ASSERT_TRUE(watcher.Wait<ev::PlayerLeft>(20));
       // By now the server has dropped this client, but the client has not serviced its link and
       // does not know it. The test's WaitClosed services the link again and learns the cause.
       c->Op(op::JoinLobby{});
     }},
};

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, UdpCauses, ::testing::ValuesIn(kCauses),
                         [](const ::testing::TestParamInfo<CauseCase>& i) { return std::string(i.param.name); });

// --- framing ---------------------------------------------------------------------------------------

TEST(UdpFraming, SplitsWhatWasJoinedAndRefusesBrokenPacketsWhole) {
  std::vector<uint8_t> packet;
  // The sizes need length prefixes of one, two and three bytes at seven bits per byte, so the
  // packet is 4 + 202 + 70003 = 70209 bytes long.
  const std::vector<uint8_t> a(3, 1), b(200, 2), c(70000, 3);
  AppendFrame(packet, a);
  AppendFrame(packet, b);
  AppendFrame(packet, c);
  EXPECT_EQ(packet.size(), FrameSize(3) + FrameSize(200) + FrameSize(70000));
  SplitResult ok = SplitFrames(packet, 1 << 20);
  ASSERT_TRUE(ok.ok()) << ok.error;
  ASSERT_EQ(ok.messages.size(), 3u);
  EXPECT_TRUE(std::equal(ok.messages[2].begin(), ok.messages[2].end(), c.begin(), c.end()));

  struct Bad {
    const char* name;
    std::vector<uint8_t> bytes;
    std::size_t limit;
  };
  std::vector<uint8_t> truncated = packet;
  // Only the third frame is cut short; the two before it stay whole and must still not be handed
  // out.
  truncated.pop_back();
  std::vector<uint8_t> goodThenZero;
  AppendFrame(goodThenZero, a);
  goodThenZero.push_back(0);
  const Bad bad[] = {
      {"empty", {}, 1024},
      {"truncated last frame", truncated, 1 << 20},
      {"zero-length frame after a good one", goodThenZero, 1024},
      {"length varint never ends", {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 1024},
      {"length in a longer form than it needs (3 as 0x83 0x00)", {0x83, 0x00, 1, 2, 3}, 1024},
      {"frame over the limit", packet, 1000},
  };
  // A broken packet yields no messages even when good frames come first. With the limit of 1000,
  // frames a and b (3 and 200 bytes) would pass, but c with 70000 spoils the packet.
  for (const Bad& x : bad) {
    SplitResult r = SplitFrames(x.bytes, x.limit);
    EXPECT_FALSE(r.ok()) << x.name;
    EXPECT_TRUE(r.messages.empty()) << x.name;
  }
}

TEST(UdpAddresses, HostAndPortAreReadOrRefused) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
  };
  const Case cases[] = {
      {"udp://10.0.0.1:5055", true, "10.0.0.1", 5055},
      {"game.example:7", true, "game.example", 7},
      {"[::1]:5056", true, "::1", 5056},
      {"::1:5056", false, "", 0},     // IPv6 without brackets
      {"[[::1]:5056", false, "", 0},  // a bracket inside the host
      {"a]b:1", false, "", 0},
      {"host:", false, "", 0},
      {":5055", false, "", 0},
      {"host:65536", false, "", 0},
      {"host:5x", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string host;
    uint16_t port = 0;
    EXPECT_EQ(ParseHostPort(c.text, host, port), c.ok) << c.text;
    // The outputs are checked only on success; for refused text the test says nothing about what
    // they hold. "host:65536" is refused because the port is one more than a uint16_t can hold.
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
}

}  // namespace
}  // namespace net::udp::testing
