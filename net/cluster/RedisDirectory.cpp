/*
 * Shares a directory of rooms between server processes through Redis. Each room is a hash that
 * expires unless its owner renews it, indexed by a sorted set of names and a table of versions,
 * and Lua scripts make every check and its write one atomic step. Add creates a room and Maintain
 * keeps it alive; a joiner gets a ticket from TakeSeat or MatchRandom, Arrive turns it into a
 * counted player, and PlayerLeft takes one off. A second connection on its own thread logs the
 * changes the scripts publish, and Changes turns that log into a listing difference.
 */
#include "net/cluster/RedisDirectory.h"

#include <hiredis/hiredis.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "net/ServerCore.h"
#include "net/Wire.h"

namespace net::cluster {

namespace {

// The scripts below spell this channel out again, so both must change together.
constexpr const char* kChannel = "hunt:changes";
constexpr double kRetrySeconds = 0.5;
// A reader of Changes that falls further behind than this many messages is told to read the full
// listing.
constexpr std::size_t kLogKept = 4096;

double Steady() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// kClean builds the room and seat keys itself from the same prefixes, so they must stay equal.
std::string RoomKey(const std::string& name) { return "hunt:room:" + name; }
std::string SeatsKey(const std::string& name) { return "hunt:seats:" + name; }

// An owned copy of an answer, usable after hiredis frees its own. Nil and error answers are still
// a Reply; no answer at all is an empty optional around it.
struct Reply {
  int type = 0;
  long long integer = 0;
  std::string str;
  std::vector<Reply> elements;
  bool IsNil() const { return type == REDIS_REPLY_NIL; }
  bool IsError() const { return type == REDIS_REPLY_ERROR; }
};

// Copies by length, because encoded property tables may contain zero bytes. Nested arrays are
// copied recursively.
Reply Convert(const redisReply* r) {
  Reply out;
  out.type = r->type;
  out.integer = r->integer;
  if (r->str) out.str.assign(r->str, r->len);
  for (std::size_t i = 0; i < r->elements; ++i) out.elements.push_back(Convert(r->element[i]));
  return out;
}

/// One connection, connected again on demand (at most every kRetrySeconds).
class Connection {
 public:
  Connection(std::string host, int port) : host_(std::move(host)), port_(port) {}
  ~Connection() { Close(); }

  // True means only that no error has been recorded; a peer that went away shows when a command
  // fails. After a failed attempt at 10.0 s, calls before 10.5 s return false at once and leave
  // `error` untouched, so callers do not each wait out the connect timeout.
  bool Ensure(std::string* error = nullptr) {
    if (c_ && c_->err == 0) return true;
    Close();
    const double now = Steady();
    if (now < retryAt_) return false;
    timeval tv{0, 300000};
    c_ = redisConnectWithTimeout(host_.c_str(), port_, tv);
    if (!c_ || c_->err) {
      // The text belongs to the context, so it is copied before Close frees it.
      if (error) *error = c_ ? c_->errstr : "cannot allocate a connection";
      Close();
      retryAt_ = now + kRetrySeconds;
      return false;
    }
    // A stalled Redis fails a command after a second of waiting on the socket instead of holding
    // the caller. The subscriber lifts this limit on its own connection.
    timeval io{1, 0};
    redisSetTimeout(c_, io);
    return true;
  }

  // Pipeline returns one slot per command even without a connection, so the first slot exists.
  std::optional<Reply> Command(const std::vector<std::string>& args) {
    std::vector<std::optional<Reply>> r = Pipeline({args});
    return std::move(r[0]);
  }

