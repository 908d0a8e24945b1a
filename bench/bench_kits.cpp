// Kit figures: building the navigation mesh of a match-sized map, path queries on it, and one
// frame of a match-sized world (4 hunters, 3 creatures, 3 bots, 200 obstacles).

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "content/Content.h"
#include "engine/anim/Animator.h"
#include "engine/core/World.h"
#include "engine/physics/Collider.h"
#include "engine/physics/Physics.h"
#include "engine/physics/Terrain.h"
#include "engine/render/Camera.h"
#include "kits/common/Tuning.h"
#include "kits/creature/CreatureAI.h"
#include "kits/fps/DamageReceiver.h"
#include "kits/fps/FPSInput.h"
#include "kits/fps/FPSPlayer.h"
#include "kits/fps/FPSWalker.h"
#include "kits/fps/PlayerWeapons.h"
#include "kits/fps/SoldierAI.h"
#include "kits/fps/WaypointGroup.h"
#include "kits/fps/WeaponBehavior.h"
#include "kits/nav/NavAgent.h"
#include "kits/nav/Navigation.h"

using namespace engine;

namespace {

/// The map: a 300 x 300 m rolling terrain ("Scene_03_Terrain", 257 x 257 samples) with 200
/// solid obstacles: trees (capsules), rocks (spheres) and, near the middle, a house of boxes.
struct Map {
  // Builds the whole map before any timing starts: terrain first, since the walls and scattered
  // obstacles read their ground height from it, then the house, then the trees and rocks.
  explicit Map(int obstacles = 200) : scope(world) {
    kits::Tuning::SetCurrent(kits::Tuning::Defaults());
    auto* tg = GameObject::Create("Scene_03_Terrain");
    // With a size of 300 x 300 m, this corner position centres the terrain on the origin, covering
    // -150 to 150 in x and z. Its base stays at y = 0, so the sampled heights below serve directly
    // as world y.
    tg->transform().setPosition({-150, 0, -150});
    terrain = tg->AddComponent<Terrain>();
    terrain->setSize({300, 30, 300});
    const int n = 257;
    // Row by row, indexed z * n + x. The waves add at most 0.08 and 0.02 to either side of 0.2, so
    // each sample stays between 0.1 and 0.3.
    std::vector<float> h(static_cast<std::size_t>(n) * n);
    for (int z = 0; z < n; ++z)
      for (int x = 0; x < n; ++x)
        h[static_cast<std::size_t>(z) * n + x] =
            0.2f + 0.08f * std::sin(static_cast<float>(x) * 0.045f) * std::cos(static_cast<float>(z) * 0.06f) +
            0.02f * std::sin(static_cast<float>(x + 2 * z) * 0.21f);
    terrain->SetHeights(n, h);
    // The house: four walls with a door gap.
    auto wall = [&](Vector3 c, Vector3 size) {
      auto* g = GameObject::Create("HouseWall");
      // The y passed in is overwritten: the wall's centre goes half its height above the ground
      // under that centre, so a 3 m wall is centred 1.5 m up.
      c.y = terrain->SampleHeight(c) + size.y / 2;
      g->transform().setPosition(c);
      g->AddComponent<BoxCollider>()->setSize(size);
    };
    wall({0, 0, 6}, {12, 3, 0.3f});
    wall({-6, 0, 0}, {0.3f, 3, 12});
    wall({6, 0, 0}, {0.3f, 3, 12});
    // The two front pieces span x from -6 to -1 and from 1 to 6, which leaves a 2 m door gap in
    // the middle of the side at z = -6.
    wall({-3.5f, 0, -6}, {5, 3, 0.3f});
    wall({3.5f, 0, -6}, {5, 3, 0.3f});
    // The fixed seed repeats the same draws on each run. Rocks draw one more number than trees, so
    // changing either branch's draws shifts all the obstacles after it.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-140, 140), size(0.4f, 2.0f);
    // Starts at 5 because the five walls count as obstacles. With 200, i runs from 5 to 199 and
    // gives 98 trees (odd) and 97 rocks (even); a count below 5 still leaves the five walls.
    for (int i = 5; i < obstacles; ++i) {
      Vector3 p{pos(rng), 0, pos(rng)};
      // Keeps the house clear: an x between -10 and 10 moves to between 10 and 30, past the walls
      // at 6. This has to come before the height is sampled, or the obstacle would get the height
      // of its old place.
      if (std::fabs(p.x) < 10 && std::fabs(p.z) < 10) p.x += 20;
      p.y = terrain->SampleHeight(p);
      auto* g = GameObject::Create(i % 2 ? "Tree" : "Rock");
      if (i % 2) {
        // Half of the capsule's height of 6, so that its lower end touches the ground.
        g->transform().setPosition(p + Vector3{0, 3, 0});
        auto* c = g->AddComponent<CapsuleCollider>();
        c->setRadius(0.35f);
        c->setHeight(6);
      } else {
        float r = size(rng);
        // The rock is partly sunk: with a radius of 1 its centre is 0.5 m above the ground, its
        // top 1.5 m above and its bottom 0.5 m below.
        g->transform().setPosition(p + Vector3{0, r * 0.5f, 0});
        g->AddComponent<SphereCollider>()->setRadius(r);
      }
    }
  }
  // Declared before the scope on purpose of order: members are built top to bottom and destroyed
  // in reverse, so the scope gets a finished world and ends before that world does.
  World world;
  WorldScope scope;
  Terrain* terrain = nullptr;
};

void BM_BuildMapNavMesh(benchmark::State& state) {
  Map map;
  kits::NavBuildSettings s;
  s.threads = static_cast<int>(state.range(0));
  kits::NavBuildReport r;
  for (auto _ : state) {
    // Collecting the geometry is inside the timed loop, so the figure covers both gathering the
    // colliders and building the mesh. The counters after the loop describe the last build.
    kits::NavGeometry g = kits::NavigationSystem::CollectSceneGeometry(s);
    r = kits::NavigationSystem::Current().Build(g, s);
    if (!r.ok) state.SkipWithError(r.error.c_str());
  }
  state.counters["tiles"] = r.tiles;
  state.counters["polygons"] = r.polygons;
  state.counters["obstacles"] = r.obstacles;
}
BENCHMARK(BM_BuildMapNavMesh)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PathQueryOnMap(benchmark::State& state) {
  Map map;
  kits::BuildSceneNavMesh();
  auto& nav = kits::NavigationSystem::Current();
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> pos(-140, 140);
  // The 256 queries are drawn beforehand, so neither the random numbers nor the height lookups are
  // timed.
  std::vector<std::pair<Vector3, Vector3>> queries;
  for (int i = 0; i < 256; ++i) {
    Vector3 a{pos(rng), 0, pos(rng)}, b{pos(rng), 0, pos(rng)};
    a.y = map.terrain->SampleHeight(a);
    b.y = map.terrain->SampleHeight(b);
    queries.emplace_back(a, b);
  }
  std::vector<Vector3> corners;
  std::size_t i = 0, found = 0;
  double length = 0;
  for (auto _ : state) {
    // The index wraps round, so query 257 is the first pair again, while i goes on counting every
    // query made.
    auto& q = queries[i++ % queries.size()];
    bool ok = nav.FindPath(q.first, q.second, corners);
    found += ok;
    // Measured within the timed loop, so its cost is part of this benchmark's figure;
    // BM_PathQueryOnShippedMap does not add up lengths.
    if (ok) length += kits::NavigationSystem::PathLength(corners);
    benchmark::DoNotOptimize(corners.data());
  }
  // A percentage of all queries made: 192 paths found in 256 queries reads as 75.
  state.counters["found"] = benchmark::Counter(static_cast<double>(found) / static_cast<double>(i) * 100);
  // The mean length of the paths found. The floor of 1 avoids a division by zero and gives 0 when
  // no path was found.
  state.counters["metres"] = benchmark::Counter(length / static_cast<double>(std::max<std::size_t>(found, 1)));
}
BENCHMARK(BM_PathQueryOnMap)->Unit(benchmark::kMicrosecond);

/// The shipped map: the scene "GamePlay" of assets/scenes (its terrain "Scene_03_Terrain",
/// trees, rocks and the house), loaded through the content loader.
struct ShippedMap {
  ShippedMap() : scope(world) {
    kits::Tuning::SetCurrent(kits::Tuning::Defaults());
    auto errors = content::RegisterContent(world);
    for (const auto& e : errors) error += e.ToString() + "\n";
    if (!world.scenes().Has("GamePlay")) error += "no scene GamePlay";
    // Any content error ends the setup, even if the scene itself exists, and leaves terrain null.
    // Callers must test error before they use the map.
    if (!error.empty()) return;
    world.scenes().LoadScene("GamePlay");
    // The requested scene is built during a frame, so the terrain can be looked up only after this
    // one has run.
    world.Frames(1);
    terrain = Terrain::activeTerrain();
    if (!terrain) error = "the scene has no terrain";
  }
  World world;
  WorldScope scope;
  Terrain* terrain = nullptr;
  std::string error;
};

void BM_BuildShippedMapNavMesh(benchmark::State& state) {
  ShippedMap map;
  if (!map.error.empty()) {
    state.SkipWithError(map.error.c_str());
    return;
  }
  kits::NavBuildSettings s;
  s.threads = static_cast<int>(state.range(0));
  kits::NavBuildReport r;
  for (auto _ : state) {
    kits::NavGeometry g = kits::NavigationSystem::CollectSceneGeometry(s);
    r = kits::NavigationSystem::Current().Build(g, s);
    if (!r.ok) state.SkipWithError(r.error.c_str());
  }
  state.counters["tiles"] = r.tiles;
  state.counters["polygons"] = r.polygons;
  state.counters["obstacles"] = r.obstacles;
}
BENCHMARK(BM_BuildShippedMapNavMesh)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PathQueryOnShippedMap(benchmark::State& state) {
  ShippedMap map;
  if (!map.error.empty()) {
    state.SkipWithError(map.error.c_str());
    return;
  }
  kits::BuildSceneNavMesh();
  auto& nav = kits::NavigationSystem::Current();
  std::mt19937 rng(5);
  Vector3 origin = map.terrain->transform().position();
  Vector3 size = map.terrain->size();
  // Fractions of the terrain's extent, so the points keep 5% away from each edge whatever the size
  // of the shipped terrain.
  std::uniform_real_distribution<float> u(0.05f, 0.95f);
  std::vector<std::pair<Vector3, Vector3>> queries;
  for (int i = 0; i < 256; ++i) {
    Vector3 a{origin.x + u(rng) * size.x, 0, origin.z + u(rng) * size.z};
    Vector3 b{origin.x + u(rng) * size.x, 0, origin.z + u(rng) * size.z};
    // This terrain may stand at any height, so its own y is added to the sampled height; in Map
    // the base is at 0 and needs no such term.
    a.y = origin.y + map.terrain->SampleHeight(a);
    b.y = origin.y + map.terrain->SampleHeight(b);
    queries.emplace_back(a, b);
  }
  std::vector<Vector3> corners;
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    auto& q = queries[i++ % queries.size()];
    found += nav.FindPath(q.first, q.second, corners);
    benchmark::DoNotOptimize(corners.data());
  }
  state.counters["found"] = benchmark::Counter(static_cast<double>(found) / static_cast<double>(i) * 100);
}
BENCHMARK(BM_PathQueryOnShippedMap)->Unit(benchmark::kMicrosecond);

