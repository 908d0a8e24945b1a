// The gear's small components on hand-built objects: automatic fire and its stored switch, hand
// inverse kinematics, and the bots' name tags drawn in the overlay.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/anim/Animator.h"
#include "engine/core/PlayerPrefs.h"
#include "engine/physics/Collider.h"
#include "engine/render/Camera.h"
#include "engine/render/Gui.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/Widgets.h"
#include "game/hud/DrawNameAIPlayer.h"
#include "game/player/PowerButton.h"
#include "game/player/WeaponHelpers.h"
#include "game/profile/Constants.h"
#include "kits/fps/DamageReceiver.h"
#include "kits/fps/FPSWalker.h"
#include "kits/fps/PlayerWeapons.h"
#include "kits/fps/SoldierAI.h"
#include "kits/fps/WeaponBehavior.h"
#include "tests/support/WorldFixture.h"

namespace {

using engine::Vector3;

// ---- automatic fire

/// A camera at the origin looking along +z, a carried rifle of `range` metres in hand, and a box
/// target tagged `tag` at `distance` ahead.
struct Range {
  engine::GameObject* camera = nullptr;
  kits::PlayerWeapons* weapons = nullptr;
  kits::WeaponBehavior* rifle = nullptr;
  AutoShoot* autoShoot = nullptr;