  // Sends all commands, then reads the answers in the same order, which costs about one round
  // trip. If the second of three answers fails, the result is one reply and two empty slots; an
  // empty slot does not prove that Redis did not run the command. An error answer fills its slot
  // like any other.
  std::vector<std::optional<Reply>> Pipeline(const std::vector<std::vector<std::string>>& commands) {
    std::vector<std::optional<Reply>> out(commands.size());
    if (commands.empty() || !Ensure()) return out;
    for (const auto& args : commands) {
      std::vector<const char*> argv;
      std::vector<size_t> lens;
      for (const std::string& a : args) {
        argv.push_back(a.data());
        lens.push_back(a.size());
      }
      redisAppendCommandArgv(c_, static_cast<int>(argv.size()), argv.data(), lens.data());
    }
    for (std::size_t i = 0; i < commands.size(); ++i) {
      void* raw = nullptr;
      if (redisGetReply(c_, &raw) != REDIS_OK || !raw) {
        // The connection cannot be kept: an answer arriving late would be taken for the answer to
        // a later command.
        Close();
        retryAt_ = Steady() + kRetrySeconds;
        break;
      }
      out[i] = Convert(static_cast<redisReply*>(raw));
      freeReplyObject(raw);
    }
    return out;
  }

  bool Connected() const { return c_ && c_->err == 0; }
  redisContext* Raw() { return c_; }
  // Leaves the retry time alone, so Ensure may reconnect at once unless the caller also sets it.
  void Close() {
    if (c_) redisFree(c_);
    c_ = nullptr;
  }

 private:
  std::string host_;
  int port_;
  redisContext* c_ = nullptr;
  double retryAt_ = 0;
};

// --- scripts -----------------------------------------------------------------------------------

constexpr const char* kAdd = R"lua(
if redis.call('EXISTS', KEYS[1]) == 1 then return -1 end
local serial = redis.call('INCR', KEYS[4])
redis.call('HSET', KEYS[1], 'serial', serial, unpack(ARGV, 5))
redis.call('PEXPIRE', KEYS[1], ARGV[2])
redis.call('ZADD', KEYS[2], serial, ARGV[1])
redis.call('HSET', KEYS[3], ARGV[1], ARGV[3])
if ARGV[4] == '1' then redis.call('PUBLISH', 'hunt:changes', ARGV[3] .. '\n' .. ARGV[1]) end
return serial
)lua";

// Changes a room only while `owner` matches. A hash that has expired has no owner, so nothing is
// written and no room without serial or expiry appears; kRefresh is what rebuilds one. The change
// is published if the room was visible before or is now, since listings must also hear that it
// became hidden. The field pairs start at ARGV[5].
constexpr const char* kUpdate = R"lua(
if redis.call('HGET', KEYS[1], 'owner') ~= ARGV[1] then return 0 end
local was = redis.call('HGET', KEYS[1], 'visible')
redis.call('HSET', KEYS[1], unpack(ARGV, 5))
if was == '1' or ARGV[4] == '1' then redis.call('PUBLISH', 'hunt:changes', ARGV[3] .. '\n' .. ARGV[2]) end
return 1
)lua";

// For a room that still exists this only renews the expiry. If its hash is gone, it is rebuilt
// from the owner's copy with the old serial, so it keeps its place in the order. If another server
// has taken the name meanwhile, nothing is touched. The field pairs start at ARGV[7].
constexpr const char* kRefresh = R"lua(
local owner = redis.call('HGET', KEYS[1], 'owner')
if owner and owner ~= ARGV[1] then return 0 end
if not owner then
  redis.call('HSET', KEYS[1], 'serial', ARGV[5], unpack(ARGV, 7))
  redis.call('ZADD', KEYS[2], ARGV[5], ARGV[2])
  redis.call('HSET', KEYS[3], ARGV[2], ARGV[4])
  if ARGV[6] == '1' then redis.call('PUBLISH', 'hunt:changes', ARGV[4] .. '\n' .. ARGV[2]) end
end
redis.call('PEXPIRE', KEYS[1], ARGV[3])
return 1
)lua";

// Expiry removes just the room's hash, so this drops what is left of it: index entry, version and
// seats. The version to publish comes from the separate table because the hash that held it is
// gone. Running it from several processes is harmless repetition, as a later run no longer finds
// the name.
constexpr const char* kClean = R"lua(
local names = redis.call('ZRANGE', KEYS[1], 0, -1)
local n = 0
for _, name in ipairs(names) do
  if redis.call('EXISTS', 'hunt:room:' .. name) == 0 then
    redis.call('ZREM', KEYS[1], name)
    local v = redis.call('HGET', KEYS[2], name)
    redis.call('HDEL', KEYS[2], name)
    redis.call('DEL', 'hunt:seats:' .. name)
    if v then redis.call('PUBLISH', 'hunt:changes', v .. '\n' .. name) end
    n = n + 1
  end
