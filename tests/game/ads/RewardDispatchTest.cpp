// The reward dispatch, with stand-ins for the screens other parts of the game build (the match
// controller and the local player's weapon set, the main menu, the ad-unlocked guns): the
// dispatch reaches them by their bound names only, so these stand-ins bind the same names.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/PlayerPrefs.h"
#include "game/profile/Constants.h"
#include "kits/fps/PlayerWeapons.h"
#include "kits/fps/WeaponBehavior.h"
#include "tests/game/ads/AdsFixture.h"

namespace {

using engine::GameObject;
using engine::PlayerPrefs;
using engine::Ref;

// The avatar holds the shooter kit's weapon set on the object `fpsWeapons`.
class NetworkPlayer : public engine::Component {
  HUNT_COMPONENT(NetworkPlayer)
 public:
  Ref<GameObject> fpsWeapons;
  // The dispatch looks members up by these strings, so the bound name has to stay even if the C++
  // member is renamed.
  static void Reflect(engine::TypeBuilder<NetworkPlayer>& t) { t.field("fpsWeapons", &NetworkPlayer::fpsWeapons); }
};

class GameManager : public engine::Component {
  HUNT_COMPONENT(GameManager)
 public:
  // One value per world, so a player set in one test does not leak into the world of the next.
  static inline engine::WorldLocal<Ref<NetworkPlayer>> myNetworkPlayer;
  int revived = 0;
  void ReviveMe() { ++revived; }
  static void Reflect(engine::TypeBuilder<GameManager>& t) {
    // The static is bound as a property that ignores its instance, so a lookup by name on a
    // GameManager reaches the current world's player.
    t.property("myNetworkPlayer", [](const GameManager&) { return myNetworkPlayer->get(); });
    t.method("ReviveMe", &GameManager::ReviveMe);
  }
};

class MainMenuCntrollor : public engine::Component {
  HUNT_COMPONENT(MainMenuCntrollor)
 public:
  Ref<GameObject> TestingWeaponSuccess;
  int freeCoins = 0;
  void OnFreeCoins() { ++freeCoins; }
  static void Reflect(engine::TypeBuilder<MainMenuCntrollor>& t) {
    t.field("TestingWeaponSuccess", &MainMenuCntrollor::TestingWeaponSuccess);
    t.method("OnFreeCoins", &MainMenuCntrollor::OnFreeCoins);
  }
};

class GunsPickUpAds : public engine::Component {
  HUNT_COMPONENT(GunsPickUpAds)
 public:
  static inline engine::WorldLocal<Ref<GunsPickUpAds>> selectedGun;
  bool locked = true;
  int numberOfAds = 3;
  int id = 7;
  int checks = 0;
  void CheckUnlockingStatus() {
    ++checks;
    // The count is read from preferences under "Gun" plus the id. With id 7 and three ads needed,
    // a "Gun7" of 2 keeps the gun locked and 3 opens it.
    locked = PlayerPrefs::GetInt("Gun" + std::to_string(id), 0) < numberOfAds;
  }
  static void Reflect(engine::TypeBuilder<GunsPickUpAds>& t) {
    t.property("selectedGun", [](const GunsPickUpAds&) { return selectedGun->get(); });
    t.field("numberOfAds", &GunsPickUpAds::numberOfAds);
    t.field("id", &GunsPickUpAds::id);
    t.method("CheckUnlockingStatus", &GunsPickUpAds::CheckUnlockingStatus);
  }
};

// The screens a match in the menu's or the match's scene would have.
struct Screens {
  // Plain pointers for the tests' convenience; the world owns the objects, so they must not be
  // used once those are destroyed.
  GameManager* match;
  GameObject* player;
  kits::PlayerWeapons* weapons;
  MainMenuCntrollor* menu;
  GameObject* trialNotice;
  GunsPickUpAds* gun;

