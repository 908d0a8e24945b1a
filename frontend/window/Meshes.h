#pragma once
// Mesh data on the CPU: the unit shapes every collider is drawn with, meshes read from
// assets/meshes/*.obj, and the terrain's height field turned into triangles.
//
// Winding: every triangle (a, b, c) is built so that cross(b - a, c - a) points out of the
// surface. In the left-handed world a face turned towards the camera then runs clockwise on the
// screen, so the renderer culls with glFrontFace(GL_CW).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/Math.h"
#include "engine/physics/Shape.h"

namespace engine {
class Terrain;
}

namespace frontend {

struct MeshVertex {
  float position[3];
  float normal[3];
  /// Multiplied with the instance colour (white for the unit shapes).
  float color[4];
};

struct MeshData {
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  /// Bounds of the vertices.
  engine::Bounds bounds() const;
};

/// Sphere of radius 1 about the origin.
MeshData UnitSphere(int rings = 9, int segments = 14);
/// Box from -1 to 1 on each axis (a model matrix of axes x half extents fits it to a collider).
MeshData UnitBox();
/// Closed cylinder of radius 1 along y from -1 to 1.
MeshData UnitCylinder(int segments = 18);

/// Reads a Wavefront OBJ mesh: "v x y z [r g b]" (an optional vertex colour), "vn", and "f"
/// faces of three or more corners ("v", "v/vt", "v//vn", "v/vt/vn", negative indices count
/// from the end). Faces without normals get flat ones. Other lines are ignored. False with
/// `error` set ("line N: ...") for a malformed line or an index out of range.
bool ParseObj(std::string_view text, MeshData& out, std::string* error);

// ---- terrain

struct TerrainVertex {
  float position[3];
  float normal[3];
  /// Blend of the first four paint layers.
  float weights[4];
};

/// A square block of cells drawn (and culled) together.
struct TerrainChunk {
  std::uint32_t firstIndex = 0;
  std::uint32_t indexCount = 0;
  engine::Bounds bounds;
};

struct TerrainMesh {
  std::vector<TerrainVertex> vertices;
  std::vector<std::uint32_t> indices;
  std::vector<TerrainChunk> chunks;
  /// Samples skipped between vertices (1 = every sample).
  int step = 1;
};

/// The paint layer weights of a terrain point: layer 0 is the base, layer 1 covers patches
/// given by `patch` (0..1 noise), layer 2 covers slopes steeper than about 25 degrees and
/// layer 3 the highest tenth of the height range. Only the first `layerCount` layers get weight;
/// the weights sum to 1.
void TerrainLayerWeights(int layerCount, float slope, float heightFraction, float patch, float out[4]);

/// Deterministic smooth noise in 0..1 over the xz plane (about one feature per `scale` units).
float ValueNoise(float x, float z, float scale);

/// Triangles of the terrain in world space, every `step` samples (the last row and column are
/// always included), in chunks of `chunkCells` x `chunkCells` cells.
TerrainMesh BuildTerrainMesh(const engine::Terrain& terrain, int step, int chunkCells = 32);

}  // namespace frontend
