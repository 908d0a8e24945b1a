/*
 * Runs the character page: previewing, buying and equipping, together with a few helpers for the
 * menu around it. PreviewCharacter is the entry point and sets currentlySelectedCharacter, which
 * the buy, purchase and equip steps then act on instead of taking an argument. An owned entry goes
 * straight to EquipCharacter; a locked one gets there through PurchaseCharacter, after coins are
 * taken or a reward completes. Ownership and the equipped number are kept through Constants, and
 * previews in PlayerPrefs.
 */
#include "game/shop/CharacterManager.h"

#include <algorithm>

#include "engine/anim/Animator.h"
#include "engine/core/Log.h"
#include "engine/core/PlayerPrefs.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/Widgets.h"
#include "game/match/Guarded.h"
#include "game/profile/Constants.h"
#include "game/shop/CustomSelectionManager.h"
#include "game/shop/ShopCommon.h"
#include "game/shop/WeaponManager.h"

using engine::Debug;

namespace shop {

void StorePreview(const char* key, int value) { engine::PlayerPrefs::SetInt(key, std::max(0, value)); }

void PoseForPreviewedWeapon(engine::Animator* animator) {
  // Reads the live selection of the weapon page, not the stored preview number.
  WeaponItem* weapon = WeaponManager::currentlySelectedWeapon->get();
  if (!animator || !weapon) return;
  if (weapon->weaponType == WeaponType::rifle) {
    animator->SetInteger("weapontype", 1);
    Debug::Log("will play RIFLE animation");
  } else {
    // Every type other than rifle takes the pistol pose.
    animator->SetInteger("weapontype", 0);
    Debug::Log("will play PISTOL animation");
  }
}

void ShowLowOnCoins() {
  // The menu is reached by component name and its panel by field name, so these strings must match
  // the names registered there. If either lookup fails, the only effect is a log line.
  engine::Component* menu = Guarded::Find("MainMenuCntrollor");
  engine::Variant panel;
  if (menu && Guarded::GetField(*menu, "lowOnCoinsPanel", panel) && panel.asGameObject())
    panel.asGameObject()->SetActive(true);
  else
    Debug::Log("No main menu to show the low-on-coins panel");
}

void ShowStartButton(bool show) {
  if (CustomSelectionManager* panel = CustomSelectionManager::instance->get()) SetActive(panel->StartButton, show);
}

}  // namespace shop

// ---------------------------------------------------------------------------------------------

void CharacterModelData::Reflect(engine::TypeBuilder<CharacterModelData>& t) {
  t.field("unlockedByDefault", &CharacterModelData::unlockedByDefault);
  t.field("unlockedByReward", &CharacterModelData::unlockedByReward);
  t.field("model", &CharacterModelData::model);
  t.field("coinPrice", &CharacterModelData::coinPrice);
  t.field("characterIndex", &CharacterModelData::characterIndex);
  t.field("highlightImage", &CharacterModelData::highlightImage);
  t.field("equippedDot", &CharacterModelData::equippedDot);
  t.field("animator", &CharacterModelData::animator);
}

// Takes the animator from the model, replacing any assigned one; without a model the assigned one
// stays.
void CharacterModelData::Awake() {
  if (model) animator = model->GetComponent<engine::Animator>();
}

bool CharacterModelData::IsOwned() const { return Constants::IsCharacterPurchased(characterIndex); }

// ---------------------------------------------------------------------------------------------

void CharacterManager::Reflect(engine::TypeBuilder<CharacterManager>& t) {
  t.field("characters", &CharacterManager::characters);
  t.field("buyButton", &CharacterManager::buyButton);
  t.field("equipButton", &CharacterManager::equipButton);
  t.field("equippedImg", &CharacterManager::equippedImg);
  t.field("coinPriceText", &CharacterManager::coinPriceText);
  t.field("btnRewardedAd", &CharacterManager::btnRewardedAd);
  // Exposes the static selection as if it belonged to the object; only a getter is given.
  t.property("currentlySelectedCharacter",
             [](const CharacterManager&) { return CharacterManager::currentlySelectedCharacter->get(); });
  t.method("PreviewCharacter", &CharacterManager::PreviewCharacter);
  t.method("BuyCharacterCoins", &CharacterManager::BuyCharacterCoins);
  t.method("PurchaseCharacter", &CharacterManager::PurchaseCharacter);
  t.method("EquipCharacter", &CharacterManager::EquipCharacter);
  t.method("InitRewardButton", &CharacterManager::InitRewardButton);
  t.method("EquipDotReset", &CharacterManager::EquipDotReset);
}

void CharacterManager::Awake() {
  // The first manager to wake stays the registered one.
  if (!instance->get()) instance = engine::Ref<CharacterManager>(this);
  // Marks the default characters as owned, so IsOwned needs no special case for them. Repeating
  // this on each start writes the same flag again.
  for (const auto& c : characters)
    if (c && c->unlockedByDefault) Constants::SetCharacterPurchaseStatus(c->characterIndex, true);
}

void CharacterManager::OnDestroy() {
  // Only the registered manager clears the shared references; destroying a second one leaves them
  // in place.
  if (instance->get() == this) {
    instance->reset();
    currentlySelectedCharacter->reset();
  }
}

