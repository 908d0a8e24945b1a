// Online play across processes: hunt-server on a loopback port chosen at run time, and four
// `hunt play --server` processes that go through the menu's matchmaking into one room.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace {

/// A program running beside the test, whose standard output and error are read as it goes.
class Child {
 public:
  Child(const std::string& exe, const std::vector<std::string>& args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  /// Reads until standard error (or output) matches `pattern`; the first group, or "" when the
  /// time runs out or the program ends first.
  std::string WaitFor(const std::regex& pattern, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::smatch m;
    while (std::chrono::steady_clock::now() < end) {
      if (std::regex_search(err, m, pattern) || std::regex_search(out, m, pattern)) return m.size() > 1 ? m[1].str() : m[0].str();
      if (!Read(100)) break;
    }
    if (std::regex_search(err, m, pattern) || std::regex_search(out, m, pattern)) return m.size() > 1 ? m[1].str() : m[0].str();
    return {};
  }

  /// Reads everything until the program ends (killed after `seconds`); its exit status.
  int Wait(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end && Read(100)) {
    }
    int status = 0;
    if (pid_ <= 0) return -1;
    // Its outputs close as it exits; the exit itself may come a moment later.
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) poll(nullptr, 0, 10);
    exited_ = true;
    if (done != pid_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string out, err;

 private:
  // One poll of both pipes; false once both are closed.
  bool Read(int ms) {
    pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (out_ < 0 && err_ < 0) return false;
    if (poll(p, 2, ms) < 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = read(p[i].fd, buf, sizeof buf);
      int& fd = i == 0 ? out_ : err_;
      if (n <= 0) {
        close(fd);
        fd = -1;
      } else {
        (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
      }
    }
    return out_ >= 0 || err_ >= 0;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool exited_ = false;
};

struct Report {
  std::string scene, room;
  int players = -1;
};

// The fields the test reads from the JSON report (the last line of standard output).
Report ReadReport(const std::string& out) {
  Report r;
  std::smatch m;
  if (std::regex_search(out, m, std::regex("\"scene\":\"([^\"]*)\""))) r.scene = m[1];
  if (std::regex_search(out, m, std::regex("\"room\":\"([^\"]*)\""))) r.room = m[1];
  if (std::regex_search(out, m, std::regex("\"players\":([0-9]+)"))) r.players = std::stoi(m[1]);
  return r;
}

// Four players of one mode, each started once the one before is in a room, all on one server.
void FourPlayersMeet(const std::string& mode) {
  Child server(HUNT_EXE_hunt_server, {"--listen", "127.0.0.1:0", "--stats-interval", "0"});
  const std::string address = server.WaitFor(std::regex("event=listening addr=([0-9.]+:[0-9]+)"), 10);
  ASSERT_FALSE(address.empty()) << "hunt-server did not say where it listens:\n" << server.err << server.out;

  std::vector<std::unique_ptr<Child>> players;
  std::string firstRoom;
  for (int i = 0; i < 4; ++i) {
    const std::string name = "Hunter" + std::to_string(i + 1);
    players.push_back(std::make_unique<Child>(
        HUNT_EXE_hunt, std::vector<std::string>{"play", "--headless", "--mode", mode, "--server", address, "--name", name,
                                                "--seconds", "6", "--report", "json"}));
    const std::string room = players.back()->WaitFor(std::regex("hunt play: in room \"([^\"]+)\""), 30);
    ASSERT_FALSE(room.empty()) << name << " did not enter a room:\n" << players.back()->err;
    if (i == 0) firstRoom = room;
    EXPECT_EQ(room, firstRoom) << name << " was matched into another room";
  }
  for (std::size_t i = 0; i < players.size(); ++i) {
    EXPECT_EQ(players[i]->Wait(60), 0) << "player " << i + 1 << ":\n" << players[i]->err;
    const Report r = ReadReport(players[i]->out);
    EXPECT_EQ(r.scene, "GamePlay") << players[i]->out;
    EXPECT_EQ(r.room, firstRoom) << players[i]->out;
    // The first player ends first, with everybody still there.
    if (i == 0) {
      EXPECT_EQ(r.players, 4) << players[i]->out;
    }
  }
}

TEST(OnlinePlay, FourCoopProcessesMeetInOnePublicRoomOnHuntServer) { FourPlayersMeet("coop"); }

TEST(OnlinePlay, FourCreatureProcessesMeetInOneRoomOnHuntServer) { FourPlayersMeet("creature"); }

}  // namespace
