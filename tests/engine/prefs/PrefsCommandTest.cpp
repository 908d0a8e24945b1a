/*
 * Runs the preferences command in process, with string streams in place of the console, and checks
 * its exit code, output and error text. Most calls work on one database file in the test's own
 * temporary folder; each call starts afresh, so values pass from one to the next only through the
 * file. The tests cover the round trip of values, the option forms, escaping in the list,
 * profiles, and a table of failing calls that must leave the stored value as it was.
 */
#include "engine/prefs/PrefsCommand.h"

#include "engine/prefs/PrefsStore.h"
#include "tests/engine/prefs/PrefsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace engine {
namespace {

struct Result {
  int code;
  std::string out;
  std::string err;
};

class PrefsCommandTest : public ::testing::Test {
 protected:
  Result Run(std::vector<std::string> args) {
    // Left empty, so a command that reads input meets the end at once.
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    const int code = RunPrefsCommand(args, in, out, err);
    return {code, out.str(), err.str()};
  }
  // The command run against this test's own database file.
  Result RunDb(std::vector<std::string> args) {
    // Options go before the command word, so the pair is put in front.
    args.insert(args.begin(), {"--db", db()});
    return Run(std::move(args));
  }
  std::string db() const { return dir_.File("prefs.db"); }

  prefs_test::TempDir dir_;
};

TEST_F(PrefsCommandTest, SetGetListDeleteRoundTrip) {
  for (const std::vector<std::string>& set : std::vector<std::vector<std::string>>{
           {"set", "Coins", "int", "250"},
           {"set", "Volume", "float", "0.5"},
           {"set", "Name", "string", "Big Hunter"},
           {"set", "Debt", "int", "-12"},
           {"set", "Boost", "float", "+1e3"},
       }) {
    const Result r = RunDb(set);
    EXPECT_EQ(r.code, 0) << set[1] << ": " << r.err;
    EXPECT_EQ(r.out, "");
  }

  EXPECT_EQ(RunDb({"get", "Coins"}).out, "250\n");
  EXPECT_EQ(RunDb({"get", "Name"}).out, "Big Hunter\n");
  EXPECT_EQ(RunDb({"get", "Volume"}).out, "0.5\n");

  const Result list = RunDb({"list"});
  EXPECT_EQ(list.code, 0);
  // Sorted by key, with tabs between the columns. Boost was set as +1e3 and shows as 1000: the
  // number is stored, not the text typed.
  EXPECT_EQ(list.out,
            "Boost\tfloat\t1000\n"
            "Coins\tint\t250\n"
            "Debt\tint\t-12\n"
            "Name\tstring\tBig Hunter\n"
            "Volume\tfloat\t0.5\n");

  // The game sees what the command wrote, with its type.
  {
    auto store = PrefsStore::Open(db());
    EXPECT_EQ(store->GetInt("Coins"), 250);
    EXPECT_EQ(store->GetFloat("Volume"), 0.5F);
    // Volume is a float, so the int getter answers with the default.
    EXPECT_EQ(store->GetInt("Volume", -1), -1);
  }

  EXPECT_EQ(RunDb({"set", "Coins", "string", "many"}).code, 0);  // replaces the int
  EXPECT_EQ(RunDb({"get", "Coins"}).out, "many\n");

  const Result del = RunDb({"delete", "Coins"});
  EXPECT_EQ(del.code, 0) << del.err;
  const Result gone = RunDb({"get", "Coins"});
  EXPECT_EQ(gone.code, 1);
  EXPECT_EQ(gone.out, "");
  EXPECT_NE(gone.err.find("Coins"), std::string::npos) << gone.err;
  EXPECT_EQ(RunDb({"list"}).out.find("Coins"), std::string::npos);
}

TEST_F(PrefsCommandTest, OptionForms) {
  EXPECT_EQ(Run({"--db=" + db(), "set", "k", "int", "1"}).code, 0);
  // The first -- ends the options, so -dash is taken as a key; the last one is an ordinary value.
  EXPECT_EQ(Run({"--db", db(), "--", "set", "-dash", "string", "--"}).code, 0);
  EXPECT_EQ(RunDb({"--", "get", "-dash"}).out, "--\n");
  EXPECT_EQ(RunDb({"get", "k"}).out, "1\n");

  const Result help = Run({"--help"});
  EXPECT_EQ(help.code, 0);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(help.out.rfind("usage: hunt prefs", 0), 0U) << help.out;
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(Run({"--db", dir_.File("none.db"), "-h"}).out, help.out);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("none.db")));  // help opens nothing
}

