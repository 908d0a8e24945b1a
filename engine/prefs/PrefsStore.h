#pragma once
// Stored preferences of one device: int, float and string values per key.
//
// Reads and writes are served from memory. A store opened on a file persists to a SQLite
// database (write-ahead log) and flushes:
//   - on Save(), synchronously, on the calling thread;
//   - by itself, from a background thread, a quarter of a second after the first unsaved write
//     (always well within one second);
//   - when the store is destroyed (the game quits).
// Every flush is one database transaction, so a crash at any moment leaves the file holding
// either all of a flush or none of it: at worst the last unflushed writes are lost.
//
// A key holds one type at a time. Writing a value of another type replaces it; reading a key as
// another type than it holds gives the default, exactly as reading an absent key does.
//
// A damaged row of the file (an int key holding text, an unknown type, ...) does not stop the
// store from opening: the key reads as absent, is listed by Damaged(), and writing or deleting
// it replaces or removes the row.
//
// Every method may be called from any thread (the game calls them from the main thread while
// the flush thread runs). The error handler is called from whichever thread ran the failing
// flush: the flush thread, or the thread that called Save() or destroyed the store.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine {

// Raised when a store cannot be opened (unreadable, not a prefs database, made by a newer
// version of the game) or when a profile name cannot be used.
class PrefsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised by Open(path, OpenMode::ExistingOnly) when there is no file at the path.
class PrefsMissing : public PrefsError {
 public:
  using PrefsError::PrefsError;
};

// The type a key holds. The numbers are written to the database: never renumber them.
enum class PrefType { Int = 1, Float = 2, String = 3 };

// "int", "float" or "string".
std::string_view PrefTypeName(PrefType type);

class PrefsStore {
 public:
  using Value = std::variant<int, float, std::string>;

  struct Entry {
    std::string key;
    PrefType type;
    Value value;

    // The value as text: an int in decimal, a float in its shortest form that reads back to
    // the same float ("0.1", "inf", "nan"), a string as it is.
    std::string ValueText() const;
  };

  // A group of writes that is flushed as a whole. While any batch is open the flush thread
  // waits, so it never persists half of a group (say, coins taken but the item not yet owned).
  // Save() still flushes what memory holds when it is called. Close a batch by destroying it;
  // keep it short and never let it outlive its store.
  class Batch {
   public:
    Batch(Batch&& other) noexcept;
    Batch& operator=(Batch&&) = delete;
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch();

   private:
    friend class PrefsStore;
    explicit Batch(PrefsStore* store);
    PrefsStore* store_;
  };

  // A row of the file that could not be read as a value.
  struct Damage {
    std::string key;
    std::string problem;  // "an int key holding text", ...
  };

  enum class OpenMode {
    CreateIfMissing,  // create the file and its folder when they do not exist
    ExistingOnly,     // a missing file throws PrefsMissing; nothing is created
  };

  // A store that lives in memory only (tests, tools). Save() does nothing and succeeds.
  static std::unique_ptr<PrefsStore> InMemory();

  // Opens the database at `path` and loads every value; by default it creates the file and its
  // folder if missing. Throws PrefsError when the file cannot be opened or is not a prefs
  // database (the file is then left as it was), PrefsMissing when it does not exist and
  // `mode` is ExistingOnly.
  static std::unique_ptr<PrefsStore> Open(const std::string& path, OpenMode mode = OpenMode::CreateIfMissing);

  // `$XDG_DATA_HOME/hunt/<profile>/prefs.db`, or `$HOME/.local/share/hunt/<profile>/prefs.db`
  // when XDG_DATA_HOME is unset, empty or relative. The profile becomes a folder name, so it
  // must be 1 to 64 characters of [A-Za-z0-9._-], not "." and without "..": anything else
  // throws PrefsError, as does a missing HOME.
  static std::string DefaultPath(std::string_view profile);

  // Flushes what is still unsaved, then closes the database.
  ~PrefsStore();

  PrefsStore(const PrefsStore&) = delete;
  PrefsStore& operator=(const PrefsStore&) = delete;

  int GetInt(std::string_view key, int defaultValue = 0) const;
  float GetFloat(std::string_view key, float defaultValue = 0.0F) const;
  std::string GetString(std::string_view key, std::string_view defaultValue = "") const;

  void SetInt(std::string_view key, int value);
  void SetFloat(std::string_view key, float value);
  void SetString(std::string_view key, std::string_view value);

  // The key's type and value, whatever its type; nothing when absent.
  std::optional<Entry> Lookup(std::string_view key) const;

  bool HasKey(std::string_view key) const;
  // Removes the key, damaged or not; false when there was nothing to remove.
  bool DeleteKey(std::string_view key);
  void DeleteAll();

  // Writes every unsaved change now, in one transaction, and returns once it is on disk.
  // Returns false when the write failed: the error handler has then been told why and the
  // changes stay in memory, unsaved, for the next flush.
  bool Save();

  // Every key with its type and value, sorted by key (byte order). Damaged keys are not listed.
  std::vector<Entry> List() const;

  // The damaged keys found when the file was opened and not written or deleted since, sorted
  // by key.
  std::vector<Damage> Damaged() const;

  // Where flush failures are reported. By default they are printed to stderr as
  // "prefs: <message>". An empty function restores the default.
  void setErrorHandler(std::function<void(const std::string&)> handler);

  // Opens a batch (see Batch). Batches nest.
  Batch BeginBatch();

 private:
  struct Impl;
  explicit PrefsStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
