#pragma once
// Running the real executables from a test: a child process with its output in files, and
// hunt-server started on a free loopback port with a configuration of the test's own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace net::testing {

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// A folder of its own for one test's files, removed afterwards.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/hunt-test-XXXXXX";
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(File(name)) << text;
    return File(name);
  }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

/// A child process; standard output and error go to files, read at any time.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    static int counter = 0;
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(++counter);
    outPath_ = dir_.File("out-" + tag);
    errPath_ = dir_.File("err-" + tag);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string out = outPath_, err = errPath_;
    pid_ = fork();
    if (pid_ == 0) {
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in = open("/dev/null", O_RDONLY);
      if (o < 0 || e < 0 || in < 0) _exit(127);
      dup2(in, 0);
      dup2(o, 1);
      dup2(e, 2);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  ~Child() {
    if (running()) {
      kill(pid_, SIGKILL);
      Wait(5);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !status_; }

  /// The exit status (128 + signal number for a signal), or nothing if it still runs after
  /// `timeout` seconds.
  std::optional<int> Wait(double timeout) {
    const double end = Now() + timeout;
    while (running()) {
      int st = 0;
      const pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_)
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      else if (r < 0)
        status_ = -1;
      else if (Now() >= end)
        break;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }
  void Signal(int sig) {
    if (running()) kill(pid_, sig);
  }
  std::string Out() const { return ReadFile(outPath_); }
  std::string Err() const { return ReadFile(errPath_); }
  /// Waits until standard error holds `text`; false when the child ended or `timeout` passed.
  bool WaitForErr(const std::string& text, double timeout) {
    const double end = Now() + timeout;
    while (Now() < end) {
      if (Err().find(text) != std::string::npos) return true;
      if (Wait(0)) return Err().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  TempDir dir_;
  std::string outPath_, errPath_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

/// Runs a command to its end; the exit status, or -1 when it did not end in `timeout` seconds.
inline int RunToEnd(const std::vector<std::string>& argv, double timeout = 30, std::string* err = nullptr,
                    std::string* out = nullptr) {
  Child c(argv);
  const std::optional<int> st = c.Wait(timeout);
  if (err) *err = c.Err();
  if (out) *out = c.Out();
  return st.value_or(-1);
}

/// hunt-server on 127.0.0.1 with a port of the system's choosing and `config` (TOML) as its
/// configuration file; `prefix` runs it through another command (ip netns exec ...).
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& config, std::string listen = "127.0.0.1:0",
                         std::vector<std::string> prefix = {}, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = std::move(prefix);
    for (const std::string& a :
         {std::string(HUNT_SERVER_EXE), std::string("--config"), files_.Write("server.toml", config),
          std::string("--listen"), listen, std::string("--stats-interval"), std::string("0")})
      argv.push_back(a);
    argv.insert(argv.end(), extra.begin(), extra.end());
    child_.emplace(argv);
    if (!child_->WaitForErr("event=listening", 20)) return;
    const std::string err = child_->Err();
    const auto at = err.find("event=listening addr=");
    const auto colon = err.find(':', err.find("addr=", at) + 5);
    port_ = static_cast<uint16_t>(std::atoi(err.c_str() + colon + 1));
  }
  ~ServerProcess() { Stop(); }

  bool ok() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  pid_t pid() const { return child_->pid(); }
  void Kill() {
    child_->Signal(SIGKILL);
    child_->Wait(10);
  }
  bool WaitForLog(const std::string& text, double timeout) { return child_->WaitForErr(text, timeout); }
  /// The addresses of its shards, from its "event=shards" line (empty without one).
  std::vector<std::string> Shards() {
    std::vector<std::string> out;
    if (!child_->WaitForErr("event=shards ", 10)) return out;
    const std::string err = child_->Err();
    const auto at = err.find("event=shards ");
    if (at == std::string::npos) return out;
    const auto from = err.find("addrs=", at) + 6;
    const std::string list = err.substr(from, err.find(' ', from) - from);
    for (std::size_t i = 0; i <= list.size();) {
      const std::size_t comma = std::min(list.find(',', i), list.size());
      out.push_back(list.substr(i, comma - i));
      i = comma + 1;
    }
    return out;
  }
  /// Stops it as an operator would (SIGTERM) and returns its exit status.
  std::optional<int> Stop() {
    child_->Signal(SIGTERM);
    return child_->Wait(10);
  }
  std::string Log() const { return child_->Err(); }

 private:
  TempDir files_;
  std::optional<Child> child_;
  uint16_t port_ = 0;
};

}  // namespace net::testing
