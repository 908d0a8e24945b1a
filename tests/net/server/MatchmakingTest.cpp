// Random matchmaking, the lobby listing and its deltas, and friend-room passwords.

#include <gtest/gtest.h>

#include "tests/net/server/TestClient.h"

namespace net::testing {
namespace {

// The properties and filter the game uses for its public rooms.
Hashtable PublicRoomProps() {
  // Besides its string keys the room carries the bool true as a key. Turning that one to false is
  // how the cases below keep a room out of random matching.
  return {{"GameMode", Value("COOPS")},
          {"RoomPassworld", Value("")},
          {true, Value(true)},
          {"withbots", Value(true)},
          {"Offline", Value(false)}};
}
// Names four of the five room properties. "Offline" is left out, yet the default case still
// expects a match, so a filter needs to cover only part of what a room holds.
Hashtable PublicFilter() {
  return {{"GameMode", Value("COOPS")}, {true, Value(true)}, {"RoomPassworld", Value("")}, {"withbots", Value(true)}};
}
RoomOptions Options(int32_t maxPlayers) {
  RoomOptions o;
  o.maxPlayers = maxPlayers;
  // Only these keys reach the lobby listing. The key true is not among them, which is why
  // LobbyDeltasFollowTheRoom expects an entry of exactly these four.
  o.lobbyPropertyKeys = {"GameMode", "RoomPassworld", "withbots", "Offline"};
  return o;
}

// The defaults describe a room and a seeker that fit each other, so a case sets just the fields it
// is about. The cases use designated initializers, which must follow declaration order, so moving
// a field here means reordering them too.
struct MatchCase {
  const char* name;
  Hashtable roomProps = PublicRoomProps();
  RoomOptions options = Options(4);
  Hashtable filter = PublicFilter();
  // Compared with the room's maxPlayers for equality, so 4 does not accept a room for 8; 0 leaves
  // the size open.
  int32_t expectedMax = 4;
  int extraPlayers = 0;  // joiners after the creator
  // Given to the seeker alone. The host connects with the fixture's default, which has to agree
  // with this value for the matching cases to pass.
  std::string seekerVersion = "1.0";
  bool matches = true;
};

// Takes the table by value and returns the changed copy, so calls can be nested and no case alters
// what another one starts from.
Hashtable With(Hashtable h, PropertyKey k, Value v) {
  h.Set(std::move(k), std::move(v));
  return h;
}
Hashtable Without(Hashtable h, const PropertyKey& k) {
  h.Erase(k);
  return h;
}
RoomOptions Closed() {
  RoomOptions o = Options(4);
  o.isOpen = false;
  return o;
}
RoomOptions Hidden() {
  RoomOptions o = Options(4);
  o.isVisible = false;
  return o;
}

std::vector<MatchCase> MatchCases() {
  std::vector<MatchCase> cases;
  auto add = [&](MatchCase c) { cases.push_back(std::move(c)); };
  add({.name = "the game's public room"});
  add({.name = "another mode",
       .roomProps = With(PublicRoomProps(), "GameMode", Value("IAMRUZEZUV")),
       .matches = false});
  add({.name = "kept out of matchmaking", .roomProps = With(PublicRoomProps(), true, Value(false)), .matches = false});
  // Value(1) is an int and the filter expects the bool true, so a truthy value of another type
  // must not count as equal.
  add({.name = "bool key holds an int", .roomProps = With(PublicRoomProps(), true, Value(1)), .matches = false});
  add({.name = "friend room with a password",
       .roomProps = With(With(PublicRoomProps(), "RoomPassworld", Value("pw")), true, Value(false)),
       .matches = false});
  add({.name = "password in a matchmaking room",
       .roomProps = With(PublicRoomProps(), "RoomPassworld", Value("pw")),
       .matches = false});
  // The case before would fail on the differing password alone. Here the filter does not mention
  // it, so the refusal has to come from the server holding back a room with a password.
  add({.name = "password, filter silent about it",
       .roomProps = With(PublicRoomProps(), "RoomPassworld", Value("pw")),
       .filter = Without(PublicFilter(), "RoomPassworld"),
       .matches = false});
  add({.name = "no password, filter silent about it", .filter = Without(PublicFilter(), "RoomPassworld")});
  add({.name = "filter names the password",
       .roomProps = With(PublicRoomProps(), "RoomPassworld", Value("pw")),
       .filter = With(PublicFilter(), "RoomPassworld", Value("pw"))});
  add({.name = "room lacks an expected key", .roomProps = Without(PublicRoomProps(), "withbots"), .matches = false});
  // Both sides hold 3, one as an int and one as a long. Types take part in the comparison, so
  // equal numbers are not enough.
  add({.name = "int expected, long held",
       .roomProps = With(PublicRoomProps(), "level", Value::Long(3)),
       .filter = With(PublicFilter(), "level", Value(3)),
       .matches = false});
  // A null expectation is met by a key the room does not have; the next case shows a held value
  // breaking it.
  add({.name = "expected null, key absent", .filter = With(PublicFilter(), "banned", Value())});
  add({.name = "expected null, key present",
       .roomProps = With(PublicRoomProps(), "banned", Value(true)),
       .filter = With(PublicFilter(), "banned", Value()),
       .matches = false});
  add({.name = "other max players", .options = Options(8), .matches = false});
  add({.name = "max players not asked", .options = Options(8), .expectedMax = 0});
  add({.name = "closed", .options = Closed(), .matches = false});
  add({.name = "invisible", .options = Hidden(), .matches = false});
  // The creator and one extra player fill both places. The seeker asks for 2 as well, so size
  // cannot be the reason for the refusal.
  add({.name = "full", .options = Options(2), .expectedMax = 2, .extraPlayers = 1, .matches = false});
  add({.name = "one place left", .options = Options(3), .expectedMax = 3, .extraPlayers = 1});
  add({.name = "other game version", .seekerVersion = "2.0", .matches = false});
  return cases;
}

class MatchFilter : public ServerFixture, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(MatchFilter, JoinsOnlyMatchingRooms) {
  const MatchCase& c = GetParam();
  TestClient& host = Connect("host");
  Create(host, "room", c.options, c.roomProps);
  for (int i = 0; i < c.extraPlayers; ++i) ASSERT_TRUE(Join(Connect("extra" + std::to_string(i)), "room"));

