#pragma once
// A small hunt built from engine objects, shown by the window while the game's own scenes are
// not there: hilly terrain with three paint layers, trees, rocks, a house, three creatures that
// wander, a trap, a bait and a weapon pickup, a sun with shadows, fog, an ambient loop, and a HUD
// with every kind of widget (health bar, coins, joystick, look pad, fire / jump / run buttons,
// night-vision button, a settings panel with a quality dropdown, a volume slider, a shadows
// toggle, a name field and a scroll view) and an overlay line. The player walks with the
// joystick, looks with the pad, runs, jumps and fires (a hit makes the creature roar).

#include <string>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "engine/math/Math.h"

namespace engine {
class World;
class Joystick;
class TouchPad;
class TouchButton;
class Text;
}  // namespace engine

namespace frontend {

inline constexpr const char* kDemoSceneName = "Demo";

/// Registers the demo as a scene named "Demo" (build index 0 when the world has no scene yet).
void RegisterDemoScene(engine::World& world);
/// Builds the demo's objects in the current world (what the scene's builder does).
void BuildDemoScene(engine::World& world);

/// The demo's first-person player: the joystick walks it over the terrain, the pad turns the
/// view, the run button runs, the jump button jumps, the fire button shoots along the view.
class DemoPlayer : public engine::Component {
  HUNT_COMPONENT(DemoPlayer)
 public:
  engine::Ref<engine::Joystick> joystick;
  engine::Ref<engine::TouchPad> lookPad;
  engine::Ref<engine::TouchButton> jumpButton, runButton, fireButton;
  engine::Ref<engine::GameObject> head;
  engine::Ref<engine::Text> coinsText;
  float walkSpeed = 4.5f, runSpeed = 9.0f;
  /// Degrees per pixel of look drag.
  float lookSensitivity = 0.18f;
  float yaw = 0, pitch = 0;
  int shots = 0, hits = 0, coins = 1000;
  void Update() override;
  static void Reflect(engine::TypeBuilder<DemoPlayer>& t);

 private:
  float vertical_ = 0;
  float stepTimer_ = 0;
};

/// A creature that wanders about its home and flinches when hit.
class DemoCreature : public engine::Component {
  HUNT_COMPONENT(DemoCreature)
 public:
  engine::Vector3 home;
  float speed = 1.5f;
  float wander = 25;
  void Start() override;
  void Update() override;
  void Hit();

 private:
  engine::Vector3 target_;
  float flash_ = 0;
};

/// The overlay line of the demo and its messages.
class DemoOverlay : public engine::Component {
  HUNT_COMPONENT(DemoOverlay)
 public:
  std::string message;
  float messageUntil = 0;
  void OnGUI() override;
};

}  // namespace frontend
