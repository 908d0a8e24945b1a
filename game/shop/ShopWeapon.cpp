/*
 * Runs one weapon card of the match shop: it sells the weapon of one slot, sells rounds for it and
 * puts it in the hunter's hands. Awake reads the owned flag and Start loads the stored round count
 * into the slot; from then on the slot holds the ammo and carried state, and the card copies them
 * to its label and buttons. A purchase clears its coin checks before the card or slot changes.
 * Equipping fills the slot directly, or hands over to the shop panel's swap choice when two slots
 * are already carried.
 */
#include "game/shop/ShopWeapon.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/audio/Audio.h"
#include "engine/core/Log.h"
#include "engine/ui/Graphics.h"
#include "game/match/GameManager.h"
#include "game/profile/Constants.h"
#include "game/shop/ShopCommon.h"
#include "game/shop/ShopHandler.h"
#include "kits/fps/PlayerWeapons.h"
#include "kits/fps/WeaponBehavior.h"

using engine::Debug;

void ShopWeapon::Reflect(engine::TypeBuilder<ShopWeapon>& t) {
  t.field("equipButton", &ShopWeapon::equipButton);
  t.field("buyButton", &ShopWeapon::buyButton);
  t.field("buyAmmoButton", &ShopWeapon::buyAmmoButton);
  t.field("equippedImage", &ShopWeapon::equippedImage);
  t.field("purchasedImage", &ShopWeapon::purchasedImage);
  t.field("ammoText", &ShopWeapon::ammoText);
  t.field("isPurchased", &ShopWeapon::isPurchased);
  t.field("weaponIndex", &ShopWeapon::weaponIndex);
  t.field("buyStatus", &ShopWeapon::buyStatus);
  t.field("weaponAmmo", &ShopWeapon::weaponAmmo);
  t.field("weaponPrice", &ShopWeapon::weaponPrice);
  t.field("ammoPrice", &ShopWeapon::ammoPrice);
  t.field("ammoToAdd", &ShopWeapon::ammoToAdd);
  t.field("defaultAmmo", &ShopWeapon::defaultAmmo);
  t.field("shopHandler", &ShopWeapon::shopHandler);
  t.field("isUnarmed", &ShopWeapon::isUnarmed);
  t.method("BuyWeapon", &ShopWeapon::BuyWeapon);
  t.method("EquipWeapon", &ShopWeapon::EquipWeapon);
  t.method("BuyAmmo", &ShopWeapon::BuyAmmo);
  t.method("UnlockWeapon", &ShopWeapon::UnlockWeapon);
  t.method("CanPurchase", &ShopWeapon::CanPurchase);
}

// The slot is looked up anew on each call, because the weapon set is null until the local player
// has an avatar; callers must handle null.
kits::WeaponBehavior* ShopWeapon::Slot() const {
  kits::PlayerWeapons* set = ShopHandler::LocalWeapons();
  return set ? set->WeaponAt(weaponIndex) : nullptr;
}

void ShopWeapon::Awake() {
  shopHandler = ShopHandler::instance.get();
  isPurchased = Constants::IsWeaponPurchased(weaponIndex);
}

void ShopWeapon::OnEnable() {
  if (kits::WeaponBehavior* w = Slot()) weaponAmmo = w->ammo;
  shop::SetText(ammoText, std::to_string(weaponAmmo));
  if (isPurchased) ShowOwned();
}

void ShopWeapon::Start() {
  kits::WeaponBehavior* w = Slot();
  // The slot's own count is read before it is overwritten below, so it can serve as the fallback
  // when no ammo is stored for this weapon.
  if (w) defaultAmmo = w->ammo;
  weaponAmmo = Constants::GetWeaponAmmo(weaponIndex, defaultAmmo);
  shop::SetText(ammoText, std::to_string(weaponAmmo));
  if (w) {
    w->ammo = weaponAmmo;
    if (w->haveWeapon) {
      shop::SetInteractable(equipButton, false);
      shop::SetActive(equippedImage, true);
    }
  }
  if (isPurchased) ShowOwned();
}

void ShopWeapon::ShowOwned() {
  shop::SetActive(purchasedImage, true);
  shop::SetActive(equipButton, true);
  shop::SetActive(buyAmmoButton, true);
  shop::SetInteractable(buyButton, false);
}

void ShopWeapon::Notice(const char* text) {
  if (ShopHandler* s = shopHandler.get()) s->UpdateShopText(text);
}

void ShopWeapon::ConfirmationSound() {
  if (GameManager* gm = GameManager::instance->get())
    if (gm->okButtonSound) gm->okButtonSound->Play();
}

// Not a mere test, despite the name: on success the price has already been taken. Call it once per
// purchase, after the other reasons to refuse have been checked.
bool ShopWeapon::CanPurchase(int price) { return shop::TakeCoins(price); }

