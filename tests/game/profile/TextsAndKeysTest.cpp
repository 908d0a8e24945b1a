// The text table with its bot names, the property keys and the stored-setting helpers, and how
// players and modes are named.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/core/PlayerPrefs.h"
#include "game/profile/GameMode.h"
#include "game/profile/GameTexts.h"
#include "game/profile/PlayerProperties.h"
#include "game/profile/PropertiesKeys.h"
#include "net/Value.h"
#include "tests/support/WorldFixture.h"

namespace {

// Pins down fixed data and the small helpers that read it: the text rows, the bot names, the
// property keys and the stored settings. Most of these checks need no world, as they compare
// constants or the results of plain calls. The stored-setting test runs in a world fixture, and
// its steps build on each other: it reads a key before anything is stored, stores a value and
// reads again.
TEST(GameTexts, RowsInOrderWithTheShownTexts) {
  const auto rows = GameTexts::Rows();
  ASSERT_EQ(rows.size(), 61u);  // 5 shown rows and 56 others (the two arrays are separate)
  const std::pair<const char*, const char*> shown[] = {
      {"Players", "Players"},
      {"IAMRUZEZUV", "D av Arozure"},
      {"COOPS", "Co-op"},
      {"LoadingLocalContent", "LOADING LOCAL GAME CONTENT..."},
      {"ConnectingToGameServer", "CONNECTING TO DOD SERVER..."},
  };
  for (std::size_t i = 0; i < std::size(shown); ++i) {
    EXPECT_EQ(rows[i].name, shown[i].first);
    EXPECT_EQ(rows[i].text, shown[i].second);
  }
  // The five shown rows take indices 0 to 4, so index 5 is the first row after them.
  EXPECT_EQ(rows[5].name, "CTF");
  EXPECT_EQ(rows[45].name, "FireTypeSingle");
  EXPECT_EQ(rows[46].name, "RoomsCreated");  // AntiStropicOptions, an array, sits between them
  EXPECT_EQ(rows.back().name, "TotalScore");
  std::set<std::string_view> names;
  for (const auto& row : rows) {
    EXPECT_FALSE(row.text.empty()) << row.name;
    // insert reports false for a name that is already in the set, so a row name used twice fails
    // here and is printed.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
  }
  EXPECT_EQ(GameTexts::Text("COOPS"), std::optional<std::string_view>("Co-op"));
  // RandomNames is an array of names and not a text row, so a lookup under that name finds
  // nothing.
  EXPECT_EQ(GameTexts::Text("RandomNames"), std::nullopt);
  EXPECT_EQ(GameTexts::AntiStropicOptions.size(), 3u);
}

TEST(GameTexts, EightySevenBotNamesInOrder) {
  const auto& n = GameTexts::RandomNames;
  ASSERT_EQ(n.size(), 87u);
  EXPECT_EQ(n[0], "John");
  EXPECT_EQ(n[5], "Angie");
  EXPECT_EQ(n[28], "Petroske");
  EXPECT_EQ(n[56], "Sthepen");
  EXPECT_EQ(n[72], "Rusell");
  EXPECT_EQ(n[86], "Bill");
  EXPECT_EQ(std::set<std::string_view>(n.begin(), n.end()).size(), 87u);  // no name twice
}

TEST(PlayerProperties, NamesOfPlayersAndModes) {
  EXPECT_EQ(PlayerProperties::NickNameAndRole("Rosa", std::nullopt), "Rosa");
  EXPECT_EQ(PlayerProperties::NickNameAndRole("Rosa", "Admin"), "<b>Admin</b> Rosa");
  EXPECT_EQ(PlayerProperties::GetName(GameMode::COOPS), "Co-op");
  EXPECT_EQ(PlayerProperties::GetName(GameMode::IAMRUZEZUV), "D av Arozure");
  // A number without a named mode is no error: it comes back as its digits.
  EXPECT_EQ(PlayerProperties::GetName(static_cast<GameMode>(7)), "7");
  EXPECT_EQ(GameModeName(GameMode::IAMRUZEZUV), "IAMRUZEZUV");
  GameMode m = GameMode::COOPS;
  EXPECT_TRUE(TryParseGameMode("IAMRUZEZUV", m));
  EXPECT_EQ(m, GameMode::IAMRUZEZUV);
  // Parsing is case-sensitive, and a failed parse leaves the output as it was, so m still holds
  // the mode from the successful call before.
  EXPECT_FALSE(TryParseGameMode("coops", m));
  EXPECT_EQ(m, GameMode::IAMRUZEZUV);
}

TEST(PropertiesKeys, MatchmakingKeyIsTheBooleanTrue) {
  // Used as a room property key, it must stay a bool key, distinct from any string key.
  net::Hashtable props{{PropertiesKeys::showInLobby, net::Value(true)},
                       {PropertiesKeys::GameModeKey, net::Value("COOPS")}};
  EXPECT_TRUE(props.Contains(net::PropertyKey(true)));
  EXPECT_FALSE(props.Contains(net::PropertyKey("true")));
  EXPECT_EQ(PropertiesKeys::KickPlayerEvent, 101);
}

class StoredSettingsTest : public hunt::test::WorldTest {};

TEST_F(StoredSettingsTest, UserKeysAndBoolPrefs) {
  // No player name is stored yet, so nothing stands before the dot. Once "Astrid" is stored the
  // same call gives another key, which means that coins are kept per name and a change of name
  // leads to a different entry.
  EXPECT_EQ(PropertiesKeys::UserCoins(), ".tarn.coins");
  engine::PlayerPrefs::SetString(PropertiesKeys::PlayerName, "Astrid");
  EXPECT_EQ(PropertiesKeys::UserCoins(), "Astrid.tarn.coins");
  EXPECT_EQ(PropertiesKeys::GetUniqueKey("x"), "Ruzezuv Studio.hunt.x");

  // Nothing is stored under the key yet, so the given default comes back, whichever it is.
  EXPECT_TRUE(PropertiesKeys::GetBoolPrefs(PropertiesKeys::SSAO, true));
  EXPECT_FALSE(PropertiesKeys::GetBoolPrefs(PropertiesKeys::SSAO, false));
  PropertiesKeys::SetBoolPrefs(PropertiesKeys::SSAO, false);
  // The default of -1 tells a stored 0 from a missing key.
  EXPECT_EQ(engine::PlayerPrefs::GetInt("tarn.settings.ssao", -1), 0);
  EXPECT_FALSE(PropertiesKeys::GetBoolPrefs(PropertiesKeys::SSAO, true));
  engine::PlayerPrefs::SetInt("tarn.settings.ssao", 2);
  EXPECT_FALSE(PropertiesKeys::GetBoolPrefs(PropertiesKeys::SSAO, true));  // true only when 1
  PropertiesKeys::SetBoolPrefs(PropertiesKeys::SSAO, true);
  EXPECT_EQ(engine::PlayerPrefs::GetInt("tarn.settings.ssao"), 1);
}

}  // namespace
