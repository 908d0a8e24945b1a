// The match controller's items in hand: pickups and the shop add them, the HUD's buttons use
// them, and the goggles switch with the camera the overlays draw with.

#include <string>

#include "engine/audio/Audio.h"
#include "engine/core/Log.h"
#include "engine/render/Camera.h"
#include "engine/ui/Graphics.h"
#include "game/hud/UIManager.h"
#include "game/match/AIManager.h"
#include "game/match/GameManager.h"
#include "game/match/Guarded.h"
#include "game/player/ItemPlacement.h"
#include "game/player/NetworkPlayer.h"
#include "game/profile/Constants.h"
#include "kits/creature/CreatureAI.h"
#include "kits/fps/DamageReceiver.h"
#include "kits/fps/FPSPlayer.h"
#include "net/client/Network.h"

namespace {

// The label may be null when the HUD or its text is absent. Callers change the count first, so the
// item is still counted and only the display is skipped.
void ShowCount(const engine::Ref<engine::Text>& label, int count) {
  if (label) label->text = std::to_string(count);
}

void Play(const engine::Ref<engine::AudioSource>& sound) {
  if (sound) sound->Play();
}

/// Adds one to `count` unless it is at `max`; shows the count when added.
bool TakeOne(int& count, int max, const engine::Ref<engine::Text>& label) {
  // With a maximum of 3, a count of 2 becomes 3 and the call returns true; the next call returns
  // false and leaves both count and label alone.
  if (count >= max) return false;
  ++count;
  ShowCount(label, count);
  return true;
}

// A non-null result also proves that `myNetworkPlayer` holds an avatar. The item methods below
// rely on this when they dereference it again without a second check.
kits::FPSPlayer* LocalPlayer() {
  NetworkPlayer* avatar = GameManager::myNetworkPlayer->get();
  return avatar ? avatar->_fpsPlayer.get() : nullptr;
}

// Stricter than LocalPlayer: the avatar must also belong to this client, so placement controls are
// not switched on an avatar someone else owns. Null when there is no avatar, no player object or
// no ItemPlacement on it.
ItemPlacement* LocalPlacement() {
  NetworkPlayer* avatar = GameManager::myNetworkPlayer->get();
  if (!avatar || !avatar->IsMine() || !avatar->fpsPlayer) return nullptr;
  return avatar->fpsPlayer->GetComponent<ItemPlacement>();
}

}  // namespace

// The strings are the names under which these methods are found at run time, so renaming a C++
// method must leave its string as it is unless the users of that name change too.
void GameManager::ReflectItems(engine::TypeBuilder<GameManager>& t) {
  t.method("PickUpHealthKit", &GameManager::PickUpHealthKit);
  t.method("PickupTraps", &GameManager::PickupTraps);
  t.method("PickupBait", &GameManager::PickupBait);
  t.method("PickupGoggle", &GameManager::PickupGoggle);
  t.method("AddHealth", &GameManager::AddHealth);
  t.method("UseHungerItem", &GameManager::UseHungerItem);
  t.method("UseThirstItem", &GameManager::UseThirstItem);
  t.method("MeatPickupHeal", &GameManager::MeatPickupHeal);
  t.method("SpawnTrap", &GameManager::SpawnTrap);
  t.method("SpawnBait", &GameManager::SpawnBait);
  t.method("SetPlayerTrapControl", &GameManager::SetPlayerTrapControl);
  t.method("SetPlayerBaitControl", &GameManager::SetPlayerBaitControl);
  t.method("UseGoggle", &GameManager::UseGoggle);
  // Bound through the getter and setter rather than as a plain field, so a write by name also
  // obeys the depth rule in SetCameraRendered.
  t.property(
      "CameraRendered", [](const GameManager& g) { return g.CameraRendered(); },
      [](GameManager& g, engine::Camera* c) { g.SetCameraRendered(c); });
}

// ---- pickups

bool GameManager::PickUpHealthKit() {
  // The HUD is optional here: without it the kit is still added up to the limit, only no text
  // changes. The trap and bait pickups work the same way.
  UIManager* hud = uiManager.get();
  return TakeOne(healthkitInHand, maxHealthkit, hud ? hud->healthkitsInHandText : nullptr);
}

