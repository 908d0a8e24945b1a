// Kills a writing process with SIGKILL at random moments and checks what it leaves behind.

#include "engine/prefs/PrefsStore.h"

#include "tests/engine/prefs/PrefsTestSupport.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <thread>

namespace engine {
namespace {

constexpr int kKeys = 20;
constexpr int kKills = 50;
constexpr std::int32_t kReady = -1;

std::string KeyName(int i) { return fmt::format("round{:02}", i); }

void Report(int fd, std::int32_t value) {
  // Writes of 4 bytes to a pipe are atomic.
  if (write(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) _exit(4);
}

// The child: continues from the last round on disk and writes forever, one round per Save().
[[noreturn]] void WriteRounds(const std::string& path, int reportFd) {
  try {
    auto store = PrefsStore::Open(path);
    Report(reportFd, kReady);
    for (int round = store->GetInt(KeyName(0)) + 1;; ++round) {
      {
        // One round is one group: the flush thread never writes half of it.
        auto batch = store->BeginBatch();
        for (int k = 0; k < kKeys; ++k) store->SetInt(KeyName(k), round);
      }
      if (!store->Save()) _exit(5);
      Report(reportFd, round);
    }
  } catch (...) {
    _exit(3);
  }
}

// Reads the next report, waiting at most `timeoutMs`; nothing at end of file or timeout.
std::optional<std::int32_t> ReadReport(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) != 1) return std::nullopt;
  std::int32_t value = 0;
  if (read(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) return std::nullopt;
  return value;
}

TEST(PrefsCrashTest, KillingTheWriterNeverMixesTwoFlushes) {
  prefs_test::TempDir dir;
  const std::string path = dir.File("prefs.db");
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delayUs(0, 8000);

  int stored = 0;  // the round on disk after the previous kill
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE(fmt::format("kill {}", kill));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      WriteRounds(path, fds[1]);
    }
    close(fds[1]);

    const std::optional<std::int32_t> ready = ReadReport(fds[0], 10000);
    if (ready == kReady) std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    int saved = 0;  // the last round whose Save() returned before the kill
    while (const auto report = ReadReport(fds[0], 0)) saved = std::max(saved, *report);
    close(fds[0]);
    ASSERT_EQ(ready, kReady) << "the child did not open the store";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child stopped by itself, status " << status;

    std::unique_ptr<PrefsStore> store;
    ASSERT_NO_THROW(store = PrefsStore::Open(path));
    if (!store->HasKey(KeyName(0))) {
      // Nothing saved yet: then nothing at all.
      EXPECT_TRUE(store->List().empty());
      EXPECT_EQ(saved, 0);
      continue;
    }
    const int round = store->GetInt(KeyName(0), -1);
    for (int k = 1; k < kKeys; ++k) {
      EXPECT_EQ(store->GetInt(KeyName(k), -1), round) << KeyName(k);
    }
    EXPECT_EQ(store->List().size(), static_cast<std::size_t>(kKeys));
    EXPECT_GE(round, saved) << "a round whose Save() returned was lost";
    EXPECT_GE(round, stored) << "a round on disk went missing";
    stored = round;
  }
  EXPECT_GT(stored, 0) << "the writer never saved a round";
  RecordProperty("rounds", stored);
}

}  // namespace
}  // namespace engine
