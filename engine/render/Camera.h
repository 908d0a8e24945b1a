#pragma once
// Cameras and their screen effects, as observable state (the desktop front end renders them).
//
// Projection rules (perspective; the camera's scale is ignored)
// - A point is taken into the camera's space: local = inverse(rotation) x (point - position).
//   Its depth z is local.z, the distance along the camera's forward axis in world units; points
//   behind the camera have a negative depth (and mirrored x, y, as a perspective divide gives).
// - f = 1 / tan(fieldOfView / 2) with the vertical field of view; aspect = width / height.
//   Screen x = (1 + local.x f / (aspect z)) W / 2, screen y = (1 + local.y f / z) H / 2, in
//   pixels with y up from the bottom; W x H is the world's screen size. A point at depth 0 is
//   divided by 1e-6 instead.
// - Viewport coordinates are the same divided by W and H (0..1).
//
// Camera::main() is the enabled camera on an active object tagged "MainCamera" that was
// created first; Camera::current() is the camera the front end is rendering (null otherwise).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"

namespace engine {

struct CameraRay {
  Vector3 origin;
  Vector3 direction;  // unit length
};

class Camera : public Component {
  HUNT_COMPONENT(Camera)
 public:
  static void Reflect(TypeBuilder<Camera>& t);

  /// Vertical field of view in degrees.
  float fieldOfView = 60;
  float nearClipPlane = 0.3f;
  float farClipPlane = 1000;
  /// Cameras render in ascending depth; the higher one draws on top.
  float depth = 0;
  int cullingMask = -1;
  Color backgroundColor{0.19f, 0.30f, 0.47f, 0.0f};

  /// Width / height: the value set, or the world's screen when none is set.
  float aspect() const;
  void setAspect(float a) { aspect_ = a > 0 ? a : 0; }
  void ResetAspect() { aspect_ = 0; }
  int pixelWidth() const;
  int pixelHeight() const;

  Vector3 WorldToScreenPoint(Vector3 world) const;
  Vector3 WorldToViewportPoint(Vector3 world) const;
  /// x, y in pixels (y up), z the distance along the forward axis.
  Vector3 ScreenToWorldPoint(Vector3 screen) const;
  Vector3 ViewportToWorldPoint(Vector3 viewport) const;
  /// The ray from the near plane through a pixel.
  CameraRay ScreenPointToRay(Vector3 screen) const;

  void SetReplacementShader(std::string shader, std::string replacementTag);
  void ResetReplacementShader();
  const std::string& replacementShader() const { return replacementShader_; }
  const std::string& replacementTag() const { return replacementTag_; }

  /// The main camera of the current world, or null.
  static Camera* main();
  /// The camera being rendered by the front end, or null outside its render.
  static Camera* current();
  /// Set by the front end around the render of each camera.
  static void setCurrent(Camera* camera);
  /// Enabled cameras of the current world, by ascending depth (creation order among equals).
  static std::vector<Camera*> allCameras();

  void OnEnable() override;
  void OnDisable() override;

 private:
  Vector3 toLocal(Vector3 world) const;
  Vector3 fromViewport(float vx, float vy, float z) const;
  float aspect_ = 0;
  std::string replacementShader_;
  std::string replacementTag_;
};

/// The cameras of one world.
class CameraRegistry : public WorldSystem {
 public:
  explicit CameraRegistry(World&) {}
  void Add(Camera& c);
  void Remove(Camera& c);
  const std::vector<Camera*>& cameras() const { return cameras_; }
  Camera* main() const;
  Ref<Camera> current;

 private:
  std::vector<Camera*> cameras_;
};

/// Night-vision lens on a camera: a tint blended over the picture. The blend amount is kept as
/// written (game routines may overshoot 0..1); the front end uses effectiveBlend().
class NightVisionEffect : public Component {
  HUNT_COMPONENT(NightVisionEffect)
 public:
  static void Reflect(TypeBuilder<NightVisionEffect>& t);
  float blendAmount = 0;
  Color color{0.2f, 1.0f, 0.3f, 1.0f};
  /// Brightness gain of the lens.
  float intensity = 2;
  /// Grain strength, 0..1.
  float noise = 0.15f;
  float effectiveBlend() const { return enabled() ? Mathf::Clamp01(blendAmount) : 0.0f; }
};

/// Creature vision on a camera: on while the component is enabled.
class CreatureVisionEffect : public Component {
  HUNT_COMPONENT(CreatureVisionEffect)
 public:
  static void Reflect(TypeBuilder<CreatureVisionEffect>& t);
  Color color{1.0f, 0.35f, 0.2f, 1.0f};
  float intensity = 1;
  bool isOn() const { return isActiveAndEnabled(); }
};

}  // namespace engine
