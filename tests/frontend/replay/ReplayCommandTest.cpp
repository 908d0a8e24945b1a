// `hunt play --record` and `hunt replay` through their command lines, on a real file: a whole
// recording replays and verifies, a damaged one says what is wrong and still replays what it
// holds, with exit status 1.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/headless/GameDevice.h"
#include "frontend/headless/PlayCommand.h"
#include "frontend/replay/ReplayCommand.h"

namespace {

namespace fs = std::filesystem;

// Records one short autopilot hunt to a file, then replays that file and altered copies of it
// through the command entry points. The byte helpers load the recording once and write out each
// altered copy, while Replay turns one run of the command into an exit code, a parsed report and
// the error text. The recording must succeed first: its bytes are the base of each damaged copy,
// and its frame count is what the replays are measured against.
std::vector<std::uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Replayed {
  int code = 0;
  nlohmann::json report;
  std::string err;
};

// The report is read from the last line of the output, so lines printed before it do no harm.
// Parsing runs with exceptions off: unreadable text gives a discarded value and no output leaves
// the report null, and is_object() is false for both.
Replayed Replay(const fs::path& file) {
  std::ostringstream out, err;
  Replayed r;
  r.code = frontend::replay::RunReplayCommand({file.string(), "--verify", "--report", "json"}, out, err,
                                              frontend::PrepareGameDevice);
  r.err = err.str();
  std::istringstream lines(out.str());
  std::string line, last;
  while (std::getline(lines, line)) last = line;
  if (!last.empty()) r.report = nlohmann::json::parse(last, nullptr, false);
  return r;
}

class ReplayCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("hunt-replay-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ReplayCommand, ARecordedHuntReplaysAndVerifiesFromItsFileAndDamagedCopiesSayWhy) {
  const fs::path file = dir_ / "hunt.huntrec";
  std::ostringstream out, err;
  ASSERT_EQ(frontend::RunPlayCommand({"--headless", "--autopilot", "--mode", "offline", "--seed", "7", "--seconds",
                                      "20", "--record", file.string(), "--report", "json"},
                                     out, err, frontend::PrepareGameDevice),
            0)
      << err.str();
  std::istringstream lines(out.str());
  std::string line, last;
  while (std::getline(lines, line)) last = line;
  const auto played = nlohmann::json::parse(last);
  ASSERT_EQ(played["scene"], "GamePlay");
  // The sizes agree only if the command has flushed the whole recording by the time it returns.
  EXPECT_EQ(played["recording_bytes"].get<std::uintmax_t>(), fs::file_size(file));

  const Replayed whole = Replay(file);
  ASSERT_EQ(whole.code, 0) << whole.err;
  EXPECT_EQ(whole.report["verified"], true);
  EXPECT_EQ(whole.report["frames"], played["frames"]);
  // Without a lower bound, a replay that compared nothing would pass the next line with 0 of 0.
  EXPECT_GT(whole.report["checks"].get<int>(), 10);
  EXPECT_EQ(whole.report["checks_passed"], whole.report["checks"]);

  const std::vector<std::uint8_t> bytes = ReadAll(file);
  struct Damage {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> apply;
    // A fragment that the error text must contain, not the whole message.
    const char* says;
    bool replaysSome;
  };
  // Halving and the flip at three quarters leave the start of the file intact, so there are
  // records to replay. The other two change the head of the file, and nothing is replayed. XOR
  // with a non-zero value changes the byte whatever it was.
  const std::vector<Damage> damages{
      {"cut in half", [](auto& b) { b.resize(b.size() / 2); }, "replaying what was recorded before the cut", true},
      {"a byte flipped in the records", [](auto& b) { b[b.size() * 3 / 4] ^= 0x5a; }, "corrupt", true},
      {"a later format version", [](auto& b) { b[8] = 9; }, "version 9", false},
      {"not a recording",
       [](auto& b) {
         b.assign({'h', 'e', 'l', 'l', 'o'});
       },
       "not a hunt recording", false},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    // Each damage starts from the intact bytes, so the cases do not add up.
    std::vector<std::uint8_t> copy = bytes;
    d.apply(copy);
    const fs::path damaged = dir_ / "damaged.huntrec";
    WriteAll(damaged, copy);
    const Replayed r = Replay(damaged);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(d.says), std::string::npos) << r.err;
    if (d.replaysSome) {
      ASSERT_TRUE(r.report.is_object()) << r.err;
      EXPECT_GT(r.report["frames"].get<long>(), 0);
      // Strictly fewer frames than were played shows that the replay stopped at the damage.
      EXPECT_LT(r.report["frames"].get<long>(), played["frames"].get<long>());
      EXPECT_EQ(r.report["verified"], false);
      EXPECT_FALSE(r.report.contains("divergence")) << "the records before the damage replay as they were";
    }
  }
}

TEST(ReplayCommandUsage, AMissingFileOrArgumentIsAClearError) {
  std::ostringstream out, err;
  // Status 2 stands for a wrong command line, 1 for a file that cannot be replayed. Both calls
  // write to the same stream, so the path is searched for, not compared.
  EXPECT_EQ(frontend::replay::RunReplayCommand({}, out, err, frontend::PrepareGameDevice), 2);
  EXPECT_EQ(frontend::replay::RunReplayCommand({"/nonexistent/dir/x.huntrec"}, out, err, frontend::PrepareGameDevice),
            1);
  EXPECT_NE(err.str().find("/nonexistent/dir/x.huntrec"), std::string::npos) << err.str();
}

}  // namespace
