/*
 * Turns operations and server events into bytes and back. Encoding goes from a message struct
 * through its Body overload to an int-keyed map, which Envelope wraps as [version, kind, body] for
 * EncodeValue. Decoding runs the other way: DecodeMessage checks the wire format, envelope,
 * version and kind in that order, then ReadAlternative picks the struct and its Read overload
 * fills it through a BodyReader. Body and Read must agree on field numbers and value types for a
 * message, and the kind number is tied to the order of the variant's alternatives. A body with a
 * bad field yields an error text and no message.
 */
#include "net/Protocol.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

// Field numbers of every message body (a map with int keys):
//
//   Connect            1 appId, 2 gameVersion, 3 userId, 4 nickName                 (strings)
//   JoinLobby, LeaveLobby, LobbyJoined, LobbyLeft, LeftRoom: empty body
//   CreateRoom         1 roomName, 2 options (RoomOptions map), 3 customProperties (map)
//   RoomOptions        1 maxPlayers 0..255, 2 isVisible, 3 isOpen, 4 cleanupCacheOnLeave,
//                      5 publishUserId, 6 emptyRoomTtlMs >= 0, 7 playerTtlMs >= -1,
//                      8 lobbyPropertyKeys (array of str / int / bool)
//   JoinRoom           1 roomName (required, string), 2 password (string, optional)
//   JoinRandomRoom     1 expectedProperties (map), 2 expectedMaxPlayers 0..255
//   LeaveRoom          1 becomeInactive
//   SetProperties      1 targetActor >= 0, 2 properties, 3 expectedValues (maps),
//                      4 isOpen, 5 isVisible (optional bools)
//   RaiseEvent         1 code 0..255 (required), 2 data (any), 3 receivers 0..3, 4 targetActors
//                      (int[] of actor numbers >= 1), 5 caching 0..3, 6 cacheKey (int)
//   Ping               1 clientTime (finite double)
//   RejoinRoom         1 roomName (required), 2 actorNumber >= 1 (required), 3 token (required),
//                      4 received >= 0 (long)
//   Acknowledge        1 received >= 0 (long, required)
//   ConnectedToMaster  1 userId
//   RoomListUpdate     1 fullList, 2 changed (array of RoomListEntry maps), 3 removed (string[])
//   RoomListEntry      1 name, 2 playerCount >= 0, 3 maxPlayers 0..255, 4 isOpen, 5 isVisible,
//                      6 properties
//   JoinedRoom         1 created, 2 roomName, 3 options, 4 properties, 5 players (array of
//                      PlayerInfo maps), 6 localActor >= 1, 7 masterActor >= 0, 8 rejoinToken
//   PlayerInfo         1 actorNumber >= 1 (required), 2 nickName, 3 userId, 4 properties, 5 isInactive
//   *Failed            1 code, 2 message
//   PlayerEntered      1 player (PlayerInfo map)
//   PlayerLeft, PlayerInactive   1 actorNumber >= 1 (required)
//   MasterSwitched     1 newMaster >= 0
//   PropertiesChanged  1 targetActor >= 0, 2 changed, 3 sender >= 0, 4 isOpen, 5 isVisible
//   PropertiesRefused  1 targetActor >= 0, 2 code, 3 message, 4 current
//   Event              1 code 0..255 (required), 2 data, 3 sender >= 0 (required)
//   Error              1 code, 2 message, 3 opKind
//   Pong               1 clientTime, 2 serverTime (finite doubles)
//   Disconnect         1 cause (a DisconnectCause value: 0..7 or 32..37), 2 message
//   Rejoined           1 roomName, 2 localActor >= 1, 3 rejoinToken, 4 replayFrom >= 0 (long),
//                      5 operationsReceived >= 0 (long)
//   PlayerActive       1 actorNumber >= 1 (required)

namespace net {

namespace {

// Both limits stand for an open end of a range in BodyReader::Int, whose bounds are inclusive.
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

// --- writing -----------------------------------------------------------------------------------

class BodyWriter {
 public:
  // Returns the writer itself so that calls can be chained, even on a temporary. The type of the
  // Value decides what the reader accepts, which is why enums and 8-bit codes are cast to int32_t
  // before they get here: BodyReader::Int takes nothing but an int.
  BodyWriter& Put(int32_t field, Value v) {
    h_.Set(PropertyKey(field), std::move(v));
    return *this;
  }
  // Moves the map out, so this has to be the last call on a writer.
  Hashtable Take() { return std::move(h_); }

