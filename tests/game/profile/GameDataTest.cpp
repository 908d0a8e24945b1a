// The game configuration: the shipped asset, loading at once and in the background, bad assets,
// player names, staff sign-in and the role tag.

#include <gtest/gtest.h>
#include <sodium.h>

#include <sstream>
#include <string>

#include "engine/core/Object.h"
#include "engine/core/World.h"
#include "game/profile/GameData.h"
#include "game/profile/HashPasswordCommand.h"
#include "tests/support/WorldFixture.h"

namespace {

// Follows GameData from its JSON asset to its use: loading, the fallback for bad input, then
// player names, staff sign-in and the role tag. Loader runs AsyncLoadData as a coroutine and
// records when it ends. The loaded configuration and its flags belong to the current world, and
// Instance keeps its first result until Unload, so a test registers its asset before that first
// call. The tests of names and sign-in build their data by hand with staff() and get hashes from
// RunHashPasswordCommand, which the last two tests drive directly.
class Loader : public engine::Component {
  HUNT_COMPONENT(Loader)
 public:
  engine::Routine Load() {
    // Waits for the inner routine to end, so `done` turns true once AsyncLoadData has finished,
    // whether it had to wait for a load or found the data present.
    co_await StartCoroutine(GameData::AsyncLoadData());
    done = true;
  }
  bool done = false;
};

// The comparison relies on LogLevel values rising with severity, so asking for Warning also finds
// anything worse.
bool loggedAtLeast(engine::World& w, engine::LogLevel level) {
  for (const auto& line : w.log().captured())
    if (line.level >= level) return true;
  return false;
}

class GameDataTest : public hunt::test::WorldTest {};

TEST_F(GameDataTest, ShippedAssetLoadsAtOnce) {
  EXPECT_FALSE(GameData::isDataCached);
  GameData* data = GameData::Instance();
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(GameData::isDataCached);
  EXPECT_EQ(GameData::Instance(), data);  // held, not loaded again
  // The log is checked because the defaults could hide an asset that failed to load: a malformed
  // one also gives version "1.0" and four players.
  EXPECT_FALSE(loggedAtLeast(world(), engine::LogLevel::Warning));

  // The menu's mode choice needs co-op first and "D av Arozure" second, both enabled.
  ASSERT_GE(data->m_GameModesAvailables.size(), 2u);
  EXPECT_EQ(data->m_GameModesAvailables[0].m_GameMode, GameMode::COOPS);
  EXPECT_TRUE(data->m_GameModesAvailables[0].isEnabled);
  EXPECT_EQ(data->m_GameModesAvailables[1].m_GameMode, GameMode::IAMRUZEZUV);
  EXPECT_EQ(data->m_GameModesAvailables[1].ModeName, "D av Arozure");
  EXPECT_TRUE(data->m_GameModesAvailables[1].isEnabled);
  EXPECT_EQ(data->maxPlayersInRoom, 4);
  EXPECT_EQ(data->GameVersion, "1.0");
  EXPECT_FALSE(data->Player1.empty());
  EXPECT_FALSE(data->Player2.empty());
  EXPECT_FALSE(data->SpactatePlayer.empty());
  EXPECT_EQ(data->RuzezuvBots.size(), 3u);  // one per creature id 0, 1, 2
  EXPECT_EQ(data->FPSBots.size(), 3u);      // enough to fill a room of four
  EXPECT_EQ(data->Team1Color, engine::Color(0, 0, 1, 1));
}

TEST_F(GameDataTest, LoadsInTheBackground) {
  // Both values differ from the defaults "1.0" and 4, so they can only have come from this text.
  world().resources().Register("GameData", R"({"GameVersion": "2.5", "maxPlayersInRoom": 3})");
  auto* loader = engine::GameObject::Create("loader")->AddComponent<Loader>();
  loader->StartCoroutine(loader->Load());
  // StartCoroutine runs the routine up to its first wait, so the caching flag is already set
  // before any frame has passed.
  EXPECT_TRUE(GameData::isCaching);
  EXPECT_FALSE(GameData::isDataCached);
  // Code that calls Instance during a background load gets null and has to be ready for it.
  EXPECT_EQ(GameData::Instance(), nullptr);  // no second, blocking load while one runs

  // The limit of five frames turns a load that never ends into a failed assertion instead of a
  // hang.
  for (int i = 0; i < 5 && !loader->done; ++i) frames(1);
  ASSERT_TRUE(loader->done);
  EXPECT_FALSE(GameData::isCaching);
  EXPECT_TRUE(GameData::isDataCached);
  ASSERT_NE(GameData::Instance(), nullptr);
  EXPECT_EQ(GameData::Instance()->GameVersion, "2.5");
  EXPECT_EQ(GameData::Instance()->maxPlayersInRoom, 3);

  // Already loaded: the routine ends at once.
  loader->done = false;
  loader->StartCoroutine(loader->Load());
  // No frame runs between the start and this check, so neither the loader's routine nor the inner
  // one may wait when the data is present.
  EXPECT_TRUE(loader->done);
}

TEST_F(GameDataTest, LoadFinishedAfterItsRoutineStoppedIsStillTaken) {
  world().resources().Register("GameData", R"({"GameVersion": "3.0"})");
  auto* go = engine::GameObject::Create("loader");
  auto* loader = go->AddComponent<Loader>();
  loader->StartCoroutine(loader->Load());
  // The routine that awaited the load goes away with its object, so it cannot be the one to hand
  // over the result.
  engine::Object::Destroy(go);  // the scene changed before the load finished
  frames(3);
  // Version "3.0" shows that the registered asset was taken, not the defaults.
  ASSERT_NE(GameData::Instance(), nullptr);
  EXPECT_EQ(GameData::Instance()->GameVersion, "3.0");
  // If this flag stayed set, Instance would go on answering null as it does during a load.
  EXPECT_FALSE(GameData::isCaching);
}

TEST_F(GameDataTest, EachDeviceHoldsItsOwnAndUnloadForgets) {
  world().resources().Register("GameData", R"({"GameVersion": "A"})");
  EXPECT_EQ(GameData::Instance()->GameVersion, "A");
  GameData::Instance()->maxPlayersInRoom = 2;  // changed in memory by the menu
  {
    engine::World other;
    engine::WorldScope scope(other);
    other.resources().Register("GameData", R"({"GameVersion": "B"})");
    EXPECT_EQ(GameData::Instance()->GameVersion, "B");
    // Asset "B" does not name this field, so it has the default 4. The 2 set in the outer world
    // does not show through.
    EXPECT_EQ(GameData::Instance()->maxPlayersInRoom, 4);
  }
  EXPECT_EQ(GameData::Instance()->maxPlayersInRoom, 2);
  // Drops the copy in memory and with it the menu's change; the next Instance call reads the asset
  // again, so 2 goes back to 4.
  GameData::Unload();
  EXPECT_FALSE(GameData::isDataCached);
  EXPECT_EQ(GameData::Instance()->maxPlayersInRoom, 4);
}

TEST_F(GameDataTest, MalformedAssetGivesTheDefaultsAndSaysSo) {
  // Three ways to be unusable: JSON that breaks off, valid JSON that is not an object, and no text
  // at all.
  const char* broken[] = {R"({"GameVersion": )", "[1, 2, 3]", ""};
  for (const char* text : broken) {
    // A new world for each text, since a loaded configuration is held and a message logged for one
    // text would satisfy the check for the next.
    engine::World w;
    engine::WorldScope scope(w);
    w.resources().Register("GameData", text);
    GameData* data = GameData::Instance();
    ASSERT_NE(data, nullptr) << text;
    EXPECT_EQ(data->GameVersion, "1.0");
    EXPECT_EQ(data->maxPlayersInRoom, 4);
    // The default configuration has no game modes, unlike the shipped asset, so code that indexes
    // the list has to check its size first.
    EXPECT_TRUE(data->m_GameModesAvailables.empty());
    EXPECT_EQ(data->Team2Name, "Recon");
    EXPECT_EQ(data->Team2Color, engine::Color(0, 1, 0, 1));
    EXPECT_TRUE(w.log().ContainsText("GameData: the configuration asset \"GameData\" is not")) << text;
    EXPECT_TRUE(w.log().ContainsText("using the default configuration")) << text;
  }
}

TEST_F(GameDataTest, FieldOfTheWrongTypeKeepsItsDefault) {
  // Each field is judged alone. The number for GameVersion, 300 players, the two-part colour and
  // the text for AFKTimeLimit are refused, while Lock60FPS beside them is still taken.
  world().resources().Register("GameData", R"({
    "GameVersion": 7, "maxPlayersInRoom": 300, "Team1Color": [1, 0], "AFKTimeLimit": "long",
    "Lock60FPS": false, "Team2Color": [0.5, 0.5, 0.5],
    "m_GameModesAvailables": [{"ModeName": "x", "m_GameMode": "SOLO"}, 5, {"m_GameMode": 1, "isEnabled": false}]
  })");
  GameData* data = GameData::Instance();
  EXPECT_EQ(data->GameVersion, "1.0");
  EXPECT_EQ(data->maxPlayersInRoom, 4);
  EXPECT_EQ(data->Team1Color, engine::Color(0, 0, 1, 1));
  EXPECT_FLOAT_EQ(data->AFKTimeLimit, 60.0f);
  EXPECT_FALSE(data->Lock60FPS);
  // Three components are enough for a colour; alpha is then 1. Two, as in Team1Color, are not.
  EXPECT_EQ(data->Team2Color, engine::Color(0.5f, 0.5f, 0.5f, 1));
  // The bare 5 is dropped without leaving a gap, so three entries in the asset become two, and the
  // third is found at index 1.
  ASSERT_EQ(data->m_GameModesAvailables.size(), 2u);
  // An unknown mode name does not discard its entry, which stays in the list with the default
  // mode.
  EXPECT_EQ(data->m_GameModesAvailables[0].m_GameMode, GameMode::COOPS);
  // The mode may also be given as a number, here 1.
  EXPECT_EQ(data->m_GameModesAvailables[1].m_GameMode, GameMode::IAMRUZEZUV);
  EXPECT_FALSE(data->m_GameModesAvailables[1].isEnabled);
  EXPECT_TRUE(world().log().Contains("GameData: \"GameVersion\" should be a string; keeping its default"));
  EXPECT_TRUE(world().log().Contains(
      "GameData: \"maxPlayersInRoom\" should be a whole number from 0 to 255; keeping its default"));
  EXPECT_TRUE(world().log().ContainsText("m_GameModesAvailables[0].\"m_GameMode\" should be"));
  // Messages count positions in the asset, so [1] here is the dropped 5 and not the element at
  // index 1 of the loaded list.
  EXPECT_TRUE(world().log().ContainsText("\"m_GameModesAvailables\"[1] should be an object; skipped"));
}

