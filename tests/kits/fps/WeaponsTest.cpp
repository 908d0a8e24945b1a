// Weapons: firing under the team rule, the clip and reloading; the weapon set's select routine
// and recount; world weapon pickups.

#include "engine/audio/Audio.h"
#include "kits/fps/WeaponPickup.h"
#include "tests/kits/KitsTestSupport.h"

namespace {

using engine::Vector3;
using hunt::test::MakeBox;
using hunt::test::MakeRig;
using hunt::test::Rig;
using kits::DamageReceiver;
using kits::HitInfo;

// Fixture with a hunter whose weapon set holds the empty hands in slot 0, a carried rifle in slot
// 1 and a shotgun in slot 2 that is not carried. Tests fire or select through the set, then let
// time pass, because fire intervals, reloads and weapon switches end only as the world advances.
// Clip, carried rounds and the target's points are then compared with numbers worked out from the
// setup below.
class Weapons : public hunt::test::KitWorld {
 protected:
  void SetUp() override {
    hunt::test::FlatGround();
    // For the rifle: 25 damage, 50 m range, a clip of 5 and 7 carried rounds. The closing false on
    // the shotgun leaves it out of the hunter's hands until a test or a pickup adds it.
    rig = MakeRig("Hunter", {0, 0, 0}, {{"Rifle", 25, 50, 5, 7}, {"Shotgun", 10, 20, 2, 4, false}});
    rig.player->hungerPerSecond = rig.player->thirstPerSecond = 0;
    rig.player->team = 1;
    frames(1);
    // The rig starts with empty hands, so the rifle has to be selected before anything can fire.
    rig.weapons->SelectWeapon(1);
  }
  /// A target 10 m ahead at eye height.
  DamageReceiver* target(int team, float z = 10) {
    // A 1 m cube centred at eye height, so a level shot meets its near face half a metre before z.
    auto* box = MakeBox("Target", {0, 1.65f, z}, {1, 1, 1});
    auto* r = box->gameObject().AddComponent<DamageReceiver>();
    r->team = team;
    return r;
  }
  kits::WeaponBehavior* rifle() { return rig.weapon(1); }
  /// Fires once, then lets the fire interval pass.
  bool shoot() {
    // The result is taken before the wait, so it tells whether this shot went off and not whether
    // the next one could.
    bool fired = rig.weapons->FireCurrent();
    advance(0.25);
    return fired;
  }
  Rig rig;
};

// The shooter is on team 1. Team 0 means no team and is hurt like an enemy.
struct TeamCase {
  const char* name;
  int targetTeam;
  bool friendlyFire;
  float hitPoints;
};
class TeamRule : public Weapons, public ::testing::WithParamInterface<TeamCase> {};

TEST_P(TeamRule, ShotsHurtOnlyTheOtherTeamUnlessFriendlyFireIsOn) {
  kits::KitHooks::Get().friendlyFire = GetParam().friendlyFire;
  DamageReceiver* r = target(GetParam().targetTeam);
  EXPECT_TRUE(shoot());
  // One rifle shot takes 25 from 100, which leaves 75 where the rule lets it through and 100 where
  // it does not.
  EXPECT_FLOAT_EQ(r->hitPoints, GetParam().hitPoints);
  EXPECT_EQ(rifle()->bulletsLeft, 4) << "a shot at a team mate still spends its round";
}

INSTANTIATE_TEST_SUITE_P(Cases, TeamRule,
                         ::testing::Values(TeamCase{"Enemy", 2, false, 75}, TeamCase{"NoTeam", 0, false, 75},
                                           TeamCase{"TeamMate", 1, false, 100},
                                           TeamCase{"TeamMateWithFriendlyFire", 1, true, 75}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Weapons, TheGameTakesHitsThroughItsHandlerWithTheLocalPlayerAsAttacker) {
  auto* me = reinterpret_cast<net::Player*>(0x2000);
  // The weapon asks this hook who is shooting; the pointer serves as an identity only.
  kits::KitHooks::Get().localPlayer = [me] { return me; };
  DamageReceiver* r = target(2);
  std::vector<HitInfo> taken;
  // With a handler set, the receiver leaves its own points alone and passes the hit on. Observers
  // on onHit are told as well, which the counter below checks.
  r->hitHandler = [&](const HitInfo& h) { taken.push_back(h); };
  int observed = 0;
  r->onHit.Add([&](DamageReceiver&, const HitInfo&) { ++observed; });
  shoot();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_FLOAT_EQ(taken[0].damage, 25);
  EXPECT_EQ(taken[0].attackerPlayer, me);
  EXPECT_EQ(taken[0].source, rig.root);
  EXPECT_FALSE(taken[0].melee);
  // The target is centred at z = 10 and is 1 m deep, so its near face is at 9.5.
  EXPECT_NEAR(taken[0].point.z, 9.5f, 1e-3f);
  EXPECT_FLOAT_EQ(r->hitPoints, 100) << "the handler decides";
  EXPECT_EQ(observed, 1);
}

TEST_F(Weapons, TheFirstThingInTheWayTakesTheShotAndRangeEndsIt) {
  DamageReceiver* behind = target(2, 10);
  // It has no receiver and stands halfway to the target: a shot ends at the first thing it meets,
  // even if that cannot be hurt.
  MakeBox("Rock", {0, 1.65f, 5}, {1, 1, 1});
  shoot();
  EXPECT_FLOAT_EQ(behind->hitPoints, 100);
  DamageReceiver* far = target(2, 60);
  far->transform().setPosition({3, 1.65f, 60});
  rig.root->transform().LookAt(Vector3{3, 0, 60});
  shoot();
  EXPECT_FLOAT_EQ(far->hitPoints, 100) << "60 m is beyond the rifle's 50";
}

TEST_F(Weapons, TheClipEmptiesReloadsFromTheCarriedRoundsAndRunsDry) {
  auto& audio = world().system<engine::AudioSystem>();
  rifle()->emptySound = "click";
  // The fire rate holds back a second shot in the same moment.
  EXPECT_TRUE(rig.weapons->FireCurrent());
  EXPECT_FALSE(rig.weapons->FireCurrent());
  // The interval has to pass here by hand, because the two direct calls above do not wait as shoot
  // does.
  advance(0.25);
  // One round is already gone, so four more empty the clip of 5.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(shoot());
  EXPECT_EQ(rifle()->bulletsLeft, 0);
  EXPECT_TRUE(rifle()->reloading) << "an empty clip reloads by itself";
  EXPECT_FALSE(shoot()) << "no shot while reloading";
  advance(1);
  EXPECT_FALSE(rifle()->reloading);
  EXPECT_EQ(rifle()->bulletsLeft, 5);
  // The reload moved 5 of the 7 carried rounds into the clip.
  EXPECT_EQ(rifle()->ammo, 2);
  // The fifth of these shots empties the clip again and starts a second reload.
  for (int i = 0; i < 5; ++i) shoot();
  advance(1.1);
  // A reload takes no more than is carried: the clip holds 5, but only 2 were left.
  EXPECT_EQ(rifle()->bulletsLeft, 2) << "the last two rounds";
  EXPECT_EQ(rifle()->ammo, 0);
  for (int i = 0; i < 2; ++i) shoot();
  // Neither clip nor carried rounds remain, so the trigger only makes the empty sound.
  EXPECT_FALSE(shoot());
  EXPECT_FALSE(rifle()->reloading) << "nothing left to reload";
  EXPECT_GE(audio.CountPlays("click"), 1);
  EXPECT_FALSE(rifle()->Reload());
}

TEST_F(Weapons, PuttingAWeaponAwayCancelsItsReload) {
  // One round short of empty, so there is room to fill and the reload can begin.
  rifle()->bulletsLeft = 1;
  ASSERT_TRUE(rifle()->Reload());
  rig.weapons->SelectWeapon(0);
  // Longer than a reload takes, so one that was still running would have finished and changed the
  // counts below.
  advance(1.5);
  EXPECT_FALSE(rifle()->reloading);
  EXPECT_EQ(rifle()->bulletsLeft, 1);
  // Rounds change hands only when a reload ends, so a cancelled one costs nothing.
  EXPECT_EQ(rifle()->ammo, 7);
}

TEST_F(Weapons, SelectShowsOneWeaponAfterTheSwitchTimeAndRefusesWhatIsNotCarried) {
  // A switch that takes time gives the test a span in which to look at the state in between.
  rig.weapons->switchTime = 0.5f;
  EXPECT_FALSE(rig.weapons->SelectWeapon(2)) << "the shotgun is not carried";
  EXPECT_FALSE(rig.weapons->SelectWeapon(7)) << "no such slot";
  EXPECT_EQ(rig.weapons->currentWeapon, 1);

  ASSERT_TRUE(rig.weapons->SetCarried(2, true));
  ASSERT_TRUE(rig.weapons->SelectWeapon(2));
  EXPECT_EQ(rig.weapons->currentWeapon, 2) << "the slot in hand changes at once";
  EXPECT_TRUE(rig.weapons->switching);
  // During the switch neither weapon is shown: the old one goes at once and the new one appears
  // only when the time is up.
  EXPECT_FALSE(rig.weapon(1)->gameObject().activeSelf());
  EXPECT_FALSE(rig.weapon(2)->gameObject().activeSelf());
  EXPECT_FALSE(rig.weapons->FireCurrent()) << "no shot while switching";
  advance(0.6);
  EXPECT_FALSE(rig.weapons->switching);
  EXPECT_TRUE(rig.weapon(2)->gameObject().activeSelf());
  EXPECT_FALSE(rig.weapon(1)->gameObject().activeSelf());

  ASSERT_TRUE(rig.weapons->SelectWeapon(1, /*isOffhandThrow=*/true));
  // No time has passed since the call, so the flag must have skipped the half second.
  EXPECT_TRUE(rig.weapon(1)->gameObject().activeSelf()) << "an off-hand throw switches at once";
}

TEST_F(Weapons, RecountAndCycleCountOnlyCarriedWeaponsPastTheEmptyHands) {
  rig.weapons->UpdateTotalWeapons();
  EXPECT_EQ(rig.weapons->totalWeapons, 1);
  rig.weapons->SetCarried(2, true);
  // SetCarried leaves the total as it was, so whoever changes what is carried has to call
  // UpdateTotalWeapons afterwards.
  EXPECT_EQ(rig.weapons->totalWeapons, 1) << "counted only when asked";
  rig.weapons->UpdateTotalWeapons();
  EXPECT_EQ(rig.weapons->totalWeapons, 2);
  rig.weapons->SetCarried(0, false);
  rig.weapons->UpdateTotalWeapons();
  EXPECT_EQ(rig.weapons->totalWeapons, 2) << "the empty hands never count";

  // A key press is acted on in the next frame, while the direct CycleWeapon call below works at
  // once.
  rig.input->PressSwitchWeapon();
  frames(1);
  EXPECT_EQ(rig.weapons->currentWeapon, 2);
  rig.weapons->CycleWeapon();
  // From slot 2 the next one is slot 0, which is passed over, so the rifle in slot 1 follows.
  EXPECT_EQ(rig.weapons->currentWeapon, 1) << "wraps past the empty hands";
  rig.weapons->SetCarried(2, false);
  rig.weapons->CycleWeapon();
  EXPECT_EQ(rig.weapons->currentWeapon, 1) << "the only weapon stays in hand";
}

TEST_F(Weapons, ATunedWeaponTakesItsNumbersByNameAndStartsWithAFullClip) {
  kits::Tuning t = kits::Tuning::Defaults();
  kits::WeaponTuning carbine;
  carbine.damage = 42;
  carbine.bulletsPerClip = 8;
  carbine.maxAmmo = 64;
  t.weapons["Carbine"] = carbine;
  // Must come before the weapons are built, since they take their numbers as they start up.
  kits::Tuning::SetCurrent(t);
  auto make = [&](const char* name) {
    world().BeginBuild();
    auto* g = engine::GameObject::Create(name);
    auto* w = g->AddComponent<kits::WeaponBehavior>();
    // The entry is looked up by this name, so it is set while the build is still open and the
    // weapon has not yet started.
    w->weaponName = name;
    world().EndBuild();
    return w;
  };
  kits::WeaponBehavior* tuned = make("Carbine");
  EXPECT_FLOAT_EQ(tuned->damage, 42);
  EXPECT_EQ(tuned->bulletsPerClip, 8);
  // Nothing sets the loaded rounds directly; they are filled from the tuned clip size.
  EXPECT_EQ(tuned->bulletsLeft, 8);
  EXPECT_EQ(tuned->maxAmmo, 64);
  kits::WeaponBehavior* untuned = make("Crossbow");
  // Compared with a freshly made weapon, so the check still holds if the defaults change.
  EXPECT_FLOAT_EQ(untuned->damage, kits::WeaponBehavior{}.damage) << "no entry: its own fields";
}

// Adds world pickups to the weapon fixture. A pickup is used either through the use key, which
// needs it in the line of sight, or by calling PickUpItem directly. What happens next depends on
// whether the slot is already carried, and on the shared throw handler, which takes over the
// exchange when it is set.
class Pickups : public Weapons {
 protected:
  kits::WeaponPickup* pickupAt(Vector3 p, int slot, bool removeOnUse) {
    auto* box = MakeBox("ShotgunPickup", p, {0.5f, 0.5f, 0.5f}, true);
    auto* w = box->gameObject().AddComponent<kits::WeaponPickup>();
    // Names the slot in the hunter's weapon set that this pickup serves: 1 for the rifle, 2 for
    // the shotgun.
    w->weaponNumber = slot;
    w->ammoToAdd = 3;
    w->removeOnUse = removeOnUse;
    w->pickupSound = "pick";
    w->fullSound = "full";
    return w;
  }
  // What one call of the throw handler asked for: the object to spawn, the one to destroy, and the
  // place.
  struct Throw {
    std::string spawn, destroy;
    Vector3 at;
  };
};

TEST_F(Pickups, ANewWeaponIsCarriedAndSelectedAndTheOneInHandThrownInItsPlace) {
  std::vector<Throw> throws;
  // The accessor returns a reference to one shared handler, so assigning to it replaces the
  // handler for all pickups. This one only records the call and spawns nothing.
  kits::WeaponPickup::ThrowGunHandler() = [&](const std::string& s, const std::string& d, Vector3 at,
                                              engine::Quaternion) {
    throws.push_back({s, d, at});
  };
  int reports = 0;
  kits::WeaponPickup::PickedUpSteps().Add([&](kits::WeaponPickup&, kits::PlayerWeapons&) { ++reports; });
  rifle()->weaponDropObj = "RiflePickup";
  // At eye height and 1.5 m ahead, so the hunter already aims at it without turning.
  pickupAt({0, 1.65f, 1.5f}, 2, true);
  frames(1);
  rig.input->PressUse();
  frames(1);
  EXPECT_TRUE(rig.weapon(2)->haveWeapon);
  // The shotgun was set up with 4 carried rounds and the pickup adds 3.
  EXPECT_EQ(rig.weapon(2)->ammo, 7);
  EXPECT_EQ(rig.weapons->currentWeapon, 2);
  EXPECT_EQ(rig.weapons->totalWeapons, 1) << "the rifle went in exchange";
  EXPECT_FALSE(rifle()->haveWeapon);
  ASSERT_EQ(throws.size(), 1u);
  EXPECT_EQ(throws[0].spawn, "RiflePickup");
  // The pickup passes its own object's name, so the handler is the one to remove it from the
  // world.
  EXPECT_EQ(throws[0].destroy, "ShotgunPickup");
  EXPECT_NEAR(throws[0].at.z, 1.5f, 1e-4f);
  EXPECT_EQ(reports, 1);
}

TEST_F(Pickups, ACarriedWeaponTakesRoundsUpToItsMaximumAndThePickupStays) {
  auto& audio = world().system<engine::AudioSystem>();
  auto* p = pickupAt({0, 1.65f, 1.5f}, 1, false);
  // Leaves room for only two of the three rounds, so the first use is cut short and the second
  // finds no room at all.
  rifle()->maxAmmo = 9;
  EXPECT_TRUE(p->PickUpItem(rig.root));
  EXPECT_EQ(rifle()->ammo, 9) << "7 + 3 capped at 9";
  // Refused at the maximum, with the full sound in place of the pickup sound.
  EXPECT_FALSE(p->PickUpItem(rig.root));
  EXPECT_EQ(audio.CountPlays("pick"), 1);
  EXPECT_EQ(audio.CountPlays("full"), 1);
  // Removal is carried out as frames run, so one is stepped before checking that none was asked
  // for.
  frames(1);
  EXPECT_FALSE(p->gameObject().destroyRequested());
}

TEST_F(Pickups, WithoutAHandlerOfflineThePickupIsSwappedForTheThrownWeapon) {
  // The thrown weapon is spawned by template name, so that name has to be known to the world
  // first; an empty template is enough to find it by.
  world().templates().Register("RiflePickup", [](engine::GameObject&) {});
  rifle()->weaponDropObj = "RiflePickup";
  auto* p = pickupAt({0, 1.65f, 1.5f}, 2, true);
  // Turns false once its object is destroyed. The plain pointer gives no such sign and must not be
  // used after the next frame.
  engine::Ref<engine::GameObject> pickup(&p->gameObject());
  EXPECT_TRUE(p->PickUpItem(rig.root));
  frames(1);
  EXPECT_FALSE(pickup) << "the pickup is gone";
  EXPECT_NE(engine::GameObject::Find("RiflePickup"), nullptr);
}

}  // namespace

namespace {

// What a scene file does: components created by type name, their reference and list fields set
// by name, operations called by name.
TEST_F(Weapons, AWeaponSetIsConfiguredAndDrivenThroughTheTypeTable) {
  const engine::TypeInfo* type = engine::FindType("PlayerWeapons");
  ASSERT_NE(type, nullptr);
  auto* holder = engine::GameObject::Create("DataWeapons");
  // Builds the component from its type alone and hands it back as the base class, as a loader that
  // knows only names would get it.
  engine::Component* set = type->create(*holder);
  ASSERT_NE(set, nullptr);
  // The position in the list becomes the slot number: 0 for the empty hands, 1 for the rifle.
  engine::Variant::List order{engine::Variant(&rig.weapon(0)->gameObject()),
                              engine::Variant(&rig.weapon(1)->gameObject())};
  std::string why;
  ASSERT_TRUE(type->findField("weaponOrder")->set(*set, engine::Variant(order), &why)) << why;
  // The cast holds because the component was created from the type found under this name.
  auto* weapons = static_cast<kits::PlayerWeapons*>(set);
  EXPECT_EQ(weapons->WeaponAt(1), rig.weapon(1));
  // A reference to a component is given as its object.
  ASSERT_TRUE(type->findField("player")->set(*set, engine::Variant(rig.root), &why)) << why;
  EXPECT_EQ(weapons->player.get(), rig.player);
  // The holder carries only the weapon set, so there is no player on it to refer to and the field
  // refuses the value.
  EXPECT_FALSE(type->findField("player")->set(*set, engine::Variant(holder), &why)) << "no FPSPlayer there";

  // The second parameter may be left out, in which case the call counts as an ordinary switch; the
  // call below gives both.
  EXPECT_TRUE(type->Invoke(*set, "SelectWeapon", {engine::Variant(1)}, nullptr, &why)) << why;
  EXPECT_EQ(weapons->currentWeapon, 1);
  EXPECT_TRUE(type->Invoke(*set, "SelectWeapon", {engine::Variant(0), engine::Variant(true)}, nullptr, &why)) << why;
  EXPECT_EQ(weapons->currentWeapon, 0);
  // Text cannot stand for a slot number, so the call is refused and no weapon is selected.
  EXPECT_FALSE(type->Invoke(*set, "SelectWeapon", {engine::Variant("rifle")}, nullptr, &why));
}

}  // namespace
