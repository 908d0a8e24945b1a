#pragma once
// Internals of the scenario runner shared by its command and expectation code.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/World.h"
#include "frontend/headless/HeadlessSession.h"
#include "frontend/headless/MatchShortcuts.h"
#include "frontend/scenario/ScenarioRefs.h"
#include "frontend/scenario/ScenarioSyntax.h"

namespace frontend {

/// A failing command or a malformed line: the message becomes "FAIL file:line: message".
struct ScenarioFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// What a scenario's commands act on.
struct ScenarioContext {
  HeadlessSession& session;
  MatchShortcuts shortcuts;
  engine::World* current = nullptr;

  /// The current device; fails when there is none.
  engine::World& device() const {
    if (!current) throw ScenarioFailure("no current device: start one with 'device NAME'");
    return *current;
  }
};

/// One expectation, evaluated on the current device.
struct Check {
  bool holds = false;
  std::string found;  ///< what was found (when it does not hold)
  std::string error;  ///< set instead of `found` when the expectation could not be evaluated
};

struct Expectation {
  std::string text;  ///< as written, without the word "expect"
  std::function<Check(ScenarioContext&)> evaluate;
};

/// Compiles the words of an expectation (without "expect"); fails on a malformed one.
Expectation CompileExpectation(const std::vector<ScenarioWord>& words);

/// Parses a reference word; fails with the reason.
ScenarioRef RefArg(const ScenarioWord& w);
double NumberArg(const ScenarioWord& w, const char* what);
int WholeArg(const ScenarioWord& w, const char* what);
bool BoolArg(const ScenarioWord& w, const char* what);
/// The words from `from` on, joined with spaces (strings quoted again), for messages.
std::string JoinWords(const std::vector<ScenarioWord>& words, std::size_t from = 0);

}  // namespace frontend
