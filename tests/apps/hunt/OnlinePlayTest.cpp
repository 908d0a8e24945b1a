// Online play across processes: hunt-server on a loopback port chosen at run time, and four
// `hunt play --server` processes that boot together, go through the menu's matchmaking one after
// the other into one room, and play its match to the end with the autopilot.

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
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  /// Writes a line to its standard input.
  bool Say(const std::string& line) {
    const std::string text = line + "\n";
    return in_ >= 0 && write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  /// Reads until standard error (or output) matches `pattern`; the first group, or "" when the
  /// time runs out or the program ends first.
  std::string WaitFor(const std::regex& pattern, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::smatch m;
    while (std::chrono::steady_clock::now() < end) {
      if (std::regex_search(err, m, pattern) || std::regex_search(out, m, pattern))
        return m.size() > 1 ? m[1].str() : m[0].str();
      if (!Read(100)) break;
    }
    if (std::regex_search(err, m, pattern) || std::regex_search(out, m, pattern))
      return m.size() > 1 ? m[1].str() : m[0].str();
    return {};
  }

  /// Reads everything until the program ends (killed after `seconds`); its exit status.
  int Wait(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end && Read(100)) {}
    int status = 0;
    if (pid_ <= 0) return -1;
    // Its outputs close as it exits; the exit itself may come a moment later.
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
      poll(nullptr, 0, 10);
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
  int in_ = -1, out_ = -1, err_ = -1;
  bool exited_ = false;
};

struct Report {
  std::string scene, room, outcome;
  int creaturesKilled = -1;
};

// The fields the test reads from the JSON report (the last line of standard output).
Report ReadReport(const std::string& out) {
  Report r;
  std::smatch m;
  if (std::regex_search(out, m, std::regex("\"scene\":\"([^\"]*)\""))) r.scene = m[1];
  if (std::regex_search(out, m, std::regex("\"room\":\"([^\"]*)\""))) r.room = m[1];
  if (std::regex_search(out, m, std::regex("\"outcome\":\"([^\"]*)\""))) r.outcome = m[1];
  if (std::regex_search(out, m, std::regex("\"creatures_killed\":([0-9]+)"))) r.creaturesKilled = std::stoi(m[1]);
  return r;
}

// Four autopilot players of one mode booted together; once all are in the lobby they are sent
// into matchmaking one after the other (each once the one before is in its room), and play the
// match to its end. Their reports.
std::vector<Report> FourPlayersPlay(const std::string& mode, const std::string& speed) {
  Child server(HUNT_EXE_hunt_server, {"--listen", "127.0.0.1:0", "--stats-interval", "0"});
  const std::string address = server.WaitFor(std::regex("event=listening addr=([0-9.]+:[0-9]+)"), 10);
  EXPECT_FALSE(address.empty()) << "hunt-server did not say where it listens:\n" << server.err << server.out;
  if (address.empty()) return {};

  std::vector<std::unique_ptr<Child>> players;
  for (int i = 0; i < 4; ++i)
    players.push_back(std::make_unique<Child>(
        HUNT_EXE_hunt, std::vector<std::string>{"play", "--headless", "--mode", mode, "--server", address, "--name",
                                                "Hunter" + std::to_string(i + 1), "--seed", std::to_string(i + 1),
                                                "--speed", speed, "--go-on-input", "--autopilot", "--until-end",
                                                "--seconds", "600", "--report", "json"}));
  for (auto& p : players) {
    EXPECT_FALSE(p->WaitFor(std::regex("hunt play: in the lobby"), 60).empty()) << p->err;
  }
  std::string firstRoom;
  for (std::size_t i = 0; i < players.size(); ++i) {
    EXPECT_TRUE(players[i]->Say("go"));
    const std::string room = players[i]->WaitFor(std::regex("hunt play: in room \"([^\"]+)\""), 30);
    EXPECT_FALSE(room.empty()) << "player " << i + 1 << " did not enter a room:\n" << players[i]->err;
    if (i == 0) firstRoom = room;
    EXPECT_EQ(room, firstRoom) << "player " << i + 1 << " was matched into another room";
  }
  std::vector<Report> reports;
  for (std::size_t i = 0; i < players.size(); ++i) {
    EXPECT_EQ(players[i]->Wait(400), 0) << "player " << i + 1 << ":\n" << players[i]->err;
    reports.push_back(ReadReport(players[i]->out));
    EXPECT_EQ(reports.back().scene, "GamePlay") << players[i]->out;
    EXPECT_EQ(reports.back().room, firstRoom) << players[i]->out;
  }
  return reports;
}

TEST(OnlinePlay, FourCoopProcessesHuntTogetherToTheWin) {
  const std::vector<Report> reports = FourPlayersPlay("coop", "5");
  ASSERT_EQ(reports.size(), 4u);
  for (const Report& r : reports) {
    EXPECT_EQ(r.outcome, "win");
    EXPECT_EQ(r.creaturesKilled, 3);
  }
}

TEST(OnlinePlay, FourDavArozureProcessesPlayToAWinner) {
  const std::vector<Report> reports = FourPlayersPlay("creature", "2");
  ASSERT_EQ(reports.size(), 4u);
  // The first player, the room's master, is turned into the creature: when it wins, every hunter
  // has lost; when it loses, the hunters have won.
  int hunterWins = 0;
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_NE(reports[i].outcome, "none") << "hunter " << i + 1 << "'s match ended";
    hunterWins += reports[i].outcome == "win";
  }
  ASSERT_NE(reports[0].outcome, "none");
  if (reports[0].outcome == "win")
    EXPECT_EQ(hunterWins, 0);
  else
    EXPECT_GE(hunterWins, 1);
}

}  // namespace
