// Hunting gear in the real GamePlay scene, on one device or several side by side: food and
// drink, the goggles' markers by team, traps and baits acting on the creatures, the safe zone,
// the pickups' sounds and the overlays' camera.

#include <algorithm>

#include "engine/anim/Animator.h"
#include "engine/audio/Audio.h"
#include "engine/physics/Collider.h"
#include "engine/physics/Rigidbody.h"
#include "engine/render/Camera.h"
#include "engine/render/Material.h"
#include "game/player/BaitAndTrap.h"
#include "game/player/ItemPlacement.h"
#include "game/player/Pickups.h"
#include "kits/fps/DamageReceiver.h"
#include "kits/fps/FPSWalker.h"
#include "kits/fps/WeaponBehavior.h"
#include "kits/nav/NavAgent.h"
#include "tests/content/match/MatchFixture.h"

namespace match_test {
namespace {

using engine::Vector3;

/// Puts a creature at a point at once (its agent follows).
void Put(kits::CreatureAI* c, Vector3 at) {
  if (auto* a = c->agent()) a->Warp(at);
  c->transform().setPosition(at);
}

/// Puts the local player's avatar at a point, as walking there would.
void PutPlayer(const Device& d, Vector3 at) {
  d.On([&] { d.me()->transform().setPosition(at); });
}

// The name must belong to an object that exists in the scene at that moment, because the result of
// the search is used directly.
Vector3 ObjectPosition(const Device& d, const char* name) {
  return d.On([&] { return engine::GameObject::Find(name)->transform().position(); });
}

// Reads how often a trigger was set on the creature's animator: the assigned one if there is one,
// otherwise the first found among its children. With no animator at all it returns -1, so a check
// for 0 fails instead of passing because nothing could be counted.
int Triggered(kits::CreatureAI* c, const char* trigger) {
  auto* a = c->animator ? c->animator.get() : c->GetComponentInChildren<engine::Animator>();
  return a ? a->triggerCount(trigger) : -1;
}

// A point of open ground, far from every creature's spawn point and the player's.
const Vector3 kOpenGround{30, 2.9f, 45};

// Adds two helpers to the match fixture: one creates networked baits and traps, the other counts
// the components left in one device's world. Each device holds its own copies, so a removal has to
// be checked on every device separately.
class GearTest : public MatchTest {
 protected:
  /// The bait or trap of the master client, created as the avatar's request does.
  engine::GameObject* Spawn(const Device& master, const char* templateName, Vector3 at) {
    return master.On(
        [&] { return net::Network::InstantiateRoomObject(templateName, at, engine::Quaternion::identity()); });
  }
  template <class T>
  static int Count(const Device& d) {
    return static_cast<int>(d.w().FindObjectsOfType<T>(true).size());
  }
};

// Runs the same steps for food and for drink. An item is spent only if there are points to
// relieve, the need is in use and the stock is above 0, and the steps take these conditions away
// one at a time.
TEST_F(GearTest, FoodAndDrinkAreSpentOnlyWhenTheyHelp) {
  struct Case {
    const char* name;
    // Pointers to members let one loop body drive both kinds of item. A new kind needs only
    // another row in the table.
    int GameManager::*inHand;
    float kits::FPSPlayer::*points;
    bool kits::FPSPlayer::*inUse;
    void (GameManager::*use)();
    int loggedLines;  // "UseHungerItem" lines after the use
  };
  const Case cases[] = {
      {"food", &GameManager::hungerItemInHand, &kits::FPSPlayer::hungerPoints, &kits::FPSPlayer::usePlayerHunger,
       &GameManager::UseHungerItem, 1},
      {"drink", &GameManager::thirstItemInHand, &kits::FPSPlayer::thirstPoints, &kits::FPSPlayer::usePlayerThirst,
       &GameManager::UseThirstItem, 0},
  };
  Device solo = Add("Solo");
  Offline(solo);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    solo.On([&] {
      GameManager* gm = solo.gm();
      kits::FPSPlayer* p = solo.player();
      // Clears the lines of the case before, so the later count covers this case alone. For food
      // that count is 1 after three uses, which shows that the two refused uses logged nothing.
      solo.w().log().ClearCaptured();
      gm->*c.inHand = 2;
      p->*c.points = 0;
      (gm->*c.use)();
      EXPECT_EQ(gm->*c.inHand, 2) << "not hungry or thirsty: nothing spent";
      p->*c.points = 30;
      p->*c.inUse = false;
      (gm->*c.use)();
      EXPECT_EQ(gm->*c.inHand, 2) << "hunger or thirst not in use: nothing spent";
      p->*c.inUse = true;
      (gm->*c.use)();
      EXPECT_EQ(gm->*c.inHand, 1);
      EXPECT_EQ(p->*c.points, 0) << "relieved";
      EXPECT_EQ(solo.Count("UseHungerItem"), c.loggedLines);
      // The points go back to 30 so that the refusal cannot come from a lack of hunger or thirst.
      // The use must then leave both values alone: the stock stays 0 and the points stay 30.
      gm->*c.inHand = 0;
      p->*c.points = 30;
      (gm->*c.use)();
      EXPECT_EQ(gm->*c.inHand, 0) << "never below 0";
      EXPECT_EQ(p->*c.points, 30);
    });
  }
  // The labels still read 1 although both stocks are now 0. The last use that spent an item left 1
  // and wrote it to the label; setting the field directly and the refused use that followed did
  // not refresh the text.
  const std::string labels[] = {solo.hud()->hungerItemInHandText->text, solo.hud()->thirstItemInHandText->text};
  EXPECT_EQ(labels[0], "1");
  EXPECT_EQ(labels[1], "1");
}

TEST_F(GearTest, InDavArozureTheGogglesMarkOnlyTheOtherSide) {
  Device a = Add("Anna");
  Host(a, "Den", GameMode::IAMRUZEZUV, 4);
  Device b = Add("Ben");
  Join(b, "Den");
  ASSERT_TRUE(Until([&] { return a.me() && a.me()->IsRuzezuv; }, 10)) << "the master becomes the creature";
  Advance(3.5);  // every copy initialised
  // Each device has its own copy of every avatar. Ben's marker is therefore read from the copy in
  // Anna's world, and hers from the copy in Ben's.
  NetworkPlayer* benOnAnna = a.avatarOf("Ben");
  NetworkPlayer* annaOnBen = b.avatarOf("Anna");
  ASSERT_TRUE(benOnAnna && annaOnBen);
  ASSERT_TRUE(annaOnBen->IsRuzezuv);

  a.On([&] { a.gm()->UseGoggle(true); });
  EXPECT_TRUE(a.On([&] { return benOnAnna->SelectedMarker()->activeSelf(); })) << "the creature sees every hunter";
  EXPECT_FALSE(a.On([&] { return a.me()->SelectedMarker()->activeSelf(); }));
  for (kits::SoldierAI* bot : a.bots())
    EXPECT_FALSE(bot->receiver()->marker->activeSelf()) << "the creature player gets no bot markers";

  // Goggles belong to the device that puts them on, so Ben switches on his own. Taking them off
  // must hide the marker again, which shows that it follows the goggles and is not left on once
  // shown.
  b.On([&] { b.gm()->UseGoggle(true); });
  EXPECT_TRUE(b.On([&] { return annaOnBen->SelectedMarker()->activeSelf(); })) << "a hunter sees the creature player";
  b.On([&] { b.gm()->UseGoggle(false); });
  EXPECT_FALSE(b.On([&] { return annaOnBen->SelectedMarker()->activeSelf(); }));
}

// In co-op both players hunt on the same side, so the goggles leave the other player's marker off
// and light those of the three creatures instead.
TEST_F(GearTest, InCoopTheGogglesMarkNoPlayer) {
  Device a = Add("Anna");
  Host(a, "Hall", GameMode::COOPS, 4);
  Device b = Add("Ben");
  Join(b, "Hall");
  Advance(3.5);
  NetworkPlayer* annaOnBen = b.avatarOf("Anna");
  ASSERT_NE(annaOnBen, nullptr);
  b.On([&] { b.gm()->UseGoggle(true); });
  EXPECT_FALSE(b.On([&] { return annaOnBen->SelectedMarker()->activeSelf(); }));
  // Without this check the loop below would pass on an empty list.
  ASSERT_EQ(b.creatures().size(), 3u);
  for (kits::CreatureAI* c : b.creatures()) EXPECT_TRUE(c->receiver()->marker->activeSelf());
}

// Every client holds a copy of the trap and finds contacts by itself. The master's contact injures
// the creature directly, while the guest's reaches the owner as a request, so a single trap gives
// two injuries on the master.
TEST_F(GearTest, ATrapSeenByTwoClientsInjuresTheCreatureOnceForEachAndGoesEverywhere) {
  Device a = Add("Anna");
  Host(a, "Hall", GameMode::COOPS, 4);
  Device b = Add("Ben");
  Join(b, "Hall");
  Advance(1);
  kits::CreatureAI* onMaster = a.creatures().at(0);
  kits::CreatureAI* onGuest = b.creatures().at(0);
  const Vector3 at = a.On([&] { return onMaster->transform().position(); });
  b.On([&] { Put(onGuest, at); });  // the guest's copy stands where the master's is
  // The baseline also proves that an animator was found, since the helper would return -1 without
  // one.
  ASSERT_EQ(Triggered(onMaster, "Injured"), 0);
  Spawn(a, "TrapToSpawn", at);
  // Waits for three things together: the trap gone on both devices and at least two injuries on
  // the master. The removal and the guest's request travel over the network, so their order is not
  // assumed.
  ASSERT_TRUE(
      Until([&] { return Count<Trap>(a) == 0 && Count<Trap>(b) == 0 && Triggered(onMaster, "Injured") >= 2; }, 2))
      << "traps left: " << Count<Trap>(a) << " and " << Count<Trap>(b) << ", injuries "
      << Triggered(onMaster, "Injured");
  // The wait above ends at two injuries or more. The extra half second gives a third one time to
  // arrive, so the exact count below would catch it.
  Advance(0.5);
  EXPECT_EQ(Triggered(onMaster, "Injured"), 2) << "the owner's own contact and the guest's request";
  EXPECT_TRUE(onMaster->IsInjured);
  EXPECT_FALSE(onMaster->IsDead);
}

TEST_F(GearTest, ATrapIgnoresBodiesWithoutACreatureAndGoesAfter45Seconds) {
  Device solo = Add("Solo");
  Offline(solo);
  engine::GameObject* trap = Spawn(solo, "TrapToSpawn", kOpenGround);
  ASSERT_NE(trap, nullptr);
  // A part of a creature's body tagged "Flesh" without the creature's components.
  solo.On([&] {
    engine::GameObject* limb = engine::GameObject::Create("Limb");
    limb->setTag("Flesh");
    limb->transform().setPosition(kOpenGround);
    // The sphere is centred on the trap's own position, so the two overlap for the trap's whole
    // life. The trap must tell a creature by its components, as the tag alone is not enough.
    limb->AddComponent<engine::SphereCollider>()->setRadius(0.5f);
  });
  // Brackets the lifetime: at 44.9 s the trap is still there despite the limb, and at 45.1 s it is
  // gone.
  Advance(44.9);
  EXPECT_EQ(Count<Trap>(solo), 1);
  Advance(0.2);
  EXPECT_EQ(Count<Trap>(solo), 0);
}

// Follows one bait along two clocks. Three seconds after placement its body becomes kinematic, and
// about five seconds after a creature is lured that creature is released, even if it never reached
// the bait. While lured, the creature's AI is disabled and its agent stops at 2; on release the AI
// is enabled and the distance returns to 3.5.
TEST_F(GearTest, ABaitLuresOneCreatureSettlesAndReleasesItAfterFiveSecondsWhenItNeverArrives) {
  Device solo = Add("Solo");
  Offline(solo);
  PutPlayer(solo, ObjectPosition(solo, "SafeZone"));  // out of the creatures' way
  Advance(0.5);
  engine::GameObject* bait = Spawn(solo, "BaitToSpawn", kOpenGround + Vector3{0, 1, 0});
  ASSERT_NE(bait, nullptr);
  // Keeps the time of placement, because the wait for the lure below takes a varying time and the
  // settling is measured from here.
  const double placed = h.Now();
  kits::CreatureAI* first = solo.creatures().at(0);
  kits::CreatureAI* second = solo.creatures().at(1);
  solo.On([&] { Put(first, kOpenGround + Vector3{8, 0, 0}); });
  ASSERT_TRUE(Until([&] { return solo.Logged("Golem Detected"); }, 1));
  EXPECT_FALSE(first->enabled()) << "the bait takes the creature over";
  EXPECT_FLOAT_EQ(first->agent()->stoppingDistance, 2);
  solo.On([&] { first->agent()->isStopped = true; });  // held back: it never reaches the centre

  // At 6 from the bait the second creature stands nearer than the first did at 8, where it was
  // detected. Distance therefore cannot be the reason it is ignored.
  solo.On([&] { Put(second, kOpenGround + Vector3{-6, 0, 0}); });
  Advance(0.5);
  EXPECT_TRUE(second->enabled()) << "the lure radius is off once a creature is lured";
  EXPECT_EQ(solo.Count("Golem Detected"), 1);

  // Advances to 2.9 s after placement however long the lure took. If it took 0.1 s, the clock
  // stands at 0.6 s after the half second above, and this adds 2.3 s. The lure wait is capped at 1
  // s, so the step stays positive.
  Advance(placed + 2.9 - h.Now());
  EXPECT_FALSE(bait->GetComponent<engine::Rigidbody>()->isKinematic);
  Advance(0.2);
  EXPECT_TRUE(bait->GetComponent<engine::Rigidbody>()->isKinematic) << "settled after 3 s";
  // The creature must still be held at 3.1 s, so that the wait on the next line sees the release
  // itself.
  EXPECT_FALSE(solo.Logged("Bait Anim Complete, Now Stopping"));
  ASSERT_TRUE(Until([&] { return solo.Logged("Bait Anim Complete, Now Stopping"); }, 2.5));
  EXPECT_TRUE(first->enabled());
  EXPECT_FLOAT_EQ(first->agent()->stoppingDistance, 3.5f);
  // The stop trigger is set on release whether or not the eating animation ever started, which is
  // why this count is 1 and the next one 0.
  EXPECT_EQ(Triggered(first, "Bait Animation Stop"), 1);
  EXPECT_EQ(Triggered(first, "Bait Animation"), 0) << "it never ate";
  Advance(0.1);
  EXPECT_EQ(Count<FruitBaitDetection>(solo), 0) << "removed all the same";
}

// The counterpart of the timed release: with the tutorial running, the creature reaches the bait,
// starts to eat and is never handed back to its AI, and the bait is not removed.
TEST_F(GearTest, DuringTheTutorialALuredCreatureKeepsEatingAndTheBaitStays) {
  Device solo = Add("Solo");
  Offline(solo);
  PutPlayer(solo, ObjectPosition(solo, "SafeZone"));
  solo.On([] {
    // Both flags are needed: the tutorial hunt is on and the gameplay tutorial is not yet
    // complete. They are set before the bait is spawned, so they hold from the moment it lures.
    Constants::SetPlayTutorialHuntOnline(true);
    Constants::SetIsGameplayTutorialComplete(false);
  });
  Spawn(solo, "BaitToSpawn", kOpenGround + Vector3{0, 0.5f, 0});
  kits::CreatureAI* creature = solo.creatures().at(0);
  solo.On([&] { Put(creature, kOpenGround + Vector3{5, 0, 0}); });
  ASSERT_TRUE(Until([&] { return solo.Logged("Golem near Fruit"); }, 8)) << "it walks to the bait";
  EXPECT_EQ(Triggered(creature, "Bait Animation"), 1);
  // Far longer than the five seconds after which a creature is released outside the tutorial. The
  // message appears twice because the end of the lure and the end of the meal are each reached and
  // each declined.
  Advance(20);
  EXPECT_EQ(solo.Count("In Tutorial, dont reset ruzezuv baitdetection"), 2) << "neither the lure nor the meal lets go";
  EXPECT_FALSE(creature->enabled());
  EXPECT_EQ(Triggered(creature, "Bait Animation Stop"), 0);
  EXPECT_EQ(Count<FruitBaitDetection>(solo), 1);
}

// Entering the zone makes the player invisible and clears him from the creatures that chase him.
// Leaving it makes him a potential target of every creature again.
TEST_F(GearTest, TheSafeZoneDropsTheChasersAndGivesThePlayerBackToEveryCreature) {
  Device solo = Add("Solo");
  Offline(solo);
  engine::GameObject* body = solo.On([&] { return solo.me()->SelectedBody(); });
  std::vector<kits::CreatureAI*> creatures = solo.creatures();
  ASSERT_EQ(creatures.size(), 3u);
  solo.On([&] {
    // Puts the three creatures in different states: the first chases the player, the second merely
    // knows him as a potential target, and the third does not know him. The first two tell a
    // chaser from a bystander on entry.
    creatures[0]->SetCombatTarget(body);
    creatures[2]->RemovePotentialTarget(body);  // one that never saw him
  });
  PutPlayer(solo, ObjectPosition(solo, "SafeZone"));
  Advance(0.2);
  EXPECT_TRUE(solo.me()->isInvisible);
  EXPECT_EQ(creatures[0]->currentTarget.get(), nullptr);
  EXPECT_FALSE(creatures[0]->IsPotentialTarget(body));
  EXPECT_TRUE(creatures[1]->IsPotentialTarget(body)) << "not chasing him: untouched";

  // Leaving is stronger than undoing the entry: the third creature, from which the player was
  // removed by hand, must gain him as a potential target too.
  PutPlayer(solo, ObjectPosition(solo, "HuntingStand"));
  Advance(0.2);
  EXPECT_FALSE(solo.me()->isInvisible);
  for (kits::CreatureAI* c : creatures) EXPECT_TRUE(c->IsPotentialTarget(body));
}

TEST_F(GearTest, PickupsPlayTheirSoundAtThePickupAndStopAtTheLimit) {
  Device solo = Add("Solo");
  Offline(solo);
  Advance(1);  // the rifle is in hand
  // Returns a copy of the last event, so the values can be checked after later sounds. If nothing
  // was played it returns an empty event, and the comparison with a clip name fails without a null
  // access.
  auto lastSound = [&] {
    const engine::AudioEvent* e = solo.w().system<engine::AudioSystem>().LastEvent();
    return e ? *e : engine::AudioEvent{};
  };
  auto pickup = [&](const char* name) { return solo.On([&] { return engine::GameObject::Find(name); }); };

  // Ammunition: one short of the maximum with 5 to add ends at the maximum; then it is full.
  kits::WeaponBehavior* rifle = solo.me()->Weapons()->CurrentWeaponBehavior();
  auto* ammo = pickup("Ammo0")->GetComponent<AmmoPickup>();
  // The amount is cut at the maximum: with a maximum of 30, the rifle would hold 29, and adding 5
  // would give 34, but it ends at 30. A partly used pickup still counts as taken and plays the
  // normal sound.
  solo.On([&] {
    rifle->ammo = rifle->maxAmmo - 1;
    ammo->ammoToAdd = 5;
    ammo->PickUpItem();
  });
  EXPECT_EQ(rifle->ammo, rifle->maxAmmo);
  engine::AudioEvent e = lastSound();
  EXPECT_EQ(e.clip, "PickupAmmo");
  EXPECT_EQ(e.kind, engine::AudioEvent::Kind::AtPoint);
  EXPECT_EQ(e.position, pickup("Ammo0")->transform().position());
  EXPECT_FLOAT_EQ(e.volume, 0.75f);
  EXPECT_FLOAT_EQ(e.spatialBlend, 1);
  EXPECT_FLOAT_EQ(e.minDistance, 1);
  EXPECT_FLOAT_EQ(e.maxDistance, 500);
  // The same pickup can be tried again; now that the rifle is full, only the sound changes.
  solo.On([&] { ammo->PickUpItem(); });
  EXPECT_EQ(lastSound().clip, "PickupFull");
  EXPECT_EQ(rifle->ammo, rifle->maxAmmo);

  // Traps: three are taken with the pickup sound, the fourth plays only the full sound.
  auto* traps = pickup("Trap0")->GetComponent<HealthPickup>();
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    // The number of events is kept before each attempt, so that an attempt playing two sounds, or
    // none, fails even when the last clip is right.
    const std::size_t before = solo.w().system<engine::AudioSystem>().events().size();
    solo.On([&] { traps->PickUpItem(nullptr); });
    const auto& events = solo.w().system<engine::AudioSystem>().events();
    ASSERT_EQ(events.size(), before + 1) << "one sound per attempt";
    EXPECT_EQ(events.back().clip, i <= 3 ? "PickupItem" : "PickupFull");
    // The stock over the four attempts is 1, 2, 3 and 3.
    EXPECT_EQ(solo.gm()->trapInHand, std::min(i, 3));
  }
}

