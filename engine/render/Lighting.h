#pragma once
// Lights and the per-world render settings (fog, ambient light, sky), as observable state.
//
// RenderSettings::current() is the current world's settings; each world starts with fog off,
// ExponentialSquared fog of density 0.01 (linear range 0..300), a skybox-lit ambient and the
// sky, equator and ground colours below. ambientLight is the sky colour under another name.

#include <string>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"

namespace engine {

enum class LightType { Spot = 0, Directional = 1, Point = 2, Area = 3 };
enum class LightShadows { None = 0, Hard = 1, Soft = 2 };
enum class FogMode { Linear = 1, Exponential = 2, ExponentialSquared = 3 };
enum class AmbientMode { Skybox = 0, Trilight = 1, Flat = 3, Custom = 4 };

template <>
struct EnumNames<LightType> {
  static const EnumType& type();
};
template <>
struct EnumNames<LightShadows> {
  static const EnumType& type();
};
template <>
struct EnumNames<FogMode> {
  static const EnumType& type();
};
template <>
struct EnumNames<AmbientMode> {
  static const EnumType& type();
};

class Light : public Component {
  HUNT_COMPONENT(Light)
 public:
  static void Reflect(TypeBuilder<Light>& t);
  LightType type = LightType::Directional;
  Color color = Color::white();
  float intensity = 1;
  LightShadows shadows = LightShadows::None;
  float shadowStrength = 1;
  /// Reach of point and spot lights, in world units.
  float range = 10;
  /// Cone of spot lights, in degrees.
  float spotAngle = 30;
};

class RenderSettings : public WorldSystem {
 public:
  explicit RenderSettings(World&) {}
  /// The current world's settings.
  static RenderSettings& current();

  bool fog = false;
  Color fogColor{0.5f, 0.5f, 0.5f, 1.0f};
  FogMode fogMode = FogMode::ExponentialSquared;
  float fogDensity = 0.01f;
  float fogStartDistance = 0;
  float fogEndDistance = 300;

  AmbientMode ambientMode = AmbientMode::Skybox;
  Color ambientSkyColor{0.212f, 0.227f, 0.259f, 1.0f};
  Color ambientEquatorColor{0.114f, 0.125f, 0.133f, 1.0f};
  Color ambientGroundColor{0.047f, 0.043f, 0.035f, 1.0f};
  float ambientIntensity = 1;
  /// Name of the sky material.
  std::string skybox = "Default-Skybox";

  Color ambientLight() const { return ambientSkyColor; }
  void setAmbientLight(Color c) { ambientSkyColor = c; }

  /// How much fog covers a point at this distance: 0 (clear) to 1 (only fog); 0 with fog off.
  /// Linear: (d - start) / (end - start); Exponential: 1 - e^(-density d);
  /// ExponentialSquared: 1 - e^(-(density d)^2).
  float FogAmount(float distance) const;
};

/// A scene's fog, ambient light and sky: copied into the world's RenderSettings each time the
/// component is enabled (a scene's data holds one, so that loading the scene sets them).
class SceneRenderSettings : public Component {
  HUNT_COMPONENT(SceneRenderSettings)
 public:
  static void Reflect(TypeBuilder<SceneRenderSettings>& t);

  bool fog = false;
  Color fogColor{0.5f, 0.5f, 0.5f, 1.0f};
  FogMode fogMode = FogMode::ExponentialSquared;
  float fogDensity = 0.01f;
  float fogStartDistance = 0;
  float fogEndDistance = 300;
  AmbientMode ambientMode = AmbientMode::Skybox;
  Color ambientSkyColor{0.212f, 0.227f, 0.259f, 1.0f};
  Color ambientEquatorColor{0.114f, 0.125f, 0.133f, 1.0f};
  Color ambientGroundColor{0.047f, 0.043f, 0.035f, 1.0f};
  float ambientIntensity = 1;
  std::string skybox = "Default-Skybox";

  /// Copies the fields into the world's settings.
  void Apply();
  void OnEnable() override { Apply(); }
};

}  // namespace engine