end
return n
)lua";

// The owner check keeps a server from deleting a room that another one created under the same name
// after the first had expired. Visibility and version are read before the delete because the
// message needs them.
constexpr const char* kRemove = R"lua(
if redis.call('HGET', KEYS[1], 'owner') ~= ARGV[1] then return 0 end
local vis = redis.call('HGET', KEYS[1], 'visible')
local v = redis.call('HGET', KEYS[1], 'version')
redis.call('DEL', KEYS[1], KEYS[2])
redis.call('ZREM', KEYS[3], ARGV[2])
redis.call('HDEL', KEYS[4], ARGV[2])
if vis == '1' then redis.call('PUBLISH', 'hunt:changes', v .. '\n' .. ARGV[2]) end
return 1
)lua";

// Lapsed tickets are dropped first, then players and held seats together are compared with the
// maximum: with a maximum of 4, 2 players and 1 ticket leave room for one more, and the next
// caller gets RoomFull. A ticket's score is its expiry in milliseconds on Redis's clock, so the
// servers' clocks need not agree. With a hold of 10 s the whole set expires 20 s after the last
// ticket.
constexpr const char* kTakeSeat = R"lua(
local f = redis.call('HMGET', KEYS[1], 'version', 'open', 'digest', 'players', 'max', 'owner', 'address')
if not f[1] or f[1] ~= ARGV[1] then return {'RoomNotFound'} end
if f[2] ~= '1' then return {'RoomClosed'} end
if f[3] ~= '' and f[3] ~= ARGV[2] then return {'WrongPassword'} end
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
redis.call('ZREMRANGEBYSCORE', KEYS[2], '-inf', now)
if tonumber(f[4]) + redis.call('ZCARD', KEYS[2]) >= tonumber(f[5]) then return {'RoomFull'} end
redis.call('ZADD', KEYS[2], now + tonumber(ARGV[4]), ARGV[3])
redis.call('PEXPIRE', KEYS[2], tonumber(ARGV[4]) * 2)
return {'Ok', f[6], f[7]}
)lua";

// Trades the ticket for a player in one step, so no other joiner can slip into the seat in
// between. The ticket is removed even when it has lapsed, so it works at most once.
constexpr const char* kArrive = R"lua(
if redis.call('EXISTS', KEYS[1]) == 0 then return 0 end
local score = redis.call('ZSCORE', KEYS[2], ARGV[1])
if not score then return 0 end
redis.call('ZREM', KEYS[2], ARGV[1])
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
if tonumber(score) <= now then return 0 end
redis.call('HINCRBY', KEYS[1], 'players', 1)
return 1
)lua";

// The existence check matters because HINCRBY on a missing key would create a hash holding nothing
// but a player count. Neither this script nor kArrive publishes, so a changed count does not reach
// Changes by itself.
constexpr const char* kLeft = R"lua(
if redis.call('EXISTS', KEYS[1]) == 1 then redis.call('HINCRBY', KEYS[1], 'players', -1) end
return 1
)lua";

// The key count tells Redis where KEYS end and ARGV begin.
std::vector<std::string> Eval(const char* script, std::vector<std::string> keys, std::vector<std::string> args) {
  std::vector<std::string> cmd = {"EVAL", script, std::to_string(keys.size())};
  cmd.insert(cmd.end(), keys.begin(), keys.end());
  cmd.insert(cmd.end(), args.begin(), args.end());
  return cmd;
}

std::string Bytes(const Hashtable& h) {
  const std::vector<uint8_t> b = EncodeValue(Value(h));
  return std::string(b.begin(), b.end());
}

