/*
 * Checks the text layer of scenario scripts without running any: splitting a script into words,
 * reading decimal numbers and parsing object references. The tests are mostly tables of input and
 * expected result, and the loop prints the input on failure so that the broken row can be found.
 * Failures are expected results too. The splitter hands back an error with a line and message,
 * ParseDecimal an empty optional, and ParseRef an empty result plus text in its error argument.
 */
#include <gtest/gtest.h>

#include "frontend/scenario/ScenarioRefs.h"
#include "frontend/scenario/ScenarioSyntax.h"

using frontend::ParseDecimal;
using frontend::ParseRef;
using frontend::RefStep;
using frontend::SplitScenario;

namespace {

// Words of a one-line script, quoted ones marked with <...>.
std::vector<std::string> Words(const std::string& line) {
  auto script = SplitScenario(line);
  std::vector<std::string> out;
  // A failed split becomes a single "error: ..." word, so one table can hold good and bad lines
  // alike. The error is checked first, which means words read before it are not returned.
  if (script.error) return {"error: " + script.error->message};
  // The words of the script's lines run into one list. The brackets keep a quoted empty string
  // visible as <> and show that "two words" stayed one word.
  for (const auto& l : script.lines)
    for (const auto& w : l.words) out.push_back(w.quoted ? "<" + w.text + ">" : w.text);
  return out;
}

TEST(ScenarioSyntax, LinesSplitIntoWordsStringsAndComments) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"advance 1.5", {"advance", "1.5"}},
      {"  expect   text  #Label \t \"two words\"  ", {"expect", "text", "#Label", "<two words>"}},
      {"expect text X \"say \\\"hi\\\" \\\\o/\"", {"expect", "text", "X", "<say \"hi\" \\o/>"}},
      {"expect text X \"\"", {"expect", "text", "X", "<>"}},
      {"# a comment line", {}},
      {"## also a comment", {}},
      {"advance 2 # wait for it", {"advance", "2"}},
      {"advance 2 #", {"advance", "2"}},
      {"expect active #Panel true", {"expect", "active", "#Panel", "true"}},
      {"expect text X \"# not a comment\"", {"expect", "text", "X", "<# not a comment>"}},
      {"press \"#Main Camera\"", {"press", "<#Main Camera>"}},
      {"", {}},
      {"expect text X \"open", {"error: the string is not closed with a double quote"}},
      {"expect text X \"bad \\n escape\"", {"error: a string may only escape \\\" and \\\\"}},
      {"expect text X \"a\"b", {"error: a string must be followed by a space or the end of the line"}},
      {"expect text X a\"b\"", {"error: a double quote inside a word: quote the whole word"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Words(c.line), c.words) << c.line;
}

TEST(ScenarioSyntax, LineNumbersCountBlankAndCommentLines) {
  // Counted from 1, the six lines are device, blank, comment, advance, blank, expect. Three carry
  // words, and they must keep the numbers 1, 4 and 6 so that messages point at the right place in
  // the script. Two lines end in \r\n, and the source check below shows that the \r is dropped.
  auto script = SplitScenario("device A\n\n# note\r\nadvance 1\r\n\nexpect scene Menu");
  ASSERT_FALSE(script.error);
  ASSERT_EQ(script.lines.size(), 3u);
  EXPECT_EQ(script.lines[0].number, 1);
  EXPECT_EQ(script.lines[1].number, 4);
  EXPECT_EQ(script.lines[1].source, "advance 1");
  EXPECT_EQ(script.lines[2].number, 6);

  auto bad = SplitScenario("device A\nexpect text X \"open\nadvance 1");
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error->line, 2);
}

TEST(ScenarioSyntax, NumbersAreDecimal) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {{"1", 1},
               {"-2", -2},
               {"+3", 3},
               {"0.25", 0.25},
               {".5", 0.5},
               {"10.", std::nullopt},
               {"1e3", std::nullopt},
               {"0x10", std::nullopt},
               {"", std::nullopt},
               {"-", std::nullopt},
               {"nan", std::nullopt},
               {"inf", std::nullopt},
               {"1.2.3", std::nullopt},
               {"1,5", std::nullopt}};
  // Exact comparison of doubles is sound here because 0.25 and 0.5 have exact binary forms. A new
  // row such as 0.1 would rely on the parser rounding just as the compiler does.
  for (const Case& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << c.text;
}

TEST(ScenarioRefs, ParseEveryForm) {
  std::string error;
  // This splits into type UIManager, object HUD and five steps: field RuzEzuvHealth, entry 2,
  // child number 0, child named Fill, field text. After a slash, digits mean a position and other
  // text a name.
  auto r = ParseRef("UIManager@HUD.RuzEzuvHealth[2]/0/Fill.text", error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->type, "UIManager");
  EXPECT_EQ(r->on, "HUD");
  // The size is asserted, not just expected, because the lines below index into the steps.
  ASSERT_EQ(r->steps.size(), 5u);
  EXPECT_EQ(r->steps[0].kind, RefStep::Kind::Field);
  EXPECT_EQ(r->steps[1].kind, RefStep::Kind::Entry);
  EXPECT_EQ(r->steps[1].index, 2);
  EXPECT_EQ(r->steps[2].kind, RefStep::Kind::ChildIndex);
  EXPECT_EQ(r->steps[3].kind, RefStep::Kind::ChildName);
  EXPECT_EQ(r->steps[3].name, "Fill");
  EXPECT_EQ(r->steps[4].name, "text");

  r = ParseRef("NetworkPlayer[1]._fpsPlayer.hitPoints", error);
  ASSERT_TRUE(r) << error;
  // An index right after the type is stored as the ordinal and is not a step, so only the two
  // fields are counted below.
  EXPECT_EQ(r->ordinal, 1);
  EXPECT_EQ(r->steps.size(), 2u);

  r = ParseRef("#Scene_03_Terrain.v1/Child 2", error);  // '#' names run to the next '/'
  ASSERT_TRUE(r) << error;
  EXPECT_TRUE(r->byName);
  EXPECT_EQ(r->type, "Scene_03_Terrain.v1");
  EXPECT_EQ(r->steps[0].name, "Child 2");
}

TEST(ScenarioRefs, MalformedReferencesSayWhy) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "'' is not a reference: it starts with a type name or #NAME"},
      {"#", "'#' must be followed by an object name"},
      {"9Lives", "'9Lives' is not a reference: it starts with a type name or #NAME"},
      {"UIManager[", "an index is not closed with ']'"},
      {"UIManager[-1]", "'-1' is not an index (a whole number from 0)"},
      {"UIManager[x].a", "'x' is not an index (a whole number from 0)"},
      {"UIManager@", "'@' must be followed by an object name"},
      {"UIManager.", "'.' at position 10 of 'UIManager.' must be followed by a field name"},
      {"UIManager/", "'/' in 'UIManager/' must be followed by a child number or name"},
      {"UIManager.a b", "unexpected ' ' at position 11 of 'UIManager.a b'"},
  };
  for (const Case& c : cases) {
    // A fresh string for each row, so a message left by the row before cannot satisfy the check.
    std::string error;
    EXPECT_FALSE(ParseRef(c.text, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