TEST_F(PrefsCommandTest, ListKeepsEveryEntryOnOneLine) {
  ASSERT_EQ(RunDb({"set", "a\tb", "string", "line1\nline2\\"}).code, 0);
  // Tabs and newlines separate columns and entries, so inside a key or value they are written as
  // backslash escapes, and a backslash is doubled to keep the two apart.
  EXPECT_EQ(RunDb({"list"}).out, "a\\tb\tstring\tline1\\nline2\\\\\n");
  EXPECT_EQ(RunDb({"get", "a\tb"}).out, "line1\nline2\\\n");  // get prints the bare value
}

TEST_F(PrefsCommandTest, ProfilesLiveUnderTheDataFolder) {
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied before setenv, which may invalidate the pointer; nullopt remembers that the variable
  // was not set at all. The checks below are EXPECTs, which do not leave the test, so the restore
  // at the end is reached when one fails.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);

  EXPECT_EQ(Run({"--profile", "device2", "set", "k", "int", "2"}).code, 0);
  EXPECT_EQ(Run({"set", "k", "int", "1"}).code, 0);
  EXPECT_EQ(Run({"--profile=device2", "get", "k"}).out, "2\n");
  // Still 1: without --profile the command uses the profile named default, which has a separate
  // file.
  EXPECT_EQ(Run({"get", "k"}).out, "1\n");
  EXPECT_TRUE(std::filesystem::exists(dir_.File("hunt/device2/prefs.db")));
  EXPECT_TRUE(std::filesystem::exists(dir_.File("hunt/default/prefs.db")));

  if (saved) {
    setenv("XDG_DATA_HOME", saved->c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

TEST_F(PrefsCommandTest, ErrorsExitWithAMessageAndChangeNothing) {
  ASSERT_EQ(RunDb({"set", "k", "int", "5"}).code, 0);
  { std::ofstream(dir_.File("corrupt.db"), std::ios::binary) << std::string(4096, '\x5a'); }
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* errHas;
    bool usage;  // a usage line follows the message
  };
  const std::string corrupt = dir_.File("corrupt.db");
  // Code 2 means the call itself was wrong, 1 that a well-formed call failed. The usage line
  // follows mistakes in the form of the command, not a bad number: 2147483648 is one above the int
  // maximum and 1e99 is beyond a float.
  const Case cases[] = {
      {{}, 2, "no command", true},
      {{"--db", db()}, 2, "no command", true},
      {{"--db", db(), "frob"}, 2, "unknown command 'frob'", true},
      {{"--bogus", "list"}, 2, "unknown option '--bogus'", true},
      {{"--db"}, 2, "--db needs a value", true},
      {{"--db", db(), "--db", db(), "list"}, 2, "given twice", true},
      {{"--db", db(), "--profile", "x", "list"}, 2, "cannot be used together", true},
      {{"--profile", "../x", "list"}, 2, "invalid profile name", true},
      {{"--db", db(), "get"}, 2, "get KEY", true},
      {{"--db", db(), "list", "extra"}, 2, "list", true},
      {{"--db", db(), "set", "k", "int"}, 2, "set KEY TYPE VALUE", true},
      {{"--db", db(), "set", "k", "bool", "1"}, 2, "unknown type 'bool'", true},
      {{"--db", db(), "set", "k", "int", "12x"}, 2, "invalid int value '12x'", false},
      {{"--db", db(), "set", "k", "int", ""}, 2, "invalid int value ''", false},
      {{"--db", db(), "set", "k", "int", " 1"}, 2, "not a number", false},
      {{"--db", db(), "set", "k", "int", "1.5"}, 2, "not a number", false},
      {{"--db", db(), "set", "k", "int", "2147483648"}, 2, "out of range", false},
      {{"--db", db(), "set", "k", "float", "abc"}, 2, "invalid float value 'abc'", false},
      {{"--db", db(), "set", "k", "float", "1e99"}, 2, "out of range", false},
      {{"--db", db(), "get", "missing"}, 1, "no such key 'missing'", false},
      {{"--db", db(), "delete", "missing"}, 1, "no such key 'missing'", false},
      {{"--db", corrupt, "list"}, 1, "not a database", false},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("hunt prefs: ", 0), 0U) << r.err;
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    // Compared both ways: a usage line that should not be there fails too.
    EXPECT_EQ(r.err.find("usage: hunt prefs") != std::string::npos, c.usage) << r.err;
  }
  // The failing set calls all aimed at k, so its 5 shows that none of them wrote.
  EXPECT_EQ(RunDb({"list"}).out, "k\tint\t5\n");
}

}  // namespace
}  // namespace engine
