// The shop and loadout in the game's real scenes, where a scenario cannot reach: goggles already
// held, the locked gun seen through the local player's aim, the swap panel with the empty hands
// still carried, the weapon trial's bookkeeping and the trial offer's choice.

#include <string>
#include <vector>

#include "engine/core/PlayerPrefs.h"
#include "game/shop/GunsPickUpAds.h"
#include "game/shop/ShopHandler.h"
#include "game/shop/ShopWeapon.h"
#include "game/shop/TestingWeapon.h"
#include "kits/fps/WeaponBehavior.h"
#include "tests/content/match/MatchFixture.h"

namespace match_test {
namespace {

using engine::PlayerPrefs;

// Every test begins in an offline match with one armed hunter. Code that uses World::Current() or
// the game's static instances goes through solo.On, so that it works on this device's world.
class ShopTest : public MatchTest {
 protected:
  Device solo;

  void SetUp() override {
    solo = Add("Solo");
    Offline(solo);
    // The rifle is equipped 0.5 s after the start, so a shorter wait would leave slot 1 empty and
    // upset the tests that count carried weapons.
    Advance(0.6);  // the starting rifle is in hand
  }

  // Opens the shop the way the game does, through the merchant, and only then reads the handler's
  // static instance. The scene must contain an ItemMerchant, as the result of the search is used
  // directly.
  ShopHandler* OpenShop() {
    return solo.On([&] {
      engine::World::Current().FindObjectOfType<ItemMerchant>()->OpenShopPanel();
      return ShopHandler::instance->get();
    });
  }
  std::string Notice(ShopHandler* shop) const { return shop->shopUpdateTextDescription->text; }
  // An empty reference counts as not shown. activeInHierarchy also takes the parents into account,
  // so a picture that is switched on inside a hidden panel does not count as shown.
  bool Shown(const engine::Ref<engine::GameObject>& g) const { return g && g->activeInHierarchy(); }
};

TEST_F(ShopTest, GogglesAlreadyHeldAreNeverSoldAgainWhateverTheBalance) {
  struct Case {
    int coins;
  };
  // With 0 coins the notice is still "Already Bought!", so holding the goggles is decided before
  // the balance is looked at; with 100 coins nothing may be deducted.
  for (const Case c : {Case{0}, Case{5}, Case{100}}) {
    SCOPED_TRACE(c.coins);
    ShopHandler* shop = OpenShop();
    solo.On([&] {
      Constants::SetCoins(c.coins);
      // The visible HUD button is what marks the goggles as held. The purchase flag stays false
      // throughout, because goggles found in the world were not bought.
      solo.hud()->goggleButtton->SetActive(true);  // picked up in the world
      shop->shopUpdateText->SetActive(false);
      shop->BuyNightVisionGoggles();
      EXPECT_EQ(Notice(shop), "Already Bought!");
      EXPECT_EQ(Constants::Coins(), c.coins);
      EXPECT_FALSE(Constants::NightVisionGogglesPurchased());
      EXPECT_FALSE(Shown(shop->nightVisionGogglesPurchasedImg));
    });
  }
}

TEST_F(ShopTest, ALockedGunOffersItsAdsUntilTheCountIsReachedAndThenThePickUp) {
  GunsPickUpAds* gun = solo.On([] { return engine::World::Current().FindObjectOfType<GunsPickUpAds>(); });
  ASSERT_NE(gun, nullptr);
  ASSERT_TRUE(gun->locked);
  UIManager* hud = solo.hud();
  // Raises the player's aim event directly, with null for looking at nothing, so the HUD and the
  // gun's lock react in their real order without the avatar having to be turned towards the gun.
  auto aimAt = [&](engine::GameObject* target) {
    solo.On([&] { solo.player()->onAimChanged.Invoke(*solo.player(), target); });
  };

  aimAt(&gun->gameObject());
  EXPECT_EQ(solo.On([] { return GunsPickUpAds::selectedGun->get(); }), gun);
  EXPECT_TRUE(hud->WatchAdsToUnlockGunBtn->activeSelf());
  EXPECT_FALSE(hud->weaponPickUpButtton->activeSelf()) << "the HUD's own step showed it; the lock hides it again";

  aimAt(nullptr);
  EXPECT_FALSE(hud->WatchAdsToUnlockGunBtn->activeSelf());
  EXPECT_EQ(solo.On([] { return GunsPickUpAds::selectedGun->get(); }), gun) << "the last locked gun stays selected";

  // No ads manager in this build: each request counts as a watched ad.
  solo.On([] { GunsPickUpAds::WatchAdsToUnlockGun(); });
  EXPECT_TRUE(gun->locked);
  // Progress is stored in PlayerPrefs under "Gun0". This gun needs two ads: the first request
  // leaves it locked at 1, the second brings the count to 2 and unlocks it.
  EXPECT_EQ(solo.On([] { return PlayerPrefs::GetInt("Gun0"); }), 1);
  solo.On([] { GunsPickUpAds::WatchAdsToUnlockGun(); });
  EXPECT_FALSE(gun->locked);
  EXPECT_EQ(solo.On([] { return PlayerPrefs::GetInt("Gun0"); }), 2);

  // The same aim event as at the start now gives the opposite pair of buttons, because the gun's
  // lock state decides which one is offered.
  aimAt(&gun->gameObject());
  EXPECT_TRUE(hud->weaponPickUpButtton->activeSelf());
  EXPECT_FALSE(hud->WatchAdsToUnlockGunBtn->activeSelf());
}

TEST_F(ShopTest, TheFirstEquipPutsTheEmptyHandsAwayButStillCountsThem) {
  ShopHandler* shop = OpenShop();
  h.Frames(1);
  kits::PlayerWeapons* weapons = solo.me()->Weapons();
  ShopWeapon* shotgun = shop->weapons[0].get();
  // A position in the shop's list is not a weapon slot: entry 0 of the list is the weapon of slot
  // 2. The checks below use slot numbers.
  ASSERT_EQ(shotgun->weaponIndex, 2);
  solo.On([&] {
    weapons->SetCarried(0, true);  // empty hands and the rifle
    shotgun->UnlockWeapon();
    shotgun->EquipWeapon();
  });
  // Slots 0 and 1 were carried, which makes two. Equipping clears slot 0 but still goes by the
  // count of two, so the swap panel opens and the shotgun stays out. On the second try only the
  // rifle is counted and the shotgun is taken directly.
  EXPECT_FALSE(weapons->WeaponAt(0)->haveWeapon);
  EXPECT_FALSE(weapons->WeaponAt(2)->haveWeapon) << "the shotgun waits for the swap";
  EXPECT_TRUE(Shown(shop->swapPanel));
  EXPECT_FALSE(Shown(shop->currentWeaponPicture[0]));
  EXPECT_TRUE(Shown(shop->currentWeaponPicture[1]));
  EXPECT_TRUE(Shown(shop->weaponsInHand[2]));

  // Back out of the swap and equip again: slot 0 is already clear, so the shotgun comes straight in.
  solo.On([&] {
    shop->swapPanel->SetActive(false);
    shotgun->EquipWeapon();
  });
  EXPECT_TRUE(weapons->WeaponAt(1)->haveWeapon);
  EXPECT_TRUE(weapons->WeaponAt(2)->haveWeapon);
  EXPECT_FALSE(Shown(shop->swapPanel));
}

TEST_F(ShopTest, ASwapOnlyReplacesACarriedWeapon) {
  ShopHandler* shop = OpenShop();
  h.Frames(1);
  kits::PlayerWeapons* weapons = solo.me()->Weapons();
  solo.On([&] {
    weapons->SetCarried(2, true);
    // The panel is opened for the incoming slot 3, and the swap call names the slot to give up.
    // Slots 1 and 2 are carried, so 4 is refused and the panel stays open for another choice; 2 is
    // accepted and 3 takes its place.
    shop->OpenSwapWeaponPanel(3);
    shop->SwapShopWeapon(4);  // not carried: a third weapon would come in
  });
  EXPECT_FALSE(weapons->WeaponAt(3)->haveWeapon);
  EXPECT_TRUE(Shown(shop->swapPanel));
  solo.On([&] { shop->SwapShopWeapon(2); });
  EXPECT_FALSE(weapons->WeaponAt(2)->haveWeapon);
  EXPECT_TRUE(weapons->WeaponAt(3)->haveWeapon);
  EXPECT_TRUE(weapons->WeaponAt(1)->haveWeapon);
}

TEST_F(ShopTest, ATrialIsReturnedToTheWeaponFromBeforeItOnlyWhileStillEquipped) {
  struct Case {
    const char* what;
    std::vector<int> trials;  // slots tried, in order, before the match
    int equippedBeforeMatch;  // -1: the last trial is still equipped
    int expected;
  };
  const Case cases[] = {
      {"one trial", {3}, -1, 2},
      {"a second trial keeps the weapon from before the first", {3, 4}, -1, 2},
      {"a weapon equipped since stays", {3}, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    solo.On([&] {
      Constants::SetCurrentWeaponEquipped(2);
      for (int slot : c.trials) {
        // Has to come before the trial weapon is equipped, since it notes the weapon held at that
        // moment. For trials 3 and 4 the first call notes 2 and the second must not replace it
        // with 3, so 2 comes back.
        TestingWeapon::RememberTrial(slot);
        Constants::SetCurrentWeaponEquipped(slot);  // the reward
      }
      if (c.equippedBeforeMatch >= 0) Constants::SetCurrentWeaponEquipped(c.equippedBeforeMatch);
      TestingWeapon::ReturnTrialWeapon();
      EXPECT_EQ(Constants::CurrentWeaponEquipped(), c.expected);
      // The record is removed even when nothing is returned, as in the third case, where 4 is no
      // longer the trial weapon 3. Otherwise it would carry over into the next case.
      EXPECT_FALSE(PlayerPrefs::HasKey(TestingWeapon::kTrialSlotKey));
    });
  }
}

TEST_F(ShopTest, TheTrialOfferPicksOnlyLockedWeapons) {
  solo.On([&] {
    engine::GameObject* menu = engine::GameObject::Create("TrialMenu");
    // Kept inactive while it is filled in, because enabling the component makes an offer and needs
    // the popup and the weapon list to be in place.
    menu->SetActive(false);
    auto* offer = menu->AddComponent<TestingWeapon>();
    offer->popupShowRatio = 1;
    offer->testWeaponPopup = engine::GameObject::Create("Popup");
    offer->testWeaponPopup->SetActive(false);
    for (int i = 0; i < 5; ++i) {
      auto* d = engine::GameObject::Create("Offer" + std::to_string(i))->AddComponent<TestWeaponDetails>();
      // The menu and gameplay numbers come from separate ranges so that a mix-up shows. Only entry
      // 2 is left unpurchased: its menu index is 12, its gameplay index 22, and weaponIndexToTest
      // holds its position in the list, 2.
      d->weaponIndexMenu = 10 + i;
      d->weaponIndexGameplay = 20 + i;
      offer->weaponDetails.emplace_back(d);
      Constants::SetWeaponPurchaseStatus(10 + i, i != 2);
    }
    menu->SetActive(true);  // enabling makes the offer
    // A choice that ignored the locks could still land on entry 2 by luck, so the offer is
    // repeated; the ratio of 1 makes it appear in every round.
    for (int round = 0; round < 20; ++round) {
      offer->testWeaponPopup->SetActive(false);
      offer->EnableTestingPopup();
      ASSERT_EQ(offer->weaponIndexToTest, 2);
      EXPECT_EQ(TestingWeapon::gameplayWeaponIndex->value, 22);
      EXPECT_TRUE(offer->testWeaponPopup->activeSelf());
    }
    // With the last locked weapon bought there is nothing to offer: the position becomes -1 and
    // the popup stays hidden.
    Constants::SetWeaponPurchaseStatus(12, true);
    offer->testWeaponPopup->SetActive(false);
    offer->EnableTestingPopup();
    EXPECT_EQ(offer->weaponIndexToTest, -1);
    EXPECT_EQ(TestingWeapon::gameplayWeaponIndex->value, 22) << "the last offer is kept";
    EXPECT_FALSE(offer->testWeaponPopup->activeSelf());
  });
}

}  // namespace
}  // namespace match_test
