#pragma once
// The menu's buttons: the choice of the mode of play and the start of the match, the custom,
// friend and quick-play panels, the environment theme, the links, the rate dialog, quitting and
// the free-coins reward. The connection and the rooms behind the start buttons are the
// connection controller's (NetworkConnectionManager). MenuSoundController plays the menu's
// click and weapon-preview sounds.

#include <string>
#include <vector>

#include "engine/anim/Animator.h"
#include "engine/audio/Audio.h"
#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"

class MainMenuCntrollor : public engine::Component {
  HUNT_COMPONENT(MainMenuCntrollor)

 public:
  static void Reflect(engine::TypeBuilder<MainMenuCntrollor>& t);

  /// A single-player match is being started (read by the match's HUD).
  static inline engine::WorldLocal<bool> isPLayingSinglePlayer;
  std::vector<engine::Ref<engine::GameObject>> lockImages;
  std::vector<engine::Ref<engine::Animator>> myAnimators;
  engine::Ref<engine::GameObject> TestingWeaponSuccess;
  engine::Ref<engine::GameObject> CustomOptionsPanel;
  engine::Ref<engine::GameObject> PlayWithFriendPanel;
  engine::Ref<engine::GameObject> QuickPlayPanel;
  engine::Ref<engine::GameObject> mainmenuPanel;
  engine::Ref<engine::GameObject> roomListPanel;
  /// The mode chosen last: 0 single player, 1 co-op, 2 "D av Arozure", 3 create a friend
  /// room, 4 join a friend room, 5 custom room, 6 the room list.
  static inline engine::WorldLocal<int> modeSelected;
  engine::Ref<engine::GameObject> SelectionPanel;
  engine::Ref<engine::GameObject> lowOnCoinsPanel;
  engine::Ref<engine::GameObject> envObject;
  static inline engine::WorldLocal<engine::Ref<MainMenuCntrollor>> instance;

  void Awake() override;
  void Start() override;

  void SelectGameMode(int mode);
  void StartMatch();
  void OnCustomPlay();
  void OnPlayWithFriend();
  void OnIAmRuzezuv();
  void SelectEnviornmentTheme(int id);
  void RateUs();
  void MoreGames();
  void PrivacyPolicy();
  void ShowAd();
  void QuitGame();
  void OnRewardedAd(std::string rewardType);
  /// The "free_coins" reward: 2000 coins and the popup that says so.
  void OnFreeCoins();
};

class MenuSoundController : public engine::Component {
  HUNT_COMPONENT(MenuSoundController)

 public:
  static void Reflect(engine::TypeBuilder<MenuSoundController>& t);

  engine::Ref<engine::AudioSource> clickSound;
  std::vector<engine::Ref<engine::AudioSource>> gunSounds;
  static inline engine::WorldLocal<engine::Ref<MenuSoundController>> instance;

  void Awake() override;
  void PlayClickSound();
  void PlayGunSound(int index);
};
