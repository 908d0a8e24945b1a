/*
 * Keeps the player's progress, settings and inventory in the engine's stored preferences, behind
 * typed static accessors. Nothing is cached here: a getter reads the preference on each call and
 * supplies a default when the key is absent, so a setter's value is seen by the next read. Counts
 * pass through a lower bound on writing, and flags are stored as 1 or 0. Per-weapon, per-character
 * and per-objective values use keys built from their indices. The conditions at the end combine
 * the tutorial flags, while the online check looks at the current game mode and no preference.
 */
#include "game/profile/Constants.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/core/PlayerPrefs.h"

using engine::PlayerPrefs;

namespace {

// These strings identify data already stored on players' devices. Changing one, even its case or
// leading underscore, makes the old value unreachable and its getter return the default.
constexpr const char* kCoins = "Coins";
constexpr const char* kPlayedGameOnce = "playedGameOnce";
constexpr const char* kGameplayTutorial = "GameplayTutorial";
constexpr const char* kTutorialTwo = "TutorialTwo";
constexpr const char* kPlayTutorialHuntOnline = "_PlayTutorialHuntOnline";
constexpr const char* kIsSinglePlayer = "isSinglePlayer";
constexpr const char* kVolume = "Volume";
constexpr const char* kSensitivity = "Sensitivity";
constexpr const char* kHungerItem = "HungerItem";
constexpr const char* kThirstItem = "ThirstItem";
constexpr const char* kMedkit = "Medkit";
constexpr const char* kTrap = "Trap";
constexpr const char* kMeatbait = "Meatbait";
constexpr const char* kNightVisionGoggles = "NightVisionGogglesPurchased";
constexpr const char* kCurrentWeaponEquipped = "_CurrentWeaponEquipped";
constexpr const char* kWeaponCount = "WeaponCount";
constexpr const char* kCharacterEquipped = "_CharacterEquipped";
constexpr const char* kIsAutoRegion = "IsAutoRegion";
constexpr const char* kEnableRewardedBtn = "enableRewardedBtn";

int flag(bool value) { return value ? 1 : 0; }
// The two ways a stored flag is read: some flags count only an exact 1, others any non-zero.
bool isOne(const char* key, int fallback) { return PlayerPrefs::GetInt(key, fallback) == 1; }
// For built keys the fallback is fixed at 0, so an item that was never stored reads as false.
bool isOne(const std::string& key) { return PlayerPrefs::GetInt(key, 0) == 1; }
// Any other number counts as true here: a stored 2 passes this test but fails `isOne`.
bool notZero(const char* key) { return PlayerPrefs::GetInt(key, 0) != 0; }
// Negative counts are stored as 0, so spending 30 from 20 leaves 0 and not -10. There is no upper
// limit.
void setCount(const char* key, int value) { PlayerPrefs::SetInt(key, std::max(value, 0)); }

}  // namespace

// The lower bound applies on writing only; a negative number already stored would be returned as
// it is.
int Constants::Coins() { return PlayerPrefs::GetInt(kCoins, defaultCoins); }
void Constants::SetCoins(int value) { setCount(kCoins, value); }

bool Constants::PlayedGameOnce() { return isOne(kPlayedGameOnce, 0); }
void Constants::SetPlayedGameOnce(bool value) { PlayerPrefs::SetInt(kPlayedGameOnce, flag(value)); }

// Uses the non-zero reading, as do the other two tutorial flags, so the conditions at the end of
// the file treat all three alike.
bool Constants::IsGameplayTutorialComplete() { return notZero(kGameplayTutorial); }
void Constants::SetIsGameplayTutorialComplete(bool value) { PlayerPrefs::SetInt(kGameplayTutorial, flag(value)); }

bool Constants::IsTutorialTwoComplete() { return notZero(kTutorialTwo); }
void Constants::SetIsTutorialTwoComplete(bool value) { PlayerPrefs::SetInt(kTutorialTwo, flag(value)); }

