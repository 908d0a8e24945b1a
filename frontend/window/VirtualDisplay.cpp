/*
 * Runs an X server as a child process and points $DISPLAY at it for as long as it lives. Start
 * ends any earlier server, forks, and waits on a pipe until the child has written its display
 * number. Stop ends and reaps the child and puts the old $DISPLAY back. A pid_ above 0 marks an
 * owned child, so Stop does nothing after a failed Start or a second call.
 */
#include "frontend/window/VirtualDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace frontend {

VirtualDisplay::~VirtualDisplay() { Stop(); }

bool VirtualDisplay::Start(int width, int height, std::string* error, double timeoutSeconds) {
  Stop();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const std::string fd = std::to_string(fds[1]);
  const pid_t pid = fork();
  if (pid < 0) {
    if (error) *error = std::string("fork: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    // The write end must survive exec: Xvfb writes the display number to it.
    fcntl(fds[1], F_SETFD, 0);
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must drop its own write end, or a dead child would never show as end of file and
  // the wait would last the whole time-out.
  close(fds[1]);
  pid_ = pid;

  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  bool done = false;
  // The number may arrive in pieces, and only the newline proves it complete: "1" and then "2\n"
  // give "12".
  while (!done) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[32];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;  // Xvfb closed the pipe (exited) before it said its number
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n')
        done = true;
      else if (buf[i] >= '0' && buf[i] <= '9')
        number += buf[i];
    }
  }
  close(fds[0]);
  if (!done || number.empty()) {
    int status = 0;
    // 127 is what the child returns when execlp fails. A child reaped here must not be signalled
    // again, as its pid may be reused.
    const bool exited = waitpid(pid_, &status, WNOHANG) == pid_;
    if (error)
      *error = exited && WIFEXITED(status) && WEXITSTATUS(status) == 127
                   ? "Xvfb is not installed"
                   : "Xvfb did not start (no display number within the time-out)";
    if (!exited) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return false;
  }
  display_ = ":" + number;
  if (const char* prev = std::getenv("DISPLAY")) {
    previous_ = prev;
    hadPrevious_ = true;
  }
  setenv("DISPLAY", display_.c_str(), 1);
  return true;
}

void VirtualDisplay::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls every 10 ms for up to 5 seconds, then kills; either way the child is reaped and leaves
  // no zombie.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    usleep(10000);
  }
  pid_ = -1;
  if (hadPrevious_)
    setenv("DISPLAY", previous_.c_str(), 1);
  else
    unsetenv("DISPLAY");
  display_.clear();
  hadPrevious_ = false;
}

}  // namespace frontend
