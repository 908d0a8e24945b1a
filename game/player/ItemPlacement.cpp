/*
 * Switches a player between holding a weapon and placing a trap or bait, and checks each frame
 * whether the aimed spot is allowed. SetTrapControl and SetBaitControl change the mode: they set
 * the flags, show the ghost, swap the HUD buttons and put the weapon away or back. Update reads
 * those flags through CheckPlacement, which raycasts from the player, moves itemDropPosition and
 * offers the place button only over permitted ground. Creating the item is not done here; this
 * code only prepares the position and the buttons.
 */
#include "game/player/ItemPlacement.h"

#include <fmt/format.h>

#include "engine/core/Log.h"
#include "engine/physics/Physics.h"
#include "engine/render/Material.h"
#include "game/hud/UIManager.h"
#include "game/match/GameManager.h"
#include "game/match/Guarded.h"
#include "game/player/NetworkPlayer.h"
#include "game/profile/Constants.h"
#include "kits/fps/FPSPlayer.h"
#include "kits/fps/PlayerWeapons.h"

namespace {

// Tolerates unset references, so the ghost, image and button code below needs no checks of its
// own.
void SetActive(const engine::Ref<engine::GameObject>& g, bool on) {
  if (g) g->SetActive(on);
}

// Only the first name is used, and an empty list or empty first name does nothing.
void Colour(const std::vector<std::string>& materials, engine::Color c, bool emission) {
  if (materials.empty() || materials.front().empty()) return;
  std::shared_ptr<engine::Material> m = engine::Material::Shared(materials.front());
  m->setColor(c);
  if (emission) m->SetColor("_EmissionColor", c);
}

// Prefers the match's own HUD and falls back to the global one; the result can still be null.
UIManager* Hud(const GameManager* gm) {
  if (gm && gm->uiManager) return gm->uiManager.get();
  return UIManager::instance->get();
}

}  // namespace

void ItemPlacement::Reflect(engine::TypeBuilder<ItemPlacement>& t) {
  t.field("isPlacingItem", &ItemPlacement::isPlacingItem);
  t.field("isPlacingTrap", &ItemPlacement::isPlacingTrap);
  t.field("isPlacingBait", &ItemPlacement::isPlacingBait);
  t.field("weaponController", &ItemPlacement::weaponController);
  t.field("itemDropPosition", &ItemPlacement::itemDropPosition);
  t.field("placeableImage", &ItemPlacement::placeableImage);
  t.field("notPlaceableImage", &ItemPlacement::notPlaceableImage);
  t.field("trapPlacer", &ItemPlacement::trapPlacer);
  t.field("trapPlacerMats", &ItemPlacement::trapPlacerMats);
  t.field("baitPlacer", &ItemPlacement::baitPlacer);
  t.field("baitPlacerMats", &ItemPlacement::baitPlacerMats);
  t.field("playerComponent", &ItemPlacement::playerComponent);
  t.field("gameManager", &ItemPlacement::gameManager);
  t.field("playerCrosshair", &ItemPlacement::playerCrosshair);
  t.field("weaponIndexInUse", &ItemPlacement::weaponIndexInUse);
  t.property("instance", [](const ItemPlacement&) { return ItemPlacement::instance->get(); });
  t.method("SetTrapControl", &ItemPlacement::SetTrapControl);
  t.method("SetBaitControl", &ItemPlacement::SetBaitControl);
  t.method("EnableWeapon", &ItemPlacement::EnableWeapon);
}

void ItemPlacement::Awake() {
  // The first component keeps the slot; later ones do not replace it while it is set.
  if (!instance->get()) instance = engine::Ref<ItemPlacement>(this);
}

void ItemPlacement::Start() { playerComponent = GetComponent<kits::FPSPlayer>(); }

void ItemPlacement::OnDestroy() {
  if (instance->get() == this) instance->reset();
}