TEST_F(GearTest, TheTutorialsPlacingSurfaceTakesItemsOnlyDuringTheTutorial) {
  Device solo = Add("Solo");
  Offline(solo);
  Advance(1);
  // A board named "tutorialplacer" under the hunter's feet, and the hunter looking down at it.
  solo.On([&] {
    engine::GameObject* board = engine::GameObject::Create("tutorialplacer");
    board->transform().setPosition(solo.me()->fpsPlayer->transform().position() + Vector3{0, 0.05f, 0});
    // The board is thin but 12 wide, so it reaches 6 to each side of the hunter. A look 45 degrees
    // down meets the ground about as far ahead as the eyes are high, well inside that.
    board->AddComponent<engine::BoxCollider>()->setSize({12, 0.1f, 12});
    solo.player()->walker()->pitch = 45;
    solo.gm()->trapInHand = 2;
    solo.gm()->SetPlayerTrapControl(true);
  });
  // The hunter's pose, the board and the stock stay the same in both passes. Only the tutorial
  // flag changes, so it alone decides the button and the colours.
  for (bool tutorial : {false, true}) {
    SCOPED_TRACE(tutorial ? "during the tutorial" : "outside the tutorial");
    solo.On([&] {
      Constants::SetPlayTutorialHuntOnline(tutorial);
      Constants::SetIsGameplayTutorialComplete(false);
    });
    // The button and the ghosts are updated as frames run, so the new flags show only after the
    // game has advanced.
    h.Frames(2);
    EXPECT_EQ(solo.hud()->placeTrapButton->activeSelf(), tutorial);
    // Both ghosts are recoloured, whichever kind is being placed.
    const engine::Color want = tutorial ? ItemPlacement::kAllowed : ItemPlacement::kNotAllowed;
    solo.On([&] {
      for (const char* material : {"TrapGhost", "BaitGhost"}) {
        SCOPED_TRACE(material);
        EXPECT_EQ(engine::Material::Shared(material)->color(), want);
        EXPECT_EQ(engine::Material::Shared(material)->GetColor("_EmissionColor"), want);
      }
    });
  }
}