void ShopWeapon::BuyWeapon() {
  if (isPurchased || !GameManager::instance->get()) return;
  if (Constants::Coins() < 1) {
    Notice("NO COINS!");
    shop::RefreshCoinLabels();
    Debug::Log("Out of Coins, Can't buy");
    return;
  }
  if (!CanPurchase(weaponPrice)) {
    Notice("Not Enough Coins!");
    shop::RefreshCoinLabels();
    Debug::Log("Can't Purchase , out of coins");
    return;
  }
  ConfirmationSound();
  // Set before EquipWeapon below, which does nothing for a card that is not owned.
  isPurchased = true;
  if (!shop::InOnlineTutorialHunt()) Constants::SetWeaponPurchaseStatus(weaponIndex, true);
  ShowOwned();
  Debug::Log(fmt::format("Bought Weapon # {}", weaponIndex));
  shop::RefreshCoinLabels();
  Notice("Purchased!");
  if (ShopHandler::isShopOpen.get()) EquipWeapon();
}

void ShopWeapon::BuyAmmo() {
  if (!GameManager::instance->get()) return;
  if (Constants::Coins() < 1) {
    Notice("NO COINS!");
    shop::RefreshCoinLabels();
    Debug::Log("Out of Coins, Can't buy");
    return;
  }
  if (Constants::Coins() < ammoPrice) {
    Notice("Not Enough Coins!");
    shop::RefreshCoinLabels();
    Debug::Log("Can't Purchase , out of coins");
    return;
  }
  kits::WeaponBehavior* w = Slot();
  if (!w) {
    Debug::Log(fmt::format("BuyAmmo: the local player has no weapon in slot {}", weaponIndex));
    return;
  }
  // The slot and its limit are checked while the coins are still untouched, so a missing weapon or
  // a full one costs nothing.
  if (w->ammo >= w->maxAmmo) {
    Notice("Can't Buy More!");
    return;
  }
  if (!CanPurchase(ammoPrice)) return;
  ConfirmationSound();
  // The sum is cut at the limit but the full price is paid: with 25 rounds, ammoToAdd 10 and
  // maxAmmo 30 the slot ends at 30, not 35. A negative ammoToAdd adds nothing.
  w->ammo = std::min(w->maxAmmo, w->ammo + std::max(0, ammoToAdd));
  weaponAmmo = w->ammo;
  shop::SetText(ammoText, std::to_string(w->ammo));
  shop::RefreshCoinLabels();
  Notice("Ammo added");
}

void ShopWeapon::EquipWeapon() {
  if (!isPurchased) return;
  kits::PlayerWeapons* set = ShopHandler::LocalWeapons();
  if (!set) {
    Debug::Log("EquipWeapon: no local player's weapon set");
    return;
  }
  // Counts the carried slots, slot 0 included, and is not taken again after the empty hands are
  // put away below.
  int count = 0;
  for (int slot = 0; slot < set->slotCount(); ++slot) {
    kits::WeaponBehavior* w = set->WeaponAt(slot);
    if (!w || !w->haveWeapon) continue;
    Debug::Log("HAVE - Weapon Name: " + (w->weaponName.empty() ? w->name() : w->weaponName));
    ++count;
  }
  if (isUnarmed) {
    set->SetCarried(0, false);
    isUnarmed = false;
  }
  Debug::Log(fmt::format("Weapons In Hand Count: {}", count));
  if (count < 2) {
    Debug::Log(fmt::format("Less than 2 weaponsWeapons In Hand Count: {}", count));
    Debug::Log(fmt::format("equpping weapon # {}", weaponIndex));
    shop::SetActive(equippedImage, true);
    shop::SetInteractable(equipButton, false);
    set->SetCarried(weaponIndex, true);
    set->UpdateTotalWeapons();
    set->SelectWeapon(weaponIndex);
    if (ShopHandler* s = shopHandler.get()) s->RefreshWeaponPanel();
  } else {
    Debug::Log(fmt::format("More than 2 Weapons, Opening Swap Menu: {}", count));
    // No slot is filled and no mark changes here; that waits for the slot chosen in the swap
    // panel.
    if (ShopHandler* s = shopHandler.get()) s->OpenSwapWeaponPanel(weaponIndex);
  }
  ConfirmationSound();
}

void ShopWeapon::UnlockWeapon() {
  isPurchased = true;
  if (!shop::InOnlineTutorialHunt()) Constants::SetWeaponPurchaseStatus(weaponIndex, true);
  ShowOwned();
}

void ShopWeapon::RefreshOwned() {
  if (!isPurchased) return;
  kits::WeaponBehavior* w = Slot();
  // A missing slot counts as not carried, so the mark goes off and the equip button becomes
  // usable.
  const bool carried = w && w->haveWeapon;
  shop::SetActive(equippedImage, carried);
  shop::SetInteractable(equipButton, !carried);
}