 private:
  Hashtable h_;
};

// Keeps the type of each key, so that the int key 1 and the string key "1" stay different after a
// round trip. BodyReader::Keys is the counterpart. Whatever is neither bool nor int is taken to be
// a string, so a further key type would need its own branch in both places.
Value KeysValue(const std::vector<PropertyKey>& keys) {
  ValueArray a;
  a.reserve(keys.size());
  for (const auto& k : keys) {
    if (k.isBool())
      a.emplace_back(k.asBool());
    else if (k.isInt())
      a.emplace_back(k.asInt());
    else
      a.emplace_back(k.asString());
  }
  return Value(std::move(a));
}

// Used by CreateRoom and JoinedRoom, and read back by ReadOptions. All eight fields are written,
// even those at their defaults, so the receiver's own defaults do not matter for options written
// here.
Value OptionsValue(const RoomOptions& o) {
  return Value(BodyWriter()
                   .Put(1, o.maxPlayers)
                   .Put(2, o.isVisible)
                   .Put(3, o.isOpen)
                   .Put(4, o.cleanupCacheOnLeave)
                   .Put(5, o.publishUserId)
                   .Put(6, o.emptyRoomTtlMs)
                   .Put(7, o.playerTtlMs)
                   .Put(8, KeysValue(o.lobbyPropertyKeys))
                   .Take());
}

// One player as a map, used alone in PlayerEntered and as an array item in JoinedRoom. ReadPlayer
// expects the same numbers.
Value PlayerValue(const PlayerInfo& p) {
  return Value(BodyWriter()
                   .Put(1, p.actorNumber)
                   .Put(2, p.nickName)
                   .Put(3, p.userId)
                   .Put(4, p.properties)
                   .Put(5, p.isInactive)
                   .Take());
}

// One item of the changed list in RoomListUpdate; ReadEntry is the counterpart and insists on the
// name.
Value EntryValue(const RoomListEntry& e) {
  return Value(BodyWriter()
                   .Put(1, e.name)
                   .Put(2, e.playerCount)
                   .Put(3, e.maxPlayers)
                   .Put(4, e.isOpen)
                   .Put(5, e.isVisible)
                   .Put(6, e.properties)
                   .Take());
}

// Leaves the field out when there is no value, so the receiver can tell "not given" from false.
// BodyReader::OptBool then leaves its optional as it was.
void PutOptBool(BodyWriter& w, int32_t field, const std::optional<bool>& b) {
  if (b) w.Put(field, *b);
}

// The Body overloads from here on are picked by message type in OperationToValue and EventToValue.
// A new alternative in either variant needs an overload here and a matching Read, or the build
// fails.
Hashtable Body(const op::Connect& m) {
  return BodyWriter().Put(1, m.appId).Put(2, m.gameVersion).Put(3, m.userId).Put(4, m.nickName).Take();
}
Hashtable Body(const op::JoinLobby&) { return {}; }
Hashtable Body(const op::LeaveLobby&) { return {}; }
Hashtable Body(const op::CreateRoom& m) {
  return BodyWriter().Put(1, m.roomName).Put(2, OptionsValue(m.options)).Put(3, m.customProperties).Take();
}
Hashtable Body(const op::JoinRoom& m) {
  BodyWriter w;
  w.Put(1, m.roomName);
  // An absent password and an empty one are different on the wire: an optional holding "" is still
  // written as field 2.
  if (m.password) w.Put(2, *m.password);
  // An empty ticket is left out, and the reader then keeps the default of the struct. Unlike the
  // password, an empty ticket therefore cannot be told from a missing one.
  if (!m.ticket.empty()) w.Put(3, m.ticket);
  return w.Take();
}
Hashtable Body(const op::JoinRandomRoom& m) {
  return BodyWriter().Put(1, m.expectedProperties).Put(2, m.expectedMaxPlayers).Take();
}
Hashtable Body(const op::LeaveRoom& m) { return BodyWriter().Put(1, m.becomeInactive).Take(); }
Hashtable Body(const op::SetProperties& m) {
  BodyWriter w;
  w.Put(1, m.targetActor).Put(2, m.properties).Put(3, m.expectedValues);
  PutOptBool(w, 4, m.isOpen);
  PutOptBool(w, 5, m.isVisible);
  return w.Take();
}
// The code and both enums travel as ints, to match Int and EnumField on the reading side.
Hashtable Body(const op::RaiseEvent& m) {
  BodyWriter w;
  w.Put(1, static_cast<int32_t>(m.code)).Put(2, m.data).Put(3, static_cast<int32_t>(m.receivers));
  // The list goes out as a typed IntArray because BodyReader::Actors refuses a general array. An
  // empty list is not sent, which reads back as the untouched default list.
  if (!m.targetActors.empty()) w.Put(4, IntArray(m.targetActors));
  w.Put(5, static_cast<int32_t>(m.caching)).Put(6, m.cacheKey);
  return w.Take();
}
Hashtable Body(const op::Ping& m) { return BodyWriter().Put(1, m.clientTime).Take(); }
Hashtable Body(const op::RejoinRoom& m) {
  return BodyWriter().Put(1, m.roomName).Put(2, m.actorNumber).Put(3, m.token).Put(4, m.received).Take();
}
Hashtable Body(const op::Acknowledge& m) { return BodyWriter().Put(1, m.received).Take(); }

Hashtable Body(const ev::ConnectedToMaster& m) { return BodyWriter().Put(1, m.userId).Take(); }
Hashtable Body(const ev::LobbyJoined&) { return {}; }
Hashtable Body(const ev::LobbyLeft&) { return {}; }
// The two lists use different array types: changed is a general array of maps for NestedList,
// while removed is a StringArray, the one type BodyReader::Strings accepts.
Hashtable Body(const ev::RoomListUpdate& m) {
  ValueArray changed;
  changed.reserve(m.changed.size());
  for (const auto& e : m.changed) changed.push_back(EntryValue(e));
  return BodyWriter().Put(1, m.fullList).Put(2, std::move(changed)).Put(3, StringArray(m.removed)).Take();
}
// Players are converted first into a general array of maps, the shape that NestedList reads back
// item by item with ReadPlayer.
Hashtable Body(const ev::JoinedRoom& m) {
  ValueArray players;
  players.reserve(m.players.size());
  for (const auto& p : m.players) players.push_back(PlayerValue(p));
  return BodyWriter()
      .Put(1, m.created)
      .Put(2, m.roomName)
      .Put(3, OptionsValue(m.options))
      .Put(4, m.properties)
      .Put(5, std::move(players))
      .Put(6, m.localActor)
      .Put(7, m.masterActor)
      .Put(8, m.rejoinToken)
      .Take();
}
Hashtable Body(const ev::LeftRoom&) { return {}; }
// Shared by the three failure events, which need nothing but a code that casts to int32_t and a
// message. ReadFailed is the counterpart.
template <class Failed>
Hashtable FailedBody(const Failed& m) {
  return BodyWriter().Put(1, static_cast<int32_t>(m.code)).Put(2, m.message).Take();
}
Hashtable Body(const ev::CreateRoomFailed& m) { return FailedBody(m); }
Hashtable Body(const ev::JoinRoomFailed& m) { return FailedBody(m); }
Hashtable Body(const ev::JoinRandomFailed& m) { return FailedBody(m); }
Hashtable Body(const ev::PlayerEntered& m) { return BodyWriter().Put(1, PlayerValue(m.player)).Take(); }
Hashtable Body(const ev::PlayerLeft& m) { return BodyWriter().Put(1, m.actorNumber).Take(); }
Hashtable Body(const ev::PlayerInactive& m) { return BodyWriter().Put(1, m.actorNumber).Take(); }
Hashtable Body(const ev::MasterSwitched& m) { return BodyWriter().Put(1, m.newMaster).Take(); }
Hashtable Body(const ev::PropertiesChanged& m) {
  BodyWriter w;
  w.Put(1, m.targetActor).Put(2, m.changed).Put(3, m.sender);
  PutOptBool(w, 4, m.isOpen);
  PutOptBool(w, 5, m.isVisible);
  return w.Take();
}
Hashtable Body(const ev::PropertiesRefused& m) {
  return BodyWriter()
      .Put(1, m.targetActor)
      .Put(2, static_cast<int32_t>(m.code))
      .Put(3, m.message)
      .Put(4, m.current)
      .Take();
}
// EncodeRelayedEvent writes this same body by hand, so a change to the fields here has to be made
// there as well.
Hashtable Body(const ev::Event& m) {
  return BodyWriter().Put(1, static_cast<int32_t>(m.code)).Put(2, m.data).Put(3, m.sender).Take();
}
Hashtable Body(const ev::Error& m) {
  return BodyWriter().Put(1, static_cast<int32_t>(m.code)).Put(2, m.message).Put(3, m.opKind).Take();
}
Hashtable Body(const ev::Pong& m) { return BodyWriter().Put(1, m.clientTime).Put(2, m.serverTime).Take(); }
Hashtable Body(const ev::Rejoined& m) {
  return BodyWriter()
      .Put(1, m.roomName)
      .Put(2, m.localActor)
      .Put(3, m.rejoinToken)
      .Put(4, m.replayFrom)
      .Put(5, m.operationsReceived)
      .Take();
}
Hashtable Body(const ev::PlayerActive& m) { return BodyWriter().Put(1, m.actorNumber).Take(); }
Hashtable Body(const ev::RoomRedirect& m) {
  return BodyWriter().Put(1, m.roomName).Put(2, m.address).Put(3, m.ticket).Take();
}
Hashtable Body(const ev::Disconnect& m) {
  return BodyWriter().Put(1, static_cast<int32_t>(m.cause)).Put(2, m.message).Take();
}

// Builds the outer array that DecodeMessage unpacks. The receiver insists on exactly three
// elements of types int, int and map, and looks at the version before the kind, so neither the
// order nor the length can change without breaking the version check of older peers.
Value Envelope(int32_t kind, Hashtable body) {
  ValueArray a;
  a.reserve(3);
  a.emplace_back(kProtocolVersion);
  a.emplace_back(kind);
  a.emplace_back(std::move(body));
  return Value(std::move(a));
}

// --- reading -----------------------------------------------------------------------------------

// Reads the fields of one body, remembering the first problem.
class BodyReader {
 public:
  // Keeps a reference to the map, not a copy, so the decoded value it belongs to must outlive the
  // reader. The text in where is put before an error message; it is the message name for a body
  // and a field position for a nested map.
  BodyReader(const Hashtable& h, std::string where) : h_(h), where_(std::move(where)) {}

