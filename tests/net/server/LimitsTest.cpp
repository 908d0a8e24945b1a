// Limits and hostile input: the offender gets a clear error (or is disconnected with a cause for
// undecodable data) and the other players lose nothing.

#include <gtest/gtest.h>

#include "tests/net/server/TestClient.h"

namespace net::testing {
namespace {

ServerConfig Tight() {
  ServerConfig c;
  c.limits.maxMessageBytes = 512;
  c.limits.eventsPerSecond = 10;
  c.limits.eventBurst = 20;
  c.limits.maxPropertiesPerTarget = 4;
  c.limits.maxPropertyValueBytes = 64;
  c.limits.maxPropertyBytesPerTarget = 160;
  c.limits.maxRoomNameLength = 16;
  c.limits.maxNickNameLength = 8;
  return c;
}

op::RaiseEvent Say(const std::string& text) {
  op::RaiseEvent e;
  e.code = 1;
  e.data = Value(text);
  return e;
}

class Limits : public ServerFixture {
 protected:
  Limits() : ServerFixture(Tight()) {}

  void SetUp() override {
    a_ = &Connect("a");
    b_ = &Connect("b");
    Create(*a_, "R");
    ASSERT_TRUE(Join(*b_, "R"));
    ClearAll();
  }

  /// b still hears a and a still hears b.
  void ExpectRoomStillWorks() {
    ClearAll();
    a_->Send(Say("from a"));
    b_->Send(Say("from b"));
    Step(1.0);
    ASSERT_EQ(b_->Events().size(), 1u);
    EXPECT_EQ(b_->Events()[0].data, Value("from a"));
    ASSERT_EQ(a_->Events().size(), 1u);
    EXPECT_EQ(a_->Events()[0].data, Value("from b"));
  }

  TestClient* a_ = nullptr;
  TestClient* b_ = nullptr;
};

TEST_F(Limits, OversizedMessageIsRefusedAndTheSenderStays) {
  a_->Send(Say(std::string(600, 'x')));
  Step();
  ASSERT_NE(a_->Last<ev::Error>(), nullptr);
  EXPECT_EQ(a_->Last<ev::Error>()->code, ErrorCode::MessageTooLarge);
  EXPECT_EQ(b_->Events().size(), 0u);
  EXPECT_TRUE(a_->link().IsConnected());
  ExpectRoomStillWorks();
}

TEST_F(Limits, FloodBeyondTheRateIsDroppedWithOneError) {
  for (int i = 0; i < 100; ++i) a_->Send(Say(std::to_string(i)));
  Step();
  auto got = b_->Events();
  ASSERT_EQ(got.size(), 20u) << "the burst passes, the rest is dropped";
  EXPECT_EQ(got.front().data, Value("0"));
  EXPECT_EQ(got.back().data, Value("19"));
  auto errors = a_->All<ev::Error>();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, ErrorCode::RateLimited);
  EXPECT_EQ(server_.Stats().rateLimited, 80u);

  // b's own traffic is untouched, and a recovers at the configured rate.
  b_->Send(Say("b meanwhile"));
  Step();
  ASSERT_EQ(a_->Events().size(), 1u);
  ClearAll();
  Step(1.0);
  for (int i = 0; i < 15; ++i) a_->Send(Say("later"));
  Step();
  EXPECT_EQ(b_->Events().size(), 10u);
}

TEST_F(Limits, AClientCannotSpeakForAnother) {
  // Fields no operation has (a "sender") are ignored; the server stamps the real one.
  Hashtable body{{1, Value(9)}, {2, Value("forged")}, {7, Value(b_->actor)}, {99, Value::Player(b_->actor)}};
  a_->SendRaw(EncodeValue(
      Value(ValueArray{Value(kProtocolVersion), Value(static_cast<int32_t>(OpKind::RaiseEvent)), Value(body)})));
  // An event message sent to the server as if it came from b is not an operation at all.
  a_->SendRaw(EncodeEvent(ev::Event{9, Value("forged event"), b_->actor}));
  Step();
  auto got = b_->Events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, Value("forged"));
  EXPECT_EQ(got[0].sender, a_->actor);
  ASSERT_NE(a_->Last<ev::Error>(), nullptr);
  EXPECT_EQ(a_->Last<ev::Error>()->code, ErrorCode::InvalidOperation);
  ExpectRoomStillWorks();
}

