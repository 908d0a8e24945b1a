// The profile over the stored preferences: defaults, clamps, read rules, keyed families,
// flushing, survival across a restart, and the per-device mode and reward event.

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/PlayerPrefs.h"
#include "engine/core/World.h"
#include "engine/prefs/PrefsStore.h"
#include "game/profile/Constants.h"
#include "tests/support/WorldFixture.h"

namespace {

using engine::PlayerPrefs;

// Checks the profile accessors of Constants from both sides: a value goes in through a setter and
// is looked up as a raw PlayerPrefs entry, or goes in raw and is read back through a getter.
// Repetitive cases sit in tables whose failure message names the key. The accessors act on the
// world that is current, so a test that builds its own world enters a WorldScope before calling
// them. ProfileFileTest puts the store in a database file, which lets a second world on the same
// path stand for the next run of the game.
class ConstantsTest : public hunt::test::WorldTest {};

// Nothing is stored yet, so each value is the default its getter supplies. Several are not zero
// (coins, equipped weapon, weapon count, volume, sensitivity, the rewarded button), and a getter
// that fell back to plain 0 would fail here.
TEST_F(ConstantsTest, FreshInstallation) {
  EXPECT_EQ(Constants::Coins(), 1000);
  EXPECT_EQ(Constants::CurrentWeaponEquipped(), 1);
  EXPECT_EQ(Constants::CharacterEquipped(), 0);
  EXPECT_EQ(Constants::WeaponCount(), 1);
  EXPECT_TRUE(Constants::EnableRewardedBtn());
  EXPECT_FALSE(Constants::PlayedGameOnce());
  EXPECT_FALSE(Constants::IsGameplayTutorialComplete());
  EXPECT_FALSE(Constants::IsTutorialTwoComplete());
  EXPECT_FALSE(Constants::PlayTutorialHuntOnline());
  EXPECT_FALSE(Constants::IsSinglePlayer());
  EXPECT_FALSE(Constants::NightVisionGogglesPurchased());
  EXPECT_FALSE(Constants::IsAutoRegion());
  EXPECT_FLOAT_EQ(Constants::Volume(), 1.0f);
  EXPECT_FLOAT_EQ(Constants::Sensitivity(), 2.0f);
  EXPECT_EQ(Constants::HungerItem() + Constants::ThirstItem() + Constants::Medkit() + Constants::Trap() +
                Constants::Meatbait(),
            0);
  // CurrentWeaponEquipped() is 1 on a new profile, yet IsWeaponEquipped(1) is false: the number
  // and the per-weapon flags are separate entries, and neither is worked out from the other.
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(Constants::IsWeaponPurchased(i)) << i;
    EXPECT_FALSE(Constants::IsWeaponEquipped(i)) << i;
    EXPECT_FALSE(Constants::IsCharacterPurchased(i)) << i;
  }
  // With nothing stored for weapon 7 the getter gives 12, or the caller's own fallback when a
  // second argument is passed.
  EXPECT_EQ(Constants::GetWeaponAmmo(7), 12);
  EXPECT_EQ(Constants::GetWeaponAmmo(7, 40), 40);
  EXPECT_FALSE(Constants::GetObjectiveStatus(1, 1));
  // Reading never writes a default into the store.
  EXPECT_TRUE(world().prefs().List().empty());
}

// What a write of `value` leaves under the key.
struct ClampCase {
  const char* key;
  std::function<void(int)> set;
  int value;
  int stored;
};

// The floor depends on the key. The equipped weapon stops at 1, so -3 becomes 1, while the other
// negative rows end at 0. Values above the floor, such as 250 coins, go in unchanged.
TEST_F(ConstantsTest, CountWritesAreClamped) {
  const ClampCase cases[] = {
      {"Coins", Constants::SetCoins, -5, 0},
      {"Coins", Constants::SetCoins, 250, 250},
      {"_CurrentWeaponEquipped", Constants::SetCurrentWeaponEquipped, 0, 1},
      {"_CurrentWeaponEquipped", Constants::SetCurrentWeaponEquipped, 1, 1},
      {"_CurrentWeaponEquipped", Constants::SetCurrentWeaponEquipped, -3, 1},
      {"_CurrentWeaponEquipped", Constants::SetCurrentWeaponEquipped, 4, 4},
      {"_CharacterEquipped", Constants::SetCharacterEquipped, -1, 0},
      {"_CharacterEquipped", Constants::SetCharacterEquipped, 2, 2},
      {"WeaponCount", Constants::SetWeaponCount, -1, 0},
      {"HungerItem", Constants::SetHungerItem, -2, 0},
      {"ThirstItem", Constants::SetThirstItem, -2, 0},
      {"Medkit", Constants::SetMedkit, -2, 0},
      {"Trap", Constants::SetTrap, 3, 3},
      {"Meatbait", Constants::SetMeatbait, -9, 0},
  };
  for (const auto& c : cases) {
    c.set(c.value);
    // The raw read shows that the clamp happens on writing, not on reading. No row expects -100,
    // so a setter that wrote nothing, or wrote to another key, cannot pass by way of the fallback.
    EXPECT_EQ(PlayerPrefs::GetInt(c.key, -100), c.stored) << c.key << " <- " << c.value;
  }
}