bool GameManager::PickupTraps() {
  UIManager* hud = uiManager.get();
  return TakeOne(trapInHand, maxTraps, hud ? hud->trapsInHandText : nullptr);
}

bool GameManager::PickupBait() {
  UIManager* hud = uiManager.get();
  return TakeOne(baitInHand, maxBait, hud ? hud->baitInHandText : nullptr);
}

bool GameManager::PickupGoggle() {
  UIManager* hud = uiManager.get();
  // Goggles have no counter; the active state of the HUD button is the record of owning them.
  // Without the button there is nowhere to keep the pickup, so it is refused.
  if (!hud || !hud->goggleButtton) {
    engine::Debug::LogWarning("PickupGoggle: the HUD has no goggles button");
    return false;
  }
  // An active button means the goggles are already held, so a second pair is refused and false is
  // returned.
  if (hud->goggleButtton->activeSelf()) return false;
  hud->goggleButtton->SetActive(true);
  return hud->goggleButtton->activeSelf();
}

// ---- using items

void GameManager::AddHealth() {
  // All refusals come before the decrement, so a kit is not spent when none is held, when there is
  // no local player, or when hit points are already at the maximum.
  if (healthkitInHand <= 0) return;
  kits::FPSPlayer* player = LocalPlayer();
  if (!player || player->hitPoints >= player->maximumHitPoints) return;
  --healthkitInHand;
  if (UIManager* hud = uiManager.get()) ShowCount(hud->healthkitsInHandText, healthkitInHand);
  if (Constants::GameplayTutorialRunning()) Guarded::NextTutorial(1.0f, 12);
  myNetworkPlayer->get()->HealPlayer();
}

void GameManager::UseHungerItem() {
  if (hungerItemInHand <= 0) return;
  kits::FPSPlayer* player = LocalPlayer();
  // Hunger points rise with need: at 0 there is nothing to satisfy, and the item stays in hand.
  // The same holds when the player has hunger switched off.
  if (!player || !(player->hungerPoints > 0 && player->usePlayerHunger)) return;
  Play(hungerItemUseSound);
  engine::Debug::Log("UseHungerItem");
  --hungerItemInHand;
  if (UIManager* hud = uiManager.get()) ShowCount(hud->hungerItemInHandText, hungerItemInHand);
  myNetworkPlayer->get()->HealHunger();
  if (Constants::GameplayTutorialRunning()) Guarded::NextTutorial(1.0f, 5);
}

void GameManager::UseThirstItem() {
  if (thirstItemInHand <= 0) return;
  kits::FPSPlayer* player = LocalPlayer();
  // Same rule as for hunger: the drink is kept when thirst is at 0 or the player does not use
  // thirst.
  if (!player || !(player->thirstPoints > 0 && player->usePlayerThirst)) return;
  Play(thirstItemUseSound);
  --thirstItemInHand;
  if (UIManager* hud = uiManager.get()) ShowCount(hud->thirstItemInHandText, thirstItemInHand);
  myNetworkPlayer->get()->HealThirst();
  if (Constants::GameplayTutorialRunning()) Guarded::NextTutorial(1.0f, 6);
}

// Heals at once without touching the kit counter. False means nothing was healed, either at full
// hit points or without a local player, so a caller can tell whether the meat had an effect.
bool GameManager::MeatPickupHeal() {
  kits::FPSPlayer* player = LocalPlayer();
  if (!player || player->hitPoints >= player->maximumHitPoints) return false;
  myNetworkPlayer->get()->HealPlayer();
  return true;
}

// ---- traps and baits

