// Physics figures: ray casts over a scattered scene with a large terrain, sphere overlaps, and
// fixed steps with falling bodies.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "engine/core/World.h"
#include "engine/physics/Collider.h"
#include "engine/physics/Physics.h"
#include "engine/physics/PhysicsScene.h"
#include "engine/physics/Rigidbody.h"
#include "engine/physics/Terrain.h"

using namespace engine;

namespace {

struct Ray {
  Vector3 origin, dir;
};

/// A 500 x 500 map: a 256 x 256 rolling terrain and `colliders` spheres, boxes and capsules
/// scattered on it (one in ten a trigger).
struct Scene {
  explicit Scene(int colliders, int bodies = 0) : scope(world) {
    auto* tg = GameObject::Create("Scene_03_Terrain");
    tg->transform().setPosition({-250, 0, -250});
    terrain = tg->AddComponent<Terrain>();
    terrain->setSize({500, 40, 500});
    const int n = 256;
    std::vector<float> h(static_cast<std::size_t>(n) * n);
    for (int z = 0; z < n; ++z)
      for (int x = 0; x < n; ++x)
        h[static_cast<std::size_t>(z) * n + x] =
            0.3f + 0.15f * std::sin(static_cast<float>(x) * 0.05f) * std::cos(static_cast<float>(z) * 0.07f) +
            0.05f * std::sin(static_cast<float>(x + 2 * z) * 0.31f);
    terrain->SetHeights(n, h);

    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(-240, 240), up(0, 4), size(0.3f, 2.5f), angle(0, 360);
    for (int i = 0; i < colliders; ++i) {
      Vector3 p{pos(rng), 0, pos(rng)};
      p.y = terrain->SampleHeight(p) + up(rng);
      auto* g = GameObject::Create("thing");
      g->transform().setPosition(p);
      g->transform().setEulerAngles({0, angle(rng), 0});
      Collider* c = nullptr;
      switch (i % 3) {
        case 0: {
          auto* s = g->AddComponent<SphereCollider>();
          s->setRadius(size(rng) * 0.5f);
          c = s;
          break;
        }
        case 1: {
          auto* b = g->AddComponent<BoxCollider>();
          b->setSize({size(rng), size(rng), size(rng)});
          c = b;
          break;
        }
        default: {
          auto* k = g->AddComponent<CapsuleCollider>();
          k->setRadius(0.3f);
          k->setHeight(size(rng) + 0.6f);
          c = k;
          break;
        }
      }
      c->isTrigger = i % 10 == 0;
    }
    for (int i = 0; i < bodies; ++i) {
      Vector3 p{pos(rng), 0, pos(rng)};
      p.y = terrain->SampleHeight(p) + 5 + up(rng) * 3;
      auto* g = GameObject::Create("body");
      g->transform().setPosition(p);
      g->AddComponent<SphereCollider>()->setRadius(0.3f);
      g->AddComponent<Rigidbody>();
    }
    Physics::SyncTransforms();
  }

  /// Rays from eye height above the ground: `pitch` range downwards (radians).
  std::vector<Ray> Rays(int count, float pitchLo, float pitchHi) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-200, 200), yaw(0, 6.2831853f), pitch(pitchLo, pitchHi);
    std::vector<Ray> out;
    for (int i = 0; i < count; ++i) {
      Vector3 o{pos(rng), 0, pos(rng)};
      o.y = terrain->SampleHeight(o) + 1.7f;
      float a = yaw(rng), b = pitch(rng);
      out.push_back({o, Vector3{std::cos(a) * std::cos(b), -std::sin(b), std::sin(a) * std::cos(b)}});
    }
    return out;
  }

  World world;
  WorldScope scope;
  Terrain* terrain = nullptr;
};

void RunRays(benchmark::State& state, float pitchLo, float pitchHi, float maxDistance) {
  Scene scene(1000);
  auto rays = scene.Rays(4096, pitchLo, pitchHi);
  PhysicsScene& ps = Physics::scene();
  std::size_t k = 0, hits = 0;
  for (auto _ : state) {
    const Ray& r = rays[k++ & 4095];
    RaycastHit hit;
    bool h = ps.Raycast(r.origin, r.dir, hit, maxDistance);
    hits += h;
    benchmark::DoNotOptimize(hit);
  }
  state.counters["ns_per_ray"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["hit_ratio"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

// Aiming and placement rays: a weapon's reach, looking slightly down.
void BM_Raycast_Reach100(benchmark::State& state) { RunRays(state, 0.05f, 0.6f, 100.0f); }
// Unlimited rays close to the horizon: the longest walks over the terrain.
void BM_Raycast_HorizonUnlimited(benchmark::State& state) { RunRays(state, -0.02f, 0.06f, Physics::Infinity); }
// Straight down onto the ground.
void BM_Raycast_Down(benchmark::State& state) { RunRays(state, 1.5f, 1.5707f, Physics::Infinity); }

void BM_OverlapSphere(benchmark::State& state) {
  Scene scene(1000);
  auto rays = scene.Rays(4096, 0, 0);
  const float radius = static_cast<float>(state.range(0));
  std::size_t k = 0;
  for (auto _ : state) {
    auto found = Physics::OverlapSphere(rays[k++ & 4095].origin, radius);
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["ns_per_query"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One fixed step with 200 falling (later resting) bodies among 1000 colliders, 100 of them
// triggers: integration, contacts, refit of the tree and the trigger pass.
void BM_FixedStep(benchmark::State& state) {
  Scene scene(1000, 200);
  PhysicsScene& ps = Physics::scene();
  for (auto _ : state) ps.Simulate(0.02f);
  int resting = 0;
  for (Rigidbody* b : ps.bodies()) resting += b->touchingGround();
  state.counters["bodies_resting"] = resting;
}

// A ray right after something moved: the cached shapes are refreshed and the tree refitted.
void BM_Raycast_AfterAMove(benchmark::State& state) {
  Scene scene(1000);
  auto rays = scene.Rays(4096, 0.05f, 0.6f);
  auto* mover = GameObject::Find("thing");
  PhysicsScene& ps = Physics::scene();
  std::size_t k = 0;
  for (auto _ : state) {
    mover->transform().setPosition(rays[k & 4095].origin);
    const Ray& r = rays[k++ & 4095];
    RaycastHit hit;
    benchmark::DoNotOptimize(ps.Raycast(r.origin, r.dir, hit, 100.0f));
  }
  state.counters["ns_per_ray"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A collider switched off and on: the tree is rebuilt from scratch at the next query.
void BM_RebuildAfterEnable(benchmark::State& state) {
  Scene scene(1000);
  auto* c = GameObject::Find("thing")->GetComponent<Collider>();
  PhysicsScene& ps = Physics::scene();
  for (auto _ : state) {
    c->setEnabled(false);
    c->setEnabled(true);
    ps.SyncTransforms();
  }
}

}  // namespace

BENCHMARK(BM_Raycast_Reach100);
BENCHMARK(BM_Raycast_HorizonUnlimited);
BENCHMARK(BM_Raycast_Down);
BENCHMARK(BM_Raycast_AfterAMove);
BENCHMARK(BM_RebuildAfterEnable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlapSphere)->Arg(2)->Arg(10);
BENCHMARK(BM_FixedStep)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