TEST_F(GearTest, InTheSecondTutorialOnlyTheFirstNavigationMarkerComesBack) {
  Device solo = Add("Solo");
  // The flags are set before the scene starts, so that it begins as the second tutorial: the
  // gameplay tutorial is complete, the second one is not.
  solo.On([] {
    Constants::SetPlayTutorialHuntOnline(true);
    Constants::SetIsGameplayTutorialComplete(true);
    Constants::SetIsTutorialTwoComplete(false);
  });
  Offline(solo);
  engine::GameObject* house = solo.On([] { return engine::GameObject::Find("HouseMarker"); });
  engine::GameObject* spawn = solo.On([] { return engine::GameObject::Find("SpawnMarker"); });
  ASSERT_TRUE(house && spawn);
  // Both markers are switched off by hand, so one found active later must have been brought back
  // by the player's movement.
  solo.On([&] {
    house->SetActive(false);
    spawn->SetActive(false);
  });
  auto shown = [&] { return std::make_pair(house->activeSelf(), spawn->activeSelf()); };
  // In the house nothing changes while the tutorials are not over.
  PutPlayer(solo, ObjectPosition(solo, "Table"));
  Advance(0.3);
  EXPECT_EQ(shown(), std::make_pair(false, false));
  // Leaving the house: only the first marker.
  PutPlayer(solo, ObjectPosition(solo, "HuntingStand"));
  Advance(0.3);
  EXPECT_EQ(shown(), std::make_pair(true, false));
  EXPECT_TRUE(solo.On([] { return engine::GameObject::Find("navigator") != nullptr; }));
  // Entering the spawn area: only the first marker again.
  solo.On([&] { house->SetActive(false); });
  PutPlayer(solo, ObjectPosition(solo, "HunterSpawn2"));
  Advance(0.3);
  EXPECT_EQ(shown(), std::make_pair(true, false));
}

