// Where a window goes after the game's first scene: on to the demo hunt when the game's flow
// stops at its first scene, never when that scene moves on, waits for the player, or a scene was
// asked for.

#include <gtest/gtest.h>

#include "engine/core/Time.h"
#include "engine/core/World.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/RectTransform.h"
#include "engine/ui/Widgets.h"
#include "frontend/window/DemoScene.h"
#include "frontend/window/Run.h"

namespace {

using engine::GameObject;

// Runs a small world through its first scene in several set-ups and checks which scene is active
// at the end. The scenes are registered before StartScenes picks one; after that the loop steps
// the world and hands it to FirstSceneWatch::Check, which returns true when it moves the game on.
// SplashFlow plays the game that moves on by itself, by loading scene 1 from its Update.
class SplashFlow : public engine::Component {
  HUNT_COMPONENT(SplashFlow)
 public:
  // Has to run out before kFirstSceneSeconds, or the watch would take this flow for one that has
  // stopped.
  float after = 1;
  void Update() override {
    if (engine::Time::time() >= after) engine::World::Current().scenes().LoadScene(1);
  }
};

TEST(FirstSceneWatch, GoesOnToTheDemoHuntOnlyWhenTheGameStopsAtItsFirstScene) {
  enum class First { Still, MovesOn, AsksThePlayer, None };
  struct Case {
    const char* name;
    First first;
    std::string scene;  // --scene
    bool demo;          // the demo hunt is on at the end
  };
  const Case cases[] = {
      {"a splash that never moves on", First::Still, "", true},
      {"a splash that loads the next scene", First::MovesOn, "", false},
      {"a first scene with a button to press", First::AsksThePlayer, "", false},
      {"a scene asked for by name", First::Still, "Splash", false},
      {"a build without scenes (the demo is first)", First::None, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::World world;
    // Makes this world the one World::Current() returns, which SplashFlow loads its scene through.
    engine::WorldScope scope(world);
    auto& scenes = world.scenes();
    if (c.first != First::None) {
      scenes.Register("Splash", 0, [first = c.first](engine::World&) {
        if (first == First::MovesOn) GameObject::Create("Flow")->AddComponent<SplashFlow>();
        // First::Still matches neither test, so its splash stays empty: nothing in it loads a
        // scene or waits for a press.
        if (first == First::AsksThePlayer) {
          auto* canvas = GameObject::Create("Consent");
          canvas->AddComponent<engine::RectTransform>();
          canvas->AddComponent<engine::Canvas>();
          auto* ok = GameObject::Create("Ok", canvas);
          ok->AddComponent<engine::RectTransform>();
          ok->AddComponent<engine::Button>();
        }
      });
      scenes.Register("Loading", 1, [](engine::World&) { GameObject::Create("LoadingText"); });
    }
    frontend::RunOptions options;
    options.scene = c.scene;
    ASSERT_TRUE(frontend::StartScenes(world, options));
    frontend::FirstSceneWatch watch(options);

    int movedOn = 0;
    const double step = world.frameStep();
    // Goes a second past the limit so that Check has frames in which to act, and to act wrongly a
    // second time, which the count would show.
    for (double t = 0; t < frontend::FirstSceneWatch::kFirstSceneSeconds + 1; t += step) {
      world.Step(step);
      if (watch.Check(world, t)) {
        ++movedOn;
        EXPECT_GE(t, frontend::FirstSceneWatch::kFirstSceneSeconds) << "not before the first scene had its time";
      }
    }
    world.Step(step);
    EXPECT_EQ(scenes.activeScene().name == frontend::kDemoSceneName, c.demo);
    // Without scenes the demo is on from the start, so nothing moves on and the count stays 0
    // although demo is true.
    EXPECT_EQ(movedOn, c.demo && c.first != First::None ? 1 : 0);
    EXPECT_EQ(world.log().ContainsText("starting the demo hunt"), movedOn == 1);
    if (c.first == First::MovesOn) {
      EXPECT_EQ(scenes.activeScene().name, "Loading");
    }
  }
}

}  // namespace