void GameManager::SpawnTrap() {
  // With 2 traps in hand, one is placed, 1 remains and the early return leaves placement control
  // on. With 1, the count reaches 0 and control falls through to the switch-off below. With 0,
  // only the switch-off runs.
  if (trapInHand > 0) {
    if (Constants::GameplayTutorialRunning()) Guarded::NextTutorial(0.25f, 14);
    Play(trapPlacementSound);
    --trapInHand;
    if (UIManager* hud = uiManager.get()) ShowCount(hud->trapsInHandText, trapInHand);
    if (NetworkPlayer* avatar = myNetworkPlayer->get()) avatar->SpawnTrap();
    if (trapInHand > 0) return;
  }
  SetPlayerTrapControl(false);
}

void GameManager::SpawnBait() {
  // Follows the same path as SpawnTrap: placement control stays on while baits remain and goes off
  // once the last is used or none was held.
  if (baitInHand > 0) {
    if (Constants::GameplayTutorialRunning()) Guarded::NextTutorial(0.25f, 16);
    Play(okButtonSound);
    --baitInHand;
    if (UIManager* hud = uiManager.get()) ShowCount(hud->baitInHandText, baitInHand);
    if (NetworkPlayer* avatar = myNetworkPlayer->get()) avatar->SpawnBait();
    if (baitInHand > 0) return;
  }
  SetPlayerBaitControl(false);
}

void GameManager::SetPlayerTrapControl(bool value) {
  // Does nothing without a placement component on this client's own avatar, so SpawnTrap can call
  // it even after the avatar is gone.
  if (ItemPlacement* placement = LocalPlacement()) placement->SetTrapControl(value);
}

void GameManager::SetPlayerBaitControl(bool value) {
  if (ItemPlacement* placement = LocalPlacement()) placement->SetBaitControl(value);
}

// ---- goggles

void GameManager::UseGoggle(bool status) {
  if (HeighlightCamera) HeighlightCamera->gameObject().SetActive(status);
  // Taken once and used twice: to skip teammates when marking players, and to decide at the end
  // whether creatures are marked as well.
  const std::string mine = myTeam();
  if (net::Network::InRoom())
    for (net::Player* p : net::Network::PlayerList()) {
      if (GetTeam(p) == mine) continue;
      for (const engine::Ref<NetworkPlayer>& avatar : playersList)
        if (avatar && avatar->Owner() == p) {
          // The avatar is matched to its room player by owner, and the search stops at the first
          // match. `status` both lights and clears the marker, so the same call undoes the effect.
          if (engine::GameObject* marker = avatar->SelectedMarker()) marker->SetActive(status);
          break;
        }
    }
  if (NetworkPlayer* avatar = myNetworkPlayer->get()) {
    if (avatar->RuzEzuvEffect) avatar->RuzEzuvEffect->setEnabled(status);
    if (avatar->playerEffect) avatar->GogleStatus(status);
  }
  // Creature markers are for the FPS team only; for other teams the work ends with the players'
  // markers and their own effects.
  if (mine != TeamName(Team::FPS)) return;
  AIManager* ai = aiManager.get();
  if (!ai) return;
  for (const engine::Ref<kits::CreatureAI>& creature : ai->AllBotsRuzEzuv) {
    kits::DamageReceiver* receiver = creature ? creature->GetComponent<kits::DamageReceiver>() : nullptr;
    if (!receiver) break;
    // Turning the goggles on lights living creatures only: with `status` true and 0 hit points the
    // marker goes off. Turning them off clears it whatever the health.
    if (receiver->marker) receiver->marker->SetActive(status && receiver->hitPoints > 0);
  }
}

engine::Camera* GameManager::CameraRendered() const {
  // An explicitly set camera wins; the engine's current camera is the fallback when none was set
  // or the reference no longer resolves.
  if (engine::Camera* set = cameraRender.get()) return set;
  return engine::Camera::current();
}

void GameManager::SetCameraRendered(engine::Camera* value) {
  engine::Camera* current = cameraRender.get();
  // A camera in active use gives way only to one of greater depth. If the current depth is 1, a
  // camera of depth 1 or null is ignored and one of depth 2 takes over. Once the current camera is
  // disabled or its object inactive, it can be replaced by anything, null included.
  if (current && current->gameObject().activeInHierarchy() && current->enabled() &&
      (!value || current->depth >= value->depth))
    return;
  cameraRender = value;
}
