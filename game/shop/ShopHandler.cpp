/*
 * Runs the in-match shop: tabs and counters, purchases of consumables and goggles, and swapping a
 * carried weapon for a waiting one. Each purchase goes through Buy, which checks the balance, lets
 * AddToHand try the item and takes the coins only after that succeeds, then redraws counters and
 * coin labels. A swap takes two calls: OpenSwapWeaponPanel stores the incoming slot in
 * toEquipWeaponIndex, and SwapShopWeapon later exchanges it with the slot passed to it. Item
 * counts live in GameManager and the goggles' purchase flag in Constants; the panel only displays
 * them.
 */
#include "game/shop/ShopHandler.h"

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "engine/audio/Audio.h"
#include "engine/core/Log.h"
#include "engine/ui/Graphics.h"
#include "game/hud/UIManager.h"
#include "game/match/GameManager.h"
#include "game/match/Guarded.h"
#include "game/player/NetworkPlayer.h"
#include "game/profile/Constants.h"
#include "game/shop/ShopCommon.h"
#include "game/shop/ShopWeapon.h"
#include "kits/fps/PlayerWeapons.h"
#include "kits/fps/WeaponBehavior.h"

using engine::Debug;

void ShopHandler::Reflect(engine::TypeBuilder<ShopHandler>& t) {
  t.field("hungerItemPrice", &ShopHandler::hungerItemPrice);
  t.field("thirstItemPrice", &ShopHandler::thirstItemPrice);
  t.field("trapPrice", &ShopHandler::trapPrice);
  t.field("meatBaitPrice", &ShopHandler::meatBaitPrice);
  t.field("medkitPrice", &ShopHandler::medkitPrice);
  t.field("nightVisionGogglesPrice", &ShopHandler::nightVisionGogglesPrice);
  t.field("hungerItemCount", &ShopHandler::hungerItemCount);
  t.field("thirstItemCount", &ShopHandler::thirstItemCount);
  t.field("trapCount", &ShopHandler::trapCount);
  t.field("meatBaitCount", &ShopHandler::meatBaitCount);
  t.field("medkitCount", &ShopHandler::medkitCount);
  t.field("nightVisionGogglesPurchasedImg", &ShopHandler::nightVisionGogglesPurchasedImg);
  t.field("weaponCategoryBtn", &ShopHandler::weaponCategoryBtn);
  t.field("toolsCategoryBtn", &ShopHandler::toolsCategoryBtn);
  t.field("storeCategoryBtn", &ShopHandler::storeCategoryBtn);
  t.field("weaponsPanel", &ShopHandler::weaponsPanel);
  t.field("toolsPanel", &ShopHandler::toolsPanel);
  t.field("storePanel", &ShopHandler::storePanel);
  t.field("shopUpdateText", &ShopHandler::shopUpdateText);
  t.field("shopUpdateTextDescription", &ShopHandler::shopUpdateTextDescription);
  t.property("isShopOpen", [](const ShopHandler&) { return ShopHandler::isShopOpen.get(); });
  t.field("weapons", &ShopHandler::weapons);
  t.field("swapPanel", &ShopHandler::swapPanel);
  t.field("currentWeaponPicture", &ShopHandler::currentWeaponPicture);
  t.field("weaponsInHand", &ShopHandler::weaponsInHand);
  t.field("toEquipWeaponIndex", &ShopHandler::toEquipWeaponIndex);

  t.method("OpenShopPanel", &ShopHandler::OpenShopPanel);
  t.method("InitializeShopPanel", &ShopHandler::InitializeShopPanel);
  t.method("UpdateShopText", &ShopHandler::UpdateShopText);
  t.method("CanPurchase", &ShopHandler::CanPurchase);
  t.method("BuyHungerItem", &ShopHandler::BuyHungerItem);
  t.method("BuyThirstItem", &ShopHandler::BuyThirstItem);
  t.method("BuyTrap", &ShopHandler::BuyTrap);
  t.method("BuyMeatBait", &ShopHandler::BuyMeatBait);
  t.method("BuyMedkit", &ShopHandler::BuyMedkit);
  t.method("BuyNightVisionGoggles", &ShopHandler::BuyNightVisionGoggles);
  t.method("FreeCoinsOnAd", &ShopHandler::FreeCoinsOnAd);
  t.method("RefreshWeaponPanel", &ShopHandler::RefreshWeaponPanel);
  t.method("OpenSwapWeaponPanel", &ShopHandler::OpenSwapWeaponPanel);
  t.method("SwapShopWeapon", &ShopHandler::SwapShopWeapon);
}

// The newest handler takes over the slot; OnDestroy compares before clearing, so an older one
// going away later does not wipe the reference or the open flag.
void ShopHandler::Awake() { instance = engine::Ref<ShopHandler>(this); }

