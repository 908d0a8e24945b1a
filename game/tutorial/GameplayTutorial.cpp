/*
 * Runs a numbered tutorial as coroutines driven by reports from input, triggers, pickups and
 * creature deaths. NextTutorial checks a report's number against tutorialIndex and starts Step,
 * which hides the last panel, waits, lets RunRow switch objects and controls, shows the new panel
 * and moves the index on. Row n sets up what is needed for report n + 1, so rows and report
 * numbers must change together. StartUp has to come first, because it clears the stored step flags
 * and hides the scene objects. Once the index has reached the panel count, the next accepted
 * report completes the run.
 */
#include "game/tutorial/GameplayTutorial.h"

#include <fmt/format.h>

#include "engine/core/Log.h"
#include "engine/core/PlayerPrefs.h"
#include "engine/physics/Collider.h"
#include "engine/ui/TouchControls.h"
#include "game/match/AIManager.h"
#include "game/match/GameManager.h"
#include "game/match/Guarded.h"
#include "game/match/RuzezuvHandler.h"
#include "game/player/NetworkPlayer.h"
#include "game/profile/Constants.h"
#include "kits/creature/CreatureAI.h"
#include "kits/fps/FPSPlayer.h"
#include "kits/fps/PlayerWeapons.h"
#include "kits/fps/WeaponPickup.h"
#include "net/client/Network.h"

using engine::PlayerPrefs;

namespace {

// HUD slots of the controls the per-frame watch reports, in its order.
constexpr int kLookPadSlot = 11, kJoystickSlot = 6, kRunSlot = 5, kJumpSlot = 3;
// World slots of the four pickups, and of the creature template.
constexpr int kPickupSlots[] = {2, 3, 4, 5};
constexpr int kCreatureSlot = 17;
constexpr float kScriptedDamage = 20.0f;

// Whether the control on (or under) a HUD slot is being pressed this frame.
bool Pressed(const engine::GameObject* slot) {
  // A control that is still hidden counts as not pressed, so it cannot report its step before its
  // row has revealed it.
  if (!slot || !slot->activeInHierarchy()) return false;
  // The first kind of control found decides the answer. A pad also counts when it has moved this
  // frame without a touch being held.
  if (auto* pad = slot->GetComponentInChildren<engine::TouchPad>())
    return pad->isTouching() || pad->delta() != engine::Vector2{0, 0};
  if (auto* stick = slot->GetComponentInChildren<engine::Joystick>()) return stick->isHeld();
  if (auto* button = slot->GetComponentInChildren<engine::TouchButton>())
    return button->pressed() || button->pressedThisFrame();
  return false;
}

// Gives null without a local avatar or without its first-person player, so callers test the
// result. They look it up afresh after a wait instead of keeping the pointer.
kits::FPSPlayer* LocalFpsPlayer() {
  NetworkPlayer* avatar = GameManager::myNetworkPlayer->get();
  return avatar ? avatar->_fpsPlayer.get() : nullptr;
}

void SendEvent(const std::string& name) {
  if (Guarded::AdsManager()) Guarded::LogEvent(name);
}

}  // namespace

// StepKey(3) gives "GameplayTutorialStep3".
std::string GameplayTutorial::StepKey(int step) { return fmt::format("{}{}", kStepKeyPrefix, step); }

// The answer comes from Constants, not from the member gameplayTutorialRunning, which in this
// class gates Update.
bool GameplayTutorial::IsRunning() { return Constants::GameplayTutorialRunning(); }

bool GameplayTutorial::TutorialRulesApply() {
  return Constants::PlayTutorialHuntOnline() &&
         (!Constants::IsGameplayTutorialComplete() || !Constants::IsTutorialTwoComplete());
}