TEST_F(Limits, UndecodableBytesCloseOnlyThatConnectionWithACause) {
  TestClient& c = Connect("c");
  ASSERT_TRUE(Join(c, "R"));
  ClearAll();
  c.SendRaw({0xc1, 0xff, 0x00});
  Step();
  ASSERT_NE(c.Last<ev::Disconnect>(), nullptr);
  EXPECT_EQ(c.Last<ev::Disconnect>()->cause, DisconnectCause::InvalidData);
  EXPECT_EQ(c.link().State(), LinkState::Disconnected);
  ASSERT_NE(a_->Last<ev::PlayerLeft>(), nullptr);
  EXPECT_EQ(a_->Last<ev::PlayerLeft>()->actorNumber, c.actor);
  EXPECT_EQ(server_.Stats().badDataDisconnects, 1u);
  ExpectRoomStillWorks();
}

TEST_F(Limits, AnotherProtocolVersionIsDisconnectedWithItsCause) {
  TestClient& c = Connect("c");
  c.SendRaw(EncodeValue(Value(ValueArray{Value(kProtocolVersion + 1), Value(10), Value(Hashtable{})})));
  Step();
  ASSERT_NE(c.Last<ev::Disconnect>(), nullptr);
  EXPECT_EQ(c.Last<ev::Disconnect>()->cause, DisconnectCause::ProtocolMismatch);
  EXPECT_EQ(server_.Stats().peers, 2u);
}

// Messages the server refuses still count against the sender's operations: a flood of them
// gets the burst's worth of answers and one RateLimited error, not an answer each.
TEST_F(Limits, RefusedMessagesCountAgainstTheOperationRate) {
  const std::vector<uint8_t> unknownKind =
      EncodeValue(Value(ValueArray{Value(kProtocolVersion), Value(99), Value(Hashtable{})}));
  const std::vector<uint8_t> oversized = EncodeOperation(Say(std::string(600, 'x')));
  for (const auto* bytes : {&unknownKind, &oversized}) {
    TestClient& c = Connect("c");
    Step(10.0);  // a full bucket
    c.Clear();
    for (int i = 0; i < 500; ++i) c.SendRaw(*bytes);
    Step();
    const auto errors = c.All<ev::Error>();
    const auto limited = std::count_if(errors.begin(), errors.end(),
                                       [](const ev::Error& e) { return e.code == ErrorCode::RateLimited; });
    EXPECT_EQ(limited, 1);
    EXPECT_LE(errors.size(), static_cast<std::size_t>(ServerLimits{}.operationBurst) + 1);
    EXPECT_TRUE(c.link().IsConnected());
  }
  ExpectRoomStillWorks();
}

TEST_F(Limits, PropertyLimitsRefuseTheWholeUpdate) {
  a_->Send(op::SetProperties{
      0, {{"a", Value(1)}, {"b", Value(2)}, {"c", Value(3)}, {"d", Value(4)}, {"e", Value(5)}}, {}, {}, {}});
  a_->Send(op::SetProperties{b_->actor, {{"Team", Value(std::string(100, 'x'))}}, {}, {}, {}});
  a_->Send(op::SetProperties{0, {{std::string(100, 'k'), Value(1)}}, {}, {}, {}});
  a_->Send(op::SetProperties{42, {{"Kills", Value(1)}}, {}, {}, {}});
  Step();
  auto refused = a_->All<ev::PropertiesRefused>();
  ASSERT_EQ(refused.size(), 4u);
  EXPECT_EQ(refused[0].code, ErrorCode::LimitExceeded);
  EXPECT_EQ(refused[1].code, ErrorCode::LimitExceeded);
  EXPECT_EQ(refused[2].code, ErrorCode::LimitExceeded);
  EXPECT_EQ(refused[3].code, ErrorCode::ActorNotFound);
  EXPECT_EQ(b_->Count<ev::PropertiesChanged>(), 0u);
  EXPECT_TRUE(server_.FindRoom("R")->properties.empty());

  // Four keys fit; removing one makes room for another.
  a_->Send(op::SetProperties{0, {{"a", Value(1)}, {"b", Value(2)}, {"c", Value(3)}, {"d", Value(4)}}, {}, {}, {}});
  a_->Send(op::SetProperties{0, {{"a", Value()}, {"e", Value(5)}}, {}, {}, {}});
  Step();
  EXPECT_EQ(b_->Count<ev::PropertiesChanged>(), 2u);
  EXPECT_EQ(server_.FindRoom("R")->properties.size(), 4u);
}

