#pragma once
// The in-match screen controller: one per game scene, on the match controller's object. It
// holds the HUD's controls and panels (set in the scene), sets the HUD up for the room's mode,
// and runs the end-of-match sequences:
//   success  ShowSuccessfull: 1000 coins, the first dialog at once; ShowStats 4 s later (the
//            results table, 1000 + 500 x kills coins for the local player); GameCompletedDBFinal
//            1 s after that (the final panel, an interstitial ad when the ads manager exists);
//   failure  PlayerDead / RuzEzuvDead: the controls go, the game-over panel comes 2 s later;
//   leaving  GoToLobby: leave the room, disconnect, load "Menu" on the next frame.
// Other components switch its controls directly.
//
// The touch controls of the player's rig (move stick, look pad, run, jump, crouch, use, and
// the buttons under `buttonShoot`, `buttonZoom`, `buttonReload`, `buttonSwitchWeapon`) are given
// to the local avatar's input when it is created (BindControls); the pick-up button shows while the
// hunter aims at a weapon, an item or an ammunition pickup lying in the world.

#include <string>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/Routine.h"
#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"
#include "engine/math/Math.h"

namespace engine {
class Text;
class Image;
class Canvas;
class Joystick;
class TouchPad;
class TouchButton;
}  // namespace engine
namespace net {
class Player;
}
namespace kits {
class FPSPlayer;
}
class StartWeapons;

class UIManager : public engine::Component {
  HUNT_COMPONENT(UIManager)
 public:
  static void Reflect(engine::TypeBuilder<UIManager>& t);
  using GameObjectRef = engine::Ref<engine::GameObject>;
  using TextRef = engine::Ref<engine::Text>;

  static inline engine::WorldLocal<engine::Ref<UIManager>> instance;

  GameObjectRef placeTrapButton, placeBaitButton, buttonZoom, buttonReload, buttonSwitchWeapon, buttonShoot,
      buttonSwitchBackfromTrap, buttonEnableTrapPlacement, buttonMedkit, buttonSwitchBackfromBait,
      buttonEnableBaitPlacement;
  GameObjectRef Environment;
  GameObjectRef goggleButtton;
  GameObjectRef weaponPickUpButtton, WatchAdsToUnlockGunBtn;
  GameObjectRef healthUiObj;
  GameObjectRef firstSuccessfulldb;
  GameObjectRef missionSuccessfullPanel;
  GameObjectRef gameOverPanel;
  GameObjectRef controlsObj;
  GameObjectRef tutorialCompleteFinalPanel;
  GameObjectRef micBtn, speakerBtn, chatBtn;
  GameObjectRef spactatePlayerStick;
  GameObjectRef btnRevive;
  GameObjectRef gameCompleteNameContent;
  GameObjectRef gameCompleteNameContentInfo;
  GameObjectRef chatText, parentCanvas;
  GameObjectRef spectateButton, lobbyButton;
  std::vector<GameObjectRef> objectToDisable;
  std::vector<GameObjectRef> objectToDisableForSpectating;
  std::vector<GameObjectRef> RuzEzuvHealth;
  engine::Ref<engine::Image> playerHealth;
  std::string PlayerruzEzuvIcon;
  TextRef weaponAmmo, itemPickText;
  TextRef shopCoinsText, CoinsText;
  TextRef trapsInHandText, baitInHandText, healthkitsInHandText, hungerItemInHandText, thirstItemInHandText;
  TextRef ChatText;
  TextRef playerConnectingStatus;
  TextRef playerCountDisplayer;
  TextRef region;
  TextRef playerInRoom;
  std::vector<engine::Ref<StartWeapons>> startWeapons;
  /// Weapon templates by index (names of network object templates).
  std::vector<std::string> allWeaponsInGame;
  std::vector<GameObjectRef> spawnedweapons;
  GameObjectRef TeamSelectPopup, ChatInputField;
  int ruzEzuvKilled = 0;
  engine::Color gcFirstPosition{1.0f, 0.84f, 0.0f, 1};
  engine::Color gcSecondPosition{0.75f, 0.75f, 0.75f, 1};
  engine::Color gcThirdPosition{0.8f, 0.5f, 0.2f, 1};
  engine::Color gcMyColor{0.3f, 0.8f, 1.0f, 1};
  GameObjectRef safeZone;
  engine::Ref<engine::Canvas> HudCanvas;
  bool isLeftLobby = false;
  bool isGamePaused = false;
  TextRef cointextOnGamecomplete;
  int rewardValue = 1000;

  // The touch controls the local avatar's input reads.
  engine::Ref<engine::Joystick> moveJoystick;
  engine::Ref<engine::TouchPad> lookPad;
  engine::Ref<engine::TouchButton> runButton, jumpButton, crouchButton, useButton;

  void GamePaused(bool active) { isGamePaused = active; }
  void UpdateCoinsText();
  void ShowSuccessfull();
  void ShowStats();
  void GameCompletedDBFinal();
  void DoubleReward();
  void UnlockWeaponTutorial();
  void RuzEzuvDead(std::string msg, bool isActive, int type);
  void PlayerDead(std::string msg, bool isActive, int type);
  void ShowMessage(std::string message, std::string senderName);
  void GoToLobby(bool showAds);
  static int GetSortPlayerByKills(net::Player* p1, net::Player* p2);
  void DisableHealthIconRuzezuvTutorial();

  /// Gives the HUD's touch controls to the local player's input, and shows the pick-up button
  /// while the player aims at a weapon lying in the world.
  void BindControls(kits::FPSPlayer& player);
  /// The pick-up button: the local player's use action on what it aims at.
  void PickUpAimedItem();

  void Awake() override;
  void Start() override;
  void OnDestroy() override;

 private:
  engine::Routine GameOverRoutine(bool isActive);
  engine::Routine LoadMenuNextFrame();
  void HideLocalKitCanvas();
};