// An empty, undecodable or non-table field reads as an empty table, so the rest of the room stays
// usable.
Hashtable TableOf(const std::string& bytes) {
  if (bytes.empty()) return {};
  DecodeResult r = DecodeValue(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!r.ok() || !r.value.isMap()) return {};
  return r.value.asMap();
}

/// The fields every write carries; the players count only when `withPlayers`.
std::vector<std::string> Fields(const DirectoryEntry& e, bool withPlayers) {
  // Names and values alternate, as HSET takes them after the scripts unpack them. The serial is
  // absent because kAdd and kRefresh write it themselves.
  std::vector<std::string> f = {"owner",   std::to_string(e.owner),
                                "address", e.address,
                                "version", e.gameVersion,
                                "max",     std::to_string(e.maxPlayers),
                                "open",    e.isOpen ? "1" : "0",
                                "visible", e.isVisible ? "1" : "0",
                                "digest",  e.passwordDigest,
                                "props",   Bytes(e.properties),
                                "lmax",    std::to_string(e.listed.maxPlayers),
                                "lprops",  Bytes(e.listed.properties)};
  // kArrive and kLeft count players in Redis; an ordinary update that wrote the count too could
  // overwrite theirs.
  if (withPlayers) {
    f.push_back("players");
    f.push_back(std::to_string(e.players));
  }
  return f;
}

// HMGET answers in this order and EntryOf reads by position, so a change here needs the same
// change there.
const std::vector<std::string> kReadFields = {"owner", "address", "version", "serial", "players", "max",
                                              "open",  "visible", "digest",  "props",  "lmax",    "lprops"};

// HMGET on a missing key gives an array of nils, so a nil owner means that the room is gone.
std::optional<DirectoryEntry> EntryOf(const std::string& name, const Reply& r) {
  if (r.type != REDIS_REPLY_ARRAY || r.elements.size() != kReadFields.size() || r.elements[0].IsNil())
    return std::nullopt;
  auto s = [&](std::size_t i) { return r.elements[i].str; };
  // A nil or empty field gives 0.
  auto n = [&](std::size_t i) { return std::atoll(r.elements[i].str.c_str()); };
  DirectoryEntry e;
  e.name = name;
  e.owner = static_cast<uint32_t>(n(0));
  e.address = s(1);
  e.gameVersion = s(2);
  e.serial = static_cast<uint64_t>(n(3));
  e.players = static_cast<int32_t>(n(4));
  e.maxPlayers = static_cast<int32_t>(n(5));
  e.isOpen = s(6) == "1";
  e.isVisible = s(7) == "1";
  e.passwordDigest = s(8);
  e.properties = TableOf(s(9));
  e.listed.name = name;
  // The listing's count and flags follow the room's own fields; its maximum and properties are
  // stored separately.
  e.listed.playerCount = e.players;
  e.listed.maxPlayers = static_cast<int32_t>(n(10));
  e.listed.isOpen = e.isOpen;
  e.listed.isVisible = e.isVisible;
  e.listed.properties = TableOf(s(11));
  return e;
}

// An unknown word becomes ServerFull, the code Take also gives when Redis does not answer and the
// one that ends MatchRandom's search.
ErrorCode CodeOf(const std::string& s) {
  if (s == "Ok") return ErrorCode::Ok;
  if (s == "RoomNotFound") return ErrorCode::RoomNotFound;
  if (s == "RoomClosed") return ErrorCode::RoomClosed;
  if (s == "WrongPassword") return ErrorCode::WrongPassword;
  if (s == "RoomFull") return ErrorCode::RoomFull;
  return ErrorCode::ServerFull;
}

}  // namespace

bool ParseRedisUrl(const std::string& url, std::string& host, int& port) {
  const std::string scheme = "redis://";
  if (url.rfind(scheme, 0) != 0) return false;
  std::string rest = url.substr(scheme.size());
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.empty() || rest.find('/') != std::string::npos || rest.find('@') != std::string::npos) return false;
  const auto colon = rest.rfind(':');
  port = 6379;
  host = rest;
  if (colon != std::string::npos) {
    host = rest.substr(0, colon);
    const std::string p = rest.substr(colon + 1);
    // At most five digits keeps the number within int for atoi; 99999 passes here and fails the
    // range check.
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
    port = std::atoi(p.c_str());
    if (port < 1 || port > 65535) return false;
  }
  return !host.empty();
}