void ShopHandler::Start() {
  Constants::SetWeaponCount(static_cast<int>(weapons.size()));
  InitializeShopPanel();
  if (Constants::NightVisionGogglesPurchased()) shop::SetActive(nightVisionGogglesPurchasedImg, true);
}

void ShopHandler::OnEnable() {
  isShopOpen = true;
  Debug::Log(fmt::format("isSHOPOpen = {}", isShopOpen.get() ? "True" : "False"));
  InitializeShopPanel();
  OpenShopPanel(0);
}

void ShopHandler::OnDisable() {
  isShopOpen = false;
  Debug::Log(fmt::format("isSHOPOpen = {}", isShopOpen.get() ? "True" : "False"));
}

void ShopHandler::OnDestroy() {
  if (instance->get() == this) {
    instance->reset();
    isShopOpen = false;
  }
}

// ---------------------------------------------------------------------------------------------
// Tabs, counters, notice

namespace {

// A tab carries its two looks as children found by name; a missing tab or child is skipped.
void ShowTabLook(const engine::Ref<engine::GameObject>& tab, const char* child, bool on) {
  if (!tab) return;
  if (engine::Transform* c = tab->transform().Find(child)) c->gameObject().SetActive(on);
}

std::string Counter(int inHand, int max) { return fmt::format("{}/{}", inHand, max); }

}  // namespace

// Everything is switched off first, both looks of each tab included, so nothing of the previous
// tab survives. Index 1 then gives the tools tab its "enabled" look and the other two "disabled",
// and shows the tools page. An index outside 0 to 2 stops after the clearing and leaves no page
// open.
void ShopHandler::OpenShopPanel(int index) {
  for (const auto* tab : {&weaponCategoryBtn, &toolsCategoryBtn, &storeCategoryBtn}) {
    ShowTabLook(*tab, "enabled", false);
    ShowTabLook(*tab, "disabled", false);
  }
  for (const auto* page : {&weaponsPanel, &toolsPanel, &storePanel}) shop::SetActive(*page, false);
  if (index < 0 || index > 2) return;
  const GameObjectRef* tabs[] = {&weaponCategoryBtn, &toolsCategoryBtn, &storeCategoryBtn};
  const GameObjectRef* pages[] = {&weaponsPanel, &toolsPanel, &storePanel};
  for (int i = 0; i < 3; ++i) ShowTabLook(*tabs[i], i == index ? "enabled" : "disabled", true);
  shop::SetActive(*pages[index], true);
}

// Redraws the five counters from the match's numbers, for example 2 held of 5 as "2/5". Without a
// GameManager the labels keep their old text.
void ShopHandler::InitializeShopPanel() {
  GameManager* gm = GameManager::instance->get();
  if (!gm) return;
  shop::SetText(hungerItemCount, Counter(gm->hungerItemInHand, gm->maxHungerItem));
  shop::SetText(thirstItemCount, Counter(gm->thirstItemInHand, gm->maxThirstItem));
  shop::SetText(trapCount, Counter(gm->trapInHand, gm->maxTraps));
  shop::SetText(medkitCount, Counter(gm->healthkitInHand, gm->maxHealthkit));
  shop::SetText(meatBaitCount, Counter(gm->baitInHand, gm->maxBait));
}

// A notice already on screen wins: a second one raised meanwhile is dropped, not queued. The text
// is set before the object is activated, so the old wording does not show first.
void ShopHandler::UpdateShopText(std::string data) {
  if (!shopUpdateText || shopUpdateText->activeSelf()) return;
  shop::SetText(shopUpdateTextDescription, data);
  shopUpdateText->SetActive(true);
}

// Computed in long long so the subtraction cannot overflow int; a price equal to the balance
// passes.
bool ShopHandler::CanPurchase(int price) const { return static_cast<long long>(Constants::Coins()) - price >= 0; }

// ---------------------------------------------------------------------------------------------
// Consumables

void ShopHandler::BuyHungerItem() { Buy(Item::Hunger); }
void ShopHandler::BuyThirstItem() { Buy(Item::Thirst); }
void ShopHandler::BuyTrap() { Buy(Item::Trap); }
void ShopHandler::BuyMeatBait() { Buy(Item::Bait); }
void ShopHandler::BuyMedkit() { Buy(Item::Medkit); }
void ShopHandler::BuyNightVisionGoggles() { Buy(Item::Goggles); }

