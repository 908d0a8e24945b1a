// The soldier AI of bot hunters: patrol, target search, shooting, damage and death.

#include "kits/fps/SoldierAI.h"
#include "kits/fps/WaypointGroup.h"
#include "kits/nav/NavAgent.h"
#include "kits/nav/Navigation.h"
#include "tests/kits/KitsTestSupport.h"

namespace {

using engine::Vector3;
using hunt::test::MakeBox;
using hunt::test::MakeRig;
using hunt::test::Rig;
using kits::SoldierAI;

// Fixture that sets bots against player rigs on flat ground. A bot is put together part by part,
// while a hunter is a full rig with a rifle. Tests in which a bot has to walk build the navigation
// mesh over the ground before the bot is made. After that, frames drive the AI, and its state,
// target and the hits it lands are read back.
class Soldier : public hunt::test::KitWorld {
 protected:
  void SetUp() override { hunt::test::FlatGround(100); }

  SoldierAI* bot(Vector3 at, int team = 2) {
    auto* g = engine::GameObject::Create("Bot");
    g->setTag("Flesh");
    g->transform().setPosition(at);
    auto* body = g->AddComponent<engine::CapsuleCollider>();
    // Half the height of 1.8 m, so the capsule stands with its feet at the object's origin.
    body->setCenter({0, 0.9f, 0});
    body->setHeight(1.8f);
    body->setRadius(0.4f);
    g->AddComponent<kits::DamageReceiver>();
    g->AddComponent<kits::NavAgent>();
    auto* ai = g->AddComponent<SoldierAI>();
    ai->SetTeam(team);
    ai->SetName("Lee");
    // With no aim error here and no spread on the gun, every shot goes where the bot points, and
    // the hit counts can be relied on.
    ai->aimError = 0;
    // The gun is a child of the bot, not a component on it.
    auto* gun = engine::GameObject::Create("BotRifle", g);
    auto* w = gun->AddComponent<kits::WeaponBehavior>();
    w->damage = 5;
    // Seconds between shots, not shots per second.
    w->fireRate = 0.5f;
    w->bulletsPerClip = 30;
    w->bulletsLeft = 30;
    w->spread = 0;
    return ai;
  }
  Rig hunter(const std::string& name, Vector3 at, int team = 1) {
    Rig r = MakeRig(name, at, {{"Rifle", 40, 100, 10, 30}});
    r.player->team = team;
    // The team is kept on the player and on its damage receiver, so both have to be set alike.
    r.body->team = team;
    r.player->hungerPerSecond = r.player->thirstPerSecond = 0;
    return r;
  }
  void navmesh() { ASSERT_TRUE(kits::BuildSceneNavMesh().ok); }
};

TEST_F(Soldier, PatrolsItsRouteInOrderAndStartsAgain) {
  navmesh();
  auto* routeObject = engine::GameObject::Create("Route");
  auto* route = routeObject->AddComponent<kits::WaypointGroup>();
  route->points = {{10, 0, 0}, {10, 0, 10}, {0, 0, 10}};
  SoldierAI* ai = bot({0, 0, 0});
  ai->SetWaypoints(route);
  std::vector<int> visited;
  // Ends at the fourth recorded index; the frame limit only keeps a stuck bot from looping
  // forever.
  for (int i = 0; i < 60 * 40 && visited.size() < 4; ++i) {
    frames(1);
    // Notes an index only when it changes, so 0, 1, 2, 0 means that the route restarts at its
    // first point and does not turn back.
    if (visited.empty() || visited.back() != ai->waypointIndex) visited.push_back(ai->waypointIndex);
  }
  EXPECT_EQ(visited, (std::vector<int>{0, 1, 2, 0}));
  EXPECT_EQ(ai->state, kits::SoldierState::Patrol);
}

TEST_F(Soldier, FindsTheVisibleEnemyAndNotTheInvisibleHiddenOrFriendlyOnes) {
  SoldierAI* ai = bot({0, 0, 0});
  Rig hidden = hunter("Hidden", {0, 0, 20});
  MakeBox("Wall", {0, 1.5f, 15}, {4, 3, 0.5f});
  // At about 8.5 m it is nearer than the visible enemy at 13.4 m, so only the team rule can keep
  // it from being chosen.
  Rig friendOfBot = hunter("Friend", {-3, 0, 8}, /*team=*/2);
  Rig invisible = hunter("Invisible", {3, 0, 6});
  Rig visible = hunter("Visible", {-6, 0, 12});
  kits::KitHooks::Get().isInvisible = [&](const engine::GameObject& g) { return &g == invisible.root; };
  frames(1);
  EXPECT_EQ(ai->FindTarget(), visible.root);
  EXPECT_TRUE(ai->CanSee(*invisible.root)) << "in plain sight, yet skipped";
  EXPECT_FALSE(ai->CanSee(*hidden.root));

  // With the hook gone, the enemy at 6.7 m is nearer than the one at 13.4 m and takes over as the
  // target.
  kits::KitHooks::Get().isInvisible = nullptr;
  EXPECT_EQ(ai->FindTarget(), invisible.root) << "the nearest once it shows";
  visible.player->Die();
  invisible.player->Die();
  // Those left alive are the one behind the wall and the team mate, and neither may be chosen.
  EXPECT_EQ(ai->FindTarget(), nullptr) << "the dead are no targets";
  (void)friendOfBot;
}

TEST_F(Soldier, TurnsToATargetAndShootsIt) {
  navmesh();
  SoldierAI* ai = bot({0, 0, 0});
  ai->transform().setEulerAngles({0, 180, 0});  // looking away: seen only once close or turned
  Rig h = hunter("Hunter", {0, 0, 4});
  std::vector<kits::HitInfo> hits;
  // The handler takes the hits in place of the health loss, so the hunter survives and the bot
  // keeps firing.
  h.body->hitHandler = [&](const kits::HitInfo& hit) { hits.push_back(hit); };
  advance(3);
  EXPECT_EQ(ai->state, kits::SoldierState::Attack);
  EXPECT_EQ(ai->target.get(), h.root);
  ASSERT_GE(hits.size(), 4u) << "about one shot every half second";
  EXPECT_EQ(hits[0].attackerPlayer, nullptr) << "a bot's shot credits no player";
  EXPECT_EQ(hits[0].source, &ai->gameObject());
  EXPECT_GT(ai->transform().forward().z, 0.99f) << "it turned to the target";
}

TEST_F(Soldier, ChasesATargetBeyondItsAttackRange) {
  navmesh();
  SoldierAI* ai = bot({0, 0, 0});
  // The hunter stands 20 m away, so the bot has to close about 14 m before it may attack.
  ai->attackRange = 6;
  Rig h = hunter("Hunter", {0, 0, 20});
  advance(6);
  EXPECT_EQ(ai->state, kits::SoldierState::Attack);
  EXPECT_LT(Vector3::Distance(ai->transform().position(), h.root->transform().position()), 6.5f);
}

TEST_F(Soldier, ShotsKillItOnceAndItsDeathStepsLearnTheAttacker) {
  SoldierAI* ai = bot({0, 0, 10});
  Rig h = hunter("Hunter", {0, 0, 0});
  // Only compared as an identity and must not be dereferenced.
  auto* me = reinterpret_cast<net::Player*>(0x3000);
  kits::KitHooks::Get().localPlayer = [me] { return me; };
  std::vector<net::Player*> deaths;
  ai->deathSteps.Add([&](SoldierAI& s, net::Player* by) {
    EXPECT_TRUE(s.IsDead());
    deaths.push_back(by);
  });
  frames(1);
  h.weapons->SelectWeapon(1);
  // 100 points fall to 60, 20 and then 0 on the third shot. The last two test that a corpse does
  // not run its death steps again.
  for (int i = 0; i < 5; ++i) {
    h.weapons->FireCurrent();
    advance(0.35);
  }
  EXPECT_TRUE(ai->IsDead());
  EXPECT_FLOAT_EQ(ai->receiver()->hitPoints, 0);
  ASSERT_EQ(deaths.size(), 1u) << "three shots of 40 kill it; the rest hit a corpse";
  EXPECT_EQ(deaths[0], me);
  EXPECT_FALSE(ai->agent()->enabled());
  EXPECT_FALSE(ai->GetComponent<engine::CapsuleCollider>()->enabled()) << "a corpse stops no shot";

  ai->InitializeAI();
  EXPECT_TRUE(ai->IsDead()) << "re-initialising does not raise the dead";
}

TEST_F(Soldier, ReinitialisingDropsItsTargetAndPatrolsAgain) {
  SoldierAI* ai = bot({0, 0, 0});
  Rig h = hunter("Hunter", {0, 0, 5});
  advance(0.5);
  ASSERT_EQ(ai->target.get(), h.root);
  ASSERT_EQ(ai->state, kits::SoldierState::Attack);
  ai->ApplyDamage(30);
  ai->InitializeAI();
  // Read before any further frame, since the hunter is still in view and could be picked again.
  EXPECT_EQ(ai->target.get(), nullptr);
  EXPECT_EQ(ai->state, kits::SoldierState::Patrol);
  EXPECT_FLOAT_EQ(ai->health(), 70) << "wounds stay";
}

}  // namespace
