/*
 * Carries out what happens when the local player takes a pickup, and changes the crosshair to suit
 * what is aimed at. Ammunition goes straight into the held weapon, found through the local avatar,
 * while the other kinds are handed to the match controller, which answers whether the item was
 * accepted. Both paths end in PlayPickupSound, with one clip for success and another for a
 * refusal. The crosshair is driven separately, by the player's aim event.
 */
#include "game/player/Pickups.h"

#include <algorithm>

#include "engine/audio/Audio.h"
#include "engine/core/Log.h"
#include "engine/physics/Collider.h"
#include "engine/physics/Physics.h"
#include "engine/ui/Graphics.h"
#include "game/match/GameManager.h"
#include "game/match/Guarded.h"
#include "game/player/NetworkPlayer.h"
#include "game/profile/Constants.h"
#include "kits/fps/FPSPlayer.h"
#include "kits/fps/PlayerWeapons.h"
#include "kits/fps/WeaponBehavior.h"
#include "kits/fps/WeaponPickup.h"

// An empty clip name means silence by choice and passes without a word; a name that matches no
// clip is logged.
void PlayPickupSound(const std::string& clip, engine::Vector3 position) {
  if (clip.empty()) return;
  const engine::AudioClip* c = engine::AudioClip::Find(clip);
  if (!c) {
    engine::Debug::LogWarning("Pickup sound \"" + clip + "\" is not a known clip");
    return;
  }
  engine::PointSound settings;
  settings.spatialBlend = 1;
  settings.pitch = 1;
  settings.minDistance = 1;
  settings.maxDistance = 500;
  engine::AudioSource::PlayClipAtPoint(c, position, 0.75f, settings);
}

// ---- PickupReticle

void PickupReticle::Reflect(engine::TypeBuilder<PickupReticle>& t) {
  t.field("player", &PickupReticle::player);
  t.field("defaultReticle", &PickupReticle::defaultReticle);
}

// The first match wins, in the order health, ammunition, weapon. An empty result means no special
// reticle, and the caller then shows the default.
std::string PickupReticle::ReticleOf(const engine::GameObject* aimed) {
  if (!aimed) return {};
  if (auto* p = aimed->GetComponent<HealthPickup>()) return p->healthPickupReticle;
  if (auto* p = aimed->GetComponent<AmmoPickup>()) return p->ammoPickupReticle;
  if (auto* p = aimed->GetComponent<kits::WeaponPickup>()) return p->weaponPickupReticle;
  return {};
}

void PickupReticle::Start() {
  auto* image = GetComponent<engine::Image>();
  if (!image || !player) return;
  // The image's present sprite is saved before the subscription, as the handler overwrites it; a
  // default already set is kept.
  if (defaultReticle.empty()) defaultReticle = image->sprite;
  player->onAimChanged.Add(
      this, [this, image = engine::Ref<engine::Image>(image)](kits::FPSPlayer&, engine::GameObject* aimed) {
        // The image is held by Ref and tested, since it may be gone when the aim changes.
        if (!image) return;
        const std::string reticle = ReticleOf(aimed);
        image->sprite = reticle.empty() ? defaultReticle : reticle;
      });
}

// ---- AmmoPickup

void AmmoPickup::Reflect(engine::TypeBuilder<AmmoPickup>& t) {
  t.field("weaponObj", &AmmoPickup::weaponObj);
  t.field("heldWeaponComponent", &AmmoPickup::heldWeaponComponent);
  t.field("weaponSetComponent", &AmmoPickup::weaponSetComponent);
  t.field("pickupSound", &AmmoPickup::pickupSound);
  t.field("fullSound", &AmmoPickup::fullSound);
  t.field("ammoToAdd", &AmmoPickup::ammoToAdd);
  t.field("ammoPickupReticle", &AmmoPickup::ammoPickupReticle);
  t.field("isInit", &AmmoPickup::isInit);
  t.method("PickUpItem", &AmmoPickup::PickUpItem);
}

void AmmoPickup::Awake() { myTransform = &transform(); }

