/*
 * Builds triangle meshes as vertex and index arrays from three sources: formulas for a sphere, a
 * box and a cylinder, the text of an OBJ file, and a terrain's height samples. The unit shapes
 * append vertices through addVertex and pass triangles to addOutward, which settles the winding
 * from the normals, so their loops need no particular corner order. ParseObj and BuildTerrainMesh
 * write indices in a fixed order instead. Nothing is kept between calls.
 */
#include "frontend/window/Meshes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "engine/physics/Terrain.h"

namespace frontend {

using engine::Vector3;

namespace {

constexpr float kPi = engine::Mathf::PI;

Vector3 pos(const MeshVertex& v) { return {v.position[0], v.position[1], v.position[2]}; }
Vector3 nrm(const MeshVertex& v) { return {v.normal[0], v.normal[1], v.normal[2]}; }

std::uint32_t addVertex(MeshData& m, Vector3 p, Vector3 n, engine::Color c = engine::Color::white()) {
  m.vertices.push_back({{p.x, p.y, p.z}, {n.x, n.y, n.z}, {c.r, c.g, c.b, c.a}});
  // The sphere and cylinder sides compute indices from loop counters instead of using this result,
  // so they depend on vertices being appended in exact loop order.
  return static_cast<std::uint32_t>(m.vertices.size() - 1);
}

// Adds the triangle turned so that its winding normal points the way its vertex normals do;
// degenerate triangles (at the poles of a sphere) are dropped.
void addOutward(MeshData& m, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  const Vector3 pa = pos(m.vertices[a]), pb = pos(m.vertices[b]), pc = pos(m.vertices[c]);
  const Vector3 cross = Vector3::Cross(pb - pa, pc - pa);
  // This is the square of twice the triangle's area, so it also catches corners that coincide.
  if (cross.sqrMagnitude() < 1e-14f) return;
  const Vector3 n = nrm(m.vertices[a]) + nrm(m.vertices[b]) + nrm(m.vertices[c]);
  // Exchanging two corners reverses the cross product. The vertex normals must therefore already
  // point outwards when this is called.
  if (Vector3::Dot(cross, n) < 0) std::swap(b, c);
  m.indices.insert(m.indices.end(), {a, b, c});
}

float smoothstep(float e0, float e1, float x) {
  // With edges 0.07 and 0.15, x = 0.11 gives t = 0.5 and a result of 0.5; beyond the edges the
  // result stays at 0 or 1. The edges must differ, as their difference is the divisor.
  const float t = engine::Mathf::Clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

std::uint32_t hash2(int x, int z) {
  // Unsigned arithmetic lets negative coordinates and overflow wrap in a defined way. The shifts
  // below carry high bits down, which matters because ValueNoise reads just the low 16.
  std::uint32_t h = static_cast<std::uint32_t>(x) * 0x8da6b343u ^ static_cast<std::uint32_t>(z) * 0xd8163841u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h;
}

}  // namespace

engine::Bounds MeshData::bounds() const {
  // There is no first vertex to grow the box from, so an empty mesh gets a default one.
  if (vertices.empty()) return {};
  engine::Bounds b{pos(vertices[0]), pos(vertices[0])};
  for (const auto& v : vertices) b.Encapsulate(pos(v));
  return b;
}

MeshData UnitSphere(int rings, int segments) {
  rings = std::max(rings, 3);
  segments = std::max(segments, 3);
  MeshData m;
  for (int i = 0; i <= rings; ++i) {
    const float theta = kPi * static_cast<float>(i) / static_cast<float>(rings);
    // The column at j = segments repeats the one at j = 0, so a row holds segments + 1 vertices,
    // the stride that at() uses. The default sphere has 10 x 15 = 150 vertices.
    for (int j = 0; j <= segments; ++j) {
      const float phi = 2 * kPi * static_cast<float>(j) / static_cast<float>(segments);
      const Vector3 p{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
      addVertex(m, p, p);
    }
  }
  const auto at = [&](int i, int j) { return static_cast<std::uint32_t>(i * (segments + 1) + j); };
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      // In the first and last ring one edge of the quad shrinks to a pole, so one of its two
      // triangles is dropped: the default sphere keeps 252 - 28 = 224.
      addOutward(m, at(i, j), at(i, j + 1), at(i + 1, j));
      addOutward(m, at(i, j + 1), at(i + 1, j + 1), at(i + 1, j));
    }
  return m;
}

MeshData UnitBox() {
  MeshData m;
  for (int axis = 0; axis < 3; ++axis)
    for (float sign : {1.0f, -1.0f}) {
      Vector3 n{}, u{}, v{};
      // The other two axes follow cyclically: for axis 1 the normal lies along y, u along z and v
      // along x.
      n[axis] = sign;
      u[(axis + 1) % 3] = 1;
      v[(axis + 2) % 3] = 1;
      // Faces do not share corners, since a corner needs a different flat normal on each face it
      // touches: 6 x 4 = 24 vertices.
      std::uint32_t c[4];
      int k = 0;
      for (float su : {-1.0f, 1.0f})
        for (float sv : {-1.0f, 1.0f}) c[k++] = addVertex(m, n + u * su + v * sv, n);
      // The corners come in the order (-u,-v), (-u,+v), (+u,-v), (+u,+v), so both triangles share
      // the diagonal from c[1] to c[2].
      addOutward(m, c[0], c[1], c[2]);
      addOutward(m, c[1], c[3], c[2]);
    }
  return m;
}

MeshData UnitCylinder(int segments) {
  segments = std::max(segments, 3);
  MeshData m;
  for (int j = 0; j <= segments; ++j) {
    const float phi = 2 * kPi * static_cast<float>(j) / static_cast<float>(segments);
    const Vector3 n{std::cos(phi), 0, std::sin(phi)};
    addVertex(m, n + Vector3{0, -1, 0}, n);
    addVertex(m, n + Vector3{0, 1, 0}, n);
  }
  for (int j = 0; j < segments; ++j) {
    // Bottom and top vertices alternate, so segment 3 uses 6, 7, 8 and 9. The repeated seam pair
    // makes b1 and t1 valid for the last segment without wrapping.
    const auto b0 = static_cast<std::uint32_t>(2 * j), t0 = b0 + 1, b1 = b0 + 2, t1 = b0 + 3;
    addOutward(m, b0, t0, b1);
    addOutward(m, t0, t1, b1);
  }
  for (float y : {-1.0f, 1.0f}) {
    const Vector3 n{0, y, 0};
    // The caps get their own rim vertices because those of the side carry sideways normals, which
    // would shade the edge as if it were round.
    const std::uint32_t centre = addVertex(m, n, n);
    const auto first = static_cast<std::uint32_t>(m.vertices.size());
    for (int j = 0; j <= segments; ++j) {
      const float phi = 2 * kPi * static_cast<float>(j) / static_cast<float>(segments);
      addVertex(m, {std::cos(phi), y, std::sin(phi)}, n);
    }
    for (int j = 0; j < segments; ++j)
      addOutward(m, centre, first + static_cast<std::uint32_t>(j), first + static_cast<std::uint32_t>(j) + 1);
  }
  return m;
}

// ---- OBJ

namespace {

// Cuts the next token off the front of s and returns it as a view of the same text. An empty token
// means the line has ended, which the loops in ParseObj use to stop. Counting '\r' as a blank lets
// files with CRLF line ends parse.
std::string_view nextToken(std::string_view& s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
  std::size_t j = i;
  while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\r') ++j;
  std::string_view t = s.substr(i, j - i);
  s.remove_prefix(j);
  return t;
}

bool parseFloat(std::string_view t, float& out) {
  if (t.empty()) return false;
  // std::from_chars for floats is missing from older standard libraries; strtof needs a
  // terminated string.
  std::string s(t);
  char* end = nullptr;
  out = std::strtof(s.c_str(), &end);
  // The whole token must be consumed, so "1.5x" fails, and strtof's "inf" and "nan" are turned
  // away.
  return end == s.c_str() + s.size() && std::isfinite(out);
}

bool parseIndex(std::string_view t, int count, int& out) {
  int v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size() || v == 0) return false;
  // With a count of 8, "3" becomes 2 and "-1" becomes 7, while "9" and "-9" fail the range check.
  // The count is of elements read so far, so a face can refer only to lines above it.
  out = v > 0 ? v - 1 : count + v;
  return out >= 0 && out < count;
}

}  // namespace

bool ParseObj(std::string_view text, MeshData& out, std::string* error) {
  struct Pos {
    Vector3 p;
    engine::Color c;
  };
  std::vector<Pos> positions;
  std::vector<Vector3> normals;
  MeshData m;
  int lineNo = 0;
  const auto fail = [&](const std::string& what) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + what;
    return false;
  };
  while (!text.empty()) {
    ++lineNo;
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    std::string_view rest = line;
    const std::string_view kind = nextToken(rest);
    if (kind == "v" || kind == "vn") {
      // The last three defaults are white, which a vertex without a colour keeps.
      float f[6] = {0, 0, 0, 1, 1, 1};
      int n = 0;
      for (std::string_view t = nextToken(rest); !t.empty(); t = nextToken(rest)) {
        // The count is tested first, so a seventh number fails here instead of being written past
        // f.
        if (n >= 6 || !parseFloat(t, f[n])) return fail("bad number '" + std::string(t) + "'");
        ++n;
      }
      if (kind == "vn") {
        if (n != 3) return fail("a normal needs three numbers");
        normals.push_back(Vector3{f[0], f[1], f[2]}.normalized());
      } else {
        if (n != 3 && n != 6) return fail("a vertex needs three numbers (six with a colour)");
        positions.push_back({{f[0], f[1], f[2]}, {f[3], f[4], f[5], 1}});
      }
    } else if (kind == "f") {
      struct Corner {
        int p, n;
      };
      std::vector<Corner> corners;
      for (std::string_view t = nextToken(rest); !t.empty(); t = nextToken(rest)) {
        // A normal index of -1 marks a corner without one; it is resolved to the flat normal
        // below.
        Corner c{-1, -1};
        const std::size_t s1 = t.find('/');
        if (!parseIndex(t.substr(0, s1), static_cast<int>(positions.size()), c.p))
          return fail("bad vertex index '" + std::string(t) + "'");
        if (s1 != std::string_view::npos) {
          const std::size_t s2 = t.find('/', s1 + 1);
          // The texture index between the slashes is skipped unchecked. "3/7" and "3/7/" both
          // leave the normal unset.
          if (s2 != std::string_view::npos && s2 + 1 < t.size() &&
              !parseIndex(t.substr(s2 + 1), static_cast<int>(normals.size()), c.n))
            return fail("bad normal index '" + std::string(t) + "'");
        }
        corners.push_back(c);
      }
      if (corners.size() < 3) return fail("a face needs three corners");
      const Vector3 a = positions[static_cast<std::size_t>(corners[0].p)].p;
      const Vector3 b = positions[static_cast<std::size_t>(corners[1].p)].p;
      const Vector3 c = positions[static_cast<std::size_t>(corners[2].p)].p;
      // Taken from the first three corners and used for the whole face, however many corners it
      // has.
      const Vector3 flat = Vector3::Cross(b - a, c - a).normalized();
      // Corners are not shared between faces, so normals and colours stay per face. A
      // five-cornered face starting at 10 yields (10,11,12), (10,12,13) and (10,13,14).
      const auto first = static_cast<std::uint32_t>(m.vertices.size());
      for (const Corner& k : corners) {
        const Pos& p = positions[static_cast<std::size_t>(k.p)];
        addVertex(m, p.p, k.n >= 0 ? normals[static_cast<std::size_t>(k.n)] : flat, p.c);
      }
      // A fan, in the file's order: OBJ faces run counter-clockwise seen from outside, which
      // in a right-handed file is cross(b - a, c - a) outwards, as this renderer wants.
      for (std::size_t i = 1; i + 1 < corners.size(); ++i)
        m.indices.insert(m.indices.end(),
                         {first, first + static_cast<std::uint32_t>(i), first + static_cast<std::uint32_t>(i + 1)});
    }
  }
  if (m.indices.empty()) return fail("no faces");
  // The caller's mesh is replaced only here, so a failed parse leaves it as it was.
  out = std::move(m);
  return true;
}

