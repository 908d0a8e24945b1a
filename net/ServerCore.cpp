/*
 * Runs one server's rooms: it decodes client operations, applies them to peers, rooms and actors,
 * and sends the resulting events through the sink. OnMessage limits, decodes and dispatches to a
 * Handle overload; Tick moves the clock, expires inactive players and empty rooms, and tells lobby
 * members what changed. Peers point into the room table and rooms name peers by id, so leaving,
 * dropping and deleting must keep both sides in step. With a directory set, names, seats and
 * listings are also agreed with other servers. There is no lock, so calls must come one at a time.
 */
#include "net/ServerCore.h"

#include <fmt/format.h>

#include <sys/random.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "net/RoomDirectory.h"
#include "net/SharedLimits.h"
#include "net/TokenBucket.h"

namespace net {

namespace {

constexpr double kRateErrorInterval = 1.0;  // seconds between two RateLimited errors to one peer

// A property value reaches others deeper than it arrives: an update holds it three containers
// deep (envelope, body, properties), JoinedRoom and the lobby list five (envelope, body, the
// players or rooms array, one player or room, its properties). Values are refused when they
// would not fit the deepest of these within the nesting a client decodes.
constexpr uint32_t kPropertyCarrierDepth = 5;

// Lobby lists are sent in parts of about this size, so that a long list never becomes one
// message too large for a client to decode.
constexpr std::size_t kListMessageBytes = 16 * 1024;
constexpr std::size_t kListEntryOverhead = 48;  // fields of an entry around its name and properties

using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

// A place in a room, which can outlive the connection that took it: when the player goes inactive
// the entry stays, with peer 0, until it is taken back or expires.
struct Actor {
  ActorNumber number = 0;
  PeerId peer = 0;  // 0 while inactive
  std::string nickName, userId;
  Hashtable properties;
  bool inactive = false;
  double inactiveSince = 0;
  // Rejoining (rooms with a player time to live): the token that takes the place back, the
  // number of reliable room messages this actor was sent (or would have been, while inactive),
  // and the last of them, those not acknowledged yet, to send again after a lost connection.
  std::string rejoinToken;
  int64_t sent = 0;
  int64_t opsReceived = 0;       // reliable room operations (events, properties) taken from it
  std::deque<SharedBytes> kept;  // messages sent - kept.size() .. sent - 1
  std::size_t keptBytes = 0;
  bool rejoinable = true;  // false once more went unacknowledged than the server keeps

  // Number of the oldest message still kept: sent 10 with 3 kept gives 7. With nothing kept it
  // equals sent, so only a client that missed nothing can rejoin.
  int64_t FirstKept() const { return sent - static_cast<int64_t>(kept.size()); }
};

/// A room's actors by number, in one sorted vector: rooms are small, and every relayed event
/// walks them, which a tree makes a chase of pointers. Numbers only grow, so a new actor goes
/// at the end.
class ActorTable {
 public:
  using value_type = std::pair<ActorNumber, Actor>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  iterator find(ActorNumber n) {
    auto it = LowerBound(n);
    return it != items_.end() && it->first == n ? it : items_.end();
  }
  // The cast only reuses the lookup, which changes nothing.
  const_iterator find(ActorNumber n) const { return const_cast<ActorTable*>(this)->find(n); }
  // For numbers the caller knows to be present; an unknown one throws. Numbers that come from a
  // client go through find instead.
  Actor& at(ActorNumber n) {
    auto it = find(n);
    if (it == items_.end()) throw std::out_of_range("no such actor");
    return it->second;
  }
  const Actor& at(ActorNumber n) const { return const_cast<ActorTable*>(this)->at(n); }
  // Does not look for an existing number; AddActor passes a fresh one. The vector may move its
  // items, so references and iterators taken earlier are void afterwards.
  void emplace(ActorNumber n, Actor a) { items_.insert(LowerBound(n), value_type(n, std::move(a))); }
  // Does nothing for an unknown number. Later actors shift down, so references to them are void
  // too.
  void erase(ActorNumber n) {
    if (auto it = find(n); it != items_.end()) items_.erase(it);
  }

