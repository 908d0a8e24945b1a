/*
 * Gives the lighting enums their reflected names, publishes light and scene settings, and computes
 * fog coverage. A SceneRenderSettings component holds a scene's values and copies them into the
 * world's single RenderSettings when enabled; FogAmount then reads that shared copy, not the
 * component.
 */
#include "engine/render/Lighting.h"

#include <cmath>

#include "engine/render/ColorField.h"

namespace engine {

const EnumType& EnumNames<LightType>::type() {
  // The numbers must match the enumerators in Lighting.h. The table is a function-local static,
  // built on the first call, so the returned reference stays valid.
  static const EnumType t{"LightType", {{"Spot", 0}, {"Directional", 1}, {"Point", 2}, {"Area", 3}}};
  return t;
}

const EnumType& EnumNames<LightShadows>::type() {
  static const EnumType t{"LightShadows", {{"None", 0}, {"Hard", 1}, {"Soft", 2}}};
  return t;
}

const EnumType& EnumNames<FogMode>::type() {
  // Starts at 1, as FogMode has no enumerator with value 0.
  static const EnumType t{"FogMode", {{"Linear", 1}, {"Exponential", 2}, {"ExponentialSquared", 3}}};
  return t;
}

const EnumType& EnumNames<AmbientMode>::type() {
  // The value 2 is skipped here just as in AmbientMode.
  static const EnumType t{"AmbientMode", {{"Skybox", 0}, {"Trilight", 1}, {"Flat", 3}, {"Custom", 4}}};
  return t;
}

void Light::Reflect(TypeBuilder<Light>& t) {
  t.field("type", &Light::type);
  t.field("intensity", &Light::intensity);
  t.field("shadows", &Light::shadows);
  t.field("shadowStrength", &Light::shadowStrength);
  t.field("range", &Light::range);
  t.field("spotAngle", &Light::spotAngle);
  t.field("color", &Light::color);
}

void SceneRenderSettings::Reflect(TypeBuilder<SceneRenderSettings>& t) {
  t.field("fog", &SceneRenderSettings::fog);
  t.field("fogColor", &SceneRenderSettings::fogColor);
  t.field("fogMode", &SceneRenderSettings::fogMode);
  t.field("fogDensity", &SceneRenderSettings::fogDensity);
  t.field("fogStartDistance", &SceneRenderSettings::fogStartDistance);
  t.field("fogEndDistance", &SceneRenderSettings::fogEndDistance);
  t.field("ambientMode", &SceneRenderSettings::ambientMode);
  t.field("ambientSkyColor", &SceneRenderSettings::ambientSkyColor);
  t.field("ambientEquatorColor", &SceneRenderSettings::ambientEquatorColor);
  t.field("ambientGroundColor", &SceneRenderSettings::ambientGroundColor);
  t.field("ambientIntensity", &SceneRenderSettings::ambientIntensity);
  t.field("skybox", &SceneRenderSettings::skybox);
  // Registered as a method so that it can be called by name after fields are changed; editing a
  // field alone doesn't reach the world's settings.
  t.method("Apply", &SceneRenderSettings::Apply);
}

void SceneRenderSettings::Apply() {
  // Overwrites the whole set, so the component applied last wins. Disabling it does not bring back
  // the earlier values. A field added to both classes must be copied here too.
  RenderSettings& s = world().system<RenderSettings>();
  s.fog = fog;
  s.fogColor = fogColor;
  s.fogMode = fogMode;
  s.fogDensity = fogDensity;
  s.fogStartDistance = fogStartDistance;
  s.fogEndDistance = fogEndDistance;
  s.ambientMode = ambientMode;
  s.ambientSkyColor = ambientSkyColor;
  s.ambientEquatorColor = ambientEquatorColor;
  s.ambientGroundColor = ambientGroundColor;
  s.ambientIntensity = ambientIntensity;
  s.skybox = skybox;
}

RenderSettings& RenderSettings::current() { return World::Current().system<RenderSettings>(); }

float RenderSettings::FogAmount(float distance) const {
  if (!fog) return 0;
  // Negative distances count as 0.
  const float d = distance < 0 ? 0 : distance;
  switch (fogMode) {
    case FogMode::Linear: {
      const float span = fogEndDistance - fogStartDistance;
      // An empty or reversed range would divide by zero or flip the ramp, so it becomes a step at
      // the end distance. With start and end both 50, 49 is clear and 50 is full fog.
      if (span <= 1e-6f) return d >= fogEndDistance ? 1.0f : 0.0f;
      // With the default range 0..300, a distance of 75 gives 0.25.
      return Mathf::Clamp01((d - fogStartDistance) / span);
    }
    // Density 0.01 at distance 50 gives 1 - e^-0.5, about 0.39. The clamp turns the negative
    // result of a negative density into 0.
    case FogMode::Exponential: return Mathf::Clamp01(1.0f - std::exp(-fogDensity * d));
    case FogMode::ExponentialSquared: {
      // The same density and distance give k = 0.5 and 1 - e^-0.25, about 0.22, so near points
      // stay clearer than with Exponential.
      const float k = fogDensity * d;
      return Mathf::Clamp01(1.0f - std::exp(-k * k));
    }
  }
  // Reached when fogMode holds a number that is none of the enumerators; the point is then left
  // clear.
  return 0;
}

}  // namespace engine
