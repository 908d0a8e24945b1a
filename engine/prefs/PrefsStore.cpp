#include "engine/prefs/PrefsStore.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

// How long the flush thread lets writes gather after the first unsaved one, and how long it
// waits before trying again after a failed flush.
constexpr auto kFlushDelay = std::chrono::milliseconds(250);
constexpr auto kRetryDelay = std::chrono::seconds(1);
// How long a flush waits for another connection (the `hunt prefs` command) to finish writing.
constexpr int kBusyTimeoutMs = 1000;

// Marks the file as ours ("hunt" in ASCII) and versions its layout. A file whose
// application_id is ours but whose user_version is newer was written by a newer game.
constexpr int kApplicationId = 0x68756E74;
constexpr int kSchemaVersion = 1;

constexpr std::size_t kMaxProfileLength = 64;

std::optional<PrefsStore::Value> NoValue() { return std::nullopt; }

// What a SQLite value is, in words.
std::string_view KindOf(int sqliteType) {
  switch (sqliteType) {
    case SQLITE_INTEGER: return "a whole number";
    case SQLITE_FLOAT: return "a real number";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "bytes";
    default: return "nothing";
  }
}

// One change waiting to be written: a value to store, or (no value) a key to delete.
struct PendingWrite {
  std::string key;
  std::optional<PrefsStore::Value> value;
};

// Everything one flush writes, in one transaction.
struct Snapshot {
  bool clearAll = false;  // delete every row first (DeleteAll happened)
  std::vector<PendingWrite> writes;
  bool empty() const { return !clearAll && writes.empty(); }
};