// Neither account has a password hash, so sign-in fails until a test sets one. The second keeps
// the default role, which RolePrefix shows as Moderator.
GameData staff() {
  GameData d;
  GameTeamInfo admin;
  admin.UserName = "Admin";
  admin.m_Role = GameTeamInfo::Role::Admin;
  admin.m_Color = engine::Color(1, 0, 0, 1);
  GameTeamInfo mod;
  mod.UserName = "Mod[1]";
  mod.m_Color = engine::Color(1, 0.6f, 0, 0.5f);
  d.GameTeam = {admin, mod};
  return d;
}

// Staff names are compared first, then the forbidden characters are looked for, and whatever
// remains is allowed. "Mod[1]" is therefore reserved, while "Hunter[1]" is forbidden for its
// bracket. An empty name passes both steps.
TEST_F(GameDataTest, PlayerNames) {
  struct Case {
    const char* name;
    int result;
  };
  const Case cases[] = {
      {"Admin", GameData::NameReserved},      {"Mod[1]", GameData::NameReserved},  // staff name wins over "["
      {"admin", GameData::NameAllowed},       {"ADMIN", GameData::NameAllowed},    // case-sensitive
      {"Hunter[1]", GameData::NameForbidden}, {"{x}", GameData::NameForbidden},
      {"Hunter", GameData::NameAllowed},      {"", GameData::NameAllowed},
  };
  GameData d = staff();
  for (const auto& c : cases) EXPECT_EQ(d.CheckPlayerName(c.name), c.result) << c.name;
}

