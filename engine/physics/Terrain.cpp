/*
 * Stores a square grid of 0..1 samples as the ground surface and answers height, normal and ray
 * queries on it. Each change to the size or samples ends in Invalidate, which marks the derived
 * maxima stale; EnsureCache rebuilds them the next time Raycast or SurfaceBounds runs. Raycast
 * clips the ray to the surface's box, walks coarse blocks and then the cells inside them, skips
 * those whose highest corner lies below the ray, and solves a quadratic for the bilinear patch of
 * each remaining cell. Queries at world points first subtract the object's position, so the grid
 * maths runs in local coordinates.
 */
#include "engine/physics/Terrain.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "engine/core/World.h"
#include "engine/physics/PhysicsScene.h"

namespace engine {

namespace {
constexpr float kInf = std::numeric_limits<float>::infinity();

/// Walks the cells of a uniform 2D grid (cells of cx by cz, nx by nz of them) crossed by the
/// ray o + d t for t in [t0, t1], calling visit(i, j, ta, tb) until it returns true. The first
/// cell is clamped into [iLo, iHi] x [jLo, jHi], and the walk ends when it leaves that range.
template <class F>
bool March(Vector3 o, Vector3 d, float t0, float t1, float cx, float cz, int iLo, int iHi, int jLo, int jHi,
           F&& visit) {
  float x = o.x + d.x * t0, z = o.z + d.z * t0;
  // The clamp matters at the far edge: with 4 cells of 250, a ray entering at x = 1000 gives index
  // 4, which becomes the last cell, 3.
  int i = std::clamp(static_cast<int>(std::floor(x / cx)), iLo, iHi);
  int j = std::clamp(static_cast<int>(std::floor(z / cz)), jLo, jHi);
  const int si = d.x > 0 ? 1 : (d.x < 0 ? -1 : 0);
  const int sj = d.z > 0 ? 1 : (d.z < 0 ? -1 : 0);
  // Ray parameter at the next grid line on x: the cell's far side when moving up, its near side
  // when moving down. With cx = 10, o.x = 3 and d.x = 0.5 the first line is met at t = (10 - 3) /
  // 0.5 = 14 and later ones every 20. A ray that does not move on an axis gets infinity, so that
  // axis is never stepped.
  float tMaxX = si != 0 ? ((static_cast<float>(i + (si > 0 ? 1 : 0)) * cx) - o.x) / d.x : kInf;
  float tMaxZ = sj != 0 ? ((static_cast<float>(j + (sj > 0 ? 1 : 0)) * cz) - o.z) / d.z : kInf;
  const float dX = si != 0 ? cx / std::fabs(d.x) : kInf;
  const float dZ = sj != 0 ? cz / std::fabs(d.z) : kInf;
  float ta = t0;
  // The step limit ends the walk even if rounding keeps t from advancing.
  for (int guard = 0; guard < 1 << 20; ++guard) {
    float tb = std::min({tMaxX, tMaxZ, t1});
    // Rounding or the clamped first cell can put the next grid line behind ta; the span is then
    // empty rather than reversed.
    if (tb < ta) tb = ta;
    if (visit(i, j, ta, tb)) return true;
    if (tb >= t1) return false;
    // When both lines are met at once, z steps first and x follows after a visit with an empty
    // span.
    if (tMaxX < tMaxZ) {
      i += si;
      if (i < iLo || i > iHi) return false;
      ta = tMaxX;
      tMaxX += dX;
    } else {
      j += sj;
      if (j < jLo || j > jHi) return false;
      ta = tMaxZ;
      tMaxZ += dZ;
    }
  }
  return false;
}
}  // namespace

Terrain::Terrain() { isTrigger = false; }

void Terrain::Reflect(TypeBuilder<Terrain>& t) {
  t.inherit<Collider>();
  t.property("size", &Terrain::size, &Terrain::setSize);
  t.property("heightmapResolution", &Terrain::heightmapResolution, &Terrain::setHeightmapResolution);
  t.property("heightmap", &Terrain::heightmap,
             [](Terrain& x, std::string asset, std::string* error) { return x.LoadHeightmap(asset, error); });
}

// Every check comes before SetHeights, so a failed load leaves the terrain as it was.
bool Terrain::LoadHeightmap(std::string_view assetName, std::string* error) {
  auto fail = [&](std::string why) {
    if (error) *error = "height field \"" + std::string(assetName) + "\": " + why;
    return false;
  };
  const auto data = world().resources().Load(assetName);
  if (!data) return fail("no such asset");
  const std::string& s = *data;
  std::size_t pos = 0;
  // Header: "P5", width, height, maximum, each after white space (and '#' comments).
  auto token = [&]() -> std::string {
    // Comments are recognised only before a token. Reading stops on the white space after the
    // token, which the sample offset below relies on.
    while (pos < s.size()) {
      if (s[pos] == '#') {
        while (pos < s.size() && s[pos] != '\n') ++pos;
      } else if (std::isspace(static_cast<unsigned char>(s[pos]))) {
        ++pos;
      } else {
        break;
      }
    }
    const std::size_t start = pos;
    while (pos < s.size() && !std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
    return s.substr(start, pos - start);
  };
  auto number = [&](long& out) {
    const std::string t = token();
    // At most six digits keeps std::stol from overflowing, and the digit test refuses signs.
    // Larger values such as 999999 parse here and fail the range checks.
    if (t.empty() || t.size() > 6 || t.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stol(t);
    return true;
  };
  long width = 0, height = 0, maximum = 0;
  if (token() != "P5") return fail("not a binary PGM (P5) file");
  if (!number(width) || !number(height) || !number(maximum) || maximum < 1 || maximum > 65535)
    return fail("damaged header");
  if (width != height || width < 2 || width > 4097) return fail("needs N x N samples with N in 2..4097");
  // Exactly one character is skipped, because the first sample byte may itself have the value of a
  // white space character.
  ++pos;  // the single white space before the samples
  const std::size_t bytes = maximum > 255 ? 2 : 1;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // When the file ends right after the maximum, pos is one past the size; testing that first keeps
  // the unsigned subtraction from wrapping.
  if (pos > s.size() || s.size() - pos < count * bytes) return fail("fewer samples than the header says");
  std::vector<float> heights(count);
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + pos);
  for (std::size_t k = 0; k < count; ++k) {
    // 16-bit samples have the high byte first: bytes 1 and 0 give 256, which with a maximum of
    // 65535 becomes about 0.0039. A sample above the maximum gives more than 1 and is clamped in
    // SetHeights.
    const unsigned v = bytes == 2 ? (unsigned(p[2 * k]) << 8) | p[2 * k + 1] : p[k];
    heights[k] = static_cast<float>(v) / static_cast<float>(maximum);
  }
  SetHeights(static_cast<int>(width), heights);
  heightmapAsset_ = std::string(assetName);
  return true;
}

Terrain* Terrain::activeTerrain() {
  World* w = World::CurrentOrNull();
  if (!w) return nullptr;
  auto* s = w->findSystem<PhysicsScene>();
  if (!s || s->terrains().empty()) return nullptr;
  return s->terrains().front();
}

// Any new code that changes size_, resolution_ or heights_ must call this, or Raycast would cull
// with old maxima and cell counts.
void Terrain::Invalidate() {
  cacheStale_ = true;
  ShapeChanged();
}

void Terrain::setSize(Vector3 s) {
  // Width and length are divisors in the queries, so they stay at least 0.001; a height of 0 is
  // allowed and gives flat ground. (-50, 10, 0) becomes (50, 10, 0.001).
  size_ = {std::max(std::fabs(s.x), 1e-3f), std::max(std::fabs(s.y), 0.0f), std::max(std::fabs(s.z), 1e-3f)};
  Invalidate();
}

void Terrain::setHeightmapResolution(int n) {
  // At least two samples per side guarantees one cell, which the divisions by resolution_ - 1
  // need. Existing samples are dropped, not resampled.
  resolution_ = std::clamp(n, 2, 4097);
  heights_.assign(static_cast<std::size_t>(resolution_) * static_cast<std::size_t>(resolution_), 0.0f);
  Invalidate();
}

bool Terrain::SetHeights(int resolution, const std::vector<float>& heights) {
  if (resolution < 2 || resolution > 4097 ||
      heights.size() != static_cast<std::size_t>(resolution) * static_cast<std::size_t>(resolution))
    return false;
  resolution_ = resolution;
  heights_.resize(heights.size());
  // Non-finite samples become 0, so no NaN gets into the maxima or the ray equations.
  for (std::size_t k = 0; k < heights.size(); ++k)
    heights_[k] = std::isfinite(heights[k]) ? Mathf::Clamp01(heights[k]) : 0.0f;
  Invalidate();
  return true;
}

void Terrain::SetHeight(int x, int z, float h) {
  // Writes outside the grid are ignored, whereas GetHeight clamps its indices to the edge.
  if (x < 0 || z < 0 || x >= resolution_ || z >= resolution_) return;
  heights_[static_cast<std::size_t>(z) * resolution_ + x] = std::isfinite(h) ? Mathf::Clamp01(h) : 0.0f;
  Invalidate();
}

float Terrain::GetHeight(int x, int z) const {
  x = std::clamp(x, 0, resolution_ - 1);
  z = std::clamp(z, 0, resolution_ - 1);
  return heights_[static_cast<std::size_t>(z) * resolution_ + x];
}

float Terrain::HeightAtGrid(int x, int z) const { return GetHeight(x, z) * size_.y; }

void Terrain::EnsureCache() const {
  if (!cacheStale_) return;
  const int cells = resolution_ - 1;
  cellMax_.assign(static_cast<std::size_t>(cells) * cells, 0.0f);
  // Rounded up so that a partial block at the edge counts: 40 cells make (40 + 15) / 16 = 3
  // blocks.
  blocks_ = (cells + kBlock - 1) / kBlock;
  blockMax_.assign(static_cast<std::size_t>(blocks_) * blocks_, -kInf);
  minHeight_ = kInf;
  maxHeight_ = -kInf;
  for (int z = 0; z < cells; ++z)
    for (int x = 0; x < cells; ++x) {
      // A bilinear patch never rises above its highest corner, so this maximum is a true upper
      // bound for the cell.
      float m =
          std::max({HeightAtGrid(x, z), HeightAtGrid(x + 1, z), HeightAtGrid(x, z + 1), HeightAtGrid(x + 1, z + 1)});
      cellMax_[static_cast<std::size_t>(z) * cells + x] = m;
      float& b = blockMax_[static_cast<std::size_t>(z / kBlock) * blocks_ + x / kBlock];
      b = std::max(b, m);
    }
  for (float h : heights_) {
    minHeight_ = std::min(minHeight_, h * size_.y);
    maxHeight_ = std::max(maxHeight_, h * size_.y);
  }
  cacheStale_ = false;
}

float Terrain::LocalHeight(float lx, float lz) const {
  const int cells = resolution_ - 1;
  float fx = Mathf::Clamp(lx / size_.x * cells, 0.0f, static_cast<float>(cells));
  float fz = Mathf::Clamp(lz / size_.z * cells, 0.0f, static_cast<float>(cells));
  // The far edge belongs to the last cell: with 4 cells, fx = 4 gives i = 3 and u = 1, so i + 1
  // stays on the grid.
  int i = std::min(static_cast<int>(fx), cells - 1);
  int j = std::min(static_cast<int>(fz), cells - 1);
  float u = fx - static_cast<float>(i), v = fz - static_cast<float>(j);
  float h00 = HeightAtGrid(i, j), h10 = HeightAtGrid(i + 1, j), h01 = HeightAtGrid(i, j + 1),
        h11 = HeightAtGrid(i + 1, j + 1);
  return (h00 * (1 - u) + h10 * u) * (1 - v) + (h01 * (1 - u) + h11 * u) * v;
}

float Terrain::SampleHeight(Vector3 worldPos) const {
  Vector3 p = transform().position();
  return LocalHeight(worldPos.x - p.x, worldPos.z - p.z);
}

float Terrain::GetInterpolatedHeight(float u, float v) const { return LocalHeight(u * size_.x, v * size_.z); }

Vector3 Terrain::VertexNormal(int x, int z) const {
  const int n = resolution_ - 1;
  const float cx = size_.x / static_cast<float>(n), cz = size_.z / static_cast<float>(n);
  // Inside the grid the slope spans two cells, on the edge only one; the span is never zero
  // because there are at least two samples per side. A rise of 6 over two cells of 10 gives a
  // slope of 0.3.
  int x0 = std::max(x - 1, 0), x1 = std::min(x + 1, n), z0 = std::max(z - 1, 0), z1 = std::min(z + 1, n);
  float dhdx = (HeightAtGrid(x1, z) - HeightAtGrid(x0, z)) / (static_cast<float>(x1 - x0) * cx);
  float dhdz = (HeightAtGrid(x, z1) - HeightAtGrid(x, z0)) / (static_cast<float>(z1 - z0) * cz);
  return Vector3{-dhdx, 1, -dhdz}.normalized();
}

Vector3 Terrain::GetInterpolatedNormal(float u, float v) const {
  const int cells = resolution_ - 1;
  float fx = Mathf::Clamp01(u) * cells, fz = Mathf::Clamp01(v) * cells;
  int i = std::min(static_cast<int>(fx), cells - 1), j = std::min(static_cast<int>(fz), cells - 1);
  float a = fx - static_cast<float>(i), b = fz - static_cast<float>(j);
  Vector3 n = VertexNormal(i, j) * ((1 - a) * (1 - b)) + VertexNormal(i + 1, j) * (a * (1 - b)) +
              VertexNormal(i, j + 1) * ((1 - a) * b) + VertexNormal(i + 1, j + 1) * (a * b);
  // A blend of unit vectors is shorter than one unless they agree, hence the second normalization.
  return n.normalized();
}

Vector3 Terrain::SurfaceNormal(Vector3 worldPos) const {
  Vector3 p = transform().position();
  const int cells = resolution_ - 1;
  const float cx = size_.x / static_cast<float>(cells), cz = size_.z / static_cast<float>(cells);
  float fx = Mathf::Clamp((worldPos.x - p.x) / cx, 0.0f, static_cast<float>(cells));
  float fz = Mathf::Clamp((worldPos.z - p.z) / cz, 0.0f, static_cast<float>(cells));
  int i = std::min(static_cast<int>(fx), cells - 1), j = std::min(static_cast<int>(fz), cells - 1);
  float u = fx - static_cast<float>(i), v = fz - static_cast<float>(j);
  float h00 = HeightAtGrid(i, j), h10 = HeightAtGrid(i + 1, j), h01 = HeightAtGrid(i, j + 1),
        h11 = HeightAtGrid(i + 1, j + 1);
  // Partial derivatives of the patch h00 + A u + B v + C u v. With h11 = 4, the other corners 0
  // and v = 0.5, dhdu is 2; dividing by the cell width below turns it into a slope per world unit.
  float dhdu = (h10 - h00) + (h00 - h10 - h01 + h11) * v;
  float dhdv = (h01 - h00) + (h00 - h10 - h01 + h11) * u;
  return Vector3{-dhdu / cx, 1, -dhdv / cz}.normalized();
}

Bounds Terrain::SurfaceBounds() const {
  EnsureCache();
  Vector3 p = transform().position();
  return {p + Vector3{0, minHeight_, 0}, p + Vector3{size_.x, maxHeight_, size_.z}};
}

// Lowering the ray by `lift` is the same as raising the whole surface by it, so the cached maxima
// can be used unchanged.
bool Terrain::Raycast(Vector3 origin, Vector3 dir, float maxDist, float& tHit, Vector3& normal, float lift) const {
  EnsureCache();
  const Vector3 p = transform().position();
  Vector3 o = origin - p;
  o.y -= lift;
  const int cells = resolution_ - 1;
  const float cx = size_.x / static_cast<float>(cells), cz = size_.z / static_cast<float>(cells);

  Vector3 inv{dir.x != 0 ? 1.0f / dir.x : kInf, dir.y != 0 ? 1.0f / dir.y : kInf, dir.z != 0 ? 1.0f / dir.z : kInf};
  float t0, t1;
  if (!geom::RayBounds({{0, minHeight_, 0}, {size_.x, maxHeight_, size_.z}}, o, inv, maxDist, t0, t1)) return false;

  // Above or below the surface where the walk starts.
  bool above = o.y + dir.y * t0 > LocalHeight(o.x + dir.x * t0, o.z + dir.z * t0);
  // Negative means no hit yet; the cell visitor ends the walk once this is zero or more.
  float found = -1;

  auto cell = [&](int i, int j, float ta, float tb) {
    float ya = o.y + dir.y * ta, yb = o.y + dir.y * tb;
    // Even the lower end of the ray's span clears the highest corner, so the cell cannot be hit
    // and the next one is entered from above.
    if (std::min(ya, yb) > cellMax_[static_cast<std::size_t>(j) * cells + i]) {
      above = true;
      return false;
    }
    const double h00 = HeightAtGrid(i, j), h10 = HeightAtGrid(i + 1, j), h01 = HeightAtGrid(i, j + 1),
                 h11 = HeightAtGrid(i + 1, j + 1);
    const double A = h10 - h00, B = h01 - h00, C = h00 - h10 - h01 + h11;
    // Position in the cell as a fraction, linear in t: u = u0 + du t, v = v0 + dv t. Put into the
    // patch formula, the product u v makes the surface height quadratic in t.
    const double u0 = o.x / cx - i, du = dir.x / cx, v0 = o.z / cz - j, dv = dir.z / cz;
    // f(t) = ray height - surface height = qa t^2 + qb t + qc
    const double qa = -C * du * dv;
    const double qb = dir.y - A * du - B * dv - C * (u0 * dv + v0 * du);
    const double qc = o.y - h00 - A * u0 - B * v0 - C * u0 * v0;
    auto f = [&](double t) { return (qa * t + qb) * t + qc; };
    const double fa = f(ta), fb = f(tb);
    // Lets a root on a shared cell border count even if rounding puts it just outside this span.
    const double eps = 1e-7 * (1.0 + std::fabs(tb));
    // The ray was above until now but starts this cell on or under the surface, so the crossing is
    // at the border itself.
    if (above && fa <= 0) {
      found = ta;
    } else {
      double r[2];
      int nr = 0;
      // With a flat-sided patch (C = 0) or a ray along one grid axis the square term vanishes, and
      // dividing by it would fail.
      if (std::fabs(qa) < 1e-12 * (std::fabs(qb) + std::fabs(qc) + 1.0)) {
        if (qb != 0) r[nr++] = -qc / qb;
      } else {
        double disc = qb * qb - 4 * qa * qc;
        if (disc >= 0) {
          double sq = std::sqrt(disc);
          // Adding terms of equal sign avoids the loss of digits in the textbook formula. For t^2
          // - 5t + 6, q is 3 and the roots are 3 / 1 and 6 / 3, sorted to 2 and 3; the slope is
          // negative only at 2, where the ray goes under.
          double q = -0.5 * (qb + (qb >= 0 ? sq : -sq));
          double x1 = q / qa, x2 = q != 0 ? qc / q : x1;
          r[nr++] = std::min(x1, x2);
          r[nr++] = std::max(x1, x2);
        }
      }
      for (int k = 0; k < nr && found < 0; ++k) {
        double t = r[k];
        if (t < ta - eps || t > tb + eps) continue;
        // Entering from above: f falls through zero here.
        double slope = 2 * qa * t + qb;
        // A zero slope with fa > 0 is a ray that just touches the surface from above, which counts
        // as a hit.
        if (slope < 0 || (slope == 0 && fa > 0))
          found = static_cast<float>(std::clamp(t, static_cast<double>(ta), static_cast<double>(tb)));
      }
    }
    if (found >= 0) return true;
    // Carries the side of the surface on which the ray leaves into the next cell.
    above = fb > 0;
    return false;
  };

  const float bx = cx * kBlock, bz = cz * kBlock;
  March(o, dir, t0, t1, bx, bz, 0, blocks_ - 1, 0, blocks_ - 1, [&](int bi, int bj, float ta, float tb) {
    float ya = o.y + dir.y * ta, yb = o.y + dir.y * tb;
    // One comparison here skips up to 256 cells.
    if (std::min(ya, yb) > blockMax_[static_cast<std::size_t>(bj) * blocks_ + bi]) {
      above = true;
      return false;
    }
    // The last block may overhang the terrain: with 40 cells, block 2 covers cells 32 to 39 rather
    // than 47.
    int iLo = bi * kBlock, iHi = std::min(iLo + kBlock, cells) - 1;
    int jLo = bj * kBlock, jHi = std::min(jLo + kBlock, cells) - 1;
    return March(o, dir, ta, tb, cx, cz, iLo, iHi, jLo, jHi, cell);
  });
  if (found < 0 || found > maxDist) return false;
  tHit = found;
  normal = SurfaceNormal(origin + dir * found - Vector3{0, lift, 0});
  return true;
}

}  // namespace engine