// Owns a prepared statement.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      const std::string message = sqlite3_errmsg(db);
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
      throw PrefsError(message);
    }
  }
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept {
    std::swap(stmt_, other.stmt_);
    return *this;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  sqlite3_stmt* get() const { return stmt_; }

  // Runs a statement that returns no rows; true on success. Leaves it reset and unbound.
  bool Run() {
    const int rc = sqlite3_step(stmt_);
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return rc == SQLITE_DONE;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// The SQLite side of a store: one connection, its prepared statements, the table "prefs".
class Database {
 public:
  // Opens (or creates) the file and returns its rows in `loaded`, the rows it cannot read in
  // `damaged`.
  Database(const std::string& path, PrefsStore::OpenMode mode, std::vector<PrefsStore::Entry>& loaded,
           std::vector<PrefsStore::Damage>& damaged)
      : path_(path) {
    const std::filesystem::path fsPath(path);
    const bool create = mode == PrefsStore::OpenMode::CreateIfMissing;
    if (!create) {
      std::error_code ec;
      if (!std::filesystem::exists(fsPath, ec)) {
        throw PrefsMissing(fmt::format("no prefs database at '{}'", path));
      }
    }
    if (create && fsPath.has_parent_path()) {
      std::error_code ec;
      std::filesystem::create_directories(fsPath.parent_path(), ec);
      if (ec) {
        throw PrefsError(fmt::format("cannot create the folder of prefs database '{}': {}", path, ec.message()));
      }
    }
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0), nullptr) !=
        SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      Close();
      throw PrefsError(fmt::format("cannot open prefs database '{}': {}", path, message));
    }
    try {
      sqlite3_extended_result_codes(db_, 1);
      sqlite3_busy_timeout(db_, kBusyTimeoutMs);
      Prepare(loaded, damaged);
    } catch (const PrefsError& e) {
      Close();
      throw PrefsError(fmt::format("cannot open prefs database '{}': {}", path, e.what()));
    }
  }

  ~Database() { Close(); }

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Writes one snapshot in one transaction. Returns the reason on failure, after which the
  // file holds exactly what it held before.
  std::optional<std::string> Write(const Snapshot& snapshot) {
    if (!begin_.Run()) return Fail("cannot start a transaction");
    if (snapshot.clearAll && !deleteAll_.Run()) return Fail("cannot delete every key");
    for (const PendingWrite& w : snapshot.writes) {
      if (!w.value) {
        sqlite3_bind_text(deleteOne_.get(), 1, w.key.data(), static_cast<int>(w.key.size()), SQLITE_STATIC);
        if (!deleteOne_.Run()) return Fail(fmt::format("cannot delete key '{}'", w.key));
        continue;
      }
      sqlite3_stmt* s = upsert_.get();
      sqlite3_bind_text(s, 1, w.key.data(), static_cast<int>(w.key.size()), SQLITE_STATIC);
      if (const int* i = std::get_if<int>(&*w.value)) {
        sqlite3_bind_int(s, 2, static_cast<int>(PrefType::Int));
        sqlite3_bind_int(s, 3, *i);
      } else if (const float* f = std::get_if<float>(&*w.value)) {
        sqlite3_bind_int(s, 2, static_cast<int>(PrefType::Float));
        // SQLite has no NaN: it is stored as NULL and read back as NaN.
        if (std::isnan(*f)) {
          sqlite3_bind_null(s, 3);
        } else {
          sqlite3_bind_double(s, 3, static_cast<double>(*f));
        }
      } else {
        const std::string& text = std::get<std::string>(*w.value);
        sqlite3_bind_int(s, 2, static_cast<int>(PrefType::String));
        sqlite3_bind_text(s, 3, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      }
      if (!upsert_.Run()) return Fail(fmt::format("cannot write key '{}'", w.key));
    }
    if (!commit_.Run()) return Fail("cannot commit");
    return std::nullopt;
  }

 private:
  void Close() {
    begin_ = Statement();
    commit_ = Statement();
    rollback_ = Statement();
    upsert_ = Statement();
    deleteOne_ = Statement();
    deleteAll_ = Statement();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
  }

  std::string Error() const { return fmt::format("{} (code {})", sqlite3_errmsg(db_), sqlite3_extended_errcode(db_)); }

  std::optional<std::string> Fail(const std::string& what) {
    std::string message = fmt::format("could not save preferences to '{}': {}: {}", path_, what, Error());
    if (!sqlite3_get_autocommit(db_)) rollback_.Run();
    return message;
  }

  int PragmaInt(const char* sql) {
    Statement s(db_, sql);
    const int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW) throw PrefsError(Error());
    return sqlite3_column_int(s.get(), 0);
  }

  void Exec(const char* sql) {
    Statement s(db_, sql);
    const int rc = sqlite3_step(s.get());
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw PrefsError(Error());
  }

  enum class Kind { Ours, Empty, Foreign, Newer };

  Kind Classify() {
    // Reading the header first: a file that is not a database fails here, untouched.
    const int appId = PragmaInt("PRAGMA application_id");
    const int version = PragmaInt("PRAGMA user_version");
    const int objects = PragmaInt("SELECT count(*) FROM sqlite_master");
    if (appId == kApplicationId) return version > kSchemaVersion ? Kind::Newer : Kind::Ours;
    if (appId == 0 && version == 0 && objects == 0) return Kind::Empty;
    return Kind::Foreign;
  }

  void Prepare(std::vector<PrefsStore::Entry>& loaded, std::vector<PrefsStore::Damage>& damaged) {
    Kind kind = Classify();
    if (kind == Kind::Foreign) throw PrefsError("the file is not a prefs database");
    if (kind == Kind::Newer) {
      throw PrefsError("the file was written by a newer version of the game");
    }

    // Write-ahead logging: a commit appends to the log and becomes visible only once its
    // commit record is complete, so a crash at any moment leaves every flush either wholly
    // in or wholly out, with synchronous FULL or NORMAL alike. FULL additionally syncs the
    // log at every commit, so that once Save() returns its values survive a power cut too,
    // not only a crash of the game. Flushes are rare (a few per second at most), so the
    // extra sync is cheap.
    {
      Statement s(db_, "PRAGMA journal_mode = WAL");
      if (sqlite3_step(s.get()) != SQLITE_ROW) throw PrefsError(Error());
      const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
      if (mode == nullptr || std::string_view(mode) != "wal") {
        throw PrefsError("write-ahead logging is not available for this file");
      }
    }
    Exec("PRAGMA synchronous = FULL");

    if (kind == Kind::Empty) {
      Exec("BEGIN IMMEDIATE");
      // Another process may have created the store meanwhile.
      kind = Classify();
      if (kind == Kind::Empty) {
        Exec(
            "CREATE TABLE prefs (key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, "
            "value) WITHOUT ROWID");
        static_assert(kApplicationId == 0x68756E74 && kSchemaVersion == 1,
                      "keep the two pragmas below in step with the constants");
        Exec("PRAGMA application_id = 0x68756E74");
        Exec("PRAGMA user_version = 1");
      }
      Exec("COMMIT");
      if (kind == Kind::Foreign) throw PrefsError("the file is not a prefs database");
      if (kind == Kind::Newer) {
        throw PrefsError("the file was written by a newer version of the game");
      }
    }

    Load(loaded, damaged);

    begin_ = Statement(db_, "BEGIN IMMEDIATE");
    commit_ = Statement(db_, "COMMIT");
    rollback_ = Statement(db_, "ROLLBACK");
    upsert_ = Statement(db_,
                        "INSERT INTO prefs (key, type, value) VALUES (?1, ?2, ?3) "
                        "ON CONFLICT (key) DO UPDATE SET type = excluded.type, "
                        "value = excluded.value");
    deleteOne_ = Statement(db_, "DELETE FROM prefs WHERE key = ?1");
    deleteAll_ = Statement(db_, "DELETE FROM prefs");
  }

  // Reads every row. A row whose key is not text stops the load (it cannot be named to repair
  // it); a row whose type or value does not fit is set aside as damaged.
  void Load(std::vector<PrefsStore::Entry>& loaded, std::vector<PrefsStore::Damage>& damaged) {
    Statement s(db_, "SELECT key, type, value FROM prefs ORDER BY key");
    int rc = 0;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
      sqlite3_stmt* row = s.get();
      if (sqlite3_column_type(row, 0) != SQLITE_TEXT) {
        throw PrefsError("the file holds a key that is not text");
      }
      const auto* keyText = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
      std::string key(keyText, static_cast<std::size_t>(sqlite3_column_bytes(row, 0)));
      if (std::optional<std::string> problem = ReadValue(row, key, loaded)) {
        damaged.push_back({std::move(key), std::move(*problem)});
      }
    }
    if (rc != SQLITE_DONE) throw PrefsError(Error());
  }

  // Appends the row's value to `loaded`, or returns what is wrong with it.
  static std::optional<std::string> ReadValue(sqlite3_stmt* row, std::string& key,
                                              std::vector<PrefsStore::Entry>& loaded) {
    const int valueType = sqlite3_column_type(row, 2);
    const int type = sqlite3_column_int(row, 1);
    switch (type) {
      case static_cast<int>(PrefType::Int): {
        if (valueType != SQLITE_INTEGER) {
          return fmt::format("an int key holding {}", KindOf(valueType));
        }
        const sqlite3_int64 v = sqlite3_column_int64(row, 2);
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
          return fmt::format("an int key holding {}, out of range", v);
        }
        loaded.push_back({std::move(key), PrefType::Int, static_cast<int>(v)});
        return std::nullopt;
      }
      case static_cast<int>(PrefType::Float): {
        float v = std::numeric_limits<float>::quiet_NaN();
        if (valueType == SQLITE_FLOAT || valueType == SQLITE_INTEGER) {
          v = static_cast<float>(sqlite3_column_double(row, 2));
        } else if (valueType != SQLITE_NULL) {
          return fmt::format("a float key holding {}", KindOf(valueType));
        }
        loaded.push_back({std::move(key), PrefType::Float, v});
        return std::nullopt;
      }
      case static_cast<int>(PrefType::String): {
        if (valueType != SQLITE_TEXT) {
          return fmt::format("a string key holding {}", KindOf(valueType));
        }
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, 2));
        std::string value(text, static_cast<std::size_t>(sqlite3_column_bytes(row, 2)));
        loaded.push_back({std::move(key), PrefType::String, std::move(value)});
        return std::nullopt;
      }
      default: return fmt::format("a key of unknown type {}", type);
    }
  }

  std::string path_;
  sqlite3* db_ = nullptr;
  Statement begin_, commit_, rollback_, upsert_, deleteOne_, deleteAll_;
};

