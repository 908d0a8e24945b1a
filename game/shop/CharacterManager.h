#pragma once
// The menu's character page: one CharacterModelData per character, previewed by its list button.
// An owned character is equipped at once ("_CharacterEquipped"); one that is not shows the buy
// button (coins, when it has a price) and, where allowed, the reward button (a rewarded ad,
// which raises the profile's reward-complete event, bound here to the purchase of the entry
// previewed last). While a locked entry is previewed the selection panel's start button hides.
//
// Stored: "_PreviewedCharacter" (the character last previewed), the owned flags
// "CharacterPurchased" + number, and "_CharacterEquipped".

#include <vector>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"

namespace engine {
class Animator;
class Button;
class Text;
}  // namespace engine

class CharacterModelData : public engine::Component {
  HUNT_COMPONENT(CharacterModelData)
 public:
  static void Reflect(engine::TypeBuilder<CharacterModelData>& t);

  bool unlockedByDefault = false;
  bool unlockedByReward = false;
  engine::Ref<engine::GameObject> model;
  int coinPrice = -1;
  int characterIndex = 0;
  engine::Ref<engine::GameObject> highlightImage;
  engine::Ref<engine::GameObject> equippedDot;
  engine::Ref<engine::Animator> animator;

  bool IsOwned() const;
  void Awake() override;
};

class CharacterManager : public engine::Component {
  HUNT_COMPONENT(CharacterManager)
 public:
  static void Reflect(engine::TypeBuilder<CharacterManager>& t);
  static constexpr const char* kPreviewedCharacterKey = "_PreviewedCharacter";

  std::vector<engine::Ref<CharacterModelData>> characters;
  engine::Ref<engine::GameObject> buyButton, equipButton, equippedImg;
  engine::Ref<engine::Text> coinPriceText;
  engine::Ref<engine::Button> btnRewardedAd;
  static inline engine::WorldLocal<engine::Ref<CharacterModelData>> currentlySelectedCharacter;
  static inline engine::WorldLocal<engine::Ref<CharacterManager>> instance;

  void PreviewCharacter(int characterIndex);
  void BuyCharacterCoins();
  void PurchaseCharacter();
  void EquipCharacter();
  void InitRewardButton();
  void EquipDotReset();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;
};

namespace shop {
/// Writes a loadout preview number; values below 0 are stored as 0.
void StorePreview(const char* key, int value);
/// Sets a model's animator "weapontype" for the weapon previewed in the weapon page (1 rifle,
/// 0 pistol, with its debug line); nothing when no weapon was previewed yet.
void PoseForPreviewedWeapon(engine::Animator* animator);
/// The menu's low-on-coins panel, when the main menu exists.
void ShowLowOnCoins();
/// The selection panel's start button, when the panel exists.
void ShowStartButton(bool show);
}  // namespace shop
