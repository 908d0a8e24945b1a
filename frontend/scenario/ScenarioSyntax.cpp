/*
 * Cuts scenario text into numbered lines of words, and converts the numbers and strings such words
 * hold. SplitScenario walks the text newline by newline and hands each piece to SplitLine, which
 * fills in the words and the trimmed source or says why it can't. The first bad line ends the
 * walk, and the lines before it stay in the script beside the error. The number parsers accept a
 * text only when all of it is the number.
 */
#include "frontend/scenario/ScenarioSyntax.h"

#include <charconv>

namespace frontend {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Splits one line; false with `error` set on a malformed string.
bool SplitLine(std::string_view line, ScenarioLine& out, std::string& error) {
  std::size_t i = 0;
  std::size_t end = line.size();
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    const char c = line[i];
    // Tested only where a word starts, so "a#b" stays one word. "# note" and "##" end the line
    // here, while "#Door" falls through and is read as a word.
    if (c == '#' && (i + 1 >= line.size() || IsBlank(line[i + 1]) || line[i + 1] == '#')) {
      end = i;
      break;
    }
    ScenarioWord word;
    if (c == '"') {
      word.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char d = line[i];
        if (d == '\\') {
          if (i + 1 >= line.size() || (line[i + 1] != '"' && line[i + 1] != '\\')) {
            error = "a string may only escape \\\" and \\\\";
            return false;
          }
          word.text += line[i + 1];
          i += 2;
        } else if (d == '"') {
          ++i;
          closed = true;
          break;
        } else {
          word.text += d;
          ++i;
        }
      }
      if (!closed) {
        error = "the string is not closed with a double quote";
        return false;
      }
      // Without this check "a"b would silently become two words.
      if (i < line.size() && !IsBlank(line[i])) {
        error = "a string must be followed by a space or the end of the line";
        return false;
      }
    } else {
      while (i < line.size() && !IsBlank(line[i])) {
        if (line[i] == '"') {
          error = "a double quote inside a word: quote the whole word";
          return false;
        }
        word.text += line[i++];
      }
    }
    // An empty string "" is still pushed as a word, so a line holding only that counts as a
    // command.
    out.words.push_back(std::move(word));
    end = i;
  }
  std::string_view kept = line.substr(0, end);
  while (!kept.empty() && IsBlank(kept.back())) kept.remove_suffix(1);
  while (!kept.empty() && IsBlank(kept.front())) kept.remove_prefix(1);
  out.source = std::string(kept);
  return true;
}

}  // namespace

ScenarioScript SplitScenario(std::string_view text) {
  ScenarioScript script;
  int number = 0;
  std::size_t pos = 0;
  // With <= an empty text, or the piece after a final newline, is still visited; it has no words
  // and is dropped below.
  while (pos <= text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    ++number;
    ScenarioLine parsed;
    parsed.number = number;
    std::string error;
    if (!SplitLine(line, parsed, error)) {
      script.error = ScenarioSyntaxError{number, error};
      return script;
    }
    // Blank and comment lines are dropped after being counted, so the numbers kept still match the
    // file.
    if (!parsed.words.empty()) script.lines.push_back(std::move(parsed));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return script;
}

std::optional<double> ParseDecimal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  std::size_t digits = 0, fraction = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++fraction;
    if (fraction == 0) return std::nullopt;
  }
  // This also turns away "1e5", "inf" and "nan", which from_chars would take.
  if (i != text.size() || digits + fraction == 0) return std::nullopt;
  // from_chars reads a leading minus but not a plus. A digit was counted above, so text is not
  // empty.
  if (text[0] == '+') text.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<int> ParseWhole(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  int v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // A value too big for an int sets ec, and "12x" leaves p short of the end; both give nullopt.
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::string QuoteScenarioString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace frontend