PrefType TypeOf(const PrefsStore::Value& value) {
  if (std::holds_alternative<int>(value)) return PrefType::Int;
  if (std::holds_alternative<float>(value)) return PrefType::Float;
  return PrefType::String;
}

bool ValidProfile(std::string_view profile) {
  if (profile.empty() || profile.size() > kMaxProfileLength) return false;
  if (profile == "." || profile.find("..") != std::string_view::npos) return false;
  for (const char c : profile) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string_view PrefTypeName(PrefType type) {
  switch (type) {
    case PrefType::Int: return "int";
    case PrefType::Float: return "float";
    case PrefType::String: return "string";
  }
  return "unknown";
}

std::string PrefsStore::Entry::ValueText() const {
  if (const int* i = std::get_if<int>(&value)) return fmt::format("{}", *i);
  if (const float* f = std::get_if<float>(&value)) return fmt::format("{}", *f);
  return std::get<std::string>(value);
}

struct PrefsStore::Impl {
  struct Slot {
    Value value;
    bool present = true;  // false: deleted (kept until the delete is flushed) or damaged
    bool dirty = false;   // listed in `dirty`
    std::string damage;   // what is wrong with the file's row for this key ("": nothing)
  };
  using Map = std::map<std::string, Slot, std::less<>>;

  // Guards everything below up to `flushMutex`.
  mutable std::mutex mutex;
  Map map;
  std::vector<Map::iterator> dirty;  // changed since the last flush (std::map nodes are stable)
  bool clearAll = false;             // DeleteAll since the last flush; every key in map is dirty
  bool flushPending = false;         // there are unsaved changes
  Clock::time_point pendingSince;
  int batchDepth = 0;
  bool stop = false;
  std::condition_variable wake;
  std::function<void(const std::string&)> errorHandler;

  // One flush at a time; guards `db`. Taken before `mutex`, never after it.
  std::mutex flushMutex;
  std::unique_ptr<Database> db;  // null for a store in memory
  std::thread flusher;

  const Slot* Find(std::string_view key) const {
    const auto it = map.find(key);
    return it == map.end() || !it->second.present ? nullptr : &it->second;
  }

  void NoteChange() {
    if (!db || flushPending) return;
    flushPending = true;
    pendingSince = Clock::now();
    wake.notify_one();
  }

  void MarkDirty(Map::iterator it) {
    if (!db) return;
    if (!it->second.dirty) {
      it->second.dirty = true;
      dirty.push_back(it);
    }
    NoteChange();
  }

  template <typename T, typename V>
  void Set(std::string_view key, V&& value) {
    std::lock_guard lock(mutex);
    auto it = map.find(key);
    if (it == map.end()) {
      it = map.emplace(std::string(key), Slot{}).first;
    }
    it->second.value.template emplace<T>(std::forward<V>(value));
    it->second.present = true;
    it->second.damage.clear();
    MarkDirty(it);
  }

  Snapshot Take() {
    Snapshot s;
    s.clearAll = std::exchange(clearAll, false);
    s.writes.reserve(dirty.size());
    for (const Map::iterator it : dirty) {
      it->second.dirty = false;
      s.writes.push_back({it->first, it->second.present ? std::optional(it->second.value) : NoValue()});
    }
    dirty.clear();
    flushPending = false;
    return s;
  }

  // After a successful flush: forget deletions that are now on disk.
  void Settle(const Snapshot& s) {
    for (const PendingWrite& w : s.writes) {
      if (w.value) continue;
      const auto it = map.find(w.key);
      if (it != map.end() && !it->second.present && !it->second.dirty && it->second.damage.empty()) {
        map.erase(it);
      }
    }
  }

  // After a failed flush: everything it carried is unsaved again. A key missing from the map
  // was dropped by a later DeleteAll, whose pending clear covers it.
  void Restore(const Snapshot& s) {
    clearAll = clearAll || s.clearAll;
    for (const PendingWrite& w : s.writes) {
      const auto it = map.find(w.key);
      if (it != map.end() && !it->second.dirty) {
        it->second.dirty = true;
        dirty.push_back(it);
      }
    }
    flushPending = true;
    pendingSince = Clock::now();
    wake.notify_one();  // the flush thread tries again
  }

  void Report(const std::string& message) {
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(mutex);
      handler = errorHandler;
    }
    try {
      if (handler) {
        handler(message);
      } else {
        std::fprintf(stderr, "prefs: %s\n", message.c_str());
      }
    } catch (...) {
      // A failing handler must not take the flush thread down.
    }
  }

  bool Flush() {
    std::optional<std::string> error;
    {
      std::lock_guard flushLock(flushMutex);
      Snapshot s;
      {
        std::lock_guard lock(mutex);
        s = Take();
      }
      if (s.empty()) return true;
      error = db->Write(s);
      std::lock_guard lock(mutex);
      if (error) {
        Restore(s);
      } else {
        Settle(s);
      }
    }
    if (error) Report(*error);
    return !error;
  }

  void RunFlusher() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stop || (flushPending && batchDepth == 0); });
      if (stop) return;
      if (wake.wait_until(lock, pendingSince + kFlushDelay, [this] { return stop; })) return;
      if (!flushPending || batchDepth > 0) continue;
      lock.unlock();
      const bool ok = Flush();
      lock.lock();
      if (!ok && wake.wait_for(lock, kRetryDelay, [this] { return stop; })) return;
    }
  }
};

