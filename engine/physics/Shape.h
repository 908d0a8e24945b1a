#pragma once
// World-space shapes of colliders and the geometry the physics scene runs on them: ray and
// sphere sweeps, overlap tests, bounds. Internal to the physics module (tests use it too).

#include "engine/math/Math.h"

namespace engine {

/// An axis-aligned box in world space.
struct Bounds {
  Vector3 min{}, max{};

  constexpr Bounds() = default;
  constexpr Bounds(Vector3 mn, Vector3 mx) : min(mn), max(mx) {}
  static Bounds FromCenterSize(Vector3 center, Vector3 size) { return {center - size * 0.5f, center + size * 0.5f}; }
  Vector3 center() const { return (min + max) * 0.5f; }
  Vector3 size() const { return max - min; }
  Vector3 extents() const { return (max - min) * 0.5f; }
  bool Contains(Vector3 p) const {
    return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z && p.z <= max.z;
  }
  bool Intersects(const Bounds& o) const {
    return min.x <= o.max.x && max.x >= o.min.x && min.y <= o.max.y && max.y >= o.min.y && min.z <= o.max.z &&
           max.z >= o.min.z;
  }
  void Encapsulate(const Bounds& o) {
    min = Vector3::Min(min, o.min);
    max = Vector3::Max(max, o.max);
  }
  void Encapsulate(Vector3 p) {
    min = Vector3::Min(min, p);
    max = Vector3::Max(max, p);
  }
};

namespace geom {

/// A collider's shape in world space.
///  Sphere:  centre `c`, radius `r`.
///  Capsule: segment from c - axis[0]*h.x to c + axis[0]*h.x, radius `r`.
///  Box:     centre `c`, unit axes `axis[0..2]`, half extents `h`.
struct Shape {
  enum class Kind : unsigned char { Sphere, Capsule, Box };
  Kind kind = Kind::Sphere;
  Vector3 c{};
  Vector3 axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Vector3 h{};
  float r = 0;

  Vector3 segA() const { return c - axis[0] * h.x; }
  Vector3 segB() const { return c + axis[0] * h.x; }
  Shape translated(Vector3 d) const {
    Shape s = *this;
    s.c += d;
    return s;
  }
};

Bounds ShapeBounds(const Shape& s);

/// First entry of the ray origin + t*dir (dir of unit length) into the shape with t in
/// [0, maxDist]. A ray that starts inside (or on) the shape does not hit it.
bool RayShape(const Shape& s, Vector3 origin, Vector3 dir, float maxDist, float& t, Vector3& normal);

/// First contact of a sphere of `radius` moving from `origin` along `dir` (unit) with the shape,
/// within maxDist. A sphere that overlaps the shape at the start does not hit it. `point` is the
/// contact point on the shape's surface.
bool SphereSweep(const Shape& s, Vector3 origin, float radius, Vector3 dir, float maxDist, float& t, Vector3& normal,
                 Vector3& point);

bool Overlap(const Shape& a, const Shape& b);
bool OverlapSphere(const Shape& s, Vector3 center, float radius);
/// True when the point lies inside the shape (or on its surface).
bool ContainsPoint(const Shape& s, Vector3 p);
/// The lowest point of the shape (least y), and for boxes the eight corners via `corners`.
Vector3 LowestPoint(const Shape& s);
void BoxCorners(const Shape& s, Vector3 out[8]);

/// Slab test of a ray against bounds; the entry and exit parameters on success.
bool RayBounds(const Bounds& b, Vector3 origin, Vector3 invDir, float maxDist, float& tEnter, float& tExit);

}  // namespace geom
}  // namespace engine