  const std::string& error() const { return error_; }
  // An empty error text is the success state, so a failure has to carry a non-empty message.
  bool ok() const { return error_.empty(); }

  // Like the other field readers, this leaves out unchanged when an optional field is missing, so
  // the struct's default stands. A field that is present with the wrong type is an error even when
  // the field is optional.
  void Str(int32_t f, std::string& out, bool required = false) {
    if (const Value* v = Get(f, required)) {
      if (v->isString())
        out = v->asString();
      else
        Bad(f, "a string", *v);
    }
  }
  // The optional gets a value only if the field is present, so an empty string sent on purpose
  // still counts as given.
  void OptStr(int32_t f, std::optional<std::string>& out) {
    if (const Value* v = Get(f, false)) {
      if (v->isString())
        out = v->asString();
      else
        Bad(f, "a string", *v);
    }
  }
  void Bool(int32_t f, bool& out) {
    if (const Value* v = Get(f, false)) {
      if (v->isBool())
        out = v->asBool();
      else
        Bad(f, "a bool", *v);
    }
  }
  void OptBool(int32_t f, std::optional<bool>& out) {
    if (const Value* v = Get(f, false)) {
      if (v->isBool())
        out = v->asBool();
      else
        Bad(f, "a bool", *v);
    }
  }
  // Checks type and then range, both ends included, and assigns only after both pass. For
  // maxPlayers with 0 and 255, 255 is stored, while 256 gives "field 1: 256 is outside 0..255" and
  // leaves out alone.
  void Int(int32_t f, int32_t& out, int32_t lo = kIntMin, int32_t hi = kIntMax, bool required = false) {
    if (const Value* v = Get(f, required)) {
      if (!v->isInt()) return Bad(f, "an int", *v);
      if (v->asInt() < lo || v->asInt() > hi)
        return Fail(fmt::format("field {}: {} is outside {}..{}", f, v->asInt(), lo, hi));
      out = v->asInt();
    }
  }
  // Takes both integer types, so a count that arrives as the int 5 reads the same as the long 5.
  // Negative numbers are refused for every field read this way.
  void Long(int32_t f, int64_t& out, bool required = false) {
    if (const Value* v = Get(f, required)) {
      if (!v->isLong() && !v->isInt()) return Bad(f, "a long", *v);
      const int64_t n = v->isLong() ? v->asLong() : v->asInt();
      if (n < 0) return Fail(fmt::format("field {}: {} is below 0", f, n));
      out = n;
    }
  }
  // For enums whose values run from 0 to hi without gaps. The present value of out is the starting
  // point, so a missing or refused field writes the same value back. When such an enum grows, the
  // hi passed by the caller has to grow too.
  template <class Enum>
  void EnumField(int32_t f, Enum& out, int32_t hi) {
    int32_t i = static_cast<int32_t>(out);
    Int(f, i, 0, hi);
    out = static_cast<Enum>(i);
  }
  // Accepts any int, so a code unknown to this side does not make the whole message unreadable;
  // ErrorCodeName turns such a number into "Unknown".
  template <class Code>
  void CodeField(int32_t f, Code& out) {
    int32_t i = static_cast<int32_t>(out);
    Int(f, i);
    out = static_cast<Code>(i);
  }
  // Known causes form two separate ranges, so a plain lower and upper bound cannot check them. If
  // Int has already failed, the second check may fail as well, but Fail keeps the first message.
  void CauseField(int32_t f, DisconnectCause& out) {
    int32_t i = static_cast<int32_t>(out);
    Int(f, i);
    if (!IsKnownDisconnectCause(i)) return Fail(fmt::format("field {}: {} is not a disconnect cause", f, i));
    out = static_cast<DisconnectCause>(i);
  }
  // Strict about the type: an int is refused, not converted. NaN and infinity are refused too, so
  // they cannot get into calculations with the clock times this reads.
  void Double(int32_t f, double& out) {
    if (const Value* v = Get(f, false)) {
      if (!v->isDouble()) return Bad(f, "a double", *v);
      if (!std::isfinite(v->asDouble())) return Fail(fmt::format("field {}: not a finite number", f));
      out = v->asDouble();
    }
  }
  // Takes over the whole map without looking at its keys or values; the user's properties are not
  // checked at this level.
  void Map(int32_t f, Hashtable& out) {
    if (const Value* v = Get(f, false)) {
      if (v->isMap())
        out = v->asMap();
      else
        Bad(f, "a map", *v);
    }
  }
  // Accepts a value of any type as it is, for event data whose meaning is up to the application.
  void Any(int32_t f, Value& out) {
    if (const Value* v = Get(f, false)) out = *v;
  }
  // Returns a pointer into the decoded value, valid only as long as that value lives. Null means
  // either a missing field or an error, and callers treat both the same: they stop and leave their
  // output alone.
  const ValueArray* List(int32_t f) {
    if (const Value* v = Get(f, false)) {
      if (v->isArray()) return &v->asArray();
      Bad(f, "an array", *v);
    }
    return nullptr;
  }
  void Strings(int32_t f, std::vector<std::string>& out) {
    if (const Value* v = Get(f, false)) {
      if (const auto* a = v->getIf<StringArray>())
        out = *a;
      else
        Bad(f, "a string[]", *v);
    }
  }
  // Checks every number before assigning, so one bad actor leaves the list as it was. An empty
  // array is accepted and gives an empty list.
  void Actors(int32_t f, std::vector<ActorNumber>& out) {
    if (const Value* v = Get(f, false)) {
      const auto* a = v->getIf<IntArray>();
      if (!a) return Bad(f, "an int[]", *v);
      for (int32_t n : *a)
        if (n < 1) return Fail(fmt::format("field {}: actor number {} below 1", f, n));
      out = *a;
    }
  }
  void Keys(int32_t f, std::vector<PropertyKey>& out) {
    const ValueArray* a = List(f);
    if (!a) return;
    // Clears only once the field is known to be an array, so that a missing field keeps the
    // defaults while an empty array replaces them with nothing.
    out.clear();
    for (const Value& k : *a) {
      if (k.isString())
        out.emplace_back(k.asString());
      else if (k.isInt())
        out.emplace_back(k.asInt());
      else if (k.isBool())
        out.emplace_back(k.asBool());
      else
        return Fail(fmt::format("field {}: key of type {}", f, ValueTypeName(k.type())));
    }
  }
  /// A nested map field read into a struct by `read(BodyReader&, T&)`.
  template <class T, class Read>
  void Nested(int32_t f, T& out, Read read, bool required = false) {
    // The nested map gets its own reader, and its first error is passed up with the position in
    // front. A maxPlayers of 256 in CreateRoom is reported as "CreateRoom: field 2: field 1: 256
    // is outside 0..255".
    if (const Value* v = Get(f, required)) {
      if (!v->isMap()) return Bad(f, "a map", *v);
      Sub(fmt::format("field {}", f), v->asMap(), out, read);
    }
  }
  /// An array of nested maps.
  template <class T, class Read>
  void NestedList(int32_t f, std::vector<T>& out, Read read) {
    const ValueArray* a = List(f);
    if (!a) return;
    out.clear();
    out.reserve(a->size());
    // Stops at the first bad item. The list may then hold that half-read item, which does no harm
    // because ReadAlternative drops the whole message once the reader has an error.
    for (std::size_t i = 0; i < a->size() && ok(); ++i) {
      if (!(*a)[i].isMap()) return Bad(f, "an array of maps", (*a)[i]);
      T item;
      Sub(fmt::format("field {}[{}]", f, i), (*a)[i].asMap(), item, read);
      out.push_back(std::move(item));
    }
  }