PrefsStore::PrefsStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PrefsStore::~PrefsStore() {
  if (impl_->flusher.joinable()) {
    {
      std::lock_guard lock(impl_->mutex);
      impl_->stop = true;
    }
    impl_->wake.notify_all();
    impl_->flusher.join();
  }
  if (impl_->db) impl_->Flush();
}

std::unique_ptr<PrefsStore> PrefsStore::InMemory() {
  return std::unique_ptr<PrefsStore>(new PrefsStore(std::make_unique<Impl>()));
}

std::unique_ptr<PrefsStore> PrefsStore::Open(const std::string& path, OpenMode mode) {
  if (path.empty()) throw PrefsError("cannot open prefs database: no path given");
  auto impl = std::make_unique<Impl>();
  std::vector<Entry> loaded;
  std::vector<Damage> damaged;
  impl->db = std::make_unique<Database>(path, mode, loaded, damaged);
  for (Entry& e : loaded) {
    impl->map.emplace(std::move(e.key), Impl::Slot{std::move(e.value), true, false, {}});
  }
  for (Damage& d : damaged) {
    impl->map.emplace(std::move(d.key), Impl::Slot{0, false, false, std::move(d.problem)});
  }
  std::unique_ptr<PrefsStore> store(new PrefsStore(std::move(impl)));
  Impl* raw = store->impl_.get();
  store->impl_->flusher = std::thread([raw] { raw->RunFlusher(); });
  return store;
}

