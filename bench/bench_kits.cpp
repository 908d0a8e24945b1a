// Kit figures: building the navigation mesh of a match-sized map, path queries on it, and one
// frame of a match-sized world (4 hunters, 3 creatures, 3 bots, 200 obstacles).

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "engine/core/World.h"
#include "engine/physics/Collider.h"
#include "engine/physics/Physics.h"
#include "engine/physics/Terrain.h"
#include "kits/common/Tuning.h"
#include "kits/nav/NavAgent.h"
#include "kits/nav/Navigation.h"

using namespace engine;

namespace {

/// The map: a 300 x 300 m rolling terrain ("Scene_03_Terrain", 257 x 257 samples) with 200
/// solid obstacles: trees (capsules), rocks (spheres) and, near the middle, a house of boxes.
struct Map {
  explicit Map(int obstacles = 200) : scope(world) {
    kits::Tuning::SetCurrent(kits::Tuning::Defaults());
    auto* tg = GameObject::Create("Scene_03_Terrain");
    tg->transform().setPosition({-150, 0, -150});
    terrain = tg->AddComponent<Terrain>();
    terrain->setSize({300, 30, 300});
    const int n = 257;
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
      c.y = terrain->SampleHeight(c) + size.y / 2;
      g->transform().setPosition(c);
      g->AddComponent<BoxCollider>()->setSize(size);
    };
    wall({0, 0, 6}, {12, 3, 0.3f});
    wall({-6, 0, 0}, {0.3f, 3, 12});
    wall({6, 0, 0}, {0.3f, 3, 12});
    wall({-3.5f, 0, -6}, {5, 3, 0.3f});
    wall({3.5f, 0, -6}, {5, 3, 0.3f});
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-140, 140), size(0.4f, 2.0f);
    for (int i = 5; i < obstacles; ++i) {
      Vector3 p{pos(rng), 0, pos(rng)};
      if (std::fabs(p.x) < 10 && std::fabs(p.z) < 10) p.x += 20;
      p.y = terrain->SampleHeight(p);
      auto* g = GameObject::Create(i % 2 ? "Tree" : "Rock");
      if (i % 2) {
        g->transform().setPosition(p + Vector3{0, 3, 0});
        auto* c = g->AddComponent<CapsuleCollider>();
        c->setRadius(0.35f);
        c->setHeight(6);
      } else {
        float r = size(rng);
        g->transform().setPosition(p + Vector3{0, r * 0.5f, 0});
        g->AddComponent<SphereCollider>()->setRadius(r);
      }
    }
  }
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
    auto& q = queries[i++ % queries.size()];
    bool ok = nav.FindPath(q.first, q.second, corners);
    found += ok;
    if (ok) length += kits::NavigationSystem::PathLength(corners);
    benchmark::DoNotOptimize(corners.data());
  }
  state.counters["found"] = benchmark::Counter(static_cast<double>(found) / static_cast<double>(i) * 100);
  state.counters["metres"] = benchmark::Counter(length / static_cast<double>(std::max<std::size_t>(found, 1)));
}
BENCHMARK(BM_PathQueryOnMap)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
