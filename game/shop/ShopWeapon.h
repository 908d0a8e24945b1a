#pragma once
// A weapon card of the in-match shop's weapons page. It stands for one slot of the local
// player's weapon set (`weaponIndex`; slot 0 is the empty hands), which is the one source of
// truth for what is carried: the card only mirrors it.
//
// Buying takes `weaponPrice` coins and marks the weapon owned (stored as "WeaponPurchased" + slot,
// except during the online tutorial hunt, where it is owned for that match only); while the shop
// is open the weapon is equipped at once. Equipping carries the weapon and takes it in hand while
// fewer than two slots are carried; otherwise the shop's swap panel opens so the hunter picks the
// weapon it replaces. A card's first equip puts the empty hands away (slot 0 no longer carried).
//
// Ammunition: each purchase adds `ammoToAdd` rounds to the slot, up to the weapon's most carried
// rounds (`maxAmmo`); at the maximum the purchase is refused with "Can't Buy More!" and no coins
// are taken.

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"

namespace engine {
class Text;
}
namespace kits {
class WeaponBehavior;
}
class ShopHandler;

class ShopWeapon : public engine::Component {
  HUNT_COMPONENT(ShopWeapon)
 public:
  static void Reflect(engine::TypeBuilder<ShopWeapon>& t);
  using GameObjectRef = engine::Ref<engine::GameObject>;

  GameObjectRef equipButton;
  GameObjectRef buyButton;
  GameObjectRef buyAmmoButton;
  GameObjectRef equippedImage;
  GameObjectRef purchasedImage;
  engine::Ref<engine::Text> ammoText;
  bool isPurchased = false;
  int weaponIndex = 1;
  bool buyStatus = false;
  int weaponAmmo = 0;
  int weaponPrice = 0;
  int ammoPrice = 0;
  int ammoToAdd = 0;
  int defaultAmmo = 0;
  engine::Ref<ShopHandler> shopHandler;
  bool isUnarmed = true;

  void BuyWeapon();
  void EquipWeapon();
  void BuyAmmo();
  void UnlockWeapon();
  bool CanPurchase(int price);
  /// For an owned card: the equipped mark and the equip button follow the slot's carried flag.
  void RefreshOwned();

  void Awake() override;
  void OnEnable() override;
  void Start() override;

 private:
  kits::WeaponBehavior* Slot() const;
  void ShowOwned();
  void Notice(const char* text);
  static void ConfirmationSound();
};
