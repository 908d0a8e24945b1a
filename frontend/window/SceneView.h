#pragma once
// What one frame of a world looks like, gathered from the engine's models without touching
// OpenGL: the camera's view, the sky, fog, ambient and lights, the screen effects, the quality
// level's settings, and one draw instance per visible collider. The renderer draws exactly
// this, and tests check it.
//
// What is drawn
// - The terrain (its height field, coloured by its paint layers; see Meshes.h).
// - Every enabled collider on an active object, as its own shape (sphere, box, capsule = a
//   cylinder and two spheres), or as the mesh its palette entry names. Triggers are drawn only
//   when they are small (at most 2 m across, as pickups, traps and baits are) or their object
//   carries a Renderer: larger ones are zones (lures, safe zones, climb triggers) with nothing
//   to see.
// - A collider's colour: its Renderer's material colour ("_Color", when set), else the palette
//   entry of the material's main texture, the material's name, the object's name or one of its
//   parents' names, or its tag; else a muted colour of its own.
// - Only objects whose layer is in the camera's culling mask, within the quality level's draw
//   distance (never beyond the camera's far plane) and inside the view.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/render/Lighting.h"
#include "frontend/window/GlMath.h"
#include "frontend/window/Meshes.h"
#include "frontend/window/Palette.h"

namespace engine {
class Camera;
class Collider;
class Terrain;
class World;
}  // namespace engine

namespace frontend {

/// What a quality level changes: render resolution, draw distance, shadows, terrain detail.
struct QualityProfile {
  float resolutionScale = 1;
  float drawDistance = 1000;
  /// Shadow map size in texels; 0 = no shadows.
  int shadowMapSize = 0;
  /// Reach of the shadows from the camera, in world units.
  float shadowDistance = 0;
  /// Terrain samples per vertex (1 = every sample).
  int terrainStep = 1;
};

/// The settings of level `level` of `count` levels: the lowest level is the cheapest, the
/// highest the finest, levels in between are spread over six steps (Very Low .. Ultra).
QualityProfile QualityProfileFor(int level, int count);

enum MeshId : int { kMeshSphere = 0, kMeshBox = 1, kMeshCylinder = 2, kFirstCustomMesh = 3 };

/// The unit shapes and the meshes of assets/meshes/ by name (loaded on first use).
class MeshLibrary {
 public:
  /// With `loader` returning the text of an OBJ file by mesh name (nothing when missing).
  explicit MeshLibrary(std::function<std::optional<std::string>(std::string_view)> loader = {});
  /// The id of a named mesh, or -1 when it cannot be read (logged once through `warn`).
  int Find(std::string_view name);
  const MeshData& mesh(int id) const { return meshes_[static_cast<std::size_t>(id)]; }
  const engine::Bounds& bounds(int id) const { return bounds_[static_cast<std::size_t>(id)]; }
  int count() const { return static_cast<int>(meshes_.size()); }
  std::function<void(const std::string&)> warn;

 private:
  std::function<std::optional<std::string>(std::string_view)> loader_;
  std::vector<MeshData> meshes_;
  std::vector<engine::Bounds> bounds_;
  std::map<std::string, int, std::less<>> byName_;
};

struct DrawInstance {
  int mesh = kMeshSphere;
  Mat4 model;
  engine::Color color;
  /// Bounding sphere in world space.
  engine::Vector3 center;
  float radius = 0;
  /// A creature or player ("Flesh", "Player" tags): shown through walls by an x-ray camera.
  bool xray = false;
};

struct ViewSetup {
  Mat4 view, projection, viewProjection;
  engine::Vector3 position, forward;
  float nearPlane = 0.3f, farPlane = 1000;
  int cullingMask = -1;
  /// The camera renders with a replacement shader (the x-ray view).
  bool xray = false;
};

struct SunLight {
  bool present = false;
  /// Unit vector from the ground towards the light.
  engine::Vector3 toLight{0, 1, 0};
  engine::Color color = engine::Color::white();
  float intensity = 0;
  engine::LightShadows shadows = engine::LightShadows::None;
  float shadowStrength = 1;
};

struct LocalLight {
  engine::Vector3 position;
  engine::Color color;  // times the intensity
  float range = 10;
  engine::Vector3 direction{0, 0, 1};
  /// Cosine of half the cone for spot lights; -1 for point lights.
  float cosHalfAngle = -1;
};

struct WorldLook {
  engine::Color skyZenith, skyHorizon, skyGround;
  bool fog = false;
  engine::FogMode fogMode = engine::FogMode::ExponentialSquared;
  float fogDensity = 0.01f, fogStart = 0, fogEnd = 300;
  engine::Color fogColor;
  engine::Color ambientSky, ambientEquator, ambientGround;
  SunLight sun;
  std::vector<LocalLight> lights;  // at most kMaxLocalLights, nearest the camera first
  static constexpr int kMaxLocalLights = 4;
};

struct ScreenEffects {
  /// Night-vision blend (0 = off), 0..1.
  float nightBlend = 0;
  engine::Color nightColor;
  float nightIntensity = 1, nightNoise = 0;
  bool creature = false;
  engine::Color creatureColor;
  float creatureIntensity = 1;
  bool any() const { return nightBlend > 0 || creature; }
};

/// The sky, fog, ambient light and lights of the current state of a world.
WorldLook CollectLook(engine::World& world, engine::Vector3 cameraPosition);
/// The screen effects of the cameras drawn this frame.
ScreenEffects CollectEffects(const std::vector<engine::Camera*>& cameras);
/// The view of a camera, its far plane cut to `drawDistance`.
ViewSetup MakeView(const engine::Camera& camera, float drawDistance);
/// Terrains to draw with this view (enabled, on active objects, in the culling mask).
std::vector<engine::Terrain*> CollectTerrains(engine::World& world, const ViewSetup& view);

/// Turns colliders into draw instances, caching what it can between frames.
class InstanceCollector {
 public:
  InstanceCollector(const Palette& palette, MeshLibrary& meshes) : palette_(palette), meshes_(meshes) {}

  /// The instances of the world's colliders seen by the view.
  void Collect(engine::World& world, const ViewSetup& view, std::vector<DrawInstance>& out);
  /// Appends the instances of one collider (whatever the view).
  void Append(const engine::Collider& collider, std::vector<DrawInstance>& out);

  /// Instances of colliders within `distance` of `center` (the shadow casters).
  void CollectNear(engine::World& world, engine::Vector3 center, float distance, int cullingMask,
                   std::vector<DrawInstance>& out);

  /// The colour and mesh a collider is drawn with.
  struct Style {
    engine::Color color;
    int mesh = -1;  // -1: its own shape
    MeshFit fit = MeshFit::Box;
  };
  Style StyleOf(const engine::Collider& collider);
  /// Whether a collider is drawn at all (see the rules at the top of this file).
  static bool IsDrawn(const engine::Collider& collider);

 private:
  const PaletteEntry* lookup(const std::string& text);
  const Palette& palette_;
  MeshLibrary& meshes_;
  std::unordered_map<std::string, const PaletteEntry*> cache_;
};

}  // namespace frontend