TEST_F(GameDataTest, AllowedNameSignsTheStaffAccountOut) {
  // CheckPlayerName is more than a query: an allowed name clears CurrentTeamUser, while a reserved
  // or forbidden one leaves it alone. Calling it just to test a name can therefore end a staff
  // session.
  GameData d = staff();
  d.CurrentTeamUser = d.GameTeam[0];
  EXPECT_EQ(d.CheckPlayerName("Admin"), GameData::NameReserved);
  EXPECT_EQ(d.CheckPlayerName("x[y"), GameData::NameForbidden);
  EXPECT_TRUE(d.CurrentTeamUser.has_value());
  EXPECT_EQ(d.CheckPlayerName("Hunter"), GameData::NameAllowed);
  EXPECT_FALSE(d.CurrentTeamUser.has_value());
}

TEST_F(GameDataTest, RolePrefix) {
  GameData d = staff();
  // Empty when nobody is signed in. Otherwise the tag begins with its own space, so it can follow
  // a name directly.
  EXPECT_EQ(d.RolePrefix(), "");
  d.CurrentTeamUser = d.GameTeam[0];
  EXPECT_EQ(d.RolePrefix(), " <color=#FF0000FF>[Admin]</color>");
  d.CurrentTeamUser = d.GameTeam[1];
  // Each component becomes two hex digits out of 255: 0.6 gives 153, which is 99, and 0.5 gives
  // 127.5, rounded up to 128, which is 80.
  EXPECT_EQ(d.RolePrefix(), " <color=#FF990080>[Moderator]</color>");
}