bool Constants::PlayTutorialHuntOnline() { return notZero(kPlayTutorialHuntOnline); }
void Constants::SetPlayTutorialHuntOnline(bool value) { PlayerPrefs::SetInt(kPlayTutorialHuntOnline, flag(value)); }

bool Constants::IsSinglePlayer() { return isOne(kIsSinglePlayer, 0); }
void Constants::SetIsSinglePlayer(bool value) { PlayerPrefs::SetInt(kIsSinglePlayer, flag(value)); }

float Constants::Volume() { return PlayerPrefs::GetFloat(kVolume, static_cast<float>(defaultVolume)); }
// Stored exactly as given, with no range check, so the caller must keep the value within its
// limits. The same holds for the sensitivity.
void Constants::SetVolume(float value) { PlayerPrefs::SetFloat(kVolume, value); }

float Constants::Sensitivity() { return PlayerPrefs::GetFloat(kSensitivity, static_cast<float>(defualtSensitivity)); }
void Constants::SetSensitivity(float value) { PlayerPrefs::SetFloat(kSensitivity, value); }

int Constants::HungerItem() { return PlayerPrefs::GetInt(kHungerItem, defaultHungerItem); }
void Constants::SetHungerItem(int value) { setCount(kHungerItem, value); }

int Constants::ThirstItem() { return PlayerPrefs::GetInt(kThirstItem, defaultThirstItem); }
void Constants::SetThirstItem(int value) { setCount(kThirstItem, value); }

int Constants::Medkit() { return PlayerPrefs::GetInt(kMedkit, defaultMedkit); }
void Constants::SetMedkit(int value) { setCount(kMedkit, value); }

int Constants::Trap() { return PlayerPrefs::GetInt(kTrap, defaultTrap); }
void Constants::SetTrap(int value) { setCount(kTrap, value); }

int Constants::Meatbait() { return PlayerPrefs::GetInt(kMeatbait, defaultMeatBait); }
void Constants::SetMeatbait(int value) { setCount(kMeatbait, value); }

// The default is turned into 1 or 0 first, so an absent key goes through the same exact-1 test as
// a stored one.
bool Constants::NightVisionGogglesPurchased() { return isOne(kNightVisionGoggles, flag(defaultNightVisionGoggles)); }
void Constants::SetNightVisionGogglesPurchased(bool value) { PlayerPrefs::SetInt(kNightVisionGoggles, flag(value)); }

int Constants::CurrentWeaponEquipped() { return PlayerPrefs::GetInt(kCurrentWeaponEquipped, defaultCurrentWeapon); }
// The lower bound is 1 here, not 0: passing 0 or -3 stores 1.
void Constants::SetCurrentWeaponEquipped(int value) { PlayerPrefs::SetInt(kCurrentWeaponEquipped, std::max(value, 1)); }

int Constants::WeaponCount() { return PlayerPrefs::GetInt(kWeaponCount, defaultWeaponCount); }
void Constants::SetWeaponCount(int value) { setCount(kWeaponCount, value); }

int Constants::CharacterEquipped() { return PlayerPrefs::GetInt(kCharacterEquipped, defaultCurrentCharacterEquipped); }
// Unlike the equipped weapon, 0 is a valid value here and is kept.
void Constants::SetCharacterEquipped(int value) { setCount(kCharacterEquipped, value); }

bool Constants::IsAutoRegion() { return isOne(kIsAutoRegion, 0); }
void Constants::SetIsAutoRegion(bool value) { PlayerPrefs::SetInt(kIsAutoRegion, flag(value)); }

// Absent means true, unlike the other flags with a literal fallback, so the button is enabled
// until false is stored.
bool Constants::EnableRewardedBtn() { return isOne(kEnableRewardedBtn, 1); }
void Constants::SetEnableRewardedBtn(bool value) { PlayerPrefs::SetInt(kEnableRewardedBtn, flag(value)); }

// ---- keyed families