// Evaluated on each check, so starting or ending the tutorial changes the accepted ground name at
// the next one.
const char* ItemPlacement::AllowedGround() { return Constants::GameplayTutorialRunning() ? kTutorialGround : kGround; }

// Looks under weaponController first, an object that is inactive during placement, then falls back
// to the player's own reference. Null when neither yields one.
kits::PlayerWeapons* ItemPlacement::Weapons() const {
  if (weaponController)
    if (auto* w = weaponController->GetComponentInChildren<kits::PlayerWeapons>(true)) return w;
  return playerComponent ? playerComponent->weapons.get() : nullptr;
}

// Colours both ghosts whichever is in use, so the caller need not know the mode.
void ItemPlacement::ColourGhosts(engine::Color c, bool emission) const {
  Colour(trapPlacerMats, c, emission);
  Colour(baitPlacerMats, c, emission);
}

void ItemPlacement::SetTrapControl(bool value) {
  gameManager = GameManager::instance->get();
  GameManager* gm = gameManager.get();
  // Only entering the mode needs a trap in hand. Leaving is not refused, so the weapon comes back
  // even after the last trap is gone.
  if (value && (!gm || gm->trapInHand <= 0)) return;
  const bool tutorial = Constants::GameplayTutorialRunning();
  UIManager* hud = Hud(gm);
  if (value) {
    if (tutorial) Guarded::NextTutorial(0.25f, 13);
    SetActive(trapPlacer, true);
    Colour(trapPlacerMats, kNotAllowed, false);
    isPlacingItem = true;
    isPlacingTrap = true;
    SetActive(playerCrosshair, false);
    if (kits::PlayerWeapons* weapons = Weapons()) {
      // Remembered before slot 0 is selected; afterwards currentWeapon could no longer tell
      // EnableWeapon what to restore.
      weaponIndexInUse = weapons->currentWeapon;
      weapons->SelectWeapon(0, false);
    }
  } else {
    SetActive(trapPlacer, false);
    Colour(trapPlacerMats, kNotAllowed, false);
    isPlacingItem = false;
    isPlacingTrap = false;
    if (hud) SetActive(hud->placeTrapButton, false);
    SetActive(playerCrosshair, true);
    // Delayed because weaponController is switched on again only further down; by the time the
    // weapon is selected, its object is active.
    Invoke("EnableWeapon", 0.2f);
  }
  SetActive(weaponController, !value);
  // The mode has already changed here, so a missing HUD costs only the button updates.
  if (!hud) return;
  SetActive(hud->buttonZoom, !value);
  SetActive(hud->buttonReload, !value);
  // During the tutorial the weapon-switch, bait and back buttons are left as they are.
  if (!tutorial) SetActive(hud->buttonSwitchWeapon, !value);
  SetActive(hud->buttonShoot, !value);
  SetActive(hud->buttonMedkit, !value);
  if (!tutorial) SetActive(hud->buttonEnableBaitPlacement, !value);
  if (!tutorial) SetActive(hud->buttonSwitchBackfromTrap, value);
  SetActive(hud->buttonEnableTrapPlacement, !value);
}