  TestClient& seeker = Connect("seeker", c.seekerVersion);
  seeker.Send(op::JoinRandomRoom{c.filter, c.expectedMax});
  Step();
  if (c.matches) {
    const auto* j = seeker.Last<ev::JoinedRoom>();
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->roomName, "room");
  } else {
    EXPECT_EQ(seeker.Count<ev::JoinedRoom>(), 0u);
    const auto* f = seeker.Last<ev::JoinRandomFailed>();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->code, ErrorCode::NoMatchFound);
  }
}

INSTANTIATE_TEST_SUITE_P(Server, MatchFilter, ::testing::ValuesIn(MatchCases()), [](const auto& info) {
  // Test names may hold only letters, digits and underscores, so "other game version" becomes
  // "other_game_version". Two case names that differ only in punctuation would collide, and the
  // suite needs them distinct.
  std::string n = info.param.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

class Matchmaking : public ServerFixture {};

TEST_F(Matchmaking, OldestMatchingRoomFirst) {
  TestClient& a = Connect("a");
  TestClient& b = Connect("b");
  TestClient& c = Connect("c");
  Create(a, "old", Options(4), PublicRoomProps());
  Step(1.0);
  Create(b, "new", Options(4), PublicRoomProps());
  // Names sort the other way round, so the order cannot come from the names.
  Create(c, "aaa-unmatched", Options(4), With(PublicRoomProps(), "GameMode", Value("IAMRUZEZUV")));
  TestClient& seeker = Connect("seeker");
  seeker.Send(op::JoinRandomRoom{PublicFilter(), 4});
  Step();
  const auto* j = seeker.Last<ev::JoinedRoom>();
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->roomName, "old");
  EXPECT_EQ(j->localActor, 2);
  EXPECT_EQ(j->masterActor, 1);
}

// Deltas as one room goes visible, invisible, visible, fills up, closes and empties.
TEST_F(Matchmaking, LobbyDeltasFollowTheRoom) {
  TestClient& lobby = Connect("lobby");
  lobby.Send(op::JoinLobby{});
  Step();
  ASSERT_EQ(lobby.Count<ev::LobbyJoined>(), 1u);
  const auto* full = lobby.Last<ev::RoomListUpdate>();
  ASSERT_NE(full, nullptr);
  EXPECT_TRUE(full->fullList);
  EXPECT_TRUE(full->changed.empty());

  // Runs one step and hands out what it brought, then empties the inbox so the next call sees only
  // newer deltas. nullopt means the lobby heard nothing; more than one update in a step fails the
  // test.
  auto nextUpdate = [&]() -> std::optional<ev::RoomListUpdate> {
    Step();
    auto ups = lobby.All<ev::RoomListUpdate>();
    lobby.Clear();
    if (ups.empty()) return std::nullopt;
    EXPECT_EQ(ups.size(), 1u);
    return ups.back();
  };
  // Drops the opening full list, which the first nextUpdate would otherwise count as well.
  lobby.Clear();

  TestClient& a = Connect("a");
  TestClient& b = Connect("b");
  Hashtable props = PublicRoomProps();
  props.Set("notListed", Value("hidden"));
  Create(a, "R", Options(2), props);
  auto up = nextUpdate();
  ASSERT_TRUE(up);
  ASSERT_EQ(up->changed.size(), 1u);
  EXPECT_FALSE(up->fullList);
  // Refers into up, so it must not be used once up is assigned again below.
  const RoomListEntry& e = up->changed[0];
  EXPECT_EQ(e.name, "R");
  EXPECT_EQ(e.playerCount, 1);
  EXPECT_EQ(e.maxPlayers, 2);
  EXPECT_EQ(e.properties, (Hashtable{{"GameMode", Value("COOPS")},
                                     {"RoomPassworld", Value("")},
                                     {"withbots", Value(true)},
                                     {"Offline", Value(false)}}))
      << e.properties.ToString();

  a.Send(op::SetProperties{0, {{"notListed", Value("still hidden")}}, {}, {}, {}});
  EXPECT_FALSE(nextUpdate()) << "a property the lobby does not list changes nothing there";

  // The last field is visibility and the one before it openness; nullopt leaves a setting alone.
  // Hiding the room reaches the lobby as a removal, not as a changed entry.
  a.Send(op::SetProperties{0, {}, {}, std::nullopt, false});
  up = nextUpdate();
  ASSERT_TRUE(up);
  EXPECT_TRUE(up->changed.empty());
  EXPECT_EQ(up->removed, std::vector<std::string>{"R"});

  a.Send(op::SetProperties{0, {}, {}, std::nullopt, true});
  up = nextUpdate();
  ASSERT_TRUE(up);
  ASSERT_EQ(up->changed.size(), 1u);
  EXPECT_EQ(up->changed[0].name, "R");

  ASSERT_TRUE(Join(b, "R"));
  up = nextUpdate();
  ASSERT_TRUE(up);
  ASSERT_EQ(up->changed.size(), 1u);
  EXPECT_EQ(up->changed[0].playerCount, 2) << "a full room stays listed";

  a.Send(op::SetProperties{0, {}, {}, false, std::nullopt});
  up = nextUpdate();
  ASSERT_TRUE(up);
  ASSERT_EQ(up->changed.size(), 1u);
  EXPECT_FALSE(up->changed[0].isOpen) << "a closed room stays listed";

  b.Send(op::LeaveRoom{});
  up = nextUpdate();
  ASSERT_TRUE(up);
  ASSERT_EQ(up->changed.size(), 1u);
  EXPECT_EQ(up->changed[0].playerCount, 1);

  // The last player goes, so the room itself ends and the lobby gets its name in removed.
  a.Send(op::LeaveRoom{});
  up = nextUpdate();
  ASSERT_TRUE(up);
  EXPECT_EQ(up->removed, std::vector<std::string>{"R"});
  EXPECT_TRUE(server_.RoomNames().empty());

  // A late lobby member gets the full list at once.
  Create(a, "S", Options(4), PublicRoomProps());
  TestClient& late = Connect("late");
  late.Send(op::JoinLobby{});
  Step();
  const auto* list = late.Last<ev::RoomListUpdate>();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->fullList);
  ASSERT_EQ(list->changed.size(), 1u);
  EXPECT_EQ(list->changed[0].name, "S");
}

