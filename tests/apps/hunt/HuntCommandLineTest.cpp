// The `hunt` executable as a player or a developer runs it: its options, `hunt prefs` on real
// profiles (including a damaged one), and `hunt tools hash-password` on a terminal.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "engine/prefs/PrefsStore.h"
#include "tests/support/Process.h"

namespace {

using hunt::test::ProcessResult;
namespace fs = std::filesystem;

// Output is cut to 300 characters because some tests pass values of 200 KB.
std::string Describe(const std::vector<std::string>& args, const ProcessResult& r) {
  std::string s = "hunt";
  for (const auto& a : args) s += " '" + a + "'";
  return s + "\n  exit " + std::to_string(r.code) + "\n  out: " + r.out.substr(0, 300) +
         "\n  err: " + r.err.substr(0, 300);
}

/// One run and what it must give.
struct Step {
  std::vector<std::string> args;
  int code;
  std::string out;     // exact standard output
  std::string errHas;  // part of standard error ("" when it must be empty)
  // Last and defaulted, so steps that need no standard input can leave it out.
  std::string input = "";
};

/// Every run gets a data folder of its own, so no test touches a real profile.
class HuntTest : public ::testing::Test {
 protected:
  HuntTest() {
    // mkdtemp replaces the X's in place, so it needs a writable string and not a path's temporary.
    std::string pattern = (fs::temp_directory_path() / "hunt-cli-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    home_ = pattern;
  }
  ~HuntTest() override { fs::remove_all(home_); }

  ProcessResult Hunt(const std::vector<std::string>& args, const std::string& input = "") {
    // Both variables point at the temporary folder, so the program finds its data there whether it
    // goes by XDG_DATA_HOME or falls back to HOME.
    return hunt::test::RunProcess(HUNT_EXE_hunt, args, input,
                                  {"XDG_DATA_HOME=" + home_.string(), "HOME=" + home_.string()});
  }
  fs::path ProfileDb(const std::string& profile) const { return home_ / "hunt" / profile / "prefs.db"; }
  /// Runs the steps in order.
  void Steps(const std::vector<Step>& steps) {
    // Steps share one data folder, so later ones see what earlier ones stored. The checks do not
    // abort, so one failure still lets the remaining steps run, and the trace tells which command
    // it was.
    for (const Step& s : steps) {
      const ProcessResult r = Hunt(s.args, s.input);
      SCOPED_TRACE(Describe(s.args, r));
      EXPECT_EQ(r.code, s.code);
      EXPECT_EQ(r.out, s.out);
      if (s.errHas.empty())
        EXPECT_EQ(r.err, "");
      else
        EXPECT_NE(r.err.find(s.errHas), std::string::npos);
    }
  }

  fs::path home_;
};

// ---- hunt prefs

TEST_F(HuntTest, PrefsOptionsWorkBeforeAndAfterTheCommand) {
  // The option is tried after the words, joined with `=`, directly after `prefs` and in the
  // middle. The last two steps expect exit code 2, the code these tests see for a wrongly written
  // command.
  Steps({
      {{"prefs", "set", "Coins", "int", "250", "--profile", "device2"}, 0, "", ""},
      {{"prefs", "list", "--profile", "device2"}, 0, "Coins\tint\t250\n", ""},
      {{"prefs", "get", "Coins", "--profile=device2"}, 0, "250\n", ""},
      {{"prefs", "--profile", "device2", "set", "Debt", "int", "-12"}, 0, "", ""},
      {{"prefs", "get", "--profile", "device2", "Debt"}, 0, "-12\n", ""},
      {{"prefs", "list", "--profile"}, 2, "", "--profile needs a value"},
      {{"prefs", "list", "--profle", "device2"}, 2, "", "unknown option '--profle'"},
  });
  // Had any spelling been ignored, the value would have landed in the default profile.
  EXPECT_FALSE(fs::exists(ProfileDb("default")));
}

TEST_F(HuntTest, PrefsReadingNeverCreatesAProfile) {
  // Gives the default profile a value, so a fallback to it from the misspelt name would show as a
  // success instead of an error.
  ASSERT_EQ(Hunt({"prefs", "set", "Coins", "int", "1"}).code, 0);
  const std::string missingDb = (home_ / "elsewhere" / "prefs.db").string();
  Steps({
      {{"prefs", "list", "--profile", "defualt"}, 1, "", "no such profile 'defualt'"},
      {{"prefs", "get", "Coins", "--profile", "defualt"}, 1, "", "no such profile 'defualt'"},
      {{"prefs", "delete", "Coins", "--profile", "defualt"}, 1, "", "no such profile 'defualt'"},
      {{"prefs", "--db", missingDb, "list"}, 1, "", "no such database"},
      {{"prefs", "get", "Coins"}, 0, "1\n", ""},
  });
  // The refusals must leave no empty folder behind either, or the misspelt profile would exist
  // from then on.
  EXPECT_FALSE(fs::exists(home_ / "hunt" / "defualt"));
  EXPECT_FALSE(fs::exists(home_ / "elsewhere"));
}

TEST_F(HuntTest, PrefsSetTakesOnlyFiniteFloatsAndValuesFromStandardInput) {
  // A value far longer than a command line may be.
  std::string big;
  // Ends a little above 204800 bytes, while Linux limits a single argument to 128 KiB, so only
  // standard input can carry it. The tabs and line breaks check that the text comes back
  // unchanged.
  for (int i = 0; big.size() < 200 * 1024; ++i) big += "line " + std::to_string(i) + "\twith a tab\n";
  // 1e39 is a valid double but exceeds the largest float, about 3.4e38. A lone `-` reads the value
  // from standard input, where nan is refused just the same. An int may end in a line break,
  // whereas a string keeps its own: `big` ends in one, and get prints another after it.
  Steps({
      {{"prefs", "set", "Volume", "float", "nan"}, 2, "", "invalid float value 'nan': not a finite number"},
      {{"prefs", "set", "Volume", "float", "-inf"}, 2, "", "not a finite number"},
      {{"prefs", "set", "Volume", "float", "Infinity"}, 2, "", "not a finite number"},
      {{"prefs", "set", "Volume", "float", "1e39"}, 2, "", "out of range"},
      {{"prefs", "set", "Volume", "float", "-", "--profile", "p"}, 2, "", "not a finite number", "nan\n"},
      {{"prefs", "set", "Story", "string", "-", "--profile", "p"}, 0, "", "", big},
      {{"prefs", "set", "Coins", "int", "-", "--profile", "p"}, 0, "", "", "42\n"},
      {{"prefs", "get", "Coins", "--profile", "p"}, 0, "42\n", ""},
      {{"prefs", "get", "Story", "--profile", "p"}, 0, big + "\n", ""},
  });
  EXPECT_FALSE(fs::exists(ProfileDb("default")));  // the refused ones created nothing
  // The nan from standard input was aimed at this profile, which does exist, so its absence has to
  // be checked in the list.
  EXPECT_EQ(Hunt({"prefs", "list", "--profile", "p"}).out.find("Volume"), std::string::npos);
}

TEST_F(HuntTest, PrefsAfterADoubleDashEveryWordIsAValue) {
  // Without the double dash, `--help` is taken as an option even where a value belongs.
  const ProcessResult help = Hunt({"prefs", "set", "s", "string", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: hunt prefs"), std::string::npos);
  EXPECT_FALSE(fs::exists(ProfileDb("default")));  // help stores nothing
  // In the second step the double dash comes before the key, so both `-dash` and `--profile` are
  // plain words. The list comes out sorted by key, not in the order of setting.
  Steps({
      {{"prefs", "set", "s", "string", "--", "--help"}, 0, "", ""},
      {{"prefs", "set", "--", "-dash", "string", "--profile"}, 0, "", ""},
      {{"prefs", "set", "n", "int", "-1"}, 0, "", ""},  // a negative number is a value
      {{"prefs", "list"}, 0, "-dash\tstring\t--profile\nn\tint\t-1\ns\tstring\t--help\n", ""},
  });
}

// Replaces the value of a row behind the store's back, as a crash or another tool might.
void DamageRow(const fs::path& db, const char* sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
  char* error = nullptr;
  // `error` stays null on success, and sqlite3_free accepts null.
  EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(raw);
}

TEST_F(HuntTest, ADamagedRowLocksNeitherTheGameNorThePrefsCommand) {
  ASSERT_EQ(Hunt({"prefs", "set", "Coins", "int", "250", "--profile", "p"}).code, 0);
  // A second, healthy key shows that the damage stays confined to its own row.
  ASSERT_EQ(Hunt({"prefs", "set", "Name", "string", "Big Hunter", "--profile", "p"}).code, 0);
  DamageRow(ProfileDb("p"), "UPDATE prefs SET value = 'lots' WHERE key = 'Coins'");

  // A run of 0.05 seconds is enough to load the profile: the game has to end normally and only
  // report the bad key.
  const ProcessResult game = Hunt({"--profile", "p", "--seconds", "0.05"});
  EXPECT_EQ(game.code, 0) << game.err;
  EXPECT_NE(game.err.find("Stored preference 'Coins' is damaged (an int key holding text)"), std::string::npos)
      << game.err;

  const std::string damage = "key 'Coins' is damaged (an int key holding text); 'hunt prefs delete Coins' removes it";
  // Listing still succeeds and shows the healthy key, with the complaint on standard error. Asking
  // for the damaged key fails and prints no value. Deleting works without a readable value, and a
  // second delete fails because the row is gone.
  Steps({
      {{"prefs", "list", "--profile", "p"},
       0,
       "Coins\tdamaged\tan int key holding text\nName\tstring\tBig Hunter\n",
       damage},
      {{"prefs", "get", "Coins", "--profile", "p"}, 1, "", damage},
      {{"prefs", "get", "Name", "--profile", "p"}, 0, "Big Hunter\n", ""},
      {{"prefs", "delete", "Coins", "--profile", "p"}, 0, "", ""},
      {{"prefs", "list", "--profile", "p"}, 0, "Name\tstring\tBig Hunter\n", ""},
      {{"prefs", "delete", "Coins", "--profile", "p"}, 1, "", "no such key 'Coins'"},
  });
}

// ---- hunt options

TEST_F(HuntTest, SecondsMustBeAFiniteNumberAndSaySoBriefly) {
  // `5s` checks that trailing text is not skipped, and 1e400 is too large for a double, so it
  // counts as not finite.
  const struct {
    const char* value;
    const char* says;
  } cases[] = {
      {"abc", "'abc' is not a number of seconds"},
      {"", "'' is not a number of seconds"},
      {"5s", "'5s' is not a number of seconds"},
      {"nan", "'nan' is not a finite number of seconds"},
      {"inf", "not a finite number"},
      {"1e400", "not a finite number"},
      {"-1", "'-1' is negative"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> args{"--in-memory", "--seconds", c.value};
    const ProcessResult r = Hunt(args);
    SCOPED_TRACE(Describe(args, r));
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos);
    // The largest double written out in full has 309 digits, so a run of 20 would mean that the
    // message quotes the permitted range.
    EXPECT_FALSE(std::regex_search(r.err, std::regex("[0-9]{20}")));  // no range of doubles
    EXPECT_LT(r.err.size(), 200u);
  }
  // The same options with a good value succeed, so the failures above come from the value alone.
  const ProcessResult ok = Hunt({"--in-memory", "--seconds", "0.05"});
  EXPECT_EQ(ok.code, 0) << ok.err;
}

// ---- hunt tools hash-password

/// What a terminal shows while `hunt tools hash-password` runs on it and someone types `typed`
/// (each string once the program has printed `waitFor` of the same index); nothing when this
/// machine gives no pseudo-terminal.
std::optional<std::string> OnATerminal(const std::vector<std::string>& waitFor, const std::vector<std::string>& typed) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    // The child's input and output are the new terminal. If execl returns, it has failed, and
    // _exit leaves without running the test program's own cleanup in the child.
    execl(HUNT_EXE_hunt, HUNT_EXE_hunt, "tools", "hash-password", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string screen;
  // A program that never prompts or never ends is killed after a minute, so it cannot hang the
  // test run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::size_t next = 0;
  for (;;) {
    if (next < typed.size() && screen.find(waitFor[next]) != std::string::npos) {
      // Wait for each prompt in turn: only its own appearance counts, not an earlier one.
      const std::string line = typed[next] + "\n";
      if (write(master, line.data(), line.size()) < 0) break;
      // Marks in a failure message where input was sent; the terminal itself shows nothing while
      // echo is off.
      screen += "<typed>";
      ++next;
      continue;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      screen += "<timed out>";
      break;
    }
    pollfd p{master, POLLIN, 0};
    // Waits at most 100 ms at a time, so the deadline is checked even when the program prints
    // nothing.
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    // On Linux, reading fails with an error once the other side has closed, so a negative result
    // is a normal end here.
    if (n <= 0) break;  // the program ended and closed the terminal
    screen.append(buffer, static_cast<std::size_t>(n));
  }
  close(master);
  int status = 0;
  // Collects the child, so no zombie process is left behind.
  waitpid(pid, &status, 0);
  return screen;
}

TEST(HashPassword, OnATerminalItPromptsTwiceWithoutEcho) {
  const std::string password = "gamekeeper-4711";
  const std::optional<std::string> shown = OnATerminal({"Password: ", "Retype password: "}, {password, password});
  if (!shown) GTEST_SKIP() << "no pseudo-terminal on this machine (forkpty failed: " << std::strerror(errno) << ")";
  const std::string& screen = *shown;
  // With echo on, the terminal would have copied the typed password into the captured text.
  EXPECT_EQ(screen.find(password), std::string::npos) << screen;
  EXPECT_NE(screen.find("$argon2id$"), std::string::npos) << screen;
  // The capital P keeps the first search from matching inside the second prompt.
  EXPECT_LT(screen.find("Password: "), screen.find("Retype password: ")) << screen;

  // If no terminal is available this time, the empty text fails the next check.
  const std::string mismatch = OnATerminal({"Password: ", "Retype password: "}, {password, "other"}).value_or("");
  EXPECT_NE(mismatch.find("the two passwords differ"), std::string::npos) << mismatch;
  // A hash printed despite the mismatch could be copied and used with a mistyped password.
  EXPECT_EQ(mismatch.find("$argon2id$"), std::string::npos) << mismatch;
}

TEST(HashPassword, FromAPipeItReadsOneLineQuietly) {
  const ProcessResult r = hunt::test::RunProcess(HUNT_EXE_hunt, {"tools", "hash-password"}, "gamekeeper-4711\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no prompt when nobody types
  // Searching backwards from position 0 can match only at the start, so nothing may come before
  // the hash.
  EXPECT_EQ(r.out.rfind("$argon2id$", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("gamekeeper"), std::string::npos);
}

}  // namespace
