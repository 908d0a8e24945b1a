#pragma once
// The name tag of a player's third-person body: the player's name drawn in the screen overlay
// above the body's head while the body is in front of the camera and within `hideDistance`.
// The avatar gives it the nick name ("RPC_SetTeam") and switches it on for the other players'
// bodies and off for the player's own; "D av Arozure" switches every tag off once the creature
// player is chosen.

#include <string>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"

class PlayerNameTag : public engine::Component {
  HUNT_COMPONENT(PlayerNameTag)
 public:
  static void Reflect(engine::TypeBuilder<PlayerNameTag>& t);

  std::string m_PlayerName;
  /// Height of the drawn point above the body's position.
  float headHeight = 2.1f;
  float hideDistance = 60;

  void SetName(std::string name) { m_PlayerName = std::move(name); }

  void OnGUI() override;
};