void GameplayTutorial::Reflect(engine::TypeBuilder<GameplayTutorial>& t) {
  t.field("tutorial", &GameplayTutorial::tutorial);
  t.field("gameObjects", &GameplayTutorial::gameObjects);
  t.field("ui", &GameplayTutorial::ui);
  t.field("items", &GameplayTutorial::items);
  t.field("endingText", &GameplayTutorial::endingText);
  t.field("tutorialEndingPanel", &GameplayTutorial::tutorialEndingPanel);
  t.field("zombieSpawnPoint", &GameplayTutorial::zombieSpawnPoint);
  t.property("instance", [](const GameplayTutorial&) { return GameplayTutorial::instance->get(); });
  t.field("gameplayTutorialRunning", &GameplayTutorial::gameplayTutorialRunning);
  t.field("tutorialIndex", &GameplayTutorial::tutorialIndex);
  t.field("touchpanelpressed", &GameplayTutorial::touchpanelpressed);
  t.field("joystickpressed", &GameplayTutorial::joystickpressed);
  t.field("runbuttonpressed", &GameplayTutorial::runbuttonpressed);
  t.field("jumpbuttonpressed", &GameplayTutorial::jumpbuttonpressed);
  t.method("StartGameplayTutorial", &GameplayTutorial::StartGameplayTutorial);
  // Both overloads are registered under one name and differ in their argument types.
  t.method("NextTutorial", engine::Overload<float, int>(&GameplayTutorial::NextTutorial));
  t.method("NextTutorial", engine::Overload<int>(&GameplayTutorial::NextTutorial));
  t.method("IsValidNextStep", &GameplayTutorial::IsValidNextStep);
  t.method("GameplayTutorialComplete", &GameplayTutorial::GameplayTutorialComplete);
  t.method("ShowEndingPanel", &GameplayTutorial::ShowEndingPanel);
  t.method("OnTutorialComplete", &GameplayTutorial::OnTutorialComplete);
  t.method("UnEquipWeapon", &GameplayTutorial::UnEquipWeapon);
}

void GameplayTutorial::Awake() {
  instance = engine::Ref<GameplayTutorial>(this);
  gameplayTutorialRunning = false;
  tutorialIndex = 0;
  // A weapon collected from the world is step 11.
  kits::WeaponPickup::PickedUpSteps().Add(
      this,
      [this](kits::WeaponPickup&, kits::PlayerWeapons&) {
        // The two-argument NextTutorial does not test for completion, so the test is made here. A
        // weapon picked up while another step is awaited is dropped by IsValidNextStep.
        if (!Constants::IsGameplayTutorialComplete()) NextTutorial(0.0f, 11);
      },
      0, "tutorial");
}

void GameplayTutorial::OnDestroy() {
  // Clears the shared reference if it still points here; a newer component that took it over in
  // its own Awake keeps it.
  if (instance->get() == this) instance->reset();
}

// ---- slots

engine::GameObject* GameplayTutorial::World(int slot) const {
  // An index out of range and an empty slot both give null, so callers need one test.
  return slot >= 0 && slot < static_cast<int>(gameObjects.size()) ? gameObjects[static_cast<std::size_t>(slot)].get()
                                                                  : nullptr;
}

engine::GameObject* GameplayTutorial::Hud(int slot) const {
  return slot >= 0 && slot < static_cast<int>(ui.size()) ? ui[static_cast<std::size_t>(slot)].get() : nullptr;
}

// A missing object costs a warning and nothing more, so the rest of the row still runs and the
// tutorial can go on.
void GameplayTutorial::ShowWorld(int slot, bool on) const {
  if (engine::GameObject* g = World(slot))
    g->SetActive(on);
  else
    engine::Debug::LogWarning(fmt::format("Gameplay tutorial: world slot {} is empty", slot));
}

void GameplayTutorial::ShowHud(int slot, bool on) const {
  if (engine::GameObject* g = Hud(slot))
    g->SetActive(on);
  else
    engine::Debug::LogWarning(fmt::format("Gameplay tutorial: HUD slot {} is empty", slot));
}

// Switches the collider alone: the object stays visible while it cannot be touched.
void GameplayTutorial::WorldCollider(int slot, bool on) const {
  engine::GameObject* g = World(slot);
  auto* box = g ? g->GetComponent<engine::BoxCollider>() : nullptr;
  if (box)
    box->setEnabled(on);
  else
    engine::Debug::LogWarning(fmt::format("Gameplay tutorial: world slot {} has no box collider", slot));
}

// ---- reports

