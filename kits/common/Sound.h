#pragma once
// Positional one-shot sounds of the kits, by clip name (an empty name plays nothing; a clip the
// world does not know yet is registered with a length of one second).

#include <string_view>

#include "engine/math/Math.h"

namespace kits {

void PlaySoundAt(std::string_view clip, engine::Vector3 position, float volume = 1.0f);

}  // namespace kits
