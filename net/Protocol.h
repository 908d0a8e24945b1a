#pragma once
// Messages between a game client and the room service.
//
// Operations go from a client to the server, events from the server to a client. Every message
// is one wire-encoded Value (net/Wire.h):
//
//     [ protocol version (int), message kind (int), body (map with int keys) ]
//
// Kinds 1..99 are operations, 101..199 events (see OpKind / EvKind). The body's keys are field
// numbers, listed per message in Protocol.cpp; fields with a default may be absent. Unknown
// field numbers are ignored (so a sender field smuggled into an operation has no effect).
// Decoding checks the version, the kind and every field's type and range, and reports anything
// else as an error; it never throws.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "net/Value.h"
#include "net/Wire.h"

namespace net {

inline constexpr int32_t kProtocolVersion = 1;

using ActorNumber = int32_t;

/// Result codes of failed operations (join/create failures, error events, refusals).
enum class ErrorCode : int32_t {
  Ok = 0,
  InvalidOperation = 1,  ///< a field with a bad value, or an operation that makes no sense here
  NotConnected = 2,      ///< an operation before the connect operation
  NotInRoom = 3,         ///< a room operation outside a room
  AlreadyInRoom = 4,     ///< lobby, create or join while in a room
  RoomNotFound = 10,
  RoomFull = 11,
  RoomClosed = 12,
  RoomNameTaken = 13,
  NoMatchFound = 14,           ///< join-random found no room
  WrongPassword = 15,          ///< a friend room's password did not match
  ActorNotFound = 16,          ///< a property update for an actor that is not in the room
  ExpectedValueMismatch = 17,  ///< a compare-and-set property update whose expected values differ
  LimitExceeded = 20,          ///< a size or count limit of the server
  RateLimited = 21,            ///< events sent faster than the server allows
  MessageTooLarge = 22,
  ServerFull = 23,  ///< too many rooms or peers
  InvalidAppId = 24,
  RejoinRefused = 25,  ///< no inactive place for this actor and token, or too much was missed
};
const char* ErrorCodeName(ErrorCode code);

/// Why a connection ended. One numbering for the room core and the transports: the server
/// sends the cause in a Disconnect event (and a UDP transport also as its disconnect code), and
/// a client link that loses its connection hands out a Disconnect event with the cause it saw.
enum class DisconnectCause : int32_t {
  None = 0,
  ClientRequest = 1,        ///< this client closed it
  InvalidData = 2,          ///< kicked: the client sent data that does not decode or breaks a limit
  ProtocolMismatch = 3,     ///< kicked: the client speaks another protocol version
  InvalidAppId = 4,         ///< the server does not serve this application id
  ServerFull = 5,           ///< the server has no place for another connection
  ServerShutdown = 6,       ///< the server is stopping
  ClientTimeout = 7,        ///< this client stopped hearing from the server
  ServerTimeout = 32,       ///< the server stopped hearing from this client and dropped it
  ExceptionOnConnect = 33,  ///< the connection could not be made (bad address, nobody answering)
  InvalidGameVersion = 34,  ///< the server does not accept this game version
  TooManyConnections = 35,  ///< too many connections from this client's address
  SendBacklog = 36,         ///< the client fell too far behind in taking what the server sent
  UnknownRegion = 37,       ///< a region code the name server (or in-process server) does not serve
};
/// True for the values listed in DisconnectCause (None included).
bool IsKnownDisconnectCause(int32_t value);
const char* DisconnectCauseName(DisconnectCause cause);

/// Who receives a raised event.
enum class ReceiverGroup : uint8_t {
  Others = 0,        ///< every active player but the sender
  All = 1,           ///< every active player, the sender included (the server echoes it)
  MasterClient = 2,  ///< the current master client only
  Targets = 3,       ///< the actors listed in `targetActors`
};

/// What the server does with a raised event's cache entry.
enum class EventCaching : uint8_t {
  DoNotCache = 0,
  AddToRoomCache = 1,        ///< cached as the sender's: removed when the sender leaves a cleanup room
  AddToRoomCacheGlobal = 2,  ///< cached as the room's: survives its sender
  RemoveFromRoomCache = 3,   ///< removes entries with the event's cache key (see ServerCore.h)
};

struct RoomOptions {
  int32_t maxPlayers = 0;  ///< 0: no limit but the server's cap; otherwise 1..255
  bool isVisible = true;   ///< listed in the lobby and found by join-random
  bool isOpen = true;      ///< joinable
  bool cleanupCacheOnLeave = true;
  bool publishUserId = false;
  int32_t emptyRoomTtlMs = 0;  ///< how long a room without active players is kept (>= 0)
  int32_t playerTtlMs = 0;     ///< how long an inactive player is kept; 0: never inactive; -1: the server's maximum
  std::vector<PropertyKey> lobbyPropertyKeys;  ///< room properties shown in the lobby listing
  bool operator==(const RoomOptions&) const = default;
};

/// One player as the room shows it.
struct PlayerInfo {
  ActorNumber actorNumber = 0;
  std::string nickName;
  std::string userId;  ///< empty unless the room publishes user ids
  Hashtable properties;
  bool isInactive = false;
  bool operator==(const PlayerInfo&) const = default;
};

/// One room as the lobby lists it.
struct RoomListEntry {
  std::string name;
  int32_t playerCount = 0;  ///< players holding a place (active and inactive)
  int32_t maxPlayers = 0;
  bool isOpen = true;
  bool isVisible = true;
  Hashtable properties;  ///< the lobby-listed properties only; a password shows as a marker
  bool operator==(const RoomListEntry&) const = default;
};

// --- operations (client to server) -------------------------------------------------------------

namespace op {
struct Connect {
  std::string appId, gameVersion, userId, nickName;
  bool operator==(const Connect&) const = default;
};
struct JoinLobby {
  bool operator==(const JoinLobby&) const = default;
};
struct LeaveLobby {
  bool operator==(const LeaveLobby&) const = default;
};
struct CreateRoom {
  std::string roomName;  ///< empty: the server picks a unique name
  RoomOptions options;
  Hashtable customProperties;
  bool operator==(const CreateRoom&) const = default;
};
struct JoinRoom {
  std::string roomName;
  std::optional<std::string> password;
  /// The seat another server of the region kept for this client when it sent it here
  /// (ev::RoomRedirect); empty for an ordinary join.
  std::string ticket = {};
  bool operator==(const JoinRoom&) const = default;
};
struct JoinRandomRoom {
  Hashtable expectedProperties;
  int32_t expectedMaxPlayers = 0;  ///< 0: any
  bool operator==(const JoinRandomRoom&) const = default;
};
struct LeaveRoom {
  bool becomeInactive = false;
  bool operator==(const LeaveRoom&) const = default;
};
struct SetProperties {
  ActorNumber targetActor = 0;    ///< 0: the room; otherwise a player of the room
  Hashtable properties;           ///< a null value removes the key
  Hashtable expectedValues;       ///< compare-and-set: all must equal the current values (null: absent)
  std::optional<bool> isOpen;     ///< room only
  std::optional<bool> isVisible;  ///< room only
  bool operator==(const SetProperties&) const = default;
};
struct RaiseEvent {
  uint8_t code = 0;
  Value data;
  ReceiverGroup receivers = ReceiverGroup::Others;
  std::vector<ActorNumber> targetActors;  ///< for ReceiverGroup::Targets
  EventCaching caching = EventCaching::DoNotCache;
  int32_t cacheKey = 0;  ///< the network object the entry belongs to; 0: none
  bool operator==(const RaiseEvent&) const = default;
};
struct Ping {
  double clientTime = 0;
  bool operator==(const Ping&) const = default;
};
/// Takes back an actor's place in a room after a lost connection, with the token the server gave
/// for it; `received` counts the reliable messages of the room this client took in before.
struct RejoinRoom {
  std::string roomName;
  ActorNumber actorNumber = 0;
  std::string token;
  int64_t received = 0;
  bool operator==(const RejoinRoom&) const = default;
};
/// How many reliable messages of the room the client has taken in, so that the server can forget
/// what it keeps for a rejoin up to there.
struct Acknowledge {
  int64_t received = 0;
  bool operator==(const Acknowledge&) const = default;
};
}  // namespace op

using Operation =
    std::variant<op::Connect, op::JoinLobby, op::LeaveLobby, op::CreateRoom, op::JoinRoom, op::JoinRandomRoom,
                 op::LeaveRoom, op::SetProperties, op::RaiseEvent, op::Ping, op::RejoinRoom, op::Acknowledge>;

enum class OpKind : int32_t {
  Connect = 1,
  JoinLobby = 2,
  LeaveLobby = 3,
  CreateRoom = 4,
  JoinRoom = 5,
  JoinRandomRoom = 6,
  LeaveRoom = 7,
  SetProperties = 8,
  RaiseEvent = 9,
  Ping = 10,
  RejoinRoom = 11,
  Acknowledge = 12,
};
OpKind KindOf(const Operation& op);
const char* OpKindName(OpKind kind);

// --- events (server to client) -----------------------------------------------------------------

namespace ev {
struct ConnectedToMaster {
  std::string userId;  ///< as given, or assigned by the server when the client sent none
  bool operator==(const ConnectedToMaster&) const = default;
};
struct LobbyJoined {
  bool operator==(const LobbyJoined&) const = default;
};
struct LobbyLeft {
  bool operator==(const LobbyLeft&) const = default;
};
struct RoomListUpdate {
  bool fullList = false;  ///< true: replaces the client's list; false: a delta
  std::vector<RoomListEntry> changed;
  std::vector<std::string> removed;
  bool operator==(const RoomListUpdate&) const = default;
};
struct JoinedRoom {
  bool created = false;  ///< this client created the room
  std::string roomName;
  RoomOptions options;
  Hashtable properties;
  std::vector<PlayerInfo> players;  ///< including the joiner, by actor number
  ActorNumber localActor = 0;
  ActorNumber masterActor = 0;
  std::string rejoinToken;  ///< what takes this place back after a lost connection (see op::RejoinRoom)
  bool operator==(const JoinedRoom&) const = default;
};
struct LeftRoom {
  bool operator==(const LeftRoom&) const = default;
};
struct CreateRoomFailed {
  ErrorCode code = ErrorCode::Ok;
  std::string message;
  bool operator==(const CreateRoomFailed&) const = default;
};
struct JoinRoomFailed {
  ErrorCode code = ErrorCode::Ok;
  std::string message;
  bool operator==(const JoinRoomFailed&) const = default;
};
struct JoinRandomFailed {
  ErrorCode code = ErrorCode::Ok;
  std::string message;
  bool operator==(const JoinRandomFailed&) const = default;
};
struct PlayerEntered {
  PlayerInfo player;
  bool operator==(const PlayerEntered&) const = default;
};
struct PlayerLeft {
  ActorNumber actorNumber = 0;
  bool operator==(const PlayerLeft&) const = default;
};
struct PlayerInactive {
  ActorNumber actorNumber = 0;
  bool operator==(const PlayerInactive&) const = default;
};
struct MasterSwitched {
  ActorNumber newMaster = 0;  ///< 0: no active player is left
  bool operator==(const MasterSwitched&) const = default;
};
struct PropertiesChanged {
  ActorNumber targetActor = 0;  ///< 0: the room
  Hashtable changed;            ///< new values; null for removed keys
  ActorNumber sender = 0;
  std::optional<bool> isOpen;
  std::optional<bool> isVisible;
  bool operator==(const PropertiesChanged&) const = default;
};
struct PropertiesRefused {
  ActorNumber targetActor = 0;
  ErrorCode code = ErrorCode::Ok;
  std::string message;
  Hashtable current;  ///< current values of the expected keys (null: absent), to retry with
  bool operator==(const PropertiesRefused&) const = default;
};
struct Event {
  uint8_t code = 0;
  Value data;
  ActorNumber sender = 0;  ///< stamped by the server
  bool operator==(const Event&) const = default;
};
struct Error {
  ErrorCode code = ErrorCode::Ok;
  std::string message;
  int32_t opKind = 0;  ///< the operation it answers, 0 if none
  bool operator==(const Error&) const = default;
};
struct Pong {
  double clientTime = 0;
  double serverTime = 0;
  bool operator==(const Pong&) const = default;
};
struct Disconnect {
  DisconnectCause cause = DisconnectCause::None;
  std::string message;
  bool operator==(const Disconnect&) const = default;
};
/// The answer to op::RejoinRoom: the place is this client's again. The room's reliable messages
/// from number `replayFrom` on (those the client missed) follow in order, then the room goes on.
struct Rejoined {
  std::string roomName;
  ActorNumber localActor = 0;
  std::string rejoinToken;  ///< the next token (each is good once)
  int64_t replayFrom = 0;
  int64_t operationsReceived = 0;  ///< the client's reliable room operations that arrived; send the rest again
  bool operator==(const Rejoined&) const = default;
};
/// An inactive player took its place back.
struct PlayerActive {
  ActorNumber actorNumber = 0;
  bool operator==(const PlayerActive&) const = default;
};
/// The room asked for (by name or by matchmaking) is served by another server of the region: a
/// seat is kept there for a few seconds; the client connects to `address` and joins `roomName`
/// with `ticket`. The answer to JoinRoom or JoinRandomRoom, instead of JoinedRoom.
struct RoomRedirect {
  std::string roomName;
  std::string address;  ///< "HOST:PORT"
  std::string ticket = {};
  bool operator==(const RoomRedirect&) const = default;
};
}  // namespace ev

using ServerEvent =
    std::variant<ev::ConnectedToMaster, ev::LobbyJoined, ev::LobbyLeft, ev::RoomListUpdate, ev::JoinedRoom,
                 ev::LeftRoom, ev::CreateRoomFailed, ev::JoinRoomFailed, ev::JoinRandomFailed, ev::PlayerEntered,
                 ev::PlayerLeft, ev::PlayerInactive, ev::MasterSwitched, ev::PropertiesChanged, ev::PropertiesRefused,
                 ev::Event, ev::Error, ev::Pong, ev::Disconnect, ev::Rejoined, ev::PlayerActive, ev::RoomRedirect>;

enum class EvKind : int32_t {
  ConnectedToMaster = 101,
  LobbyJoined = 102,
  LobbyLeft = 103,
  RoomListUpdate = 104,
  JoinedRoom = 105,
  LeftRoom = 106,
  CreateRoomFailed = 107,
  JoinRoomFailed = 108,
  JoinRandomFailed = 109,
  PlayerEntered = 110,
  PlayerLeft = 111,
  PlayerInactive = 112,
  MasterSwitched = 113,
  PropertiesChanged = 114,
  PropertiesRefused = 115,
  Event = 116,
  Error = 117,
  Pong = 118,
  Disconnect = 119,
  Rejoined = 120,
  PlayerActive = 121,
  RoomRedirect = 122,
};
EvKind KindOf(const ServerEvent& ev);
const char* EvKindName(EvKind kind);
/// Room traffic: the events, players entering, leaving, going inactive or active, master switches
/// and property changes of a room, which the server numbers per player (when they come reliable)
/// so that a rejoin replays what a player missed.
bool IsRoomTraffic(const ServerEvent& ev);

// --- encoding ----------------------------------------------------------------------------------

struct ProtocolError {
  enum class Kind : uint8_t {
    None,
    Wire,     ///< the bytes are not a wire-encoded Value (see `wire`)
    Version,  ///< another protocol version
    Message,  ///< a Value, but not a valid message: unknown kind, missing or bad field
  };
  Kind kind = Kind::None;
  WireError wire = WireError::None;
  std::string message;
};

template <class T>
struct Decoded {
  std::optional<T> value;
  ProtocolError error;
  bool ok() const { return value.has_value(); }
};

std::vector<uint8_t> EncodeOperation(const Operation& op);
std::vector<uint8_t> EncodeEvent(const ServerEvent& ev);
/// The bytes of EncodeEvent(ev::Event{code, data, sender}), written into `out` (cleared first)
/// without building the message's Value tree: the relay path, once per raised event.
void EncodeRelayedEvent(uint8_t code, const Value& data, ActorNumber sender, std::vector<uint8_t>& out);
Decoded<Operation> DecodeOperation(std::span<const uint8_t> bytes, const WireLimits& limits = {});
Decoded<ServerEvent> DecodeEvent(std::span<const uint8_t> bytes, const WireLimits& limits = {});

/// The message as a Value (the envelope described above), for tools and tests that craft
/// messages by hand.
Value OperationToValue(const Operation& op);
Value EventToValue(const ServerEvent& ev);

}  // namespace net
