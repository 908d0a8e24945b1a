#pragma once
// The camera of a dead player who spectates: created on that client only (GameManager::
// Spactate). The HUD's spectate stick moves it over the map at `speed`, keeping it `height`
// above the ground; it looks where it goes.

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"

namespace engine {
class Joystick;
}

class SpectatorCamera : public engine::Component {
  HUNT_COMPONENT(SpectatorCamera)
 public:
  static void Reflect(engine::TypeBuilder<SpectatorCamera>& t);

  engine::Ref<engine::Joystick> stick;
  float speed = 8;
  float height = 6;

  void Start() override;
  void Update() override;
};
