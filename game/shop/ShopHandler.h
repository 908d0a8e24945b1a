#pragma once
// The in-match shop panel: one per match scene, on the panel itself. The local hunter spends
// profile coins on consumables that go straight into his hand (hunger and thirst items, traps,
// meat bait, medkits, the night-vision goggles), within the match controller's carrying limits,
// and on the weapon cards of its weapons page (ShopWeapon). Nothing here goes over the network.
//
// A purchase, in order: no match controller → nothing; a balance below 1 → "NO COINS!"; a
// balance below the price → "NO COINS!"; the item cannot be added (the limit) → "Can't Buy
// More!" and nothing else; otherwise the price is taken, the coin labels and counters are
// rewritten and the notice says "Purchased!". Coins go only when the item is granted. The goggles
// are bought once for good (stored flag): "Already Bought!" afterwards, and while held.
//
// The one-line notice (`shopUpdateText`) drops a message while one still shows; the notice object
// hides itself after a while (a self-hiding widget in the scene).
//
// Tabs: 0 weapons, 1 tools, 2 store; each tab button has the children "enabled" and "disabled".
// Any other index hides every page and highlights no tab.
//
// Weapon swap (with ShopWeapon): the hunter carries at most two weapons through the shop; an
// equip while two slots are carried opens `swapPanel`, whose buttons (one per slot) call
// SwapShopWeapon(slot).

#include <string>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"

namespace engine {
class Text;
}
namespace kits {
class PlayerWeapons;
}
class GameManager;
class ShopWeapon;

class ShopHandler : public engine::Component {
  HUNT_COMPONENT(ShopHandler)
 public:
  static void Reflect(engine::TypeBuilder<ShopHandler>& t);
  using GameObjectRef = engine::Ref<engine::GameObject>;
  using TextRef = engine::Ref<engine::Text>;

  int hungerItemPrice = 20;
  int thirstItemPrice = 20;
  int trapPrice = 20;
  int meatBaitPrice = 20;
  int medkitPrice = 20;
  int nightVisionGogglesPrice = 20;
  TextRef hungerItemCount, thirstItemCount, trapCount, meatBaitCount, medkitCount;
  GameObjectRef nightVisionGogglesPurchasedImg;
  GameObjectRef weaponCategoryBtn, toolsCategoryBtn, storeCategoryBtn;
  GameObjectRef weaponsPanel, toolsPanel, storePanel;
  GameObjectRef shopUpdateText;
  TextRef shopUpdateTextDescription;
  static inline engine::WorldLocal<engine::Ref<ShopHandler>> instance;
  static inline engine::WorldLocal<bool> isShopOpen;
  std::vector<engine::Ref<ShopWeapon>> weapons;
  GameObjectRef swapPanel;
  std::vector<GameObjectRef> currentWeaponPicture;
  std::vector<GameObjectRef> weaponsInHand;
  int toEquipWeaponIndex = 0;

  // ---- consumables
  void OpenShopPanel(int index);
  void InitializeShopPanel();
  void UpdateShopText(std::string data);
  bool CanPurchase(int price) const;
  void BuyHungerItem();
  void BuyThirstItem();
  void BuyTrap();
  void BuyMeatBait();
  void BuyMedkit();
  void BuyNightVisionGoggles();
  void FreeCoinsOnAd();

  // ---- weapons
  void RefreshWeaponPanel();
  void OpenSwapWeaponPanel(int selectedWeaponIndex);
  void SwapShopWeapon(int index);

  /// The local player's weapon set, or null (with no avatar yet).
  static kits::PlayerWeapons* LocalWeapons();
  /// The goggles are held: the HUD's goggles button shows.
  static bool GogglesHeld();

  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  enum class Item { Hunger, Thirst, Trap, Bait, Medkit, Goggles };
  void Buy(Item item);
  bool AddToHand(GameManager& gm, Item item);
  void Refuse(Item item);
};

// Opens the shop panel from a control of the scene.
class ItemMerchant : public engine::Component {
  HUNT_COMPONENT(ItemMerchant)
 public:
  static void Reflect(engine::TypeBuilder<ItemMerchant>& t);

  engine::Ref<engine::GameObject> shopPanel;
  std::string shopReticle;

  void OpenShopPanel();
};