  // Wires the objects as the dispatch expects to find them: the player through the static on
  // GameManager, the weapon set through the player's fpsWeapons, and the gun through the static
  // selectedGun.
  static Screens Create() {
    Screens s;
    s.match = GameObject::Create("GameManager")->AddComponent<GameManager>();
    s.player = GameObject::Create("Player");
    auto* player = s.player->AddComponent<NetworkPlayer>();
    // Sixteen slots, slot 3 in hand.
    GameObject* holder = GameObject::Create("Weapons", s.player);
    s.weapons = holder->AddComponent<kits::PlayerWeapons>();
    for (int slot = 0; slot < 16; ++slot) {
      GameObject* g = GameObject::Create("Weapon" + std::to_string(slot), holder);
      // Only slot 3 is owned, matching currentWeapon below, so a switch to slot 14 shows up in
      // both slots' flags.
      g->AddComponent<kits::WeaponBehavior>()->haveWeapon = slot == 3;
      s.weapons->weaponOrder.push_back(g);
    }
    s.weapons->currentWeapon = 3;
    player->fpsWeapons = holder;
    GameManager::myNetworkPlayer = Ref<NetworkPlayer>(player);
    s.menu = GameObject::Create("MainMenuCntrollor")->AddComponent<MainMenuCntrollor>();
    s.trialNotice = GameObject::Create("TestingWeaponSuccess");
    // Starts hidden, so finding it active later proves that the reward switched it on.
    s.trialNotice->SetActive(false);
    s.menu->TestingWeaponSuccess = s.trialNotice;
    s.gun = GameObject::Create("Gun")->AddComponent<GunsPickUpAds>();
    GunsPickUpAds::selectedGun = Ref<GunsPickUpAds>(s.gun);
    return s;
  }
};

class RewardDispatchTest : public hunt::test::AdsTest {
 protected:
  // Boots with a stored consent and waits for no ad: most tests here call the dispatch directly,
  // and the one that goes through an ad waits for it itself.
  RewardDispatchTest() { Boot(1); }
};

TEST_F(RewardDispatchTest, EachRewardTypeHasItsEffectAndMessage) {
  struct Case {
    std::string type;
    int amount;
    int coins;
    std::string heading, text;  // empty: no popup
    std::function<void(const Screens&)> check;
  };
  // The last four types match nothing and must change nothing. "doublereward" shows that the
  // comparison is case-sensitive, and "FreeCoins" that it is not "free_coins". A TestWeapon amount
  // of 0 ends with weapon 1 equipped, not 0.
  const std::vector<Case> cases = {
      {"DoubleReward", 250, 1250, "CONGRATULATIONS", "250 Extra Coins Given Successfully.", nullptr},
      {"DoubleReward", 0, 1000, "CONGRATULATIONS", "0 Extra Coins Given Successfully.", nullptr},
      {"EventReward", 0, 1000, "CONGRATULATIONS", "Reward Given Successfully.", nullptr},
      {"continue", 0, 1000, "", "", [](const Screens& s) { EXPECT_EQ(s.match->revived, 1); }},
      {"free_coins", 0, 1000, "", "", [](const Screens& s) { EXPECT_EQ(s.menu->freeCoins, 1); }},
      {"TestWeapon", 9, 1000, "", "",
       [](const Screens& s) {
         EXPECT_EQ(Constants::CurrentWeaponEquipped(), 9);
         EXPECT_TRUE(s.trialNotice->activeSelf());
       }},
      {"TestWeapon", 0, 1000, "", "", [](const Screens&) { EXPECT_EQ(Constants::CurrentWeaponEquipped(), 1); }},
      {"UnlockWeaponTutorial", 0, 1000, "", "",
       [this](const Screens& s) {
         // Two different numbers are involved: weapon 5 is recorded as purchased, while 14 is the
         // one equipped and taken in hand.
         EXPECT_TRUE(Constants::IsWeaponPurchased(5));
         EXPECT_EQ(Constants::CurrentWeaponEquipped(), 14);
         EXPECT_FALSE(s.weapons->WeaponAt(3)->haveWeapon);
         EXPECT_TRUE(s.weapons->WeaponAt(14)->haveWeapon);
         // The flags change at once, but the selection runs as a routine over several frames, so
         // currentWeapon is checked only after a second.
         advance(1);
         EXPECT_EQ(s.weapons->currentWeapon, 14) << "the select routine took the tutorial weapon out";
       }},
      {"Cash", 100, 1000, "", "", nullptr},
      {"FreeCoins", 100, 1000, "", "", nullptr},
      {"", 100, 1000, "", "", nullptr},
      {"doublereward", 100, 1000, "", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.type + "\" " + std::to_string(c.amount));
    // Puts coins and weapons back to their defaults, so each case counts from 1000; hiding the
    // popup next keeps an earlier message from passing for this one's.
    PlayerPrefs::DeleteAll();
    popup().panel->SetActive(false);
    const Screens screens = Screens::Create();
    Constants::RewardedAd(c.type, c.amount);
    EXPECT_EQ(Constants::Coins(), c.coins);
    if (c.heading.empty())
      EXPECT_FALSE(PopupShown());
    else
      EXPECT_TRUE(PopupShows(c.heading, c.text));
    if (c.check) c.check(screens);
    // The weapon holder and its slots are children of the player and go with it. The frame that
    // follows lets the removal take effect before the next case creates objects with the same
    // names.
    for (GameObject* g : {&screens.match->gameObject(), screens.player, &screens.menu->gameObject(),
                          screens.trialNotice, &screens.gun->gameObject()})
      engine::Object::Destroy(g);
    frames(1);
  }
}

TEST_F(RewardDispatchTest, TheEventRewardRaisesTheRewardSignalOnceEvenWithoutListener) {
  Constants::RewardedAd("EventReward", 0);
  EXPECT_TRUE(PopupShows("CONGRATULATIONS", "Reward Given Successfully."));
  int raised = 0;
  // Added after the first reward, so the count of 1 comes from the second call alone; an earlier
  // signal is not replayed to a late listener.
  Constants::onRewardComplete->AddListener([&] { ++raised; });
  Constants::RewardedAd("EventReward", 0);
  EXPECT_EQ(raised, 1);
}

TEST_F(RewardDispatchTest, AGunUnlocksAfterItsNumberOfAds) {
  const Screens screens = Screens::Create();
  const std::vector<std::string> texts = {"Watch 2 More Videos To Unlock This Gun.",
                                          "Watch 1 More Video To Unlock This Gun.", "You Have Unlocked New Gun",
                                          "You Have Unlocked New Gun"};
  // The gun needs three ads, so the first leaves 3 - 1 = 2 videos and the second leaves 1, with
  // the singular "Video". A fourth ad still raises the stored count to 4 and repeats the unlock
  // message.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Constants::RewardedAd("UnlockGun", 0);
    EXPECT_TRUE(PopupShows("Congratulations", texts[i])) << "ad " << i + 1;
    EXPECT_EQ(PlayerPrefs::GetInt("Gun7", 0), static_cast<int>(i) + 1);
  }
  EXPECT_FALSE(screens.gun->locked);
  // The ads that bring the count to 3 and 4 each trigger a check; the first two do not.
  EXPECT_EQ(screens.gun->checks, 2) << "the lock is evaluated again once the count is reached";
}

