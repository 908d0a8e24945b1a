// The scenario runner's overhead: a scenario that lets an idle scene run for 60 s of game time.
//
//   build/release/bench/bench_scenario
// Figures to read: the time per iteration of "idle_gameplay_60s" (the game's "GamePlay" scene
// from assets/, entered offline and left alone for 60 s: target under 1 s of wall time),
// "idle_scene_60s/1" (a synthetic idle scene, one device) and "idle_scene_60s/4" (four devices
// in one room with the in-process server), and the counter "game_s_per_wall_s" (how many times
// faster than real time the run goes).
//
// The synthetic idle scene stands for a match nobody touches: a terrain, 300 obstacles with
// colliders, a HUD canvas of 60 widgets with touch controls, 50 components with an Update and a
// routine each.

#include <benchmark/benchmark.h>

#include <sstream>

#include "engine/core/Routine.h"
#include "engine/physics/Collider.h"
#include "engine/physics/Terrain.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/RectTransform.h"
#include "engine/ui/TouchControls.h"
#include "engine/ui/Widgets.h"
#include "frontend/headless/GameDevice.h"
#include "frontend/scenario/ScenarioRunner.h"

namespace {

class Idler : public engine::Component {
  HUNT_COMPONENT(Idler)
 public:
  float t = 0;
  void Start() override { StartCoroutine(Tick()); }
  void Update() override { t += engine::Time::deltaTime(); }
  engine::Routine Tick() {
    for (;;) co_await engine::WaitForSeconds(0.5f);
  }
};

void BuildIdle(engine::World&) {
  using namespace engine;
  auto* ground = GameObject::Create("Scene_03_Terrain");
  auto* terrain = ground->AddComponent<Terrain>();
  terrain->setSize({300, 20, 300});
  terrain->SetHeights(65, std::vector<float>(65 * 65, 0.0f));
  for (int i = 0; i < 300; ++i) {
    auto* rock = GameObject::Create("Rock");
    rock->transform().setPosition({static_cast<float>(i % 20) * 15, 0, static_cast<float>(i / 20) * 15});
    rock->AddComponent<BoxCollider>();
  }
  auto* canvas = GameObject::Create("HUD");
  canvas->AddComponent<RectTransform>();
  canvas->AddComponent<Canvas>();
  for (int i = 0; i < 60; ++i) {
    auto* w = GameObject::Create("Widget", canvas);
    w->AddComponent<RectTransform>()->sizeDelta = {40, 40};
    w->AddComponent<Image>();
    if (i % 3 == 0) w->AddComponent<Button>();
    if (i % 3 == 1) w->AddComponent<Text>()->text = "0";
  }
  GameObject::Create("Stick", canvas)->AddComponent<Joystick>();
  GameObject::Create("Pad", canvas)->AddComponent<TouchPad>();
  GameObject::Create("Fire", canvas)->AddComponent<TouchButton>();
  for (int i = 0; i < 50; ++i) GameObject::Create("Idler")->AddComponent<Idler>();
}

void RegisterIdle(engine::World& w) {
  w.scenes().Register("Idle", 0, BuildIdle);
  w.scenes().Register("GamePlay", 1, BuildIdle);
}

void RunOrSkip(benchmark::State& state, const std::string& script, frontend::HeadlessSession::Prepare prepare) {
  frontend::ScenarioOptions options;
  options.prepare = std::move(prepare);
  std::ostringstream sink;
  for (auto _ : state) {
    const frontend::ScenarioResult r = frontend::RunScenario("idle.scn", script, options, sink);
    if (!r.passed) state.SkipWithError(r.message.c_str());
  }
  state.counters["game_s_per_wall_s"] =
      benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_IdleGamePlay60s(benchmark::State& state) {
  RunOrSkip(state, "device A\nroom offline\nexpect scene GamePlay\nadvance 60\nexpect scene GamePlay\n",
            frontend::PrepareGameDevice);
}
BENCHMARK(BM_IdleGamePlay60s)->Name("idle_gameplay_60s")->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_IdleScene60s(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  std::string script;
  if (devices == 1) {
    script = "device A\nscene Idle\nadvance 60\nexpect scene Idle\n";
  } else {
    script = "server\n";
    for (int i = 0; i < devices; ++i) {
      const std::string n = "D" + std::to_string(i);
      script += "device " + n + "\nonline " + n + "\n" + (i == 0 ? "room create Idle coop\n" : "room join Idle\n");
    }
    script += "advance 60\nexpect room players " + std::to_string(devices) + "\n";
  }
  RunOrSkip(state, script, RegisterIdle);
}
BENCHMARK(BM_IdleScene60s)->Name("idle_scene_60s")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
