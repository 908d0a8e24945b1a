#pragma once
// The player's profile on this device, over the stored preferences of the current world, and a
// few game-wide values.
//
// Every accessor reads the store or writes it at once; nothing is cached here, so two screens
// never disagree about the coin balance. Booleans are stored as the ints 1 and 0; counts are
// never stored below 0. Writes are flushed whenever the store flushes by itself (well within a
// second); only SetObjectiveStatus flushes at once.
//
// Properties come as pairs: `Constants::Coins()` reads, `Constants::SetCoins(v)` writes.
//
// Two conditions recur all over the match code and are always formed from the tutorial flags:
// GameplayTutorialRunning() and SecondTutorialPending() below.

#include <string>

#include "engine/core/Event.h"
#include "engine/core/World.h"

class Constants {
 public:
  Constants() = delete;

  // ---- defaults of a fresh installation
  static constexpr int defaultCoins = 1000;
  static constexpr int defaultVolume = 1;
  static constexpr int defualtSensitivity = 2;
  static constexpr int defaultWeaponCount = 1;
  static constexpr int defaultCurrentWeapon = 1;
  static constexpr int defaultCurrentCharacterEquipped = 0;
  static constexpr int defaultHungerItem = 0;
  static constexpr int defaultThirstItem = 0;
  static constexpr int defaultMedkit = 0;
  static constexpr int defaultTrap = 0;
  static constexpr int defaultMeatBait = 0;
  static constexpr int isGameplayTutorialComplete = 0;
  static constexpr int isTutorialTwoComplete = 0;
  static constexpr bool defaultNightVisionGoggles = false;
  /// Ammunition of a weapon slot that was never stored.
  static constexpr int defaultWeaponAmmo = 12;

  // ---- single stored values
  static int Coins();
  static void SetCoins(int value);  // negative → 0
  static bool PlayedGameOnce();     // true when the stored value is 1
  static void SetPlayedGameOnce(bool value);
  static bool IsGameplayTutorialComplete();  // true when the stored value is not 0
  static void SetIsGameplayTutorialComplete(bool value);
  static bool IsTutorialTwoComplete();  // true when not 0
  static void SetIsTutorialTwoComplete(bool value);
  static bool PlayTutorialHuntOnline();  // true when not 0
  static void SetPlayTutorialHuntOnline(bool value);
  static bool IsSinglePlayer();  // true when 1
  static void SetIsSinglePlayer(bool value);
  static float Volume();
  static void SetVolume(float value);
  static float Sensitivity();
  static void SetSensitivity(float value);
  static int HungerItem();
  static void SetHungerItem(int value);  // negative → 0
  static int ThirstItem();
  static void SetThirstItem(int value);  // negative → 0
  static int Medkit();
  static void SetMedkit(int value);  // negative → 0
  static int Trap();
  static void SetTrap(int value);  // negative → 0
  static int Meatbait();
  static void SetMeatbait(int value);         // negative → 0
  static bool NightVisionGogglesPurchased();  // true when 1
  static void SetNightVisionGogglesPurchased(bool value);
  static int CurrentWeaponEquipped();
  static void SetCurrentWeaponEquipped(int value);  // 1 or less → 1
  static int WeaponCount();
  static void SetWeaponCount(int value);  // negative → 0
  static int CharacterEquipped();
  static void SetCharacterEquipped(int value);  // negative → 0
  static bool IsAutoRegion();                   // true when 1
  static void SetIsAutoRegion(bool value);
  static bool EnableRewardedBtn();  // true when 1; a fresh installation offers the revive
  static void SetEnableRewardedBtn(bool value);

  // ---- keyed families: the number is appended in plain decimal ("Weapon4")
  static int GetWeaponAmmo(int weaponIndex, int defaultAmmo);
  static int GetWeaponAmmo(int weaponIndex);  // default 12
  /// Amount first, then the slot.
  static void SetWeaponAmmo(int ammo, int weaponIndex);
  static bool IsWeaponPurchased(int weaponIndex);
  static void SetWeaponPurchaseStatus(int weaponIndex, bool status);
  static bool IsWeaponEquipped(int weaponIndex);
  static void SetWeaponEquipStatus(int weaponIndex, bool status);
  static bool IsCharacterPurchased(int index);
  static void SetCharacterPurchaseStatus(int characterIndex, bool status);
  /// "ObjectiveStatus_<act>_<objective>"; true when it holds 1.
  static bool GetObjectiveStatus(int ActNumber, int ObjectiveNumber);
  /// Stores `status` as given and flushes the store to disk at once.
  static void SetObjectiveStatus(int ActNumber, int ObjectiveNumber, int status);

  // ---- key names of the families (also used by tests and tools)
  static std::string WeaponAmmoKey(int weaponIndex);
  static std::string WeaponPurchasedKey(int weaponIndex);
  static std::string WeaponEquippedKey(int weaponIndex);
  static std::string CharacterPurchasedKey(int characterIndex);
  static std::string ObjectiveStatusKey(int ActNumber, int ObjectiveNumber);

  // ---- tutorial conditions
  /// The scripted first hunt is running: PlayTutorialHuntOnline and not IsGameplayTutorialComplete.
  static bool GameplayTutorialRunning();
  /// PlayTutorialHuntOnline and IsGameplayTutorialComplete, but not IsTutorialTwoComplete.
  static bool SecondTutorialPending();

  // ---- mode of play of this run (not stored)
  enum class GameMode : int { SinglePlayer = 0, coops = 1, IamRuzezuv = 2 };
  /// Set by the single-player start and by random matchmaking only; starts as SinglePlayer.
  ///   Constants::currentGameMode = Constants::GameMode::coops;
  static inline engine::WorldLocal<GameMode> currentGameMode;
  /// True when currentGameMode is coops or IamRuzezuv.
  static bool IsOnlineGame();

  /// Key names of room and player properties.
  struct PropertiesKeys {
    PropertiesKeys() = delete;
    static constexpr const char* GameModeKey = "GameMode";
    static constexpr const char* RoomMaxPlayer = "RoomMaxPlayer";
    static constexpr const char* RoomTotalRounds = "RoomTotalRounds";
    static constexpr const char* RoomRoundTimer = "RoomRoundTime";
    static constexpr const char* RoomState = "RoomState";
    static constexpr const char* TeamKey = "Team";
    static constexpr const char* KillsKey = "Kills";
    static constexpr const char* DeathsKey = "Deaths";
    static constexpr const char* ScoreKey = "Score";
    static constexpr const char* KickKey = "Kick";
    static constexpr const char* UserRole = "UserRole";
  };

  // ---- rewarded ads
  /// The reward of a rewarded ad watched to the end, by its type: "UnlockGun", "continue",
  /// "EventReward", "free_coins", "DoubleReward", "TestWeapon", "UnlockWeaponTutorial" (exactly;
  /// any other type does nothing). Main thread only: the ad SDK's reward reaches it through the
  /// reward hand-off (game/ads/MainThreadHandleWork.h). Defined with the ads, in
  /// game/ads/RewardedAd.cpp.
  static void RewardedAd(const std::string& rewardType, int reward);
  /// The count of rewarded ads watched for an ad-unlocked gun ("Gun" + id).
  static std::string GunAdsKey(int gunId);

  /// Raised by the rewarded-ad dispatch once an ad was watched to the end. The loadout pages
  /// replace its listeners:
  ///   Constants::onRewardComplete->RemoveAllListeners();
  ///   Constants::onRewardComplete->AddListener([this] { ... });
  static inline engine::WorldLocal<engine::Event<>> onRewardComplete;
};
