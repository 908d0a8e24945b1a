#pragma once
// A player's scoreboard in the room ("Kills", "Deaths", "Score") and how players and modes are
// named on screen.

#include <optional>
#include <string>
#include <string_view>

#include "game/profile/GameMode.h"

class PlayerProperties {
 public:
  PlayerProperties() = delete;

  /// "<b>{role}</b> {nick}" when the player carries a "UserRole" (given here as its text),
  /// else the bare nick name.
  static std::string NickNameAndRole(std::string_view nickName, const std::optional<std::string>& roleText);
  /// The display name of a room-level mode: COOPS → "Co-op", IAMRUZEZUV → "D av Arozure";
  /// any other value as decimal text.
  static std::string GetName(GameMode mode);
};