std::string hashOf(const std::string& password) {
  std::istringstream in(password + "\n");
  std::ostringstream out, err;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
  // compile in a function that returns a string.
  EXPECT_EQ(RunHashPasswordCommand({}, in, out, err), 0) << err.str();
  std::string hash = out.str();
  // The command ends its output with a line break, which is not part of the hash and has to go
  // before the string is stored.
  if (!hash.empty() && hash.back() == '\n') hash.pop_back();
  return hash;
}

TEST_F(GameDataTest, StaffSignInChecksTheHash) {
  GameData d = staff();
  d.GameTeam[0].PasswordHash = hashOf("correct horse");
  // The copy brings the hash along, so the next two lines give it its own password and role. As
  // both entries are called "Admin", the role is what shows which one signed in.
  d.GameTeam.push_back(d.GameTeam[0]);  // a second "Admin" entry, with another password
  d.GameTeam[2].PasswordHash = hashOf("other");
  d.GameTeam[2].m_Role = GameTeamInfo::Role::Moderator;

  EXPECT_FALSE(d.CheckPasswordUse("Admin", "wrong"));
  EXPECT_FALSE(d.CurrentTeamUser.has_value());
  EXPECT_FALSE(d.CheckPasswordUse("Mod[1]", ""));  // an account without a hash cannot sign in
  // The password is right, but the account name is compared with case, as in CheckPlayerName.
  EXPECT_FALSE(d.CheckPasswordUse("admin", "correct horse"));
  EXPECT_FALSE(d.CurrentTeamUser.has_value());

  EXPECT_TRUE(d.CheckPasswordUse("Admin", "correct horse"));
  ASSERT_TRUE(d.CurrentTeamUser.has_value());
  EXPECT_EQ(d.CurrentTeamUser->m_Role, GameTeamInfo::Role::Admin);
  // A failed attempt leaves the signed-in account as it was.
  EXPECT_FALSE(d.CheckPasswordUse("Admin", "correct horse "));
  // The trailing space made it a different password: input is not trimmed before it is checked.
  EXPECT_EQ(d.CurrentTeamUser->m_Role, GameTeamInfo::Role::Admin);
  // The first entry whose name and password both match.
  EXPECT_TRUE(d.CheckPasswordUse("Admin", "other"));
  // "other" does not match the hash of the first "Admin", so the search goes on to the third
  // entry, which replaces the account signed in before.
  EXPECT_EQ(d.CurrentTeamUser->m_Role, GameTeamInfo::Role::Moderator);
}

