#pragma once
// The `hash-password` command: makes the "PasswordHash" of a staff account of the game
// configuration (assets/GameData.json).
//
//   echo -n ... | hunt tools hash-password      (or run it on a terminal and type the password)
//
// The password is read from standard input, one line (a trailing carriage return is dropped),
// never from the command line, so it stays out of the shell history and the process list. On a
// terminal it asks for the password twice, on `err`, with echo off (restored when it ends, and
// when it is interrupted). The Argon2id hash (crypto_pwhash_str, interactive limits) is printed
// on one line.
//
// Exit status: 0 on success (and for --help, which prints the usage to `out`); 1 when hashing
// fails; 2 for a usage error, an empty password or two that differ, with a message on `err`.

#include <istream>
#include <ostream>
#include <string>
#include <vector>

/// `args` are the words after "hash-password". `terminal`: `in` is the terminal on standard input.
int RunHashPasswordCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
                           bool terminal = false);