// State shared by the callers and the subscriber thread. The two mutexes are not held together,
// and the subscriber takes just the log's, so a slow command does not hold up incoming messages.
struct RedisDirectory::Impl {
  Impl(const std::string& host, int port) : conn(host, port), host(host), port(port) {}

  std::mutex mutex;  // the connection and `owned`
  Connection conn;
  std::string host;
  int port;
  double hold = 10;
  uint32_t idBase = 0;
  std::map<std::string, DirectoryEntry> owned;  // this process's rooms, rewritten once a second
  double nextRefresh = 0;
  std::mt19937_64 rng{std::random_device{}()};

  // The listing's changes, from the subscription.
  std::mutex logMutex;
  std::deque<std::pair<uint64_t, std::pair<std::string, std::string>>> log;  // seq, (version, name)
  // Numbers the changes as this process saw them; the numbers mean nothing to another process.
  uint64_t seq = 0;
  uint64_t fullAt = 0;  // changes up to here may have been missed (the subscription was down)
  std::atomic<bool> stop{false};
  // The socket the subscriber may be blocked on, or -1; the destructor reads it from another
  // thread.
  std::atomic<int> subscriberFd{-1};
  std::thread subscriber;

  // The subscriber thread's body. It has its own connection because a subscribed one cannot carry
  // the ordinary commands. The outer loop connects and subscribes again after each loss, the inner
  // one reads messages until the connection fails or `stop` is set.
  void Subscribe() {
    Connection sub(host, port);
    bool first = true;
    while (!stop) {
      if (!sub.Ensure()) {
        // A short sleep, so that `stop` is noticed soon while Redis is away.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      if (redisCommand(sub.Raw(), "SUBSCRIBE %s", kChannel) == nullptr) {
        sub.Close();
        continue;
      }
      if (!first) {
        // Messages may have been missed while the subscription was down.
        std::lock_guard lock(logMutex);
        // Uses up a number without a log entry: if `seq` was 7 it becomes 8, and a reader at 7
        // must reread everything while one at 8 carries on. This follows the confirmed
        // subscription, so changes after the reread arrive as messages.
        fullAt = ++seq;
      }
      first = false;
      // Blocks until a message comes; the destructor shuts the socket down to end it.
      timeval forever{0, 0};
      redisSetTimeout(sub.Raw(), forever);
      subscriberFd = sub.Raw()->fd;
      while (!stop) {
        void* raw = nullptr;
        if (redisGetReply(sub.Raw(), &raw) != REDIS_OK) {
          // Withdrawn before the socket closes, because the system may then give the number to
          // another descriptor.
          subscriberFd = -1;
          sub.Close();
          break;
        }
        const auto* r = static_cast<redisReply*>(raw);
        // Subscription confirmations also have three elements, but their last one is an integer.
        if (r->type == REDIS_REPLY_ARRAY && r->elements == 3 && r->element[2]->type == REDIS_REPLY_STRING &&
            std::string(r->element[0]->str, r->element[0]->len) == "message") {
          const std::string msg(r->element[2]->str, r->element[2]->len);
          // The scripts put the version before the first newline and the room name after it.
          const auto nl = msg.find('\n');
          if (nl != std::string::npos) {
            std::lock_guard lock(logMutex);
            log.push_back({++seq, {msg.substr(0, nl), msg.substr(nl + 1)}});
            while (log.size() > kLogKept) log.pop_front();
          }
        }
        freeReplyObject(raw);
      }
    }
  }

