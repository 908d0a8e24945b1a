#pragma once
// The notice a player sees while the link to the room service is down in a match: shown while
// the room client takes the place back after a lost connection, hidden again when it is back
// (or when the room is left).

#include "engine/core/TypeInfo.h"

class ReconnectingNotice : public engine::Component {
  HUNT_COMPONENT(ReconnectingNotice)

 public:
  engine::Ref<engine::GameObject> notice;

  void Update() override;

  static void Reflect(engine::TypeBuilder<ReconnectingNotice>& t);
};
