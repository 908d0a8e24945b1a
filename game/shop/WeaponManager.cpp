/*
 * Drives the menu's weapon list: choosing an entry shows its numbers, poses the character on
 * display, and then either equips the weapon or offers ways to get it. PreviewWeapon sets the
 * shared currentlySelectedWeapon, and buying, rewards and equipping act on that selection rather
 * than on an argument. Coins and rewarded ads meet in PurchaseWeapon, which stores ownership and
 * goes on to EquipWeapon. WeaponModelSelector works from the stored preview number to show the
 * matching gun model.
 */
#include "game/shop/WeaponManager.h"

#include "engine/anim/Animator.h"
#include "engine/core/Log.h"
#include "engine/core/PlayerPrefs.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/Widgets.h"
#include "game/match/Guarded.h"
#include "game/profile/Constants.h"
#include "game/shop/CharacterManager.h"
#include "game/shop/CustomSelectionManager.h"
#include "game/shop/ShopCommon.h"

using engine::Debug;

const engine::EnumType& engine::EnumNames<WeaponType>::type() {
  static const EnumType t{"WeaponType", {{"pistol", 0}, {"rifle", 1}}};
  return t;
}

void WeaponItem::Reflect(engine::TypeBuilder<WeaponItem>& t) {
  t.field("weaponType", &WeaponItem::weaponType);
  t.field("unlockedByDefault", &WeaponItem::unlockedByDefault);
  t.field("unlockedByReward", &WeaponItem::unlockedByReward);
  t.field("weaponIndex", &WeaponItem::weaponIndex);
  t.field("weaponIndexInInventory", &WeaponItem::weaponIndexInInventory);
  t.field("accuracy", &WeaponItem::accuracy);
  t.field("range", &WeaponItem::range);
  t.field("damage", &WeaponItem::damage);
  t.field("coinPrice", &WeaponItem::coinPrice);
  t.field("selectedImage", &WeaponItem::selectedImage);
  t.field("equippedDot", &WeaponItem::equippedDot);
}

bool WeaponItem::IsOwned() const { return Constants::IsWeaponPurchased(weaponIndex); }

// ---------------------------------------------------------------------------------------------

void WeaponManager::Reflect(engine::TypeBuilder<WeaponManager>& t) {
  t.field("weapons", &WeaponManager::weapons);
  t.field("buyButton", &WeaponManager::buyButton);
  t.field("equipButton", &WeaponManager::equipButton);
  t.field("equippedImg", &WeaponManager::equippedImg);
  t.field("btnRewardedAd", &WeaponManager::btnRewardedAd);
  t.field("accuracyText", &WeaponManager::accuracyText);
  t.field("rangeText", &WeaponManager::rangeText);
  t.field("damageText", &WeaponManager::damageText);
  t.field("coinPriceText", &WeaponManager::coinPriceText);
  t.property("currentlySelectedWeapon",
             [](const WeaponManager&) { return WeaponManager::currentlySelectedWeapon->get(); });
  t.method("PreviewWeapon", &WeaponManager::PreviewWeapon);
  t.method("BuyWeaponCoins", &WeaponManager::BuyWeaponCoins);
  t.method("PurchaseWeapon", &WeaponManager::PurchaseWeapon);
  t.method("EquipWeapon", &WeaponManager::EquipWeapon);
  t.method("InitRewardButton", &WeaponManager::InitRewardButton);
  t.method("EquipDotReset", &WeaponManager::EquipDotReset);
}

void WeaponManager::Awake() {
  if (!instance->get()) instance = engine::Ref<WeaponManager>(this);
  // Default weapons get the stored owned flag, so IsOwned needs no special case for them; writing
  // it again on a later start changes nothing.
  for (const auto& w : weapons)
    if (w && w->unlockedByDefault) Constants::SetWeaponPurchaseStatus(w->weaponIndex, true);
}

// Only the registered manager clears the shared state, so destroying a second one leaves the live
// page's selection in place.
void WeaponManager::OnDestroy() {
  if (instance->get() == this) {
    instance->reset();
    currentlySelectedWeapon->reset();
  }
}

void WeaponManager::OnEnable() {
  if (CharacterManager* characters = CharacterManager::instance->get()) {
    const int equipped = Constants::CharacterEquipped();
    // When the character last previewed is not the equipped one, the equipped character is
    // previewed instead and the weapon preview below is skipped.
    if (engine::PlayerPrefs::GetInt(CharacterManager::kPreviewedCharacterKey, 0) != equipped) {
      characters->PreviewCharacter(equipped);
      return;
    }
  }
  // The stored value is an entry's weaponIndex but is used as a position in weapons, so position 3
  // must hold the entry with weaponIndex 3 for the page to reopen on the equipped weapon.
  PreviewWeapon(engine::PlayerPrefs::GetInt(kCurrentWeaponKey, 0));
}

void WeaponManager::OnDisable() { shop::SetActive(buyButton, false); }