// How a raw stored int reads back through each flag accessor.
struct FlagCase {
  const char* key;
  // Holds plain getters as well as lambdas that fix the index of a keyed family, so both fit in
  // one table.
  std::function<bool()> get;
  int stored;
  bool expected;
};

// Two read rules exist side by side. The three tutorial flags are true for any nonzero value
// tried, even -1; the others are true for exactly 1. A stored 2 tells them apart: true for
// "GameplayTutorial", false for "isSinglePlayer".
TEST_F(ConstantsTest, FlagsReadEitherExactlyOneOrNotZero) {
  const FlagCase cases[] = {
      {"GameplayTutorial", Constants::IsGameplayTutorialComplete, 2, true},
      {"GameplayTutorial", Constants::IsGameplayTutorialComplete, -1, true},
      {"TutorialTwo", Constants::IsTutorialTwoComplete, 2, true},
      {"_PlayTutorialHuntOnline", Constants::PlayTutorialHuntOnline, 7, true},
      {"isSinglePlayer", Constants::IsSinglePlayer, 2, false},
      {"isSinglePlayer", Constants::IsSinglePlayer, 1, true},
      {"playedGameOnce", Constants::PlayedGameOnce, 2, false},
      {"NightVisionGogglesPurchased", Constants::NightVisionGogglesPurchased, 2, false},
      {"IsAutoRegion", Constants::IsAutoRegion, 2, false},
      {"enableRewardedBtn", Constants::EnableRewardedBtn, 0, false},
      {"enableRewardedBtn", Constants::EnableRewardedBtn, 2, false},
      {"WeaponPurchased3", [] { return Constants::IsWeaponPurchased(3); }, 2, false},
      {"CharacterPurchased3", [] { return Constants::IsCharacterPurchased(3); }, 1, true},
      {"ObjectiveStatus_2_5", [] { return Constants::GetObjectiveStatus(2, 5); }, 1, true},
      {"ObjectiveStatus_2_5", [] { return Constants::GetObjectiveStatus(2, 5); }, 3, false},
  };
  for (const auto& c : cases) {
    // Written raw because the bool setters store just 1 or 0 and could not produce values such as
    // 2 or -1.
    PlayerPrefs::SetInt(c.key, c.stored);
    EXPECT_EQ(c.get(), c.expected) << c.key << " = " << c.stored;
  }
}

// 1 and 0 read the same under both rules of the previous test, so a written flag comes back
// correctly whichever rule its getter follows.
TEST_F(ConstantsTest, FlagWritesStoreOneOrZero) {
  const std::pair<const char*, std::function<void(bool)>> flags[] = {
      {"playedGameOnce", Constants::SetPlayedGameOnce},
      {"GameplayTutorial", Constants::SetIsGameplayTutorialComplete},
      {"TutorialTwo", Constants::SetIsTutorialTwoComplete},
      {"_PlayTutorialHuntOnline", Constants::SetPlayTutorialHuntOnline},
      {"isSinglePlayer", Constants::SetIsSinglePlayer},
      {"NightVisionGogglesPurchased", Constants::SetNightVisionGogglesPurchased},
      {"IsAutoRegion", Constants::SetIsAutoRegion},
      {"enableRewardedBtn", Constants::SetEnableRewardedBtn},
  };
  // True goes first so that false has to overwrite a 1. The -1 fallback separates a stored 0 from
  // a missing entry, which matters for "enableRewardedBtn", whose default is true.
  for (const auto& [key, set] : flags) {
    set(true);
    EXPECT_EQ(PlayerPrefs::GetInt(key, -1), 1) << key;
    set(false);
    EXPECT_EQ(PlayerPrefs::GetInt(key, -1), 0) << key;
  }
}