std::string Constants::WeaponAmmoKey(int weaponIndex) { return fmt::format("Weapon{}", weaponIndex); }
// Index 3 gives "WeaponPurchased3", while the ammunition key for the same weapon is "Weapon3". The
// index is not checked, so each new number simply makes a new key.
std::string Constants::WeaponPurchasedKey(int weaponIndex) { return fmt::format("WeaponPurchased{}", weaponIndex); }
std::string Constants::WeaponEquippedKey(int weaponIndex) { return fmt::format("_WeaponEquipped{}", weaponIndex); }
std::string Constants::CharacterPurchasedKey(int characterIndex) {
  return fmt::format("CharacterPurchased{}", characterIndex);
}
// The second underscore keeps pairs apart: act 1, objective 12 gives "ObjectiveStatus_1_12" and
// act 11, objective 2 gives "ObjectiveStatus_11_2", which would be the same key without it.
std::string Constants::ObjectiveStatusKey(int ActNumber, int ObjectiveNumber) {
  return fmt::format("ObjectiveStatus_{}_{}", ActNumber, ObjectiveNumber);
}

// The caller's default is returned when nothing is stored for the weapon and is not written back,
// so the key stays absent until `SetWeaponAmmo`.
int Constants::GetWeaponAmmo(int weaponIndex, int defaultAmmo) {
  return PlayerPrefs::GetInt(WeaponAmmoKey(weaponIndex), defaultAmmo);
}
int Constants::GetWeaponAmmo(int weaponIndex) { return GetWeaponAmmo(weaponIndex, defaultWeaponAmmo); }
// The ammunition comes first and the index second, the reverse of the other weapon setters. Both
// are ints, so swapped arguments still compile. The amount is stored without a lower bound.
void Constants::SetWeaponAmmo(int ammo, int weaponIndex) { PlayerPrefs::SetInt(WeaponAmmoKey(weaponIndex), ammo); }

bool Constants::IsWeaponPurchased(int weaponIndex) { return isOne(WeaponPurchasedKey(weaponIndex)); }
void Constants::SetWeaponPurchaseStatus(int weaponIndex, bool status) {
  PlayerPrefs::SetInt(WeaponPurchasedKey(weaponIndex), flag(status));
}

bool Constants::IsWeaponEquipped(int weaponIndex) { return isOne(WeaponEquippedKey(weaponIndex)); }
void Constants::SetWeaponEquipStatus(int weaponIndex, bool status) {
  PlayerPrefs::SetInt(WeaponEquippedKey(weaponIndex), flag(status));
}

bool Constants::IsCharacterPurchased(int index) { return isOne(CharacterPurchasedKey(index)); }
void Constants::SetCharacterPurchaseStatus(int characterIndex, bool status) {
  PlayerPrefs::SetInt(CharacterPurchasedKey(characterIndex), flag(status));
}

bool Constants::GetObjectiveStatus(int ActNumber, int ObjectiveNumber) {
  // Only a stored 1 counts as done; 0, 2 or an absent key all give false.
  return isOne(ObjectiveStatusKey(ActNumber, ObjectiveNumber));
}
void Constants::SetObjectiveStatus(int ActNumber, int ObjectiveNumber, int status) {
  // The status number is stored unchanged, not reduced to 1 or 0 as the flags are.
  PlayerPrefs::SetInt(ObjectiveStatusKey(ActNumber, ObjectiveNumber), status);
  // The one setter here that saves at once; the others leave the writing out to a later save.
  PlayerPrefs::Save();
}

// ---- conditions

bool Constants::GameplayTutorialRunning() { return PlayTutorialHuntOnline() && !IsGameplayTutorialComplete(); }
// Cannot be true together with `GameplayTutorialRunning`, since they need opposite values of the
// gameplay flag. With hunt-online on, gameplay complete and the second tutorial not, this one is
// true.
bool Constants::SecondTutorialPending() {
  return PlayTutorialHuntOnline() && IsGameplayTutorialComplete() && !IsTutorialTwoComplete();
}

bool Constants::IsOnlineGame() {
  const GameMode mode = currentGameMode;
  // Depends on the mode alone; the stored single-player flag is not consulted, so the two can
  // differ.
  return mode == GameMode::coops || mode == GameMode::IamRuzezuv;
}