bool GameplayTutorial::IsValidNextStep(int step) const { return step == 0 || step == tutorialIndex; }

void GameplayTutorial::NextTutorial(float delay, int step) {
  // The step is checked when it is reported, before the delay; Step reads tutorialIndex again when
  // it runs.
  if (!IsValidNextStep(step)) return;
  StartCoroutine(Step(delay, step));
}

void GameplayTutorial::NextTutorial(int step) {
  // Unlike the overload with a delay, this one also refuses reports once the gameplay tutorial is
  // complete.
  if (Constants::IsGameplayTutorialComplete() || !IsValidNextStep(step)) return;
  StartCoroutine(Step(0.0f, step));
}

void GameplayTutorial::Report(bool& flag, int hudSlot, int step) {
  if (flag || !Pressed(Hud(hudSlot))) return;
  // The index moves on only after the one-second delay, so without the flag a control held down
  // would start another Step in every frame of that second.
  NextTutorial(1.0f, step);
  flag = true;
}

void GameplayTutorial::Update() {
  if (!gameplayTutorialRunning) return;
  Report(touchpanelpressed, kLookPadSlot, 1);
  Report(joystickpressed, kJoystickSlot, 2);
  Report(runbuttonpressed, kRunSlot, 3);
  Report(jumpbuttonpressed, kJumpSlot, 4);
}

// ---- start-up and steps

void GameplayTutorial::StartGameplayTutorial() {
  if (Constants::IsGameplayTutorialComplete()) return;
  StartCoroutine(StartUp());
}

engine::Routine GameplayTutorial::StartUp() {
  engine::Debug::Log("starting gameplay tutorial");
  SendEvent("tutorial_1_start");
  co_await engine::WaitForSeconds(0.25f);
  gameplayTutorialRunning = true;
  // Flags left at 1 by an interrupted run would make Step end at once, so they are cleared before
  // step 0 starts.
  for (int i = 0; i < panelCount(); ++i) PlayerPrefs::SetInt(StepKey(i), 0);
  // Everything is hidden before step 0 runs; the other way round, the look pad and pickups shown
  // by row 0 would vanish again.
  for (const auto* list : {&gameObjects, &ui, &items})
    for (const GameObjectRef& g : *list)
      if (g) g->SetActive(false);
  StartCoroutine(Step(0.0f, 0));
}

// Example: report 3 with tutorialIndex 3 hides panel 2, waits, runs row 3 (the jump button), shows
// panel 3, stores the flag of step 3 and leaves the index at 4, so that the jump button's report 4
// is accepted next.
engine::Routine GameplayTutorial::Step(float delay, int step) {
  // Tested before the stored flag, since StartUp clears flags only below the panel count. With 18
  // panels the index ends at 18, and the creature's default report 18 lands here.
  if (tutorialIndex >= panelCount()) {
    co_await engine::WaitForSeconds(delay);
    engine::Debug::Log("gameplay tutorial complete");
    GameplayTutorialComplete();
    co_return;
  }
  // Step 0 passes IsValidNextStep at any index; its stored flag is what stops a repeated report 0
  // from running the current row.
  if (PlayerPrefs::GetInt(StepKey(step), 0) != 0) co_return;
  // Row 0 has no previous panel to hide (the index would be -1) and starts without the delay.
  if (tutorialIndex == 0) {
    co_await StartCoroutine(RunRow(0));
  } else {
    if (const GameObjectRef& previous = tutorial[static_cast<std::size_t>(tutorialIndex - 1)])
      previous->SetActive(false);
    co_await engine::WaitForSeconds(delay);
    // The row is awaited, so a row that itself waits, such as 17, holds back its panel and the
    // move of the index.
    co_await StartCoroutine(RunRow(tutorialIndex));
  }
  // The index may have moved past the panels while this step waited (a second report).
  if (tutorialIndex < panelCount())
    if (const GameObjectRef& panel = tutorial[static_cast<std::size_t>(tutorialIndex)]) panel->SetActive(true);
  // The flag and the index change last: until then IsValidNextStep goes on accepting the step that
  // is being carried out.
  PlayerPrefs::SetInt(StepKey(step), 1);
  if (tutorialIndex >= 10) SendEvent(fmt::format("tutorial_1_done_{}", tutorialIndex));
  ++tutorialIndex;
}

