#pragma once
// The `hash-password` command: makes the "PasswordHash" of a staff account of the game
// configuration (assets/GameData.json).
//
//   echo -n ... | hunt tools hash-password      (or type the password and press Enter)
//
// The password is read from standard input, one line (a trailing carriage return is dropped),
// never from the command line, so it stays out of the shell history and the process list. The
// Argon2id hash (crypto_pwhash_str, interactive limits) is printed on one line.
//
// Exit status: 0 on success (and for --help, which prints the usage to `out`); 1 when hashing
// fails; 2 for a usage error or an empty password, with a message on `err`.

#include <istream>
#include <ostream>
#include <string>
#include <vector>

/// `args` are the words after "hash-password".
int RunHashPasswordCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);
