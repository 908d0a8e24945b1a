/*
 * Answers geometric questions about spheres, capsules and oriented boxes: overlap, ray hits,
 * sphere sweeps, bounds and lowest points. Overlap mostly compares a closest-point distance with
 * the radii, while two boxes use separating axes. A sweep rejects a start that already overlaps,
 * then casts the sphere's centre as a ray against the shape grown by the radius, so it leans on
 * both the overlap and the ray code. Shape rays expect a unit direction, reject starts inside and
 * write results only on a hit.
 */
#include "engine/physics/Shape.h"

#include <cmath>
#include <limits>

namespace engine::geom {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

Vector3 ClosestOnSegment(Vector3 p, Vector3 a, Vector3 b) {
  Vector3 ab = b - a;
  float len2 = ab.sqrMagnitude();
  if (len2 < 1e-12f) return a;
  float t = Mathf::Clamp01(Vector3::Dot(p - a, ab) / len2);
  return a + ab * t;
}

/// Squared distance between segments p1-q1 and p2-q2.
float SegSegDist2(Vector3 p1, Vector3 q1, Vector3 p2, Vector3 q2) {
  Vector3 d1 = q1 - p1, d2 = q2 - p2, r = p1 - p2;
  float a = d1.sqrMagnitude(), e = d2.sqrMagnitude(), f = Vector3::Dot(d2, r);
  float s = 0, t = 0;
  const float eps = 1e-12f;
  if (a <= eps && e <= eps) return r.sqrMagnitude();
  if (a <= eps) {
    t = Mathf::Clamp01(f / e);
  } else {
    float c = Vector3::Dot(d1, r);
    if (e <= eps) {
      s = Mathf::Clamp01(-c / a);
    } else {
      float b = Vector3::Dot(d1, d2);
      float denom = a * e - b * b;
      // Parallel segments have no single closest pair, so s starts at 0 and t is solved from it.
      s = denom > eps ? Mathf::Clamp01((b * f - c * e) / denom) : 0.0f;
      t = (b * s + f) / e;
      // When the best t lies past an end of the second segment, t is pinned there and s is solved
      // again, since the old s belonged to the unpinned t.
      if (t < 0) {
        t = 0;
        s = Mathf::Clamp01(-c / a);
      } else if (t > 1) {
        t = 1;
        s = Mathf::Clamp01((b - c) / a);
      }
    }
  }
  Vector3 c1 = p1 + d1 * s, c2 = p2 + d2 * t;
  return (c1 - c2).sqrMagnitude();
}

Vector3 ClosestOnBox(const Shape& b, Vector3 p) {
  // Measures p along the box's own axes, which must be unit length and perpendicular, and clamps
  // each coordinate; a point inside comes back as itself, so its distance is zero.
  Vector3 d = p - b.c;
  Vector3 q = b.c;
  for (int i = 0; i < 3; ++i) {
    float dist = Mathf::Clamp(Vector3::Dot(d, b.axis[i]), -b.h[i], b.h[i]);
    q += b.axis[i] * dist;
  }
  return q;
}

float PointBoxDist2(const Shape& b, Vector3 p) { return (ClosestOnBox(b, p) - p).sqrMagnitude(); }

/// Squared distance between a segment and a box: the distance to a convex set is convex along
/// the segment, so a golden-section search finds its minimum.
float SegBoxDist2(const Shape& box, Vector3 a, Vector3 b, float stopBelow) {
  // The result is meant for comparison with stopBelow: the search quits at the first value not
  // above it, which may still be over the true minimum.
  auto f = [&](float t) { return PointBoxDist2(box, a + (b - a) * t); };
  float lo = 0, hi = 1;
  const float g = 0.6180339887f;
  float x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo);
  float f1 = f(x1), f2 = f(x2);
  float best = std::min({f(0.0f), f(1.0f), f1, f2});
  // Each pass keeps 0.618 of the interval and reuses one sample, so about 29 passes narrow it from
  // 1 to 1e-6, inside the limit of 48.
  for (int i = 0; i < 48 && best > stopBelow && hi - lo > 1e-6f; ++i) {
    if (f1 < f2) {
      hi = x2;
      x2 = x1;
      f2 = f1;
      x1 = hi - g * (hi - lo);
      f1 = f(x1);
      best = std::min(best, f1);
    } else {
      lo = x1;
      x1 = x2;
      f1 = f2;
      x2 = lo + g * (hi - lo);
      f2 = f(x2);
      best = std::min(best, f2);
    }
  }
  return best;
}

