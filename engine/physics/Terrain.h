#pragma once
// The ground: a height field collider.
//
// The terrain covers x in [p.x, p.x + size.x] and z in [p.z, p.z + size.z] from its object's
// position p (rotation and scale of the object are not used). It holds N x N heights in 0..1
// (N = heightmapResolution, at least 2), row by row along z: height (x, z) is entry z * N + x,
// and a height h stands h * size.y above p.y. Between samples the surface is bilinear.
//
// Ray casts hit the terrain where the ray passes from above the surface to below it (a ray
// starting underground does not hit it on the way up). The terrain is never a trigger and takes
// no part in trigger events; it is the ground on which rigid bodies rest. Its object's name is
// what a ray hit reports, like any collider.

#include <string>
#include <string_view>
#include <vector>

#include "engine/physics/Collider.h"

namespace engine {

/// A paint layer of the terrain; the renderer looks its texture up by name.
struct TerrainLayer {
  std::string name;
  std::string diffuseTexture;
  Vector2 tileSize{15, 15};
};

class Terrain final : public Collider {
  HUNT_COMPONENT(Terrain)
 public:
  Terrain();
  static void Reflect(TypeBuilder<Terrain>& t);

  /// The terrain of the current world (the first one enabled), or null.
  static Terrain* activeTerrain();

  /// x: width, y: height of a sample of 1, z: length.
  Vector3 size() const { return size_; }
  void setSize(Vector3 s);
  int heightmapResolution() const { return resolution_; }
  /// N x N flat heights (0); N is clamped to 2..4097.
  void setHeightmapResolution(int n);
  /// Sets all heights (row by row along z, values clamped to 0..1). False, changing nothing,
  /// when the count is not resolution * resolution or the resolution is below 2.
  bool SetHeights(int resolution, const std::vector<float>& heights);
  void SetHeight(int x, int z, float h);
  /// Loads the heights from a height-field asset: a binary greyscale PGM ("P5") of N x N
  /// samples, 8 or 16 bits, row by row along z, each sample divided by the file's maximum.
  /// False with the reason, changing nothing, when the asset is missing or not such a file.
  bool LoadHeightmap(std::string_view assetName, std::string* error = nullptr);
  /// The asset the heights were last loaded from ("" when set otherwise).
  const std::string& heightmap() const { return heightmapAsset_; }
  /// The stored sample (0..1) at grid point (x, z), clamped to the grid.
  float GetHeight(int x, int z) const;
  const std::vector<float>& heights() const { return heights_; }

  /// Height of the surface at the world point's x and z, above the terrain's own position (add
  /// transform().position().y for the world height). Points beyond the edge use the edge.
  float SampleHeight(Vector3 worldPos) const;
  /// Height above the terrain's position at normalized coordinates (0..1 along x and z).
  float GetInterpolatedHeight(float u, float v) const;
  /// Smooth surface normal at normalized coordinates (vertex normals blended bilinearly).
  Vector3 GetInterpolatedNormal(float u, float v) const;
  /// Normal of the surface itself (the bilinear patch) at a world point's x and z.
  Vector3 SurfaceNormal(Vector3 worldPos) const;

  std::vector<TerrainLayer> terrainLayers;

  bool WorldShape(geom::Shape&) const override { return false; }

  /// Ray against the surface in world space (direction of unit length), optionally lifted by
  /// `lift` (a sphere of that radius sweeping down to the surface, approximately).
  bool Raycast(Vector3 origin, Vector3 dir, float maxDist, float& t, Vector3& normal, float lift = 0) const;
  /// World bounds of the surface.
  Bounds SurfaceBounds() const;

 private:
  void Invalidate();
  void EnsureCache() const;
  float HeightAtGrid(int x, int z) const;  // in world units above p.y
  float LocalHeight(float lx, float lz) const;
  Vector3 VertexNormal(int x, int z) const;

  std::string heightmapAsset_;
  Vector3 size_{1000, 600, 1000};
  int resolution_ = 2;
  std::vector<float> heights_ = {0, 0, 0, 0};
  // Derived on demand: highest corner per cell and per block of kBlock x kBlock cells (world
  // units above p.y), lowest and highest sample.
  mutable bool cacheStale_ = true;
  mutable std::vector<float> cellMax_;
  mutable std::vector<float> blockMax_;
  mutable int blocks_ = 0;
  mutable float minHeight_ = 0, maxHeight_ = 0;
  static constexpr int kBlock = 16;
};

}  // namespace engine
