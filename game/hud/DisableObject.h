#pragma once
// An object that hides itself: each time it is shown, it is deactivated `seconds` later (scaled
// game time). Showing it again before then starts the time over.

#include "engine/core/TypeInfo.h"

class DisableObject : public engine::Component {
  HUNT_COMPONENT(DisableObject)

 public:
  float seconds = 0;

  void OnEnable() override;

  static void Reflect(engine::TypeBuilder<DisableObject>& t);
};
