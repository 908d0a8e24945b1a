// Navigation mesh building: scene geometry, then Recast per tile (on worker threads), then one
// Detour mesh. The tiles of the last few meshes built stay in a process-wide cache keyed by what
// they were built from: every device of a headless session, and a replay started again to seek
// back, loads the same map, and copies its tiles instead of building them again.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <DetourNavMeshBuilder.h>
#include <Recast.h>
#include <fmt/format.h>

#include "engine/core/Log.h"
#include "engine/physics/Collider.h"
#include "engine/physics/PhysicsScene.h"
#include "engine/physics/Rigidbody.h"
#include "engine/physics/Terrain.h"
#include "kits/common/Tuning.h"
#include "kits/fps/FPSWalker.h"
#include "kits/nav/NavAgent.h"
#include "kits/nav/NavInternal.h"

namespace kits {

using engine::Vector2;
using engine::Vector3;

// ---------------------------------------------------------------------------------------------
// Geometry

NavBuildSettings NavBuildSettings::FromTuning() {
  // `terrainStep`, `obstacleMask` and `threads` are not taken from the tuning and keep the
  // defaults of the struct.
  const NavigationTuning& n = Tuning::Current().navigation;
  NavBuildSettings s;
  s.cellSize = n.cellSize;
  s.cellHeight = n.cellHeight;
  s.agentRadius = n.agentRadius;
  s.agentHeight = n.agentHeight;
  s.agentMaxClimb = n.agentMaxClimb;
  s.agentMaxSlope = n.agentMaxSlope;
  s.tileSize = n.tileSize;
  return s;
}

void NavGeometry::AddTriangle(Vector3 a, Vector3 b, Vector3 c) {
  // Recast takes a triangle's upward side from its winding: keep the normal pointing up.
  if (Vector3::Cross(b - a, c - a).y < 0) std::swap(b, c);
  // `vertices` holds three floats a point, so its size over 3 is the next point's index. Triangles
  // added here share no points.
  int base = static_cast<int>(vertices.size() / 3);
  for (Vector3 v : {a, b, c}) {
    vertices.push_back(v.x);
    vertices.push_back(v.y);
    vertices.push_back(v.z);
  }
  triangles.push_back(base);
  triangles.push_back(base + 1);
  triangles.push_back(base + 2);
}

// Samples the heightmap on a coarser square grid and joins the samples into two triangles a cell.
void NavGeometry::AddTerrain(const engine::Terrain& terrain, float step) {
  const int n = terrain.heightmapResolution();
  const Vector3 size = terrain.size();
  const Vector3 p = terrain.transform().position();
  const float spacing = size.x / static_cast<float>(n - 1);
  // The number of heightmap points that fit in `step`, at least 1: points 0.5 apart and a step of
  // 2 give a stride of 4. The lower limit on the spacing avoids a division by zero.
  const int stride = std::max(1, static_cast<int>(std::floor(step / std::max(spacing, 1e-3f))));
  std::vector<int> samples;
  for (int i = 0; i < n - 1; i += stride) samples.push_back(i);
  // The last point is added by itself so the surface reaches the terrain's far edge even when the
  // stride does not divide n - 1: n = 10 and stride 4 give 0, 4, 8, 9.
  samples.push_back(n - 1);
  const int m = static_cast<int>(samples.size());
  const int base = static_cast<int>(vertices.size() / 3);
  for (int zi = 0; zi < m; ++zi)
    for (int xi = 0; xi < m; ++xi) {
      int gx = samples[xi], gz = samples[zi];
      vertices.push_back(p.x + size.x * static_cast<float>(gx) / static_cast<float>(n - 1));
      vertices.push_back(p.y + terrain.GetHeight(gx, gz) * size.y);
      vertices.push_back(p.z + size.z * static_cast<float>(gz) / static_cast<float>(n - 1));
    }
  // With x right and z forward, (x0,z0) -> (x0,z1) -> (x1,z0) has its normal up.
  for (int zi = 0; zi + 1 < m; ++zi)
    for (int xi = 0; xi + 1 < m; ++xi) {
      // Samples lie row by row along z. With m = 3 and base 0, the cell xi = 1, zi = 0 has a = 1,
      // b = 2, c = 4, d = 5 and gives the triangles 1 4 2 and 2 4 5.
      int a = base + zi * m + xi, b = a + 1, c = a + m, d = c + 1;
      triangles.insert(triangles.end(), {a, c, b, b, c, d});
    }
}

namespace {
// Twice the signed area of the triangle o, a, b: positive for a counter-clockwise turn, zero for
// points in line.
float Cross2(Vector2 o, Vector2 a, Vector2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// Monotone chain: sorts the points by x then y, walks forward for the lower side and back for the
// upper, and drops a corner that does not turn counter-clockwise. Points in line drop out too, so
// a set without area comes back with fewer than 3 points.
std::vector<Vector2> ConvexHull(std::vector<Vector2> pts) {
  std::sort(pts.begin(), pts.end(), [](Vector2 a, Vector2 b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  // Needs the sorted order. The top and bottom of an upright shape project onto the same points,
  // so duplicates are normal here.
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  if (pts.size() < 3) return pts;
  std::vector<Vector2> hull(2 * pts.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    while (k >= 2 && Cross2(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
    hull[k++] = pts[i];
  }
  // `t` protects the finished lower side: the backward walk may not pop below it.
  for (std::size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && Cross2(hull[k - 2], hull[k - 1], pts[i - 1]) <= 0) --k;
    hull[k++] = pts[i - 1];
  }
  // The backward walk ends on the starting point, so the last entry is a repeat: a unit square
  // reaches k = 5 and keeps 4 corners.
  hull.resize(k - 1);
  return hull;
}

// Adds 16 points, the octagon's corners at both heights. For r = 1 the corners lie at 1 /
// cos(22.5°), about 1.082, which puts the middle of each side on the circle.
void Ring(std::vector<Vector3>& out, Vector3 c, float r, float y0, float y1) {
  constexpr int kSides = 8;
  for (int i = 0; i < kSides; ++i) {
    float a = static_cast<float>(i) * 2.0f * engine::Mathf::PI / kSides;
    // The ring's corners lie outside the circle so the octagon covers it.
    float rr = r / std::cos(engine::Mathf::PI / kSides);
    out.push_back({c.x + rr * std::cos(a), y0, c.z + rr * std::sin(a)});
    out.push_back({c.x + rr * std::cos(a), y1, c.z + rr * std::sin(a)});
  }
}
}  // namespace

// Reduces the points to an upright prism: their convex outline seen from above, between their
// lowest and highest y. A tilted shape therefore blocks more than its own volume, and points whose
// outline has no area add no obstacle.
void NavGeometry::AddObstacle(const std::vector<Vector3>& points) {
  if (points.empty()) return;
  NavObstacle o;
  std::vector<Vector2> flat;
  o.minY = points[0].y;
  o.maxY = points[0].y;
  for (Vector3 p : points) {
    flat.push_back({p.x, p.z});
    o.minY = std::min(o.minY, p.y);
    o.maxY = std::max(o.maxY, p.y);
  }
  o.footprint = ConvexHull(std::move(flat));
  if (o.footprint.size() >= 3) obstacles.push_back(std::move(o));
}

void NavGeometry::AddShape(const engine::geom::Shape& s) {
  std::vector<Vector3> pts;
  using Kind = engine::geom::Shape::Kind;
  if (s.kind == Kind::Box) {
    Vector3 corners[8];
    engine::geom::BoxCorners(s, corners);
    pts.assign(corners, corners + 8);
  } else if (s.kind == Kind::Sphere) {
    Ring(pts, s.c, s.r, s.c.y - s.r, s.c.y + s.r);
  } else {
    // Any other kind is treated as a segment with a radius. Rings around both ends share one
    // height range and the hull joins them; for an upright segment the two rings fall on each
    // other.
    Vector3 a = s.segA(), b = s.segB();
    Ring(pts, a, s.r, std::min(a.y, b.y) - s.r, std::max(a.y, b.y) + s.r);
    Ring(pts, b, s.r, std::min(a.y, b.y) - s.r, std::max(a.y, b.y) + s.r);
  }
  AddObstacle(pts);
}

// Covers the triangles only, not the obstacles, which is why BuildNavMesh raises the top itself.
// Without vertices it returns a default box.
engine::Bounds NavGeometry::bounds() const {
  engine::Bounds b;
  bool first = true;
  auto add = [&](Vector3 p) {
    // The first point sets the box, which would otherwise also take in the default box's position.
    if (first) {
      b = {p, p};
      first = false;
    } else {
      b.Encapsulate(p);
    }
  };
  for (std::size_t i = 0; i + 2 < vertices.size(); i += 3) add({vertices[i], vertices[i + 1], vertices[i + 2]});
  return b;
}

// Terrains supply the ground and other colliders supply obstacles, so the top of a box does not
// become walkable. The count is of colliders passed to AddShape, including one whose outline turns
// out to have no area.
NavGeometry NavigationSystem::CollectSceneGeometry(const NavBuildSettings& settings, int* obstacleCount) {
  NavGeometry g;
  engine::PhysicsScene& scene = engine::Physics::scene();
  for (engine::Terrain* t : scene.terrains())
    if (t->isActiveAndEnabled()) g.AddTerrain(*t, settings.terrainStep);
  int obstacles = 0;
  for (engine::Collider* c : scene.colliders()) {
    if (!c->isActiveAndEnabled() || c->isTrigger || dynamic_cast<engine::Terrain*>(c)) continue;
    // The mask with 31 keeps the shift within an int; layer 3 tests the value 8.
    if (!(settings.obstacleMask & (1 << (c->gameObject().layer() & 31)))) continue;
    engine::Rigidbody* body = c->attachedRigidbody();
    // A body that physics moves will not stay where the mesh was built around it; kinematic bodies
    // and colliders without a body count as fixed.
    if (body && !body->isKinematic) continue;
    // Characters walk on the mesh, so their colliders must not cut holes where they happen to
    // stand during the build.
    if (c->GetComponentInParent<NavAgent>() || c->GetComponentInParent<FPSWalker>()) continue;
    engine::geom::Shape shape;
    if (!c->WorldShape(shape)) continue;
    g.AddShape(shape);
    ++obstacles;
  }
  if (obstacleCount) *obstacleCount = obstacles;
  return g;
}

// ---------------------------------------------------------------------------------------------
// Recast

namespace {

/// Triangles bucketed by the tiles their bounds touch.
class TileIndex {
 public:
  // Puts a triangle into each tile its x/z bounds touch. With tiles 10 wide and the origin at 0, a
  // triangle from x = 8 to 23 goes into columns 0, 1 and 2.
  TileIndex(const NavGeometry& g, const float* origin, float tileWorld, int tw, int th)
      : tw_(tw), th_(th), buckets_(static_cast<std::size_t>(tw) * th) {
    const auto& v = g.vertices;
    for (int t = 0; t < g.triangleCount(); ++t) {
      float minx = 1e30f, maxx = -1e30f, minz = 1e30f, maxz = -1e30f;
      for (int k = 0; k < 3; ++k) {
        int i = g.triangles[t * 3 + k];
        minx = std::min(minx, v[i * 3]);
        maxx = std::max(maxx, v[i * 3]);
        minz = std::min(minz, v[i * 3 + 2]);
        maxz = std::max(maxz, v[i * 3 + 2]);
      }
      // Clamping matters at the far edge: with two tiles of 10, x = 20 gives column 2, which is
      // brought back to 1.
      int x0 = Clamp(static_cast<int>(std::floor((minx - origin[0]) / tileWorld)), tw_);
      int x1 = Clamp(static_cast<int>(std::floor((maxx - origin[0]) / tileWorld)), tw_);
      int z0 = Clamp(static_cast<int>(std::floor((minz - origin[2]) / tileWorld)), th_);
      int z1 = Clamp(static_cast<int>(std::floor((maxz - origin[2]) / tileWorld)), th_);
      for (int z = z0; z <= z1; ++z)
        for (int x = x0; x <= x1; ++x) buckets_[static_cast<std::size_t>(z) * tw_ + x].push_back(t);
    }
  }
  /// Triangles of the tiles around (tx, tz) (a tile's border reaches into its neighbours),
  /// each once.
  void Gather(int tx, int tz, std::vector<int>& out, std::vector<int>& stamp, int mark) const {
    // `stamp` remembers for each triangle the mark of the last tile that took it, so it needs no
    // clearing between tiles. That works only if marks differ between tiles and from the stamp's
    // initial value.
    out.clear();
    for (int z = std::max(0, tz - 1); z <= std::min(th_ - 1, tz + 1); ++z)
      for (int x = std::max(0, tx - 1); x <= std::min(tw_ - 1, tx + 1); ++x)
        for (int t : buckets_[static_cast<std::size_t>(z) * tw_ + x])
          if (stamp[t] != mark) {
            stamp[t] = mark;
            out.push_back(t);
          }
  }

 private:
  static int Clamp(int v, int n) { return std::max(0, std::min(n - 1, v)); }
  int tw_, th_;
  std::vector<std::vector<int>> buckets_;
};

// `data` is Detour memory that belongs to the holder of the result until a mesh takes it. Null
// data with an empty error means a tile without walkable ground, which is not a failure.
struct TileResult {
  unsigned char* data = nullptr;
  int size = 0;
  int polys = 0;
  std::string error;
};

/// Everything one worker needs for one tile, freed at the end of the tile.
struct TileWork {
  rcHeightfield* solid = nullptr;
  rcCompactHeightfield* chf = nullptr;
  rcContourSet* cset = nullptr;
  rcPolyMesh* pmesh = nullptr;
  rcPolyMeshDetail* dmesh = nullptr;
  // Runs on each return of BuildTile, so an early exit frees what exists so far. The Recast free
  // functions accept null for stages not reached.
  ~TileWork() {
    rcFreeHeightField(solid);
    rcFreeCompactHeightfield(chf);
    rcFreeContourSet(cset);
    rcFreePolyMesh(pmesh);
    rcFreePolyMeshDetail(dmesh);
  }
};

// Takes one tile through Recast (rasterize, filter, block, erode, regions, contours, polygons,
// detail) and packs the result as Detour data. The last four arguments are the calling worker's
// scratch buffers, reused to save allocations. The other inputs are only read, so several tiles
// can be built at once.
TileResult BuildTile(const NavGeometry& g, const TileIndex& index, const rcConfig& base, const NavBuildSettings& s,
                     int tx, int tz, float tileWorld, const float* meshMin, std::vector<int>& tris,
                     std::vector<int>& stamp, std::vector<unsigned char>& areas, std::vector<int>& tileTris) {
  TileResult r;
  rcContext ctx(false);
  rcConfig cfg = base;
  // The tile is built with a border on each side, so erosion and regions near its edge see the
  // neighbour's ground. With cells of 0.25, 64 cells a tile, a border of 5 and the mesh starting
  // at 0, tile 1 covers 16 to 32 and is built from 14.75 to 33.25.
  cfg.bmin[0] = meshMin[0] + tx * tileWorld - cfg.borderSize * cfg.cs;
  // Tiles share one bottom, so heights on both sides of a tile edge are counted in the same steps.
  cfg.bmin[1] = meshMin[1];
  cfg.bmin[2] = meshMin[2] + tz * tileWorld - cfg.borderSize * cfg.cs;
  cfg.bmax[0] = meshMin[0] + (tx + 1) * tileWorld + cfg.borderSize * cfg.cs;
  cfg.bmax[1] = base.bmax[1];
  cfg.bmax[2] = meshMin[2] + (tz + 1) * tileWorld + cfg.borderSize * cfg.cs;

  // Tile (2, 3) gets the mark 300003; the + 1 keeps tile (0, 0) off the stamp's initial 0.
  // BuildNavMesh allows at most 16384 tiles, so tx stays below 100000 and the mark fits an int.
  index.Gather(tx, tz, tris, stamp, tz * 100000 + tx + 1);
  if (tris.empty()) return r;
  tileTris.clear();
  for (int t : tris)
    for (int k = 0; k < 3; ++k) tileTris.push_back(g.triangles[t * 3 + k]);
  const int nt = static_cast<int>(tris.size());
  // rcMarkWalkableTriangles sets the triangles that are flat enough and leaves the rest alone, so
  // marks from the previous tile must be wiped first.
  areas.assign(static_cast<std::size_t>(nt), 0);

  TileWork w;
  w.solid = rcAllocHeightfield();
  if (!w.solid || !rcCreateHeightfield(&ctx, *w.solid, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch)) {
    r.error = "out of memory for a heightfield";
    return r;
  }
  const int nv = static_cast<int>(g.vertices.size() / 3);
  rcMarkWalkableTriangles(&ctx, cfg.walkableSlopeAngle, g.vertices.data(), nv, tileTris.data(), nt, areas.data());
  if (!rcRasterizeTriangles(&ctx, g.vertices.data(), nv, tileTris.data(), areas.data(), nt, *w.solid,
                            cfg.walkableClimb)) {
    r.error = "rasterizing failed";
    return r;
  }
  // The first filter opens low steps next to walkable ground; the two after it then remove ledges
  // and places without headroom, including any the first one opened.
  rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *w.solid);
  rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *w.solid);
  rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *w.solid);

  w.chf = rcAllocCompactHeightfield();
  if (!w.chf || !rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *w.solid, *w.chf)) {
    r.error = "building the compact heightfield failed";
    return r;
  }
  rcFreeHeightField(w.solid);
  // Freed early to save memory; the null keeps ~TileWork from freeing it again.
  w.solid = nullptr;

  // Obstacles close the floor under them before the erosion by the agent's radius.
  std::vector<float> poly;
  for (const NavObstacle& o : g.obstacles) {
    float minx = 1e30f, maxx = -1e30f, minz = 1e30f, maxz = -1e30f;
    for (Vector2 p : o.footprint) {
      minx = std::min(minx, p.x);
      maxx = std::max(maxx, p.x);
      minz = std::min(minz, p.y);
      maxz = std::max(maxz, p.y);
    }
    if (maxx < cfg.bmin[0] || minx > cfg.bmax[0] || maxz < cfg.bmin[2] || minz > cfg.bmax[2]) continue;
    poly.clear();
    for (Vector2 p : o.footprint) poly.insert(poly.end(), {p.x, o.minY, p.y});
    // Obstacles are not rasterized, so the headroom filter above does not see them. Starting an
    // agent's height below the obstacle closes floors with too little room under it: for one from
    // y = 1.5 to 3 and an agent 2 high the range is -0.5 to 3, and a floor at -1 stays open.
    rcMarkConvexPolyArea(&ctx, poly.data(), static_cast<int>(o.footprint.size()), o.minY - s.agentHeight, o.maxY,
                         RC_NULL_AREA, *w.chf);
  }
  if (!rcErodeWalkableArea(&ctx, cfg.walkableRadius, *w.chf)) {
    r.error = "eroding the walkable area failed";
    return r;
  }
  // rcBuildRegions works from the distance field, so that has to be built first.
  if (!rcBuildDistanceField(&ctx, *w.chf) ||
      !rcBuildRegions(&ctx, *w.chf, cfg.borderSize, cfg.minRegionArea, cfg.mergeRegionArea)) {
    r.error = "building regions failed";
    return r;
  }
  w.cset = rcAllocContourSet();
  if (!w.cset || !rcBuildContours(&ctx, *w.chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *w.cset)) {
    r.error = "building contours failed";
    return r;
  }
  // Ground that is entirely blocked or eroded away leaves no contours; the tile then comes back
  // empty without an error.
  if (w.cset->nconts == 0) return r;
  w.pmesh = rcAllocPolyMesh();
  if (!w.pmesh || !rcBuildPolyMesh(&ctx, *w.cset, cfg.maxVertsPerPoly, *w.pmesh)) {
    r.error = "building polygons failed";
    return r;
  }
  w.dmesh = rcAllocPolyMeshDetail();
  if (!w.dmesh ||
      !rcBuildPolyMeshDetail(&ctx, *w.pmesh, *w.chf, cfg.detailSampleDist, cfg.detailSampleMaxError, *w.dmesh)) {
    r.error = "building the detail mesh failed";
    return r;
  }
  if (w.pmesh->npolys == 0) return r;
  if (cfg.maxVertsPerPoly > DT_VERTS_PER_POLYGON) {
    r.error = "too many vertices per polygon";
    return r;
  }
  // Detour filters choose polygons by these bits, and a polygon with no flag set matches no
  // include mask.
  for (int i = 0; i < w.pmesh->npolys; ++i) w.pmesh->flags[i] = w.pmesh->areas[i] == RC_WALKABLE_AREA ? kWalkFlag : 0;

  dtNavMeshCreateParams p;
  std::memset(&p, 0, sizeof(p));
  p.verts = w.pmesh->verts;
  p.vertCount = w.pmesh->nverts;
  p.polys = w.pmesh->polys;
  p.polyAreas = w.pmesh->areas;
  p.polyFlags = w.pmesh->flags;
  p.polyCount = w.pmesh->npolys;
  p.nvp = w.pmesh->nvp;
  p.detailMeshes = w.dmesh->meshes;
  p.detailVerts = w.dmesh->verts;
  p.detailVertsCount = w.dmesh->nverts;
  p.detailTris = w.dmesh->tris;
  p.detailTriCount = w.dmesh->ntris;
  // These three are in world units, while their counterparts in `cfg` count cells.
  p.walkableHeight = s.agentHeight;
  p.walkableRadius = s.agentRadius;
  p.walkableClimb = s.agentMaxClimb;
  p.tileX = tx;
  // Detour's tile y runs along world z.
  p.tileY = tz;
  p.tileLayer = 0;
  rcVcopy(p.bmin, w.pmesh->bmin);
  rcVcopy(p.bmax, w.pmesh->bmax);
  p.cs = cfg.cs;
  p.ch = cfg.ch;
  p.buildBvTree = true;
  if (!dtCreateNavMeshData(&p, &r.data, &r.size)) {
    r.error = "making the tile's data failed";
    return r;
  }
  r.polys = w.pmesh->npolys;
  return r;
}

// Smallest power of two not below v: 5 gives 8, 8 stays 8.
int NextPow2(int v) {
  int p = 1;
  while (p < v) p <<= 1;
  return p;
}
// Rounds up for values between powers: 8 gives 3, 9 gives 4.
int Log2(int v) {
  int l = 0;
  while ((1 << l) < v) ++l;
  return l;
}

}  // namespace

namespace {

// A finished mesh as plain bytes: the parameters for an empty mesh, the tiles to add to it and the
// report to hand back. It shares no memory with a live mesh.
struct CachedMesh {
  std::uint64_t key = 0;
  dtNavMeshParams params{};
  std::vector<std::vector<unsigned char>> tiles;  ///< as built, before the mesh patched them
  NavBuildReport report;
};
constexpr std::size_t kCachedMeshes = 4;
// Guards `g_cache`; meshes may be built from several threads.
std::mutex g_cacheMutex;
std::deque<CachedMesh> g_cache;  // newest last

// 64-bit FNV-1a over whole words (and the tail): what the mesh is built from, and how.
struct KeyHash {
  std::uint64_t h = 1469598103934665603ull;
  void bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (; n >= 8; p += 8, n -= 8) {
      std::uint64_t w;
      // Copied because `data` need not be aligned for a 64-bit read.
      std::memcpy(&w, p, 8);
      h = (h ^ w) * 1099511628211ull;
    }
    for (; n > 0; ++p, --n) h = (h ^ *p) * 1099511628211ull;
  }
  template <class T>
  void value(const T& v) {
    // Hashes the raw bytes, so pass plain numbers: padding inside a struct could make equal values
    // differ.
    bytes(&v, sizeof v);
  }
};

// Sizes go in ahead of the arrays so that the boundary between two lists is part of the key. A new
// setting that affects the build must be added here, or a mesh built with its old value would be
// returned.
std::uint64_t KeyOf(const NavGeometry& g, const NavBuildSettings& s) {
  KeyHash k;
  k.value(g.vertices.size());
  k.bytes(g.vertices.data(), g.vertices.size() * sizeof(float));
  k.value(g.triangles.size());
  k.bytes(g.triangles.data(), g.triangles.size() * sizeof(int));
  k.value(g.obstacles.size());
  for (const NavObstacle& o : g.obstacles) {
    k.value(o.footprint.size());
    k.bytes(o.footprint.data(), o.footprint.size() * sizeof(Vector2));
    k.value(o.minY);
    k.value(o.maxY);
  }
  for (float f :
       {s.cellSize, s.cellHeight, s.agentRadius, s.agentHeight, s.agentMaxClimb, s.agentMaxSlope, s.terrainStep})
    k.value(f);
  k.value(s.tileSize);
  k.value(s.obstacleMask);
  k.value(s.threads);  // the same mesh either way, but a build on other threads is a build
  return k.h;
}

// A mesh from the cache's copy of its tiles; null when it is not there.
std::unique_ptr<dtNavMesh, NavMeshDeleter> FromCache(std::uint64_t key, NavBuildReport& report) {
  // Held during the whole copy, because ToCache on another thread could drop the entry being read.
  std::lock_guard lock(g_cacheMutex);
  for (const CachedMesh& c : g_cache) {
    if (c.key != key) continue;
    std::unique_ptr<dtNavMesh, NavMeshDeleter> mesh(dtAllocNavMesh());
    if (!mesh || dtStatusFailed(mesh->init(&c.params))) return nullptr;
    for (const auto& tile : c.tiles) {
      // The mesh frees its tiles with dtFree (DT_TILE_FREE_DATA) and writes links into them, so
      // each mesh needs its own dtAlloc copy.
      auto* data = static_cast<unsigned char*>(dtAlloc(static_cast<int>(tile.size()), DT_ALLOC_PERM));
      if (!data) return nullptr;
      std::memcpy(data, tile.data(), tile.size());
      if (dtStatusFailed(mesh->addTile(data, static_cast<int>(tile.size()), DT_TILE_FREE_DATA, 0, nullptr))) {
        // addTile takes ownership only when it succeeds. After a failure the null result sends
        // BuildNavMesh on to a full build, with `report` still untouched.
        dtFree(data);
        return nullptr;
      }
    }
    report = c.report;
    return mesh;
  }
  return nullptr;
}

// Entries leave in the order they were built; a hit does not move one to the back.
void ToCache(CachedMesh entry) {
  std::lock_guard lock(g_cacheMutex);
  g_cache.push_back(std::move(entry));
  while (g_cache.size() > kCachedMeshes) g_cache.pop_front();
}

}  // namespace

