// The kits across clients of one room: creature health and poses from the master, soldier
// health and death from the client whose shot hit.

#include "kits/common/NetTransformSync.h"
#include "kits/creature/CreatureAI.h"
#include "kits/fps/SoldierAI.h"
#include "kits/nav/NavAgent.h"
#include "net/Harness.h"
#include "net/client/Network.h"
#include "tests/kits/KitsTestSupport.h"

namespace {

using engine::Vector3;

// Plays creatures and soldiers on several simulated devices in one room and checks which device
// decides and what the others see. Content gives a world its tuning, ground and templates; the
// fixture calls it for each device, connects that device and lets it create or join the room.
// Device a creates the room and is its master, so spawn makes room objects there, and on() finds
// the copy of the same object on another device by its view id. After a change, time must advance
// before the other devices are checked.
void Content(engine::World& w) {
  engine::WorldScope scope(w);
  kits::Tuning::SetCurrent(kits::Tuning::Defaults());
  hunt::test::FlatGround();
  w.templates().Register("Creature", [](engine::GameObject& root) {
    root.setTag("Flesh");
    root.AddComponent<net::NetworkView>();
    root.AddComponent<engine::CapsuleCollider>()->setCenter({0, 1, 0});
    root.AddComponent<kits::DamageReceiver>();
    root.AddComponent<kits::NavAgent>();
    // With no search for targets of its own, the creature has nobody to chase and the test decides
    // what happens to it.
    root.AddComponent<kits::CreatureAI>()->discoverTargets = false;
    root.AddComponent<kits::NetTransformSync>();
  });
  w.templates().Register("Bot", [](engine::GameObject& root) {
    root.setTag("Flesh");
    root.AddComponent<net::NetworkView>();
    root.AddComponent<engine::CapsuleCollider>()->setCenter({0, 0.9f, 0});
    root.AddComponent<kits::DamageReceiver>();
    root.AddComponent<kits::NavAgent>();
    // Without tags to look for, the bot finds no enemy, so only the test's shots change its
    // health.
    root.AddComponent<kits::SoldierAI>()->targetTags.clear();
    root.AddComponent<kits::NetTransformSync>();
  });
}

class KitsOnline : public ::testing::Test {
 protected:
  void SetUp() override {
    a = &join("A", true);
    b = &join("B", false);
  }
  engine::World& join(const std::string& name, bool create) {
    engine::World& w = h.AddDevice(name);
    // The templates are registered before the device connects, because objects already in the room
    // are built from them on entry. Client C depends on this: it joins when the creature exists.
    Content(w);
    EXPECT_TRUE(h.Connect(w, name));
    if (create)
      EXPECT_TRUE(h.CreateRoom(w, "R"));
    else
      EXPECT_TRUE(h.JoinRoom(w, "R"));
    h.Frames(3);
    return w;
  }
  /// The component of type T on the object of view `id` on a device.
  template <class T>
  T* on(engine::World& w, int id) {
    net::NetworkView* v = net::Harness::Client(w).FindView(id);
    // Null when the device has no such view, so the tests check the result before using it.
    return v ? v->GetComponent<T>() : nullptr;
  }
  int spawn(const char* templateName, Vector3 at) {
    return h.On(*a, [&] {
      return net::Network::InstantiateRoomObject(templateName, at, {})->GetComponent<net::NetworkView>()->ViewID();
    });
  }
  net::Harness h;
  engine::World* a = nullptr;
  engine::World* b = nullptr;
};

TEST_F(KitsOnline, CopiesOfACreatureFollowTheMastersHealthAndPose) {
  int id = spawn("Creature", {0, 0, 0});
  h.Frames(3);
  kits::CreatureAI* master = on<kits::CreatureAI>(*a, id);
  kits::CreatureAI* copy = on<kits::CreatureAI>(*b, id);
  ASSERT_TRUE(master && copy);
  EXPECT_TRUE(h.On(*a, [&] { return master->HasAuthority(); }));
  EXPECT_FALSE(h.On(*b, [&] { return copy->HasAuthority(); }));

  // The master walks it; the copy thinks nothing of its own and follows.
  h.On(*a, [&] {
    // The AI is switched off so that it does not give the agent destinations of its own, and a
    // stopping distance of 0 lets the walk end at x = 8 and not short of it.
    master->setEnabled(false);
    master->agent()->stoppingDistance = 0;
    master->agent()->SetDestination({8, 0, 0});
  });
  h.Advance(4);
  Vector3 there = master->transform().position();
  EXPECT_NEAR(there.x, 8, 0.2f);
  EXPECT_LT(Vector3::Distance(copy->transform().position(), there), 0.3f);

  std::vector<int> synced;
  copy->healthSyncSteps.Add([&](kits::CreatureAI&, int hp) { synced.push_back(hp); });
  h.On(*a, [&] {
    master->ApplyDamage(40);
    master->SendHealthToOthers();
    master->ApplyDamage(60);
    master->SendHealthToOthers();
  });
  h.Advance(0.5);
  // Each send arrives as a value of its own and in order. The second is 100 below the start
  // because the hits add up: 40 + 60.
  EXPECT_EQ(synced, (std::vector<int>{master->StartingHealth - 40, master->StartingHealth - 100}));
  EXPECT_EQ(copy->CurrentHealth, master->CurrentHealth);
  EXPECT_FLOAT_EQ(copy->receiver()->hitPoints, static_cast<float>(master->CurrentHealth));

  // A player who joins later receives the last health (buffered).
  engine::World& c = join("C", false);
  h.Advance(0.5);
  kits::CreatureAI* late = on<kits::CreatureAI>(c, id);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->CurrentHealth, master->CurrentHealth);
}

TEST_F(KitsOnline, ASoldierDiesOnTheClientWhoseShotHitItAndEveryoneSeesIt) {
  int id = spawn("Bot", {0, 0, 5});
  h.Frames(3);
  kits::SoldierAI* onMaster = on<kits::SoldierAI>(*a, id);
  kits::SoldierAI* onHitter = on<kits::SoldierAI>(*b, id);
  ASSERT_TRUE(onMaster && onHitter);
  std::vector<std::string> steps;
  onMaster->deathSteps.Add([&](kits::SoldierAI&, net::Player*) { steps.push_back("master"); });
  net::Player* hitterPlayer = net::Harness::Client(*b).LocalPlayer();
  // Both devices add a death step to the same list, so a step that also ran on the master would
  // show up as "master".
  onHitter->deathSteps.Add([&](kits::SoldierAI&, net::Player* by) {
    steps.push_back(by == hitterPlayer ? "hitter, credited" : "hitter, no credit");
  });
  auto shoot = [&](float damage) {
    h.On(*b, [&] {
      kits::HitInfo hit;
      hit.damage = damage;
      hit.attackerPlayer = hitterPlayer;
      onHitter->receiver()->ReceiveHit(hit);
    });
    h.Advance(0.3);
  };
  // The bot starts at 100, so 30 leaves 70. The next hit of 80 is more than what is left, and the
  // health ends at 0, not at -10.
  shoot(30);
  EXPECT_FLOAT_EQ(onMaster->health(), 70) << "the hitter sends the health after each hit";
  shoot(80);
  EXPECT_TRUE(onHitter->IsDead());
  EXPECT_TRUE(onMaster->IsDead()) << "the death call reaches the master, which runs the bot";
  EXPECT_FLOAT_EQ(onMaster->health(), 0);
  EXPECT_EQ(steps, (std::vector<std::string>{"hitter, credited"})) << "the game's steps run where the shot hit";
}

}  // namespace