engine::Routine GameplayTutorial::RunRow(int row) {
  switch (row) {
    case 0:
      ShowHud(kLookPadSlot, true);
      ShowWorld(16, true);
      // All four pickups are visible from the start but cannot be touched yet; rows 4 to 7 switch
      // on the colliders of slots 2, 3, 4 and 5 in turn.
      for (int slot : kPickupSlots) {
        ShowWorld(slot, true);
        WorldCollider(slot, false);
      }
      ShowWorld(10, true);
      // Invoke finds the method by name, so this string and the one registered in Reflect must
      // stay the same.
      Invoke("UnEquipWeapon", 0.5f);
      break;
    case 1: ShowHud(kJoystickSlot, true); break;
    case 2: ShowHud(kRunSlot, true); break;
    case 3: ShowHud(kJumpSlot, true); break;
    // Rows 4 to 8 hand over from one pickup to the next: each of rows 5 to 8 switches off the
    // previous collider and hides the object that was shown with it (slots 6 to 9).
    case 4:
      WorldCollider(2, true);
      ShowWorld(6, true);
      break;
    case 5:
      ShowWorld(6, false);
      WorldCollider(2, false);
      WorldCollider(3, true);
      ShowWorld(7, true);
      break;
    case 6:
      ShowWorld(7, false);
      WorldCollider(4, true);
      WorldCollider(3, false);
      ShowWorld(8, true);
      break;
    case 7:
      ShowWorld(8, false);
      WorldCollider(4, false);
      WorldCollider(5, true);
      ShowWorld(9, true);
      break;
    case 8:
      WorldCollider(5, false);
      ShowWorld(9, false);
      ShowWorld(16, false);
      ShowWorld(1, true);
      break;
    case 9:
      ShowWorld(1, false);
      // Started without co_await on purpose of order: the routine reports step 10, which is
      // refused while the index is still 9. Awaiting it here would hold the index at 9 until after
      // that report.
      StartCoroutine(ScriptedDamage());
      break;
    case 10:
      ShowWorld(12, true);
      ShowWorld(13, true);
      break;
    case 11:
      for (int slot : {1, 0, 2, 4, 8}) ShowHud(slot, true);
      ShowWorld(12, false);
      ShowHud(7, true);
      break;
    case 12: ShowHud(12, true); break;
    case 13: ShowWorld(14, true); break;
    case 14:
      ShowWorld(14, false);
      ShowHud(13, true);
      break;
    case 15: ShowWorld(15, true); break;
    case 16:
      ShowWorld(15, false);
      ShowHud(19, true);
      break;
    case 17: {
      engine::GameObject* slot = World(kCreatureSlot);
      // Without a template no creature is created, but Step still shows the panel and moves the
      // index on.
      if (!slot) {
        engine::Debug::LogWarning("Gameplay tutorial: no creature template in world slot 17");
        break;
      }
      // Without a spawn point the creature is created at the world origin.
      const engine::Vector3 at = zombieSpawnPoint ? zombieSpawnPoint->transform().position() : engine::Vector3{0, 0, 0};
      engine::GameObject* creature =
          net::Network::InstantiateRoomObject(slot->name(), at, engine::Quaternion::identity());
      // The creature may be destroyed during the wait, so it is held by a Ref that is tested
      // afterwards, not by the raw pointer.
      engine::Ref<engine::GameObject> created(creature);
      co_await engine::WaitForSeconds(1.0f);
      kits::FPSPlayer* player = LocalFpsPlayer();
      if (created && player)
        if (auto* ai = created->GetComponent<kits::CreatureAI>()) ai->SetCombatTarget(&player->gameObject());
      break;
    }
    default: break;
  }
  co_return;
}

// Without a local avatar at the start the routine ends and step 10 is not reported. If the player
// goes away during the wait, the damage is skipped but the step is still reported.
engine::Routine GameplayTutorial::ScriptedDamage() {
  if (!GameManager::myNetworkPlayer->get()) co_return;
  co_await engine::WaitForSeconds(1.5f);
  if (kits::FPSPlayer* player = LocalFpsPlayer()) player->ApplyDamage(kScriptedDamage, nullptr, false, nullptr);
  NextTutorial(1.0f, 10);
}