bool BoxBox(const Shape& a, const Shape& b) {
  // Separating axis test over the 15 candidate axes.
  float R[3][3], AbsR[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      R[i][j] = Vector3::Dot(a.axis[i], b.axis[j]);
      // Nearly parallel edges give a cross product close to zero, where rounding could report a
      // false gap; the small addition widens the projected sizes so that such axes don't separate.
      AbsR[i][j] = std::fabs(R[i][j]) + 1e-6f;
    }
  Vector3 tw = b.c - a.c;
  float t[3] = {Vector3::Dot(tw, a.axis[0]), Vector3::Dot(tw, a.axis[1]), Vector3::Dot(tw, a.axis[2])};
  for (int i = 0; i < 3; ++i) {
    float ra = a.h[i];
    float rb = b.h[0] * AbsR[i][0] + b.h[1] * AbsR[i][1] + b.h[2] * AbsR[i][2];
    if (std::fabs(t[i]) > ra + rb) return false;
  }
  for (int j = 0; j < 3; ++j) {
    float ra = a.h[0] * AbsR[0][j] + a.h[1] * AbsR[1][j] + a.h[2] * AbsR[2][j];
    float rb = b.h[j];
    if (std::fabs(t[0] * R[0][j] + t[1] * R[1][j] + t[2] * R[2][j]) > ra + rb) return false;
  }
  // The nine cross products of an edge of a with an edge of b find gaps between boxes that pass
  // edge to edge, which no face axis shows.
  for (int i = 0; i < 3; ++i) {
    int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    for (int j = 0; j < 3; ++j) {
      int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      float ra = a.h[i1] * AbsR[i2][j] + a.h[i2] * AbsR[i1][j];
      float rb = b.h[j1] * AbsR[i][j2] + b.h[j2] * AbsR[i][j1];
      float d = t[i2] * R[i1][j] - t[i1] * R[i2][j];
      if (std::fabs(d) > ra + rb) return false;
    }
  }
  return true;
}

bool RaySphere(Vector3 c, float r, Vector3 o, Vector3 d, float maxDist, float& t) {
  Vector3 m = o - c;
  float b = Vector3::Dot(m, d);
  float cc = m.sqrMagnitude() - r * r;
  if (cc <= 0) return false;  // starts inside
  if (b > 0) return false;    // outside and moving away
  // With d of unit length the quadratic's leading factor is 1. From x = -3 along +x toward a unit
  // sphere at the origin, b = -3, cc = 8, disc = 1 and the near hit is 3 - 1 = 2.
  float disc = b * b - cc;
  if (disc < 0) return false;
  float tt = -b - std::sqrt(disc);
  if (tt < 0) tt = 0;
  if (tt > maxDist) return false;
  t = tt;
  return true;
}

bool RayCapsule(Vector3 A, Vector3 B, float r, Vector3 o, Vector3 d, float maxDist, float& t, Vector3& normal) {
  if ((ClosestOnSegment(o, A, B) - o).sqrMagnitude() <= r * r) return false;  // starts inside
  float best = kInf;
  float ts;
  if (RaySphere(A, r, o, d, maxDist, ts)) best = std::min(best, ts);
  if (RaySphere(B, r, o, d, maxDist, ts)) best = std::min(best, ts);
  Vector3 ba = B - A, oa = o - A;
  float baba = ba.sqrMagnitude();
  if (baba > 1e-12f) {
    float bard = Vector3::Dot(ba, d), baoa = Vector3::Dot(ba, oa), rdoa = Vector3::Dot(d, oa);
    // Terms are scaled by baba to spare normalising the axis. The value nears zero when the ray
    // runs along the axis, and then only the end spheres can be hit.
    float a = baba - bard * bard;
    if (a > 1e-9f * baba) {
      float b = baba * rdoa - baoa * bard;
      float c = baba * oa.sqrMagnitude() - baoa * baoa - r * r * baba;
      float h = b * b - a * c;
      if (h >= 0) {
        float tc = (-b - std::sqrt(h)) / a;
        // y runs from 0 at A to baba at B; outside that range the hit is on the endless cylinder
        // beyond the ends, where the end spheres decide.
        float y = baoa + tc * bard;
        if (y > 0 && y < baba && tc >= 0 && tc <= maxDist) best = std::min(best, tc);
      }
    }
  }
  if (best == kInf || !(best <= maxDist)) return false;
  t = best;
  Vector3 p = o + d * t;
  normal = (p - ClosestOnSegment(p, A, B)).normalized();
  return true;
}

