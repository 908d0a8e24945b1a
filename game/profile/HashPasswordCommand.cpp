#include "game/profile/HashPasswordCommand.h"

#include <sodium.h>

namespace {

constexpr const char* kUsage =
    "usage: hash-password [--help]\n"
    "Reads a staff account's password from standard input (one line) and prints its hash for\n"
    "the \"PasswordHash\" of the account in GameData.json.\n";

}  // namespace

int RunHashPasswordCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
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
  std::getline(in, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) {
    err << "hash-password: no password on standard input\n" << kUsage;
    return 2;
  }

  char hash[crypto_pwhash_STRBYTES];
  const int rc = crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                   crypto_pwhash_MEMLIMIT_INTERACTIVE);
  sodium_memzero(password.data(), password.size());
  if (rc != 0) {
    err << "hash-password: hashing failed (out of memory?)\n";
    return 1;
  }
  out << hash << '\n';
  return 0;
}
