#pragma once
// Builds the map's navigation mesh (kits/nav) when the game scene starts, before anything else
// starts, so that creatures and bots walk it from their first step. The mesh is built from the
// terrain and the solid colliders of the layers in `obstacleMask` (players, creatures and bots
// move and are left out by their layers).

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "engine/physics/Physics.h"

class MapNavigation : public engine::Component {
  HUNT_COMPONENT(MapNavigation)
 public:
  static constexpr int kExecutionOrder = -900;
  static void Reflect(engine::TypeBuilder<MapNavigation>& t);

  int obstacleMask = engine::Physics::AllLayers;
  /// Filled when the mesh is built.
  bool built = false;
  int polygons = 0;

  void Start() override;
};
