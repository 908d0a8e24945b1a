// The version check played end to end: hunt-server publishes a version in its configuration
// document, and `hunt scenario --remote-config` plays the game against it
// (tests/scenarios/remote/*.scn).

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Process.h"

namespace {

namespace fs = std::filesystem;

// A loopback port free at the time of asking.
int FreePort(int type) {
  const int s = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

bool Accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// hunt-server with a remote configuration document that publishes `version`.
class ConfigServer {
 public:
  explicit ConfigServer(const std::string& version) {
    std::string pattern = (fs::temp_directory_path() / "hunt-version-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    httpPort_ = FreePort(SOCK_STREAM);
    const fs::path config = dir_ / "server.toml";
    std::ofstream(config) << "listen = \"127.0.0.1:" << FreePort(SOCK_DGRAM) << "\"\n"
                          << "[log]\nlevel = \"warn\"\n"
                          << "[http]\nlisten = \"127.0.0.1:" << httpPort_ << "\"\n"
                          << "[remote_config.production]\nversion = \"" << version << "\"\n";
    pid_ = fork();
    if (pid_ == 0) {
      execl(HUNT_EXE_hunt_server, HUNT_EXE_hunt_server, "--config", config.c_str(), "--stats-interval", "0", nullptr);
      _exit(127);
    }
  }
  ~ConfigServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    fs::remove_all(dir_);
  }
  /// Waits until the HTTP port takes connections (at most 10 s).
  bool Up() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      if (Accepts(httpPort_)) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(httpPort_); }

 private:
  fs::path dir_;
  int httpPort_ = 0;
  pid_t pid_ = -1;
};

TEST(VersionScenario, TheUpdatePopupFollowsThePublishedVersion) {
  struct Case {
    const char* file;
    std::string published;
  };
  const std::vector<Case> cases = {
      {"version-newer.scn", "99.0"},
      {"version-older.scn", "0.0.9"},
      {"version-equal.scn", HUNT_APP_VERSION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ConfigServer server(c.published);
    ASSERT_TRUE(server.Up()) << "hunt-server did not open its HTTP port";
    const std::string file = fmt::format("{}/{}", HUNT_REMOTE_SCENARIOS, c.file);
    const hunt::test::ProcessResult r =
        hunt::test::RunProcess(HUNT_EXE_hunt, {"scenario", "--remote-config", server.Url(), file});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    const std::string passed = fmt::format("PASS {}", file);
    EXPECT_NE(r.out.find(passed), std::string::npos) << r.out;
  }
}

// The same files without the service: the fetch fails, nothing newer is known, no popup shows;
// so the newer-version file fails, at the line that waits for the published version.
TEST(VersionScenario, WithoutTheServiceNothingNewerIsKnown) {
  const std::string file = fmt::format("{}/version-newer.scn", HUNT_REMOTE_SCENARIOS);
  const hunt::test::ProcessResult r = hunt::test::RunProcess(HUNT_EXE_hunt, {"scenario", file});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  const std::string failed = fmt::format("FAIL {}:9:", file);
  EXPECT_NE(r.out.find(failed), std::string::npos) << r.out;
}

}  // namespace
