#pragma once
// The two sides of a match. Their names ("FPS", "RUZEZUV") are the values of a player's "Team"
// property; the kits know teams only as these numbers (0: none).

#include <string>
#include <string_view>

#include "engine/core/TypeInfo.h"

enum class Team : int {
  None = 0,
  FPS = 1,      // the hunters
  RUZEZUV = 2,  // the creature side
};

/// "None", "FPS", "RUZEZUV"; any other value as decimal text.
std::string TeamName(Team team);
/// "FPS" → FPS, "RUZEZUV" → RUZEZUV, anything else → None.
Team TeamFromName(std::string_view name);

template <>
struct engine::EnumNames<Team> {
  static const EnumType& type();
};