void WeaponManager::PreviewWeapon(int weaponIndex) {
  shop::PlayMenuClick();
  shop::SetActive(buyButton, false);
  if (btnRewardedAd) btnRewardedAd->gameObject().SetActive(false);
  for (const auto& w : weapons)
    if (w) shop::SetActive(w->selectedImage, false);
  // Buttons and highlights are already cleared here, so a bad index or an empty entry leaves
  // nothing marked, while currentlySelectedWeapon keeps its former value.
  if (weaponIndex < 0 || weaponIndex >= static_cast<int>(weapons.size()) ||
      !weapons[static_cast<std::size_t>(weaponIndex)])
    return;
  WeaponItem* entry = weapons[static_cast<std::size_t>(weaponIndex)].get();
  currentlySelectedWeapon = engine::Ref<WeaponItem>(entry);
  shop::SetText(accuracyText, std::to_string(entry->accuracy));
  shop::SetText(rangeText, std::to_string(entry->range));
  shop::SetText(damageText, std::to_string(entry->damage));
  shop::SetText(coinPriceText, std::to_string(entry->coinPrice));
  shop::SetActive(entry->selectedImage, true);

  // The pose of the character on display: the one previewed, else the equipped one.
  if (CustomSelectionManager* panel = CustomSelectionManager::instance->get()) {
    CharacterModelData* previewed =
        CharacterManager::instance->get() ? CharacterManager::currentlySelectedCharacter->get() : nullptr;
    const int character = previewed ? previewed->characterIndex : Constants::CharacterEquipped();
    // A character number outside the model list skips only the pose; the rest of the preview goes
    // on.
    if (character >= 0 && character < static_cast<int>(panel->characterModels.size()))
      if (engine::GameObject* model = panel->characterModels[static_cast<std::size_t>(character)].get())
        if (auto* animator = model->GetComponent<engine::Animator>()) {
          shop::PoseForPreviewedWeapon(animator);
          animator->ResetTrigger("holdweapon");
          animator->SetTrigger("holdweapon");
        }
  }
  shop::StorePreview(kPreviewedWeaponKey, entry->weaponIndex);
  if (entry->IsOwned()) {
    shop::SetActive(buyButton, false);
    // An owned weapon is equipped just by being previewed, so the reward and price steps below
    // apply only to weapons not yet owned.
    EquipWeapon();
    return;
  }
  if (entry->unlockedByReward) {
    if (btnRewardedAd) btnRewardedAd->gameObject().SetActive(true);
    InitRewardButton();
  }
  // Reward and coins do not exclude each other: an entry can show both buttons. A price of -1
  // keeps the coin button hidden, while 0 shows it.
  if (entry->coinPrice != -1) shop::SetActive(buyButton, true);
  shop::ShowStartButton(false);
}

void WeaponManager::BuyWeaponCoins() {
  WeaponItem* entry = currentlySelectedWeapon->get();
  // The ownership test keeps a second press from taking the price again.
  if (!entry || entry->IsOwned()) return;
  if (entry->coinPrice < 0) {
    Debug::Log("This weapon is not for sale for coins");
    return;
  }
  if (!shop::TakeCoins(entry->coinPrice)) {
    Debug::Log("Not Enough cash");
    shop::ShowLowOnCoins();
    return;
  }
  shop::RefreshCoinLabels();
  PurchaseWeapon();
}

void WeaponManager::PurchaseWeapon() {
  WeaponItem* entry = currentlySelectedWeapon->get();
  if (!entry) return;
  Debug::Log("Purchase weapon #" + entry->name());
  // Ownership must be stored first, because EquipWeapon below returns at once for a weapon that is
  // not owned.
  Constants::SetWeaponPurchaseStatus(entry->weaponIndex, true);
  shop::SetActive(buyButton, false);
  if (btnRewardedAd) btnRewardedAd->gameObject().SetActive(false);
  EquipWeapon();
}

void WeaponManager::EquipWeapon() {
  WeaponItem* entry = currentlySelectedWeapon->get();
  if (!entry || !entry->IsOwned()) return;
  // Both numberings are stored: an entry with weaponIndex 4 and weaponIndexInInventory 6 saves
  // slot 6 for the match and menu number 4 for OnEnable.
  Constants::SetCurrentWeaponEquipped(entry->weaponIndexInInventory);
  shop::StorePreview(kCurrentWeaponKey, entry->weaponIndex);
  EquipDotReset();
  shop::SetActive(entry->equippedDot, true);
  shop::ShowStartButton(true);
}

void WeaponManager::InitRewardButton() {
  // The reward event is shared, so old listeners go first; otherwise previewing three reward
  // weapons would leave three listeners, and one reward would run PurchaseWeapon three times.
  Constants::onRewardComplete->RemoveAllListeners();
  // The listener holds a Ref instead of a bare this, so a reward that arrives after the page is
  // gone does nothing.
  engine::Ref<WeaponManager> self(this);
  Constants::onRewardComplete->AddListener([self] {
    if (WeaponManager* m = self.get()) m->PurchaseWeapon();
  });
}

void WeaponManager::EquipDotReset() {
  for (const auto& w : weapons)
    if (w) shop::SetActive(w->equippedDot, false);
}

// ---------------------------------------------------------------------------------------------

void WeaponModelSelector::Reflect(engine::TypeBuilder<WeaponModelSelector>& t) {
  t.field("gunModels", &WeaponModelSelector::gunModels);
  t.method("EnableSelectedGun", &WeaponModelSelector::EnableSelectedGun);
}

void WeaponModelSelector::EnableSelectedGun() {
  for (const auto& g : gunModels) shop::SetActive(g, false);
  const int previewed = engine::PlayerPrefs::GetInt(WeaponManager::kPreviewedWeaponKey, 0);
  // A number outside the list leaves all models off, yet the sound call below still receives it.
  if (previewed >= 0 && previewed < static_cast<int>(gunModels.size()))
    shop::SetActive(gunModels[static_cast<std::size_t>(previewed)], true);
  Guarded::Call("MenuSoundController", "PlayGunSound", {previewed});
}

void WeaponModelSelector::OnDisable() {
  for (const auto& g : gunModels) shop::SetActive(g, false);
}