 private:
  // Binary search, which relies on the items staying sorted by number.
  iterator LowerBound(ActorNumber n) {
    return std::lower_bound(items_.begin(), items_.end(), n,
                            [](const value_type& v, ActorNumber key) { return v.first < key; });
  }
  std::vector<value_type> items_;
};

/// 128 random bits from the kernel, as 32 hex digits.
std::string NewRejoinToken() {
  uint8_t raw[16];
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    // getrandom may return fewer bytes than asked or be interrupted, so the loop goes on from what
    // it already has.
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (uint8_t b : raw) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

/// Compares in time independent of where the strings differ.
bool SameToken(std::string_view a, std::string_view b) {
  // An empty token matches nothing. Rooms without a player time to live leave rejoinToken empty,
  // so their places cannot be claimed this way.
  if (a.empty() || a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// An event replayed to players who join later. Owner 0 keeps it in the cache when its sender
// leaves.
struct CacheEntry {
  ActorNumber owner = 0;  // 0: the room
  int32_t cacheKey = 0;
  uint8_t code = 0;
  std::vector<uint8_t> bytes;  // the encoded ev::Event, replayed as is
};

// Lives behind a unique_ptr in the room table, so its address holds while peers point to it. It is
// deleted only once its actor table is empty.
struct Room {
  uint64_t serial = 0;  // creation order: lower is older
  std::string name, gameVersion;
  RoomOptions options;
  Hashtable properties;
  ActorTable actors;
  // Never handed out twice, so an actor number stays unique for the life of the room and new
  // actors sort last.
  ActorNumber nextActor = 1;
  ActorNumber master = 0;
  std::vector<CacheEntry> cache;
  std::size_t cacheBytes = 0;
  double emptySince = -1;  // >= 0 while no player is active
  // Starts true, so the first flush after creation lists the room.
  bool lobbyDirty = true;
  // Used only without a directory. Empty means that lobby members do not have the room in their
  // list.
  std::optional<RoomListEntry> listed;  // what lobby members were last told

  // Counts connected players only, unlike actors.size(), which includes the inactive ones still
  // holding a place.
  int32_t ActiveCount() const {
    int32_t n = 0;
    for (const auto& [num, a] : actors) n += a.inactive ? 0 : 1;
    return n;
  }
};

struct Peer {
  PeerId id = 0;
  std::string address;
  bool connected = false;  // op::Connect accepted
  std::string userId, nickName, gameVersion;
  bool inLobby = false;
  // Borrowed from the room table. Set and cleared together with `actor`; the two are meaningful
  // only as a pair.
  Room* room = nullptr;
  ActorNumber actor = 0;
  TokenBucket events, operations, rooms;
  // Far enough in the past that the first refusal is reported whatever the clock shows.
  double lastRateError = -1e300;
};

/// "A.B.C.D:PORT" without the port; any other address (in-process links) as it is.
std::string HostOf(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return address;
  const std::string host = address.substr(0, colon);
  return host.find_first_not_of("0123456789.") == std::string::npos ? host : address;
}

/// Containers nested in `v` on the wire (a string[] is an array there); 0 for a scalar.
uint32_t Nesting(const Value& v) {
  uint32_t inner = 0;
  if (const auto* a = v.getIf<ValueArray>()) {
    for (const Value& item : *a) inner = std::max(inner, Nesting(item));
  } else if (const auto* m = v.getIf<Hashtable>()) {
    for (const auto& [k, item] : *m) inner = std::max(inner, Nesting(item));
  } else if (!v.is<StringArray>()) {
    return 0;
  }
  return inner + 1;
}

/// A room list update split into parts of about kListMessageBytes; only the first part of a
/// full list is marked full. No name is both changed and removed in one update.
std::vector<ev::RoomListUpdate> SplitListUpdate(ev::RoomListUpdate up) {
  std::vector<ev::RoomListUpdate> parts;
  ev::RoomListUpdate part;
  part.fullList = up.fullList;
  std::size_t bytes = 0;
  // Closes the current part before an item that would overflow it. At 16000 bytes, an item of 500
  // starts a new part. The test for bytes > 0 lets a single item above the limit go out alone
  // instead of leaving an empty part before it.
  auto add = [&](std::size_t size) {
    if (bytes > 0 && bytes + size > kListMessageBytes) {
      parts.push_back(std::move(part));
      part = {};
      bytes = 0;
    }
    bytes += size;
  };
  for (RoomListEntry& e : up.changed) {
    add(e.name.size() + EncodedSize(Value(e.properties)) + kListEntryOverhead);
    part.changed.push_back(std::move(e));
  }
  for (std::string& name : up.removed) {
    add(name.size() + 5);
    part.removed.push_back(std::move(name));
  }
  // The last part is sent even when it is empty, so a full list without rooms still tells the
  // client that there are none.
  parts.push_back(std::move(part));
  return parts;
}

// A missing, null or empty string value means no password. PasswordDigest draws the same line, and
// the two must agree or a room would be treated differently here and in the directory.
bool HasPassword(const Hashtable& props) {
  const Value* v = props.Find(PropertyKey(std::string(kRoomPasswordKey)));
  if (!v || v->isNull()) return false;
  return !(v->isString() && v->asString().empty());
}

}  // namespace

struct ServerCore::Impl {
  Impl(ServerSink& s, ServerConfig c) : sink(s), config(std::move(c)) {
    wire = config.limits.wire;
    // Ties the decoder's total to the message size that OnMessage enforces, so there is one limit
    // to configure.
    wire.maxTotalBytes = config.limits.maxMessageBytes;
  }

  // Held by reference, so the sink must outlive the core.
  ServerSink& sink;
  ServerConfig config;
  WireLimits wire;
  // Moves only in Tick. Operations handled between two ticks all see the same time, and it is 0
  // until the first tick.
  double now = 0;
  // Feeds both room serials and generated names, so each has gaps: the first unnamed room is
  // room-1 with serial 2.
  uint64_t nextRoomSerial = 1;
  // References to a Peer survive insertions and the removal of others, which lets a handler keep
  // using its own while RejoinRoom erases the old connection.
  std::unordered_map<PeerId, Peer> peers;
  std::map<std::string, std::unique_ptr<Room>> rooms;
  // Names of deleted rooms that lobby members had been shown, waiting for the next FlushLobby.
  std::map<std::string, std::vector<std::string>> pendingRemoved;  // by game version
  std::unordered_map<std::string, TokenBucket> roomsByAddress;     // room creation, per source address
  double lastAddressPrune = 0;
  // The sum of each room's cacheBytes. Whatever adds to or takes from one must do so to the other,
  // or the server-wide limit drifts.
  std::size_t cacheBytes = 0;   // every room's cache
  // The sum of each actor's keptBytes; ForgetKept must run before an actor is erased to keep it
  // true.
  std::size_t rejoinBytes = 0;  // messages kept for rejoins, every player's
  ServerStats stats;
  // Borrowed, and must stay alive while set. When null, names, matchmaking and the lobby work from
  // this server's own tables.
  RoomDirectory* dir = nullptr;  // shared with the other servers of the region, when set
  uint32_t selfId = 0;
  std::string selfAddress;
  uint64_t lobbySeq = 0;
  SharedAddressLimits* sharedLimits = nullptr;  // room creation per address, with other shards  // the directory's
                                                // listing changes already told to lobby members

  const ServerLimits& L() const { return config.limits; }

  // --- sending ---------------------------------------------------------------------------------

  void SendBytes(PeerId peer, std::span<const uint8_t> bytes, bool reliable = true) {
    stats.messagesOut++;
    stats.bytesOut += bytes.size();
    sink.Send(peer, bytes, reliable);
  }
  // Sends outside the numbered room messages: nothing is counted or kept for a rejoin. Events a
  // rejoining player must not miss go through Deliver.
  void Send(PeerId peer, const ServerEvent& ev) {
    std::vector<uint8_t> bytes = EncodeEvent(ev);
    SendBytes(peer, bytes);
  }
  void SendError(PeerId peer, ErrorCode code, std::string message, OpKind op) {
    stats.errorsSent++;
    Send(peer, ev::Error{code, std::move(message), static_cast<int32_t>(op)});
  }
  /// One room message to one player of the room. In a room that keeps the places of players
  /// who lost their connection, reliable messages are numbered per player and kept until the
  /// player acknowledges them, and kept for an inactive player, so that a rejoin replays what
  /// did not arrive. `shared` holds a copy of `bytes` made for the first player that keeps it.
  void Deliver(Room& room, Actor& a, std::span<const uint8_t> bytes, bool reliable, SharedBytes& shared) {
    if (!a.inactive) SendBytes(a.peer, bytes, reliable);
    if (!reliable || room.options.playerTtlMs == 0) return;
    // Counted even when the message is not kept, so the number stays comparable with what the
    // client acknowledges and Acknowledged can see it catch up.
    a.sent++;
    if (!a.rejoinable) return;
    // What is kept must be an unbroken run up to the latest message, so an overflow drops all of
    // it. With a limit of 100 and 90 kept, a message of 20 leaves nothing and ends rejoinability
    // for now.
    if (a.keptBytes + bytes.size() > L().maxRejoinBytesPerPlayer) {
      ForgetKept(a);
      a.rejoinable = false;
      return;
    }
    // Receivers of one broadcast share a single copy, but its size is charged to each of them, so
    // rejoinBytes can exceed the memory really used.
    if (!shared) shared = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
    a.kept.push_back(shared);
    a.keptBytes += bytes.size();
    rejoinBytes += bytes.size();
  }
  void Deliver(Room& room, Actor& a, std::span<const uint8_t> bytes, bool reliable = true) {
    SharedBytes shared;
    Deliver(room, a, bytes, reliable, shared);
  }
  // Leaves `sent` and `rejoinable` alone; the caller decides whether the place can still be taken
  // back.
  void ForgetKept(Actor& a) {
    rejoinBytes -= a.keptBytes;
    a.kept.clear();
    a.keptBytes = 0;
  }
  /// Drops what the player has acknowledged (messages before number `received`).
  void Acknowledged(Actor& a, int64_t received) {
    // With 7, 8 and 9 kept, received 9 drops 7 and 8 and keeps 9, because `received` is a count
    // and so names the first message not yet seen.
    while (!a.kept.empty() && a.FirstKept() < received) {
      a.keptBytes -= a.kept.front()->size();
      rejoinBytes -= a.kept.front()->size();
      a.kept.pop_front();
    }
    // Caught up after an overflow: a later loss can be rejoined again.
    if (!a.rejoinable && !a.inactive && received == a.sent) a.rejoinable = true;
  }

  /// To every player of the room except `except` (0: nobody excepted); inactive players get
  /// it kept for their rejoin.
  void Broadcast(Room& room, std::span<const uint8_t> bytes, ActorNumber except = 0, bool reliable = true) {
    // Filled by the first player that needs to keep the message, then reused for the others.
    SharedBytes shared;
    for (auto& [num, a] : room.actors)
      if (num != except) Deliver(room, a, bytes, reliable, shared);
  }
  void Broadcast(Room& room, const ServerEvent& ev, ActorNumber except = 0) {
    std::vector<uint8_t> bytes = EncodeEvent(ev);
    Broadcast(room, bytes, except);
  }

  /// Tells the peer why, closes it, and forgets it.
  void Drop(PeerId peer, DisconnectCause cause, std::string message) {
    Send(peer, ev::Disconnect{cause, message});
    sink.Close(peer, cause, message);
    Forget(peer);
  }

  void Forget(PeerId id) {
    auto it = peers.find(id);
    // An unknown id is fine: a peer already dropped may still be reported by OnDisconnect.
    if (it == peers.end()) return;
    // Must come before the erase, since LeaveRoom reads the peer's room and actor. The place
    // survives only if the room has a player time to live.
    if (it->second.room) LeaveRoom(it->second, /*becomeInactive=*/true, /*lostConnection=*/true);
    peers.erase(it);
  }

  // --- validation ------------------------------------------------------------------------------

  /// Checks keys and values of `props` against the limits; "" when fine.
  std::string CheckProperties(const Hashtable& props) const {
    for (const auto& [k, v] : props) {
      if (k.isString() && k.asString().size() > L().maxPropertyKeyLength)
        return fmt::format("property key of {} bytes (limit {})", k.asString().size(), L().maxPropertyKeyLength);
      const std::size_t size = EncodedSize(v);
      if (size > L().maxPropertyValueBytes)
        return fmt::format("property {} of {} bytes (limit {})", k.ToString(), size, L().maxPropertyValueBytes);
      if (const uint32_t depth = Nesting(v); depth > MaxPropertyNesting())
        return fmt::format("property {} nested {} deep (limit {})", k.ToString(), depth, MaxPropertyNesting());
    }
    return {};
  }

  /// Containers a property value may nest so that every event carrying it still decodes, here
  /// and on a client with the default limits.
  uint32_t MaxPropertyNesting() const {
    // Takes the stricter of this server's depth and the default one, then subtracts the containers
    // around a value. If the smaller were 8, values could nest 3 deep; at 5 or less only scalars
    // pass.
    const uint32_t depth = std::min(wire.maxDepth, WireLimits{}.maxDepth);
    return depth > kPropertyCarrierDepth ? depth - kPropertyCarrierDepth : 0;
  }

  /// Keys `target` would hold after applying `update` (null removes).
  static std::size_t CountAfter(const Hashtable& target, const Hashtable& update) {
    std::size_t n = target.size();
    for (const auto& [k, v] : update) {
      const bool had = target.Contains(k);
      if (v.isNull() && had)
        --n;
      else if (!v.isNull() && !had)
        ++n;
    }
    return n;
  }

  /// Encoded size of `target`'s properties after applying `update` (null removes).
  static std::size_t BytesAfter(const Hashtable& target, const Hashtable& update) {
    // Works on a copy, so an update that proves too large leaves the target as it was.
    Hashtable after = target;
    for (const auto& [k, v] : update) {
      if (v.isNull())
        after.Erase(k);
      else
        after.Set(k, v);
    }
    return EncodedSize(Value(std::move(after)));
  }

  // Zero players in the options means no cap of the room's own: with a server limit of 16, 0 gives
  // 16 and 4 gives 4.
  int32_t EffectiveMax(const Room& room) const {
    return room.options.maxPlayers == 0 ? L().maxPlayersPerRoom
                                        : std::min<int32_t>(room.options.maxPlayers, L().maxPlayersPerRoom);
  }
  // Inactive players count, because their places are still reserved for them.
  bool IsFull(const Room& room) const { return static_cast<int32_t>(room.actors.size()) >= EffectiveMax(room); }

  Room* FindRoomFor(const Peer& p, const std::string& name) {
    auto it = rooms.find(name);
    // A room of another game version is treated as absent, although its name is still taken for
    // CreateRoom.
    if (it == rooms.end() || it->second->gameVersion != p.gameVersion) return nullptr;
    return it->second.get();
  }

  // --- lobby -----------------------------------------------------------------------------------

  RoomListEntry Entry(const Room& room) const {
    RoomListEntry e;
    e.name = room.name;
    e.playerCount = static_cast<int32_t>(room.actors.size());
    e.maxPlayers = room.options.maxPlayers;
    e.isOpen = room.options.isOpen;
    e.isVisible = room.options.isVisible;
    for (const PropertyKey& k : room.options.lobbyPropertyKeys) {
      const Value* v = room.properties.Find(k);
      if (!v) continue;
      // The password itself never enters a listing; a marker only says whether there is one.
      if (k.isString() && k.asString() == kRoomPasswordKey) {
        e.properties.Set(k, Value(std::string(HasPassword(room.properties) ? kPasswordMarker : "")));
      } else {
        e.properties.Set(k, *v);
      }
    }
    return e;
  }

  // Hidden rooms and rooms of other game versions are left out. A long list goes out as several
  // messages.
  void SendFullList(Peer& p) {
    ev::RoomListUpdate up;
    up.fullList = true;
    if (dir) {
      up.changed = dir->List(p.gameVersion);
    } else {
      for (const auto& [name, room] : rooms)
        if (room->options.isVisible && room->gameVersion == p.gameVersion) up.changed.push_back(Entry(*room));
    }
    for (const ev::RoomListUpdate& part : SplitListUpdate(std::move(up))) Send(p.id, part);
  }

  /// What the directory holds of a local room.
  DirectoryEntry DirEntry(const Room& room) const {
    DirectoryEntry e;
    e.name = room.name;
    e.gameVersion = room.gameVersion;
    e.owner = selfId;
    e.address = selfAddress;
    e.maxPlayers = EffectiveMax(room);
    e.isOpen = room.options.isOpen;
    e.isVisible = room.options.isVisible;
    const PropertyKey passwordKey{std::string(kRoomPasswordKey)};
    for (const auto& [k, v] : room.properties) {
      if (k == passwordKey)
        e.passwordDigest = PasswordDigest(v);
      else
        e.properties.Set(k, v);
    }
    e.listed = Entry(room);
    return e;
  }

  /// Lobby deltas from the directory: every local change published, then what changed on any
  /// server since the last tick.
  void FlushLobbyFromDirectory() {
    for (auto& [name, room] : rooms) {
      if (!room->lobbyDirty) continue;
      room->lobbyDirty = false;
      // Published before Changes is asked, so this server's own changes can come back in the same
      // tick.
      dir->Update(DirEntry(*room));
    }
    // Removals reach members through the directory's log, where DeleteRoom has put them, so the
    // local queue is not used here.
    pendingRemoved.clear();
    DirectoryChanges ch = dir->Changes(lobbySeq);
    // Stored before the full case returns, or the next tick would ask from the old number again.
    lobbySeq = ch.next;
    if (ch.full) {
      for (auto& [id, p] : peers)
        if (p.inLobby) SendFullList(p);
      return;
    }
    if (ch.changed.empty() && ch.removed.empty()) return;
    std::map<std::string, ev::RoomListUpdate> updates;  // by game version
    for (auto& [version, entry] : ch.changed) updates[version].changed.push_back(std::move(entry));
    for (auto& [version, name] : ch.removed) updates[version].removed.push_back(std::move(name));
    // Each part is encoded once per game version, and the same bytes go to all members playing it.
    std::map<std::string, std::vector<std::vector<uint8_t>>> encoded;
    for (auto& [version, up] : updates)
      for (const ev::RoomListUpdate& part : SplitListUpdate(std::move(up)))
        encoded[version].push_back(EncodeEvent(part));
    for (auto& [id, p] : peers) {
      if (!p.inLobby) continue;
      auto it = encoded.find(p.gameVersion);
      if (it == encoded.end()) continue;
      for (const auto& bytes : it->second) SendBytes(id, bytes);
    }
  }

  void FlushLobby() {
    if (dir) return FlushLobbyFromDirectory();
    std::map<std::string, ev::RoomListUpdate> updates;  // by game version
    for (auto& [name, room] : rooms) {
      if (!room->lobbyDirty) continue;
      room->lobbyDirty = false;
      std::optional<RoomListEntry> now;
      if (room->options.isVisible) now = Entry(*room);
      // A dirty room may look the same as before, for example when a player joined and left
      // between two ticks. A room hidden from the start compares empty with empty and is never
      // announced.
      if (now == room->listed) continue;
      if (now)
        updates[room->gameVersion].changed.push_back(*now);
      else
        updates[room->gameVersion].removed.push_back(room->name);
      room->listed = std::move(now);
    }
    for (auto& [version, names] : pendingRemoved) {
      ev::RoomListUpdate& up = updates[version];
      // A removed room whose name a new listed room took: the new entry replaces it (a client
      // applies removals after changes, and would drop the new room).
      std::set<std::string_view> relisted;
      // The views point into up.changed, which this loop must not alter; only up.removed grows.
      for (const RoomListEntry& e : up.changed) relisted.insert(e.name);
      for (auto& n : names)
        if (!relisted.count(n)) up.removed.push_back(std::move(n));
    }
    pendingRemoved.clear();
    if (updates.empty()) return;
    std::map<std::string, std::vector<std::vector<uint8_t>>> encoded;
    for (auto& [version, up] : updates) {
      // The removal loop may have created an entry and then filtered out each of its names;
      // without this check members would get an empty update.
      if (up.changed.empty() && up.removed.empty()) continue;
      for (const ev::RoomListUpdate& part : SplitListUpdate(std::move(up)))
        encoded[version].push_back(EncodeEvent(part));
    }
    for (auto& [id, p] : peers) {
      if (!p.inLobby) continue;
      auto it = encoded.find(p.gameVersion);
      if (it == encoded.end()) continue;
      for (const auto& bytes : it->second) SendBytes(id, bytes);
    }
  }

  // --- rooms and actors ------------------------------------------------------------------------

  PlayerInfo Info(const Room& room, const Actor& a) const {
    PlayerInfo info;
    info.actorNumber = a.number;
    info.nickName = a.nickName;
    // Otherwise the field keeps its default, so user ids are not shown to other players.
    if (room.options.publishUserId) info.userId = a.userId;
    info.properties = a.properties;
    info.isInactive = a.inactive;
    return info;
  }

  // Gives a peer a place and tells everyone. The caller has already checked that the room can be
  // joined and, with a directory, that the place was claimed there by Add or Arrive.
  void AddActor(Room& room, Peer& p, bool created) {
    Actor a;
    a.number = room.nextActor++;
    a.peer = p.id;
    a.nickName = p.nickName;
    a.userId = p.userId;
    const ActorNumber number = a.number;
    room.actors.emplace(number, std::move(a));
    // The peer and the actor now refer to each other; LeaveRoom undoes both sides.
    p.room = &room;
    p.actor = number;
    p.inLobby = false;
    room.emptySince = -1;
    room.lobbyDirty = true;
    // The master is 0 in a new room and also when nobody is active, so the newcomer takes the role
    // in either case.
    if (room.master == 0) room.master = number;

    ev::JoinedRoom joined;
    joined.created = created;
    joined.roomName = room.name;
    joined.options = room.options;
    joined.properties = room.properties;
    for (const auto& [num, actor] : room.actors) joined.players.push_back(Info(room, actor));
    joined.localActor = number;
    joined.masterActor = room.master;
    // Looked up again because the actor was moved into the table. The reference holds to the end,
    // as no actor is added or removed below.
    Actor& self = room.actors.at(number);
    if (room.options.playerTtlMs != 0) self.rejoinToken = joined.rejoinToken = NewRejoinToken();
    // Sent directly and not numbered, so the player's message count starts with the first cached
    // event after it.
    Send(p.id, joined);
    // Replayed in the order the events were raised, and before this call returns, so no live event
    // can slip in ahead of them.
    for (const CacheEntry& e : room.cache) Deliver(room, self, e.bytes);
    Broadcast(room, ev::PlayerEntered{Info(room, room.actors.at(number))}, number);
  }

  // Picks the active player with the lowest number, as the table is sorted: with 1 inactive and 3
  // and 4 active, 3 is chosen. Without active players the master becomes 0.
  void ChooseMaster(Room& room) {
    ActorNumber next = 0;
    for (const auto& [num, a] : room.actors)
      if (!a.inactive) {
        next = num;
        break;
      }
    if (next == room.master) return;
    room.master = next;
    // Inactive players get this kept as well, so after a rejoin they learn of the change in its
    // proper order.
    Broadcast(room, ev::MasterSwitched{next});
  }

  void RemoveCacheEntries(Room& room, const std::function<bool(const CacheEntry&)>& match) {
    // The sizes are taken off inside the predicate, while the entry still holds its bytes.
    // remove_if keeps the order of the rest, which is the replay order.
    auto it = std::remove_if(room.cache.begin(), room.cache.end(), [&](const CacheEntry& e) {
      if (!match(e)) return false;
      room.cacheBytes -= e.bytes.size();
      cacheBytes -= e.bytes.size();
      return true;
    });
    room.cache.erase(it, room.cache.end());
  }

  // Gives a place up for good; the actor must exist. It does not deal with a room left empty:
  // LeaveRoom and Tick decide when that is deleted.
  void RemoveActor(Room& room, ActorNumber number) {
    // Has to precede the erase, or the bytes kept for this player would stay in rejoinBytes.
    ForgetKept(room.actors.at(number));
    room.actors.erase(number);
    if (dir) dir->PlayerLeft(room.name);
    if (room.options.cleanupCacheOnLeave)
      RemoveCacheEntries(room, [number](const CacheEntry& e) { return e.owner == number; });
    // Sent after the erase, so the leaver is not among the receivers.
    Broadcast(room, ev::PlayerLeft{number});
    if (room.master == number) ChooseMaster(room);
    room.lobbyDirty = true;
  }

  void LeaveRoom(Peer& p, bool becomeInactive, bool lostConnection = false) {
    Room& room = *p.room;
    const ActorNumber number = p.actor;
    // The peer is detached first; from here on only `number` identifies the place.
    p.room = nullptr;
    p.actor = 0;
    Actor& a = room.actors.at(number);
    if (becomeInactive && room.options.playerTtlMs != 0) {
      // Set before ChooseMaster and the broadcast, so that this player is neither chosen nor sent
      // messages directly.
      a.inactive = true;
      // Leaving on purpose gives the place up for a later join only; a lost connection keeps
      // what a rejoin needs.
      if (!lostConnection) {
        ForgetKept(a);
        a.rejoinable = false;
      }
      a.peer = 0;
      a.inactiveSince = now;
      Broadcast(room, ev::PlayerInactive{number}, number);
      if (room.master == number) ChooseMaster(room);
      room.lobbyDirty = true;
    } else {
      RemoveActor(room, number);
    }
    // Only the first moment without active players is recorded; later departures must not restart
    // the wait.
    if (room.ActiveCount() == 0 && room.emptySince < 0) room.emptySince = now;
    // With a time to live of 0 the room goes at once; otherwise Tick deletes it when the time is
    // up.
    if (room.actors.empty() && room.options.emptyRoomTtlMs == 0) {
      // A copy, since DeleteRoom takes a reference and destroys the room that holds the original.
      const std::string name = room.name;
      DeleteRoom(name);
    }
  }

  // Call only when the room has no actors left, because a peer still in it would keep a pointer to
  // freed memory.
  void DeleteRoom(const std::string& name) {
    auto it = rooms.find(name);
    if (it == rooms.end()) return;
    // Members who never had the room listed need no removal. With a directory, Remove writes it to
    // the log instead.
    if (it->second->listed) pendingRemoved[it->second->gameVersion].push_back(name);
    if (dir) dir->Remove(name, selfId);
    cacheBytes -= it->second->cacheBytes;
    rooms.erase(it);
  }

  // --- operations ------------------------------------------------------------------------------

  void Handle(Peer& p, op::Connect& m) {
    if (p.connected) return SendError(p.id, ErrorCode::InvalidOperation, "already connected", OpKind::Connect);
    // An empty configured id accepts clients with whatever id they send.
    if (!config.appId.empty() && m.appId != config.appId)
      return Drop(p.id, DisconnectCause::InvalidAppId, fmt::format("app id \"{}\" is not served here", m.appId));
    if (m.appId.size() > L().maxAppIdLength || m.gameVersion.size() > L().maxAppIdLength)
      return SendError(p.id, ErrorCode::LimitExceeded, "app id or game version too long", OpKind::Connect);
    if (m.nickName.size() > L().maxNickNameLength)
      return SendError(p.id, ErrorCode::LimitExceeded,
                       fmt::format("nick name of {} bytes (limit {})", m.nickName.size(), L().maxNickNameLength),
                       OpKind::Connect);
    if (m.userId.size() > L().maxUserIdLength)
      return SendError(p.id, ErrorCode::LimitExceeded,
                       fmt::format("user id of {} bytes (limit {})", m.userId.size(), L().maxUserIdLength),
                       OpKind::Connect);
    // Set only after the checks, so a client refused for a long name stays unconnected and may try
    // again.
    p.connected = true;
    p.gameVersion = m.gameVersion;
    p.nickName = m.nickName;
    // Built from the peer id, so clients without a user id can still be told apart.
    p.userId = m.userId.empty() ? fmt::format("user-{}", p.id) : m.userId;
    Send(p.id, ev::ConnectedToMaster{p.userId});
  }

  void Handle(Peer& p, op::JoinLobby&) {
    if (p.room) return SendError(p.id, ErrorCode::AlreadyInRoom, "leave the room first", OpKind::JoinLobby);
    p.inLobby = true;
    // The confirmation goes ahead of the list. Asking again while already in the lobby simply
    // sends both once more.
    Send(p.id, ev::LobbyJoined{});
    SendFullList(p);
  }

  void Handle(Peer& p, op::LeaveLobby&) {
    p.inLobby = false;
    Send(p.id, ev::LobbyLeft{});
  }

  /// One room creation from the peer's bucket and its address's (unless exempt). A creation
  /// that fails later still counts: every attempt costs the server work.
  bool TakeRoomToken(Peer& p) {
    // Taken first, so a creation refused by the address limit has still used up one of the peer's
    // own tokens.
    if (!p.rooms.Take(now)) return false;
    const std::string host = HostOf(p.address);
    if (config.exemptLoopback && host.rfind("127.", 0) == 0) return true;
    // The shared table replaces the local one, so that several shards together allow an address no
    // more than one would.
    if (sharedLimits)
      return sharedLimits->Take(SharedAddressLimits::Kind::Rooms, host, L().roomsPerAddressPerMinute / 60.0,
                                L().roomBurstPerAddress);
    auto [it, fresh] = roomsByAddress.try_emplace(host);
    // The limit is per minute and the bucket counts per second: 6 a minute becomes 0.1 a second,
    // or one room every 10 seconds once the burst is spent.
    if (fresh) it->second.Reset(L().roomsPerAddressPerMinute / 60.0, L().roomBurstPerAddress, now);
    return it->second.Take(now);
  }

  /// Forgets the addresses whose room bucket is full again (they would start full anyway).
  void PruneAddresses() {
    if (now - lastAddressPrune < 10) return;
    lastAddressPrune = now;
    if (sharedLimits) sharedLimits->Prune();
    for (auto it = roomsByAddress.begin(); it != roomsByAddress.end();) {
      TokenBucket& b = it->second;
      // Works out the refill without taking a token: 2 tokens, a rate of 0.1 and 30 idle seconds
      // make 5, which is full for a burst of 5. Without this sweep the table would grow with each
      // new address.
      const bool full = b.tokens + (now - b.last) * b.rate >= b.burst;
      it = full ? roomsByAddress.erase(it) : std::next(it);
    }
  }

  void CreateFailed(Peer& p, ErrorCode code, std::string message) {
    stats.errorsSent++;
    Send(p.id, ev::CreateRoomFailed{code, std::move(message)});
  }

  void Handle(Peer& p, op::CreateRoom& m) {
    if (p.room) return CreateFailed(p, ErrorCode::AlreadyInRoom, "already in a room");
    if (m.roomName.size() > L().maxRoomNameLength)
      return CreateFailed(p, ErrorCode::LimitExceeded,
                          fmt::format("room name of {} bytes (limit {})", m.roomName.size(), L().maxRoomNameLength));
    // Comes before TakeRoomToken, so being turned away from a full server costs no token.
    if (rooms.size() >= L().maxRooms) return CreateFailed(p, ErrorCode::ServerFull, "too many rooms");
    if (!TakeRoomToken(p)) {
      stats.roomCreatesRefused++;
      return CreateFailed(p, ErrorCode::RateLimited, "rooms created too fast; try again later");
    }
    RoomOptions& o = m.options;
    if (o.maxPlayers > L().maxPlayersPerRoom)
      return CreateFailed(p, ErrorCode::LimitExceeded,
                          fmt::format("{} players (limit {})", o.maxPlayers, L().maxPlayersPerRoom));
    if (o.lobbyPropertyKeys.size() > L().maxLobbyPropertyKeys)
      return CreateFailed(p, ErrorCode::LimitExceeded, "too many lobby property keys");
    for (const PropertyKey& k : o.lobbyPropertyKeys)
      if (k.isString() && k.asString().size() > L().maxPropertyKeyLength)
        return CreateFailed(p, ErrorCode::LimitExceeded, "lobby property key too long");
    Hashtable props;
    // Null means "remove" in property updates, so in a new room such a key is simply left out
    // before the counts and sizes are checked.
    for (const auto& [k, v] : m.customProperties)
      if (!v.isNull()) props.Set(k, v);
    if (props.size() > L().maxPropertiesPerTarget)
      return CreateFailed(p, ErrorCode::LimitExceeded,
                          fmt::format("{} properties (limit {})", props.size(), L().maxPropertiesPerTarget));
    if (std::string err = CheckProperties(props); !err.empty()) return CreateFailed(p, ErrorCode::LimitExceeded, err);
    if (const std::size_t bytes = EncodedSize(Value(props)); bytes > L().maxPropertyBytesPerTarget)
      return CreateFailed(p, ErrorCode::LimitExceeded,
                          fmt::format("properties of {} bytes (limit {})", bytes, L().maxPropertyBytesPerTarget));

    std::string name = m.roomName;
    const bool autoName = name.empty();
    auto newName = [&] {
      // With a directory the server's own id keeps generated names apart from other servers'.
      return dir ? fmt::format("room-{}-{}", selfId, nextRoomSerial++) : fmt::format("room-{}", nextRoomSerial++);
    };
    if (autoName) {
      // A client may have picked a name of this form itself, so the number advances until one is
      // free.
      do name = newName();
      while (rooms.count(name));
    } else if (rooms.count(name)) {
      return CreateFailed(p, ErrorCode::RoomNameTaken, fmt::format("a room named \"{}\" exists", name));
    }
    // A negative or too large time becomes the server's maximum, while 0 stays 0 and keeps no
    // places.
    if (o.playerTtlMs < 0 || o.playerTtlMs > L().maxPlayerTtlMs) o.playerTtlMs = L().maxPlayerTtlMs;
    o.emptyRoomTtlMs = std::min(o.emptyRoomTtlMs, L().maxEmptyRoomTtlMs);

    auto room = std::make_unique<Room>();
    room->serial = nextRoomSerial++;
    room->name = name;
    room->gameVersion = p.gameVersion;
    room->options = std::move(o);
    room->properties = std::move(props);
    // Stays valid after the unique_ptr is moved into the table, since the Room itself does not
    // move.
    Room& r = *room;
    if (dir) {
      // The name is claimed over the whole region before anyone can join.
      DirectoryEntry e = DirEntry(r);
      // The creator is not in the actor table yet, so DirEntry counted 0; Add sets its own count
      // to 1 in the same way.
      e.listed.playerCount = 1;
      ErrorCode claimed = dir->Add(e);
      // Only a generated name may be replaced. A name the client asked for is refused at the first
      // clash.
      for (int tries = 0; claimed == ErrorCode::RoomNameTaken && autoName && tries < 8; ++tries) {
        do r.name = newName();
        while (rooms.count(r.name));
        // The name is held in three places, the room, the entry and its listing, and they must
        // change together.
        e.name = r.name;
        e.listed.name = r.name;
        claimed = dir->Add(e);
      }
      // Returning here destroys the unpublished room; nothing refers to it yet.
      if (claimed == ErrorCode::RoomNameTaken)
        return CreateFailed(p, ErrorCode::RoomNameTaken, fmt::format("a room named \"{}\" exists", r.name));
      if (claimed != ErrorCode::Ok)
        return CreateFailed(p, claimed, "the region's room directory cannot be reached; try again later");
      // The table key must match the name that was finally claimed.
      name = r.name;
    }
    rooms.emplace(name, std::move(room));
    AddActor(r, p, /*created=*/true);
  }

  void JoinFailed(Peer& p, ErrorCode code, std::string message) {
    stats.errorsSent++;
    Send(p.id, ev::JoinRoomFailed{code, std::move(message)});
  }

  void Handle(Peer& p, op::JoinRoom& m) {
    if (p.room) return JoinFailed(p, ErrorCode::AlreadyInRoom, "already in a room");
    if (m.roomName.size() > L().maxRoomNameLength) return JoinFailed(p, ErrorCode::LimitExceeded, "room name too long");
    if (m.password && m.password->size() > L().maxPasswordLength)
      return JoinFailed(p, ErrorCode::LimitExceeded, "password too long");
    if (dir) return JoinThroughDirectory(p, m);
    Room* room = FindRoomFor(p, m.roomName);
    if (!room) return JoinFailed(p, ErrorCode::RoomNotFound, fmt::format("no room named \"{}\"", m.roomName));
    // The checks run in the order TakeSeat uses, so a client gets the same kind of answer with or
    // without a directory.
    if (!room->options.isOpen) return JoinFailed(p, ErrorCode::RoomClosed, "the room is closed");
    if (HasPassword(room->properties)) {
      const Value* stored = room->properties.Find(PropertyKey(std::string(kRoomPasswordKey)));
      if (!m.password || !(Value(*m.password) == *stored))
        return JoinFailed(p, ErrorCode::WrongPassword, "wrong password");
    }
    if (IsFull(*room)) return JoinFailed(p, ErrorCode::RoomFull, "the room is full");
    AddActor(*room, p, /*created=*/false);
  }

  // Codes without a text of their own share the last one.
  static std::string SeatMessage(ErrorCode code, const std::string& name) {
    switch (code) {
      case ErrorCode::RoomNotFound: return fmt::format("no room named \"{}\"", name);
      case ErrorCode::RoomClosed: return "the room is closed";
      case ErrorCode::WrongPassword: return "wrong password";
      case ErrorCode::RoomFull: return "the room is full";
      default: return "no match found";
    }
  }

  /// A seat the directory gave: joined here when the room is here, else the client is sent to
  /// the room's server with the ticket.
  void UseSeat(Peer& p, const Seat& seat, bool random) {
    if (seat.owner != selfId) {
      // The seat stays reserved in the directory until the client presents the ticket at the other
      // server or the hold time runs out.
      Send(p.id, ev::RoomRedirect{seat.room, seat.address, seat.ticket});
      return;
    }
    Room* room = FindRoomFor(p, seat.room);
    // Arrive turns the seat into a player before the actor is added, so the directory's count
    // matches the PlayerLeft that RemoveActor sends later. It fails when the seat has lapsed.
    if (room && dir->Arrive(seat.room, seat.ticket)) return AddActor(*room, p, /*created=*/false);
    stats.errorsSent++;
    if (random)
      Send(p.id, ev::JoinRandomFailed{ErrorCode::NoMatchFound, "no match found"});
    else
      Send(p.id, ev::JoinRoomFailed{ErrorCode::RoomNotFound, SeatMessage(ErrorCode::RoomNotFound, seat.room)});
  }

  void JoinThroughDirectory(Peer& p, op::JoinRoom& m) {
    Room* room = FindRoomFor(p, m.roomName);
    // A joiner another server sent here, with the seat it kept.
    if (room && !m.ticket.empty() && dir->Arrive(room->name, m.ticket)) return AddActor(*room, p, /*created=*/false);
    // For a room held here the answer comes from the owner's current state. The fullness test
    // counts actors only; TakeSeat then also counts seats held for others on their way.
    if (room) {
      if (!room->options.isOpen) return JoinFailed(p, ErrorCode::RoomClosed, "the room is closed");
      if (HasPassword(room->properties)) {
        const Value* stored = room->properties.Find(PropertyKey(std::string(kRoomPasswordKey)));
        if (!m.password || !(Value(*m.password) == *stored))
          return JoinFailed(p, ErrorCode::WrongPassword, "wrong password");
      }
      if (IsFull(*room)) return JoinFailed(p, ErrorCode::RoomFull, "the room is full");
    }
    const Seat seat = dir->TakeSeat(m.roomName, p.gameVersion, m.password);
    if (!seat.ok()) return JoinFailed(p, seat.code, SeatMessage(seat.code, m.roomName));
    UseSeat(p, seat, /*random=*/false);
  }

  bool Matches(const Room& room, const Peer& p, const op::JoinRandomRoom& m) const {
    if (room.gameVersion != p.gameVersion || !room.options.isOpen || !room.options.isVisible || IsFull(room))
      return false;
    // Compares the option as given, so a room created with 0 does not match a request for the
    // server's limit.
    if (m.expectedMaxPlayers != 0 && room.options.maxPlayers != m.expectedMaxPlayers) return false;
    for (const auto& [k, expected] : m.expectedProperties) {
      const Value* v = room.properties.Find(k);
      // A null expectation means the key must not be there.
      if (expected.isNull() ? v != nullptr : (!v || !(*v == expected))) return false;
    }
    // Without naming the password key a random join never ends in a room that has a password.
    if (HasPassword(room.properties) && !m.expectedProperties.Contains(PropertyKey(std::string(kRoomPasswordKey))))
      return false;
    return true;
  }

  void Handle(Peer& p, op::JoinRandomRoom& m) {
    auto fail = [&](ErrorCode code, std::string msg) {
      stats.errorsSent++;
      Send(p.id, ev::JoinRandomFailed{code, std::move(msg)});
    };
    if (p.room) return fail(ErrorCode::AlreadyInRoom, "already in a room");
    if (m.expectedProperties.size() > L().maxExpectedProperties)
      return fail(ErrorCode::LimitExceeded, "too many expected properties");
    if (std::string err = CheckProperties(m.expectedProperties); !err.empty())
      return fail(ErrorCode::LimitExceeded, err);
    if (dir) {
      const Seat seat = dir->MatchRandom(MatchCriteria{p.gameVersion, m.expectedMaxPlayers, m.expectedProperties});
      if (!seat.ok()) return fail(ErrorCode::NoMatchFound, "no match found");
      return UseSeat(p, seat, /*random=*/true);
    }
    Room* best = nullptr;
    // The table is ordered by name, so the oldest matching room is found by its serial; older
    // rooms fill up first.
    for (auto& [name, room] : rooms)
      if (Matches(*room, p, m) && (!best || room->serial < best->serial)) best = room.get();
    if (!best) return fail(ErrorCode::NoMatchFound, "no match found");
    AddActor(*best, p, /*created=*/false);
  }

  void Handle(Peer& p, op::LeaveRoom& m) {
    if (!p.room) return SendError(p.id, ErrorCode::NotInRoom, "not in a room", OpKind::LeaveRoom);
    // Marked as a deliberate exit: even if the place stays as inactive, its kept messages are
    // dropped and the token no longer works.
    LeaveRoom(p, m.becomeInactive);
    Send(p.id, ev::LeftRoom{});
  }

  void Handle(Peer& p, op::SetProperties& m) {
    auto refuse = [&](ErrorCode code, std::string msg, Hashtable current = {}) {
      stats.errorsSent++;
      Send(p.id, ev::PropertiesRefused{m.targetActor, code, std::move(msg), std::move(current)});
    };
    if (!p.room) return refuse(ErrorCode::NotInRoom, "not in a room");
    Room& room = *p.room;
    // Points into the room or the actor table and is used to the end of the handler, which is fine
    // because no actor is added or removed on the way.
    Hashtable* target = &room.properties;
    if (m.targetActor != 0) {
      auto it = room.actors.find(m.targetActor);
      if (it == room.actors.end())
        return refuse(ErrorCode::ActorNotFound, fmt::format("no actor {} in the room", m.targetActor));
      if (m.isOpen || m.isVisible) return refuse(ErrorCode::InvalidOperation, "open and visible belong to the room");
      target = &it->second.properties;
    }
    if (m.expectedValues.size() > L().maxExpectedProperties)
      return refuse(ErrorCode::LimitExceeded, "too many expected values");
    // Nothing is written until this and the following checks have passed, so a refusal leaves the
    // properties as they were.
    if (std::string err = CheckProperties(m.properties); !err.empty()) return refuse(ErrorCode::LimitExceeded, err);
    if (CountAfter(*target, m.properties) > L().maxPropertiesPerTarget)
      return refuse(ErrorCode::LimitExceeded, fmt::format("more than {} properties", L().maxPropertiesPerTarget));
    if (const std::size_t bytes = BytesAfter(*target, m.properties); bytes > L().maxPropertyBytesPerTarget)
      return refuse(ErrorCode::LimitExceeded,
                    fmt::format("properties of {} bytes (limit {})", bytes, L().maxPropertyBytesPerTarget));

    // Compare-and-set: every expected value must hold right now, or nothing changes.
    bool match = true;
    for (const auto& [k, expected] : m.expectedValues) {
      const Value* cur = target->Find(k);
      if (expected.isNull() ? cur != nullptr : (!cur || !(*cur == expected))) match = false;
    }
    if (!match) {
      Hashtable current;
      for (const auto& [k, expected] : m.expectedValues) {
        const Value* cur = target->Find(k);
        // The refusal carries the present values, null for a missing key, so the client can retry
        // at once: expecting turn 3 when it is 4 returns turn 4.
        current.Set(k, cur ? *cur : Value());
      }
      return refuse(ErrorCode::ExpectedValueMismatch, "expected values do not match", std::move(current));
    }

    for (const auto& [k, v] : m.properties) {
      if (v.isNull())
        target->Erase(k);
      else
        target->Set(k, v);
    }
    ev::PropertiesChanged changed;
    changed.targetActor = m.targetActor;
    // Moved only after the loop above has applied it.
    changed.changed = std::move(m.properties);
    changed.sender = p.actor;
    if (m.targetActor == 0) {
      if (m.isOpen) room.options.isOpen = *m.isOpen;
      if (m.isVisible) room.options.isVisible = *m.isVisible;
      changed.isOpen = m.isOpen;
      changed.isVisible = m.isVisible;
      room.lobbyDirty = true;
      // Whether and how the room can be joined must hold on every server at once: a closed
      // room must not be given away by another server's matchmaking.
      if (dir) dir->Update(DirEntry(room));
    }
    // Goes to the sender too, which learns in this way that its change was accepted and where it
    // falls among other events.
    Broadcast(room, changed);
  }

  void Handle(Peer& p, op::RaiseEvent& m) {
    if (!p.room) return SendError(p.id, ErrorCode::NotInRoom, "not in a room", OpKind::RaiseEvent);
    Room& room = *p.room;
    const std::size_t dataSize = EncodedSize(m.data);
    if (dataSize > L().maxEventDataBytes)
      return SendError(p.id, ErrorCode::LimitExceeded,
                       fmt::format("event data of {} bytes (limit {})", dataSize, L().maxEventDataBytes),
                       OpKind::RaiseEvent);
    if (m.targetActors.size() > L().maxTargetActors)
      return SendError(p.id, ErrorCode::LimitExceeded, "too many target actors", OpKind::RaiseEvent);
    const bool adds = m.caching == EventCaching::AddToRoomCache || m.caching == EventCaching::AddToRoomCacheGlobal;
    // A cached event is replayed to later joiners, so it may not be aimed at chosen receivers.
    if (adds && m.receivers != ReceiverGroup::Others && m.receivers != ReceiverGroup::All)
      return SendError(p.id, ErrorCode::InvalidOperation, "cached events go to Others or All", OpKind::RaiseEvent);

    EncodeRelayedEvent(m.code, m.data, p.actor, relayBytes);
    const std::vector<uint8_t>& bytes = relayBytes;
    if (adds) {
      // A refused cache entry also stops the relay, so present players never see an event that
      // later joiners would miss.
      if (room.cache.size() >= L().maxCachedEventsPerRoom ||
          room.cacheBytes + bytes.size() > L().maxCacheBytesPerRoom) {
        stats.cacheRefused++;
        return SendError(p.id, ErrorCode::LimitExceeded, "the room's event cache is full", OpKind::RaiseEvent);
      }
      if (cacheBytes + bytes.size() > L().maxCacheBytesTotal) {
        stats.cacheRefused++;
        return SendError(p.id, ErrorCode::LimitExceeded, "the server's event cache is full", OpKind::RaiseEvent);
      }
      CacheEntry e;
      // Events owned by the sender can be cleaned up when it leaves; with owner 0 they stay until
      // removed or until the room is deleted.
      e.owner = m.caching == EventCaching::AddToRoomCache ? p.actor : 0;
      e.cacheKey = m.cacheKey;
      e.code = m.code;
      e.bytes = bytes;
      room.cacheBytes += e.bytes.size();
      cacheBytes += e.bytes.size();
      room.cache.push_back(std::move(e));
    } else if (m.caching == EventCaching::RemoveFromRoomCache) {
      const ActorNumber sender = p.actor;
      const bool isMaster = room.master == sender;
      const int32_t key = m.cacheKey;
      const uint8_t code = m.code;
      if (key != 0) {
        // A room entry (owner 0) belongs to the master client, who controls room objects; only
        // the master removes it, or another player's, so that nobody else can make late joiners
        // miss the room's objects.
        RemoveCacheEntries(room,
                           [&](const CacheEntry& e) { return e.cacheKey == key && (e.owner == sender || isMaster); });
      } else {
        // Key 0 means no key was given: the sender removes its own entries with this event code,
        // and the master gets no wider reach here.
        RemoveCacheEntries(room, [&](const CacheEntry& e) { return e.owner == sender && e.code == code; });
      }
    }

    // Reached by a cache removal as well, so that event is relayed like the others.
    stats.eventsRelayed++;
    switch (m.receivers) {
      case ReceiverGroup::Others: Broadcast(room, bytes, p.actor, currentReliable); break;
      case ReceiverGroup::All: Broadcast(room, bytes, 0, currentReliable); break;
      case ReceiverGroup::MasterClient: {
        auto it = room.actors.find(room.master);
        // Master 0 is not in the table, so without an active player the event goes to nobody.
        if (it != room.actors.end()) Deliver(room, it->second, bytes, currentReliable);
        break;
      }
      case ReceiverGroup::Targets: {
        for (std::size_t i = 0; i < m.targetActors.size(); ++i) {
          const ActorNumber t = m.targetActors[i];
          // Looks only at the targets before this one: in {3, 5, 3} the last 3 is found again and
          // skipped. Numbers not in the room are passed over silently.
          if (std::find(m.targetActors.begin(), m.targetActors.begin() + static_cast<std::ptrdiff_t>(i), t) !=
              m.targetActors.begin() + static_cast<std::ptrdiff_t>(i))
            continue;  // named twice: one delivery
          auto it = room.actors.find(t);
          if (it != room.actors.end()) Deliver(room, it->second, bytes, currentReliable);
        }
        break;
      }
    }
  }

  void Handle(Peer& p, op::Ping& m) { Send(p.id, ev::Pong{m.clientTime, now}); }

  void Handle(Peer& p, op::Acknowledge& m) {
    if (!p.room) return;  // late, after leaving: nothing kept any more
    Actor& a = p.room->actors.at(p.actor);
    // A count above `sent` cannot be true and would match no message, so it is refused and nothing
    // is dropped.
    if (m.received > a.sent)
      return SendError(p.id, ErrorCode::InvalidOperation,
                       fmt::format("acknowledged {} messages of {} sent", m.received, a.sent), OpKind::Acknowledge);
    Acknowledged(a, m.received);
  }

  void Handle(Peer& p, op::RejoinRoom& m) {
    auto refuse = [&](ErrorCode code, std::string msg) {
      stats.errorsSent++;
      stats.rejoinsRefused++;
      Send(p.id, ev::JoinRoomFailed{code, std::move(msg)});
    };
    if (p.room) return refuse(ErrorCode::AlreadyInRoom, "already in a room");
    Room* room = FindRoomFor(p, m.roomName);
    // When there is no room, `it` is an empty iterator that must not be compared; the test for
    // !room comes first below.
    auto it = room ? room->actors.find(m.actorNumber) : decltype(room->actors.end()){};
    // One answer for a wrong room, actor or token, so that a guess learns nothing.
    if (!room || it == room->actors.end() || !SameToken(it->second.rejoinToken, m.token))
      return refuse(ErrorCode::RejoinRefused, "no place to rejoin for this actor and token");
    Actor& a = it->second;
    // With sent 10 and messages 7 to 9 kept, received may be 7 to 10. At 6, message 6 is gone and
    // the replay would have a gap.
    if (!a.rejoinable || m.received < a.FirstKept() || m.received > a.sent)
      return refuse(ErrorCode::RejoinRefused, "more was missed than the server keeps; join the room anew");
    if (!a.inactive) {
      // The old connection has not been seen to drop yet: the token says it is this client's.
      auto old = peers.find(a.peer);
      if (old != peers.end()) {
        // The old peer is removed without LeaveRoom, so the place is not marked inactive and the
        // other players notice nothing.
        old->second.room = nullptr;
        old->second.actor = 0;
        Send(old->first, ev::Disconnect{DisconnectCause::ClientRequest, "the place was taken back by a rejoin"});
        sink.Close(old->first, DisconnectCause::ClientRequest, "the place was taken back by a rejoin");
        peers.erase(old);
      }
    }
    // What remains in `kept` is exactly what the client has not received.
    Acknowledged(a, m.received);
    const bool wasInactive = a.inactive;
    a.inactive = false;
    a.peer = p.id;
    a.rejoinable = true;
    a.rejoinToken = NewRejoinToken();  // each token is good once
    p.room = room;
    p.actor = a.number;
    p.inLobby = false;
    room->emptySince = -1;
    room->lobbyDirty = true;
    stats.rejoins++;
    // Goes ahead of the replay and is not numbered. It also tells the client how many of its own
    // operations arrived, so that it knows which to send again.
    Send(p.id, ev::Rejoined{room->name, a.number, a.rejoinToken, m.received, a.opsReceived});
    // Uses SendBytes, not Deliver, because these messages already have their numbers. They stay
    // kept until acknowledged, in case this connection is lost too.
    for (const SharedBytes& bytes : a.kept) SendBytes(p.id, *bytes);
    // The others were told of the absence only if the place had become inactive.
    if (wasInactive) Broadcast(*room, ev::PlayerActive{a.number}, a.number);
    // A former master gets the role back only when nobody else took it. Coming after the replay,
    // the announcement keeps its place in the numbering.
    if (room->master == 0) ChooseMaster(*room);
  }

  // How the current operation arrived, set by OnMessage, so that RaiseEvent relays it the same
  // way.
  bool currentReliable = true;
  // Must keep its contents until the relay ends, so the sink must not call back into OnMessage
  // from Send.
  std::vector<uint8_t> relayBytes;  // the event being relayed, reused from one to the next
};

// --- ServerCore ----------------------------------------------------------------------------------

ServerCore::ServerCore(ServerSink& sink, ServerConfig config)
    : impl_(std::make_unique<Impl>(sink, std::move(config))) {}
ServerCore::~ServerCore() = default;

void ServerCore::OnConnect(PeerId peer, std::string_view sourceAddress) {
  Impl& s = *impl_;
  // A repeated connect leaves the existing peer and its limits untouched.
  if (s.peers.count(peer)) return;
  if (s.peers.size() >= s.L().maxPeers) {
    // No Peer is created for it, so messages it may still send are ignored by OnMessage.
    s.Send(peer, ev::Disconnect{DisconnectCause::ServerFull, "the server is full"});
    s.sink.Close(peer, DisconnectCause::ServerFull, "the server is full");
    return;
  }
  Peer& p = s.peers[peer];
  p.id = peer;
  p.address = std::string(sourceAddress);
  p.operations.Reset(s.L().operationsPerSecond, s.L().operationBurst, s.now);
  p.events.Reset(s.L().eventsPerSecond, s.L().eventBurst, s.now);
  p.rooms.Reset(s.L().roomsPerPeerPerMinute / 60.0, s.L().roomBurstPerPeer, s.now);
}

void ServerCore::OnMessage(PeerId peer, std::span<const uint8_t> bytes, bool reliable) {
  Impl& s = *impl_;
  auto it = s.peers.find(peer);
  if (it == s.peers.end()) return;
  Peer& p = it->second;
  s.stats.messagesIn++;
  s.stats.bytesIn += bytes.size();

  // True when the bucket is empty: the message is dropped (with at most one error a second).
  // Refused messages count as operations, so that answering them is bounded by the rate too.
  auto throttled = [&](TokenBucket& bucket, OpKind kind) {
    if (bucket.Take(s.now)) return false;
    s.stats.rateLimited++;
    if (s.now - p.lastRateError >= kRateErrorInterval) {
      p.lastRateError = s.now;
      s.SendError(peer, ErrorCode::RateLimited,
                  fmt::format("{} sent too fast; dropped", kind == OpKind{} ? "messages" : OpKindName(kind)), kind);
    }
    return true;
  };

  // Checked before decoding, so an oversized message costs no decoding work.
  if (bytes.size() > s.L().maxMessageBytes) {
    if (throttled(p.operations, OpKind{})) return;
    return s.SendError(peer, ErrorCode::MessageTooLarge,
                       fmt::format("message of {} bytes (limit {})", bytes.size(), s.L().maxMessageBytes), OpKind{});
  }

  Decoded<Operation> d = DecodeOperation(bytes, s.wire);
  if (!d.ok()) {
    switch (d.error.kind) {
      case ProtocolError::Kind::Wire:
        s.stats.badDataDisconnects++;
        // Bad wire data and a wrong version end the connection, while other decoding errors are
        // answered and limited as operations. Drop erases the peer, so `p` must not be used after
        // it.
        return s.Drop(peer, DisconnectCause::InvalidData, fmt::format("undecodable message: {}", d.error.message));
      case ProtocolError::Kind::Version:
        s.stats.badDataDisconnects++;
        return s.Drop(peer, DisconnectCause::ProtocolMismatch, d.error.message);
      default:
        if (throttled(p.operations, OpKind{})) return;
        return s.SendError(peer, ErrorCode::InvalidOperation, d.error.message, OpKind{});
    }
  }
  Operation& op = *d.value;
  const OpKind kind = KindOf(op);

  // Game events draw on a bucket of their own, so a burst of them does not block joins or property
  // changes.
  if (throttled(kind == OpKind::RaiseEvent ? p.events : p.operations, kind)) return;
  if (!p.connected && kind != OpKind::Connect) return s.SendError(peer, ErrorCode::NotConnected, "connect first", kind);

  // Reliable room operations are counted per player: a rejoining client sends again those that
  // never arrived.
  if (reliable && p.room && (kind == OpKind::RaiseEvent || kind == OpKind::SetProperties))
    p.room->actors.at(p.actor).opsReceived++;
  s.currentReliable = reliable;
  // The handler may drop the peer, so nothing below may touch `p`.
  std::visit([&](auto& m) { s.Handle(p, m); }, op);
  s.currentReliable = true;
}

void ServerCore::OnDisconnect(PeerId peer) { impl_->Forget(peer); }

void ServerCore::Tick(double nowSeconds) {
  Impl& s = *impl_;
  // A clock that steps back is ignored, which keeps time differences from going negative.
  s.now = std::max(s.now, nowSeconds);
  std::vector<std::string> expired;
  for (auto& [name, room] : s.rooms) {
    // Collected first, because RemoveActor erases from the table this loop walks. With a time to
    // live of 30000 ms, a player inactive since 100 goes at the first tick from 130 on.
    std::vector<ActorNumber> gone;
    for (const auto& [num, a] : room->actors)
      if (a.inactive && (s.now - a.inactiveSince) * 1000.0 >= room->options.playerTtlMs) gone.push_back(num);
    for (ActorNumber n : gone) s.RemoveActor(*room, n);
    // The wait runs from when the last active player went, not from when the last place expired.
    // With 10 s for players and 5 s for the room, both end in the same tick.
    if (room->actors.empty() && room->emptySince >= 0 &&
        (s.now - room->emptySince) * 1000.0 >= room->options.emptyRoomTtlMs)
      expired.push_back(name);
  }
  // Done before the flush, so lobby members hear of the deletion in this tick.
  for (const auto& name : expired) s.DeleteRoom(name);
  if (s.dir) s.dir->Maintain(s.now);
  s.FlushLobby();
  s.PruneAddresses();
}

ServerStats ServerCore::Stats() const {
  const Impl& s = *impl_;
  // Running counters are copied, while the present numbers of peers, rooms and players are counted
  // afresh, so a call costs a walk over all of them.
  ServerStats st = s.stats;
  st.peers = static_cast<uint32_t>(s.peers.size());
  st.rooms = static_cast<uint32_t>(s.rooms.size());
  st.maxRooms = s.L().maxRooms;
  st.maxCacheBytesTotal = s.L().maxCacheBytesTotal;
  for (const auto& [id, p] : s.peers) st.lobbyMembers += p.inLobby ? 1 : 0;
  for (const auto& [name, room] : s.rooms) {
    for (const auto& [num, a] : room->actors) (a.inactive ? st.inactivePlayers : st.players)++;
    st.rejoinBytes = s.rejoinBytes;
    st.cachedEvents += room->cache.size();
    st.cacheBytes += room->cacheBytes;
  }
  return st;
}

std::optional<RoomSummary> ServerCore::FindRoom(std::string_view name) const {
  auto it = impl_->rooms.find(std::string(name));
  if (it == impl_->rooms.end()) return std::nullopt;
  const Room& r = *it->second;
  // A copy, so it stays usable after the room changes or is deleted.
  RoomSummary sum;
  sum.name = r.name;
  sum.activePlayers = r.ActiveCount();
  sum.inactivePlayers = static_cast<int32_t>(r.actors.size()) - sum.activePlayers;
  sum.master = r.master;
  sum.isOpen = r.options.isOpen;
  sum.isVisible = r.options.isVisible;
  sum.cachedEvents = r.cache.size();
  sum.cacheBytes = r.cacheBytes;
  sum.properties = r.properties;
  return sum;
}

std::vector<std::string> ServerCore::RoomNames() const {
  std::vector<std::string> names;
  for (const auto& [name, room] : impl_->rooms) names.push_back(name);
  return names;
}

double ServerCore::Now() const { return impl_->now; }

// The pointer is borrowed; null goes back to this server's own buckets.
void ServerCore::SetSharedLimits(SharedAddressLimits* limits) { impl_->sharedLimits = limits; }

// Belongs before the first room is created: existing rooms are not added to the new directory.
// `self` must differ between servers, since UseSeat compares it with a seat's owner to tell a
// local room from a remote one.
void ServerCore::SetDirectory(RoomDirectory* directory, uint32_t self, std::string selfAddress) {
  impl_->dir = directory;
  impl_->selfId = self;
  impl_->selfAddress = std::move(selfAddress);
}
const ServerConfig& ServerCore::Config() const { return impl_->config; }

// Sizes are shown in units of 1024, so 1536 bytes in appear as 1.5 KB.
std::string FormatStatsLine(const ServerStats& st) {
  return fmt::format(
      "peers {} rooms {}/{} players {} ({} inactive) lobby {} | in {} msg {:.1f} KB | out {} msg {:.1f} KB | "
      "events {} | cache {} ({:.1f} KB of {:.1f} MB) | errors {} rate-limited {} bad-data {} | refused: rooms {} "
      "cache {}",
      st.peers, st.rooms, st.maxRooms, st.players, st.inactivePlayers, st.lobbyMembers, st.messagesIn,
      st.bytesIn / 1024.0, st.messagesOut, st.bytesOut / 1024.0, st.eventsRelayed, st.cachedEvents,
      st.cacheBytes / 1024.0, st.maxCacheBytesTotal / (1024.0 * 1024.0), st.errorsSent, st.rateLimited,
      st.badDataDisconnects, st.roomCreatesRefused, st.cacheRefused);
}

}  // namespace net