// Covers the whole path from the look to the inventory: aiming at the pickup shows the button, its
// label and the hand reticle, pressing the button takes the trap, and looking away restores the
// crosshair and hides the button.
TEST_F(GearTest, AimingAtAnItemPickupOffersThePickUpButtonThatTakesTheItem) {
  Device solo = Add("Solo");
  Offline(solo);
  Advance(1);
  const Vector3 pickup = ObjectPosition(solo, "Trap1");
  solo.On([&] {
    kits::FPSWalker* walker = solo.player()->walker();
    // The pitch fits the distance: at 35 degrees down, the line of sight drops about 1.4 m over
    // these 2 m. Changing one without the other can make the look miss the pickup.
    walker->Teleport(pickup + Vector3{0, 0, -2}, 0);  // 2 m short of it, facing it
    walker->pitch = 35;                               // looking down at it
  });
  h.Frames(3);
  ASSERT_TRUE(solo.hud()->weaponPickUpButtton->activeSelf());
  EXPECT_EQ(solo.hud()->itemPickText->text, "Pick up");
  engine::Image* crosshair =
      solo.On([&] { return engine::GameObject::Find("Crosshair")->GetComponent<engine::Image>(); });
  EXPECT_EQ(crosshair->sprite, "ReticleHand") << "the pickup's reticle";
  // Pressed as a button, not by calling the pickup, so the link between the button and the item in
  // view is tested as well.
  solo.On([&] { solo.hud()->weaponPickUpButtton->GetComponent<engine::Button>()->Press(); });
  h.Frames(2);
  EXPECT_EQ(solo.gm()->trapInHand, 1);
  solo.On([&] { solo.player()->walker()->pitch = -30; });  // looking up, away from it
  h.Frames(2);
  EXPECT_EQ(crosshair->sprite, "Crosshair");
  EXPECT_FALSE(solo.hud()->weaponPickUpButtton->activeSelf());
}

