/*
 * Converts team values to names and back, and lists them for reflection.
 */
#include "game/match/Team.h"

std::string TeamName(Team team) {
  switch (team) {
    case Team::None: return "None";
    case Team::FPS: return "FPS";
    case Team::RUZEZUV: return "RUZEZUV";
  }
  // Reached only by values outside the enum: 7 gives "7", which TeamFromName reads as None.
  return std::to_string(static_cast<int>(team));
}

Team TeamFromName(std::string_view name) {
  if (name == "FPS") return Team::FPS;
  if (name == "RUZEZUV") return Team::RUZEZUV;
  return Team::None;
}

const engine::EnumType& engine::EnumNames<Team>::type() {
  static const EnumType t{"Team", {{"None", 0}, {"FPS", 1}, {"RUZEZUV", 2}}};
  return t;
}
