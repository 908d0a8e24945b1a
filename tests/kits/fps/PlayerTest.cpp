// The player component: damage, death and kill credit; healing, hunger and thirst; the use
// action and zoom.

#include <memory>

#include "engine/audio/Audio.h"
#include "net/client/Player.h"
#include "tests/kits/KitsTestSupport.h"

namespace {

using engine::Vector3;
using hunt::test::MakeRig;
using hunt::test::Rig;

// Fixture with one rifle-carrying hunter whose needs stand still, so health changes only through
// what a test does. Deaths are counted by a death step and kill credits are collected through the
// creditKill hook, which lets a test tell a death without credit from one with it. Some tests call
// the player directly and read its fields at once; those that depend on input, aim or time have to
// step frames first.
class Player : public hunt::test::KitWorld {
 protected:
  void SetUp() override {
    hunt::test::FlatGround();
    rig = MakeRig("Hunter", {0, 0, 0}, {{"Rifle"}});
    p = rig.player;
    p->hungerPerSecond = 0;
    p->thirstPerSecond = 0;
    p->deathSteps.Add([this](kits::FPSPlayer&) { ++deaths; });
    // The hook belongs to the shared KitHooks, not to this player, and it writes into the
    // fixture's own list.
    kits::KitHooks::Get().creditKill = [this](net::Player* killer) { credited.push_back(killer); };
    frames(1);
  }
  Rig rig;
  kits::FPSPlayer* p = nullptr;
  int deaths = 0;
  std::vector<net::Player*> credited;
};

// The hits are dealt in order to a player with 100 points. The fields health, deaths and kills are
// what must be left or counted after the last one.
struct DamageCase {
  const char* name;
  std::vector<float> hits;
  bool withAttacker;
  float health;
  int deaths;
  int kills;
};

class PlayerDamage : public Player, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(PlayerDamage, LowersHealthAndDiesOnceBelowOne) {
  const DamageCase& c = GetParam();
  // A stand-in for the room's attacking player: only its identity matters to the credit.
  auto* attacker = reinterpret_cast<net::Player*>(0x1000);
  // Two hits of 60 leave 40 and then end below one, so health is set to 0 and one death is
  // counted. A single hit of 99.5 leaves 0.5, which is below one too and kills just the same.
  for (float h : c.hits) p->ApplyDamage(h, nullptr, false, c.withAttacker ? attacker : nullptr);
  EXPECT_FLOAT_EQ(p->hitPoints, c.health);
  EXPECT_EQ(deaths, c.deaths);
  EXPECT_EQ(p->dead, c.deaths > 0);
  // Stops the test on a wrong count, because the next check reads the first entry.
  ASSERT_EQ(static_cast<int>(credited.size()), c.kills);
  if (c.kills) {
    EXPECT_EQ(credited[0], attacker);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerDamage,
                         ::testing::Values(DamageCase{"Wounded", {30}, true, 70, 0, 0},
                                           DamageCase{"StillAboveOne", {99}, true, 1, 0, 0},
                                           DamageCase{"BelowOneDiesAtZero", {99.5f}, true, 0, 1, 1},
                                           DamageCase{"KilledByAPlayer", {60, 60}, true, 0, 1, 1},
                                           DamageCase{"KilledByACreature", {60, 60}, false, 0, 1, 0},
                                           DamageCase{"HitsAfterDeathChangeNothing", {100, 50, 50}, true, 0, 1, 1},
                                           DamageCase{"NothingOrLessIsIgnored", {0, -20}, true, 100, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Player, DeathStopsTheBodyThenRunsTheGameStepsInOrder) {
  std::vector<std::string> order;
  // Added before the other step but with the higher order number, so it must run second. It
  // samples canMove during the step itself, which shows that the body is stopped before the game's
  // steps run and not after them.
  p->deathSteps.Add([&](kits::FPSPlayer& pl) { order.push_back(pl.walker()->canMove ? "moving" : "stopped"); }, 20,
                    "second");
  p->deathSteps.Add([&](kits::FPSPlayer&) { order.push_back("first"); }, 10, "first");
  p->dieSound = "die";
  auto& audio = world().system<engine::AudioSystem>();
  p->ApplyDamage(200);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "stopped"}));
  EXPECT_EQ(audio.CountPlays("die"), 1);
  EXPECT_FALSE(rig.input->inputEnabled);
  // The move is set in spite of the disabled input, to show that a dead body ignores it.
  rig.input->SetMove({0, 1});
  advance(0.5);
  EXPECT_NEAR(rig.root->transform().position().z, 0, 1e-3f) << "a dead player does not walk";
}

// Starting points, one action, and the points wanted afterwards.
struct NeedsCase {
  const char* name;
  float health, hunger, thirst;
  std::function<void(kits::FPSPlayer&)> act;
  float wantHealth, wantHunger, wantThirst;
};

class PlayerNeeds : public Player, public ::testing::WithParamInterface<NeedsCase> {};

TEST_P(PlayerNeeds, HealAndReliefStayWithinLimits) {
  const NeedsCase& c = GetParam();
  p->hitPoints = c.health;
  p->hungerPoints = c.hunger;
  p->thirstPoints = c.thirst;
  // No frame is stepped between the action and the checks, so the differences come from the action
  // alone.
  c.act(*p);
  EXPECT_FLOAT_EQ(p->hitPoints, c.wantHealth);
  EXPECT_FLOAT_EQ(p->hungerPoints, c.wantHunger);
  EXPECT_FLOAT_EQ(p->thirstPoints, c.wantThirst);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerNeeds,
    ::testing::Values(NeedsCase{"MedkitFillsUpToTheMaximum", 50, 0, 0, [](auto& p) { p.HealPlayer(100); }, 100, 0, 0},
                      NeedsCase{"SmallHealAdds", 50, 0, 0, [](auto& p) { p.HealPlayer(20); }, 70, 0, 0},
                      NeedsCase{"FoodClearsHungerNotBelowZero", 80, 40, 10, [](auto& p) { p.RemoveHunger(100); }, 80, 0,
                                10},
                      NeedsCase{"DrinkLowersThirst", 80, 40, 70, [](auto& p) { p.RemoveThirst(30); }, 80, 40, 40},
                      NeedsCase{"NoReliefBelowOneHealth", 0.5f, 40, 40,
                                [](auto& p) {
                                  // Half a point of health is under the limit of one, so neither
                                  // need may drop although the player has not been killed.
                                  p.RemoveHunger(100);
                                  p.RemoveThirst(100);
                                },
                                0.5f, 40, 40},
                      NeedsCase{"NoHealForTheDead", 100, 0, 0,
                                [](auto& p) {
                                  // 150 points kill a player with 100; the healing that follows
                                  // must leave the health at 0.
                                  p.ApplyDamage(150);
                                  p.HealPlayer(100);
                                },
                                0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Player, HungerAndThirstGrowToTheirMaximaThenHurt) {
  // At these rates thirst is full after 5 s and hunger after 10 s, which keeps the two harms apart
  // in time.
  p->hungerPerSecond = 10;
  p->thirstPerSecond = 20;
  p->starvationDamagePerSecond = 2;
  p->dehydrationDamagePerSecond = 3;
  advance(5);
  EXPECT_NEAR(p->thirstPoints, 100, 1e-3f);
  EXPECT_NEAR(p->hungerPoints, 50, 0.5f);
  EXPECT_NEAR(p->hitPoints, 100, 0.01f) << "no harm before a maximum is reached";
  // The extra 0.1 s carries hunger surely past its maximum, at a cost of a fraction of a point
  // that the tolerance below absorbs.
  advance(5.1);
  EXPECT_FLOAT_EQ(p->hungerPoints, 100);
  // Thirst has hurt 3/s for 5 s, hunger 2/s for about 0 s: 15 points, dealt in whole points.
  EXPECT_NEAR(p->hitPoints, 85, 1.0f);
  // Both needs are full now: 10 s * (2 + 3) = 50 points, from 85 down to 35.
  advance(10);
  EXPECT_NEAR(p->hitPoints, 35, 1.5f) << "5 points a second once both are full";
  // One frame's harm is only a fraction of a point, so fractions have to be gathered until they
  // make a whole one.
  EXPECT_EQ(p->hitPoints, std::floor(p->hitPoints)) << "whole points";

  p->usePlayerHunger = false;
  p->usePlayerThirst = false;
  // Both needs are at their maximum here, so without the switches the next 3 s would cost 15
  // points.
  float held = p->hitPoints;
  advance(3);
  EXPECT_FLOAT_EQ(p->hitPoints, held) << "switched off, they neither grow nor hurt";
  p->usePlayerThirst = true;
  // Thirst alone takes 3 points a second, so about 35 points are gone after some 12 s, well within
  // the 30.
  advance(30);
  EXPECT_TRUE(p->dead) << "an idle hunter dies of thirst";
  EXPECT_EQ(deaths, 1);
  // A need has no attacker behind it, so this death credits nobody.
  EXPECT_TRUE(credited.empty());
}

/// Counts the "PickUpItem" it is told, with or without the user.
class Pickup : public engine::Component {
  HUNT_COMPONENT(Pickup)
 public:
  // The use action reaches components by method name, so the method has to be registered under
  // exactly this name.
  static void Reflect(engine::TypeBuilder<Pickup>& t) { t.method("PickUpItem", &Pickup::PickUpItem); }
  void PickUpItem(engine::GameObject* user) { users.push_back(user); }
  std::vector<engine::GameObject*> users;
};
// Answers to the same name without a parameter. Put on one object with Pickup, it shows that a
// receiver may leave out the user.
class PlainPickup : public engine::Component {
  HUNT_COMPONENT(PlainPickup)
 public:
  static void Reflect(engine::TypeBuilder<PlainPickup>& t) { t.method("PickUpItem", &PlainPickup::PickUpItem); }
  void PickUpItem() { ++count; }
  int count = 0;
};

TEST_F(Player, UseTellsTheAimedObjectWithinReach) {
  // The camera stands at eye height, looking along +z.
  auto* near = hunt::test::MakeBox("Crate", {0, 1.7f, 2}, {0.5f, 0.5f, 0.5f}, /*trigger=*/true);
  auto* withUser = near->gameObject().AddComponent<Pickup>();
  auto* plain = near->gameObject().AddComponent<PlainPickup>();
  // About 6.7 m from the hunter and off to the right, so it is neither in reach nor in the first
  // line of sight.
  auto* far = hunt::test::MakeBox("FarCrate", {3, 1.7f, 6}, {0.5f, 0.5f, 0.5f});
  auto* farPickup = far->gameObject().AddComponent<PlainPickup>();
  // The aimed object is refreshed as frames run, so the new boxes are found only after stepping.
  frames(2);
  EXPECT_EQ(p->aimedObject.get(), &near->gameObject());
  rig.input->PressUse();
  frames(1);
  ASSERT_EQ(withUser->users.size(), 1u);
  EXPECT_EQ(withUser->users[0], rig.root);
  EXPECT_EQ(plain->count, 1);

  // Turn to the far crate: out of reach.
  rig.root->transform().LookAt(Vector3{3, 0, 6});
  // The aim must be refreshed after the turn, or the near crate would still count as aimed at.
  frames(1);
  EXPECT_FALSE(p->UseItem());
  EXPECT_EQ(farPickup->count, 0);
  EXPECT_EQ(p->aimedObject.get(), nullptr);
}

TEST_F(Player, ZoomNarrowsTheViewAndShowsTheScopeOfScopedWeapons) {
  auto* scope = engine::GameObject::Create("Scope");
  // Starts hidden, so that only zooming can show it.
  scope->SetActive(false);
  p->scopeObject = scope;
  // The view that must come back when the zoom ends.
  rig.camera->fieldOfView = 60;
  auto* rifle = rig.weapon(1);
  rifle->zoomFieldOfView = 20;
  rifle->useScope = true;

  p->SetZoom(true);
  EXPECT_FALSE(p->zoomed) << "empty hands do not zoom";
  // Slot 0 is the empty hands and slot 1 the rifle; zoom takes its angle and scope from the weapon
  // in hand.
  rig.weapons->SelectWeapon(1);
  p->SetZoom(true);
  EXPECT_TRUE(p->zoomed);
  EXPECT_FLOAT_EQ(rig.camera->fieldOfView, 20);
  EXPECT_TRUE(scope->activeSelf());
  p->ToggleZoom();
  EXPECT_FLOAT_EQ(rig.camera->fieldOfView, 60);
  EXPECT_FALSE(scope->activeSelf());
}

}  // namespace