TEST_F(ConstantsTest, KeyedFamiliesUsePlainDecimalSuffixes) {
  // The amount comes first and the weapon index second, the reverse of the equip and purchase
  // setters. Swapped arguments would still compile.
  Constants::SetWeaponAmmo(30, 4);
  EXPECT_EQ(PlayerPrefs::GetInt("Weapon4"), 30);
  EXPECT_EQ(Constants::GetWeaponAmmo(4), 30);
  // A stored amount wins over the caller's fallback, so 99 is not used.
  EXPECT_EQ(Constants::GetWeaponAmmo(4, 99), 30);
  EXPECT_EQ(Constants::GetWeaponAmmo(7), 12);
  Constants::SetWeaponAmmo(-3, 12);  // ammunition is stored as given
  EXPECT_EQ(PlayerPrefs::GetInt("Weapon12"), -3);

  Constants::SetWeaponEquipStatus(3, true);
  EXPECT_TRUE(Constants::IsWeaponEquipped(3));
  EXPECT_EQ(PlayerPrefs::GetInt("_WeaponEquipped3"), 1);
  // Index 30 starts with the same digit as the equipped weapon 3, but its key is
  // "_WeaponEquipped30", a separate entry.
  EXPECT_FALSE(Constants::IsWeaponEquipped(30));

  Constants::SetWeaponPurchaseStatus(10, true);
  EXPECT_EQ(PlayerPrefs::GetInt("WeaponPurchased10"), 1);
  EXPECT_FALSE(Constants::IsWeaponPurchased(1));
  Constants::SetWeaponPurchaseStatus(10, false);
  // Taking a purchase back stores 0 and keeps the entry; if the key were removed, this read would
  // give -1.
  EXPECT_EQ(PlayerPrefs::GetInt("WeaponPurchased10", -1), 0);

  Constants::SetCharacterPurchaseStatus(2, true);
  EXPECT_EQ(PlayerPrefs::GetInt("CharacterPurchased2"), 1);

  Constants::SetObjectiveStatus(2, 5, 7);  // the int is stored unchanged
  EXPECT_EQ(PlayerPrefs::GetInt("ObjectiveStatus_2_5"), 7);
  // The getter accepts exactly 1, so a stored 7 reads as false although the entry exists.
  EXPECT_FALSE(Constants::GetObjectiveStatus(2, 5));
  Constants::SetObjectiveStatus(2, 5, 1);
  EXPECT_TRUE(Constants::GetObjectiveStatus(2, 5));
  // The underscore between the two numbers keeps pairs apart. Without it, 25 with 0 and 2 with 50
  // would both end in "250".
  EXPECT_FALSE(Constants::GetObjectiveStatus(25, 0));  // "ObjectiveStatus_25_0", not "_2_50"
}

// A stored entry keeps its type and is not converted on reading: text under "Coins" gives 1000,
// and an int 0 under "Volume" gives 1.0 rather than silence. Writing through the setter replaces
// the mistyped entry.
TEST_F(ConstantsTest, ValueOfAnotherTypeReadsAsTheDefault) {
  PlayerPrefs::SetString("Coins", "lots");
  EXPECT_EQ(Constants::Coins(), 1000);
  PlayerPrefs::SetInt("Volume", 0);
  EXPECT_FLOAT_EQ(Constants::Volume(), 1.0f);
  Constants::SetVolume(0.25f);
  EXPECT_FLOAT_EQ(Constants::Volume(), 0.25f);
}

TEST_F(ConstantsTest, TutorialConditions) {
  struct Case {
    bool online, gameplayDone, twoDone, running, pending;
  };
  // The columns follow the struct: online, gameplayDone, twoDone, then the two expected answers.
  // The first tutorial runs while online is set and gameplayDone is not; the second is pending
  // once gameplayDone is set and twoDone is not. In the last row gameplayDone alone is not enough,
  // because online is false.
  const Case cases[] = {
      {false, false, false, false, false}, {true, false, false, true, false},  {true, true, false, false, true},
      {true, true, true, false, false},    {false, true, false, false, false},
  };
  for (const auto& c : cases) {
    // The rows share one store, so all three flags are written each round; a skipped one would
    // keep its value from the row before.
    Constants::SetPlayTutorialHuntOnline(c.online);
    Constants::SetIsGameplayTutorialComplete(c.gameplayDone);
    Constants::SetIsTutorialTwoComplete(c.twoDone);
    EXPECT_EQ(Constants::GameplayTutorialRunning(), c.running) << c.online << c.gameplayDone << c.twoDone;
    EXPECT_EQ(Constants::SecondTutorialPending(), c.pending) << c.online << c.gameplayDone << c.twoDone;
  }
}

TEST_F(ConstantsTest, OnlineGameFollowsTheModeOfPlay) {
  EXPECT_EQ(static_cast<Constants::GameMode>(Constants::currentGameMode), Constants::GameMode::SinglePlayer);
  EXPECT_FALSE(Constants::IsOnlineGame());
  const std::pair<Constants::GameMode, bool> cases[] = {
      {Constants::GameMode::coops, true},
      {Constants::GameMode::IamRuzezuv, true},
      {Constants::GameMode::SinglePlayer, false},
  };
  // Single-player comes last, so the answer also has to go back to false after two online modes.
  for (const auto& [mode, online] : cases) {
    Constants::currentGameMode = mode;
    EXPECT_EQ(Constants::IsOnlineGame(), online) << static_cast<int>(mode);
  }
}

