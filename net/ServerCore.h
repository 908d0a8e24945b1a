#pragma once
// The room service's server core: connections, the lobby, rooms, matchmaking and the event
// cache, with no transport and no clock of its own.
//
// A transport calls OnConnect / OnMessage / OnDisconnect / Tick (net/Link.h) on one thread and
// hands the core a ServerSink for what it sends. Time is the last value given to Tick; messages
// handled between two ticks all happen at that time.
//
// Rules, as the core enforces them:
// - A client connects first (op::Connect); every other operation before that is refused with
//   NotConnected. The app id must match the configured one when one is configured. Clients see
//   and join only rooms of their own game version.
// - Actors are numbered per room from 1 in order of joining; numbers are never reused in a room.
//   The creator is the first master client. When the master leaves or becomes inactive, the
//   active player with the lowest actor number becomes master and every active player gets
//   MasterSwitched. With no active player the room has no master (0) until someone joins.
// - Any player may set room properties (including closing it with isOpen = false and hiding it
//   with isVisible = false) and any player's properties. A null value removes a key. Expected
//   values make the update an atomic compare-and-set: if any expected key differs (null means
//   "absent"), nothing changes and the sender gets PropertiesRefused with the current values.
//   Accepted updates are announced to every active player, the sender included.
// - Raised events are stamped with the sender's actor number as the server knows it; nothing a
//   client writes can change it. Receivers: Others, All (sender included), MasterClient, or a
//   list of actors. Relays keep the channel (reliable or not) the event came on.
// - Event cache: AddToRoomCache stores the event as the sender's, AddToRoomCacheGlobal as the
//   room's; caching needs receivers Others or All. A joiner gets JoinedRoom and then every
//   cached event in the order cached, before anything else of the room. When an actor is
//   removed from a room with cleanupCacheOnLeave, its own entries go; room entries stay.
//   RemoveFromRoomCache with a cache key removes every entry with that key that the sender owns,
//   or, for the master client, any (room entries included: the master controls room objects);
//   with key 0 it removes the sender's own entries with the event's code. A remove event is
//   relayed like any other (not cached).
// - Leaving with becomeInactive (or losing the connection) keeps the player as inactive when the
//   room's playerTtlMs is not 0: the others get PlayerInactive; the place is kept (the player
//   still counts for "full") until the time to live runs out, then PlayerLeft. Otherwise the
//   player is removed at once (PlayerLeft).
// - Rejoin: in a room with a player time to live, JoinedRoom carries a rejoin token (128 random
//   bits, good once). The room's reliable messages to each player are numbered from the join;
//   the client acknowledges how many it took in (op::Acknowledge) and the server keeps the rest,
//   and everything while the player is inactive, up to maxRejoinBytesPerPlayer. A client whose
//   connection was lost presents the room, its actor number, the token and how many it took in
//   (op::RejoinRoom): it gets Rejoined with a new token, then every kept message from there in
//   order, and the others get PlayerActive. A wrong room, actor or token, an expired place or
//   more missed than was kept gives JoinRoomFailed RejoinRefused. A rejoin while the old
//   connection still seems alive closes the old one. Leaving on purpose (op::LeaveRoom, even
//   becoming inactive) gives up the rejoin; the master role follows the usual rule.
// - A room without active players is kept for emptyRoomTtlMs after it became empty, and while
//   it still holds inactive players; then it is removed.
// - Lobby: members get the full list on joining, then deltas at each Tick: a visible room whose
//   name, counts, flags or lobby-listed properties changed, and the names of rooms removed or
//   made invisible. Full and closed rooms stay listed. A long list or delta comes in several
//   RoomListUpdate messages of about 16 KB (only the first part of a full list is marked full);
//   a room removed and another created under its name before a Tick is sent as changed only.
// - Join random: open, visible, not full, same game version, maxPlayers equal to the expected
//   one when one is given, and every expected property equal to the room's (expected null:
//   absent); the oldest matching room wins. "No match" is JoinRandomFailed with NoMatchFound.
// - Friend-room passwords: the room property "RoomPassworld" holds the password ("" or absent:
//   none). Join by name checks it (WrongPassword when wrong or missing). The lobby listing shows
//   "*" for a set password and "" otherwise, never the value; join-random never picks a room
//   with a password unless the expected properties name the password key. Players in the room
//   see the real value.
// - Limits (ServerLimits) apply to every input. An oversized message gets Error MessageTooLarge;
//   events beyond the per-actor token bucket get Error RateLimited (at most one such error per
//   second); property and room limits get the operation's failure event with LimitExceeded (a
//   property value may nest at most maxDepth - 5 containers, so that JoinedRoom and the lobby
//   list, which carry it deeper than an update, still decode; and all of one target's
//   properties together encode to at most maxPropertyBytesPerTarget, so that JoinedRoom, which
//   carries the room's and every player's, stays within what a room client decodes: with the
//   defaults about 300 KB against the client's 1 MiB). Creating rooms is rate-limited per
//   connection and per source address (token buckets: a room outlives its creator for the
//   empty-room time to live, so one client creating rooms in a loop would fill the server);
//   over the rate, CreateRoomFailed RateLimited. All rooms' event caches together hold at most
//   maxCacheBytesTotal: an event that would go over it (or over its room's share) is refused
//   with Error LimitExceeded and not relayed; nothing cached is ever evicted. Refused messages (too large, or
//   not a valid operation) count against the operation token bucket like any operation.
//   Bytes that are not a protocol message, or another protocol version, close the connection
//   with a Disconnect event giving the cause. Nothing a client sends affects other clients'
//   state except through the operations above.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/Link.h"
#include "net/Protocol.h"
#include "net/Wire.h"

