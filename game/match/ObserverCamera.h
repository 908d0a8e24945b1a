#pragma once
// The camera of a dead player who watches the rest of the match: created on that client only
// (GameManager::Spactate). The HUD's watching stick moves it over the map at `speed`, keeping it
// `height` above the ground; it looks where it goes.

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"

namespace engine {
class Joystick;
}

class ObserverCamera : public engine::Component {
  HUNT_COMPONENT(ObserverCamera)
 public:
  static void Reflect(engine::TypeBuilder<ObserverCamera>& t);

  engine::Ref<engine::Joystick> stick;
  float speed = 8;
  float height = 6;

  void Start() override;
  void Update() override;
};
