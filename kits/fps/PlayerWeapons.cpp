/*
 * Keeps one weapon of an ordered list active and turns the player's buttons into calls on it.
 * Update aims, then cycles, reloads and fires, in that order. Selections go through SelectWeapon,
 * which switches at once or starts SelectRoutine; `switching` holds fire until that routine ends.
 * What may be selected rests on each weapon's `haveWeapon`, while `totalWeapons` is a separate
 * count, right only after UpdateTotalWeapons.
 */
#include "kits/fps/PlayerWeapons.h"

#include <fmt/format.h>

#include "engine/core/Log.h"
#include "kits/fps/FPSInput.h"
#include "kits/fps/FPSPlayer.h"
#include "kits/fps/WeaponBehavior.h"

namespace kits {

void PlayerWeapons::Reflect(engine::TypeBuilder<PlayerWeapons>& t) {
  t.field("weaponOrder", &PlayerWeapons::weaponOrder);
  t.field("currentWeapon", &PlayerWeapons::currentWeapon);
  t.field("totalWeapons", &PlayerWeapons::totalWeapons);
  t.field("switchTime", &PlayerWeapons::switchTime);
  t.field("switching", &PlayerWeapons::switching);
  t.field("player", &PlayerWeapons::player);
  t.field("aimObject", &PlayerWeapons::aimObject);
  t.method("SelectWeapon", &PlayerWeapons::SelectWeapon);
  // A default argument is not part of a method's type, so calls by name with a slot alone need
  // this form.
  t.method("SelectWeapon", 1, [](PlayerWeapons& w, const std::vector<engine::Variant>& a) {
    if (!a[0].isInt()) return false;
    return w.SelectWeapon(a[0].asInt(), false);
  });
  t.method("UpdateTotalWeapons", &PlayerWeapons::UpdateTotalWeapons);
  t.method("CycleWeapon", &PlayerWeapons::CycleWeapon);
  t.method("SetCarried", &PlayerWeapons::SetCarried);
  t.method("FireCurrent", &PlayerWeapons::FireCurrent);
}

WeaponBehavior* PlayerWeapons::WeaponAt(int slot) const {
  if (slot < 0 || slot >= slotCount()) return nullptr;
  engine::GameObject* g = weaponOrder[static_cast<std::size_t>(slot)].get();
  return g ? g->GetComponent<WeaponBehavior>() : nullptr;
}

void PlayerWeapons::Awake() {
  // Slot 0 is the empty hands, which a player always has until the game says otherwise.
  if (auto* hands = WeaponAt(0)) hands->unarmed = true;
}

void PlayerWeapons::Start() {
  // The player must be known before the lines below: the aim object and the weapons' owner come
  // from it.
  if (!player) player = GetComponentInParent<FPSPlayer>();
  if (!player) player = transform().root().gameObject().GetComponentInChildren<FPSPlayer>(true);
  if (!aimObject && player) aimObject = player->playerCamera;
  for (int i = 0; i < slotCount(); ++i)
    if (auto* w = WeaponAt(i)) w->SetOwner(player ? &player->gameObject() : &gameObject(), true);
  // A selection made before Start may still be waiting; its routine shows the weapon itself.
  if (!switching) ShowOnly(currentWeapon);
  UpdateTotalWeapons();
}

// A slot outside the list, such as -1, hides them all.
void PlayerWeapons::ShowOnly(int slot) {
  for (int i = 0; i < slotCount(); ++i)
    if (engine::GameObject* g = weaponOrder[static_cast<std::size_t>(i)].get()) g->SetActive(i == slot);
}

bool PlayerWeapons::SetCarried(int slot, bool carried) {
  WeaponBehavior* w = WeaponAt(slot);
  if (!w) {
    engine::Debug::LogWarning(fmt::format("Weapon set: no weapon in slot {} (it has {} slots)", slot, slotCount()));
    return false;
  }
  // Neither recounts `totalWeapons` nor changes the weapon in hand; callers follow with
  // UpdateTotalWeapons or a selection.
  w->haveWeapon = carried;
  return true;
}

void PlayerWeapons::UpdateTotalWeapons() {
  int n = 0;
  for (int i = 1; i < slotCount(); ++i)
    if (auto* w = WeaponAt(i); w && w->haveWeapon) ++n;
  totalWeapons = n;
}

bool PlayerWeapons::SelectWeapon(int slot, bool isOffhandThrow) {
  WeaponBehavior* w = WeaponAt(slot);
  if (!w) {
    engine::Debug::LogWarning(fmt::format("Weapon set: cannot select slot {} (it has {} slots)", slot, slotCount()));
    return false;
  }
  if (slot != 0 && !w->haveWeapon) {
    engine::Debug::LogWarning(fmt::format("Weapon set: cannot select slot {} ({}): not carried", slot, w->weaponName));
    return false;
  }
  // A stopped routine never clears `switching` or runs the selection steps; both paths below set
  // the flag anew.
  StopCoroutine("SelectRoutine");
  const int previous = currentWeapon;
  // Changes before the wait, so CycleWeapon goes on from the new slot even while its weapon is
  // still hidden.
  currentWeapon = slot;
  // Choosing the same slot again during its wait lands here too and takes the weapon out at once.
  if (isOffhandThrow || previous == slot || switchTime <= 0 || !gameObject().activeInHierarchy()) {
    switching = false;
    ShowOnly(slot);
    onWeaponSelected.Invoke(*this, slot);
    return true;
  }
  StartCoroutine("SelectRoutine", SelectRoutine(slot, isOffhandThrow));
  return true;
}

engine::Routine PlayerWeapons::SelectRoutine(int slot, bool /*offhand*/) {
  switching = true;
  ShowOnly(-1);  // put the weapon in hand away
  co_await engine::WaitForSeconds(switchTime);
  ShowOnly(slot);
  // Cleared before the steps run, so a step may already fire the new weapon.
  switching = false;
  onWeaponSelected.Invoke(*this, slot);
}

void PlayerWeapons::CycleWeapon() {
  int n = slotCount();
  if (n == 0) return;
  for (int i = 1; i < n; ++i) {
    // With 4 slots and slot 2 in hand this tries 3, passes over 0, then tries 1; the slot in hand
    // is not tried.
    int s = (currentWeapon + i) % n;
    if (s == 0) continue;
    if (auto* w = WeaponAt(s); w && w->haveWeapon) {
      SelectWeapon(s);
      return;
    }
  }
  // The only weapon stays in hand; with none carried, the hands.
  WeaponBehavior* inHand = CurrentWeaponBehavior();
  if (currentWeapon != 0 && !(inHand && inHand->haveWeapon)) SelectWeapon(0);
}

void PlayerWeapons::AimWeapons() {
  engine::Vector3 origin, dir;
  if (aimObject) {
    origin = aimObject->transform().position();
    dir = aimObject->transform().forward();
  } else if (player) {
    origin = player->EyePosition();
    dir = player->LookDirection();
  } else {
    // With neither a camera nor a player the weapon keeps its last aim.
    return;
  }
  if (auto* w = CurrentWeaponBehavior()) w->AimFrom(origin, dir);
}

bool PlayerWeapons::FireCurrent() {
  // During a switch `currentWeapon` already names a weapon not yet taken out, so firing waits.
  if (switching || (player && player->dead)) return false;
  WeaponBehavior* w = CurrentWeaponBehavior();
  if (!w) return false;
  // Aims again, because Update may just have cycled to another weapon, and callers may fire
  // outside Update.
  AimWeapons();
  return w->Fire();
}

void PlayerWeapons::Update() {
  AimWeapons();
  if (!player || player->dead) return;
  FPSInput* in = player->input();
  if (!in) return;
  const InputFrame& f = in->frame();
  // Cycling comes first, so a reload pressed in the same frame goes to the newly chosen weapon.
  if (f.switchWeaponPressed) CycleWeapon();
  if (f.reloadPressed)
    if (auto* w = CurrentWeaponBehavior()) w->Reload();
  if (f.fire) FireCurrent();
}

}  // namespace kits
