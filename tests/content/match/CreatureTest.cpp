// The creatures' network hooks: hits and injuries seen anywhere reach the creature's owner (the
// master client), its health reaches the others through the buffered health call, every client
// counts each death once, the health icons follow, three deaths win the hunt, and the second
// tutorial's single creature.

#include "engine/anim/Animator.h"
#include "engine/physics/Collider.h"
#include "kits/fps/DamageReceiver.h"
#include "tests/content/match/MatchFixture.h"

namespace match_test {
namespace {

// Two clients in one co-op room: Anna hosts and so owns the creatures, while Ben holds copies. The
// tests act on one side and read both, running a few frames in between for the messages to travel.
class CreatureTest : public MatchTest {
 protected:
  Device a = Add("Anna"), b = Add("Ben");
  void SetUp() override {
    Host(a, "Hall", GameMode::COOPS);
    Join(b, "Hall");
    Advance(0.5);
    ASSERT_EQ(b.creatures().size(), 3u);
  }
  /// A hit on Ben's copy of creature `i`, as Ben's weapon hands it to the creature's receiver.
  void BenHits(int i, float damage) {
    // The hit carries Ben as the attacker, which is how a kill made through this helper is later
    // credited to him.
    b.On([&] {
      kits::HitInfo hit;
      hit.damage = damage;
      hit.attackerPlayer = b.local();
      b.creatures()[static_cast<std::size_t>(i)]->GetComponent<kits::DamageReceiver>()->ReceiveHit(hit);
    });
  }
};

// The damage goes from Ben's receiver to the owner as a request, and the resulting health comes
// back to him. A hit of 30.7 takes 30, not 31: from 200 it would leave 170 and a bar filled to
// 0.85.
TEST_F(CreatureTest, AHitOnAnotherClientReachesTheOwnerOnceAndComesBackAsTheHealth) {
  kits::CreatureAI* onAnna = a.creatures()[1];
  kits::CreatureAI* onBen = b.creatures()[1];
  const int full = onAnna->StartingHealth;
  BenHits(1, 30.7f);
  // Read before any frame has run, so the request cannot have been answered yet. Had Ben's copy
  // lowered its own health, it would show here.
  EXPECT_EQ(onBen->CurrentHealth, full) << "a client that does not own the creature changes nothing itself";
  h.Frames(4);
  EXPECT_EQ(onAnna->CurrentHealth, full - 30) << "once, with the damage cut to a whole number";
  EXPECT_EQ(onBen->CurrentHealth, full - 30);
  const float fill = static_cast<float>(full - 30) / static_cast<float>(full);
  EXPECT_FLOAT_EQ(onAnna->healthFill->fillAmount(), fill);
  EXPECT_FLOAT_EQ(onBen->healthFill->fillAmount(), fill);
}

TEST_F(CreatureTest, ATrapOnEveryClientThatSawItInjuresTheCreatureOnItsOwner) {
  kits::CreatureAI* onAnna = a.creatures()[0];
  kits::CreatureAI* onBen = b.creatures()[0];
  b.On([&] { onBen->GetComponent<RuzezuvHandler>()->AskServerToSendInjury(); });
  EXPECT_FALSE(onBen->IsInjured);
  h.Frames(4);
  EXPECT_TRUE(onAnna->IsInjured);
  EXPECT_EQ(onAnna->animator->triggerCount("Injured"), 1);
  a.On([&] { onAnna->GetComponent<RuzezuvHandler>()->AskServerToSendInjury(); });
  // Anna's request to herself needs a single frame, whereas Ben's above is given four to cross the
  // network.
  h.Frames(1);
  EXPECT_EQ(onAnna->animator->triggerCount("Injured"), 2) << "the owner reacts to every request, its own included";
  EXPECT_FALSE(onBen->IsInjured) << "only the owner runs the injury";
}

// One hit far above the creature's health kills it on both devices. Each client then adds one to
// its own count, and the kill is credited to Ben, whose property is read here from Anna's side.
TEST_F(CreatureTest, ADeathIsCountedOnceOnEveryClientAndCreditsTheShooter) {
  BenHits(0, 100000);
  h.Frames(4);
  kits::CreatureAI* onAnna = a.creatures()[0];
  kits::CreatureAI* onBen = b.creatures()[0];
  EXPECT_TRUE(onAnna->IsDead);
  EXPECT_TRUE(onBen->IsDead);
  for (const Device* d : {&a, &b}) {
    EXPECT_EQ(d->hud()->ruzEzuvKilled, 1) << d->w().name();
    EXPECT_EQ(d->Count("ruzezuv Small, incrementing count"), 1) << d->w().name();
  }
  EXPECT_TRUE(a.Logged("Small is Kill playerBen"));
  EXPECT_EQ(a.player("Ben")->CustomProperties().Find(PropertiesKeys::KillsKey)->asInt(), 1);
  EXPECT_EQ(onBen->healthIcon->color, (engine::Color{0.5f, 0.5f, 0.5f, 1})) << "the icon turns grey";
  EXPECT_FALSE(onBen->GetComponent<engine::CapsuleCollider>()->enabled()) << "the dead body stops bullets no more";
  EXPECT_FALSE(onBen->enabled()) << "its AI is switched off";

  // More hits on a dead creature count nothing more.
  BenHits(0, 50);
  // Tries the second route as well: Ben's hit enters through the receiver, while Anna's goes
  // straight to the handler on the owner. Neither may raise the count above 1 on either device.
  a.On([&] { onAnna->GetComponent<RuzezuvHandler>()->SendDamage(50, a.local()); });
  h.Frames(4);
  for (const Device* d : {&a, &b}) EXPECT_EQ(d->hud()->ruzEzuvKilled, 1) << d->w().name();
}

// Creature i takes icon i on both devices, so the list order must be the same on every client. The
// colours run from green through yellow to red.
TEST_F(CreatureTest, CreaturesWearTheHealthIconsInCreationOrderColouredByType) {
  const engine::Color colours[] = {{0, 1, 0, 1}, {1, 0.92156863f, 0.015686275f, 1}, {1, 0, 0, 1}};
  for (const Device* d : {&a, &b}) {
    std::vector<kits::CreatureAI*> creatures = d->creatures();
    for (int i = 0; i < 3; ++i) {
      engine::GameObject* icon = d->hud()->RuzEzuvHealth[static_cast<std::size_t>(i)].get();
      EXPECT_EQ(&creatures[i]->healthIcon->gameObject(), icon) << d->w().name() << " creature " << i;
      EXPECT_EQ(creatures[i]->healthIcon->color, colours[i]);
      // The bar that shows the health is the icon's second child, as child indices start at 0.
      // Reordering the children of the icon would break this link.
      EXPECT_EQ(&creatures[i]->healthFill->gameObject(), &icon->transform().GetChild(1)->gameObject());
    }
  }
}

// The kills are shared between Ben and Anna, as the hunt counts deaths whoever caused them. Two
// deaths must not show the win panel; the third shows it on both devices, and the reward is logged
// once on each.
TEST_F(CreatureTest, ThreeDeadCreaturesWinTheHuntOnEveryClientOnce) {
  BenHits(0, 100000);
  a.On([&] { a.creatures()[1]->GetComponent<RuzezuvHandler>()->SendDamage(100000, a.local()); });
  h.Frames(4);
  EXPECT_FALSE(a.hud()->firstSuccessfulldb->activeSelf());
  BenHits(2, 100000);
  h.Frames(4);
  for (const Device* d : {&a, &b}) {
    EXPECT_EQ(d->hud()->ruzEzuvKilled, 3);
    EXPECT_TRUE(d->hud()->firstSuccessfulldb->activeSelf()) << d->w().name();
    EXPECT_EQ(d->Count("1000 coins have been added to player : " + d->w().name() + "(Local)"), 1) << d->w().name();
  }
}

// Built on the plain match fixture because it needs a single offline device, without the room that
// Anna and Ben share.
TEST_F(MatchTest, TheSecondTutorialHasOneCreatureWithItsOwnHealthAndEndsWithIt) {
  Device solo = Add("Solo");
  solo.On([] {
    Constants::SetPlayTutorialHuntOnline(true);
    Constants::SetIsGameplayTutorialComplete(true);
  });
  Offline(solo);
  h.Frames(1);
  ASSERT_EQ(solo.creatures().size(), 1u);
  kits::CreatureAI* creature = solo.creatures()[0];
  EXPECT_EQ(creature->ruzEzuvType, kits::RuzEzuvType::Small);
  EXPECT_EQ(creature->CurrentHealth, 200) << "the tutorial's health of a small creature";
  EXPECT_TRUE(solo.Logged("Tutorial Complete, Trying to equip weapon"));
  EXPECT_TRUE(solo.Logged("Small Health = 200"));

  // No frame runs between this damage and the checks below. Offline, the death, the end of the
  // hunt, the saved tutorial flag and the closing of the room all take effect within this one
  // call.
  solo.On([&] { creature->GetComponent<RuzezuvHandler>()->SendDamage(100000, solo.local()); });
  EXPECT_TRUE(solo.Logged("ruzezuv all killed in tutorial mode"));
  EXPECT_TRUE(solo.hud()->firstSuccessfulldb->activeSelf());
  EXPECT_TRUE(solo.On([] { return Constants::IsTutorialTwoComplete(); }));
  EXPECT_FALSE(solo.client().CurrentRoom()->IsOpen());
}

}  // namespace
}  // namespace match_test