namespace net {

/// The room property holding a friend room's password.
inline constexpr std::string_view kRoomPasswordKey = "RoomPassworld";
/// What the lobby shows under kRoomPasswordKey for a room with a password.
inline constexpr std::string_view kPasswordMarker = "*";

struct ServerLimits {
  std::size_t maxMessageBytes = 32 * 1024;  ///< one received message
  uint32_t maxPeers = 4096;
  uint32_t maxRooms = 1024;
  int32_t maxPlayersPerRoom = 32;   ///< cap on maxPlayers, and the limit of rooms with 0
  uint32_t maxRoomNameLength = 64;  ///< bytes
  uint32_t maxNickNameLength = 32;
  uint32_t maxUserIdLength = 64;
  uint32_t maxAppIdLength = 64;  ///< app id and game version
  uint32_t maxPasswordLength = 64;
  uint32_t maxPropertiesPerTarget = 64;           ///< keys of the room, or of one player
  uint32_t maxPropertyKeyLength = 64;             ///< bytes of a string key
  uint32_t maxPropertyValueBytes = 4096;          ///< encoded size of one value
  uint32_t maxPropertyBytesPerTarget = 8 * 1024;  ///< encoded size of all of one target's properties
  uint32_t maxLobbyPropertyKeys = 16;
  uint32_t maxExpectedProperties = 16;     ///< join-random filter and compare-and-set keys
  uint32_t maxEventDataBytes = 16 * 1024;  ///< encoded size of one event's data
  uint32_t maxTargetActors = 64;
  uint32_t maxCachedEventsPerRoom = 4096;
  std::size_t maxCacheBytesPerRoom = 4 * 1024 * 1024;
  std::size_t maxCacheBytesTotal = 256 * 1024 * 1024;  ///< every room's cache together
  double roomsPerPeerPerMinute = 4;                    ///< token bucket per connection for creating rooms
  double roomBurstPerPeer = 8;
  double roomsPerAddressPerMinute = 30;  ///< token bucket per source address for creating rooms
  double roomBurstPerAddress = 32;
  double eventsPerSecond = 60;  ///< token bucket per actor for raised events
  double eventBurst = 120;
  double operationsPerSecond = 30;  ///< token bucket per peer for all other operations
  double operationBurst = 60;
  int32_t maxPlayerTtlMs = 5 * 60 * 1000;
  /// Reliable room messages kept per player for a rejoin (not yet acknowledged, or missed while
  /// inactive); a player past it can no longer rejoin until it has caught up.
  std::size_t maxRejoinBytesPerPlayer = 1024 * 1024;
  int32_t maxEmptyRoomTtlMs = 5 * 60 * 1000;
  WireLimits wire;  ///< decoding caps; maxTotalBytes follows maxMessageBytes
};

struct ServerConfig {
  std::string appId;  ///< empty: any app id is accepted
  ServerLimits limits;
  /// Connections from 127.0.0.0/8 skip the per-address room rate (a load test on one machine).
  bool exemptLoopback = false;
};

struct ServerStats {
  uint64_t messagesIn = 0, bytesIn = 0;
  uint64_t messagesOut = 0, bytesOut = 0;
  uint64_t eventsRelayed = 0;
  uint64_t errorsSent = 0;   ///< Error, refusal and failure events
  uint64_t rateLimited = 0;  ///< events and operations dropped by the token buckets
  uint64_t badDataDisconnects = 0;
  uint64_t roomCreatesRefused = 0;  ///< over the per-connection or per-address room rate
  uint64_t cacheRefused = 0;        ///< events refused for a full cache (their room's or the server's)
  uint64_t rejoins = 0, rejoinsRefused = 0;
  uint32_t peers = 0, rooms = 0, players = 0, inactivePlayers = 0, lobbyMembers = 0;
  std::size_t cachedEvents = 0, cacheBytes = 0;
  std::size_t rejoinBytes = 0;  ///< messages kept for players' rejoins
  uint32_t maxRooms = 0;        ///< the caps, beside their use
  std::size_t maxCacheBytesTotal = 0;
};
/// One line for logs: "peers 4 rooms 1/1024 players 4 (0 inactive) lobby 0 | in ... | cache 3
/// (1.2 KB of 256.0 MB) | ... refused: rooms 0 cache 0".
std::string FormatStatsLine(const ServerStats& stats);

/// A room as the server holds it, for tools and tests.
struct RoomSummary {
  std::string name;
  int32_t activePlayers = 0, inactivePlayers = 0;
  ActorNumber master = 0;
  bool isOpen = true, isVisible = true;
  std::size_t cachedEvents = 0, cacheBytes = 0;
  Hashtable properties;
};

class RoomDirectory;
class SharedAddressLimits;

class ServerCore : public ServerHandler {
 public:
  explicit ServerCore(ServerSink& sink, ServerConfig config = {});
  ~ServerCore() override;
  ServerCore(const ServerCore&) = delete;
  ServerCore& operator=(const ServerCore&) = delete;

  void OnConnect(PeerId peer, std::string_view sourceAddress) override;
  void OnMessage(PeerId peer, std::span<const uint8_t> bytes, bool reliable = true) override;
  void OnDisconnect(PeerId peer) override;
  void Tick(double nowSeconds) override;

  /// Counters and current sizes.
  ServerStats Stats() const;
  std::optional<RoomSummary> FindRoom(std::string_view name) const;
  std::vector<std::string> RoomNames() const;
  double Now() const;
  const ServerConfig& Config() const;

  /// Shares the region's rooms with other servers through `directory` (net/RoomDirectory.h),
  /// as server `self`, reached by clients at `selfAddress`. Set before the first connection;
  /// without it the core's rooms are its own. With it, creating a room claims its name
  /// everywhere, every join takes its seat from the directory, a join (by name or random)
  /// whose room another server holds is answered with RoomRedirect, and the lobby lists every
  /// server's rooms.
  void SetDirectory(RoomDirectory* directory, uint32_t self, std::string selfAddress);
  /// Room creation per source address counted with other servers of this machine.
  void SetSharedLimits(SharedAddressLimits* limits);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace net