void GameplayTutorial::UnEquipWeapon() {
  kits::FPSPlayer* player = LocalFpsPlayer();
  kits::PlayerWeapons* weapons = player ? player->weapons.get() : nullptr;
  if (!weapons) return;
  // Slot 0 is selected before the others are emptied, so the selected weapon is not one being
  // taken away. With four slots, 1, 2 and 3 are cleared, and the total is updated last.
  weapons->SelectWeapon(0);
  for (int slot = 1; slot < weapons->slotCount(); ++slot) weapons->SetCarried(slot, false);
  weapons->UpdateTotalWeapons();
}

// ---- completion

void GameplayTutorial::GameplayTutorialComplete() {
  // Stored first, so that from here on the weapon hook and the one-argument NextTutorial ignore
  // further reports.
  Constants::SetIsGameplayTutorialComplete(true);
  SendEvent("tutorial_1_complete");
  // Step returns on completion before it hides the previous panel, so the last one is still up and
  // is hidden here.
  for (const GameObjectRef& panel : tutorial)
    if (panel) panel->SetActive(false);
  if (endingText) endingText->SetActive(true);
  Invoke("ShowEndingPanel", 4.0f);
}

void GameplayTutorial::ShowEndingPanel() {
  // The panel below is shown whether or not there is an ads manager.
  if (engine::Component* ads = Guarded::AdsManager()) Guarded::CallOn(*ads, "ShowAds");
  if (tutorialEndingPanel) tutorialEndingPanel->SetActive(true);
}

void GameplayTutorial::OnTutorialComplete() {
  if (endingText) endingText->SetActive(false);
  // The ending panel's control brings the player back to the map.
  if (tutorialEndingPanel) tutorialEndingPanel->SetActive(false);
  ShowWorld(0, true);
  // The rows left the pickup colliders switched off; the open map needs all four again.
  for (int slot : kPickupSlots) WorldCollider(slot, true);
  ShowHud(14, true);
  ShowWorld(18, false);
  ShowWorld(19, false);
  ShowWorld(20, true);
  if (AIManager* bots = AIManager::Instance->get()) bots->SpawnRuzezuvsTutorial();
}

// ---- companions

// The local player: a collider tagged "Player" with the shooter kit's player on it, or one of
// the local avatar's own while its first-person rig is on.
bool LocalPlayerContact(const engine::Collider& other) {
  if (other.gameObject().tag() != "Player") return false;
  if (other.gameObject().GetComponent<kits::FPSPlayer>()) return true;
  // Covers a tagged collider without the player component, such as a body part of the avatar. A
  // remote player's avatar fails IsMine.
  const NetworkPlayer* avatar = other.gameObject().GetComponentInParent<NetworkPlayer>();
  return avatar && avatar->IsMine() && avatar->fpsPlayer && avatar->fpsPlayer->activeInHierarchy();
}

void TutorialMoveDestination::OnTriggerEnter(engine::Collider& other) {
  if (!GameplayTutorial::IsRunning() || !LocalPlayerContact(other)) return;
  // Entering the volume while a step other than 9 is awaited has no effect.
  if (GameplayTutorial* tutorial = GameplayTutorial::instance->get()) tutorial->NextTutorial(1.0f, 9);
}

void TutorialCreatureStep::Reflect(engine::TypeBuilder<TutorialCreatureStep>& t) {
  t.field("step", &TutorialCreatureStep::step);
}

void TutorialCreatureStep::Awake() {
  auto* ai = GetComponent<kits::CreatureAI>();
  if (!ai) {
    engine::Debug::LogWarning("TutorialCreatureStep on " + name() + " without a creature AI");
    return;
  }
  ai->deathSteps.Add(
      this,
      [this](kits::CreatureAI&) {
        // The handler and step are read at death, not in Awake, so a step value set later still
        // counts and the order of the components does not matter.
        if (auto* handler = GetComponent<RuzezuvHandler>()) handler->OnDead(step);
      },
      10, "tutorial");
}
