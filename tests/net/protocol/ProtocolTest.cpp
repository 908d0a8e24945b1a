// Protocol messages: every operation and event round-trips; decoding refuses anything malformed
// with the kind of error the server acts on (wire and version errors close the connection,
// message errors are answered).

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "net/Protocol.h"

namespace net {
namespace {

using Bytes = std::vector<uint8_t>;

// Shared by the CreateRoom operation and both JoinedRoom events in this file, so one set of
// options goes through the operation codec and the event codec. Equality after decoding covers
// each field, so a field added to RoomOptions should get a telling value here too.
RoomOptions SampleOptions() {
  RoomOptions o;
  o.maxPlayers = 4;
  o.isVisible = false;
  o.isOpen = false;
  o.cleanupCacheOnLeave = false;
  o.publishUserId = true;
  o.emptyRoomTtlMs = 1500;
  // A negative player time to live must survive the trip, while BadOperations expects a negative
  // empty-room time to live (-5) to be refused. The two fields do not share a range check.
  o.playerTtlMs = -1;
  // Lobby keys may be strings, integers or booleans, and each must come back with its own type. A
  // float key is refused, as a row in BadOperations shows.
  o.lobbyPropertyKeys = {"GameMode", "RoomPassworld", 7, true};
  return o;
}

// The boolean key true sits beside string keys so that a codec which turned keys into strings
// would fail the equality checks.
Hashtable SampleProps() { return {{"GameMode", Value("COOPS")}, {true, Value(true)}, {"withbots", Value(true)}}; }

// The last flag is set only for actor 2, so a player list holding actors 1 and 2 carries both of
// its values.
PlayerInfo SamplePlayer(ActorNumber n) { return {n, "Hunter", "user-1", {{"Kills", Value(3)}}, n == 2}; }

// Kinds with optional parts appear more than once. JoinRoom comes without a password, with one,
// and with a further string but no password; SetProperties comes with its two optional flags set
// to true and false, and with both absent, which must not decode as false. The key "gone" holds an
// empty Value, which must arrive as a present key, because an empty value in an update is how a
// property is removed. The 5'000'000'000 in RejoinRoom does not fit in 32 bits, so a narrowed
// field would show.
std::vector<Operation> Operations() {
  return {
      op::Connect{"hunt", "1.0", "u1", "Nick"},
      op::JoinLobby{},
      op::LeaveLobby{},
      op::CreateRoom{"Room 7", SampleOptions(), SampleProps()},
      op::JoinRoom{"Room 7", std::nullopt},
      op::JoinRoom{"Room 7", std::string("secret")},
      op::JoinRoom{"Room 7", std::nullopt, "seat-42"},
      op::JoinRandomRoom{SampleProps(), 4},
      op::LeaveRoom{true},
      op::SetProperties{0, {{"k", Value(1)}, {"gone", Value()}}, {{"k", Value(0)}}, true, false},
      op::SetProperties{3, {{"Kills", Value(1)}}, {}, std::nullopt, std::nullopt},
      op::RaiseEvent{200,
                     Value(ValueArray{Value("RPC_SetWinnerTeam"), Value(1)}),
                     ReceiverGroup::Targets,
                     {2, 3},
                     EventCaching::AddToRoomCacheGlobal,
                     1001},
      op::RaiseEvent{},
      op::Ping{12.25},
      op::RejoinRoom{"Room 7", 2, "0f1e2d3c4b5a69788796a5b4c3d2e1f0", int64_t{5'000'000'000}},
      op::Acknowledge{17},
  };
}

// As with the operations, edge values stand beside ordinary ones: a default RoomListUpdate next to
// a filled one, and MasterSwitched with 0 next to 2. Zero is legal there, although a player entry
// with actor number 0 is refused.
std::vector<ServerEvent> Events() {
  ev::RoomListUpdate list;
  list.fullList = true;
  list.changed = {RoomListEntry{"a", 2, 4, true, true, {{"GameMode", Value("COOPS")}}},
                  RoomListEntry{"b", 0, 0, false, true, {}}};
  list.removed = {"c", "d"};
  ev::JoinedRoom joined{true,
                        "Room 7",
                        SampleOptions(),
                        SampleProps(),
                        {SamplePlayer(1), SamplePlayer(2)},
                        2,
                        1,
                        "0f1e2d3c4b5a69788796a5b4c3d2e1f0"};
  return {
      ev::ConnectedToMaster{"user-9"},
      ev::LobbyJoined{},
      ev::LobbyLeft{},
      list,
      ev::RoomListUpdate{},
      joined,
      ev::LeftRoom{},
      ev::CreateRoomFailed{ErrorCode::RoomNameTaken, "taken"},
      ev::JoinRoomFailed{ErrorCode::WrongPassword, "wrong password"},
      ev::JoinRandomFailed{ErrorCode::NoMatchFound, "no match found"},
      ev::PlayerEntered{SamplePlayer(3)},
      ev::PlayerLeft{3},
      ev::PlayerInactive{2},
      ev::MasterSwitched{2},
      ev::MasterSwitched{0},
      ev::PropertiesChanged{0, {{"k", Value(1)}, {"gone", Value()}}, 2, false, std::nullopt},
      ev::PropertiesRefused{4, ErrorCode::ExpectedValueMismatch, "differs", {{"Kills", Value(2)}}},
      ev::Event{7, Value(Vector3Array{{1, 2, 3}}), 4},
      ev::Error{ErrorCode::RateLimited, "slow down", static_cast<int32_t>(OpKind::RaiseEvent)},
      ev::Pong{1.5, 99.25},
      ev::Disconnect{DisconnectCause::InvalidData, "undecodable"},
      ev::Rejoined{"Room 7", 2, "ffeeddccbbaa99887766554433221100", 42, 7},
      ev::PlayerActive{2},
      ev::RoomRedirect{"Room 7", "10.0.0.2:5056", "seat-42"},
  };
}

TEST(Protocol, EveryOperationRoundTrips) {
  for (const Operation& op : Operations()) {
    Bytes bytes = EncodeOperation(op);
    Decoded<Operation> d = DecodeOperation(bytes);
    // This has to be an ASSERT, since the next check dereferences the decoded value. Comparing
    // whole variants also proves that the same alternative came back, not just equal fields.
    ASSERT_TRUE(d.ok()) << OpKindName(KindOf(op)) << ": " << d.error.message;
    EXPECT_EQ(*d.value, op) << OpKindName(KindOf(op));
  }
}

// The relay path writes events without the Value tree; a client must not see the difference.
TEST(Protocol, RelayedEventBytesEqualTheEncoder) {
  // The rows sit on size limits where a hand-written encoder could choose a different form from
  // the general one: codes 0 and 255 are the ends of the accepted range, senders 127 and 128
  // straddle the signed byte limit, 2147483647 is the largest int32, and a 300-character string is
  // longer than a one-byte length can count.
  const std::vector<ev::Event> table = {
      {0, Value(), 1},
      {7, Value(ByteArray(64, 0xab)), 4},
      {200, Value(ValueArray{Value("RPC_SetWinnerTeam"), Value(1)}), 127},
      {255, Value(Hashtable{{"k", Value::Long(1)}, {3, Value(2.5)}}), 128},
      {1, Value(std::string(300, 'x')), 2147483647},
  };
  std::vector<uint8_t> out = {9, 9, 9};  // cleared first
  for (const ev::Event& e : table) {
    // One buffer serves all rows, so anything left from the previous event would break the byte
    // comparison of the next; the three 9s put the first row under the same test.
    EncodeRelayedEvent(e.code, e.data, e.sender, out);
    EXPECT_EQ(out, EncodeEvent(e)) << "code " << int(e.code) << " sender " << e.sender;
  }
}

TEST(Protocol, EveryEventRoundTrips) {
  for (const ServerEvent& ev : Events()) {
    Bytes bytes = EncodeEvent(ev);
    Decoded<ServerEvent> d = DecodeEvent(bytes);
    ASSERT_TRUE(d.ok()) << EvKindName(KindOf(ev)) << ": " << d.error.message;
    EXPECT_EQ(*d.value, ev) << EvKindName(KindOf(ev));
  }
}

// Each decoder must turn down the other direction's kinds, or a client could hand the server an
// event as if it were an operation. The row with kind 116 in BadOperations also fixes the error
// kind for that case.
TEST(Protocol, OperationsAndEventsAreNotInterchangeable) {
  Bytes op = EncodeOperation(op::Ping{1.0});
  EXPECT_FALSE(DecodeEvent(op).ok());
  Bytes ev = EncodeEvent(ev::Pong{1.0, 2.0});
  EXPECT_FALSE(DecodeOperation(ev).ok());
}

// Builds the three-part message by hand: version, kind, and a map from field number to value.
// Going round the typed encoder allows wrong types, missing fields and out-of-range numbers that
// the operation structs would not produce. Version 1 is the accepted one here; 0 and 2 serve as
// mismatches.
Bytes Envelope(int32_t version, int32_t kind, Hashtable body) {
  return EncodeValue(Value(ValueArray{Value(version), Value(kind), Value(std::move(body))}));
}

// The name appears in each failure message, as the only clue to which row broke.
struct BadOp {
  const char* name;
  Bytes bytes;
  ProtocolError::Kind kind;
};

std::vector<BadOp> BadOperations() {
  using K = ProtocolError::Kind;
  const int32_t raise = static_cast<int32_t>(OpKind::RaiseEvent);
  const int32_t create = static_cast<int32_t>(OpKind::CreateRoom);
  // Bytes that do not decode as a value are Wire errors, a well-formed envelope with another
  // version number is a Version error, and everything wrong in shape or content after that is a
  // Message error. Types are strict: version 1 sent as a long is a Message error, not a version
  // mismatch, and targets must be an IntArray even if a mixed array holds the same number. Rows
  // testing a later field of RaiseEvent also carry the valid code 1 in field 1, so that the
  // missing code is not what gets them refused.
  return {
      {"garbage", {0xc1, 0x00}, K::Wire},
      {"truncated", {0x93, 0x01}, K::Wire},
      {"old version", Envelope(0, 10, {}), K::Version},
      {"newer version", Envelope(2, 10, {}), K::Version},
      {"not an envelope", EncodeValue(Value(5)), K::Message},
      {"envelope of two", EncodeValue(Value(ValueArray{Value(1), Value(10)})), K::Message},
      {"body not a map", EncodeValue(Value(ValueArray{Value(1), Value(10), Value(3)})), K::Message},
      {"version as long", EncodeValue(Value(ValueArray{Value::Long(1), Value(10), Value(Hashtable{})})), K::Message},
      {"unknown kind", Envelope(1, 55, {}), K::Message},
      {"event kind sent as operation", Envelope(1, 116, {}), K::Message},
      {"join without a name", Envelope(1, static_cast<int32_t>(OpKind::JoinRoom), {}), K::Message},
      {"join with an int name", Envelope(1, static_cast<int32_t>(OpKind::JoinRoom), {{1, Value(5)}}), K::Message},
      {"event code 256", Envelope(1, raise, {{1, Value(256)}}), K::Message},
      {"event code -1", Envelope(1, raise, {{1, Value(-1)}}), K::Message},
      {"event code as byte", Envelope(1, raise, {{1, Value::Byte(3)}}), K::Message},
      {"event without code", Envelope(1, raise, {{2, Value(1)}}), K::Message},
      {"receivers 4", Envelope(1, raise, {{1, Value(1)}, {3, Value(4)}}), K::Message},
      {"caching 9", Envelope(1, raise, {{1, Value(1)}, {5, Value(9)}}), K::Message},
      {"target actor 0", Envelope(1, raise, {{1, Value(1)}, {4, Value(IntArray{2, 0})}}), K::Message},
      {"targets as mixed array", Envelope(1, raise, {{1, Value(1)}, {4, Value(ValueArray{Value(2)})}}), K::Message},
      {"max players 300", Envelope(1, create, {{2, Value(Hashtable{{1, Value(300)}})}}), K::Message},
      {"negative empty ttl", Envelope(1, create, {{2, Value(Hashtable{{6, Value(-5)}})}}), K::Message},
      {"lobby key of float", Envelope(1, create, {{2, Value(Hashtable{{8, Value(ValueArray{Value(1.0f)})}})}}),
       K::Message},
      {"properties not a map", Envelope(1, create, {{3, Value(IntArray{})}}), K::Message},
      {"negative target actor", Envelope(1, static_cast<int32_t>(OpKind::SetProperties), {{1, Value(-2)}}), K::Message},
      {"ping time as int", Envelope(1, static_cast<int32_t>(OpKind::Ping), {{1, Value(3)}}), K::Message},
      {"ping time NaN", Envelope(1, static_cast<int32_t>(OpKind::Ping), {{1, Value(std::nan(""))}}), K::Message},
  };
}

TEST(Protocol, MalformedOperationsAreRefusedWithTheRightKind) {
  for (const BadOp& c : BadOperations()) {
    Decoded<Operation> d = DecodeOperation(c.bytes);
    // These are EXPECTs so that one bad row does not hide the results of the rows after it.
    EXPECT_FALSE(d.ok()) << c.name;
    EXPECT_EQ(d.error.kind, c.kind) << c.name << ": " << d.error.message;
    EXPECT_FALSE(d.error.message.empty()) << c.name;
  }
}

TEST(Protocol, UnknownFieldsAreIgnoredSoASenderCannotBeSmuggledIn) {
  // A raise-event operation carrying the relayed event's sender field (3 in ev::Event) and a
  // field nobody knows: both are ignored, the operation itself decodes.
  Hashtable body{{1, Value(9)}, {2, Value("hi")}, {3, Value(0)}, {99, Value("extra")}};
  // Field numbers have meaning only within their message kind. Number 3 is read here as the
  // receivers, for which 0 is a legal value, so it can never reach a sender; 99 matches no field
  // and is skipped.
  Bytes bytes = Envelope(1, static_cast<int32_t>(OpKind::RaiseEvent), body);
  Decoded<Operation> d = DecodeOperation(bytes);
  ASSERT_TRUE(d.ok()) << d.error.message;
  const auto& raise = std::get<op::RaiseEvent>(*d.value);
  EXPECT_EQ(raise.code, 9);
  EXPECT_EQ(raise.receivers, ReceiverGroup::Others);  // field 3 is receivers: 0 = Others
}

TEST(Protocol, TruncatedEventsAreWireErrors) {
  ev::JoinedRoom joined{false, "Room", SampleOptions(), SampleProps(), {SamplePlayer(1), SamplePlayer(2)}, 2, 1, ""};
  Bytes full = EncodeEvent(joined);
  // Tries every proper prefix, from no bytes at all to one byte short. The full length is left out
  // because it decodes. A cut anywhere, even inside the nested options or players, must count as a
  // Wire error and not as a message with fields missing.
  for (std::size_t n = 0; n < full.size(); ++n) {
    Decoded<ServerEvent> d = DecodeEvent(std::span<const uint8_t>(full.data(), n));
    ASSERT_FALSE(d.ok()) << n;
    EXPECT_EQ(d.error.kind, ProtocolError::Kind::Wire) << n;
  }
}

TEST(Protocol, NestedFieldErrorsNameTheirPlace) {
  // A JoinedRoom whose second player has actor number 0.
  Hashtable p1{{1, Value(1)}};
  // Actor numbers in a player entry start at 1, so 0 is the defect, while p1 is valid and moves
  // the fault to the second element.
  Hashtable p2{{1, Value(0)}};
  Hashtable body{{2, Value("Room")}, {5, Value(ValueArray{Value(p1), Value(p2)})}, {6, Value(1)}};
  Decoded<ServerEvent> d = DecodeEvent(Envelope(1, static_cast<int32_t>(EvKind::JoinedRoom), body));
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error.kind, ProtocolError::Kind::Message);
  EXPECT_NE(d.error.message.find("JoinedRoom"), std::string::npos) << d.error.message;
  // The path is the field number followed by a zero-based index: the players are field 5, p1 is
  // [0] and p2 is [1]. Searching for fragments leaves the rest of the wording free to change.
  EXPECT_NE(d.error.message.find("field 5[1]"), std::string::npos) << d.error.message;
}

}  // namespace
}  // namespace net
