/*
 * Offers a random weapon the player does not own and keeps the record needed to take it back after
 * one match. Enabling the component draws the offer; accepting it stores the trial slot and the
 * slot to return to, then requests the ad. WeaponTrialReturn marks the record when a match starts
 * with the trial slot equipped, and settles it when the match scene goes. The record lives in
 * PlayerPrefs, so it outlasts scene changes and an app restart.
 */
#include "game/shop/TestingWeapon.h"

#include <fmt/format.h>

#include "engine/core/Log.h"
#include "engine/core/PlayerPrefs.h"
#include "engine/core/Random.h"
#include "engine/ui/Graphics.h"
#include "game/profile/Constants.h"
#include "game/shop/ShopCommon.h"

using engine::Debug;
using engine::PlayerPrefs;

void TestWeaponDetails::Reflect(engine::TypeBuilder<TestWeaponDetails>& t) {
  t.field("weaponName", &TestWeaponDetails::weaponName);
  t.field("weaponSprite", &TestWeaponDetails::weaponSprite);
  t.field("weaponIndexMenu", &TestWeaponDetails::weaponIndexMenu);
  t.field("weaponIndexGameplay", &TestWeaponDetails::weaponIndexGameplay);
}

void TestingWeapon::Reflect(engine::TypeBuilder<TestingWeapon>& t) {
  t.field("popupShowRatio", &TestingWeapon::popupShowRatio);
  t.field("testWeaponPopup", &TestingWeapon::testWeaponPopup);
  t.field("weaponImage", &TestingWeapon::weaponImage);
  t.field("weaponName", &TestingWeapon::weaponName);
  t.field("weaponDetails", &TestingWeapon::weaponDetails);
  t.field("weaponIndexToTest", &TestingWeapon::weaponIndexToTest);
  t.property("gameplayWeaponIndex", [](const TestingWeapon&) { return TestingWeapon::gameplayWeaponIndex->value; });
  t.property("UseTestingWeapon", [](const TestingWeapon&) { return TestingWeapon::UseTestingWeapon.get(); });
  t.method("EnableTestingPopup", &TestingWeapon::EnableTestingPopup);
  t.method("GetTestingWeaponIndex", &TestingWeapon::GetTestingWeaponIndex);
  t.method("WatchAdToCheckWeapon", &TestingWeapon::WatchAdToCheckWeapon);
}

void TestingWeapon::Awake() {
  UseTestingWeapon = false;
  // A match that used a trial and never reached its end (the app was closed) still returns it.
  if (PlayerPrefs::GetInt(kTrialInMatchKey, 0) == 1) ReturnTrialWeapon();
}

void TestingWeapon::OnEnable() { EnableTestingPopup(); }

// Returns a position in weaponDetails, not a weapon number, or -1 when nothing is locked. With
// entries 1 and 3 of four locked, the list is {1, 3}, so a draw of 1 returns 3. Empty entries are
// left out, which lets EnableTestingPopup dereference the result without a check.
int TestingWeapon::GetTestingWeaponIndex() {
  std::vector<int> locked;
  for (int i = 0; i < static_cast<int>(weaponDetails.size()); ++i) {
    const TestWeaponDetails* d = weaponDetails[static_cast<std::size_t>(i)].get();
    if (d && !Constants::IsWeaponPurchased(d->weaponIndexMenu)) locked.push_back(i);
  }
  if (locked.empty()) return -1;
  return locked[static_cast<std::size_t>(engine::Random::Range(0, static_cast<int>(locked.size())))];
}

void TestingWeapon::EnableTestingPopup() {
  // A ratio below 1 offers every time, like 1.
  const int ratio = popupShowRatio < 1 ? 1 : popupShowRatio;
  // Range leaves out its upper bound, so a ratio of 2 draws 0 or 1 and offers half the time.
  if (engine::Random::Range(0, ratio) != 0) {
    Debug::Log("------------------------------random number is not matched");
    return;
  }
  weaponIndexToTest = GetTestingWeaponIndex();
  if (weaponIndexToTest == -1) {
    Debug::Log("------------------------------no weapon is locked in weapon list");
    return;
  }
  Debug::Log(fmt::format("{}------------------------------ weaponIndexToTest", weaponIndexToTest));
  const TestWeaponDetails& d = *weaponDetails[static_cast<std::size_t>(weaponIndexToTest)];
  // The offer is kept as the gameplay slot, because trials are compared with the equipped slot;
  // the owned test used the menu number.
  gameplayWeaponIndex->value = d.weaponIndexGameplay;
  if (weaponImage) weaponImage->sprite = d.weaponSprite;
  shop::SetText(weaponName, d.weaponName);
  shop::SetActive(testWeaponPopup, true);
}

void TestingWeapon::WatchAdToCheckWeapon() {
  if (gameplayWeaponIndex->value < 0) {
    Debug::Log("No weapon on trial offer");
    return;
  }
  // Must come before the ad request, since it has to read the equipped slot before the reward can
  // replace it.
  RememberTrial(gameplayWeaponIndex->value);
  shop::RequestRewardedAd("TestWeapon", gameplayWeaponIndex->value);
}

void TestingWeapon::RememberTrial(int slot) {
  // Pending means an earlier trial weapon is equipped now. With slot 2 equipped, a trial of 5
  // stores return slot 2; once 5 is equipped, a trial of 7 finds the first one pending, so the
  // return slot stays 2 and only the trial slot becomes 7.
  const bool pending =
      PlayerPrefs::HasKey(kTrialSlotKey) && PlayerPrefs::GetInt(kTrialSlotKey) == Constants::CurrentWeaponEquipped();
  // A second trial before a match keeps the weapon from before the first one.
  if (!pending) PlayerPrefs::SetInt(kReturnSlotKey, Constants::CurrentWeaponEquipped());
  PlayerPrefs::SetInt(kTrialSlotKey, slot);
}

void TestingWeapon::ReturnTrialWeapon() {
  if (!PlayerPrefs::HasKey(kTrialSlotKey)) return;
  if (PlayerPrefs::GetInt(kTrialSlotKey) == Constants::CurrentWeaponEquipped()) {
    Constants::SetCurrentWeaponEquipped(PlayerPrefs::GetInt(kReturnSlotKey, Constants::defaultCurrentWeapon));
    Debug::Log("Trial weapon returned");
  }
  PlayerPrefs::DeleteKey(kTrialSlotKey);
  PlayerPrefs::DeleteKey(kReturnSlotKey);
  PlayerPrefs::DeleteKey(kTrialInMatchKey);
}

// ---------------------------------------------------------------------------------------------

void WeaponTrialReturn::Reflect(engine::TypeBuilder<WeaponTrialReturn>&) {}

void WeaponTrialReturn::Start() {
  // If the ad gave no reward, another slot is still equipped, so nothing is marked and the end of
  // this match changes nothing.
  if (PlayerPrefs::HasKey(TestingWeapon::kTrialSlotKey) &&
      PlayerPrefs::GetInt(TestingWeapon::kTrialSlotKey) == Constants::CurrentWeaponEquipped())
    PlayerPrefs::SetInt(TestingWeapon::kTrialInMatchKey, 1);
}

void WeaponTrialReturn::OnDestroy() {
  if (PlayerPrefs::GetInt(TestingWeapon::kTrialInMatchKey, 0) == 1) TestingWeapon::ReturnTrialWeapon();
}
