/*
 * Keeps one in-memory table of rooms for the servers that share it, behind one mutex that each
 * directory operation holds from start to end, so a check and the change that follows are one
 * step. A join takes a seat (TakeSeat or MatchRandom), which Hold records with a ticket and an end
 * time, and Arrive later swaps that seat for a player. Add, Update and Remove also write a
 * numbered log, from which Changes tells a caller what differs since the number it last saw.
 */
#include "net/RoomDirectory.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <unordered_map>

#include "net/ServerCore.h"
#include "net/Wire.h"

namespace net {

std::string PasswordDigest(const Value& password) {
  // Null and an empty string both mean no password and give an empty digest, which TakeSeat and
  // MatchesCriteria read as a room without one.
  if (password.isNull() || (password.isString() && password.asString().empty())) return {};
  // A static local is initialised once even when several threads arrive together, so sodium_init
  // runs ahead of the first hash.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  const std::vector<uint8_t> bytes = EncodeValue(password);
  unsigned char out[crypto_generichash_BYTES];
  crypto_generichash(out, sizeof out, bytes.data(), bytes.size(), nullptr, 0);
  std::string hex;
  for (unsigned char c : out) hex += fmt::format("{:02x}", c);
  return hex;
}

std::string NewTicket() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  std::string hex;
  for (unsigned char c : bytes) hex += fmt::format("{:02x}", c);
  return hex;
}

bool MatchesCriteria(const DirectoryEntry& room, const MatchCriteria& c) {
  if (room.gameVersion != c.gameVersion || !room.isOpen || !room.isVisible) return false;
  // Compares the listed figure, not entry.maxPlayers: a room created with 0 lists 0 while its
  // effective cap is the server's limit.
  if (c.expectedMaxPlayers != 0 && room.listed.maxPlayers != c.expectedMaxPlayers) return false;
  const PropertyKey passwordKey{std::string(kRoomPasswordKey)};
  for (const auto& [k, expected] : c.expectedProperties) {
    if (k == passwordKey) {
      // A null or empty expected password digests to an empty string, so it matches only rooms
      // without a password.
      if (PasswordDigest(expected) != room.passwordDigest) return false;
      continue;
    }
    const Value* v = room.properties.Find(k);
    // A null expectation asks for the key to be absent; otherwise the key must exist with an equal
    // value.
    if (expected.isNull() ? v != nullptr : (!v || !(*v == expected))) return false;
  }
  if (!room.passwordDigest.empty() && !c.expectedProperties.Contains(passwordKey)) return false;
  return true;
}

namespace {

struct Held {
  std::string ticket;
  double until = 0;
};

struct Room {
  DirectoryEntry entry;
  std::vector<Held> seats;
};

struct LogItem {
  uint64_t seq = 0;
  std::string name, gameVersion;
  bool removed = false;
};

constexpr std::size_t kLogKept = 4096;

}  // namespace

struct LocalRoomDirectory::Impl {
  double hold = 10;
  Clock clock;
  std::mutex mutex;
  std::map<std::string, Room> rooms;
  uint64_t nextSerial = 1;
  uint64_t seq = 0;
  std::deque<LogItem> log;

  // Runs with the mutex held, so a supplied clock must not call back into the directory.
  double Now() const { return clock(); }

  // Sweeps out expired seats before counting. With a hold of 10, a seat taken at 100 counts at
  // 109.9 and is gone at 110.
  int32_t Places(Room& r, double now) {
    std::erase_if(r.seats, [&](const Held& h) { return h.until <= now; });
    return r.entry.players + static_cast<int32_t>(r.seats.size());
  }

  void Log(const std::string& name, const std::string& version, bool removed) {
    // Numbers start at 1, so 0 stands for a caller that has seen nothing.
    log.push_back({++seq, name, version, removed});
    while (log.size() > kLogKept) log.pop_front();
  }

  // Checks nothing itself: the caller must have compared Places with the cap under the same lock.
  Seat Hold(Room& r) {
    Seat s;
    s.room = r.entry.name;
    s.address = r.entry.address;
    s.owner = r.entry.owner;
    s.ticket = NewTicket();
    r.seats.push_back({s.ticket, Now() + hold});
    return s;
  }
};

LocalRoomDirectory::LocalRoomDirectory(double holdSeconds, Clock clock) : impl_(std::make_unique<Impl>()) {
  impl_->hold = holdSeconds;
  impl_->clock = clock ? std::move(clock) : Clock([] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  });
}
LocalRoomDirectory::~LocalRoomDirectory() = default;

ErrorCode LocalRoomDirectory::Add(DirectoryEntry& entry) {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  if (s.rooms.count(entry.name)) return ErrorCode::RoomNameTaken;
  entry.serial = s.nextSerial++;
  entry.players = 1;
  s.rooms[entry.name].entry = entry;
  if (entry.isVisible) s.Log(entry.name, entry.gameVersion, false);
  return ErrorCode::Ok;
}

