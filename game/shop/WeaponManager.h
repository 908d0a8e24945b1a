#pragma once
// The menu's weapon page: one WeaponItem per weapon, previewed by its list button, with the
// same buy, reward and equip rules as the character page (CharacterManager). Previewing a weapon
// also poses the character model on display for it (rifle or pistol).
//
// Two numberings meet here: `weaponIndex` is the menu's weapon number (the owned flag
// "WeaponPurchased" + number, the gun models), `weaponIndexInInventory` the weapon's slot in the
// player's weapon set during a match. Equipping stores both: "_CurrentWeaponEquipped" (the slot,
// read when a match starts; 1 or less is stored as 1) and "_CurrentWeapon" (the number).
// "_PreviewedWeapon" is the number last previewed.

#include <vector>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"

namespace engine {
class Button;
class Text;
}  // namespace engine

enum class WeaponType : int { pistol = 0, rifle = 1 };

template <>
struct engine::EnumNames<WeaponType> {
  static const EnumType& type();
};

class WeaponItem : public engine::Component {
  HUNT_COMPONENT(WeaponItem)
 public:
  static void Reflect(engine::TypeBuilder<WeaponItem>& t);

  WeaponType weaponType = WeaponType::pistol;
  bool unlockedByDefault = false;
  bool unlockedByReward = false;
  int weaponIndex = 0;
  int weaponIndexInInventory = 1;
  int accuracy = 0;
  int range = 0;
  int damage = 0;
  int coinPrice = -1;
  engine::Ref<engine::GameObject> selectedImage;
  engine::Ref<engine::GameObject> equippedDot;

  bool IsOwned() const;
};

class WeaponManager : public engine::Component {
  HUNT_COMPONENT(WeaponManager)
 public:
  static void Reflect(engine::TypeBuilder<WeaponManager>& t);
  static constexpr const char* kCurrentWeaponKey = "_CurrentWeapon";
  static constexpr const char* kPreviewedWeaponKey = "_PreviewedWeapon";

  std::vector<engine::Ref<WeaponItem>> weapons;
  engine::Ref<engine::GameObject> buyButton, equipButton, equippedImg;
  engine::Ref<engine::Button> btnRewardedAd;
  engine::Ref<engine::Text> accuracyText, rangeText, damageText, coinPriceText;
  static inline engine::WorldLocal<engine::Ref<WeaponManager>> instance;
  static inline engine::WorldLocal<engine::Ref<WeaponItem>> currentlySelectedWeapon;

  void PreviewWeapon(int weaponIndex);
  void BuyWeaponCoins();
  void PurchaseWeapon();
  void EquipWeapon();
  void InitRewardButton();
  void EquipDotReset();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;
};

// The 3D model of the weapon previewed last.
class WeaponModelSelector : public engine::Component {
  HUNT_COMPONENT(WeaponModelSelector)
 public:
  static void Reflect(engine::TypeBuilder<WeaponModelSelector>& t);

  std::vector<engine::Ref<engine::GameObject>> gunModels;

  void EnableSelectedGun();
  void OnDisable() override;
};