bool RayBox(const Shape& s, Vector3 o, Vector3 d, float maxDist, float& t, Vector3& normal) {
  Vector3 rel = o - s.c;
  float tEnter = -kInf, tExit = kInf;
  int enterAxis = -1;
  float enterSign = 0;
  bool inside = true;
  // Clips the ray to three slabs, keeping the latest entry and the earliest exit. For half size 1
  // at the origin, a ray from x = -3 along +x gets t1 = 2 and t2 = 4, so it enters at 2 with
  // normal -x.
  for (int i = 0; i < 3; ++i) {
    float lo = Vector3::Dot(rel, s.axis[i]);
    float ld = Vector3::Dot(d, s.axis[i]);
    if (std::fabs(lo) > s.h[i]) inside = false;
    if (std::fabs(ld) < 1e-12f) {
      if (std::fabs(lo) > s.h[i]) return false;
      continue;
    }
    float t1 = (-s.h[i] - lo) / ld, t2 = (s.h[i] - lo) / ld;
    float sign = -1;  // entering through the -h face when moving in +axis
    if (t1 > t2) {
      std::swap(t1, t2);
      sign = 1;
    }
    if (t1 > tEnter) {
      tEnter = t1;
      enterAxis = i;
      enterSign = sign;
    }
    tExit = std::min(tExit, t2);
    if (tEnter > tExit) return false;
  }
  if (inside || enterAxis < 0) return false;
  if (tExit < 0 || tEnter < 0 || tEnter > maxDist) return false;
  t = tEnter;
  normal = s.axis[enterAxis] * enterSign;
  return true;
}

}  // namespace

Bounds ShapeBounds(const Shape& s) {
  switch (s.kind) {
    case Shape::Kind::Sphere: {
      Vector3 e{s.r, s.r, s.r};
      return {s.c - e, s.c + e};
    }
    case Shape::Kind::Capsule: {
      Vector3 a = s.segA(), b = s.segB(), e{s.r, s.r, s.r};
      return {Vector3::Min(a, b) - e, Vector3::Max(a, b) + e};
    }
    case Shape::Kind::Box: {
      Vector3 e;
      // Each world axis sums the projections of the three half sizes: a box with half sizes 1
      // turned 45 degrees about y reaches 0.707 + 0.707 = 1.414 along x.
      for (int k = 0; k < 3; ++k)
        e[k] = std::fabs(s.axis[0][k]) * s.h.x + std::fabs(s.axis[1][k]) * s.h.y + std::fabs(s.axis[2][k]) * s.h.z;
      return {s.c - e, s.c + e};
    }
  }
  return {};
}

bool RayShape(const Shape& s, Vector3 origin, Vector3 dir, float maxDist, float& t, Vector3& normal) {
  switch (s.kind) {
    case Shape::Kind::Sphere:
      if (!RaySphere(s.c, s.r, origin, dir, maxDist, t)) return false;
      normal = (origin + dir * t - s.c).normalized();
      return true;
    case Shape::Kind::Capsule: return RayCapsule(s.segA(), s.segB(), s.r, origin, dir, maxDist, t, normal);
    case Shape::Kind::Box: return RayBox(s, origin, dir, maxDist, t, normal);
  }
  return false;
}

bool SphereSweep(const Shape& s, Vector3 origin, float radius, Vector3 dir, float maxDist, float& t, Vector3& normal,
                 Vector3& point) {
  // A start in contact is no hit. This also keeps the origin outside the grown shapes below, which
  // would reject a ray starting inside them.
  if (OverlapSphere(s, origin, radius)) return false;
  bool hit = false;
  switch (s.kind) {
    case Shape::Kind::Sphere:
    case Shape::Kind::Capsule: {
      Shape grown = s;
      grown.r += radius;
      hit = RayShape(grown, origin, dir, maxDist, t, normal);
      break;
    }
    case Shape::Kind::Box: {
      // The swept volume is the box grown by the radius: three boxes grown along one axis each,
      // and a capsule along each of the twelve edges (their caps are the rounded corners).
      float best = kInf;
      Vector3 bestN;
      float tt;
      Vector3 nn;
      for (int i = 0; i < 3; ++i) {
        Shape g = s;
        g.h[i] += radius;
        if (RayShape(g, origin, dir, maxDist, tt, nn) && tt < best) {
          best = tt;
          bestN = nn;
        }
      }
      for (int i = 0; i < 3; ++i) {
        int j = (i + 1) % 3, k = (i + 2) % 3;
        for (int sj = -1; sj <= 1; sj += 2)
          for (int sk = -1; sk <= 1; sk += 2) {
            Shape cap;
            cap.kind = Shape::Kind::Capsule;
            cap.c = s.c + s.axis[j] * (s.h[j] * static_cast<float>(sj)) + s.axis[k] * (s.h[k] * static_cast<float>(sk));
            cap.axis[0] = s.axis[i];
            cap.h = {s.h[i], 0, 0};
            cap.r = radius;
            if (RayShape(cap, origin, dir, maxDist, tt, nn) && tt < best) {
              best = tt;
              bestN = nn;
            }
          }
      }
      if (best < kInf && best <= maxDist) {
        hit = true;
        t = best;
        normal = bestN;
      }
      break;
    }
  }
  // Steps back from the sphere's centre to the surface: radius 0.5 moving along +x against a box
  // face at x = -1 stops with its centre at -1.5, and the point is at -1.
  if (hit) point = origin + dir * t - normal * radius;
  return hit;
}

