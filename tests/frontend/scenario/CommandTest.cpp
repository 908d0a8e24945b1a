// `hunt scenario` and `hunt play --headless` as commands: output, exit status, usage errors.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "frontend/headless/PlayCommand.h"
#include "tests/frontend/scenario/TestScenes.h"

namespace {

namespace fs = std::filesystem;

// Runs the scenario and play commands in process and checks their exit status and text. The
// fixture writes scenario files into a directory of its own and runs the scenario command over
// them with the test scenes. The play tests need no files: Play runs the command with the scenes
// from PlayScenes and parses the last line of output as JSON. In both commands 0 means success and
// 2 a wrong command line; the scenario command also returns 1 when a file fails.
class ScenarioCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("hunt-scenario-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string File(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before the path is handed to a command.
    std::ofstream(p) << text;
    return p.string();
  }
  int Run(std::vector<std::string> args) {
    // The tests compare whole outputs, so what an earlier Run left in the streams has to go first.
    out_.str("");
    err_.str("");
    return frontend::RunScenarioCommand(args, out_, err_, scenario_test::RegisterTestScenes);
  }
  fs::path dir_;
  std::ostringstream out_, err_;
};

TEST_F(ScenarioCommand, PrintsAResultPerFileAndASummary) {
  const std::string good = File("good.scn", "device A\nscene Arena\nexpect text TestBoard.labels[0] \"0 coins\"\n");
  const std::string bad = File(
      "bad.scn", "device A\nscene Arena\n\n# the score after a tap\npress #Play\nexpect value TestBoard.coins 11\n");
  const std::string missing = (dir_ / "missing.scn").string();
  // Blank and comment lines count: the failing expectation of bad.scn is its sixth line, after an
  // empty third and a comment on the fourth. One tap gives 10 coins, so 11 cannot match. A file
  // that can't be read counts as failed, has no line number, and does not stop the summary.
  EXPECT_EQ(Run({good, bad, missing}), 1);
  EXPECT_EQ(out_.str(), "PASS " + good + "\nFAIL " + bad + ":6: expected value TestBoard.coins 11, found 10\nFAIL " +
                            missing + ": cannot read the file\n1 passed, 2 failed\n");
  // The option is accepted after the file name too. Each trace line shows the state before its
  // command runs, so the first has "-" for the device and only the second names A.
  EXPECT_EQ(Run({good, "--trace"}), 0);
  EXPECT_EQ(out_.str(), good + ":1 [- 0.000s] device A\n" + good + ":2 [A 0.000s] scene Arena\n" + good +
                            ":3 [A 0.000s] expect text TestBoard.labels[0] \"0 coins\"\nPASS " + good +
                            "\n1 passed, 0 failed\n");
}

TEST_F(ScenarioCommand, EachFileStartsFresh) {
  // The first file's device, profile and server do not leak into the second.
  const std::string first = File("a.scn", "server\ndevice A\npref k int 1\nonline A\nroom create R coop\n");
  // If state were shared, no-pref would find the first file's k, and creating R again would be
  // refused because the name is taken.
  const std::string second = File("b.scn", "device A\nexpect no-pref k\nserver\nonline A\nroom create R coop\n");
  EXPECT_EQ(Run({first, second}), 0) << out_.str();
}

TEST_F(ScenarioCommand, UsageErrorsExitWithTwo) {
  EXPECT_EQ(Run({}), 2);
  EXPECT_EQ(err_.str(), "hunt scenario: no scenario files given (see 'hunt scenario --help')\n");
  // Status 2, not 1, shows that the bad option is refused before x.scn is opened; this test never
  // creates that file.
  EXPECT_EQ(Run({"--fast", "x.scn"}), 2);
  EXPECT_EQ(err_.str(), "hunt scenario: unknown option '--fast' (see 'hunt scenario --help')\n");
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_NE(out_.str().find("Usage: hunt scenario [--trace] [--remote-config URL] FILE..."), std::string::npos);
  EXPECT_EQ(Run({"x.scn", "--remote-config"}), 2);
  EXPECT_EQ(err_.str(), "hunt scenario: --remote-config needs an address (see 'hunt scenario --help')\n");
  EXPECT_EQ(Run({"--remote-config=ftp://host", "x.scn"}), 2);
  EXPECT_EQ(err_.str(), "hunt scenario: --remote-config: 'ftp://host' is not an http:// or https:// address\n");
  const std::string dashed = File("-odd.scn", "device A\n");
  EXPECT_EQ(Run({"--", dashed}), 0) << out_.str();
}

