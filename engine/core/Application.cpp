/*
 * Spawns the desktop's opener for http, https and market addresses, and does nothing when neither
 * display variable is set.
 */
#include "engine/core/Application.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

extern char** environ;

namespace engine {

void DefaultUrlOpener(const std::string& url) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return;
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0 && url.rfind("market://", 0) != 0) return;
  char prog[] = "xdg-open";
  std::string arg = url;
  char* argv[] = {prog, arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, prog, nullptr, nullptr, argv, environ) == 0) {
    // The detached thread waits for the child, which would otherwise stay a zombie after exiting.
    std::thread([pid] {
      int status = 0;
      waitpid(pid, &status, 0);
    }).detach();
  }
}

}  // namespace engine