// Without the screens that own them, the rewards that need them are skipped (and said so); the
// profile's part is still granted.
TEST_F(RewardDispatchTest, RewardsForScreensThatAreAbsentAreSkipped) {
  for (const char* type : {"continue", "free_coins", "UnlockGun", "TestWeapon", "UnlockWeaponTutorial"}) {
    SCOPED_TRACE(type);
    // Emptied on each pass, so the line found below belongs to this reward type and not to the one
    // before.
    world().log().ClearCaptured();
    Constants::RewardedAd(type, 6);
    EXPECT_TRUE(world().log().ContainsText("Reward ")) << "a line says what was missing";
    EXPECT_FALSE(PopupShown());
  }
  // "Gun0" is the key that an id of 0 would give, so it would appear if a missing gun were counted
  // as gun 0.
  EXPECT_EQ(PlayerPrefs::GetInt("Gun0", -1), -1) << "no gun selected, no count";
  EXPECT_TRUE(Constants::IsWeaponPurchased(5));
  // TestWeapon ran earlier with amount 6, so 14 shows that the tutorial reward, last in the list,
  // still equips its weapon without a player present.
  EXPECT_EQ(Constants::CurrentWeaponEquipped(), 14);
}

// The revive offer's reward: the match controller revives the local player once the ad was
// watched to the end, and not when it was closed early.
TEST_F(RewardDispatchTest, TheContinueRewardRevivesThroughTheAd) {
  advance(12);
  // Created only after the wait: the splash gives way to the next scene after about 3 s, and
  // screens built earlier would belong to the scene being left.
  const Screens screens = Screens::Create();
  WatchRewarded("continue", 0, /*toTheEnd=*/false);
  EXPECT_EQ(screens.match->revived, 0);
  WatchRewarded("continue", 0);
  // Leaves time for a repeated reward to show up as a second revive.
  advance(3);
  EXPECT_EQ(screens.match->revived, 1);
}

}  // namespace