TEST_F(GameDataTest, AssetNeverTakesAClearTextPassword) {
  world().resources().Register("GameData", R"({"GameTeam": [
    {"UserName": "Boss", "m_Role": "Admin", "Password": "hunter2"},
    {"UserName": "Chief", "PasswordHash": "hunter2"}]})");
  // Both accounts survive loading and only their passwords are refused. "Boss" uses a field that
  // is not accepted, and the hash given for "Chief" is not one, so both end up with an empty hash
  // and cannot sign in.
  GameData* data = GameData::Instance();
  ASSERT_EQ(data->GameTeam.size(), 2u);
  EXPECT_EQ(data->GameTeam[0].m_Role, GameTeamInfo::Role::Admin);
  EXPECT_TRUE(data->GameTeam[0].PasswordHash.empty());
  EXPECT_TRUE(data->GameTeam[1].PasswordHash.empty());
  EXPECT_FALSE(data->CheckPasswordUse("Boss", "hunter2"));
  EXPECT_FALSE(data->CheckPasswordUse("Chief", "hunter2"));
  EXPECT_TRUE(world().log().ContainsText("staff account \"Boss\" holds a clear-text \"Password\"; it is ignored"));
  EXPECT_TRUE(world().log().ContainsText("staff account \"Chief\" has no valid password hash"));
  EXPECT_EQ(data->CheckPlayerName("Boss"), GameData::NameReserved);  // the name stays reserved
}

TEST(HashPasswordCommand, HashesOneLineOfStandardInput) {
  // sodium_init returns 1 when the library is already initialised and -1 on failure, so anything
  // from 0 up will do.
  ASSERT_GE(sodium_init(), 0);
  // The first line ends in a carriage return and a line feed; neither may become part of the
  // password.
  std::istringstream in("s3cret pass\r\nignored second line\n");
  std::ostringstream out, err;
  ASSERT_EQ(RunHashPasswordCommand({}, in, out, err), 0) << err.str();
  std::string hash = out.str();
  ASSERT_FALSE(hash.empty());
  EXPECT_EQ(hash.back(), '\n');
  hash.pop_back();
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  EXPECT_EQ(hash.find("s3cret"), std::string::npos);
  // 11 is the length of "s3cret pass". The next check adds the carriage return as a twelfth
  // character and must fail, which proves it was removed before hashing.
  EXPECT_EQ(crypto_pwhash_str_verify(hash.c_str(), "s3cret pass", 11), 0);
  EXPECT_NE(crypto_pwhash_str_verify(hash.c_str(), "s3cret pass\r", 12), 0);
  // Returns 0 when the hash was made with exactly these limits, so a change of cost in the command
  // has to be matched here.
  EXPECT_EQ(crypto_pwhash_str_needs_rehash(hash.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                           crypto_pwhash_MEMLIMIT_INTERACTIVE),
            0);
}

TEST(HashPasswordCommand, UsageAndRefusals) {
  struct Case {
    std::vector<std::string> args;
    const char* input;
    int status;
    const char* errText;
  };
  // An empty line counts as no password, just like input that ends at once. An argument is refused
  // even though a password waits on standard input.
  const Case cases[] = {
      {{"--help"}, "", 0, ""},
      {{"my-password"}, "x\n", 2, "never from the command line"},
      {{}, "", 2, "no password on standard input"},
      {{}, "\n", 2, "no password on standard input"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out, err;
    EXPECT_EQ(RunHashPasswordCommand(c.args, in, out, err), c.status) << c.input;
    // An empty errText is found in any string, so this check says nothing about the help row; the
    // status and the usage text cover that one.
    EXPECT_NE(err.str().find(c.errText), std::string::npos) << err.str();
    // Help goes to standard output. A refusal leaves it empty, so output sent to a file never
    // holds an error message in place of a hash.
    if (c.status == 0)
      EXPECT_NE(out.str().find("usage: hash-password"), std::string::npos);
    else
      EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
