#pragma once
// One weapon that the match places in the world when it starts: the HUD's `startWeapons` list
// names these markers. The weapon is the template `allWeaponsInGame[weaponIndex]` of the HUD,
// placed at `startPosition` (the marker's own object when unset).

#include <string>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"

class StartWeapons : public engine::Component {
  HUNT_COMPONENT(StartWeapons)
 public:
  static void Reflect(engine::TypeBuilder<StartWeapons>& t) {
    t.field("weaponName", &StartWeapons::weaponName);
    t.field("weaponIndex", &StartWeapons::weaponIndex);
    t.field("startPosition", &StartWeapons::startPosition);
  }

  std::string weaponName;
  int weaponIndex = 0;
  engine::Ref<engine::GameObject> startPosition;

  engine::Transform& Where() { return startPosition ? startPosition->transform() : transform(); }
};