std::string PrefsStore::DefaultPath(std::string_view profile) {
  if (!ValidProfile(profile)) {
    throw PrefsError(
        fmt::format("invalid profile name '{}': use 1 to {} letters, digits, '.', '_' or '-', "
                    "without '..'",
                    profile, kMaxProfileLength));
  }
  std::string base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
      throw PrefsError("cannot find the data folder: neither XDG_DATA_HOME nor HOME is set");
    }
    base = std::string(home) + "/.local/share";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base == "/") base.clear();
  return fmt::format("{}/hunt/{}/prefs.db", base, profile);
}

int PrefsStore::GetInt(std::string_view key, int defaultValue) const {
  std::lock_guard lock(impl_->mutex);
  const Impl::Slot* slot = impl_->Find(key);
  const int* v = slot ? std::get_if<int>(&slot->value) : nullptr;
  return v ? *v : defaultValue;
}

float PrefsStore::GetFloat(std::string_view key, float defaultValue) const {
  std::lock_guard lock(impl_->mutex);
  const Impl::Slot* slot = impl_->Find(key);
  const float* v = slot ? std::get_if<float>(&slot->value) : nullptr;
  return v ? *v : defaultValue;
}

std::string PrefsStore::GetString(std::string_view key, std::string_view defaultValue) const {
  std::lock_guard lock(impl_->mutex);
  const Impl::Slot* slot = impl_->Find(key);
  const std::string* v = slot ? std::get_if<std::string>(&slot->value) : nullptr;
  return v ? *v : std::string(defaultValue);
}