void CharacterManager::OnEnable() {
  // Opens on the equipped character. The stored number is used as a list position here, so each
  // entry's characterIndex has to equal its place in `characters`.
  PreviewCharacter(Constants::CharacterEquipped());
  // Sets the stored weapon preview back to the current weapon, or to 0 when none is stored,
  // dropping a preview left from an earlier visit.
  shop::StorePreview(WeaponManager::kPreviewedWeaponKey,
                     engine::PlayerPrefs::GetInt(WeaponManager::kCurrentWeaponKey, 0));
}

void CharacterManager::OnDisable() { shop::SetActive(buyButton, false); }

// Clears the page first, then shows the chosen entry. For an unowned entry priced 500 the buy
// button appears and the start button hides; once it is owned, the same call equips it and shows
// the start button.
void CharacterManager::PreviewCharacter(int characterIndex) {
  shop::PlayMenuClick();
  shop::SetActive(buyButton, false);
  if (btnRewardedAd) btnRewardedAd->gameObject().SetActive(false);
  for (const auto& c : characters) {
    if (!c) continue;
    shop::SetActive(c->model, false);
    shop::SetActive(c->highlightImage, false);
  }
  // Checked after the hiding above, so a bad index or an empty slot leaves no model shown and
  // keeps the earlier selection.
  if (characterIndex < 0 || characterIndex >= static_cast<int>(characters.size()) ||
      !characters[static_cast<std::size_t>(characterIndex)])
    return;
  CharacterModelData* entry = characters[static_cast<std::size_t>(characterIndex)].get();
  // Must be set before EquipCharacter or InitRewardButton, since the steps they lead to read the
  // selection from here.
  currentlySelectedCharacter = engine::Ref<CharacterModelData>(entry);
  shop::SetText(coinPriceText, std::to_string(entry->coinPrice));
  shop::SetActive(entry->model, true);
  shop::SetActive(entry->highlightImage, true);
  Debug::Log("animator = " + (entry->animator ? entry->animator->name() : std::string("none")));
  shop::PoseForPreviewedWeapon(entry->animator.get());
  shop::StorePreview(kPreviewedCharacterKey, entry->characterIndex);
  if (entry->IsOwned()) {
    shop::SetActive(buyButton, false);
    EquipCharacter();
    return;
  }
  // Independent of the price check below, so an entry with both a reward and a price offers both
  // buttons.
  if (entry->unlockedByReward) {
    if (btnRewardedAd) btnRewardedAd->gameObject().SetActive(true);
    InitRewardButton();
  }
  // -1 means no coin price, and the buy button stays hidden as set above. A price of 0 still shows
  // it.
  if (entry->coinPrice != -1) shop::SetActive(buyButton, true);
  shop::ShowStartButton(false);
}

void CharacterManager::BuyCharacterCoins() {
  CharacterModelData* entry = currentlySelectedCharacter->get();
  // Stops a repeated click from charging again for a character that is already owned.
  if (!entry || entry->IsOwned()) return;
  if (entry->coinPrice < 0) {
    Debug::Log("This character is not for sale for coins");
    return;
  }
  // Coins are taken before anything is unlocked; when that fails, the entry stays locked and the
  // low-on-coins panel is shown.
  if (!shop::TakeCoins(entry->coinPrice)) {
    Debug::Log("Not Enough cash");
    shop::ShowLowOnCoins();
    return;
  }
  shop::RefreshCoinLabels();
  PurchaseCharacter();
}

// Unlocks the selection without looking at price or coins, because the reward path comes here
// directly. Payment has to be settled by the caller.
void CharacterManager::PurchaseCharacter() {
  CharacterModelData* entry = currentlySelectedCharacter->get();
  if (!entry) return;
  Debug::Log("Purchase character #" + entry->name());
  Constants::SetCharacterPurchaseStatus(entry->characterIndex, true);
  shop::SetActive(buyButton, false);
  if (btnRewardedAd) btnRewardedAd->gameObject().SetActive(false);
  // Must follow the ownership write above, as EquipCharacter refuses an entry that is not owned.
  EquipCharacter();
}

void CharacterManager::EquipCharacter() {
  CharacterModelData* entry = currentlySelectedCharacter->get();
  if (!entry || !entry->IsOwned()) return;
  Constants::SetCharacterEquipped(entry->characterIndex);
  // Clears every dot before one is lit, so a single entry is marked as equipped.
  EquipDotReset();
  shop::SetActive(entry->equippedDot, true);
  shop::ShowStartButton(true);
}

void CharacterManager::InitRewardButton() {
  // Previewing reward entries calls this again and again; without the removal, one finished ad
  // would run the purchase once per preview. It drops all listeners of the event, including those
  // added elsewhere.
  Constants::onRewardComplete->RemoveAllListeners();
  // The listener holds a Ref and checks it when the event fires, because the event can outlive
  // this page.
  engine::Ref<CharacterManager> self(this);
  Constants::onRewardComplete->AddListener([self] {
    if (CharacterManager* m = self.get()) m->PurchaseCharacter();
  });
}

void CharacterManager::EquipDotReset() {
  for (const auto& c : characters)
    if (c) shop::SetActive(c->equippedDot, false);
}