// The encoded size of all of one target's properties is bounded too, so that what a newcomer
// receives about the room and its players stays decodable.
TEST_F(Limits, PropertyBytesPerTargetAreBounded) {
  const Value fifty(std::string(50, 'x'));  // one key of 1 char and this: 54 bytes in a map
  struct Update {
    ActorNumber target;
    Hashtable update;
    bool accepted;
  };
  const std::vector<Update> updates = {
      {0, {{"a", fifty}, {"b", fifty}, {"c", fifty}}, false},  // 163 bytes at once
      {0, {{"a", fifty}, {"b", fifty}}, true},
      {0, {{"c", fifty}}, false},                                      // a third on top
      {0, {{"a", Value(std::string(49, 'y'))}}, true},                 // replacing one counts its new size only
      {0, {{"a", Value()}, {"c", fifty}}, true},                       // removing one makes room
      {b_->actor, {{"a", fifty}, {"b", fifty}, {"c", fifty}}, false},  // players are targets too
      {b_->actor, {{"a", fifty}, {"b", fifty}}, true},
  };
  for (const Update& s : updates) {
    a_->Clear();
    a_->Send(op::SetProperties{s.target, s.update, {}, {}, {}});
    Step();
    const auto* refused = a_->Last<ev::PropertiesRefused>();
    EXPECT_EQ(refused == nullptr, s.accepted) << s.update.ToString();
    if (refused) {
      EXPECT_EQ(refused->code, ErrorCode::LimitExceeded);
      EXPECT_NE(refused->message.find("160"), std::string::npos) << refused->message;
    }
  }
  EXPECT_EQ(server_.FindRoom("R")->properties, (Hashtable{{"b", fifty}, {"c", fifty}}));

  // A room created with too much is not created.
  TestClient& c = Connect("c");
  c.Send(op::CreateRoom{"Heavy", {}, {{"a", fifty}, {"b", fifty}, {"c", fifty}}});
  Step();
  ASSERT_NE(c.Last<ev::CreateRoomFailed>(), nullptr);
  EXPECT_EQ(c.Last<ev::CreateRoomFailed>()->code, ErrorCode::LimitExceeded);
  EXPECT_FALSE(server_.FindRoom("Heavy").has_value());
  ExpectRoomStillWorks();
}

TEST_F(Limits, NamesAndRoomOptionsAreBounded) {
  TestClient& c = Connect("c");
  c.Send(op::CreateRoom{std::string(17, 'r'), {}, {}});
  RoomOptions huge;
  huge.maxPlayers = 200;  // over the server's cap of 32
  c.Send(op::CreateRoom{"big", huge, {}});
  Step();
  auto failed = c.All<ev::CreateRoomFailed>();
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].code, ErrorCode::LimitExceeded);
  EXPECT_EQ(failed[1].code, ErrorCode::LimitExceeded);

  clients_.push_back(std::make_unique<TestClient>(hub_, "long"));
  TestClient& d = *clients_.back();
  Step();
  d.Send(op::Connect{"", "1.0", "", "a-very-long-nick"});
  Step();
  EXPECT_EQ(d.Count<ev::ConnectedToMaster>(), 0u);
  ASSERT_NE(d.Last<ev::Error>(), nullptr);
  EXPECT_EQ(d.Last<ev::Error>()->code, ErrorCode::LimitExceeded);
}