// ---- terrain

float ValueNoise(float x, float z, float scale) {
  const float fx = x / scale, fz = z / scale;
  // Rounding down, not towards zero, keeps cells even across the origin: x = -15 at scale 30 gives
  // cell -1 and tx = 0.5.
  const int ix = static_cast<int>(std::floor(fx)), iz = static_cast<int>(std::floor(fz));
  const float tx = fx - static_cast<float>(ix), tz = fz - static_cast<float>(iz);
  const auto v = [](int a, int b) { return static_cast<float>(hash2(a, b) & 0xffffu) / 65535.0f; };
  const float sx = tx * tx * (3 - 2 * tx), sz = tz * tz * (3 - 2 * tz);
  // Neighbouring cells hash the same corner points, so the noise is continuous across cell
  // borders.
  const float a = v(ix, iz) + (v(ix + 1, iz) - v(ix, iz)) * sx;
  const float b = v(ix, iz + 1) + (v(ix + 1, iz + 1) - v(ix, iz + 1)) * sx;
  return a + (b - a) * sz;
}

void TerrainLayerWeights(int layerCount, float slope, float heightFraction, float patch, float out[4]) {
  float w[4] = {1, 0, 0, 0};
  const float cover[4] = {0, smoothstep(0.55f, 0.7f, patch), smoothstep(0.07f, 0.15f, slope),
                          smoothstep(0.85f, 0.95f, heightFraction)};
  for (int layer = 1; layer < std::min(layerCount, 4); ++layer) {
    // A layer takes its share from those below, which keeps the sum at 1. Covers of 0.5 for layers
    // 1 and 2 give {0.5, 0.5, 0, 0}, then {0.25, 0.25, 0.5, 0}.
    for (int k = 0; k < 4; ++k) w[k] *= 1 - cover[layer];
    w[layer] += cover[layer];
  }
  for (int k = 0; k < 4; ++k) out[k] = w[k];
}

