// The main menu's rate action and the menu sounds.

#include <gtest/gtest.h>

#include "engine/audio/Audio.h"
#include "game/menu/MainMenuCntrollor.h"
#include "services/rateus/RateUs.h"
#include "tests/support/WorldFixture.h"

namespace {

class MainMenuTest : public hunt::test::WorldTest {};

TEST_F(MainMenuTest, TheRateActionOpensTheRateDialog) {
  auto* menu = engine::GameObject::Create("Menu")->AddComponent<MainMenuCntrollor>();
  // The dialog has to be closed at first, or the check after the call would prove nothing.
  ASSERT_FALSE(world().system<services::RateUs>().visible());
  menu->RateUs();
  EXPECT_TRUE(world().system<services::RateUs>().visible());
}

TEST_F(MainMenuTest, PreviewingAWeaponStopsTheSoundOfTheOneBefore) {
  auto* sounds = engine::GameObject::Create("Sounds")->AddComponent<MenuSoundController>();
  // The position in gunSounds is the weapon's number. Playing on awake is turned off, so a source
  // is heard only through PlayGunSound. No frame runs in this test, so the clip cannot simply
  // reach its end.
  for (const char* name : {"Gun0", "Gun1"}) {
    auto* source = engine::GameObject::Create(name)->AddComponent<engine::AudioSource>();
    source->playOnAwake = false;
    source->clip = engine::AudioClip::Create("GunPreview", 2.0f);
    sounds->gunSounds.emplace_back(source);
  }
  sounds->gunSounds.emplace_back(nullptr);  // a weapon without a sound
  sounds->PlayGunSound(0);
  EXPECT_TRUE(sounds->gunSounds[0]->isPlaying());
  sounds->PlayGunSound(1);
  EXPECT_FALSE(sounds->gunSounds[0]->isPlaying());
  EXPECT_TRUE(sounds->gunSounds[1]->isPlaying());
  // Position 2 holds the null entry and 7 lies beyond the three entries. Neither call may fail,
  // and Gun1 has to be silent after the two.
  sounds->PlayGunSound(2);
  sounds->PlayGunSound(7);
  EXPECT_FALSE(sounds->gunSounds[1]->isPlaying());
}

}  // namespace
