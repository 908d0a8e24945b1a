#pragma once
// Colour helpers of the render models.

#include "engine/math/Math.h"

namespace engine {

/// Component-wise product (tinting).
inline Color MultiplyColor(Color a, Color b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

}  // namespace engine