  // Needs `mutex` held. Reads the names, then all rooms in one pipeline. A room that expired in
  // between is skipped, and a Redis failure gives an empty or partial list rather than an error.
  std::vector<DirectoryEntry> ReadAll() {
    std::vector<DirectoryEntry> out;
    std::optional<Reply> names = conn.Command({"ZRANGE", "hunt:rooms", "0", "-1"});
    if (!names || names->type != REDIS_REPLY_ARRAY) return out;
    std::vector<std::vector<std::string>> cmds;
    for (const Reply& n : names->elements) {
      std::vector<std::string> c = {"HMGET", RoomKey(n.str)};
      c.insert(c.end(), kReadFields.begin(), kReadFields.end());
      cmds.push_back(std::move(c));
    }
    std::vector<std::optional<Reply>> rs = conn.Pipeline(cmds);
    for (std::size_t i = 0; i < rs.size(); ++i)
      if (rs[i])
        if (auto e = EntryOf(names->elements[i].str, *rs[i])) out.push_back(std::move(*e));
    // Oldest rooms first, which is also the order MatchRandom tries them in.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.serial < b.serial; });
    return out;
  }

  // Needs `mutex` held. The ticket is set even in a refused seat, so callers go by the code. If
  // the answer is lost after Redis booked the seat, the ticket simply lapses after `hold` seconds.
  Seat Take(const std::string& name, const std::string& version, const std::string& digest) {
    Seat seat;
    seat.room = name;
    seat.ticket = NewTicket();
    std::optional<Reply> r =
        conn.Command(Eval(kTakeSeat, {RoomKey(name), SeatsKey(name)},
                          {version, digest, seat.ticket, std::to_string(static_cast<int>(hold * 1000))}));
    if (!r || r->type != REDIS_REPLY_ARRAY || r->elements.empty()) {
      seat.code = ErrorCode::ServerFull;
      return seat;
    }
    seat.code = CodeOf(r->elements[0].str);
    if (seat.ok() && r->elements.size() >= 3) {
      seat.owner = static_cast<uint32_t>(std::atoll(r->elements[1].str.c_str()));
      seat.address = r->elements[2].str;
    }
    return seat;
  }

  // Needs `mutex` held. The answers are ignored, as the next round sends everything again.
  void Refresh() {
    std::vector<std::vector<std::string>> cmds;
    for (const auto& [name, e] : owned) {
      std::vector<std::string> args = {std::to_string(e.owner),    name,
                                       std::to_string(kRoomTtlMs), e.gameVersion,
                                       std::to_string(e.serial),   e.isVisible ? "1" : "0"};
      std::vector<std::string> f = Fields(e, true);
      args.insert(args.end(), f.begin(), f.end());
      cmds.push_back(Eval(kRefresh, {RoomKey(name), "hunt:rooms", "hunt:versions"}, std::move(args)));
    }
    // Comes after the refreshes in the same pipeline, so a lapsed room of this process is restored
    // before the cleaning could announce it as gone.
    cmds.push_back(Eval(kClean, {"hunt:rooms", "hunt:versions"}, {}));
    conn.Pipeline(cmds);
  }
};