// Refills the weapon in the local avatar's current slot, whoever triggers the call. With no avatar
// or weapon set, nothing happens beyond a warning.
void AmmoPickup::PickUpItem() {
  NetworkPlayer* avatar = GameManager::myNetworkPlayer->get();
  kits::PlayerWeapons* weapons = avatar ? avatar->Weapons() : nullptr;
  if (!weapons) {
    engine::Debug::LogWarning("AmmoPickup: no local player's weapon set");
    return;
  }
  weaponSetComponent = weapons;
  // Stops the pickup and the player's body from colliding; skipped when either has no collider.
  if (auto* mine = GetComponent<engine::Collider>())
    if (engine::GameObject* body = avatar->SelectedBody())
      if (auto* theirs = body->GetComponent<engine::Collider>()) engine::Physics::IgnoreCollision(mine, theirs);
  const int slot = weapons->currentWeapon;
  // The slot is checked against both ends before indexing, so an invalid one gives null.
  weaponObj =
      slot >= 0 && slot < weapons->slotCount() ? weapons->weaponOrder[static_cast<std::size_t>(slot)].get() : nullptr;
  kits::WeaponBehavior* held = weapons->WeaponAt(slot);
  heldWeaponComponent = held;
  const engine::Vector3 at = transform().position();
  // An empty hand is treated like a full weapon: the refusal sound plays and no ammunition is
  // added.
  if (!held || held->ammo >= held->maxAmmo) {
    PlayPickupSound(fullSound, at);
    return;
  }
  // Capped at the maximum: 25 rounds plus 10 with a limit of 30 gives 30, and the surplus is lost.
  held->ammo = std::min(held->ammo + ammoToAdd, held->maxAmmo);
  PlayPickupSound(pickupSound, at);
  // A reloadable weapon in the slot that is not yet carried becomes carried and is taken out,
  // unless it is reloading.
  if (!held->reloading && !held->haveWeapon && !held->nonReloadable) {
    weapons->SetCarried(slot, true);
    weapons->SelectWeapon(slot, false);
  }
}

// ---- HealthPickup

void HealthPickup::Reflect(engine::TypeBuilder<HealthPickup>& t) {
  t.field("HealKit", &HealthPickup::HealKit);
  t.field("Trap", &HealthPickup::Trap);
  t.field("Goggle", &HealthPickup::Goggle);
  t.field("Bait", &HealthPickup::Bait);
  t.field("pickupSound", &HealthPickup::pickupSound);
  t.field("fullSound", &HealthPickup::fullSound);
  t.field("healthPickupReticle", &HealthPickup::healthPickupReticle);
  t.method("PickUpItem", &HealthPickup::PickUpItem);
}

void HealthPickup::Start() { myTransform = &transform(); }

// The kind flags are independent, so a pickup with two of them set gives both items and plays a
// sound for each. The user argument is ignored.
void HealthPickup::PickUpItem(engine::GameObject* /*user*/) {
  GameManager* gm = GameManager::instance->get();
  if (!gm) {
    engine::Debug::LogWarning("HealthPickup: no match controller");
    return;
  }
  const bool tutorial = Guarded::Find("GameplayTutorial") != nullptr;
  // Advances the tutorial only when the item was really added, so a refused pickup does not skip a
  // step.
  auto report = [&](bool added, int step) {
    if (added && tutorial) Guarded::Call("GameplayTutorial", "NextTutorial", {step});
    PlayPickupSound(added ? pickupSound : fullSound, transform().position());
  };
  if (HealKit) report(gm->PickUpHealthKit(), 7);
  if (Trap) report(gm->PickupTraps(), 5);
  if (Bait) report(gm->PickupBait(), 8);
  // Handled apart from the others because its tutorial step also requires the tutorial to be
  // running and hides an interface element first.
  if (Goggle) {
    const bool added = gm->PickupGoggle();
    if (added && tutorial && Constants::GameplayTutorialRunning()) {
      if (engine::Component* t = Guarded::Find("GameplayTutorial")) {
        engine::Variant slots;
        // Entry 19 exists only in a list of at least 20, hence the size test; if the field is
        // missing or of another type, just the hiding is skipped.
        if (Guarded::GetField(*t, "ui", slots) && slots.isList() && slots.asList().size() > 19)
          if (auto* g = dynamic_cast<engine::GameObject*>(slots.asList()[19].asObject())) g->SetActive(false);
      }
      Guarded::Call("GameplayTutorial", "NextTutorial", {6});
    }
    PlayPickupSound(added ? pickupSound : fullSound, transform().position());
  }
}