  // Objects are created in the current world, so a WorldScope must be active before a Range is
  // built. The weapon set hangs below the rig that carries AutoShoot, and the target stands on the
  // camera's axis.
  Range(float range, const std::string& tag, float distance) {
    camera = engine::GameObject::Create("MainCamera");
    camera->setTag("MainCamera");
    camera->AddComponent<engine::Camera>();
    engine::GameObject* rig = engine::GameObject::Create("Rig");
    engine::GameObject* set = engine::GameObject::Create("Weapons", rig);
    engine::GameObject* hands = engine::GameObject::Create("Hands", set);
    engine::GameObject* gun = engine::GameObject::Create("Rifle", set);
    auto* unarmed = hands->AddComponent<kits::WeaponBehavior>();
    unarmed->unarmed = true;
    unarmed->useTuning = false;
    rifle = gun->AddComponent<kits::WeaponBehavior>();
    rifle->useTuning = false;
    rifle->range = range;
    rifle->haveWeapon = true;
    weapons = set->AddComponent<kits::PlayerWeapons>();
    // currentWeapon is an index into this list: 0 is the empty hands, 1 the rifle. Changing the
    // order without the index would put the wrong weapon in hand.
    weapons->weaponOrder = {hands, gun};
    weapons->currentWeapon = 1;
    autoShoot = rig->AddComponent<AutoShoot>();
    autoShoot->playerWeaponComponent = weapons;
    engine::GameObject* target = engine::GameObject::Create("Target");
    target->setTag(tag);
    target->transform().setPosition({0, 0, distance});
    target->AddComponent<engine::BoxCollider>()->setSize({2, 2, 2});
  }
  /// One auto-fire check with the rifle aimed straight ahead; the rounds it fired.
  int Check() const {
    // Step() is called directly, so exactly one check runs and no frame has to pass. The result is
    // the drop in bulletsLeft: 1 after a shot, 0 when the check held fire.
    rifle->AimFrom(camera->transform().position(), {0, 0, 1});
    const int before = rifle->bulletsLeft;
    autoShoot->Step();
    return before - rifle->bulletsLeft;
  }
};

TEST(AutoShootTest, FiresOnlyAtTheFilteredTagWithinTheWeaponsRange) {
  struct Case {
    const char* name;
    std::string filter;
    std::string targetTag;
    float distance;
    int fired;
  };
  // A target at 8 m has its near face at 7 m, inside the reach of 10 m, and one at 14 m has it at
  // 13 m. The filter accepts a single tag, so switching it to Player also stops fire at creatures.
  const Case cases[] = {
      {"a creature within range", "Flesh", "Flesh", 8, 1},
      {"a creature beyond range", "Flesh", "Flesh", 14, 0},
      {"an untagged rock", "Flesh", "Untagged", 8, 0},
      {"a player body while creatures are the filter", "Flesh", "Player", 8, 0},
      {"a creature once the filter is Player", "Player", "Flesh", 8, 0},
      {"a player body once the filter is Player", "Player", "Player", 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::World world(engine::WorldOptions{});
    engine::WorldScope scope(world);
    // The box's near face is 1 m before its centre: the reach of 10 m ends at 10.
    Range r(10, c.targetTag, c.distance);
    // The filter is replaced before the first frame, so the components never run with another one
    // in this world.
    r.autoShoot->TagFilter = c.filter;
    world.Frames(1);
    EXPECT_EQ(r.Check(), c.fired);
  }
}

TEST(AutoShootTest, ThePlayerHeightModifierLengthensTheRay) {
  engine::World world(engine::WorldOptions{});
  engine::WorldScope scope(world);
  Range r(10, "Flesh", 11.5f);
  world.Frames(1);
  EXPECT_EQ(r.Check(), 0) << "the near face at 10.5 m is beyond 10 m";
  // The walker is attached after the frame has run and no further frame follows, so the second
  // check passes only if Step() reads the walker at the time of the call.
  auto* w = r.autoShoot->gameObject().AddComponent<kits::FPSWalker>();
  // The target has not moved and its near face is still at 10.5 m, so a modifier of 1 has to add
  // at least 0.5 m to the reach.
  w->playerHeightMod = 1;
  r.autoShoot->fpsWalkerComponent = w;
  EXPECT_EQ(r.Check(), 1);
}

TEST(AutoShootTest, TheStoredSwitchDefaultsToOnAndTheButtonFollowsIt) {
  engine::World world(engine::WorldOptions{});
  engine::WorldScope scope(world);
  engine::GameObject* g = engine::GameObject::Create("buttonAutoShoot");
  auto* image = g->AddComponent<engine::Image>();
  auto* toggle = g->AddComponent<ToggleAutoshoot>();
  toggle->btnAutoshoot = image;
  toggle->On = "IconOn";
  toggle->off = "IconOff";
  // Refresh() only reads the switch and picks the sprite. It must not write the key, or a missing
  // setting could no longer be told from a stored one.
  toggle->Refresh();
  EXPECT_FALSE(engine::PlayerPrefs::HasKey("AutoShoot"));
  EXPECT_TRUE(ToggleAutoshoot::AutoShoot());
  EXPECT_EQ(image->sprite, "IconOn");

  // A missing key counts as on, so the first toggle switches off and stores 0.
  toggle->ToggleAutoShoot();
  // The fallback of -1 tells a stored 0 from a key that was never written.
  EXPECT_EQ(engine::PlayerPrefs::GetInt("AutoShoot", -1), 0);
  EXPECT_FALSE(ToggleAutoshoot::AutoShoot());
  EXPECT_EQ(image->sprite, "IconOff");

  // Written past SetAutoShoot, so the button is not refreshed and still shows IconOff. That makes
  // the sprite change below the work of SetAutoShoot alone.
  engine::PlayerPrefs::SetInt("AutoShoot", 7);
  EXPECT_FALSE(ToggleAutoshoot::AutoShoot()) << "only 1 means on";
  // The call is static and names no button, so it has to find the image through the toggle that
  // registered itself earlier.
  ToggleAutoshoot::SetAutoShoot(true);
  EXPECT_EQ(engine::PlayerPrefs::GetInt("AutoShoot", -1), 1);
  EXPECT_EQ(image->sprite, "IconOn") << "storing refreshes the registered button";
}

// ---- the goggles' power button

class PowerButtonTest : public hunt::test::WorldTest {
 protected:
  /// The goggles button, built hidden with its fill and radar.
  PowerButton* Build(float countSoFar) {
    engine::GameObject* g = engine::GameObject::Create("goggleButtton");
    // Hidden before the components are added, so that the fill, the radar and the count are in
    // place when the test first shows the button.
    g->SetActive(false);
    button = g->AddComponent<engine::Button>();
    auto* power = g->AddComponent<PowerButton>();
    engine::GameObject* fill = engine::GameObject::Create("filler", g);
    power->filler = fill->AddComponent<engine::Image>();
    power->radar = engine::GameObject::Create("radar", g);
    power->refilTimeCount = countSoFar;
    return power;
  }
  // Null until Build() has run. Tests read it only after that call.
  engine::Button* button = nullptr;
};

// The count of 25 is already past the 20 at which the button is ready, yet readiness is decided
// only on the tick after 1 s: nothing at 0.95 s, usable at 1.05 s. The fill reads 1 and not 25 /
// 20 = 1.25.
TEST_F(PowerButtonTest, ACountAlreadyAtTheRefillTimeMakesTheButtonUsableAfterOneTick) {
  PowerButton* power = Build(25);
  power->gameObject().SetActive(true);
  advance(0.95);
  EXPECT_FALSE(button->interactable);
  advance(0.1);
  EXPECT_TRUE(button->interactable);
  EXPECT_FLOAT_EQ(power->filler->fillAmount(), 1);
}

TEST_F(PowerButtonTest, AButtonHiddenInTheMiddleOfARechargeResumesWhereItStopped) {
  PowerButton* power = Build(0);
  power->gameObject().SetActive(true);
  // Just past the fifth one-second tick, so the count is 5 and the fill 5 / 20 = 0.25.
  advance(5.05);
  EXPECT_FLOAT_EQ(power->refilTimeCount, 5);
  EXPECT_FLOAT_EQ(power->filler->fillAmount(), 0.25f);
  power->gameObject().SetActive(false);
  advance(10);
  EXPECT_FLOAT_EQ(power->refilTimeCount, 5) << "hiding stops the recharge";
  // Showing the button starts a fresh second. After 14.9 s 14 ticks have raised the count from 5
  // to 19, and the fifteenth, by 15.1 s, brings it to 20.
  power->gameObject().SetActive(true);
  advance(14.9);
  EXPECT_FALSE(button->interactable);
  advance(0.2);
  EXPECT_TRUE(button->interactable) << "15 more ticks";
}

TEST_F(PowerButtonTest, DuringTheGameplayTutorialTheButtonIsUsableAsSoonAsItIsShown) {
  // Both flags are needed for this case: the online hunt's tutorial is being played and the
  // gameplay tutorial is not yet complete. The count of 0 would otherwise mean a full recharge
  // first.
  Constants::SetPlayTutorialHuntOnline(true);
  Constants::SetIsGameplayTutorialComplete(false);
  PowerButton* power = Build(0);
  // Switched off by hand, so the value read after showing the button must come from the showing.
  button->interactable = false;
  power->gameObject().SetActive(true);
  EXPECT_TRUE(button->interactable);
  // Using the power locks the button, shows the radar and empties the fill at once, without a
  // frame in between.
  power->UsePower();
  EXPECT_FALSE(button->interactable);
  EXPECT_TRUE(power->radar->activeSelf());
  EXPECT_FLOAT_EQ(power->filler->fillAmount(), 0);
  // A moment past the 20 s of the power. The button stays locked because the recharge has only
  // begun.
  advance(20.05);
  EXPECT_FALSE(power->radar->activeSelf()) << "the power ends after 20 s and the recharge starts";
  EXPECT_FALSE(button->interactable);
}

// ---- hand inverse kinematics

class HandIKTest : public hunt::test::WorldTest {
 protected:
  engine::GameObject* Target(const char* name, Vector3 at) {
    engine::GameObject* g = engine::GameObject::Create(name);
    g->transform().setPosition(at);
    return g;
  }
  // Reads back the weights and the position last given to the animator for one hand. A weight of 0
  // means the hand follows its animation.
  static engine::IKGoal Goal(const engine::Animator& a, engine::AvatarIKGoal g) { return a.ikGoal(g); }
};

TEST_F(HandIKTest, WeaponArmIKMovesOnlyTheHandsWithTargetsForTheCurrentPose) {
  engine::GameObject* body = engine::GameObject::Create("Body");
  auto* animator = body->AddComponent<engine::Animator>();
  auto* ik = body->AddComponent<SetWeaponArmIK>();
  ik->leftHandObj = Target("LeftHold", {-1, 1, 0});
  ik->rightHandObj = Target("RightHold", {1, 1, 0});
  // There is deliberately no shooting target for the left hand. Its ordinary target is set, so the
  // test can see that the shooting pose does not fall back on it.
  ik->rightHandShootObj = Target("RightShoot", {1, 2, 3});
  frames(1);

  ik->ActivateShootIK();
  // The goals are read after a further frame here and after each later change, because switching
  // the pose only sets what the next frame applies.
  frames(1);
  EXPECT_EQ(Goal(*animator, engine::AvatarIKGoal::RightHand).positionWeight, 1);
  EXPECT_EQ(Goal(*animator, engine::AvatarIKGoal::RightHand).position, (Vector3{1, 2, 3}));
  EXPECT_EQ(Goal(*animator, engine::AvatarIKGoal::LeftHand).positionWeight, 0) << "no left shooting target";

  // Back to the carrying pose: this call must also clear isShoot, or the right hand would stay at
  // (1, 2, 3).
  ik->ActivateIK();
  frames(1);
  EXPECT_FALSE(ik->isShoot);
  EXPECT_EQ(Goal(*animator, engine::AvatarIKGoal::LeftHand).position, (Vector3{-1, 1, 0}));
  EXPECT_EQ(Goal(*animator, engine::AvatarIKGoal::RightHand).position, (Vector3{1, 1, 0}));

  // The flag is cleared by the disabling itself, with no frame needed. Enabling the component
  // again does not bring it back, so both hands stay released until an Activate call.
  ik->setEnabled(false);
  EXPECT_FALSE(ik->ikActive) << "disabling clears the flag";
  ik->setEnabled(true);
  frames(1);
  EXPECT_EQ(Goal(*animator, engine::AvatarIKGoal::LeftHand).positionWeight, 0);
  EXPECT_EQ(Goal(*animator, engine::AvatarIKGoal::RightHand).rotationWeight, 0);
}

TEST_F(HandIKTest, GunIKPutsTheLeftHandOnTheWeaponWhileActive) {
  engine::GameObject* body = engine::GameObject::Create("Body");
  auto* animator = body->AddComponent<engine::Animator>();
  auto* ik = body->AddComponent<SetGunIKonHand>();
  ik->leftHandObj = Target("Grip", {0.2f, 1.3f, 0.5f});
  frames(1);
  ik->ActivateIK();
  frames(1);
  EXPECT_EQ(Goal(*animator, engine::AvatarIKGoal::LeftHand).rotationWeight, 1);
  EXPECT_EQ(Goal(*animator, engine::AvatarIKGoal::LeftHand).position, (Vector3{0.2f, 1.3f, 0.5f}));
  // The target stays assigned, so the weight falls to 0 because of the flag and not for want of a
  // target.
  ik->DeactivateIK();
  frames(1);
  EXPECT_EQ(Goal(*animator, engine::AvatarIKGoal::LeftHand).positionWeight, 0);
}

// ---- bot name tags

/// A camera at the origin looking along +z (the camera being rendered) and a bot named "Rex" of
/// 100 hit points at `at`, with its name tag.
struct TagScene {
  engine::Camera* camera = nullptr;
  DrawNameAIPlayer* tag = nullptr;
  kits::DamageReceiver* health = nullptr;

  // Needs an active WorldScope. The health component is added before the tag, and the camera is
  // made the current one, since the tag's place on the screen is worked out from it.
  explicit TagScene(Vector3 at) {
    camera = engine::GameObject::Create("Camera")->AddComponent<engine::Camera>();
    engine::GameObject* bot = engine::GameObject::Create("Bot");
    bot->transform().setPosition(at);
    health = bot->AddComponent<kits::DamageReceiver>();
    tag = bot->AddComponent<DrawNameAIPlayer>();
    tag->m_HideDistance = 30;
    tag->BarTexture = "Bar";
    tag->m_HideTexture = "Far";
    tag->SetName("Rex");
    engine::Camera::setCurrent(camera);
  }
  /// One frame; what the overlay drew.
  static std::vector<engine::GuiCommand> Drawn(engine::World& w) {
    w.Frames(1);
    return w.system<engine::GuiSystem>().commands();
  }
};

// Flattens the overlay to one text for each command: the caption of a label, otherwise the
// picture's name. A near tag becomes Rex, Bar, Bar, which is the name, the bar's background and
// the bar itself.
std::vector<std::string> Names(const std::vector<engine::GuiCommand>& commands) {
  std::vector<std::string> out;
  for (const engine::GuiCommand& cmd : commands)
    out.push_back(cmd.kind == engine::GuiCommandKind::Label ? cmd.text : cmd.picture);
  return out;
}

TEST(NameTagTest, NearTagsShowNameAndBarFarOnesTheIconAndNothingBehindTheCamera) {
  struct Case {
    const char* name;
    float z;
    bool bar;
    std::vector<std::string> drawn;  // label texts and pictures, in drawing order
  };
  // The hide distance of 30 m belongs to the far side, so a bot at exactly 30 m gets the icon. The
  // icon depends on ShowHealthBar as well: without it a far bot draws nothing. At -10 the bot is
  // near enough, but behind the camera.
  const Case cases[] = {
      {"near", 10, true, {"Rex", "Bar", "Bar"}}, {"exactly at the hide distance", 30, true, {"Far"}},
      {"behind the camera", -10, true, {}},      {"near without the bar", 10, false, {"Rex"}},
      {"far without the bar", 40, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::World w(engine::WorldOptions{});
    engine::WorldScope scope(w);
    TagScene s({0, 0, c.z});
    s.tag->ShowHealthBar = c.bar;
    EXPECT_EQ(Names(TagScene::Drawn(w)), c.drawn);
  }
}

TEST(NameTagTest, TheLabelSitsAboveTheHeadAndTheBarShowsTheHealthLeft) {
  engine::World w(engine::WorldOptions{});
  engine::WorldScope scope(w);
  TagScene s({0, 0, 10});
  std::vector<engine::GuiCommand> drawn = TagScene::Drawn(w);
  ASSERT_EQ(drawn.size(), 3u);
  const engine::Vector3 p = s.camera->WorldToScreenPoint({0, 0, 10});
  // Screen points count y upwards from the bottom and the overlay counts it downwards from the
  // top, hence the h - p.y in the expected positions.
  const float h = static_cast<float>(s.camera->pixelHeight());
  EXPECT_FLOAT_EQ(drawn[0].rect.y, h - p.y - 15);
  // The label begins half its NameSize, and 2 pixels more, to the left of the bot's screen point.
  EXPECT_FLOAT_EQ(drawn[0].rect.x, p.x - (s.tag->NameSize * 0.5f + 2));
  EXPECT_FLOAT_EQ(drawn[1].rect.width, 100) << "the background is as wide as the health at the start";
  EXPECT_EQ(drawn[1].guiColor, (engine::Color{0, 0, 0, 0.5f}));
  EXPECT_EQ(drawn[2].guiColor, (engine::Color{0, 1, 0, 0.9f}));

  // The background keeps the width of the starting 100 points while the bar in front shrinks to
  // 50, so the lost half stays visible as the dark part.
  s.health->hitPoints = 50;
  drawn = TagScene::Drawn(w);
  ASSERT_EQ(drawn.size(), 3u);
  EXPECT_FLOAT_EQ(drawn[1].rect.width, 100);
  EXPECT_FLOAT_EQ(drawn[2].rect.width, 50) << "half health, half the bar";

  s.tag->ShowHealthBar = false;
  drawn = TagScene::Drawn(w);
  ASSERT_EQ(drawn.size(), 1u);
  // Without the bar the label sits 10 pixels above the point and not 15.
  EXPECT_FLOAT_EQ(drawn[0].rect.y, h - p.y - 10);

  s.tag->isFinish = true;
  EXPECT_TRUE(TagScene::Drawn(w).empty());
}

TEST(NameTagTest, ABotsTagIsNamedAfterItsSoldierAndHiddenOnceItIsDead) {
  engine::World w(engine::WorldOptions{});
  engine::WorldScope scope(w);
  TagScene s({0, 0, 10});
  auto* soldier = s.tag->gameObject().AddComponent<kits::SoldierAI>();
  soldier->botName = "Hunter Kai";
  // The scene named the tag Rex. Only an empty name is filled from the soldier's botName, so it
  // has to be cleared first.
  s.tag->SetName("");
  EXPECT_EQ(Names(TagScene::Drawn(w)), (std::vector<std::string>{"Hunter Kai", "Bar", "Bar"}));
  // Only the soldier's state changes here. The tag must notice it while drawing, draw nothing and
  // set isFinish itself.
  soldier->state = kits::SoldierState::Dead;
  EXPECT_TRUE(TagScene::Drawn(w).empty());
  EXPECT_TRUE(s.tag->isFinish);
}

}  // namespace
