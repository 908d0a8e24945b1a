#pragma once
// The `prefs` command: reads and edits a device's stored preferences from the command line.
//
//   prefs [--profile NAME | --db PATH] list | get KEY | set KEY int|float|string VALUE | delete KEY
//
// `args` are the words after "prefs". The profile defaults to "default" (see
// PrefsStore::DefaultPath); --db names a database file directly. Options may stand before or
// after the command; "--" ends them, so that a key or a value may start with '-'. `list` prints
// one KEY<TAB>TYPE<TAB>VALUE line per key, sorted by key, with backslash, tab, newline and
// carriage return in keys and values written as \\, \t, \n and \r, and a damaged key as
// KEY<TAB>damaged<TAB>WHAT IS WRONG; `get` prints the bare value. A VALUE of "-" is read from
// `in`. `list`, `get` and `delete` never create a database; floats must be finite.
//
// Exit status: 0 on success (and for --help, which prints the usage to `out`), 1 when the key or
// the profile is absent, the key is damaged, or the database cannot be opened or written, 2 for a
// usage error or a malformed value, with a message (and for usage errors the usage line) on `err`.
//
// A running game keeps its preferences in memory: edit them while it is closed, or it may write
// its own values over yours.

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace engine {

int RunPrefsCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace engine
