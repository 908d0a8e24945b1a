/*
 * Turns one password line into a printable hash. Arguments are settled first, then libsodium is
 * started, the password is read (twice on a terminal, once from a pipe), hashed and wiped. The
 * hash alone goes to `out`, while prompts and errors go to `err`, so the output can be redirected.
 * NoEcho covers just the reading and shares the saved terminal settings with its signal handler
 * through a static pointer.
 */
#include "game/profile/HashPasswordCommand.h"

#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

namespace {

constexpr const char* kUsage =
    "usage: hash-password [--help]\n"
    "Reads a staff account's password from standard input (one line) and prints its hash for\n"
    "the \"PasswordHash\" of the account in GameData.json.\n";

// Echo off on the terminal on standard input for the life of the object; a signal that ends the
// process meanwhile turns it back on first.
class NoEcho {
 public:
  NoEcho() {
    // Fails when standard input is not a terminal; active_ then stays null and echo is left alone.
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    struct termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the Enter still moves to the next line
    // Set before the handlers are installed, and those before echo goes off, so a signal arriving
    // in between finds the settings to put back.
    active_ = &saved_;
    for (int sig : kSignals) previous_[index(sig)] = std::signal(sig, Restore);
    // On failure echo was never turned off, so the destructor has only the handlers to put back.
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) active_ = nullptr;
  }
  ~NoEcho() {
    if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    active_ = nullptr;
    for (int sig : kSignals) std::signal(sig, previous_[index(sig)]);
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  static std::size_t index(int sig) {
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
      if (kSignals[i] == sig) return i;
    return 0;
  }
  // Static because std::signal takes a plain function pointer. Restoring the default action and
  // raising the signal again lets the process end by that signal, so its parent sees the real
  // cause.
  static void Restore(int sig) {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, active_);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }
  // One pointer for the process, so only one NoEcho may live at a time.
  static inline struct termios* volatile active_ = nullptr;
  struct termios saved_ {};
  void (*previous_[std::size(kSignals)])(int) = {};
};

// One line of `in`, without its line end.
std::string ReadLine(std::istream& in) {
  std::string line;
  std::getline(in, line);
  // Input with Windows line ends leaves a '\r' after getline, which would otherwise become part of
  // the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

int RunHashPasswordCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
                           bool terminal) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      out << kUsage;
      return 0;
    }
  }
  if (!args.empty()) {
    err << "hash-password: unexpected argument \"" << args.front()
        << "\"; the password is read from standard input, never from the command line\n"
        << kUsage;
    return 2;
  }
  if (sodium_init() < 0) {
    err << "hash-password: the password library could not start\n";
    return 1;
  }

  std::string password;
  if (terminal) {
    NoEcho quiet;
    err << "Password: " << std::flush;
    password = ReadLine(in);
    // An empty first entry skips the second prompt and falls through to the common empty check
    // below.
    if (!password.empty()) {
      err << "Retype password: " << std::flush;
      std::string again = ReadLine(in);
      const bool same = again == password;
      // The copy is wiped before the result is acted on, so both outcomes are covered.
      sodium_memzero(again.data(), again.size());
      if (!same) {
        sodium_memzero(password.data(), password.size());
        err << "hash-password: the two passwords differ\n";
        return 2;
      }
    }
  } else {
    password = ReadLine(in);
  }
  if (password.empty()) {
    err << "hash-password: no password on standard input\n" << kUsage;
    return 2;
  }

  // crypto_pwhash_str writes a null-terminated string that includes the salt and the limits used,
  // and this size holds the longest one.
  char hash[crypto_pwhash_STRBYTES];
  const int rc = crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                   crypto_pwhash_MEMLIMIT_INTERACTIVE);
  // Wiped before rc is checked, so the failure path does not keep the password either.
  sodium_memzero(password.data(), password.size());
  if (rc != 0) {
    err << "hash-password: hashing failed (out of memory?)\n";
    return 1;
  }
  out << hash << '\n';
  return 0;
}
