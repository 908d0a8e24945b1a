/*
 * Converts room game modes to and from their exact value names, and registers the same two names
 * with the type table.
 */
#include "game/profile/GameMode.h"

#include <fmt/format.h>

std::string GameModeName(GameMode mode) {
  switch (mode) {
    case GameMode::COOPS: return "COOPS";
    case GameMode::IAMRUZEZUV: return "IAMRUZEZUV";
  }
  // A number outside the enum, such as 7, comes out as "7".
  return fmt::format("{}", static_cast<int>(mode));
}

bool TryParseGameMode(std::string_view name, GameMode& out) {
  if (name == "COOPS") {
    out = GameMode::COOPS;
    return true;
  }
  if (name == "IAMRUZEZUV") {
    out = GameMode::IAMRUZEZUV;
    return true;
  }
  return false;
}

const engine::EnumType& engine::EnumNames<GameMode>::type() {
  // The numbers must equal the enum's own values, COOPS 0 and IAMRUZEZUV 1.
  static const EnumType t{"GameMode", {{"COOPS", 0}, {"IAMRUZEZUV", 1}}};
  return t;
}
