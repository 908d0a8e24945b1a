#pragma once
// Colours as bound fields: a list of four floats (r, g, b, a), read and set by name.

#include <vector>

#include "engine/math/Math.h"

namespace engine {

inline std::vector<float> ColorToList(Color c) { return {c.r, c.g, c.b, c.a}; }

/// Component-wise product (tinting).
inline Color MultiplyColor(Color a, Color b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

}  // namespace engine
