#include "engine/render/Lighting.h"

#include <cmath>

#include "engine/render/ColorField.h"

namespace engine {

std::string EnumNames<LightType>::name(int v) {
  switch (v) {
    case 0: return "Spot";
    case 1: return "Directional";
    case 2: return "Point";
    case 3: return "Area";
  }
  return std::to_string(v);
}

std::string EnumNames<LightShadows>::name(int v) {
  switch (v) {
    case 0: return "None";
    case 1: return "Hard";
    case 2: return "Soft";
  }
  return std::to_string(v);
}

void Light::Reflect(TypeBuilder<Light>& t) {
  t.field("type", &Light::type);
  t.field("intensity", &Light::intensity);
  t.field("shadows", &Light::shadows);
  t.field("shadowStrength", &Light::shadowStrength);
  t.field("range", &Light::range);
  t.field("spotAngle", &Light::spotAngle);
  t.property("color", [](const Light& l) { return ColorToList(l.color); });
  t.property("enabled", [](const Light& l) { return l.enabled(); });
}

RenderSettings& RenderSettings::current() { return World::Current().system<RenderSettings>(); }

float RenderSettings::FogAmount(float distance) const {
  if (!fog) return 0;
  const float d = distance < 0 ? 0 : distance;
  switch (fogMode) {
    case FogMode::Linear: {
      const float span = fogEndDistance - fogStartDistance;
      if (span <= 1e-6f) return d >= fogEndDistance ? 1.0f : 0.0f;
      return Mathf::Clamp01((d - fogStartDistance) / span);
    }
    case FogMode::Exponential: return Mathf::Clamp01(1.0f - std::exp(-fogDensity * d));
    case FogMode::ExponentialSquared: {
      const float k = fogDensity * d;
      return Mathf::Clamp01(1.0f - std::exp(-k * k));
    }
  }
  return 0;
}

}  // namespace engine