TEST_F(Matchmaking, PasswordsAreCheckedByTheServerAndNeverListed) {
  TestClient& lobby = Connect("lobby");
  lobby.Send(op::JoinLobby{});
  TestClient& a = Connect("a");
  TestClient& b = Connect("b");
  Create(a, "Friends", Options(4), With(With(PublicRoomProps(), "RoomPassworld", Value("pw")), true, Value(false)));
  Create(b, "Open", Options(4), PublicRoomProps());
  Step();
  // Returns at the first entry for the room, oldest update first, so an earlier entry would hide a
  // later one. The inbox is therefore cleared before the password is changed further down.
  auto listed = [&](const std::string& room) {
    for (const auto& up : lobby.All<ev::RoomListUpdate>())
      for (const auto& e : up.changed)
        if (e.name == room) return *e.properties.Find("RoomPassworld");
    return Value("<not listed>");
  };
  EXPECT_EQ(listed("Friends"), Value("*"));
  EXPECT_EQ(listed("Open"), Value(""));

  TestClient& c = Connect("c");
  EXPECT_FALSE(Join(c, "Friends", std::string("nope")));
  ASSERT_NE(c.Last<ev::JoinRoomFailed>(), nullptr);
  EXPECT_EQ(c.Last<ev::JoinRoomFailed>()->code, ErrorCode::WrongPassword);
  EXPECT_FALSE(Join(c, "Friends"));
  EXPECT_EQ(c.Last<ev::JoinRoomFailed>()->code, ErrorCode::WrongPassword);
  // The comparison is case-sensitive: PW is not pw.
  EXPECT_FALSE(Join(c, "Friends", std::string("PW")));

  ASSERT_TRUE(Join(c, "Friends", std::string("pw")));
  EXPECT_EQ(*c.Last<ev::JoinedRoom>()->properties.Find("RoomPassworld"), Value("pw"))
      << "players inside see the real value";

  // Setting a password later: the lobby shows the marker, never the value.
  lobby.Clear();
  b.Send(op::SetProperties{0, {{"RoomPassworld", Value("later")}}, {}, {}, {}});
  Step();
  EXPECT_EQ(listed("Open"), Value("*"));
  // Searches the whole printed entry, so the value is also caught if it turned up under another
  // key.
  for (const auto& up : lobby.All<ev::RoomListUpdate>())
    for (const auto& e : up.changed) EXPECT_EQ(e.properties.ToString().find("later"), std::string::npos);
  TestClient& d = Connect("d");
  EXPECT_FALSE(Join(d, "Open"));
  EXPECT_TRUE(Join(d, "Open", std::string("later")));
}