/// A hunter's rig: body, input, movement, player, camera and a rifle; it walks in a circle and
/// fires now and then. Its body takes hits without dying, so the fight goes on.
kits::FPSInput* Hunter(Vector3 at, int index) {
  auto* g = GameObject::Create("Hunter");
  g->setTag("Player");
  g->transform().setPosition(at);
  auto* body = g->AddComponent<CapsuleCollider>();
  // Half of the 1.8 m height, which puts the hunter's feet at the object's position.
  body->setCenter({0, 0.9f, 0});
  body->setRadius(0.4f);
  body->setHeight(1.8f);
  auto* receiver = g->AddComponent<kits::DamageReceiver>();
  receiver->team = 1;
  receiver->hitHandler = [](const kits::HitInfo&) {};
  auto* input = g->AddComponent<kits::FPSInput>();
  g->AddComponent<kits::FPSWalker>();
  auto* player = g->AddComponent<kits::FPSPlayer>();
  player->team = 1;
  auto* cam = GameObject::Create("Camera", g);
  cam->setTag("MainCamera");
  cam->AddComponent<Camera>();
  auto* set = GameObject::Create("Weapons", g);
  auto* hands = GameObject::Create("Hands", set);
  hands->AddComponent<kits::WeaponBehavior>()->unarmed = true;
  auto* rifle = GameObject::Create("Rifle", set);
  auto* w = rifle->AddComponent<kits::WeaponBehavior>();
  w->weaponName = "Rifle";
  w->haveWeapon = true;
  w->ammo = 100000;
  auto* weapons = set->AddComponent<kits::PlayerWeapons>();
  weapons->weaponOrder = {hands, rifle};
  // An index into weaponOrder, where 0 is the unarmed hands and 1 the rifle; reordering that list
  // means changing this too.
  weapons->currentWeapon = 1;
  // Set once here; the frame loop in BM_MatchFrame uses the returned input only to fire and turn.
  input->SetMove({0.3f, 1});
  // A different starting turn for each hunter: look amounts of 0, 100, 200 and 300 for indexes 0
  // to 3.
  input->AddLook({static_cast<float>(index) * 100, 0});
  return input;
}