void PrefsStore::SetInt(std::string_view key, int value) { impl_->Set<int>(key, value); }

void PrefsStore::SetFloat(std::string_view key, float value) { impl_->Set<float>(key, value); }

void PrefsStore::SetString(std::string_view key, std::string_view value) { impl_->Set<std::string>(key, value); }

std::optional<PrefsStore::Entry> PrefsStore::Lookup(std::string_view key) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->map.find(key);
  if (it == impl_->map.end() || !it->second.present) return std::nullopt;
  return Entry{it->first, TypeOf(it->second.value), it->second.value};
}

bool PrefsStore::HasKey(std::string_view key) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->Find(key) != nullptr;
}

bool PrefsStore::DeleteKey(std::string_view key) {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->map.find(key);
  if (it == impl_->map.end() || (!it->second.present && it->second.damage.empty())) return false;
  if (!impl_->db) {
    impl_->map.erase(it);
    return true;
  }
  it->second.present = false;
  it->second.value = 0;
  it->second.damage.clear();
  impl_->MarkDirty(it);
  return true;
}

void PrefsStore::DeleteAll() {
  std::lock_guard lock(impl_->mutex);
  impl_->map.clear();
  impl_->dirty.clear();
  if (impl_->db) {
    impl_->clearAll = true;
    impl_->NoteChange();
  }
}

bool PrefsStore::Save() { return impl_->db ? impl_->Flush() : true; }

std::vector<PrefsStore::Entry> PrefsStore::List() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Entry> entries;
  entries.reserve(impl_->map.size());
  for (const auto& [key, slot] : impl_->map) {
    if (!slot.present) continue;
    entries.push_back({key, TypeOf(slot.value), slot.value});
  }
  return entries;
}

std::vector<PrefsStore::Damage> PrefsStore::Damaged() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Damage> out;
  for (const auto& [key, slot] : impl_->map) {
    if (!slot.damage.empty()) out.push_back({key, slot.damage});
  }
  return out;
}

void PrefsStore::setErrorHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->errorHandler = std::move(handler);
}

PrefsStore::Batch PrefsStore::BeginBatch() { return Batch(this); }

PrefsStore::Batch::Batch(PrefsStore* store) : store_(store) {
  std::lock_guard lock(store_->impl_->mutex);
  ++store_->impl_->batchDepth;
}

PrefsStore::Batch::Batch(Batch&& other) noexcept : store_(std::exchange(other.store_, nullptr)) {}

PrefsStore::Batch::~Batch() {
  if (store_ == nullptr) return;
  Impl& impl = *store_->impl_;
  std::lock_guard lock(impl.mutex);
  if (--impl.batchDepth == 0) impl.wake.notify_all();
}

}  // namespace engine
