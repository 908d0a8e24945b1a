#pragma once
// Marks a camera of a player's rig (or the spectator's) as the one the overlays draw with: every
// frame it offers its camera to the match controller's CameraRendered, which keeps the deepest
// active one.

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"

class CameraRenderedMarker : public engine::Component {
  HUNT_COMPONENT(CameraRenderedMarker)
 public:
  static void Reflect(engine::TypeBuilder<CameraRenderedMarker>&) {}
  void LateUpdate() override;
};