 private:
  template <class T, class Read>
  void Sub(const std::string& where, const Hashtable& h, T& out, Read read) {
    // The sub-reader starts without an error, and its text already carries the inner position when
    // it is handed to the outer Fail, which adds its own. A player without a number in JoinedRoom
    // gives "JoinedRoom: field 5[0]: field 1 is missing".
    BodyReader sub(h, where);
    read(sub, out);
    if (!sub.ok()) Fail(sub.error_);
  }
  const Value* Get(int32_t f, bool required) {
    // After the first problem every lookup returns null, so the Read functions can call one field
    // after another without checking in between. Fields that no reader asks for are simply
    // ignored.
    if (!ok()) return nullptr;
    const Value* v = h_.Find(PropertyKey(f));
    if (!v && required) Fail(fmt::format("field {} is missing", f));
    return v;
  }
  void Bad(int32_t f, const char* expected, const Value& v) {
    Fail(fmt::format("field {}: expected {}, got {}", f, expected, ValueTypeName(v.type())));
  }
  void Fail(std::string msg) {
    // Only the first message is kept, since it is the one nearest to the cause.
    if (error_.empty()) error_ = where_.empty() ? std::move(msg) : fmt::format("{}: {}", where_, msg);
  }

  // Not owned; DecodeMessage keeps the decoded value alive until reading is done.
  const Hashtable& h_;
  std::string where_;
  std::string error_;
};

// Every field is optional here, so an empty map leaves the RoomOptions defaults.
void ReadOptions(BodyReader& r, RoomOptions& o) {
  r.Int(1, o.maxPlayers, 0, 255);
  r.Bool(2, o.isVisible);
  r.Bool(3, o.isOpen);
  r.Bool(4, o.cleanupCacheOnLeave);
  r.Bool(5, o.publishUserId);
  r.Int(6, o.emptyRoomTtlMs, 0);
  // The lower bound is -1, unlike the room's time to live above, which starts at 0.
  r.Int(7, o.playerTtlMs, -1);
  r.Keys(8, o.lobbyPropertyKeys);
}

// The number is the only required field, because a player cannot be addressed without it.
void ReadPlayer(BodyReader& r, PlayerInfo& p) {
  r.Int(1, p.actorNumber, 1, kIntMax, true);
  r.Str(2, p.nickName);
  r.Str(3, p.userId);
  r.Map(4, p.properties);
  r.Bool(5, p.isInactive);
}

// One entry without a name makes the whole RoomListUpdate fail, not just that entry.
void ReadEntry(BodyReader& r, RoomListEntry& e) {
  r.Str(1, e.name, true);
  r.Int(2, e.playerCount, 0);
  r.Int(3, e.maxPlayers, 0, 255);
  r.Bool(4, e.isOpen);
  r.Bool(5, e.isVisible);
  r.Map(6, e.properties);
}

// None of the four strings is required at this level: a missing one keeps its default, and only a
// wrong type is an error.
void Read(BodyReader& r, op::Connect& m) {
  r.Str(1, m.appId);
  r.Str(2, m.gameVersion);
  r.Str(3, m.userId);
  r.Str(4, m.nickName);
}
void Read(BodyReader&, op::JoinLobby&) {}
void Read(BodyReader&, op::LeaveLobby&) {}
void Read(BodyReader& r, op::CreateRoom& m) {
  r.Str(1, m.roomName);
  r.Nested(2, m.options, ReadOptions);
  r.Map(3, m.customProperties);
}
void Read(BodyReader& r, op::JoinRoom& m) {
  r.Str(1, m.roomName, true);
  r.OptStr(2, m.password);
  r.Str(3, m.ticket);
}
void Read(BodyReader& r, op::JoinRandomRoom& m) {
  r.Map(1, m.expectedProperties);
  r.Int(2, m.expectedMaxPlayers, 0, 255);
}
void Read(BodyReader& r, op::LeaveRoom& m) { r.Bool(1, m.becomeInactive); }
void Read(BodyReader& r, op::SetProperties& m) {
  r.Int(1, m.targetActor, 0);
  r.Map(2, m.properties);
  r.Map(3, m.expectedValues);
  r.OptBool(4, m.isOpen);
  r.OptBool(5, m.isVisible);
}
void Read(BodyReader& r, op::RaiseEvent& m) {
  // Read as int32_t, the type on the wire, and checked against 0..255 first, so the cast below
  // cannot cut off bits: 256 is refused and does not turn into 0.
  int32_t code = 0;
  r.Int(1, code, 0, 255, true);
  m.code = static_cast<uint8_t>(code);
  r.Any(2, m.data);
  // The 3 is the highest valid enum value, not a count.
  r.EnumField(3, m.receivers, 3);
  r.Actors(4, m.targetActors);
  r.EnumField(5, m.caching, 3);
  r.Int(6, m.cacheKey);
}
void Read(BodyReader& r, op::Ping& m) { r.Double(1, m.clientTime); }
void Read(BodyReader& r, op::RejoinRoom& m) {
  r.Str(1, m.roomName, true);
  r.Int(2, m.actorNumber, 1, kIntMax, true);
  r.Str(3, m.token, true);
  r.Long(4, m.received);
}
void Read(BodyReader& r, op::Acknowledge& m) { r.Long(1, m.received, true); }

void Read(BodyReader& r, ev::ConnectedToMaster& m) { r.Str(1, m.userId); }
void Read(BodyReader&, ev::LobbyJoined&) {}
void Read(BodyReader&, ev::LobbyLeft&) {}
void Read(BodyReader& r, ev::RoomListUpdate& m) {
  r.Bool(1, m.fullList);
  r.NestedList(2, m.changed, ReadEntry);
  r.Strings(3, m.removed);
}
void Read(BodyReader& r, ev::JoinedRoom& m) {
  r.Bool(1, m.created);
  r.Str(2, m.roomName, true);
  r.Nested(3, m.options, ReadOptions);
  r.Map(4, m.properties);
  r.NestedList(5, m.players, ReadPlayer);
  r.Int(6, m.localActor, 1, kIntMax, true);
  r.Int(7, m.masterActor, 0);
  r.Str(8, m.rejoinToken);
}
void Read(BodyReader&, ev::LeftRoom&) {}
// The counterpart of FailedBody; both fields are optional.
template <class Failed>
void ReadFailed(BodyReader& r, Failed& m) {
  r.CodeField(1, m.code);
  r.Str(2, m.message);
}
void Read(BodyReader& r, ev::CreateRoomFailed& m) { ReadFailed(r, m); }
void Read(BodyReader& r, ev::JoinRoomFailed& m) { ReadFailed(r, m); }
void Read(BodyReader& r, ev::JoinRandomFailed& m) { ReadFailed(r, m); }
void Read(BodyReader& r, ev::PlayerEntered& m) { r.Nested(1, m.player, ReadPlayer, true); }
void Read(BodyReader& r, ev::PlayerLeft& m) { r.Int(1, m.actorNumber, 1, kIntMax, true); }
void Read(BodyReader& r, ev::PlayerInactive& m) { r.Int(1, m.actorNumber, 1, kIntMax, true); }
void Read(BodyReader& r, ev::MasterSwitched& m) { r.Int(1, m.newMaster, 0); }
void Read(BodyReader& r, ev::PropertiesChanged& m) {
  r.Int(1, m.targetActor, 0);
  r.Map(2, m.changed);
  r.Int(3, m.sender, 0);
  r.OptBool(4, m.isOpen);
  r.OptBool(5, m.isVisible);
}
void Read(BodyReader& r, ev::PropertiesRefused& m) {
  r.Int(1, m.targetActor, 0);
  r.CodeField(2, m.code);
  r.Str(3, m.message);
  r.Map(4, m.current);
}
void Read(BodyReader& r, ev::Event& m) {
  int32_t code = 0;
  r.Int(1, code, 0, 255, true);
  m.code = static_cast<uint8_t>(code);
  r.Any(2, m.data);
  // The sender is required but may be 0, whereas actor numbers of players start at 1.
  r.Int(3, m.sender, 0, kIntMax, true);
}
void Read(BodyReader& r, ev::Error& m) {
  r.CodeField(1, m.code);
  r.Str(2, m.message);
  r.Int(3, m.opKind);
}
void Read(BodyReader& r, ev::Pong& m) {
  r.Double(1, m.clientTime);
  r.Double(2, m.serverTime);
}
// All three fields are required, as opposed to JoinRoom, where the ticket may be missing.
void Read(BodyReader& r, ev::RoomRedirect& m) {
  r.Str(1, m.roomName, true);
  r.Str(2, m.address, true);
  r.Str(3, m.ticket, true);
}
void Read(BodyReader& r, ev::Disconnect& m) {
  r.CauseField(1, m.cause);
  r.Str(2, m.message);
}
void Read(BodyReader& r, ev::Rejoined& m) {
  r.Str(1, m.roomName, true);
  r.Int(2, m.localActor, 1, kIntMax, true);
  r.Str(3, m.rejoinToken);
  r.Long(4, m.replayFrom);
  r.Long(5, m.operationsReceived);
}
void Read(BodyReader& r, ev::PlayerActive& m) { r.Int(1, m.actorNumber, 1, kIntMax, true); }

// Kind numbers follow the variant's alternative order: operations from 1, events from 101.
constexpr int32_t kFirstOp = 1;
// Gives events a range apart from operations, so a message passed to the wrong decoder is refused
// as an unknown kind. An event of kind 101 in DecodeOperation gets index 100, far beyond the last
// operation.
constexpr int32_t kFirstEv = 101;
// The number of alternatives must equal the span of kind numbers. An alternative added to the
// variant stops the build until the last kind named here is updated.
static_assert(std::variant_size_v<Operation> == static_cast<std::size_t>(OpKind::Acknowledge) - kFirstOp + 1);
static_assert(std::variant_size_v<ServerEvent> == static_cast<std::size_t>(EvKind::RoomRedirect) - kFirstEv + 1);
// The count alone would not notice two alternatives that changed places, so this and the next two
// checks pin single kinds to their types. They cover only the kinds they name; the order of the
// others has to be kept by hand.
static_assert(
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(OpKind::RaiseEvent) - kFirstOp, Operation>,
                   op::RaiseEvent>);
static_assert(std::is_same_v<
              std::variant_alternative_t<static_cast<std::size_t>(EvKind::Event) - kFirstEv, ServerEvent>, ev::Event>);
static_assert(std::is_same_v<
              std::variant_alternative_t<static_cast<std::size_t>(EvKind::PropertiesRefused) - kFirstEv, ServerEvent>,
              ev::PropertiesRefused>);

// Turns an index known only at run time into a type, by trying the alternatives one after another
// through recursion at compile time. The struct starts with its defaults and is moved to out only
// if reading succeeded, so out stays empty on a bad body. The result tells whether the index
// matched, not whether the body was valid.
template <class Variant, std::size_t I = 0>
bool ReadAlternative(std::size_t index, BodyReader& r, std::optional<Variant>& out) {
  if constexpr (I < std::variant_size_v<Variant>) {
    if (index == I) {
      std::variant_alternative_t<I, Variant> m;
      Read(r, m);
      if (r.ok()) out = Variant(std::move(m));
      return true;
    }
    return ReadAlternative<Variant, I + 1>(index, r, out);
  } else {
    return false;
  }
}

// Each stage returns at its first failure, so later stages can rely on earlier ones: the casts to
// int and map are valid only after the envelope check. kindName is called only with a kind inside
// the variant's range.
template <class Variant>
Decoded<Variant> DecodeMessage(std::span<const uint8_t> bytes, const WireLimits& limits, int32_t firstKind,
                               const char* (*kindName)(int32_t)) {
  Decoded<Variant> d;
  DecodeResult wire = DecodeValue(bytes, limits);
  if (!wire.ok()) {
    d.error = {ProtocolError::Kind::Wire, wire.error, std::move(wire.message)};
    return d;
  }
  const ValueArray* env = wire.value.getIf<ValueArray>();
  if (!env || env->size() != 3 || !(*env)[0].isInt() || !(*env)[1].isInt() || !(*env)[2].isMap()) {
    d.error = {ProtocolError::Kind::Message, WireError::None, "not a message envelope [version, kind, body]"};
    return d;
  }
  // Comes before the kind check, so a peer with another version gets a version error even when it
  // sends a kind unknown here. This works only while versions share the three-element envelope.
  if ((*env)[0].asInt() != kProtocolVersion) {
    d.error = {ProtocolError::Kind::Version, WireError::None,
               fmt::format("protocol version {} (expected {})", (*env)[0].asInt(), kProtocolVersion)};
    return d;
  }
  const int32_t kind = (*env)[1].asInt();
  // Widened to 64 bits because kind comes from the wire: the lowest int32_t minus 101 would
  // overflow in 32 bits. Event kind 103 gives index 2, and kind 1 gives -100, which is refused
  // below.
  const int64_t index = int64_t{kind} - firstKind;
  if (index < 0 || index >= static_cast<int64_t>(std::variant_size_v<Variant>)) {
    d.error = {ProtocolError::Kind::Message, WireError::None, fmt::format("unknown message kind {}", kind)};
    return d;
  }
  BodyReader r((*env)[2].asMap(), kindName(kind));
  // The result can be ignored because the index was checked above; a bad body shows up in the
  // reader's error instead.
  ReadAlternative<Variant>(static_cast<std::size_t>(index), r, d.value);
  if (!r.ok()) d.error = {ProtocolError::Kind::Message, WireError::None, r.error()};
  return d;
}

// These two adapt the typed name functions to the int32_t signature that DecodeMessage takes.
const char* OpNameOf(int32_t kind) { return OpKindName(static_cast<OpKind>(kind)); }
const char* EvNameOf(int32_t kind) { return EvKindName(static_cast<EvKind>(kind)); }

}  // namespace

// There is no default case, so compilers that warn about unhandled enumerators can point out a new
// code. Numbers without an enumerator, which CodeField lets through, end at the final return.
const char* ErrorCodeName(ErrorCode code) {
  switch (code) {
    case ErrorCode::Ok: return "Ok";
    case ErrorCode::InvalidOperation: return "InvalidOperation";
    case ErrorCode::NotConnected: return "NotConnected";
    case ErrorCode::NotInRoom: return "NotInRoom";
    case ErrorCode::AlreadyInRoom: return "AlreadyInRoom";
    case ErrorCode::RoomNotFound: return "RoomNotFound";
    case ErrorCode::RoomFull: return "RoomFull";
    case ErrorCode::RoomClosed: return "RoomClosed";
    case ErrorCode::RoomNameTaken: return "RoomNameTaken";
    case ErrorCode::NoMatchFound: return "NoMatchFound";
    case ErrorCode::WrongPassword: return "WrongPassword";
    case ErrorCode::ActorNotFound: return "ActorNotFound";
    case ErrorCode::ExpectedValueMismatch: return "ExpectedValueMismatch";
    case ErrorCode::LimitExceeded: return "LimitExceeded";
    case ErrorCode::RateLimited: return "RateLimited";
    case ErrorCode::MessageTooLarge: return "MessageTooLarge";
    case ErrorCode::ServerFull: return "ServerFull";
    case ErrorCode::InvalidAppId: return "InvalidAppId";
    case ErrorCode::RejoinRefused: return "RejoinRefused";
  }
  return "Unknown";
}

const char* DisconnectCauseName(DisconnectCause cause) {
  switch (cause) {
    case DisconnectCause::None: return "None";
    case DisconnectCause::ClientRequest: return "ClientRequest";
    case DisconnectCause::InvalidData: return "InvalidData";
    case DisconnectCause::ProtocolMismatch: return "ProtocolMismatch";
    case DisconnectCause::InvalidAppId: return "InvalidAppId";
    case DisconnectCause::ServerFull: return "ServerFull";
    case DisconnectCause::ServerShutdown: return "ServerShutdown";
    case DisconnectCause::ClientTimeout: return "ClientTimeout";
    case DisconnectCause::ServerTimeout: return "ServerTimeout";
    case DisconnectCause::ExceptionOnConnect: return "ExceptionOnConnect";
    case DisconnectCause::InvalidGameVersion: return "InvalidGameVersion";
    case DisconnectCause::TooManyConnections: return "TooManyConnections";
    case DisconnectCause::SendBacklog: return "SendBacklog";
    case DisconnectCause::UnknownRegion: return "UnknownRegion";
  }
  return "Unknown";
}

// The causes form two blocks with a gap between them, so 7 and 32 are known while 8 is not. A
// cause added at the end of a block has to replace the bound named here, or CauseField will refuse
// it.
bool IsKnownDisconnectCause(int32_t value) {
  return (value >= static_cast<int32_t>(DisconnectCause::None) &&
          value <= static_cast<int32_t>(DisconnectCause::ClientTimeout)) ||
         (value >= static_cast<int32_t>(DisconnectCause::ServerTimeout) &&
          value <= static_cast<int32_t>(DisconnectCause::UnknownRegion));
}

// The kind is computed from the alternative's position: index 0 is kind 1. Moving an alternative
// therefore changes the wire format.
OpKind KindOf(const Operation& op) { return static_cast<OpKind>(kFirstOp + static_cast<int32_t>(op.index())); }
EvKind KindOf(const ServerEvent& ev) { return static_cast<EvKind>(kFirstEv + static_cast<int32_t>(ev.index())); }

// Covers what happens among players inside a room. Answers meant for one client, such as
// JoinedRoom or PropertiesRefused, are not counted, and a new event is left out unless it is added
// here.
bool IsRoomTraffic(const ServerEvent& e) {
  return std::holds_alternative<ev::Event>(e) || std::holds_alternative<ev::PlayerEntered>(e) ||
         std::holds_alternative<ev::PlayerLeft>(e) || std::holds_alternative<ev::PlayerInactive>(e) ||
         std::holds_alternative<ev::PlayerActive>(e) || std::holds_alternative<ev::MasterSwitched>(e) ||
         std::holds_alternative<ev::PropertiesChanged>(e);
}

// DecodeMessage also puts this name in front of body errors.
const char* OpKindName(OpKind kind) {
  switch (kind) {
    case OpKind::Connect: return "Connect";
    case OpKind::JoinLobby: return "JoinLobby";
    case OpKind::LeaveLobby: return "LeaveLobby";
    case OpKind::CreateRoom: return "CreateRoom";
    case OpKind::JoinRoom: return "JoinRoom";
    case OpKind::JoinRandomRoom: return "JoinRandomRoom";
    case OpKind::LeaveRoom: return "LeaveRoom";
    case OpKind::SetProperties: return "SetProperties";
    case OpKind::RaiseEvent: return "RaiseEvent";
    case OpKind::Ping: return "Ping";
    case OpKind::RejoinRoom: return "RejoinRoom";
    case OpKind::Acknowledge: return "Acknowledge";
  }
  return "UnknownOperation";
}

const char* EvKindName(EvKind kind) {
  switch (kind) {
    case EvKind::ConnectedToMaster: return "ConnectedToMaster";
    case EvKind::LobbyJoined: return "LobbyJoined";
    case EvKind::LobbyLeft: return "LobbyLeft";
    case EvKind::RoomListUpdate: return "RoomListUpdate";
    case EvKind::JoinedRoom: return "JoinedRoom";
    case EvKind::LeftRoom: return "LeftRoom";
    case EvKind::CreateRoomFailed: return "CreateRoomFailed";
    case EvKind::JoinRoomFailed: return "JoinRoomFailed";
    case EvKind::JoinRandomFailed: return "JoinRandomFailed";
    case EvKind::PlayerEntered: return "PlayerEntered";
    case EvKind::PlayerLeft: return "PlayerLeft";
    case EvKind::PlayerInactive: return "PlayerInactive";
    case EvKind::MasterSwitched: return "MasterSwitched";
    case EvKind::PropertiesChanged: return "PropertiesChanged";
    case EvKind::PropertiesRefused: return "PropertiesRefused";
    case EvKind::Event: return "Event";
    case EvKind::Error: return "Error";
    case EvKind::Pong: return "Pong";
    case EvKind::Disconnect: return "Disconnect";
    case EvKind::Rejoined: return "Rejoined";
    case EvKind::PlayerActive: return "PlayerActive";
    case EvKind::RoomRedirect: return "RoomRedirect";
  }
  return "UnknownEvent";
}

// std::visit calls the Body overload for the alternative the variant holds, while KindOf supplies
// the matching number from its index.
Value OperationToValue(const Operation& op) {
  return Envelope(static_cast<int32_t>(KindOf(op)), std::visit([](const auto& m) { return Body(m); }, op));
}

Value EventToValue(const ServerEvent& ev) {
  return Envelope(static_cast<int32_t>(KindOf(ev)), std::visit([](const auto& m) { return Body(m); }, ev));
}

std::vector<uint8_t> EncodeOperation(const Operation& op) { return EncodeValue(OperationToValue(op)); }
std::vector<uint8_t> EncodeEvent(const ServerEvent& ev) { return EncodeValue(EventToValue(ev)); }

// Writes the envelope straight into out, without first building a map and putting data into it.
// The result must be readable by DecodeEvent just like the output of EncodeEvent. Clearing out
// keeps its capacity, so a buffer used again for many events need not allocate each time.
void EncodeRelayedEvent(uint8_t code, const Value& data, ActorNumber sender, std::vector<uint8_t>& out) {
  out.clear();
  // [version, kind, {1: code, 2: data, 3: sender}]: MessagePack fixarray(3), then fixmap(3) with
  // its keys in the order a Hashtable of int keys has them.
  out.push_back(0x93);
  // From here on EncodeValue has to append to out, since the array header is already in it.
  EncodeValue(Value(kProtocolVersion), out);
  EncodeValue(Value(static_cast<int32_t>(EvKind::Event)), out);
  out.push_back(0x83);
  // Small ints are their own single byte in MessagePack, so the keys 1 to 3 can be written
  // directly.
  out.push_back(0x01);
  // Goes through EncodeValue because a code can need more than one byte: 200 is above 127, the
  // largest int that fits in a single one.
  EncodeValue(Value(static_cast<int32_t>(code)), out);
  out.push_back(0x02);
  EncodeValue(data, out);
  out.push_back(0x03);
  EncodeValue(Value(sender), out);
}

// The limits go to DecodeValue, which applies them before any field is looked at.
Decoded<Operation> DecodeOperation(std::span<const uint8_t> bytes, const WireLimits& limits) {
  return DecodeMessage<Operation>(bytes, limits, kFirstOp, OpNameOf);
}

Decoded<ServerEvent> DecodeEvent(std::span<const uint8_t> bytes, const WireLimits& limits) {
  return DecodeMessage<ServerEvent>(bytes, limits, kFirstEv, EvNameOf);
}

}  // namespace net
