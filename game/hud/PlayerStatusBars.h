#pragma once
// The HUD's bars of the local player: health (the share of full health left), hunger and thirst
// (how far each has grown towards its maximum, where it starts to hurt). They follow the shooter
// kit's player of the local avatar every frame; with no avatar, or a dead one, health reads 0
// and hunger and thirst keep their last values. A bar whose image is not set is skipped.

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"

namespace engine {
class Image;
}

class PlayerStatusBars : public engine::Component {
  HUNT_COMPONENT(PlayerStatusBars)
 public:
  static void Reflect(engine::TypeBuilder<PlayerStatusBars>& t);

  engine::Ref<engine::Image> healthFill, hungerFill, thirstFill;

  void LateUpdate() override;
};