TEST_F(Matchmaking, JoinByNameFailuresHaveCodes) {
  TestClient& a = Connect("a");
  TestClient& b = Connect("b");
  TestClient& c = Connect("c");
  RoomOptions two = Options(2);
  Create(a, "small", two);
  EXPECT_FALSE(Join(c, "nowhere"));
  EXPECT_EQ(c.Last<ev::JoinRoomFailed>()->code, ErrorCode::RoomNotFound);
  ASSERT_TRUE(Join(b, "small"));
  EXPECT_FALSE(Join(c, "small"));
  EXPECT_EQ(c.Last<ev::JoinRoomFailed>()->code, ErrorCode::RoomFull);
  // Closing the room and then freeing b's place leaves closure as the only cause of the next
  // refusal; with the room still full, RoomFull could be reported instead.
  a.Send(op::SetProperties{0, {}, {}, false, std::nullopt});
  b.Send(op::LeaveRoom{});
  Step();
  EXPECT_FALSE(Join(c, "small"));
  EXPECT_EQ(c.Last<ev::JoinRoomFailed>()->code, ErrorCode::RoomClosed);
  // a is still inside, so the closed room exists and keeps its name.
  c.Send(op::CreateRoom{"small", {}, {}});
  Step();
  ASSERT_NE(c.Last<ev::CreateRoomFailed>(), nullptr);
  EXPECT_EQ(c.Last<ev::CreateRoomFailed>()->code, ErrorCode::RoomNameTaken);
}

}  // namespace
}  // namespace net::testing
