#pragma once
// The words of a scenario file (see docs/scenarios.md for the language).
//
// One command per line; blank lines are ignored. Words are separated by spaces or tabs. A word
// that starts with a double quote is a string running to the next unescaped double quote, with
// the escapes \" and \\ (any other backslash is an error), and it must be followed by a space or
// the end of the line. A '#' outside a string starts a comment when it begins a word and is
// followed by a blank, another '#' or the end of the line; "#NAME" (a '#' followed at once by a
// name) is an object reference, not a comment.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace frontend {

struct ScenarioWord {
  std::string text;
  bool quoted = false;
};

struct ScenarioLine {
  int number = 0;      ///< 1-based line in the file
  std::string source;  ///< the line without its comment, trimmed
  std::vector<ScenarioWord> words;
};

struct ScenarioSyntaxError {
  int line = 0;
  std::string message;
};

struct ScenarioScript {
  std::vector<ScenarioLine> lines;
  std::optional<ScenarioSyntaxError> error;  ///< the first line that does not split into words
};

/// Splits a scenario's text into its command lines (the first syntax error stops it).
ScenarioScript SplitScenario(std::string_view text);

/// A decimal number: an optional sign, digits, an optional fraction ("1", "-2", "0.25", ".5").
std::optional<double> ParseDecimal(std::string_view text);
/// A decimal whole number that fits an int.
std::optional<int> ParseWhole(std::string_view text);
/// The text in double quotes with \" and \\ escaped, as a scenario would write it.
std::string QuoteScenarioString(std::string_view text);

}  // namespace frontend