RedisDirectory::RedisDirectory(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<RedisDirectory> RedisDirectory::Connect(const std::string& host, int port, std::string& error,
                                                        double holdSeconds) {
  auto impl = std::make_unique<Impl>(host, port);
  impl->hold = holdSeconds;
  if (!impl->conn.Ensure(&error)) return nullptr;
  // Catches a server that accepts the connection but refuses commands.
  std::optional<Reply> pong = impl->conn.Command({"PING"});
  if (!pong || pong->IsError()) {
    error = pong ? pong->str : "no answer to PING";
    return nullptr;
  }
  // Each process takes a block of 256 ids, one per shard, at random: a counter in Redis would
  // start again after Redis restarts and hand out ids still in use.
  impl->idBase = static_cast<uint32_t>((impl->rng() % 0xfffffe + 1) * 256);
  // The Impl stays at its heap address when the unique_ptr moves, and the destructor joins the
  // thread before the Impl goes.
  Impl* raw = impl.get();
  impl->subscriber = std::thread([raw] { raw->Subscribe(); });
  return std::unique_ptr<RedisDirectory>(new RedisDirectory(std::move(impl)));
}

RedisDirectory::~RedisDirectory() {
  Impl& s = *impl_;
  {
    // The rooms of a server that stops go at once, not when their keys expire.
    std::lock_guard lock(s.mutex);
    std::vector<std::vector<std::string>> cmds;
    for (const auto& [name, e] : s.owned)
      cmds.push_back(Eval(kRemove, {RoomKey(name), SeatsKey(name), "hunt:rooms", "hunt:versions"},
                          {std::to_string(e.owner), name}));
    s.conn.Pipeline(cmds);
  }
  // Set before the shutdown, so the woken thread ends instead of connecting again.
  s.stop = true;
  if (const int fd = s.subscriberFd.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  if (s.subscriber.joinable()) s.subscriber.join();
}

// Fills in the entry's player count, which is 1 from the start, and its serial. No usable answer
// from Redis gives ServerFull.
ErrorCode RedisDirectory::Add(DirectoryEntry& entry) {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  entry.players = 1;
  std::vector<std::string> args = {entry.name, std::to_string(kRoomTtlMs), entry.gameVersion,
                                   entry.isVisible ? "1" : "0"};
  std::vector<std::string> f = Fields(entry, true);
  args.insert(args.end(), f.begin(), f.end());
  std::optional<Reply> r =
      s.conn.Command(Eval(kAdd, {RoomKey(entry.name), "hunt:rooms", "hunt:versions", "hunt:serial"}, std::move(args)));
  if (!r || r->type != REDIS_REPLY_INTEGER) return ErrorCode::ServerFull;
  if (r->integer < 0) return ErrorCode::RoomNameTaken;
  entry.serial = static_cast<uint64_t>(r->integer);
  // Recorded only after success; otherwise the next refresh would create a room whose Add had
  // failed.
  s.owned[entry.name] = entry;
  return ErrorCode::Ok;
}

// Ignores a room this process does not own. The local copy changes even if the command fails, and
// kRefresh uses it if the hash must be rebuilt.
void RedisDirectory::Update(const DirectoryEntry& entry) {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  auto it = s.owned.find(entry.name);
  if (it == s.owned.end()) return;
  DirectoryEntry& e = it->second;
  // The caller's entry may carry an old count or serial; the ones kept here by Add, Arrive and
  // PlayerLeft win.
  const int32_t players = e.players;
  const uint64_t serial = e.serial;
  e = entry;
  e.players = players;
  e.serial = serial;
  std::vector<std::string> args = {std::to_string(e.owner), e.name, e.gameVersion, e.isVisible ? "1" : "0"};
  std::vector<std::string> f = Fields(e, false);
  args.insert(args.end(), f.begin(), f.end());
  s.conn.Command(Eval(kUpdate, {RoomKey(e.name)}, std::move(args)));
}

void RedisDirectory::Remove(const std::string& name, uint32_t owner) {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  // Must go from `owned` too, or the next refresh would bring the room back.
  s.owned.erase(name);
  s.conn.Command(
      Eval(kRemove, {RoomKey(name), SeatsKey(name), "hunt:rooms", "hunt:versions"}, {std::to_string(owner), name}));
}

Seat RedisDirectory::TakeSeat(const std::string& name, const std::string& gameVersion,
                              const std::optional<std::string>& password) {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  // No password gives an empty digest, which opens only rooms without one; such rooms accept any
  // password.
  return s.Take(name, gameVersion, password ? PasswordDigest(Value(*password)) : std::string());
}

// The list is a snapshot, so Take checks each candidate again in Redis. A room for 4 with 3
// players and 1 held seat passes the test here, gets RoomFull there, and the search moves on.
Seat RedisDirectory::MatchRandom(const MatchCriteria& criteria) {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  const PropertyKey passwordKey{std::string(kRoomPasswordKey)};
  const Value* expectedPassword = criteria.expectedProperties.Find(passwordKey);
  for (const DirectoryEntry& e : s.ReadAll()) {
    if (!MatchesCriteria(e, criteria) || e.players >= e.maxPlayers) continue;
    Seat seat = s.Take(e.name, e.gameVersion, expectedPassword ? PasswordDigest(*expectedPassword) : std::string());
    if (seat.ok()) return seat;
    if (seat.code == ErrorCode::ServerFull) break;  // Redis went away
  }
  Seat none;
  none.code = ErrorCode::NoMatchFound;
  return none;
}

bool RedisDirectory::Arrive(const std::string& name, const std::string& ticket) {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  std::optional<Reply> r = s.conn.Command(Eval(kArrive, {RoomKey(name), SeatsKey(name)}, {ticket}));
  const bool ok = r && r->type == REDIS_REPLY_INTEGER && r->integer == 1;
  if (ok)
    if (auto it = s.owned.find(name); it != s.owned.end()) it->second.players++;
  return ok;
}

void RedisDirectory::PlayerLeft(const std::string& name) {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  if (auto it = s.owned.find(name); it != s.owned.end() && it->second.players > 0) it->second.players--;
  s.conn.Command(Eval(kLeft, {RoomKey(name)}, {}));
}

std::vector<RoomListEntry> RedisDirectory::List(const std::string& gameVersion) {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  std::vector<RoomListEntry> out;
  for (DirectoryEntry& e : s.ReadAll())
    if (e.gameVersion == gameVersion && e.isVisible) out.push_back(std::move(e.listed));
  return out;
}

// `since` is the `next` of the caller's previous call. Since `next` is taken before the rooms are
// read, a change arriving meanwhile may be reported twice but is not lost.
DirectoryChanges RedisDirectory::Changes(uint64_t since) {
  Impl& s = *impl_;
  DirectoryChanges c;
  std::map<std::string, std::string> names;  // name -> version
  {
    std::lock_guard lock(s.logMutex);
    c.next = s.seq;
    if (since == s.seq) return c;
    // A full reread is needed if the subscription was down after `since`, if the number is not one
    // this process has reached, or if the log has dropped entries: with 10 as its oldest, a reader
    // at 9 can go on but one at 8 has missed 9.
    if (since < s.fullAt || since > s.seq || (!s.log.empty() && s.log.front().first > since + 1)) {
      c.full = true;
      return c;
    }
    // Several changes to one room collapse into one entry with the latest version, as only the
    // room's present state is read.
    for (const auto& [seq, item] : s.log)
      if (seq > since) names[item.second] = item.first;
  }
  std::lock_guard lock(s.mutex);
  std::vector<std::vector<std::string>> cmds;
  std::vector<std::string> order;
  for (const auto& [name, version] : names) {
    std::vector<std::string> cmd = {"HMGET", RoomKey(name)};
    cmd.insert(cmd.end(), kReadFields.begin(), kReadFields.end());
    cmds.push_back(std::move(cmd));
    order.push_back(name);
  }
  std::vector<std::optional<Reply>> rs = s.conn.Pipeline(cmds);
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (!rs[i]) {
      // Redis went away mid-way: tell the rest next time.
      c.full = true;
      return c;
    }
    std::optional<DirectoryEntry> e = EntryOf(order[i], *rs[i]);
    // A hidden room counts as removed, like one that is gone, under the version its message
    // carried.
    if (e && e->isVisible)
      c.changed.emplace_back(e->gameVersion, std::move(e->listed));
    else
      c.removed.emplace_back(names[order[i]], order[i]);
  }
  return c;
}

// Goes by its own clock, so it may be called as often as convenient.
void RedisDirectory::Maintain(double) {
  Impl& s = *impl_;
  const double now = Steady();
  std::lock_guard lock(s.mutex);
  if (now < s.nextRefresh) return;
  // Set before the work, so a failed round also waits the full interval.
  s.nextRefresh = now + kRefreshSeconds;
  s.Refresh();
}

uint32_t RedisDirectory::ServerIdBase() const { return impl_->idBase; }

// Tells the last known state without asking Redis, so a loss shows only after a command has
// failed.
bool RedisDirectory::Reachable() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->conn.Connected();
}

}  // namespace net::cluster
