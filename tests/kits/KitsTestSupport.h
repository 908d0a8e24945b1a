#pragma once
// Builders shared by the kits' tests: ground, obstacles, a player rig, a creature, a soldier.

#include <string>

#include "engine/physics/Collider.h"
#include "engine/physics/Terrain.h"
#include "kits/common/KitHooks.h"
#include "kits/common/Tuning.h"
#include "tests/engine/physics/PhysicsTestUtil.h"
#include "tests/support/WorldFixture.h"

namespace hunt::test {

/// A world with the built-in tuning (not the asset: tests pin their own numbers).
class KitWorld : public WorldTest {
 protected:
  KitWorld() { kits::Tuning::SetCurrent(kits::Tuning::Defaults()); }
};

/// A flat square of ground, `size` metres a side, centred on the origin, at height `y`.
inline engine::Terrain* FlatGround(float size = 80, float y = 0) {
  return MakeTerrain("Ground", {-size / 2, y, -size / 2}, {size, 10, size}, 33, [](float, float) { return 0.0f; });
}

}  // namespace hunt::test

#include "engine/render/Camera.h"
#include "kits/fps/DamageReceiver.h"
#include "kits/fps/FPSInput.h"
#include "kits/fps/FPSPlayer.h"
#include "kits/fps/FPSWalker.h"
#include "kits/fps/PlayerWeapons.h"
#include "kits/fps/WeaponBehavior.h"

namespace hunt::test {

/// A first-person rig as an avatar carries it: the player object (tagged "Player", with its
/// body capsule, input, movement and player component), its camera, and a weapon set with the
/// empty hands in slot 0 and the given weapons after it.
struct Rig {
  engine::GameObject* root = nullptr;
  kits::FPSPlayer* player = nullptr;
  kits::FPSWalker* walker = nullptr;
  kits::FPSInput* input = nullptr;
  kits::PlayerWeapons* weapons = nullptr;
  kits::DamageReceiver* body = nullptr;
  engine::Camera* camera = nullptr;

  kits::WeaponBehavior* weapon(int slot) const { return weapons->WeaponAt(slot); }
};

struct WeaponSpec {
  std::string name;
  float damage = 10;
  float range = 100;
  int clip = 5;
  int ammo = 10;
  bool carried = true;
};

inline Rig MakeRig(const std::string& name, engine::Vector3 feet, const std::vector<WeaponSpec>& weapons = {}) {
  Rig r;
  r.root = engine::GameObject::Create(name);
  r.root->setTag("Player");
  r.root->transform().setPosition(feet);
  auto* capsule = r.root->AddComponent<engine::CapsuleCollider>();
  capsule->setRadius(0.4f);
  capsule->setHeight(1.8f);
  capsule->setCenter({0, 0.9f, 0});
  r.body = r.root->AddComponent<kits::DamageReceiver>();
  r.input = r.root->AddComponent<kits::FPSInput>();
  r.walker = r.root->AddComponent<kits::FPSWalker>();
  r.player = r.root->AddComponent<kits::FPSPlayer>();
  auto* cam = engine::GameObject::Create("Camera", r.root);
  cam->setTag("MainCamera");
  r.camera = cam->AddComponent<engine::Camera>();
  auto* set = engine::GameObject::Create("Weapons", r.root);
  std::vector<engine::GameObject*> slots;
  auto* hands = engine::GameObject::Create("Hands", set);
  auto* hw = hands->AddComponent<kits::WeaponBehavior>();
  hw->weaponName = "Hands";
  hw->unarmed = true;
  hw->haveWeapon = true;
  slots.push_back(hands);
  for (const WeaponSpec& s : weapons) {
    auto* g = engine::GameObject::Create(s.name, set);
    auto* w = g->AddComponent<kits::WeaponBehavior>();
    w->weaponName = s.name;
    w->damage = s.damage;
    w->range = s.range;
    w->bulletsPerClip = s.clip;
    w->bulletsLeft = s.clip;
    w->ammo = s.ammo;
    w->maxAmmo = 100;
    w->spread = 0;
    w->fireRate = 0.2f;
    w->reloadTime = 1.0f;
    w->haveWeapon = s.carried;
    slots.push_back(g);
  }
  r.weapons = set->AddComponent<kits::PlayerWeapons>();
  for (auto* g : slots) r.weapons->weaponOrder.emplace_back(g);
  r.weapons->switchTime = 0;
  return r;
}

}  // namespace hunt::test