// The splash opens the menu, as the game does.
void PlayScenes(engine::World& w) {
  scenario_test::RegisterTestScenes(w);
  w.scenes().Register("Splash", 0, [](engine::World& world) {
    engine::GameObject::Create("Logo");
    world.scenes().LoadSceneAsync("Menu");
  });
}

struct Played {
  int status;
  nlohmann::json report;
  std::string err;
};

Played Play(std::vector<std::string> args) {
  std::ostringstream out, err;
  Played p;
  p.status = frontend::RunPlayCommand(args, out, err, PlayScenes);
  p.err = err.str();
  std::string text = out.str();
  // Without this the search for the last line break would find the final one and leave an empty
  // report. For example, "a\n{}\n" becomes "a\n{}", the break is at 1, and the text from 2 on is
  // "{}".
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const std::string last = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  p.report = nlohmann::json::parse(last, nullptr, false);
  return p;
}

TEST(PlayCommand, ReportsTheMatchAsJsonOnTheLastLine) {
  // No --mode is given, so this also pins offline as the default.
  Played offline = Play({"--headless", "--seconds", "2", "--report", "json"});
  ASSERT_EQ(offline.status, 0) << offline.err;
  ASSERT_TRUE(offline.report.is_object());
  for (const char* key : {"mode", "scene", "room", "outcome", "match_seconds", "frames", "wall_seconds", "kills",
                          "deaths", "creatures_killed", "coins_before", "coins_after"})
    EXPECT_TRUE(offline.report.contains(key)) << key;
  EXPECT_EQ(offline.report["mode"], "offline");
  EXPECT_EQ(offline.report["scene"], "GamePlay");
  // rfind with position 0 can match only at the very start, so the result is 0 just when the name
  // begins with the prefix.
  EXPECT_EQ(offline.report["room"].get<std::string>().rfind("Room ", 0), 0u);
  EXPECT_EQ(offline.report["outcome"], "none");
  // The tolerance leaves room for rounding only; a match one frame too long or too short would
  // fail.
  EXPECT_NEAR(offline.report["match_seconds"].get<double>(), 2.0, 1e-9);
  EXPECT_GT(offline.report["frames"].get<long>(), 120);  // the boot to the menu, then 2 s of match
  EXPECT_EQ(offline.report["coins_before"], 1000);
  EXPECT_EQ(offline.report["coins_after"], 1000);

  Played coop = Play({"--headless", "--mode", "coop", "--seconds", "1", "--seed", "7", "--report", "json"});
  ASSERT_EQ(coop.status, 0) << coop.err;
  // Only the start of the name is spelled out here; the comparison with a second run below covers
  // the rest.
  EXPECT_EQ(coop.report["room"].get<std::string>().rfind("[PUBLIC] Hu", 0), 0u) << coop.report.dump();
  // The same seed names the same room.
  EXPECT_EQ(Play({"--headless", "--mode", "coop", "--seconds", "1", "--seed", "7", "--report", "json"}).report["room"],
            coop.report["room"]);
}

TEST(PlayCommand, UsageErrorsExitWithTwo) {
  std::ostringstream out, err;
  EXPECT_EQ(frontend::RunPlayCommand({"--mode", "offline"}, out, err, PlayScenes), 2);
  EXPECT_EQ(err.str(), "hunt play: only --headless play is available here (see 'hunt play --help')\n");
  // The error stream keeps the text of earlier calls, so only the status is checked here. The last
  // argument of each list is the one at fault, which makes it a fitting label for a failure.
  for (std::vector<std::string> bad : {std::vector<std::string>{"--headless", "--mode", "arena"},
                                       {"--headless", "--seconds", "-1"},
                                       {"--headless", "--report", "xml"},
                                       {"--headless", "extra"}})
    EXPECT_EQ(frontend::RunPlayCommand(bad, out, err, PlayScenes), 2) << bad.back();
}

}  // namespace
