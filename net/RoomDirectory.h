#pragma once
// The rooms of a region when several room servers share it: the shards of one machine
// (LocalRoomDirectory) or several machines (net/cluster/RedisDirectory.h). Each room lives on
// one server, its owner, which relays its traffic; the directory knows every room's name,
// owner, address, places and listing, so that joins by name, random matchmaking and the lobby
// list work across servers as they do on one.
//
// Places: a room's count is its players (active and inactive) plus the seats kept for joiners
// on their way to it. Every join takes a seat first (TakeSeat / MatchRandom), atomically
// against the room's cap, so that no two servers can both give away its last place. The owner
// turns the seat into a player when the joiner arrives (Arrive); a seat nobody claims within
// the hold time is given back.
//
// Friend-room passwords never reach the directory: it holds a digest to compare a join's
// password with.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/Protocol.h"
#include "net/Value.h"

namespace net {

struct DirectoryEntry {
  std::string name, gameVersion;
  uint32_t owner = 0;      ///< the server (shard) holding the room
  std::string address;     ///< where clients reach the owner, "HOST:PORT"
  uint64_t serial = 0;     ///< creation order over the directory (set by Add): lower is older
  int32_t players = 0;     ///< places held by players (set by Add, Arrive, PlayerLeft)
  int32_t maxPlayers = 0;  ///< the effective cap
  bool isOpen = true, isVisible = true;
  Hashtable properties;        ///< every room property but the password
  std::string passwordDigest;  ///< "" without a password
  RoomListEntry listed;        ///< what the lobby shows
};

/// A digest of a friend-room password (a Value: its wire bytes), for the directory to compare.
std::string PasswordDigest(const Value& password);
/// A new seat ticket: 128 random bits from the system's generator, as hex. A ticket lets its
/// holder into a room past the password, so nobody may guess the next one from those seen.
std::string NewTicket();

struct MatchCriteria {
  std::string gameVersion;
  int32_t expectedMaxPlayers = 0;
  Hashtable expectedProperties;  ///< the password key compared by digest
};
/// Join-random's rule on a directory entry (places not counted: the directory does that).
bool MatchesCriteria(const DirectoryEntry& room, const MatchCriteria& criteria);

struct Seat {
  ErrorCode code = ErrorCode::Ok;  ///< RoomNotFound, RoomClosed, WrongPassword, RoomFull, NoMatchFound
  std::string room, address, ticket;
  uint32_t owner = 0;
  bool ok() const { return code == ErrorCode::Ok; }
};

struct DirectoryChanges {
  bool full = false;  ///< too much changed (or the log was lost): send everyone the full list
  std::vector<std::pair<std::string, RoomListEntry>> changed;  ///< (game version, entry)
  std::vector<std::pair<std::string, std::string>> removed;    ///< (game version, name)
  uint64_t next = 0;                                           ///< pass it to the next call
};

class RoomDirectory {
 public:
  virtual ~RoomDirectory() = default;
  /// A new room on `entry.owner` with its creator as the one player: Ok, RoomNameTaken when a
  /// room of that name exists anywhere, ServerFull when the directory cannot be reached. Sets
  /// entry.serial.
  virtual ErrorCode Add(DirectoryEntry& entry) = 0;
  /// The owner's current flags, properties and listing (not the places).
  virtual void Update(const DirectoryEntry& entry) = 0;
  virtual void Remove(const std::string& name, uint32_t owner) = 0;
  /// A seat in the named room for a client of `gameVersion`, checked against the room's flags,
  /// password and places.
  virtual Seat TakeSeat(const std::string& name, const std::string& gameVersion,
                        const std::optional<std::string>& password) = 0;
  /// The oldest room matching `criteria` with a free place, and a seat in it.
  virtual Seat MatchRandom(const MatchCriteria& criteria) = 0;
  /// The owner: the joiner holding `ticket` arrived; its seat now counts as a player. False
  /// when the seat is no longer kept.
  virtual bool Arrive(const std::string& name, const std::string& ticket) = 0;
  /// The owner: a player left the room for good.
  virtual void PlayerLeft(const std::string& name) = 0;
  /// The visible rooms of one game version, oldest first.
  virtual std::vector<RoomListEntry> List(const std::string& gameVersion) = 0;
  /// What changed in the listing since `since` (0: the first call, which answers full).
  virtual DirectoryChanges Changes(uint64_t since) = 0;
  /// Housekeeping the owner runs once in a while (the cluster refreshes its entries there).
  virtual void Maintain(double /*nowSeconds*/) {}
  /// The first server id this process may use (its shards take the ones after it).
  virtual uint32_t ServerIdBase() const { return 0; }
};

/// The directory of one machine's shards: one table behind a mutex.
class LocalRoomDirectory : public RoomDirectory {
 public:
  using Clock = std::function<double()>;
  /// `holdSeconds`: how long a seat is kept for a joiner on its way. `clock`: seconds (a
  /// steady clock by default).
  explicit LocalRoomDirectory(double holdSeconds = 10, Clock clock = {});
  ~LocalRoomDirectory() override;

  ErrorCode Add(DirectoryEntry& entry) override;
  void Update(const DirectoryEntry& entry) override;
  void Remove(const std::string& name, uint32_t owner) override;
  Seat TakeSeat(const std::string& name, const std::string& gameVersion,
                const std::optional<std::string>& password) override;
  Seat MatchRandom(const MatchCriteria& criteria) override;
  bool Arrive(const std::string& name, const std::string& ticket) override;
  void PlayerLeft(const std::string& name) override;
  std::vector<RoomListEntry> List(const std::string& gameVersion) override;
  DirectoryChanges Changes(uint64_t since) override;

  /// Places held in a room (players and kept seats); -1 for no such room. For tests.
  int32_t Places(const std::string& name);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace net