namespace {

struct ItemRow {
  const char* successLine;
  const char* limitNotice;
};

// Rows follow the order of Item's values and the index is not checked, so a new item needs a row
// here and a price in ShopHandlerPrice at the same position.
ItemRow RowOf(int item) {
  static constexpr ItemRow rows[] = {{"BuyHungerItem", "Can't Buy More!"}, {"BuyThirstItem", "Can't Buy More!"},
                                     {"BuyTrapItem", "Can't Buy More!"},   {"BuyBaitItem", "Can't Buy More!"},
                                     {"BuyMedkitItem", "Can't Buy More!"}, {"BuyGoggleItem", "Already Bought!"}};
  return rows[item];
}

// One item into a counter below its limit, shown on the HUD label when there is one.
bool AddBelowLimit(int& inHand, int max, const engine::Ref<engine::Text>& label) {
  if (inHand >= max) return false;
  ++inHand;
  shop::SetText(label, std::to_string(inHand));
  return true;
}

// The match controller's pick-up operation when it has one: its answer, or nothing when the
// operation is not there.
std::optional<bool> MatchPickUp(GameManager& gm, std::string_view op) {
  // An empty result means the operation is missing or could not be invoked, and lets AddToHand use
  // its own fallback; false is a real refusal and ends the attempt.
  if (!gm.typeInfo().findMethod(op)) return std::nullopt;
  engine::Variant result;
  if (!gm.typeInfo().Invoke(gm, op, {}, &result)) return std::nullopt;
  return result.asBool();
}

}  // namespace

// The HUD's goggle button doubles as the sign that goggles are held; without a HUD the answer is
// false.
bool ShopHandler::GogglesHeld() {
  UIManager* hud = UIManager::instance->get();
  return hud && hud->goggleButtton && hud->goggleButtton->activeSelf();
}

// Puts the item into the match and returns whether it went in, leaving payment to Buy. Hunger and
// thirst items use their counters directly; traps, bait, medkits and goggles first ask
// GameManager's own operation, whose answer is final when there is one.
bool ShopHandler::AddToHand(GameManager& gm, Item item) {
  UIManager* hud = UIManager::instance->get();
  auto label = [hud](engine::Ref<engine::Text> UIManager::*field) {
    return hud ? hud->*field : engine::Ref<engine::Text>();
  };
  switch (item) {
    case Item::Hunger:
      return AddBelowLimit(gm.hungerItemInHand, gm.maxHungerItem, label(&UIManager::hungerItemInHandText));
    case Item::Thirst:
      return AddBelowLimit(gm.thirstItemInHand, gm.maxThirstItem, label(&UIManager::thirstItemInHandText));
    case Item::Trap:
      if (auto r = MatchPickUp(gm, "PickupTraps")) return *r;
      return AddBelowLimit(gm.trapInHand, gm.maxTraps, label(&UIManager::trapsInHandText));
    case Item::Bait:
      if (auto r = MatchPickUp(gm, "PickupBait")) return *r;
      return AddBelowLimit(gm.baitInHand, gm.maxBait, label(&UIManager::baitInHandText));
    case Item::Medkit:
      if (auto r = MatchPickUp(gm, "PickUpHealthKit")) return *r;
      return AddBelowLimit(gm.healthkitInHand, gm.maxHealthkit, label(&UIManager::healthkitsInHandText));
    case Item::Goggles:
      // The stored purchase flag is tested before the match operation, so goggles already bought
      // are not added again.
      if (Constants::NightVisionGogglesPurchased()) return false;
      if (auto r = MatchPickUp(gm, "PickupGoggle")) return *r;
      if (GogglesHeld() || !hud || !hud->goggleButtton) return false;
      hud->goggleButtton->SetActive(true);
      return true;
  }
  return false;
}

static int ShopHandlerPrice(const ShopHandler& s, int item) {
  const int prices[] = {s.hungerItemPrice, s.thirstItemPrice, s.trapPrice,
                        s.meatBaitPrice,   s.medkitPrice,     s.nightVisionGogglesPrice};
  return prices[item];
}

void ShopHandler::Refuse(Item item) {
  // Goggles already held get "Already Bought!" even though it was the balance that failed.
  UpdateShopText(item == Item::Goggles && GogglesHeld() ? "Already Bought!" : "NO COINS!");
  shop::RefreshCoinLabels();
  InitializeShopPanel();
}

// The item goes in before the coins go out, so hitting a limit costs nothing. With 50 coins, a
// trap price of 30 and 1 of 3 traps held, the plain counter rises to 2 and 20 coins remain; with 3
// of 3 held, the limit notice is raised and all 50 remain.
void ShopHandler::Buy(Item item) {
  GameManager* gm = GameManager::instance->get();
  if (!gm) return;
  const int price = ShopHandlerPrice(*this, static_cast<int>(item));
  // A balance of 0 is refused even for an item priced 0, which CanPurchase alone would let
  // through.
  if (Constants::Coins() < 1) {
    Debug::Log("Out of Coins, Can't buy");
    Refuse(item);
    return;
  }
  if (!CanPurchase(price)) {
    Debug::Log("Can't Purchase , out of coins");
    Refuse(item);
    return;
  }
  const ItemRow row = RowOf(static_cast<int>(item));
  if (!AddToHand(*gm, item)) {
    UpdateShopText(row.limitNotice);
    return;
  }
  shop::TakeCoins(price);
  if (item == Item::Goggles) {
    Constants::SetNightVisionGogglesPurchased(true);
    shop::SetActive(nightVisionGogglesPurchasedImg, true);
  }
  Debug::Log(row.successLine);
  shop::RefreshCoinLabels();
  InitializeShopPanel();
  UpdateShopText("Purchased!");
}

