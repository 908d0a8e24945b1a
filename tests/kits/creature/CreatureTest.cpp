// The creature AI: noticing, chasing and attacking hunters, injury, damage with the game's
// steps, death, behaviour reset and health sync.

#include "engine/anim/Animator.h"
#include "kits/creature/CreatureAI.h"
#include "kits/nav/NavAgent.h"
#include "kits/nav/Navigation.h"
#include "tests/kits/KitsTestSupport.h"

namespace {

using engine::Vector3;
using hunt::test::MakeRig;
using hunt::test::Rig;
using kits::CreatureAI;
using kits::CreatureDamage;
using kits::RuzEzuvType;

// Puts creatures on flat ground, lets time run and checks how they hunt and how they take damage
// and die. SetUp lays the ground first and then builds the nav mesh from it, before a test places
// a creature whose agent has to walk on it. creature() and hunter() build the two sides; the
// creature's blows reach the hunter's DamageReceiver, whose handler collects them in blows. Tests
// adjust single numbers after building and then call advance() so that the AI can act on them.
class Creature : public hunt::test::KitWorld {
 protected:
  void SetUp() override {
    hunt::test::FlatGround(120);
    ASSERT_TRUE(kits::BuildSceneNavMesh().ok);
  }
  CreatureAI* creature(Vector3 at, RuzEzuvType type = RuzEzuvType::Medium) {
    // Built as a template is: the type is set before the creature wakes up.
    world().BeginBuild();
    auto* g = engine::GameObject::Create("Ruzezuv");
    g->setTag("Flesh");
    g->transform().setPosition(at);
    g->AddComponent<engine::CapsuleCollider>()->setCenter({0, 1, 0});
    g->AddComponent<kits::DamageReceiver>();
    g->AddComponent<kits::NavAgent>();
    // The member is overwritten on each call, so with two creatures it belongs to the one built
    // last.
    anim = g->AddComponent<engine::Animator>();
    auto* c = g->AddComponent<CreatureAI>();
    c->ruzEzuvType = type;
    // Health, damage and agent radius are taken from the tuning by type when the creature wakes,
    // so the type must be in place by this call.
    world().EndBuild();
    return c;
  }
  /// A hunter whose body records the blows it takes.
  Rig hunter(Vector3 at) {
    Rig r = MakeRig("Hunter", at);
    // Without hunger and thirst, hit points that go missing can only have been lost to blows.
    r.player->hungerPerSecond = r.player->thirstPerSecond = 0;
    r.body->hitHandler = [this](const kits::HitInfo& h) { blows.push_back(h); };
    return r;
  }
  engine::Animator* anim = nullptr;
  std::vector<kits::HitInfo> blows;
};

TEST_F(Creature, TakesItsNumbersFromTheTuningOfItsType) {
  CreatureAI* big = creature({0, 0, 0}, RuzEzuvType::Big);
  const kits::CreatureTuning& t = kits::Tuning::Defaults().big;
  EXPECT_EQ(big->StartingHealth, t.health);
  EXPECT_EQ(big->CurrentHealth, t.health);
  EXPECT_FLOAT_EQ(big->damage, t.damage);
  EXPECT_FLOAT_EQ(big->agent()->radius, t.radius);
  EXPECT_FLOAT_EQ(big->receiver()->hitPoints, static_cast<float>(t.health));
  const engine::FieldInfo* f = big->typeInfo().findField("ruzEzuvType");
  ASSERT_NE(f, nullptr);
  // Through its type information the enum reads and writes as the name of its value, not as a
  // number.
  EXPECT_EQ(f->get(*big).ToString(), "Big");
  std::string why;
  EXPECT_TRUE(f->set(*big, engine::Variant("Small"), &why)) << why;
  EXPECT_EQ(big->ruzEzuvType, RuzEzuvType::Small) << "data files set it by name";
}

TEST_F(Creature, NoticesAHunterChasesAndAttacksThroughTheBodysReceiver) {
  CreatureAI* c = creature({0, 0, 0});
  c->detectionRange = 25;
  c->attackInterval = 1.0f;
  c->damage = 12;
  Rig h = hunter({0, 0, 20});
  advance(1);
  EXPECT_EQ(c->currentTarget.get(), h.root);
  EXPECT_EQ(c->state, kits::CreatureState::Chase);
  EXPECT_TRUE(anim->GetBool("Combat State Active"));
  advance(6);
  EXPECT_EQ(c->state, kits::CreatureState::Attack);
  EXPECT_LE(Vector3::Distance(c->transform().position(), h.root->transform().position()), c->attackRange + 0.1f);
  ASSERT_GE(blows.size(), 2u);
  EXPECT_TRUE(blows[0].melee);
  EXPECT_FLOAT_EQ(blows[0].damage, 12);
  EXPECT_EQ(blows[0].source, &c->gameObject());
  EXPECT_EQ(blows[0].attackerPlayer, nullptr);
  std::size_t before = blows.size();
  advance(3);
  // At one blow per second, 3 s give about three. The tolerance of 1 covers a blow that falls just
  // inside or outside the window.
  EXPECT_NEAR(static_cast<double>(blows.size() - before), 3.0, 1.0) << "one blow per attack interval";
  EXPECT_GE(anim->triggerCount("Attack"), 3);
}

TEST_F(Creature, WithoutAGameHandlerItsBlowsHurtThePlayerComponent) {
  creature({0, 0, 0});
  Rig h = hunter({0, 0, 1.5f});
  // With no handler the receiver passes the blow on to the player component, which is why its hit
  // points are checked here and not blows.
  h.body->hitHandler = nullptr;
  advance(3);
  EXPECT_LT(h.player->hitPoints, 100);
}

TEST_F(Creature, IgnoresHuntersOutOfRangeUntilHurt) {
  CreatureAI* c = creature({0, 0, 0});
  c->detectionRange = 20;
  hunter({0, 0, 30});
  advance(2);
  EXPECT_EQ(c->currentTarget.get(), nullptr);
  EXPECT_EQ(c->state, kits::CreatureState::Wander);
  // The hunter stands 30 m away, beyond the range of 20. Any damage doubles the range to 40, which
  // takes him in.
  c->ApplyDamage(10);
  advance(0.5);
  EXPECT_NE(c->currentTarget.get(), nullptr) << "hurt, it looks twice as far";
}

TEST_F(Creature, DropsATargetThatTurnsInvisibleOrLeavesItsListAndTakesItBack) {
  CreatureAI* c = creature({0, 0, 0});
  Rig h = hunter({0, 0, 10});
  bool hidden = false;
  // The hook holds hidden by reference, so changing the variable is enough: the creature gets the
  // new answer the next time it asks.
  kits::KitHooks::Get().isInvisible = [&](const engine::GameObject& g) { return hidden && &g == h.root; };
  advance(0.5);
  ASSERT_EQ(c->currentTarget.get(), h.root);

  hidden = true;
  advance(0.5);
  EXPECT_EQ(c->currentTarget.get(), nullptr);
  hidden = false;
  advance(0.5);
  EXPECT_EQ(c->currentTarget.get(), h.root);

  // The safe zone's way: out of the list, the target is dropped and not taken again...
  c->RemovePotentialTarget(h.root);
  // Checked without advancing time: removal from the list drops the target at once, while
  // invisibility above takes effect only when the creature next looks.
  EXPECT_EQ(c->currentTarget.get(), nullptr);
  advance(1);
  EXPECT_EQ(c->currentTarget.get(), nullptr);
  EXPECT_FALSE(c->IsPotentialTarget(h.root));
  // ...until it is added again.
  c->AddPotentialTarget(h.root);
  advance(0.5);
  EXPECT_EQ(c->currentTarget.get(), h.root);
}

TEST_F(Creature, AnInjuryHoldsItForFiveSecondsFromTheLatestOne) {
  CreatureAI* c = creature({0, 0, 0});
  c->attackInterval = 0.5f;
  Rig h = hunter({0, 0, 1.5f});
  advance(1);
  ASSERT_FALSE(blows.empty());
  c->GetInjured();
  EXPECT_TRUE(c->IsInjured);
  // The trigger is either counted already or still waiting for the animator. The sum is 1 in both
  // cases, so the check does not depend on the moment.
  EXPECT_EQ(anim->triggerCount("Injured") + (anim->IsTriggerSet("Injured") ? 1 : 0), 1);
  std::size_t before = blows.size();
  // At 6 m the hunter is out of reach, so a creature that was not held would walk after him and
  // the position check below would notice.
  h.walker->Teleport({0, 0, 6}, 0);
  advance(3);
  EXPECT_EQ(blows.size(), before) << "an injured creature neither strikes";
  Vector3 held = c->transform().position();
  // The five seconds start again here. The first injury alone would end at 5 s, but at 3 + 4.9 =
  // 7.9 s the creature is still held, and at 8.1 s it is free.
  c->GetInjured();  // a second trap at 3 s
  advance(4.9);
  EXPECT_TRUE(c->IsInjured) << "5 s from the second injury";
  EXPECT_LT(Vector3::Distance(c->transform().position(), held), 0.05f) << "nor moves";
  advance(0.2);
  EXPECT_FALSE(c->IsInjured);
  advance(2);
  EXPECT_GT(blows.size(), before) << "then it goes on";
}

TEST_F(Creature, DamageRunsTheGameStepsAndTheDeathBlockOnlyOnce) {
  CreatureAI* c = creature({0, 0, 0});
  // A round 100 makes the hits easy to follow: 100 - 60 = 40, then 40 - 60 stops at 0. The third
  // hit finds a dead creature and runs no steps.
  c->CurrentHealth = c->StartingHealth = 100;
  std::vector<int> seen;
  std::vector<net::Player*> by;
  int counted = 0, deathSteps = 0;
  // The game's steps as the match adds them: the bar, then its death block.
  c->damageSteps.Add([&](CreatureAI& cr, const CreatureDamage& d) {
    seen.push_back(cr.CurrentHealth);
    by.push_back(d.attackerPlayer);
    EXPECT_EQ(cr.CurrentHealth, std::max(0, d.healthBefore - d.damage)) << "lowered before the steps, not below 0";
    if (cr.CurrentHealth <= 0 && !cr.IsDead) {
      ++counted;
      // The step sets the dead state itself, so the kit must not do so a second time afterwards;
      // deathSteps staying at 1 shows that it does not.
      cr.SetDeadState();
    }
  });
  c->deathSteps.Add([&](CreatureAI&) { ++deathSteps; });
  // This pointer leads to no real player. The test only passes it through and compares it, so a
  // step added here must not follow it.
  auto* attacker = reinterpret_cast<net::Player*>(0x4000);
  c->ApplyDamage(60, kits::DamageTargetType::Player, nullptr, 100, false, attacker);
  c->ApplyDamage(60, kits::DamageTargetType::Player, nullptr, 100, false, attacker);
  c->ApplyDamage(60);
  EXPECT_EQ(seen, (std::vector<int>{40, 0})) << "no steps once dead";
  EXPECT_EQ(by, (std::vector<net::Player*>{attacker, attacker}));
  EXPECT_EQ(counted, 1);
  EXPECT_EQ(deathSteps, 1);
  EXPECT_TRUE(c->IsDead);
  EXPECT_FLOAT_EQ(c->receiver()->hitPoints, 0);
  EXPECT_FALSE(c->agent()->enabled());
  // The animator needs a frame to take up the trigger before it is counted.
  frames(1);
  EXPECT_EQ(anim->triggerCount("Dead"), 1);
}

TEST_F(Creature, WithoutStepsTheKitSetsTheDeadStateItself) {
  CreatureAI* c = creature({0, 0, 0});
  c->ApplyDamage(c->CurrentHealth + 5);
  EXPECT_TRUE(c->IsDead);
  EXPECT_EQ(c->CurrentHealth, 0);
  CreatureAI* copy = creature({10, 0, 0});
  std::vector<int> synced;
  copy->healthSyncSteps.Add([&](CreatureAI&, int h) { synced.push_back(h); });
  // A synced health above 0 leaves the copy alive; at 0 the steps run first and then the kit sets
  // the dead state.
  copy->SyncHealth(50);
  EXPECT_FALSE(copy->IsDead);
  copy->SyncHealth(0);
  EXPECT_EQ(synced, (std::vector<int>{50, 0}));
  EXPECT_TRUE(copy->IsDead) << "steps that leave it alive at 0 get the dead state from the kit";
}

TEST_F(Creature, ResetBehaviourGivesUpTheHuntUnlessDead) {
  CreatureAI* c = creature({0, 0, 0});
  Rig h = hunter({0, 0, 15});
  bool down = false;
  kits::KitHooks::Get().isInvisible = [&](const engine::GameObject&) { return down; };
  advance(1);
  ASSERT_EQ(c->currentTarget.get(), h.root);
  down = true;  // the hunter went down: the master makes him invisible, then resets the creatures
  // The order matters: if the hunter were still visible at the reset, the creature could pick him
  // again the next time it looks.
  c->ResetBehaviour();
  EXPECT_EQ(c->currentTarget.get(), nullptr);
  EXPECT_EQ(c->state, kits::CreatureState::Wander);
  EXPECT_FALSE(anim->GetBool("Combat State Active"));
  advance(2);
  EXPECT_EQ(c->currentTarget.get(), nullptr);
  c->SetDeadState();
  // Death is final, so a reset leaves the state at Dead and does not send the creature wandering
  // again.
  c->ResetBehaviour();
  EXPECT_EQ(c->state, kits::CreatureState::Dead);
}

TEST_F(Creature, ABaitTakesItOverWhileTheAIIsOffAndGivesItBack) {
  CreatureAI* c = creature({0, 0, 0});
  hunter({0, 0, 40});
  advance(0.5);
  // The bait: AI off, the agent sent to the bait.
  c->setEnabled(false);
  c->agent()->ResetPath();
  c->agent()->stoppingDistance = 2;
  c->agent()->SetDestination({10, 0, 0});
  // Set to 0 as a marker: the creature walks for 5 s, so a kit that was still writing the speed
  // would change it.
  anim->SetFloat("Speed", 0);
  advance(5);
  EXPECT_NEAR(Vector3::Distance(c->transform().position(), {10, 0, 0}), 2, 0.5f);
  EXPECT_FLOAT_EQ(anim->GetFloat("Speed"), 0) << "the kit writes nothing while it is off";
  // Released: movement resumed, the AI on again.
  c->ResumeMovement();
  c->setEnabled(true);
  // The target is handed over directly, so the chase does not depend on the creature noticing a
  // hunter this far away.
  c->SetCombatTarget(engine::GameObject::Find("Hunter"));
  advance(2);
  EXPECT_EQ(c->state, kits::CreatureState::Chase);
  EXPECT_GT(anim->GetFloat("Speed"), 1);
}

}  // namespace
