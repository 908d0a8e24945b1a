/*
 * Keeps the player's health, hunger and thirst, and handles dying, reviving, using items and
 * zooming. Each Update first advances the needs, whose damage goes through ApplyDamage like any
 * other hit, then refreshes the aimed object, and only for a living player acts on the frame read
 * by FPSInput. Death runs through Die, which sets the dead flag that most operations test, and
 * Revive clears it. Zooming borrows the camera's field of view and gives it back when it ends.
 */
#include "kits/fps/FPSPlayer.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Log.h"
#include "engine/core/Time.h"
#include "engine/render/Camera.h"
#include "kits/common/KitHooks.h"
#include "kits/common/Sound.h"
#include "kits/common/Tuning.h"
#include "kits/fps/FPSInput.h"
#include "kits/fps/FPSWalker.h"
#include "kits/fps/PlayerWeapons.h"
#include "kits/fps/WeaponBehavior.h"

namespace kits {

using engine::Vector3;

void FPSPlayer::Reflect(engine::TypeBuilder<FPSPlayer>& t) {
  t.field("hitPoints", &FPSPlayer::hitPoints);
  t.field("maximumHitPoints", &FPSPlayer::maximumHitPoints);
  t.field("hungerPoints", &FPSPlayer::hungerPoints);
  t.field("usePlayerHunger", &FPSPlayer::usePlayerHunger);
  t.field("thirstPoints", &FPSPlayer::thirstPoints);
  t.field("usePlayerThirst", &FPSPlayer::usePlayerThirst);
  t.field("useTuning", &FPSPlayer::useTuning);
  t.field("maximumHungerPoints", &FPSPlayer::maximumHungerPoints);
  t.field("maximumThirstPoints", &FPSPlayer::maximumThirstPoints);
  t.field("hungerPerSecond", &FPSPlayer::hungerPerSecond);
  t.field("thirstPerSecond", &FPSPlayer::thirstPerSecond);
  t.field("starvationDamagePerSecond", &FPSPlayer::starvationDamagePerSecond);
  t.field("dehydrationDamagePerSecond", &FPSPlayer::dehydrationDamagePerSecond);
  t.field("reachDistance", &FPSPlayer::reachDistance);
  t.field("team", &FPSPlayer::team);
  t.field("dead", &FPSPlayer::dead);
  t.field("zoomed", &FPSPlayer::zoomed);
  t.field("playerCamera", &FPSPlayer::playerCamera);
  t.field("weapons", &FPSPlayer::weapons);
  t.field("scopeObject", &FPSPlayer::scopeObject);
  t.field("screenCanvas", &FPSPlayer::screenCanvas);
  t.field("reachLayers", &FPSPlayer::reachLayers);
  t.field("aimedObject", &FPSPlayer::aimedObject);
  t.field("dieSound", &FPSPlayer::dieSound);
  t.field("painSound", &FPSPlayer::painSound);
  t.field("healSound", &FPSPlayer::healSound);
  // The full forms, and the short ones that scene bindings and the scenario runner use.
  t.method("ApplyDamage", &FPSPlayer::ApplyDamage);
  t.method("ApplyDamage", 1, [](FPSPlayer& p, const std::vector<engine::Variant>& a) {
    // An argument that isn't a number makes the call report failure and leaves the player unhurt.
    if (!a[0].isNumber()) return false;
    p.ApplyDamage(a[0].asFloat());
    return true;
  });
  t.method("HealPlayer", &FPSPlayer::HealPlayer);
  t.method("HealPlayer", 1, [](FPSPlayer& p, const std::vector<engine::Variant>& a) {
    if (!a[0].isNumber()) return false;
    p.HealPlayer(a[0].asFloat());
    return true;
  });
  t.method("RemoveHunger", &FPSPlayer::RemoveHunger);
  t.method("RemoveThirst", &FPSPlayer::RemoveThirst);
  t.method("Die", &FPSPlayer::Die);
  t.method("Revive", &FPSPlayer::Revive);
  t.method("UseItem", &FPSPlayer::UseItem);
  t.method("SetZoom", &FPSPlayer::SetZoom);
  t.method("ToggleZoom", &FPSPlayer::ToggleZoom);
}

void FPSPlayer::Awake() {
  if (useTuning) {
    const PlayerTuning& p = Tuning::Current().player;
    maximumHitPoints = p.maximumHitPoints;
    // A lower starting health is kept, one above the tuned maximum is cut to it, and zero or less
    // becomes full health, so a tuned player doesn't start with no points.
    hitPoints = std::min(hitPoints, maximumHitPoints);
    if (hitPoints <= 0) hitPoints = maximumHitPoints;
    maximumHungerPoints = p.maximumHungerPoints;
    maximumThirstPoints = p.maximumThirstPoints;
    hungerPerSecond = p.hungerPerSecond;
    thirstPerSecond = p.thirstPerSecond;
    starvationDamagePerSecond = p.starvationDamagePerSecond;
    dehydrationDamagePerSecond = p.dehydrationDamagePerSecond;
    reachDistance = p.reachDistance;
  }
}

void FPSPlayer::Start() {
  if (!playerCamera) {
    if (auto* cam = GetComponentInChildren<engine::Camera>(true)) playerCamera = &cam->gameObject();
  }
  if (!weapons) {
    // The weapon set sits on the rig or beside it under the avatar's root.
    weapons = GetComponentInChildren<PlayerWeapons>(true);
    if (!weapons) weapons = transform().root().gameObject().GetComponentInChildren<PlayerWeapons>(true);
  }
  // The back link is filled only when empty, so an owner that was already set is kept.
  if (weapons && !weapons->player) weapons->player = this;
}

FPSWalker* FPSPlayer::walker() const { return GetComponent<FPSWalker>(); }
FPSInput* FPSPlayer::input() const { return GetComponent<FPSInput>(); }

// The camera gives the eye point; without one it is the walker's eye height above the object, and
// without a walker the object's own position.
Vector3 FPSPlayer::EyePosition() const {
  if (playerCamera) return playerCamera->transform().position();
  if (auto* w = walker()) return transform().position() + Vector3{0, w->eyeHeight(), 0};
  return transform().position();
}

Vector3 FPSPlayer::LookDirection() const {
  return playerCamera ? playerCamera->transform().forward() : transform().forward();
}

void FPSPlayer::Play(const std::string& clip) const { PlaySoundAt(clip, transform().position()); }

void FPSPlayer::ApplyDamage(float amount, engine::Transform* attackerTransform, bool isMeleeHit,
                            net::Player* attackingPlayer) {
  // Written as a negated comparison so that NaN is refused along with zero and negative amounts.
  if (dead || !(amount > 0)) return;
  hitPoints = std::max(0.0f, hitPoints - amount);
  Play(painSound);
  // Built after the subtraction, so the steps see the health left, not the health before the hit.
  PlayerDamage d{amount, attackerTransform, isMeleeHit, attackingPlayer, hitPoints};
  damageSteps.Invoke(*this, d);
  // Health is read again after the steps, so a step that heals can prevent the death, and one that
  // already called Die doesn't cause a second credit. Less than one point counts as dead: 10
  // points minus a hit of 9.5 leaves 0.5 and kills.
  if (hitPoints < 1 && !dead) {
    if (attackingPlayer) {
      auto& credit = KitHooks::Get().creditKill;
      if (credit) credit(attackingPlayer);
    }
    Die();
  }
}

void FPSPlayer::HealPlayer(float amount, bool isHungerThirstHeal) {
  if (dead || !(amount > 0)) return;
  hitPoints = std::min(maximumHitPoints, hitPoints + amount);
  if (!isHungerThirstHeal) Play(healSound);
}

void FPSPlayer::RemoveHunger(float amount) {
  // Uses the same one-point limit as death in ApplyDamage, so a player at that limit gets no
  // relief.
  if (hitPoints < 1 || !(amount > 0)) return;
  hungerPoints = std::max(0.0f, hungerPoints - amount);
}

void FPSPlayer::RemoveThirst(float amount) {
  if (hitPoints < 1 || !(amount > 0)) return;
  thirstPoints = std::max(0.0f, thirstPoints - amount);
}

void FPSPlayer::Die() {
  if (dead) return;
  // Set before anything else runs, so a death step that hurts the player or calls Die again
  // returns at once.
  dead = true;
  // Removes a leftover fraction, such as 0.5, so a dead player shows no health.
  hitPoints = std::min(hitPoints, 0.0f);
  Play(dieSound);
  if (auto* w = walker()) w->StopMovement();
  if (auto* in = input()) in->inputEnabled = false;
  // Ending a zoom is allowed for a dead player; only starting one is refused.
  SetZoom(false);
  deathSteps.Invoke(*this);
}

// Undoes what Die switched off, the walker and the input, and starts with full health and no
// hunger or thirst. The zoom stays off because Die ended it.
void FPSPlayer::Revive() {
  dead = false;
  hitPoints = maximumHitPoints;
  hungerPoints = 0;
  thirstPoints = 0;
  if (auto* w = walker()) w->ResumeMovement();
  if (auto* in = input()) in->inputEnabled = true;
}

void FPSPlayer::TickNeeds(float dt) {
  if (dead) return;
  float hurt = 0;
  if (usePlayerHunger) {
    // Tested before the need grows, so damage begins on the update after the maximum is reached.
    // Hunger and thirst add up when both are full.
    if (hungerPoints >= maximumHungerPoints) hurt += starvationDamagePerSecond * dt;
    hungerPoints = std::min(maximumHungerPoints, hungerPoints + hungerPerSecond * dt);
  }
  if (usePlayerThirst) {
    if (thirstPoints >= maximumThirstPoints) hurt += dehydrationDamagePerSecond * dt;
    thirstPoints = std::min(maximumThirstPoints, thirstPoints + thirstPerSecond * dt);
  }
  needsDebt_ += hurt;
  // Damage is saved up and applied in whole points, because each ApplyDamage call plays the pain
  // sound and runs the damage steps. With 0.6 saved and 0.5 added, the sum of 1.1 deals 1 point
  // and carries 0.1 over.
  if (needsDebt_ >= 1) {
    float whole = std::floor(needsDebt_);
    needsDebt_ -= whole;
    ApplyDamage(whole);
  }
}

bool FPSPlayer::ReachRaycast(engine::RaycastHit& hit, float extraDistance) const {
  return engine::Physics::Raycast(EyePosition(), LookDirection(), hit, reachDistance + extraDistance, reachLayers,
                                  engine::QueryTriggerInteraction::Collide);
}

void FPSPlayer::UpdateAim() {
  engine::RaycastHit hit;
  // Nothing within reach gives null, so looking away from an object also counts as a change and
  // the steps receive null. They don't run while the aim stays on the same object.
  engine::GameObject* now = ReachRaycast(hit) ? hit.gameObject() : nullptr;
  if (now != aimedObject.get()) {
    aimedObject = now;
    onAimChanged.Invoke(*this, now);
  }
}

// Calls PickUpItem on every component of the object in reach that has such a method, and returns
// true if at least one call went through.
bool FPSPlayer::UseItem() {
  if (dead) return false;
  engine::RaycastHit hit;
  if (!ReachRaycast(hit)) return false;
  engine::GameObject* target = hit.gameObject();
  bool told = false;
  // Components are copied first: a pickup may remove itself while it is told.
  std::vector<engine::Ref<engine::Component>> parts;
  for (const auto& c : target->components()) parts.emplace_back(c.get());
  engine::Ref<engine::GameObject> self(&gameObject());
  const std::vector<engine::Variant> withUser{static_cast<engine::Object*>(self.get())}, none;
  for (auto& part : parts) {
    engine::Component* c = part.get();
    // The reference is checked on each turn because an earlier pickup may have destroyed this
    // component.
    if (!c || c->typeInfo().findMethods("PickUpItem").empty()) continue;
    // The form that takes the user when the component has one, else the one without.
    const engine::TypeInfo& type = c->typeInfo();
    const bool takesUser = type.resolve("PickUpItem", withUser, false) != nullptr;
    std::string error;
    if (type.Invoke(*c, "PickUpItem", takesUser ? withUser : none, nullptr, &error))
      told = true;
    else
      engine::Debug::LogWarning("PickUpItem of " + std::string(c->typeName()) + " refused: " + error);
  }
  return told;
}

void FPSPlayer::SetZoom(bool on) {
  engine::Camera* cam = playerCamera ? playerCamera->GetComponent<engine::Camera>() : nullptr;
  WeaponBehavior* w = weapons ? weapons->CurrentWeaponBehavior() : nullptr;
  // Zooming in needs a living player and a weapon with a positive zoom field of view. Zooming out
  // skips these tests, so it works after death or once the weapon is gone.
  if (on && (dead || !w || w->zoomFieldOfView <= 0)) return;
  // Without this, a second zoom-in would store the zoomed field of view as the normal one, and
  // zooming out could not restore the view.
  if (on == zoomed) return;
  zoomed = on;
  if (cam) {
    if (on) {
      normalFieldOfView_ = cam->fieldOfView;
      cam->fieldOfView = w->zoomFieldOfView;
    } else if (normalFieldOfView_ > 0) {
      cam->fieldOfView = normalFieldOfView_;
    }
  }
  // The scope shows only for weapons that use one, and zooming out hides it whatever the weapon.
  if (scopeObject) scopeObject->SetActive(on && w && w->useScope);
}

void FPSPlayer::Update() {
  float dt = engine::Time::deltaTime();
  TickNeeds(dt);
  UpdateAim();
  // Tested after the needs have run, since starvation or thirst may have killed the player in this
  // very update; the aim is still refreshed for a dead player.
  if (dead) return;
  if (auto* in = input()) {
    const InputFrame& f = in->frame();
    if (f.usePressed) UseItem();
    if (f.zoomPressed) ToggleZoom();
  }
  // A weapon change ends a zoom.
  if (zoomed && weapons && weapons->switching) SetZoom(false);
}

}  // namespace kits
