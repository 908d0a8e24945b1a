// What the match gives the kits while it runs: the team rule of shots between players, the kill
// credit of a player's shot, and a downed hunter hidden from the creatures by the master client.

#include "kits/common/KitHooks.h"
#include "kits/fps/WeaponBehavior.h"
#include "tests/content/match/MatchFixture.h"

namespace match_test {
namespace {

/// Fires the shooter's weapon in hand from 3 m in front of the target's chest, straight at it.
bool ShootAt(const Device& shooter, NetworkPlayer* target) {
  return shooter.On([&] {
    kits::WeaponBehavior* w = shooter.me()->Weapons()->CurrentWeaponBehavior();
    const engine::Vector3 chest = target->transform().position() + engine::Vector3{0, 1.0f, 0};
    const engine::Vector3 from = chest + engine::Vector3{0, 0, -3};
    w->spread = 0;
    w->AimFrom(from, chest - from);
    return w->Fire();
  });
}

TEST_F(MatchTest, ShotsHurtTheOtherSideOnlyAndAKillingShotCreditsTheShooter) {
  Device rex = Add("Rex"), hana = Add("Hana"), hugo = Add("Hugo");
  Host(rex, "Den", GameMode::IAMRUZEZUV, 3);
  Join(hana, "Den");
  Join(hugo, "Den");
  ASSERT_TRUE(Until([&] { return rex.me() && rex.me()->IsRuzezuv; }, 4));
  Advance(3.2);  // every copy is initialised (bodies shown)

  ASSERT_TRUE(ShootAt(hana, hana.avatarOf("Hugo")));
  Advance(0.4);
  EXPECT_FLOAT_EQ(hugo.player()->hitPoints, 100) << "hunters never hurt hunters";

  kits::WeaponBehavior* rifle = hana.me()->Weapons()->CurrentWeaponBehavior();
  ASSERT_TRUE(ShootAt(hana, hana.avatarOf("Rex")));
  Advance(0.4);
  EXPECT_FLOAT_EQ(rex.player()->hitPoints, 100 - rifle->damage) << "the creature player's owner applies the hit";
  EXPECT_FLOAT_EQ(hugo.avatarOf("Rex")->_fpsPlayer->hitPoints, 100 - rifle->damage) << "and tells the others";

  rex.player()->hitPoints = 1;
  ASSERT_TRUE(ShootAt(hana, hana.avatarOf("Rex")));
  Advance(0.3);
  EXPECT_TRUE(rex.player()->dead);
  EXPECT_EQ(rex.player("Hana")->CustomProperties().Find(PropertiesKeys::KillsKey)->asInt(), 1);
  EXPECT_TRUE(hana.Logged("i won game "));
}

TEST_F(MatchTest, ADownedHunterIsHiddenFromTheCreaturesByTheMaster) {
  Device a = Add("Anna"), b = Add("Ben");
  Host(a, "Hall", GameMode::COOPS);
  Join(b, "Hall");
  Advance(3.2);
  NetworkPlayer* benOnAnna = a.avatarOf("Ben");
  kits::CreatureAI* creature = a.creatures()[0];
  a.On([&] { creature->SetCombatTarget(benOnAnna->SelectedBody()); });
  EXPECT_FALSE(a.On([&] { return kits::KitHooks::IsInvisible(*benOnAnna->SelectedBody()); }));

  // The master compares its mirror of Ben's health when the hit arrives; the owner's new health
  // follows that hit, so the blow after the one that downed him is the one the master acts on.
  b.On([&] { b.me()->GetDamage(1000, nullptr); });
  Advance(0.3);
  EXPECT_TRUE(b.player()->dead);
  EXPECT_FALSE(benOnAnna->isInvisible);
  b.On([&] { b.me()->GetDamage(5, nullptr); });
  Advance(0.3);
  EXPECT_TRUE(benOnAnna->isInvisible);
  EXPECT_TRUE(a.On([&] { return kits::KitHooks::IsInvisible(*benOnAnna->SelectedBody()); }));
  EXPECT_TRUE(a.Logged("Change Ruzezuv Behaviour "));
  EXPECT_EQ(creature->currentTarget.get(), nullptr) << "the creatures leave the downed player";
  EXPECT_FALSE(b.me()->isInvisible) << "the master decides, on its own copy";
}

}  // namespace
}  // namespace match_test
