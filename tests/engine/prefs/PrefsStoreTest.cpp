/*
 * Exercises the preferences store from single typed values up to its background flushing. One
 * table of typed cases feeds both the in-memory and the file tests, through helpers that pick the
 * setter and getter from the type each value holds. Raw SQLite connections work on the file from
 * outside: they build files to be refused, damage single rows, or hold the write lock so that
 * flushes fail. Closing a store flushes it, so many tests end a store's life with a block and then
 * open the same path again to see what reached the disk.
 */
#include "engine/prefs/PrefsStore.h"

#include "tests/engine/prefs/PrefsTestSupport.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

namespace engine {
namespace {

using prefs_test::TempDir;
using prefs_test::WaitFor;
using namespace std::string_literals;

// Runs a statement on a raw connection, failing the test on error.
void Sql(sqlite3* db, const char* sql) {
  // SQLite allocates the message, so it is freed below; sqlite3_free accepts the null that success
  // leaves.
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
  sqlite3_free(error);
}

// Opens the file without going through the store, and creates it if it is missing, which
// SqliteFile relies on. The caller closes the handle.
sqlite3* RawOpen(const std::string& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  return db;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---------------------------------------------------------------------------------------------
// Behaviour shared by both kinds of store: run against one in memory and one on a file.

class PrefsStoreTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { store_ = GetParam() ? PrefsStore::Open(dir_.File("prefs.db")) : PrefsStore::InMemory(); }
  // Declared before the store, so the store is closed before its folder object is destroyed.
  TempDir dir_;
  std::unique_ptr<PrefsStore> store_;
};

INSTANTIATE_TEST_SUITE_P(Kinds, PrefsStoreTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

// The type held by the value also decides which setter and getter a test uses, so 0 and -0.0F take
// different paths.
struct TypedCase {
  std::string key;
  PrefsStore::Value value;
};

// Writes `value` under `key` with the setter of its type.
void Write(PrefsStore& store, const std::string& key, const PrefsStore::Value& value) {
  if (const int* i = std::get_if<int>(&value)) {
    store.SetInt(key, *i);
  } else if (const float* f = std::get_if<float>(&value)) {
    store.SetFloat(key, *f);
  } else {
    store.SetString(key, std::get<std::string>(value));
  }
}

// Checks that `key` reads back as `value` through its own getter and as the default through the
// other two.
void ExpectHolds(const PrefsStore& store, const std::string& key, const PrefsStore::Value& value) {
  SCOPED_TRACE("key '" + key + "'");
  // ASSERT leaves only this helper, so the caller goes on with its next key.
  ASSERT_TRUE(store.HasKey(key));
  if (const int* i = std::get_if<int>(&value)) {
    // The defaults -7, 2.5 and "fallback" are values that no case stores, so a default can't be
    // mistaken for a stored value.
    EXPECT_EQ(store.GetInt(key, -7), *i);
    EXPECT_EQ(store.GetFloat(key, 2.5F), 2.5F);
    EXPECT_EQ(store.GetString(key, "fallback"), "fallback");
  } else if (const float* f = std::get_if<float>(&value)) {
    const float got = store.GetFloat(key, 2.5F);
    // NaN compares unequal to itself, so it needs its own check.
    if (std::isnan(*f)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(got, *f);
      // -0.0 == 0.0 holds, so only the sign bit shows that negative zero kept its sign.
      EXPECT_EQ(std::signbit(got), std::signbit(*f));
    }
    EXPECT_EQ(store.GetInt(key, -7), -7);
    EXPECT_EQ(store.GetString(key, "fallback"), "fallback");
  } else {
    EXPECT_EQ(store.GetString(key, "fallback"), std::get<std::string>(value));
    EXPECT_EQ(store.GetInt(key, -7), -7);
    EXPECT_EQ(store.GetFloat(key, 2.5F), 2.5F);
  }
}

// Edge values for each type, such as the int limits, the smallest positive and the largest float,
// and text with a zero byte. The s suffix keeps what follows that byte, where a plain literal
// would end. Keys must be unique, because tests write the whole table before reading it, and must
// not include "deleted" or "retyped", which the reopening test adds and counts separately.
const std::vector<TypedCase>& TypedCases() {
  static const std::vector<TypedCase> cases = {
      {"Coins", 250},
      {"zero", 0},
      {"min", INT_MIN},
      {"max", INT_MAX},
      {"Volume", 0.1F},
      {"negativeZero", -0.0F},
      {"tiny", std::numeric_limits<float>::denorm_min()},
      {"huge", std::numeric_limits<float>::max()},
      {"infinity", -std::numeric_limits<float>::infinity()},
      {"nan", std::numeric_limits<float>::quiet_NaN()},
      {"Name", "Hunter"s},
      {"empty", ""s},
      {"bytes", "a\0b\tc\nd\xff"s},
      {"unicode", "Jäger \xF0\x9F\xA6\x8C"s},
      {"", "the empty key"s},
      {"key with spaces/and'quotes\"; DROP TABLE prefs; --", 1},
  };
  return cases;
}

TEST_P(PrefsStoreTest, EachTypeReadsBackAndOtherTypesGiveTheDefault) {
  // All writes come before the first read, so a key that overwrote another would be noticed.
  for (const TypedCase& c : TypedCases()) Write(*store_, c.key, c.value);
  for (const TypedCase& c : TypedCases()) ExpectHolds(*store_, c.key, c.value);
}

TEST_P(PrefsStoreTest, AbsentKeyGivesDefaults) {
  EXPECT_FALSE(store_->HasKey("missing"));
  EXPECT_EQ(store_->GetInt("missing"), 0);
  EXPECT_EQ(store_->GetFloat("missing"), 0.0F);
  EXPECT_EQ(store_->GetString("missing"), "");
  EXPECT_EQ(store_->GetInt("missing", 5), 5);
  EXPECT_EQ(store_->GetFloat("missing", 1.5F), 1.5F);
  EXPECT_EQ(store_->GetString("missing", "x"), "x");
  EXPECT_FALSE(store_->Lookup("missing").has_value());
}

TEST_P(PrefsStoreTest, WritingAnotherTypeReplacesTheValue) {
  store_->SetInt("k", 3);
  store_->SetString("k", "three");
  ExpectHolds(*store_, "k", "three"s);
  store_->SetFloat("k", 3.5F);
  ExpectHolds(*store_, "k", 3.5F);
  store_->SetInt("k", 4);
  ExpectHolds(*store_, "k", 4);
  // Three types under one key still make one entry.
  ASSERT_EQ(store_->List().size(), 1U);
}

TEST_P(PrefsStoreTest, DeleteKeyAndDeleteAll) {
  store_->SetInt("a", 1);
  store_->SetFloat("b", 2.0F);
  store_->SetString("c", "3");

  store_->DeleteKey("b");
  store_->DeleteKey("never-set");
  EXPECT_TRUE(store_->HasKey("a"));
  EXPECT_FALSE(store_->HasKey("b"));
  EXPECT_EQ(store_->GetFloat("b", 9.0F), 9.0F);
  EXPECT_TRUE(store_->HasKey("c"));
  EXPECT_EQ(store_->List().size(), 2U);

  store_->SetInt("b", 5);  // a deleted key can be written again
  ExpectHolds(*store_, "b", 5);

  store_->DeleteAll();
  EXPECT_TRUE(store_->List().empty());
  for (const char* key : {"a", "b", "c"}) EXPECT_FALSE(store_->HasKey(key)) << key;

  store_->SetString("after", "yes");
  ExpectHolds(*store_, "after", "yes"s);
  EXPECT_TRUE(store_->Save());
}

TEST_P(PrefsStoreTest, ListIsSortedByKeyWithTypesAndValues) {
  store_->SetString("b", "two");
  store_->SetInt("c", -3);
  store_->SetFloat("a", 0.25F);
  store_->SetInt("B", 1);  // upper case sorts first (byte order)
  store_->SetInt("gone", 1);
  store_->DeleteKey("gone");

  const std::vector<PrefsStore::Entry> list = store_->List();
  // Stops here on a wrong count, since the loop below indexes the list by the expected size.
  ASSERT_EQ(list.size(), 4U);
  const std::vector<std::tuple<std::string, PrefType, std::string>> expected = {
      {"B", PrefType::Int, "1"},
      {"a", PrefType::Float, "0.25"},
      {"b", PrefType::String, "two"},
      {"c", PrefType::Int, "-3"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(list[i].key, std::get<0>(expected[i]));
    EXPECT_EQ(list[i].type, std::get<1>(expected[i]));
    EXPECT_EQ(list[i].ValueText(), std::get<2>(expected[i]));
  }
  const auto found = store_->Lookup("a");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->type, PrefType::Float);
  EXPECT_EQ(std::get<float>(found->value), 0.25F);
}

// ---------------------------------------------------------------------------------------------
// Persistence.

class PrefsFileTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.File("prefs.db"); }
  TempDir dir_;
};

// The first block covers both ways to the file: Save for the table, closing the store for the
// changes made after it. Those changes overwrite, retype and delete keys already saved, so the
// second block shows that later changes win over stored rows.
TEST_F(PrefsFileTest, ValuesSurviveClosingAndReopening) {
  {
    auto store = PrefsStore::Open(path());
    for (const TypedCase& c : TypedCases()) Write(*store, c.key, c.value);
    store->SetInt("deleted", 1);
    store->SetInt("retyped", 1);
    ASSERT_TRUE(store->Save());
    store->DeleteKey("deleted");
    store->SetString("retyped", "now text");
    store->SetInt("Coins", 300);
    // No Save(): closing the store flushes.
  }
  {
    auto store = PrefsStore::Open(path());
    for (const TypedCase& c : TypedCases()) {
      if (c.key != "Coins") ExpectHolds(*store, c.key, c.value);
    }
    ExpectHolds(*store, "Coins", 300);
    ExpectHolds(*store, "retyped", "now text"s);
    EXPECT_FALSE(store->HasKey("deleted"));
    // The table's keys plus "retyped"; Coins was overwritten, not added, and "deleted" is gone.
    EXPECT_EQ(store->List().size(), TypedCases().size() + 1);

    store->DeleteAll();
    store->SetInt("after", 1);
  }
  auto store = PrefsStore::Open(path());
  const auto list = store->List();
  ASSERT_EQ(list.size(), 1U);
  EXPECT_EQ(list[0].key, "after");
}

TEST_F(PrefsFileTest, DeleteThenWriteAgainBeforeAFlushKeepsTheNewValue) {
  {
    auto store = PrefsStore::Open(path());
    store->SetInt("k", 1);
    // Puts 1 in the file, so a lost later write would show: k would read 1 or be absent instead of
    // 3.
    ASSERT_TRUE(store->Save());
    store->DeleteKey("k");
    store->SetInt("k", 2);
    store->DeleteAll();
    store->SetInt("k", 3);
    store->SetInt("j", 4);
    store->DeleteKey("j");
  }
  auto store = PrefsStore::Open(path());
  EXPECT_EQ(store->GetInt("k"), 3);
  EXPECT_FALSE(store->HasKey("j"));
}

TEST_F(PrefsFileTest, CreatesMissingFoldersAndUsesWriteAheadLogging) {
  const std::string nested = dir_.File("a/b/c/prefs.db");
  {
    auto store = PrefsStore::Open(nested);
    store->SetInt("k", 1);
    ASSERT_TRUE(store->Save());

    sqlite3* db = RawOpen(nested);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // The text belongs to the statement and is gone after finalize, so it is compared first.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  EXPECT_EQ(PrefsStore::Open(nested)->GetInt("k"), 1);
}

// Builds a file that must be refused; returns its path.
struct RejectCase {
  // Becomes part of the test's name, where GoogleTest allows only letters, digits and underscores.
  const char* name;
  std::function<std::string(const TempDir&)> make;
};

// The fixed seed gives the same bytes on each run, so a failure can be repeated. The temporary
// stream closes at the end of its statement, which puts the bytes in the file before the path is
// returned.
std::string RandomBytesFile(const TempDir& dir, std::size_t size) {
  const std::string path = dir.File("random.db");
  std::mt19937 rng(12345);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string SqliteFile(const TempDir& dir, const char* sql) {
  const std::string path = dir.File("other.db");
  sqlite3* db = RawOpen(path);
  Sql(db, sql);
  sqlite3_close(db);
  return path;
}

// Lets the store create a real preferences file, then changes it with raw SQL. The block closes
// the store first, and the key "fine" is a good row that tests can look for beside the damage.
std::string PrefsFileWith(const TempDir& dir, const char* sql) {
  const std::string path = dir.File("prefs.db");
  {
    auto store = PrefsStore::Open(path);
    store->SetInt("fine", 1);
  }
  sqlite3* db = RawOpen(path);
  Sql(db, sql);
  sqlite3_close(db);
  return path;
}

class PrefsRejectTest : public ::testing::TestWithParam<RejectCase> {};

TEST_P(PrefsRejectTest, OpenThrowsPrefsErrorAndLeavesTheFileAlone) {
  TempDir dir;
  const std::string path = GetParam().make(dir);
  // A folder, or a path that can't exist, has no bytes to compare.
  const bool isFile = std::filesystem::is_regular_file(path);
  const std::string before = isFile ? ReadBytes(path) : "";
  try {
    PrefsStore::Open(path);
    FAIL() << "opened " << path;
  } catch (const PrefsError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
  if (isFile) {
    EXPECT_EQ(ReadBytes(path), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PrefsRejectTest,
    ::testing::Values(
        RejectCase{"RandomBytes", [](const TempDir& d) { return RandomBytesFile(d, 8192); }},
        RejectCase{"FewRandomBytes", [](const TempDir& d) { return RandomBytesFile(d, 20); }},
        RejectCase{"OtherSqliteDatabase",
                   [](const TempDir& d) { return SqliteFile(d, "CREATE TABLE scores (name TEXT, points INTEGER);"); }},
        RejectCase{"NewerVersion", [](const TempDir& d) { return PrefsFileWith(d, "PRAGMA user_version = 2;"); }},
        RejectCase{"Directory", [](const TempDir& d) { return d.path(); }},
        RejectCase{"FolderCannotBeCreated",
                   [](const TempDir& d) {
                     // A plain file stands where the folder would have to be, so the folder can't
                     // be made.
                     std::ofstream(d.File("plain-file")) << "x";
                     return d.File("plain-file/prefs.db");
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Damaged rows: the store opens, the key reads as absent until it is written or deleted.

struct DamageCase {
  const char* name;
  const char* sql;
  const char* key;
  const char* problem;
};

class PrefsDamageTest : public ::testing::TestWithParam<DamageCase> {};

// The first round deletes the damaged key and the second writes it again, with the damage put back
// in between. Both use the same file, so the order of the rounds matters: the damaging insert
// needs the key to be gone.
TEST_P(PrefsDamageTest, TheStoreOpensAndTheKeyCanBeRepairedOrDeleted) {
  const DamageCase& c = GetParam();
  TempDir dir;
  const std::string path = PrefsFileWith(dir, c.sql);
  for (const bool repair : {false, true}) {
    SCOPED_TRACE(repair ? "written again" : "deleted");
    {
      auto store = PrefsStore::Open(path);
      EXPECT_EQ(store->GetInt("fine"), 1);
      EXPECT_FALSE(store->HasKey(c.key));
      EXPECT_EQ(store->GetInt(c.key, -1), -1);
      EXPECT_EQ(store->GetString(c.key, "dflt"), "dflt");
      ASSERT_EQ(store->Damaged().size(), 1u);
      EXPECT_EQ(store->Damaged()[0].key, c.key);
      EXPECT_EQ(store->Damaged()[0].problem, c.problem);
      EXPECT_EQ(store->List().size(), 1u);  // "fine" only
      if (repair) {
        store->SetInt(c.key, 7);
      } else {
        // The first delete finds the damaged row and returns true, although HasKey said false; the
        // second finds nothing.
        EXPECT_TRUE(store->DeleteKey(c.key));
        EXPECT_FALSE(store->DeleteKey(c.key));
      }
      EXPECT_TRUE(store->Damaged().empty());
      ASSERT_TRUE(store->Save());
    }
    auto reopened = PrefsStore::Open(path);
    EXPECT_TRUE(reopened->Damaged().empty());
    EXPECT_EQ(reopened->GetInt(c.key, -1), repair ? 7 : -1);
    if (!repair) {  // damage it again for the second round
      // Closes the store before the raw connection writes to its file.
      reopened.reset();
      sqlite3* db = RawOpen(path);
      Sql(db, c.sql);
      sqlite3_close(db);
    }
  }
}

// Each insert gives key, type and value, with type 1 for int, 2 for float and 3 for string.
// 5000000000 is a whole number but above the int maximum of 2147483647, so it is reported as out
// of range rather than cut down; type 9 matches none of the three.
INSTANTIATE_TEST_SUITE_P(
    Rows, PrefsDamageTest,
    ::testing::Values(DamageCase{"IntHoldingText", "INSERT INTO prefs VALUES ('coins', 1, 'lots');", "coins",
                                 "an int key holding text"},
                      DamageCase{"IntOutOfRange", "INSERT INTO prefs VALUES ('big', 1, 5000000000);", "big",
                                 "an int key holding 5000000000, out of range"},
                      DamageCase{"StringHoldingANumber", "INSERT INTO prefs VALUES ('s', 3, 12);", "s",
                                 "a string key holding a whole number"},
                      DamageCase{"FloatHoldingBytes", "INSERT INTO prefs VALUES ('f', 2, x'00ff');", "f",
                                 "a float key holding bytes"},
                      DamageCase{"UnknownType", "INSERT INTO prefs VALUES ('odd', 9, 1);", "odd",
                                 "a key of unknown type 9"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Default location.

class PrefsDefaultPathTest : public ::testing::Test {
 protected:
  // Taken before a test changes them; TearDown puts them back even after a failed assertion, so
  // later tests in the process see the old environment.
  void SetUp() override {
    Remember("XDG_DATA_HOME");
    Remember("HOME");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void Remember(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    // Copies the text, as a later setenv may invalidate the pointer, and keeps an unset variable
    // apart from an empty one.
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PrefsDefaultPathTest, FollowsXdgDataHomeThenHome) {
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* home;
    const char* expected;
  };
  // An absolute XDG_DATA_HOME wins, and its trailing slash is not doubled. Unset, empty and
  // relative values all fall back to .local/share under HOME.
  const Case cases[] = {
      {"/data", "/home/u", "/data/hunt/default/prefs.db"},
      {"/data/", "/home/u", "/data/hunt/default/prefs.db"},
      {nullptr, "/home/u", "/home/u/.local/share/hunt/default/prefs.db"},
      {"", "/home/u", "/home/u/.local/share/hunt/default/prefs.db"},
      {"relative/dir", "/home/u", "/home/u/.local/share/hunt/default/prefs.db"},
  };
  for (const Case& c : cases) {
    if (c.xdg) {
      setenv("XDG_DATA_HOME", c.xdg, 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    setenv("HOME", c.home, 1);
    EXPECT_EQ(PrefsStore::DefaultPath("default"), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
  // With neither variable there is no folder to build on, so the call throws instead of guessing
  // one.
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  EXPECT_THROW(PrefsStore::DefaultPath("default"), PrefsError);
}

TEST_F(PrefsDefaultPathTest, AcceptsOnlySafeProfileNames) {
  setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(PrefsStore::DefaultPath("device-2.test_B"), "/data/hunt/device-2.test_B/prefs.db");
  EXPECT_NO_THROW(PrefsStore::DefaultPath(std::string(64, 'p')));
  // The name becomes a folder in the path, so separators and dot names that would lead elsewhere
  // are refused, as are spaces, control characters and non-ASCII letters. Two dots are refused
  // even inside a name, as in a..b, while the single dot in device-2.test_B is accepted. The
  // length limit is 64: that many passed above, and 65 fail here.
  for (const std::string& bad : {""s, "a/b"s, "/abs"s, ".."s, "../etc"s, "a..b"s, "."s, "a b"s, "tab\t"s,
                                 "J\xC3\xA4ger"s, "nul\0x"s, "back\\slash"s, std::string(65, 'p')}) {
    EXPECT_THROW(PrefsStore::DefaultPath(bad), PrefsError) << "'" << bad << "'";
  }
}

// ---------------------------------------------------------------------------------------------
// The flush thread. These suites are also run under ThreadSanitizer.

// Collects error messages from whatever thread reports them.
struct ErrorLog {
  // Guards the messages, since the flush thread may report an error while the test reads them.
  std::mutex mutex;
  std::vector<std::string> messages;
  std::function<void(const std::string&)> Handler() {
    return [this](const std::string& m) {
      std::lock_guard lock(mutex);
      messages.push_back(m);
    };
  }
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return messages.size();
  }
  std::string First() {
    std::lock_guard lock(mutex);
    return messages.empty() ? "" : messages.front();
  }
};

// Reuses the file fixture but keeps no store open itself, because the tests decide when theirs
// open and close.
class PrefsThreadsTest : public PrefsFileTest {
 protected:
  // What a second, independent reader of the file sees right now.
  int StoredInt(const std::string& key, int def = -1) { return PrefsStore::Open(path())->GetInt(key, def); }
};

TEST_F(PrefsThreadsTest, FlushesByItselfShortlyAfterAWrite) {
  {
    // Closing this store at the end of the block puts "old" in the file, so the delete below has a
    // row to remove there.
    auto seed = PrefsStore::Open(path());
    seed->SetInt("old", 1);
  }
  auto store = PrefsStore::Open(path());
  store->SetInt("Coins", 42);
  store->SetString("Name", "Hunter");
  store->DeleteKey("old");

  // The three changes may reach the file in one flush or in several: wait for all of them.
  EXPECT_TRUE(WaitFor([&] {
    auto reader = PrefsStore::Open(path());
    return reader->GetInt("Coins") == 42 && reader->GetString("Name") == "Hunter" && !reader->HasKey("old");
  }));

  store->DeleteAll();
  EXPECT_TRUE(WaitFor([&] { return !PrefsStore::Open(path())->HasKey("Coins"); }));
}

TEST_F(PrefsThreadsTest, FailedFlushKeepsTheChangesAndTriesAgain) {
  auto store = PrefsStore::Open(path());
  ErrorLog errors;
  store->setErrorHandler(errors.Handler());
  store->SetInt("kept", 1);
  // The file must hold "kept" before the lock is taken, or its deletion would prove nothing.
  ASSERT_TRUE(store->Save());

  // Another connection holds the write lock, so every flush fails.
  sqlite3* blocker = RawOpen(path());
  // Takes the write lock at once, without writing anything; in write-ahead mode others can still
  // read.
  Sql(blocker, "BEGIN IMMEDIATE");

  store->SetInt("Coins", 7);
  store->DeleteKey("kept");
  EXPECT_FALSE(store->Save());
  // At least one, not exactly one: the flush thread may have failed and reported as well.
  ASSERT_GE(errors.Count(), 1U);
  EXPECT_NE(errors.First().find(path()), std::string::npos) << errors.First();
  EXPECT_EQ(store->GetInt("Coins"), 7);  // memory still serves the value

  // The flush thread keeps trying (and failing) by itself.
  store->SetInt("Later", 8);
  // Counted after Save has returned, so a further failure comes from the flush thread alone.
  const std::size_t failures = errors.Count();
  EXPECT_TRUE(WaitFor([&] { return errors.Count() > failures; }));

  Sql(blocker, "ROLLBACK");
  sqlite3_close(blocker);

  // Without another Save(), the retry writes everything that failed before.
  EXPECT_TRUE(WaitFor([&] { return StoredInt("Later") == 8; }));
  auto reader = PrefsStore::Open(path());
  // Read without waiting: the older failed changes must be in the file by the time Later is.
  EXPECT_EQ(reader->GetInt("Coins"), 7);
  EXPECT_FALSE(reader->HasKey("kept"));
}

// Two threads write, delete, list and save on the same 40 keys in an order that differs from run
// to run, so the expected result can't be written down. It is taken from memory once both threads
// are done, and compared with the file after the store has closed.
TEST_F(PrefsThreadsTest, ConcurrentCallsEndInTheStateMemoryShowed) {
  std::vector<PrefsStore::Entry> expected;
  {
    auto store = PrefsStore::Open(path());
    // Holds both threads back until both exist, so they overlap instead of running one after the
    // other.
    std::atomic<bool> go{false};
    auto writer = [&](int id) {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 3000; ++i) {
        // 7 and 40 share no factor, so each thread visits all 40 keys, and the two disagree on
        // what to do with them. The thread with id 1 sets k1 to an int at i = 0, while the thread
        // with id 0 reaches k1 at i = 23 (23 * 7 = 161 = 4 * 40 + 1) and deletes it, since 23 % 5
        // = 3.
        const std::string key = fmt::format("k{}", (i * 7 + id) % 40);
        switch (i % 5) {
          case 0: store->SetInt(key, i); break;
          case 1: store->SetFloat(key, static_cast<float>(i) / 4); break;
          case 2: store->SetString(key, fmt::format("{}-{}", id, i)); break;
          case 3: store->DeleteKey(key); break;
          default: (void)store->GetString(key); (void)store->List();
        }
        if (i % 500 == 0) store->Save();
        if (id == 0 && i == 1500) store->DeleteAll();
      }
    };
    std::thread a(writer, 0);
    std::thread b(writer, 1);
    go = true;
    a.join();
    b.join();
    expected = store->List();
  }
  const auto reopened = PrefsStore::Open(path())->List();
  ASSERT_EQ(reopened.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(reopened[i].key, expected[i].key);
    EXPECT_EQ(reopened[i].ValueText(), expected[i].ValueText());
  }
}

TEST_F(PrefsThreadsTest, AnOpenBatchHoldsBackTheFlushThread) {
  auto store = PrefsStore::Open(path());
  {
    // The batch ends with the block, which lets the flush thread write again.
    auto batch = store->BeginBatch();
    store->SetInt("Coins", 10);
    // Four times the flush delay: enough for the flush thread to have acted if it would.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(StoredInt("Coins"), -1);
    store->SetInt("OwnsRifle", 1);
  }
  EXPECT_TRUE(WaitFor([&] { return StoredInt("OwnsRifle") == 1; }));
  // Not waited for: both writes belong to one batch, so once OwnsRifle is in the file Coins must
  // be there too.
  EXPECT_EQ(StoredInt("Coins"), 10);
}

}  // namespace
}  // namespace engine