TEST_F(Limits, StatsCountTraffic) {
  ExpectRoomStillWorks();
  ServerStats st = server_.Stats();
  EXPECT_EQ(st.rooms, 1u);
  EXPECT_EQ(st.players, 2u);
  EXPECT_EQ(st.peers, 2u);
  EXPECT_GE(st.eventsRelayed, 2u);
  EXPECT_GT(st.bytesIn, 0u);
  EXPECT_GT(st.bytesOut, 0u);
  const std::string line = FormatStatsLine(st);
  EXPECT_NE(line.find("rooms 1/1024 players 2"), std::string::npos) << line;
  EXPECT_NE(line.find("of 256.0 MB"), std::string::npos) << line;
}

/// A server fixture with a configuration of the test's own, for parameterised tests.
struct ServerWith : ServerFixture {
  explicit ServerWith(ServerConfig config) : ServerFixture(std::move(config)) {}
  void TestBody() override {}
  using ServerFixture::Connect;
  using ServerFixture::Create;
  using ServerFixture::Join;
  using ServerFixture::server_;
  using ServerFixture::Step;
};

// Rooms outlive their creator (for the empty-room time to live), so creating them is
// rate-limited per connection and per source address: a client creating rooms in a loop, alone
// or with others from its address, is stopped while everyone else still creates and joins.
struct RoomLoopCase {
  const char* name;
  std::vector<std::string> addresses;  // the looping clients' source addresses
  bool exemptLoopback;
  int created;  // rooms made before the first refusal
};

class RoomCreationRate : public ::testing::TestWithParam<RoomLoopCase> {};

TEST_P(RoomCreationRate, LoopIsStoppedAtItsCapWhileOthersStillPlay) {
  const RoomLoopCase& c = GetParam();
  ServerConfig config;
  config.limits.roomsPerPeerPerMinute = 6;  // one every 10 s
  config.limits.roomBurstPerPeer = 3;
  config.limits.roomsPerAddressPerMinute = 12;
  config.limits.roomBurstPerAddress = 5;
  config.exemptLoopback = c.exemptLoopback;
  ServerWith f(config);
  std::vector<TestClient*> loopers;
  for (std::size_t i = 0; i < c.addresses.size(); ++i)
    loopers.push_back(&f.Connect("loop" + std::to_string(i), "1.0", c.addresses[i]));

  // Create, leave, create again, the loopers taking turns, until the first refusal.
  int created = 0;
  for (int i = 0; i < 40; ++i) {
    TestClient& l = *loopers[static_cast<std::size_t>(i) % loopers.size()];
    l.Clear();
    l.Send(op::CreateRoom{"loop-" + std::to_string(i), {}, {}});
    f.Step();
    if (const auto* fail = l.Last<ev::CreateRoomFailed>()) {
      EXPECT_EQ(fail->code, ErrorCode::RateLimited) << fail->message;
      break;
    }
    ASSERT_NE(l.Last<ev::JoinedRoom>(), nullptr);
    ++created;
    l.Send(op::LeaveRoom{});
    f.Step();
  }
  EXPECT_EQ(created, c.created);
  EXPECT_EQ(f.server_.Stats().roomCreatesRefused, 1u);

  TestClient& other = f.Connect("other", "1.0", "10.9.9.9:1");
  f.Create(other, "other");
  TestClient& joiner = f.Connect("joiner", "1.0", "10.9.9.10:1");
  EXPECT_TRUE(f.Join(joiner, "other"));

  // The bucket refills: ten seconds later the first looper may create one room again.
  f.Step(10.0);
  loopers[0]->Clear();
  loopers[0]->Send(op::CreateRoom{"later", {}, {}});
  f.Step();
  EXPECT_NE(loopers[0]->Last<ev::JoinedRoom>(), nullptr);
}