TerrainMesh BuildTerrainMesh(const engine::Terrain& terrain, int step, int chunkCells) {
  TerrainMesh mesh;
  // A step or chunk size of zero would keep the loops below from advancing.
  step = std::max(step, 1);
  chunkCells = std::max(chunkCells, 1);
  mesh.step = step;
  const int n = terrain.heightmapResolution();
  std::vector<int> grid;
  // Stopping short of n - 1 avoids adding the last sample twice: with step 4, n = 10 gives 0, 4,
  // 8, 9 and n = 9 gives 0, 4, 8.
  for (int i = 0; i < n - 1; i += step) grid.push_back(i);
  grid.push_back(n - 1);
  const int g = static_cast<int>(grid.size());

  const Vector3 origin = terrain.transform().position();
  const Vector3 size = terrain.size();
  // Starting from the opposite ends suits heights stored as fractions from 0 to 1.
  float lo = 1, hi = 0;
  for (float h : terrain.heights()) {
    lo = std::min(lo, h);
    hi = std::max(hi, h);
  }
  // Level ground would otherwise divide by zero; its height fraction becomes 0.
  const float span = hi - lo > 1e-6f ? hi - lo : 1.0f;
  const int layers = static_cast<int>(terrain.terrainLayers.size());
  const float denom = static_cast<float>(n - 1);

  mesh.vertices.reserve(static_cast<std::size_t>(g) * static_cast<std::size_t>(g));
  for (int zi = 0; zi < g; ++zi)
    for (int xi = 0; xi < g; ++xi) {
      const int x = grid[static_cast<std::size_t>(xi)], z = grid[static_cast<std::size_t>(zi)];
      const float u = static_cast<float>(x) / denom, v = static_cast<float>(z) / denom;
      const float h = terrain.GetHeight(x, z);
      // Only the transform's position is applied, not a rotation or scale.
      const Vector3 p = origin + Vector3{u * size.x, h * size.y, v * size.z};
      const Vector3 nn = terrain.GetInterpolatedNormal(u, v);
      TerrainVertex tv{{p.x, p.y, p.z}, {nn.x, nn.y, nn.z}, {1, 0, 0, 0}};
      // The slope is 1 minus the cosine of the tilt, so level ground gives 0. Noise is sampled at
      // world positions.
      TerrainLayerWeights(layers, 1 - nn.y, (h - lo) / span, ValueNoise(p.x, p.z, 30), tv.weights);
      mesh.vertices.push_back(tv);
    }

  const auto at = [g](int xi, int zi) { return static_cast<std::uint32_t>(zi * g + xi); };
  const int cells = g - 1;
  for (int cz0 = 0; cz0 < cells; cz0 += chunkCells)
    for (int cx0 = 0; cx0 < cells; cx0 += chunkCells) {
      TerrainChunk chunk;
      // Chunks share one vertex array, but the indices of a chunk lie in one unbroken run, so it
      // can be drawn as a single range.
      chunk.firstIndex = static_cast<std::uint32_t>(mesh.indices.size());
      const TerrainVertex& first = mesh.vertices[at(cx0, cz0)];
      chunk.bounds = {{first.position[0], first.position[1], first.position[2]},
                      {first.position[0], first.position[1], first.position[2]}};
      // Chunks at the far edges may be smaller: 65 cells in chunks of 32 give widths of 32, 32 and
      // 1.
      for (int zi = cz0; zi < std::min(cz0 + chunkCells, cells); ++zi)
        for (int xi = cx0; xi < std::min(cx0 + chunkCells, cells); ++xi) {
          const std::uint32_t p00 = at(xi, zi), p10 = at(xi + 1, zi), p01 = at(xi, zi + 1), p11 = at(xi + 1, zi + 1);
          // cross(p01 - p00, p10 - p00) points up (x right, z forward).
          mesh.indices.insert(mesh.indices.end(), {p00, p01, p10, p10, p01, p11});
          for (std::uint32_t k : {p00, p10, p01, p11}) {
            const TerrainVertex& tv = mesh.vertices[k];
            chunk.bounds.Encapsulate(Vector3{tv.position[0], tv.position[1], tv.position[2]});
          }
        }
      chunk.indexCount = static_cast<std::uint32_t>(mesh.indices.size()) - chunk.firstIndex;
      mesh.chunks.push_back(chunk);
    }
  return mesh;
}

}  // namespace frontend