kits::CreatureAI* Creature(Vector3 at, kits::RuzEzuvType type) {
  // Must be paired with the EndBuild below, so no path may return in between. The creature's type
  // is assigned before the build ends.
  World::Current().BeginBuild();
  auto* g = GameObject::Create("Ruzezuv");
  g->setTag("Flesh");
  g->transform().setPosition(at);
  g->AddComponent<CapsuleCollider>()->setCenter({0, 1, 0});
  // Shots hit it without killing it, so the hunt goes on for the whole measurement.
  g->AddComponent<kits::DamageReceiver>()->hitHandler = [](const kits::HitInfo&) {};
  g->AddComponent<kits::NavAgent>();
  g->AddComponent<Animator>();
  auto* c = g->AddComponent<kits::CreatureAI>();
  c->ruzEzuvType = type;
  World::Current().EndBuild();
  return c;
}

kits::SoldierAI* Bot(Vector3 at, kits::WaypointGroup* route) {
  auto* g = GameObject::Create("Bot");
  g->setTag("Flesh");
  g->transform().setPosition(at);
  g->AddComponent<CapsuleCollider>()->setCenter({0, 0.9f, 0});
  auto* r = g->AddComponent<kits::DamageReceiver>();
  r->hitHandler = [](const kits::HitInfo&) {};
  g->AddComponent<kits::NavAgent>();
  g->AddComponent<Animator>();
  auto* ai = g->AddComponent<kits::SoldierAI>();
  // The hunters are on team 1, so the bots stand against them.
  ai->SetTeam(2);
  ai->SetWaypoints(route);
  auto* gun = GameObject::Create("BotRifle", g);
  auto* w = gun->AddComponent<kits::WeaponBehavior>();
  w->weaponName = "BotRifle";
  return ai;
}

