#pragma once
// The scenario runner: plays scenario files against the game, black-box, on headless devices
// and an in-process room server (the language: docs/scenarios.md).
//
//   hunt scenario [--trace] [--remote-config URL] FILE...
//
// Each file runs in a fresh session (new devices, a new server). A file passes when every
// command ran and every expectation held; it fails at its first failing line with
// "FAIL file:line: what was expected, what was found".

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/headless/HeadlessSession.h"

namespace frontend {

struct ScenarioOptions {
  /// Print every command as it runs, with the current device's time.
  bool trace = false;
  /// Prepares each new device for the game (registers scenes, templates, ...).
  HeadlessSession::Prepare prepare;
  /// Longest wait of a shortcut (online, room ...) before it fails, in game seconds.
  double shortcutTimeout = 10.0;
};

struct ScenarioResult {
  bool passed = false;
  int line = 0;         ///< the failing line (0: the file itself)
  std::string message;  ///< what was expected, what was found
};

/// Runs one scenario given as text; `name` is used in trace lines.
ScenarioResult RunScenario(std::string_view name, std::string_view text, const ScenarioOptions& options,
                           std::ostream& trace);

/// Runs the files, printing "PASS file" or "FAIL file:line: ..." for each and the line
/// "N passed, M failed"; returns the exit status (0 only when every file passed).
int RunScenarioFiles(const std::vector<std::string>& files, const ScenarioOptions& options, std::ostream& out);

/// `hunt scenario` with its arguments (after the word "scenario"): exit status 0 when all
/// passed, 1 when any failed, 2 on a usage error.
int RunScenarioCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                       HeadlessSession::Prepare prepare);

}  // namespace frontend