// The bait's counterpart of SetTrapControl. Both share isPlacingItem and weaponIndexInUse, so a
// change to the order of steps in one usually belongs in the other.
void ItemPlacement::SetBaitControl(bool value) {
  gameManager = GameManager::instance->get();
  GameManager* gm = gameManager.get();
  engine::Debug::Log(fmt::format("value of bool = {}gamemanager = {}", value ? "True" : "False",
                                 gm ? fmt::format("{} ({})", gm->name(), gm->typeName()) : std::string("null")));
  // As with traps, the count is checked only on entering.
  if (value && (!gm || gm->baitInHand <= 0)) return;
  const bool tutorial = Constants::GameplayTutorialRunning();
  UIManager* hud = Hud(gm);
  if (value) {
    if (tutorial) Guarded::NextTutorial(0.25f, 15);
    SetActive(baitPlacer, true);
    Colour(baitPlacerMats, kNotAllowed, false);
    isPlacingItem = true;
    isPlacingBait = true;
    SetActive(playerCrosshair, false);
    if (kits::PlayerWeapons* weapons = Weapons()) {
      weaponIndexInUse = weapons->currentWeapon;
      weapons->SelectWeapon(0, false);
    }
  } else {
    SetActive(baitPlacer, false);
    Colour(baitPlacerMats, kNotAllowed, false);
    isPlacingItem = false;
    isPlacingBait = false;
    if (hud) SetActive(hud->placeBaitButton, false);
    SetActive(playerCrosshair, true);
    Invoke("EnableWeapon", 0.2f);
  }
  SetActive(weaponController, !value);
  if (!hud) return;
  SetActive(hud->buttonZoom, !value);
  SetActive(hud->buttonReload, !value);
  if (!tutorial) SetActive(hud->buttonSwitchWeapon, !value);
  SetActive(hud->buttonShoot, !value);
  SetActive(hud->buttonMedkit, !value);
  if (!tutorial) SetActive(hud->buttonEnableBaitPlacement, !value);
  SetActive(hud->buttonEnableTrapPlacement, !value);
  if (!tutorial) SetActive(hud->buttonSwitchBackfromBait, value);
  // Outside the tutorial check, so in the tutorial too this button is hidden while a bait is being
  // placed.
  SetActive(hud->buttonEnableBaitPlacement, !value);
}

// Invoke reaches this by its name, so a rename must also change the strings there and in Reflect.
void ItemPlacement::EnableWeapon() {
  if (kits::PlayerWeapons* weapons = Weapons()) weapons->SelectWeapon(weaponIndexInUse, false);
}

bool ItemPlacement::OnOwnersClient() const {
  const NetworkPlayer* avatar = GetComponentInParent<NetworkPlayer>();
  // Without a NetworkPlayer above it, the player counts as local, so placement also works with no
  // network avatar.
  return !avatar || avatar->IsMine();
}

void ItemPlacement::Update() {
  if (OnOwnersClient()) CheckPlacement();
}

void ItemPlacement::CheckPlacement() {
  UIManager* hud = Hud(GameManager::instance->get());
  auto placeButtons = [hud](bool trap, bool bait) {
    if (!hud) return;
    SetActive(hud->placeTrapButton, trap);
    SetActive(hud->placeBaitButton, bait);
  };
  // Outside placement the resting state is written again every frame, so anything left from the
  // last placement is cleared on the next update.
  if (!isPlacingItem) {
    ColourGhosts(kNotAllowed, true);
    placeButtons(false, false);
    SetActive(placeableImage, false);
    SetActive(notPlaceableImage, false);
    return;
  }
  SetActive(notPlaceableImage, true);
  engine::RaycastHit hit;
  const bool hitSomething = playerComponent && playerComponent->ReachRaycast(hit, kExtraReach);
  // Null without a player or a hit, which sends both cases to the not-allowed branch below.
  engine::GameObject* surface = hitSomething ? hit.gameObject() : nullptr;
  // Ground is recognised by the exact name of the object hit, so renaming a ground object makes it
  // unplaceable.
  if (surface && surface->name() == AllowedGround()) {
    // Moved only over allowed ground; when the aim leaves it, the last valid point stays, but the
    // place buttons are hidden.
    if (itemDropPosition) itemDropPosition->transform().setPosition(hit.point);
    ColourGhosts(kAllowed, true);
    if (hud) {
      // The flags choose the button, so only the item being placed is offered.
      if (isPlacingTrap) SetActive(hud->placeTrapButton, true);
      if (isPlacingBait) SetActive(hud->placeBaitButton, true);
    }
    SetActive(placeableImage, true);
    return;
  }
  ColourGhosts(kNotAllowed, true);
  placeButtons(false, false);
  SetActive(placeableImage, false);
}