/// One frame (1/60 s) of a match-sized world: 4 hunters, 3 creatures and 3 bots on the map with
/// its 200 obstacles and its navigation mesh, the creatures chasing and striking, the bots on
/// patrol and shooting, the hunters walking and firing.
void BM_MatchFrame(benchmark::State& state) {
  Map map;
  kits::BuildSceneNavMesh();
  auto ground = [&](float x, float z) { return Vector3{x, map.terrain->SampleHeight({x, 0, z}), z}; };
  std::vector<kits::FPSInput*> hunters;
  // The hunters stand in a row at x = 20, 24, 28 and 32, inside the rectangle of the bots' route
  // below.
  for (int i = 0; i < 4; ++i) hunters.push_back(Hunter(ground(20.0f + 4 * i, -30), i));
  Creature(ground(25, -20), kits::RuzEzuvType::Small);
  Creature(ground(15, -40), kits::RuzEzuvType::Medium);
  Creature(ground(35, -35), kits::RuzEzuvType::Big);
  auto* routeObject = GameObject::Create("Route");
  auto* route = routeObject->AddComponent<kits::WaypointGroup>();
  route->points = {ground(10, -10), ground(40, -10), ground(40, -50), ground(10, -50)};
  // The bots start at x = 10, 20 and 30 along the route's first side and share the one route.
  for (int i = 0; i < 3; ++i) Bot(ground(10.0f + 10 * i, -10), route);
  map.world.Advance(3);  // everyone on the ground, hunting
  int frame = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < hunters.size(); ++i) {
      // Each hunter holds fire down for 3 frames in 30, a tenth of a second every half second. The
      // offset of 7 staggers them: hunter 0 fires on frames 0 to 2, hunter 3 on 9 to 11, hunter 2
      // on 16 to 18 and hunter 1 on 23 to 25.
      hunters[i]->SetFire((frame + static_cast<int>(i) * 7) % 30 < 3);
      hunters[i]->AddLook({1.5f, 0});
    }
    map.world.Step(1.0 / 60.0);
    ++frame;
  }
  // Both counts are taken once, after the last frame, and can reach 3 each. They show whether the
  // fight was still going on when the measurement ended.
  int attacking = 0;
  for (auto* c : map.world.FindObjectsOfType<kits::CreatureAI>())
    attacking += c->state == kits::CreatureState::Chase || c->state == kits::CreatureState::Attack;
  state.counters["creaturesHunting"] = attacking;
  int shooting = 0;
  for (auto* s : map.world.FindObjectsOfType<kits::SoldierAI>()) shooting += s->state == kits::SoldierState::Attack;
  state.counters["botsAttacking"] = shooting;
}
BENCHMARK(BM_MatchFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