TEST_F(ConstantsTest, ModeAndRewardEventBelongToEachDevice) {
  Constants::currentGameMode = Constants::GameMode::coops;
  int first = 0;
  // This listener sits on the fixture's world. Its count stays 0 to the end, as the first Invoke
  // happens in another world and the second comes after the listener is removed.
  Constants::onRewardComplete->AddListener([&] { ++first; });

  engine::World other;
  {
    // Within this scope the same static names reach the state of `other`, which starts
    // single-player and without listeners. When the scope closes, the fixture's world is current
    // again with its co-op mode intact.
    engine::WorldScope scope(other);
    EXPECT_FALSE(Constants::IsOnlineGame());
    EXPECT_EQ(Constants::onRewardComplete->listenerCount(), 0u);
    Constants::onRewardComplete->Invoke();
  }
  EXPECT_EQ(first, 0);
  EXPECT_TRUE(Constants::IsOnlineGame());

  // The loadout pages replace every listener with their own.
  int second = 0;
  Constants::onRewardComplete->RemoveAllListeners();
  Constants::onRewardComplete->AddListener([&] { ++second; });
  Constants::onRewardComplete->Invoke();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

// A device whose preferences live in a database file.
class ProfileFileTest : public ::testing::Test {
 protected:
  ProfileFileTest() {
    // The process id and the test name keep test runs going on side by side out of each other's
    // directory.
    dir_ = std::filesystem::temp_directory_path() / ("hunt-profile-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id may have left. The directory is then absent
    // and the fixture does not create it, so that falls to PrefsStore::Open.
    std::filesystem::remove_all(dir_);
    path_ = (dir_ / "prefs.db").string();
  }
  // The worlds are locals of the test body and are gone before this runs, so the files are not
  // removed under a running device.
  ~ProfileFileTest() override { std::filesystem::remove_all(dir_); }
  // Each call opens the store afresh on the same path, so a later device knows of an earlier one
  // only what reached the file.
  std::unique_ptr<engine::World> device() {
    engine::WorldOptions o;
    o.prefs = engine::PrefsStore::Open(path_);
    return std::make_unique<engine::World>(std::move(o));
  }
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(ProfileFileTest, ProfileSurvivesARestart) {
  {
    // Declared before the scope that refers to it. At the closing brace the scope ends first and
    // the world is destroyed after it.
    auto w = device();
    engine::WorldScope scope(*w);
    // Each value written in this block differs from its default, for example 1750 coins against
    // 1000, so a lost entry cannot pass for a saved one.
    Constants::SetCoins(1750);
    Constants::SetIsGameplayTutorialComplete(true);
    Constants::SetCurrentWeaponEquipped(3);
    Constants::SetWeaponPurchaseStatus(3, true);
    Constants::SetWeaponAmmo(45, 3);
    Constants::SetSensitivity(3.5f);
    Constants::SetEnableRewardedBtn(false);
    Constants::currentGameMode = Constants::GameMode::IamRuzezuv;
  }  // the game quits
  auto w = device();
  engine::WorldScope scope(*w);
  EXPECT_EQ(Constants::Coins(), 1750);
  EXPECT_TRUE(Constants::IsGameplayTutorialComplete());
  EXPECT_EQ(Constants::CurrentWeaponEquipped(), 3);
  EXPECT_TRUE(Constants::IsWeaponPurchased(3));
  EXPECT_EQ(Constants::GetWeaponAmmo(3), 45);
  EXPECT_FLOAT_EQ(Constants::Sensitivity(), 3.5f);
  EXPECT_FALSE(Constants::EnableRewardedBtn());
  // The mode of play is not stored: a new run starts single-player.
  EXPECT_FALSE(Constants::IsOnlineGame());
}

TEST_F(ProfileFileTest, ObjectiveStatusIsOnDiskAtOnce) {
  auto w = device();
  engine::WorldScope scope(*w);
  Constants::SetObjectiveStatus(3, 1, 1);
  // Another reader of the database sees it while the game is still running.
  auto reader = engine::PrefsStore::Open(path_);
  // The first world is still alive, so nothing done at shutdown can explain the value: it has to
  // be in the file by the time the setter returns.
  EXPECT_EQ(reader->GetInt("ObjectiveStatus_3_1", -1), 1);
}

}  // namespace
