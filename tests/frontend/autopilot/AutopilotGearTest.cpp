// The autopilot with gear in hand, in the real offline hunt: it drops a bait ahead of the
// creature it goes after and a trap when a creature chasing it comes close, and it switches the
// goggles on at night.

#include "engine/render/Lighting.h"
#include "frontend/autopilot/Autopilot.h"
#include "game/player/ItemPlacement.h"
#include "game/player/PowerButton.h"
#include "tests/content/match/MatchFixture.h"

namespace match_test {
namespace {

class AutopilotGearTest : public MatchTest {
 protected:
  /// Plays `seconds` with the autopilot stepping before every frame; stops early once `done`.
  bool Play(frontend::Autopilot& pilot, double seconds, const std::function<bool()>& done) {
    for (double t = 0; t < seconds; t += 1.0 / 60) {
      pilot.Step(1.0 / 60);
      h.Frames(1);
      if (done()) return true;
    }
    return false;
  }
};

TEST_F(AutopilotGearTest, ItBaitsTheCreatureItHuntsAndTrapsOneThatChasesIt) {
  Device solo = Add("Solo");
  Offline(solo);
  Advance(1);
  solo.On([&] {
    solo.gm()->baitInHand = 1;
    solo.gm()->trapInHand = 1;
  });
  frontend::Autopilot pilot(solo.w(), 11);
  EXPECT_TRUE(Play(pilot, 90, [&] { return solo.gm()->baitInHand == 0; })) << "no bait dropped";
  EXPECT_TRUE(solo.Logged("RPC_SpawnBait In Master"));
  EXPECT_TRUE(Play(pilot, 90, [&] { return solo.gm()->trapInHand == 0; })) << "no trap dropped";
  EXPECT_TRUE(solo.Logged("RPC_SpawnTrap In Master"));
  EXPECT_FALSE(solo.On([&] { return solo.me()->fpsPlayer->GetComponent<ItemPlacement>()->isPlacingItem; }))
      << "placement mode ends with the last item";
}

TEST_F(AutopilotGearTest, ItTakesTheItemsOfTheNearbyPickupsWithThePickUpButton) {
  Device solo = Add("Solo");
  Offline(solo);
  frontend::Autopilot pilot(solo.w(), 5);
  GameManager* gm = solo.gm();
  bool gathering = false;
  const bool all = Play(pilot, 90, [&] {
    gathering = gathering || pilot.activity() == "gathering";
    return gm->healthkitInHand > 0 && gm->trapInHand > 0 && gm->baitInHand > 0 &&
           solo.hud()->goggleButtton->activeSelf();
  });
  EXPECT_TRUE(gathering);
  EXPECT_TRUE(all) << "medkits " << gm->healthkitInHand << ", traps " << gm->trapInHand << ", baits " << gm->baitInHand
                   << ", goggles " << solo.hud()->goggleButtton->activeSelf() << ", doing " << pilot.activity();
}

TEST_F(AutopilotGearTest, ItSwitchesTheGogglesOnAtNightOnly) {
  Device solo = Add("Solo");
  Offline(solo);
  Advance(1);
  solo.On([&] { solo.gm()->PickupGoggle(); });
  PowerButton* button = solo.On([&] { return solo.hud()->goggleButtton->GetComponent<PowerButton>(); });
  ASSERT_NE(button, nullptr);
  frontend::Autopilot pilot(solo.w(), 3);
  auto on = [&] { return button->radar->activeSelf(); };
  EXPECT_FALSE(Play(pilot, 22, on)) << "daylight: the goggles stay off";
  solo.On([] { engine::RenderSettings::current().ambientSkyColor = {0.05f, 0.06f, 0.1f, 1}; });
  EXPECT_TRUE(Play(pilot, 2, on)) << "at night the ready button is pressed";
}

}  // namespace
}  // namespace match_test