// A camera offered replaces the current one when none is set, when it is deeper, or when the
// current one is disabled. The steps go through these in turn, with the second camera at depth 2
// and the first at its default.
TEST_F(GearTest, OverlaysDrawWithTheDeepestActiveCameraOffered) {
  Device solo = Add("Solo");
  Offline(solo);
  solo.On([&] {
    GameManager* gm = solo.gm();
    auto* low = engine::GameObject::Create("Low")->AddComponent<engine::Camera>();
    auto* high = engine::GameObject::Create("High")->AddComponent<engine::Camera>();
    high->depth = 2;
    gm->cameraRender = nullptr;
    EXPECT_EQ(gm->CameraRendered(), engine::Camera::current()) << "none set: the camera being rendered";
    gm->SetCameraRendered(low);
    EXPECT_EQ(gm->CameraRendered(), low);
    gm->SetCameraRendered(high);
    EXPECT_EQ(gm->CameraRendered(), high);
    gm->SetCameraRendered(low);
    EXPECT_EQ(gm->CameraRendered(), high) << "a shallower camera does not replace an active deeper one";
    // Once the deeper camera is disabled, the same shallow camera that was refused a moment ago is
    // accepted.
    high->setEnabled(false);
    gm->SetCameraRendered(low);
    EXPECT_EQ(gm->CameraRendered(), low);
  });
}

}  // namespace
}  // namespace match_test
