#pragma once
// The room directory of a region kept in Redis, shared by room servers on several machines.
//
// Keys (all under "hunt:"):
//   room:NAME     hash: owner, address, version, serial, players, max, open, visible, digest,
//                 props (wire bytes), lmax, lprops (the listing's own fields). Expires
//                 kRoomTtlMs after its owner last refreshed it, so that a server that dies
//                 leaves the list within a few seconds.
//   seats:NAME    sorted set: seats kept for joiners on their way, scored by when they expire.
//   rooms         sorted set: every room by serial (creation order).
//   versions      hash: NAME -> game version (to tell a removal to the right lobby).
//   serial        the creation counter.
// Changes to the listing are published on "hunt:changes" as "VERSION\nNAME". Taking a seat,
// arriving, adding and removing are Lua scripts (atomic), with Redis's own clock for seats.
//
// Every owner rewrites its rooms once a second: after Redis restarts empty, the list is back
// within about a second while the rooms themselves never stopped (their traffic never passes
// through Redis). While Redis cannot be reached, joins through it and new rooms fail, and
// the lobby shows what it showed.

#include <memory>
#include <string>

#include "net/RoomDirectory.h"

namespace net::cluster {

inline constexpr int kRoomTtlMs = 3000;
inline constexpr double kRefreshSeconds = 1.0;

class RedisDirectory : public RoomDirectory {
 public:
  /// Connects to HOST:PORT; null with `error` set when it cannot.
  static std::unique_ptr<RedisDirectory> Connect(const std::string& host, int port, std::string& error,
                                                 double holdSeconds = 10);
  ~RedisDirectory() override;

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
  void Maintain(double nowSeconds) override;
  uint32_t ServerIdBase() const override;

  /// True while the last command reached Redis.
  bool Reachable() const;

  struct Impl;

 private:
  explicit RedisDirectory(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// "redis://HOST:PORT" (the port defaults to 6379) into its parts; false when it is not one.
bool ParseRedisUrl(const std::string& url, std::string& host, int& port);

}  // namespace net::cluster
