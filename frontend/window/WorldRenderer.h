#pragma once
// Draws a world's cameras with OpenGL 3.3: the sky, the terrain, every drawn collider (see
// SceneView.h), fog, ambient and directional light, point and spot lights, sun shadows, the
// quality level's resolution scale and draw distance, and the night-vision and creature-vision
// effects. Needs a current OpenGL 3.3 core context.
//
// Cameras draw in ascending depth (Camera::allCameras); the first clears to the sky (or to its
// background colour when that is opaque: the model has no clear flags, and a camera's default
// background is transparent), later ones draw over it after clearing depth only. Camera::current() is the camera being
// drawn while it draws, and null after. The effects of every drawn camera apply to the finished picture.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/math/Math.h"

namespace engine {
class World;
}

namespace frontend {

struct RenderStats {
  int cameras = 0;
  int drawCalls = 0;
  int instances = 0;
  std::int64_t triangles = 0;
  int sceneWidth = 0, sceneHeight = 0;
  bool shadows = false;
};

/// A view from outside the world's cameras (the replay window's free camera and player views):
/// the world is drawn once from here, with the sky, fog and lights of the world but without its
/// cameras' screen effects, and nothing of the world is changed for it (Camera::current() stays
/// null while it draws).
struct ViewOverride {
  engine::Vector3 position;
  engine::Quaternion rotation;
  float fieldOfView = 60;  ///< vertical, degrees
  float nearPlane = 0.1f;
  float farPlane = 1000;
  int cullingMask = -1;
};

class WorldRenderer {
 public:
  /// `assetsDirectory` holds shaders/, meshes/ and render/palette.json; `warn` gets problems
  /// worth a log line (a missing mesh, a malformed palette).
  WorldRenderer(std::string assetsDirectory, std::function<void(const std::string&)> warn);
  ~WorldRenderer();
  WorldRenderer(const WorldRenderer&) = delete;
  WorldRenderer& operator=(const WorldRenderer&) = delete;

  /// Compiles the shaders and builds the meshes; false with `error` set.
  bool Init(std::string* error);
  /// Draws the world into the bound default framebuffer of `width` x `height` pixels: through
  /// its cameras, or from `view` alone when one is given.
  void Render(engine::World& world, int width, int height, float seconds, const ViewOverride* view = nullptr);
  const RenderStats& stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace frontend
