/*
 * Turns trigger contacts into changes of creature targeting, HUD markers and one collider. The
 * safe zone marks the avatar and edits the target lists of the living creatures, and leaving
 * undoes both. The two marker zones are mirror images: entering the spawn area shows what entering
 * the house hides, and leaving does the reverse. Both ask the stored tutorial progress at every
 * crossing, so they keep no state of their own.
 */
#include "game/player/Zones.h"

#include "engine/physics/Collider.h"
#include "game/match/AIManager.h"
#include "game/player/NetworkPlayer.h"
#include "game/profile/Constants.h"
#include "kits/creature/CreatureAI.h"
#include "kits/fps/FPSPlayer.h"

namespace {

using Markers = std::vector<engine::Ref<engine::GameObject>>;

void ShowMarkers(const Markers& markers, bool on) {
  for (const auto& m : markers)
    if (m) m->SetActive(on);
}

/// What entering the spawn area (or leaving the house) shows: every marker outside the
/// tutorials and after both; only the first one in the second tutorial; nothing during the
/// gameplay tutorial.
void ShowMarkersForProgress(const Markers& markers) {
  if (!Constants::PlayTutorialHuntOnline()) {
    ShowMarkers(markers, true);
  } else if (Constants::IsGameplayTutorialComplete()) {
    // The second tutorial switches on the first marker and leaves the others as they are; it does
    // not hide them.
    if (Constants::IsTutorialTwoComplete())
      ShowMarkers(markers, true);
    else if (!markers.empty() && markers.front())
      markers.front()->SetActive(true);
  }
}

// Gates the hiding of markers. With the gameplay tutorial complete but the second one not, this is
// false, so the first marker stays visible when the player leaves the spawn area.
bool TutorialsOverOrOff() {
  return !Constants::PlayTutorialHuntOnline() ||
         (Constants::IsGameplayTutorialComplete() && Constants::IsTutorialTwoComplete());
}

// Looks at the direct parent only, not further up. Null is a normal result, and callers then skip
// the `isInvisible` flag.
NetworkPlayer* AvatarOnParent(const engine::Collider& c) {
  engine::Transform* parent = c.transform().parent();
  return parent ? parent->gameObject().GetComponent<NetworkPlayer>() : nullptr;
}

// The raw pointers are for use within the current call and must not be stored. Without an AI
// manager the list is empty.
std::vector<kits::CreatureAI*> LivingCreatures() {
  std::vector<kits::CreatureAI*> out;
  if (AIManager* ai = AIManager::Instance->get())
    for (const auto& c : ai->AllBotsRuzEzuv)
      if (c && !c->IsDead) out.push_back(c.get());
  return out;
}

}  // namespace

bool IsLocalPlayerContact(const engine::Collider& other) {
  if (!other.CompareTag("Player")) return false;
  // The kit's component is enough by itself; only the avatar route below checks ownership and an
  // active rig.
  if (other.GetComponent<kits::FPSPlayer>()) return true;
  const NetworkPlayer* avatar = other.GetComponentInParent<NetworkPlayer>();
  return avatar && avatar->IsMine() && avatar->fpsPlayer && avatar->fpsPlayer->activeInHierarchy();
}

// ---- SafeZone

void SafeZone::OnTriggerEnter(engine::Collider& other) {
  if (!other.CompareTag("Player")) return;
  if (NetworkPlayer* avatar = AvatarOnParent(other)) avatar->isInvisible = true;
  // Creatures track the collider's own object, not the avatar on its parent, so this is what the
  // target comparison needs.
  engine::GameObject* body = &other.gameObject();
  for (kits::CreatureAI* c : LivingCreatures())
    if (c->currentTarget.get() == body) {
      c->ClearTarget();
      c->RemovePotentialTarget(body);
    }
}

void SafeZone::OnTriggerExit(engine::Collider& other) {
  if (!other.CompareTag("Player")) return;
  if (NetworkPlayer* avatar = AvatarOnParent(other)) avatar->isInvisible = false;
  engine::GameObject* body = &other.gameObject();
  // Creatures that were not chasing him never removed him, so the check avoids adding him a second
  // time.
  for (kits::CreatureAI* c : LivingCreatures())
    if (!c->IsPotentialTarget(body)) c->AddPotentialTarget(body);
}

// ---- HideSpawningPoints

void HideSpawningPoints::Reflect(engine::TypeBuilder<HideSpawningPoints>& t) {
  t.field("navigationElements", &HideSpawningPoints::navigationElements);
  t.field("homeIcon", &HideSpawningPoints::homeIcon);
}

void HideSpawningPoints::OnTriggerEnter(engine::Collider& other) {
  if (!IsLocalPlayerContact(other)) return;
  ShowMarkersForProgress(navigationElements);
  if (homeIcon) homeIcon->SetActive(false);
}

void HideSpawningPoints::OnTriggerExit(engine::Collider& other) {
  if (!IsLocalPlayerContact(other)) return;
  // The tutorial gate covers the markers only; the home icon changes at every crossing.
  if (TutorialsOverOrOff()) ShowMarkers(navigationElements, false);
  if (homeIcon) homeIcon->SetActive(true);
}

// ---- HouseBoundary

void HouseBoundary::Reflect(engine::TypeBuilder<HouseBoundary>& t) {
  t.field("navigationElements", &HouseBoundary::navigationElements);
  t.field("navigator", &HouseBoundary::navigator);
}

void HouseBoundary::OnTriggerEnter(engine::Collider& other) {
  if (!IsLocalPlayerContact(other)) return;
  if (TutorialsOverOrOff()) ShowMarkers(navigationElements, false);
}

void HouseBoundary::OnTriggerExit(engine::Collider& other) {
  if (!IsLocalPlayerContact(other)) return;
  // Switched on before the markers and whatever the tutorial progress; entering the house does not
  // switch it off.
  if (navigator) navigator->SetActive(true);
  ShowMarkersForProgress(navigationElements);
}

// ---- EdgeClimbTriggerActivate

void EdgeClimbTriggerActivate::Reflect(engine::TypeBuilder<EdgeClimbTriggerActivate>& t) {
  t.field("triggerToActivate", &EdgeClimbTriggerActivate::triggerToActivate);
}

// There is no tag or ownership test, and it is the collider component that gets enabled, not its
// object.
void EdgeClimbTriggerActivate::OnTriggerEnter(engine::Collider&) {
  if (triggerToActivate) triggerToActivate->setEnabled(true);
}
