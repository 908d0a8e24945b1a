#pragma once
// The scripted first hunt: a single-player match in which the tutorial walks a new player
// through numbered steps. It reveals the touch controls one at a time, has him collect a trap,
// goggles, a medkit and a bait in the world, walk to a marked spot, take a scripted hit and
// heal, pick up a weapon, place a trap and a bait, switch on the night-vision goggles, and then
// sends a creature at him. Each step shows an instruction panel (`tutorial`, index = step); the
// panels, the world objects (`gameObjects`, "world slots"), the HUD controls (`ui`, "HUD slots")
// and the objects hidden at the start (`items`) are set in the scene.
//
// The match controller starts it (StartGameplayTutorial) in a single-player match while the
// profile's tutorial mode is on and the gameplay tutorial is not yet complete. Other components
// report their events as NextTutorial(delay, step); only the awaited step (`tutorialIndex`) or
// 0 is accepted, so steps cannot be skipped:
//
//   1-4   the look pad, move stick, run and jump buttons first pressed (this component, delay 1)
//   5-8   the trap, goggles, medkit and bait pickups collected (5 and 6 also by the hunger and
//         thirst items)
//   9     the player reaches the move destination (TutorialMoveDestination, delay 1)
//   10    the scripted hit applied (this component, delay 1)
//   11    a weapon collected from the world (the shooter kit's pickup; this component, delay 0)
//   12    medkit used; 13/14 trap placement entered / trap placed; 15/16 the same for the bait
//   17    goggles power used
//   18+   a tutorial creature died (TutorialCreatureStep on the creature, delay 0.5)
//
// A step routine (delay, step) runs per accepted report: once `tutorialIndex` has reached the
// panel count it waits `delay`, logs "gameplay tutorial complete" and completes; a step whose
// stored flag "GameplayTutorialStep<step>" is already 1 ends; otherwise the panel of the
// previous step is hidden, `delay` passes, the actions of row `tutorialIndex` run, its panel is
// shown, the flag is stored, "tutorial_1_done_<index>" goes to analytics for rows from 10 on,
// and `tutorialIndex` moves on. The flags are cleared at the start of every run, so an
// interrupted tutorial restarts from step 0 in the next match.
//
// Completion stores the gameplay tutorial as complete, sends "tutorial_1_complete", hides the
// panels, shows `endingText` and, 4 s later, the ending panel with an interstitial ad. The
// ending panel's control calls OnTutorialComplete, which opens the map for the second tutorial
// and has the bot manager spawn its creature.
//
// Analytics go through the ads manager only when it exists; each event is also a log line.

#include <string>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/Routine.h"
#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"

class GameplayTutorial : public engine::Component {
  HUNT_COMPONENT(GameplayTutorial)
 public:
  static void Reflect(engine::TypeBuilder<GameplayTutorial>& t);
  using GameObjectRef = engine::Ref<engine::GameObject>;

  static constexpr const char* kStepKeyPrefix = "GameplayTutorialStep";
  static std::string StepKey(int step);

  /// Instruction panel of each step (index = step number); its length is the number of steps.
  std::vector<GameObjectRef> tutorial;
  /// World slots switched by the steps.
  std::vector<GameObjectRef> gameObjects;
  /// HUD slots switched by the steps (11 look pad, 6 move stick, 5 run, 3 jump, ...).
  std::vector<GameObjectRef> ui;
  /// Hidden when the tutorial starts.
  std::vector<GameObjectRef> items;
  GameObjectRef endingText;
  GameObjectRef tutorialEndingPanel;
  /// Where the tutorial creature is created.
  GameObjectRef zombieSpawnPoint;

  static inline engine::WorldLocal<engine::Ref<GameplayTutorial>> instance;

  bool gameplayTutorialRunning = false;
  int tutorialIndex = 0;
  bool touchpanelpressed = false, joystickpressed = false, runbuttonpressed = false, jumpbuttonpressed = false;

  /// The scripted first hunt is running: tutorial mode is on and the gameplay tutorial is not
  /// yet complete (the profile's flags). Reporters of steps ask it before they report.
  static bool IsRunning();
  /// The tutorial rules of the creatures and gear hold: tutorial mode is on and the gameplay
  /// tutorial or the second tutorial is not yet complete (a creature's blow does 3 points, a
  /// bait keeps its creature, items go only on the "tutorialplacer" surface).
  static bool TutorialRulesApply();
  /// The damage of a creature's blow on the player while the tutorial rules hold.
  static constexpr int kTutorialCreatureDamage = 3;

  void StartGameplayTutorial();
  void NextTutorial(float delay, int step);
  void NextTutorial(int step);
  bool IsValidNextStep(int step) const;
  void GameplayTutorialComplete();
  void ShowEndingPanel();
  void OnTutorialComplete();
  void UnEquipWeapon();

  void Awake() override;
  void Update() override;
  void OnDestroy() override;

 private:
  int panelCount() const { return static_cast<int>(tutorial.size()); }
  engine::GameObject* World(int slot) const;
  engine::GameObject* Hud(int slot) const;
  void ShowWorld(int slot, bool on) const;
  void ShowHud(int slot, bool on) const;
  void WorldCollider(int slot, bool on) const;
  void Report(bool& flag, int hudSlot, int step);

  engine::Routine StartUp();
  engine::Routine Step(float delay, int step);
  engine::Routine RunRow(int row);
  engine::Routine ScriptedDamage();
};

/// The trigger volume at the spot the player must walk to: a collider tagged "Player" that
/// carries the shooter kit's player component reports step 9 (delay 1) while the tutorial runs.
class TutorialMoveDestination : public engine::Component {
  HUNT_COMPONENT(TutorialMoveDestination)
 public:
  static void Reflect(engine::TypeBuilder<TutorialMoveDestination>&) {}
  void OnTriggerEnter(engine::Collider& other) override;
};

/// Marks the trap spot of the tutorial; no behaviour.
class PlaceTutorialTrap : public engine::Component {
  HUNT_COMPONENT(PlaceTutorialTrap)
 public:
  static void Reflect(engine::TypeBuilder<PlaceTutorialTrap>&) {}
};

/// Marks the tutorial's creature; no behaviour.
class RuzezuvTutorialHandler : public engine::Component {
  HUNT_COMPONENT(RuzezuvTutorialHandler)
 public:
  static void Reflect(engine::TypeBuilder<RuzezuvTutorialHandler>&) {}
};

/// The tutorial creature's death binding: when the creature AI on this object dies, the
/// creature handler's OnDead(`step`) runs (its death animation and sound, and the tutorial's
/// step `step` after 0.5 s).
class TutorialCreatureStep : public engine::Component {
  HUNT_COMPONENT(TutorialCreatureStep)
 public:
  static void Reflect(engine::TypeBuilder<TutorialCreatureStep>& t);
  int step = 18;
  void Awake() override;
};
