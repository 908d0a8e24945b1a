#pragma once
// The `content` command: checks the game's scene and template data.
//
//   content check [--assets DIR]
//
// `args` are the words after "content". `check` parses every scene and template file of the
// assets folder (default: the one the game uses), builds each scene and each template in a
// scratch world, and prints every data error on `err` as "FILE: OBJECT: FIELD: MESSAGE", then
// a summary line on `out`.
//
// Exit status: 0 when there is no error (and for --help), 1 when there are data errors, 2 for a
// usage error.

#include <ostream>
#include <string>
#include <vector>

namespace content {

int RunContentCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace content
