// State that one client stores on the server and the server hands on to others (properties in
// JoinedRoom, PlayerEntered and the lobby list; the lobby list itself) must always reach them in
// a form they can decode, and lobby deltas must leave every member with the server's list.
// TestClient::Drain fails the test on any message that does not decode with the default limits.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "tests/net/server/TestClient.h"

namespace net::testing {
namespace {

/// An array nested `levels` deep around a single int: [[[...[1]...]]].
Value Nested(int levels) {
  Value v(1);
  for (int i = 0; i < levels; ++i) v = Value(ValueArray{std::move(v)});
  return v;
}

/// The room list a lobby member holds after applying every update it got, the way the client
/// does: a full list replaces, changed entries are applied before removed names.
std::set<std::string> ApplyLobby(const TestClient& c) {
  std::set<std::string> rooms;
  for (const auto& up : c.All<ev::RoomListUpdate>()) {
    if (up.fullList) rooms.clear();
    for (const auto& e : up.changed) rooms.insert(e.name);
    for (const auto& n : up.removed) rooms.erase(n);
  }
  return rooms;
}

using RelayedState = ServerFixture;

// The deepest carrier of a property value is JoinedRoom (players array, player map, properties
// map) and the lobby list (changed array, entry map, properties map): five levels above the
// value, where an update puts it only three deep. A value that fits in the update but not in
// those would make every later joiner, and every lobby member, drop the message.
TEST_F(RelayedState, PropertiesTooDeepForTheRoomsJoinersAndTheLobbyAreRefused) {
  TestClient& lobby = Connect("lobby");
  lobby.Send(op::JoinLobby{});
  TestClient& a = Connect("a");
  RoomOptions o;
  o.lobbyPropertyKeys = {"deep"};
  Create(a, "R", o);
  Step();
  ClearAll();

  const int tooDeep = static_cast<int>(WireLimits{}.maxDepth) - 3;  // fits an update exactly
  const int deepest = static_cast<int>(WireLimits{}.maxDepth) - 5;  // fits every carrier
  struct Case {
    ActorNumber target;
    const char* what;
  };
  for (const Case& c : {Case{0, "room"}, Case{1, "player"}}) {
    SCOPED_TRACE(c.what);
    a.Clear();
    a.Send(op::SetProperties{c.target, {{"deep", Nested(tooDeep)}}, {}, {}, {}});
    Step();
    ASSERT_NE(a.Last<ev::PropertiesRefused>(), nullptr);
    EXPECT_EQ(a.Last<ev::PropertiesRefused>()->code, ErrorCode::LimitExceeded);
    EXPECT_EQ(a.Count<ev::PropertiesChanged>(), 0u);

    a.Send(op::SetProperties{c.target, {{"deep", Nested(deepest)}}, {}, {}, {}});
    Step();
    ASSERT_NE(a.Last<ev::PropertiesChanged>(), nullptr);
  }
  // Creating a room with such a property is refused the same way.
  TestClient& d = Connect("d");
  d.Send(op::CreateRoom{"S", {}, {{"deep", Nested(tooDeep)}}});
  Step();
  ASSERT_NE(d.Last<ev::CreateRoomFailed>(), nullptr);
  EXPECT_EQ(d.Last<ev::CreateRoomFailed>()->code, ErrorCode::LimitExceeded);

  // What was accepted reaches a joiner, the others and the lobby intact.
  TestClient& b = Connect("b");
  ASSERT_TRUE(Join(b, "R"));
  const auto* joined = b.Last<ev::JoinedRoom>();
  EXPECT_EQ(*joined->properties.Find("deep"), Nested(deepest));
  ASSERT_EQ(joined->players.size(), 2u);
  EXPECT_EQ(*joined->players[0].properties.Find("deep"), Nested(deepest));
  ASSERT_NE(a.Last<ev::PlayerEntered>(), nullptr);
  bool listed = false;
  for (const auto& up : lobby.All<ev::RoomListUpdate>())
    for (const auto& e : up.changed)
      if (e.name == "R" && e.properties.Find("deep")) listed = *e.properties.Find("deep") == Nested(deepest);
  EXPECT_TRUE(listed);
}

// A room removed and a new one created under the same name between two ticks: the lobby must
// end up listing the new room, not lose it to the old one's removal.
TEST_F(RelayedState, ARoomRecreatedUnderTheSameNameStaysListed) {
  TestClient& lobby = Connect("lobby");
  lobby.Send(op::JoinLobby{});
  TestClient& a = Connect("a");
  Create(a, "R");
  Step();
  ASSERT_EQ(ApplyLobby(lobby), std::set<std::string>{"R"});

  a.Send(op::LeaveRoom{});  // the room is empty and goes at once
  a.Send(op::CreateRoom{"R", {}, {}});
  Step();
  ASSERT_EQ(server_.RoomNames(), std::vector<std::string>{"R"});
  EXPECT_EQ(ApplyLobby(lobby), std::set<std::string>{"R"});

  // Removed again and recreated hidden: the removal must still reach the lobby.
  a.Send(op::LeaveRoom{});
  RoomOptions hidden;
  hidden.isVisible = false;
  a.Send(op::CreateRoom{"R", hidden, {}});
  Step();
  EXPECT_TRUE(ApplyLobby(lobby).empty());
}

// Many rooms with long names: the full list (and a delta as large) must not grow into one
// message that a client cannot decode; split, it still adds up to every room.
TEST(RelayedStateLarge, ALongRoomListArrivesInMessagesThatDecode) {
  ServerConfig config;
  config.limits.operationsPerSecond = 1e9;
  config.limits.operationBurst = 1e9;
  config.limits.roomsPerPeerPerMinute = config.limits.roomsPerAddressPerMinute = 1e9;
  config.limits.roomBurstPerPeer = config.limits.roomBurstPerAddress = 1e9;
  LoopbackHub hub(3);
  ServerCore server(hub, config);
  hub.AttachServer(server);
  double now = 0;
  auto step = [&](std::vector<TestClient*> clients) {
    now += 0.01;
    hub.Pump(now);
    for (TestClient* c : clients) c->Drain();
  };
  TestClient early(hub, "early"), maker(hub, "maker"), late(hub, "late");
  std::vector<TestClient*> all{&early, &maker, &late};
  step(all);
  for (TestClient* c : all) c->Send(op::Connect{"", "1.0", "", c->nick()});
  early.Send(op::JoinLobby{});
  step(all);

  const int rooms = 1000;
  std::set<std::string> names;
  RoomOptions keep;
  keep.emptyRoomTtlMs = 60'000;
  for (int i = 0; i < rooms; ++i) {
    std::string name = fmt::format("{:0>64}", i);
    names.insert(name);
    maker.Send(op::CreateRoom{name, keep, {}});
    maker.Send(op::LeaveRoom{});
  }
  step(all);
  ASSERT_EQ(server.Stats().rooms, static_cast<uint32_t>(rooms));
  EXPECT_TRUE(ApplyLobby(early) == names) << "the deltas list " << ApplyLobby(early).size() << " rooms";

  late.Send(op::JoinLobby{});
  step(all);
  auto ups = late.All<ev::RoomListUpdate>();
  ASSERT_FALSE(ups.empty());
  EXPECT_TRUE(ups.front().fullList);
  EXPECT_TRUE(ApplyLobby(late) == names) << "the full list has " << ApplyLobby(late).size() << " rooms";
}

}  // namespace
}  // namespace net::testing