// Calls the ads manager directly instead of shop::RequestRewardedAd, so without a manager nothing
// is granted.
void ShopHandler::FreeCoinsOnAd() {
  Debug::Log("In Free Coins");
  if (engine::Component* ads = Guarded::AdsManager()) {
    Debug::Log("Adsmanager exists");
    Guarded::CallOn(*ads, "ShowRewardedAd", {engine::Variant(std::string("FreeCoins")), engine::Variant(0)});
  }
}

// ---------------------------------------------------------------------------------------------
// Weapon swap

kits::PlayerWeapons* ShopHandler::LocalWeapons() {
  NetworkPlayer* avatar = GameManager::myNetworkPlayer->get();
  return avatar ? avatar->Weapons() : nullptr;
}

void ShopHandler::RefreshWeaponPanel() {
  for (const auto& card : weapons)
    if (ShopWeapon* w = card.get()) w->RefreshOwned();
}

// Shows the incoming weapon's picture and one picture for each carried slot that has one, after
// hiding those of the last opening. The index is stored even when it has no picture;
// SwapShopWeapon tests it before using it.
void ShopHandler::OpenSwapWeaponPanel(int selectedWeaponIndex) {
  Debug::Log(fmt::format("selected weapon in hand index in swap panel : {}", selectedWeaponIndex));
  for (const auto& g : currentWeaponPicture) shop::SetActive(g, false);
  for (const auto& g : weaponsInHand) shop::SetActive(g, false);
  if (selectedWeaponIndex >= 0 && selectedWeaponIndex < static_cast<int>(weaponsInHand.size()))
    shop::SetActive(weaponsInHand[static_cast<std::size_t>(selectedWeaponIndex)], true);
  toEquipWeaponIndex = selectedWeaponIndex;
  if (kits::PlayerWeapons* set = LocalWeapons()) {
    for (int slot = 0; slot < set->slotCount(); ++slot) {
      kits::WeaponBehavior* w = set->WeaponAt(slot);
      if (!w || !w->haveWeapon) continue;
      Debug::Log(fmt::format("gun in hand index = {}", slot));
      if (slot < static_cast<int>(currentWeaponPicture.size()))
        shop::SetActive(currentWeaponPicture[static_cast<std::size_t>(slot)], true);
    }
  }
  shop::SetActive(swapPanel, true);
}

void ShopHandler::SwapShopWeapon(int index) {
  kits::PlayerWeapons* set = LocalWeapons();
  if (!set) {
    Debug::Log("SwapShopWeapon: no local player's weapon set");
    return;
  }
  kits::WeaponBehavior* removed = set->WeaponAt(index);
  kits::WeaponBehavior* waiting = set->WeaponAt(toEquipWeaponIndex);
  // All tests come before the first change, so a refused swap leaves the weapon set as it was and
  // the panel open. Equal indexes are refused because one slot cannot be both given up and taken.
  if (!removed || !removed->haveWeapon || !waiting || index == toEquipWeaponIndex) {
    Debug::Log(
        fmt::format("SwapShopWeapon: slot {} is not a carried weapon that {} can replace", index, toEquipWeaponIndex));
    return;
  }
  // With index 2 and toEquipWeaponIndex 5, slot 2 is given up, then 5 is carried and selected. The
  // total is updated after both changes, so it reflects the new set.
  set->SetCarried(index, false);
  Debug::Log(fmt::format("Weapon swapped / removed = {}",
                         removed->weaponName.empty() ? removed->name() : removed->weaponName));
  set->SetCarried(toEquipWeaponIndex, true);
  set->UpdateTotalWeapons();
  set->SelectWeapon(toEquipWeaponIndex);
  RefreshWeaponPanel();
  shop::SetActive(swapPanel, false);
}

// ---------------------------------------------------------------------------------------------

void ItemMerchant::Reflect(engine::TypeBuilder<ItemMerchant>& t) {
  t.field("shopPanel", &ItemMerchant::shopPanel);
  t.field("shopReticle", &ItemMerchant::shopReticle);
  t.method("OpenShopPanel", &ItemMerchant::OpenShopPanel);
}

// The coin text is brought up to date before the panel shows; without a HUD the panel opens all
// the same.
void ItemMerchant::OpenShopPanel() {
  if (UIManager* hud = UIManager::instance->get()) hud->UpdateCoinsText();
  shop::SetActive(shopPanel, true);
}