std::unique_ptr<dtNavMesh, NavMeshDeleter> BuildNavMesh(const NavGeometry& g, const NavBuildSettings& s,
                                                        NavBuildReport& report) {
  auto started = std::chrono::steady_clock::now();
  // A leftover error from an earlier use of the report would make this build count as failed.
  report = {};
  const std::uint64_t key = KeyOf(g, s);
  if (auto cached = FromCache(key, report)) {
    // The stored report carries the time of the original build; this call reports its own.
    report.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return cached;
  }
  report.triangles = g.triangleCount();
  report.obstacles = static_cast<int>(g.obstacles.size());
  if (g.triangleCount() == 0) {
    report.error = "no walkable geometry (no terrain and no surfaces)";
    return nullptr;
  }
  if (s.cellSize <= 0 || s.cellHeight <= 0 || s.tileSize < 16 || s.agentHeight <= 0) {
    report.error = "invalid navigation settings";
    return nullptr;
  }
  engine::Bounds b = g.bounds();
  // Raises the top to the tallest obstacle, then by an agent's height for headroom above the
  // highest ground.
  for (const NavObstacle& o : g.obstacles) b.max.y = std::max(b.max.y, o.maxY);
  b.max.y += s.agentHeight;

  rcConfig cfg;
  std::memset(&cfg, 0, sizeof(cfg));
  cfg.cs = s.cellSize;
  cfg.ch = s.cellHeight;
  cfg.walkableSlopeAngle = s.agentMaxSlope;
  // Rounds against the agent: height and radius up, climb down. With cells 0.25 wide and 0.2 high,
  // a height of 1.9 gives 10, a climb of 0.5 gives 2 and a radius of 0.6 gives 3.
  cfg.walkableHeight = static_cast<int>(std::ceil(s.agentHeight / cfg.ch));
  cfg.walkableClimb = static_cast<int>(std::floor(s.agentMaxClimb / cfg.ch));
  cfg.walkableRadius = static_cast<int>(std::ceil(s.agentRadius / cfg.cs));
  cfg.maxEdgeLen = static_cast<int>(12.0f / cfg.cs);
  cfg.maxSimplificationError = 1.3f;
  // Region areas count cells, so their real size follows the cell size: 64 cells of 0.25 are 4
  // square units.
  cfg.minRegionArea = 8 * 8;
  cfg.mergeRegionArea = 20 * 20;
  cfg.maxVertsPerPoly = 6;
  cfg.tileSize = s.tileSize;
  // The border has to cover the eroded radius, with a few cells to spare; a radius of 2 cells
  // gives 5, and tiles of 64 are built 74 wide.
  cfg.borderSize = cfg.walkableRadius + 3;
  cfg.width = cfg.tileSize + cfg.borderSize * 2;
  cfg.height = cfg.tileSize + cfg.borderSize * 2;
  cfg.detailSampleDist = cfg.cs * 6;
  cfg.detailSampleMaxError = cfg.ch;
  const float meshMin[3] = {b.min.x, b.min.y, b.min.z};
  // BuildTile reads the shared top from here and fills in the other bounds for its tile.
  cfg.bmax[1] = b.max.y;

  const float tileWorld = cfg.tileSize * cfg.cs;
  // A map 100 wide with tiles of 16 needs 6.25, so 7 columns; a map without width still gets one.
  const int tw = std::max(1, static_cast<int>(std::ceil((b.max.x - b.min.x) / tileWorld)));
  const int th = std::max(1, static_cast<int>(std::ceil((b.max.z - b.min.z) / tileWorld)));
  // Tile and polygon numbers share 22 bits, which leaves 10 for the salt in Detour's default
  // 32-bit references. 49 tiles round up to 64 and take 6 bits, leaving 16 for 65536 polygons a
  // tile; at the cap of 14 bits, 16384 tiles hold 256 each.
  const int tileBits = std::min(Log2(NextPow2(tw * th)), 14);
  const int polyBits = 22 - tileBits;
  if (tw * th > (1 << tileBits)) {
    report.error = fmt::format("the map needs {} tiles, more than a mesh holds; raise the tile size", tw * th);
    return nullptr;
  }

  std::unique_ptr<dtNavMesh, NavMeshDeleter> mesh(dtAllocNavMesh());
  dtNavMeshParams params;
  std::memset(&params, 0, sizeof(params));
  rcVcopy(params.orig, meshMin);
  params.tileWidth = tileWorld;
  params.tileHeight = tileWorld;
  params.maxTiles = 1 << tileBits;
  params.maxPolys = 1 << polyBits;
  if (!mesh || dtStatusFailed(mesh->init(&params))) {
    report.error = "could not set up the mesh";
    return nullptr;
  }

  TileIndex index(g, meshMin, tileWorld, tw, th);
  const int tiles = tw * th;
  std::vector<TileResult> results(static_cast<std::size_t>(tiles));
  // Hands out each tile number once, so a worker with easy tiles simply takes more. Workers write
  // to different elements of `results` and need no lock.
  std::atomic<int> next{0};
  auto worker = [&] {
    std::vector<int> tris, tileTris;
    // One stamp per worker: sharing it would let one tile's marks hide triangles from another.
    std::vector<int> stamp(static_cast<std::size_t>(g.triangleCount()), 0);
    std::vector<unsigned char> areas;
    for (int i = next++; i < tiles; i = next++)
      results[static_cast<std::size_t>(i)] =
          BuildTile(g, index, cfg, s, i % tw, i / tw, tileWorld, meshMin, tris, stamp, areas, tileTris);
  };
  int threads = s.threads > 0 ? s.threads : static_cast<int>(std::thread::hardware_concurrency());
  // At most 8 threads and no more than there are tiles; at least 1, since hardware_concurrency may
  // return 0.
  threads = std::max(1, std::min({threads, 8, tiles}));
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back(worker);
  // The calling thread works too, which is why the loop above starts at 1. The joins must come
  // before `results` is read.
  worker();
  for (auto& t : pool) t.join();

  CachedMesh entry;
  entry.key = key;
  entry.params = params;
  // Tiles are added on one thread in tile order, so the mesh does not depend on which worker
  // finished first. An error does not end the loop: the remaining tiles' data still has to go to
  // the mesh, which frees it, or be freed here.
  for (auto& r : results) {
    if (!r.error.empty() && report.error.empty()) report.error = r.error;
    if (!r.data) continue;
    entry.tiles.emplace_back(r.data, r.data + r.size);  // before the mesh patches the tile in place
    if (dtStatusFailed(mesh->addTile(r.data, r.size, DT_TILE_FREE_DATA, 0, nullptr))) {
      dtFree(r.data);
      if (report.error.empty()) report.error = "a tile did not fit the mesh";
      continue;
    }
    ++report.tiles;
    report.polygons += r.polys;
  }
  report.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // One failed tile rejects the whole mesh, and nothing incomplete reaches the cache.
  if (!report.error.empty()) return nullptr;
  if (report.tiles == 0) {
    report.error = "no walkable area (everything is too steep, too low or blocked)";
    return nullptr;
  }
  report.ok = true;
  entry.report = report;
  ToCache(std::move(entry));
  return mesh;
}

}  // namespace kits
