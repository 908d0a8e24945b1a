#pragma once
// A spawn-point marker: players (or creatures) of `m_Team` start at its position. The match
// controller keeps the markers of each side in its spawn lists (set in the scene, or through
// GameManager::RegisterSpawnPoint).

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "game/match/Team.h"

class SpawnPoint : public engine::Component {
  HUNT_COMPONENT(SpawnPoint)
 public:
  static void Reflect(engine::TypeBuilder<SpawnPoint>& t) { t.field("m_Team", &SpawnPoint::m_Team); }

  Team m_Team = Team::None;
};