const RoomLoopCase kRoomLoops[] = {
    {"OneClient", {"10.0.0.1:4000"}, false, 3},
    {"FourClientsOfOneAddress", {"10.0.0.2:4000", "10.0.0.2:4001", "10.0.0.2:4002", "10.0.0.2:4003"}, false, 5},
    {"LoopbackExemptFromTheAddressCap", {"127.0.0.1:4000", "127.0.0.1:4001", "127.0.0.1:4002"}, true, 9},
};
INSTANTIATE_TEST_SUITE_P(Cases, RoomCreationRate, ::testing::ValuesIn(kRoomLoops),
                         [](const ::testing::TestParamInfo<RoomLoopCase>& i) { return std::string(i.param.name); });

// All rooms' caches together have a cap: an event past it is refused with an error and reaches
// nobody, what is cached stays (late joiners get every accepted entry), and room is made again
// when entries go.
TEST(ServerCache, TotalCapRefusesNewEntriesAndEvictsNothing) {
  ServerConfig config;
  config.limits.maxCacheBytesTotal = 2500;
  ServerWith f(config);
  TestClient& a = f.Connect("a");
  TestClient& b = f.Connect("b");
  TestClient& watcher = f.Connect("w");
  f.Create(a, "A");
  f.Create(b, "B");
  ASSERT_TRUE(f.Join(watcher, "B"));
  auto cached = [](int32_t key, char fill) {
    return op::RaiseEvent{202, Value(std::string(1000, fill)), ReceiverGroup::Others,
                          {},  EventCaching::AddToRoomCache,   key};
  };
  a.Send(cached(1, 'a'));
  a.Send(cached(2, 'a'));
  f.Step();
  EXPECT_EQ(f.server_.Stats().cachedEvents, 2u);

  watcher.Clear();
  b.Clear();
  b.Send(cached(3, 'b'));  // room B has room of its own, but the server's cache is full
  f.Step();
  ASSERT_NE(b.Last<ev::Error>(), nullptr);
  EXPECT_EQ(b.Last<ev::Error>()->code, ErrorCode::LimitExceeded);
  EXPECT_NE(b.Last<ev::Error>()->message.find("server's event cache"), std::string::npos);
  EXPECT_TRUE(watcher.Events().empty()) << "a refused event is not relayed";
  EXPECT_EQ(f.server_.Stats().cacheRefused, 1u);

  TestClient& late = f.Connect("late");
  ASSERT_TRUE(f.Join(late, "A"));
  EXPECT_EQ(late.Events().size(), 2u) << "nothing cached was evicted";

  a.Send(op::RaiseEvent{204, Value(), ReceiverGroup::Others, {}, EventCaching::RemoveFromRoomCache, 1});
  f.Step();
  b.Clear();
  b.Send(cached(3, 'b'));
  f.Step();
  EXPECT_EQ(b.Last<ev::Error>(), nullptr);
  EXPECT_EQ(f.server_.FindRoom("B")->cachedEvents, 1u);
  const ServerStats st = f.server_.Stats();
  EXPECT_EQ(st.cacheBytes, f.server_.FindRoom("A")->cacheBytes + f.server_.FindRoom("B")->cacheBytes);
  EXPECT_EQ(st.maxCacheBytesTotal, 2500u);
}

TEST(ServerConfigTest, WrongAppIdIsDisconnected) {
  ServerConfig config;
  config.appId = "hunt";
  LoopbackHub hub;
  ServerCore server(hub, config);
  hub.AttachServer(server);
  auto link = hub.Connect();
  hub.Pump(0.01);
  ASSERT_TRUE(link->IsConnected());
  link->Send(EncodeOperation(op::Connect{"other", "1.0", "", "x"}), true);
  hub.Pump(0.02);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(link->Poll(bytes));
  Decoded<ServerEvent> d = DecodeEvent(bytes);
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(std::holds_alternative<ev::Disconnect>(*d.value));
  EXPECT_EQ(std::get<ev::Disconnect>(*d.value).cause, DisconnectCause::InvalidAppId);
  EXPECT_EQ(link->State(), LinkState::Disconnected);
}

}  // namespace
}  // namespace net::testing
