#pragma once
// The room-level game mode: the value of a room's "GameMode" property is its name.
//
// Not to be confused with Constants::GameMode, the mode of play of this process (which also
// knows the offline single-player hunt).

#include <string>
#include <string_view>

#include "engine/core/TypeInfo.h"

enum class GameMode : int {
  COOPS = 0,       // co-operative hunt of up to four players against three creatures
  IAMRUZEZUV = 1,  // "D av Arozure": one player is the creature, the others hunt him
};

/// "COOPS" or "IAMRUZEZUV"; any other value as decimal text.
std::string GameModeName(GameMode mode);

/// Reads a room's "GameMode" value; false (and `out` untouched) for any other text.
bool TryParseGameMode(std::string_view name, GameMode& out);

/// Fields and operations of this type are known by the value names in the type table.
template <>
struct engine::EnumNames<GameMode> {
  static const EnumType& type();
};