bool Overlap(const Shape& a, const Shape& b) {
  using K = Shape::Kind;
  // Overlap is symmetric, so the arguments may swap; past both sphere cases only capsules and
  // boxes remain. Touching counts as overlap.
  if (a.kind == K::Sphere) return OverlapSphere(b, a.c, a.r);
  if (b.kind == K::Sphere) return OverlapSphere(a, b.c, b.r);
  if (a.kind == K::Capsule && b.kind == K::Capsule) {
    float rr = a.r + b.r;
    return SegSegDist2(a.segA(), a.segB(), b.segA(), b.segB()) <= rr * rr;
  }
  if (a.kind == K::Box && b.kind == K::Box) return BoxBox(a, b);
  const Shape& cap = a.kind == K::Capsule ? a : b;
  const Shape& box = a.kind == K::Capsule ? b : a;
  float r2 = cap.r * cap.r;
  return SegBoxDist2(box, cap.segA(), cap.segB(), r2) <= r2;
}

bool OverlapSphere(const Shape& s, Vector3 center, float radius) {
  switch (s.kind) {
    case Shape::Kind::Sphere: {
      float rr = s.r + radius;
      return (s.c - center).sqrMagnitude() <= rr * rr;
    }
    case Shape::Kind::Capsule: {
      float rr = s.r + radius;
      return (ClosestOnSegment(center, s.segA(), s.segB()) - center).sqrMagnitude() <= rr * rr;
    }
    case Shape::Kind::Box: return PointBoxDist2(s, center) <= radius * radius;
  }
  return false;
}

bool ContainsPoint(const Shape& s, Vector3 p) { return OverlapSphere(s, p, 0.0f); }

Vector3 LowestPoint(const Shape& s) {
  switch (s.kind) {
    case Shape::Kind::Sphere: return s.c - Vector3{0, s.r, 0};
    case Shape::Kind::Capsule: {
      Vector3 a = s.segA(), b = s.segB();
      return (a.y <= b.y ? a : b) - Vector3{0, s.r, 0};
    }
    case Shape::Kind::Box: {
      Vector3 p = s.c;
      // Goes against each axis that points up and along each that points down. A box lying flat
      // has a whole lowest face, and one of its corners is returned.
      for (int i = 0; i < 3; ++i) p -= s.axis[i] * (s.axis[i].y >= 0 ? s.h[i] : -s.h[i]);
      return p;
    }
  }
  return s.c;
}

void BoxCorners(const Shape& s, Vector3 out[8]) {
  // Bits 0, 1 and 2 of n choose the side on axes 0, 1 and 2: n = 5 takes the plus side of 0 and 2
  // and the minus side of 1.
  for (int n = 0; n < 8; ++n) {
    Vector3 p = s.c;
    p += s.axis[0] * ((n & 1) ? s.h.x : -s.h.x);
    p += s.axis[1] * ((n & 2) ? s.h.y : -s.h.y);
    p += s.axis[2] * ((n & 4) ? s.h.z : -s.h.z);
    out[n] = p;
  }
}

bool RayBounds(const Bounds& b, Vector3 origin, Vector3 invDir, float maxDist, float& tEnter, float& tExit) {
  // Starting from 0 and maxDist gives an origin inside the box a tEnter of 0 and a hit, unlike the
  // shape rays. invDir holds 1 / direction per component, and both outputs are written on a miss
  // too.
  float t0 = 0, t1 = maxDist;
  for (int i = 0; i < 3; ++i) {
    float a = (b.min[i] - origin[i]) * invDir[i];
    float c = (b.max[i] - origin[i]) * invDir[i];
    // Written with comparisons (not fmin/fmax) for speed; a NaN from 0 * inf (a ray lying in
    // a face's plane) falls to the other bound.
    const float lo = a < c ? a : c, hi = a < c ? c : a;
    t0 = lo > t0 ? lo : t0;
    t1 = hi < t1 ? hi : t1;
  }
  tEnter = t0;
  tExit = t1;
  return t0 <= t1;
}

}  // namespace engine::geom