void LocalRoomDirectory::Update(const DirectoryEntry& entry) {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  auto it = s.rooms.find(entry.name);
  // Only the owner may change an entry, so a late update cannot overwrite a room of the same name
  // on another server.
  if (it == s.rooms.end() || it->second.entry.owner != entry.owner) return;
  DirectoryEntry& e = it->second.entry;
  // A room hidden both before and after is not logged, since the lobby never shows it.
  const bool listingChanged =
      (e.isVisible || entry.isVisible) && (e.listed != entry.listed || e.isVisible != entry.isVisible);
  const int32_t players = e.players;
  const uint64_t serial = e.serial;
  // The owner's entry does not carry the real player count or serial, so the directory's own two
  // values are put back after the copy.
  e = entry;
  e.players = players;
  e.serial = serial;
  if (listingChanged) s.Log(e.name, e.gameVersion, false);
}

void LocalRoomDirectory::Remove(const std::string& name, uint32_t owner) {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  auto it = s.rooms.find(name);
  if (it == s.rooms.end() || it->second.entry.owner != owner) return;
  // Logged ahead of the erase, because the game version is read from the entry.
  if (it->second.entry.isVisible) s.Log(name, it->second.entry.gameVersion, true);
  s.rooms.erase(it);
}

Seat LocalRoomDirectory::TakeSeat(const std::string& name, const std::string& gameVersion,
                                  const std::optional<std::string>& password) {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  Seat fail;
  auto it = s.rooms.find(name);
  if (it == s.rooms.end() || it->second.entry.gameVersion != gameVersion) {
    fail.code = ErrorCode::RoomNotFound;
    return fail;
  }
  Room& r = it->second;
  // The code stays Ok unless one of these checks fails, and the first failure wins.
  if (!r.entry.isOpen)
    fail.code = ErrorCode::RoomClosed;
  else if (!r.entry.passwordDigest.empty() && (!password || PasswordDigest(Value(*password)) != r.entry.passwordDigest))
    fail.code = ErrorCode::WrongPassword;
  else if (s.Places(r, s.Now()) >= r.entry.maxPlayers)
    fail.code = ErrorCode::RoomFull;
  if (!fail.ok()) return fail;
  return s.Hold(r);
}

Seat LocalRoomDirectory::MatchRandom(const MatchCriteria& criteria) {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  const double now = s.Now();
  Room* best = nullptr;
  for (auto& [name, r] : s.rooms)
    if (MatchesCriteria(r.entry, criteria) && s.Places(r, now) < r.entry.maxPlayers &&
        (!best || r.entry.serial < best->entry.serial))
      best = &r;
  if (!best) {
    Seat none;
    none.code = ErrorCode::NoMatchFound;
    return none;
  }
  return s.Hold(*best);
}

bool LocalRoomDirectory::Arrive(const std::string& name, const std::string& ticket) {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  auto it = s.rooms.find(name);
  if (it == s.rooms.end()) return false;
  Room& r = it->second;
  s.Places(r, s.Now());  // expired seats are gone
  auto seat = std::find_if(r.seats.begin(), r.seats.end(), [&](const Held& h) { return h.ticket == ticket; });
  if (seat == r.seats.end()) return false;
  r.seats.erase(seat);
  // One seat less and one player more leaves Places unchanged, so an arrival cannot push the room
  // over its cap.
  r.entry.players++;
  return true;
}

void LocalRoomDirectory::PlayerLeft(const std::string& name) {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  auto it = s.rooms.find(name);
  if (it != s.rooms.end() && it->second.entry.players > 0) it->second.entry.players--;
}

std::vector<RoomListEntry> LocalRoomDirectory::List(const std::string& gameVersion) {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  std::vector<const DirectoryEntry*> found;
  for (const auto& [name, r] : s.rooms)
    if (r.entry.gameVersion == gameVersion && r.entry.isVisible) found.push_back(&r.entry);
  // The map is ordered by name, so age order has to be restored by serial.
  std::sort(found.begin(), found.end(), [](auto* a, auto* b) { return a->serial < b->serial; });
  std::vector<RoomListEntry> out;
  out.reserve(found.size());
  for (const DirectoryEntry* e : found) out.push_back(e->listed);
  return out;
}

DirectoryChanges LocalRoomDirectory::Changes(uint64_t since) {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  DirectoryChanges c;
  c.next = s.seq;
  if (since == s.seq) return c;
  // A delta needs an unbroken log after `since`. With 4096 items kept and seq 5000, the oldest is
  // 905: since 904 still gets a delta, 903 gets full.
  if (since > s.seq || (s.log.empty() ? since < s.seq : s.log.front().seq > since + 1)) {
    c.full = true;
    return c;
  }
  // Each name once, as it is now.
  std::map<std::string, std::string> names;  // name -> game version
  for (const LogItem& item : s.log)
    if (item.seq > since) names[item.name] = item.gameVersion;
  for (const auto& [name, version] : names) {
    auto it = s.rooms.find(name);
    if (it != s.rooms.end() && it->second.entry.isVisible)
      c.changed.emplace_back(it->second.entry.gameVersion, it->second.entry.listed);
    else
      c.removed.emplace_back(version, name);
  }
  return c;
}

int32_t LocalRoomDirectory::Places(const std::string& name) {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  auto it = s.rooms.find(name);
  return it == s.rooms.end() ? -1 : s.Places(it->second, s.Now());
}

}  // namespace net
