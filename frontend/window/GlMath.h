#pragma once
// 4 x 4 matrices for the renderer, column-major as OpenGL takes them.
//
// The world is left-handed (x right, y up, z forward) and so is a camera's space: the view
// matrix takes a point to the camera's local space (inverse rotation x (p - position)), and the
// projection keeps +z in front, with clip w = z. The resulting window coordinates have y up
// from the bottom-left, exactly as engine::Camera::WorldToScreenPoint gives them, so what the
// renderer draws lines up with what the game projects (name tags, aim, UI over the world).

#include <cmath>

#include "engine/math/Math.h"

namespace frontend {

struct Vec4 {
  float x = 0, y = 0, z = 0, w = 0;
};

struct Mat4 {
  /// m[column * 4 + row]
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  static Mat4 Identity() { return {}; }
  float& at(int row, int col) { return m[col * 4 + row]; }
  float at(int row, int col) const { return m[col * 4 + row]; }

  Mat4 operator*(const Mat4& o) const {
    Mat4 r;
    for (int c = 0; c < 4; ++c)
      for (int rr = 0; rr < 4; ++rr) {
        float s = 0;
        for (int k = 0; k < 4; ++k) s += at(rr, k) * o.at(k, c);
        r.at(rr, c) = s;
      }
    return r;
  }
  Vec4 operator*(Vec4 v) const {
    return {at(0, 0) * v.x + at(0, 1) * v.y + at(0, 2) * v.z + at(0, 3) * v.w,
            at(1, 0) * v.x + at(1, 1) * v.y + at(1, 2) * v.z + at(1, 3) * v.w,
            at(2, 0) * v.x + at(2, 1) * v.y + at(2, 2) * v.z + at(2, 3) * v.w,
            at(3, 0) * v.x + at(3, 1) * v.y + at(3, 2) * v.z + at(3, 3) * v.w};
  }
  engine::Vector3 TransformPoint(engine::Vector3 p) const {
    Vec4 r = *this * Vec4{p.x, p.y, p.z, 1};
    return {r.x, r.y, r.z};
  }
};

/// A model matrix whose columns are the three (scaled) axes and the origin.
inline Mat4 FromBasis(engine::Vector3 origin, engine::Vector3 ax, engine::Vector3 ay, engine::Vector3 az) {
  Mat4 r;
  const engine::Vector3 cols[4] = {ax, ay, az, origin};
  for (int c = 0; c < 4; ++c) {
    r.at(0, c) = cols[c].x;
    r.at(1, c) = cols[c].y;
    r.at(2, c) = cols[c].z;
    r.at(3, c) = c == 3 ? 1.0f : 0.0f;
  }
  return r;
}

/// Translation, rotation and scale of an object.
inline Mat4 TRS(engine::Vector3 t, engine::Quaternion q, engine::Vector3 s) {
  return FromBasis(t, q * engine::Vector3{s.x, 0, 0}, q * engine::Vector3{0, s.y, 0}, q * engine::Vector3{0, 0, s.z});
}

/// World to the space of a camera at `position` turned by `rotation`.
inline Mat4 ViewMatrix(engine::Vector3 position, engine::Quaternion rotation) {
  const engine::Vector3 r = rotation * engine::Vector3::right();
  const engine::Vector3 u = rotation * engine::Vector3::up();
  const engine::Vector3 f = rotation * engine::Vector3::forward();
  Mat4 v;
  const engine::Vector3 rows[3] = {r, u, f};
  for (int i = 0; i < 3; ++i) {
    v.at(i, 0) = rows[i].x;
    v.at(i, 1) = rows[i].y;
    v.at(i, 2) = rows[i].z;
    v.at(i, 3) = -engine::Vector3::Dot(rows[i], position);
  }
  return v;
}

/// Perspective of a vertical field of view (degrees), depth +z in front: near maps to -1 and far
/// to +1 in normalized depth, as OpenGL expects.
inline Mat4 Perspective(float fovYDegrees, float aspect, float nearPlane, float farPlane) {
  const float half = engine::Mathf::Clamp(fovYDegrees, 1e-3f, 179.0f) * 0.5f * engine::Mathf::Deg2Rad;
  const float f = 1.0f / std::tan(half);
  Mat4 p;
  for (float& x : p.m) x = 0;
  p.at(0, 0) = f / (aspect > 0 ? aspect : 1.0f);
  p.at(1, 1) = f;
  p.at(2, 2) = (farPlane + nearPlane) / (farPlane - nearPlane);
  p.at(2, 3) = -2.0f * farPlane * nearPlane / (farPlane - nearPlane);
  p.at(3, 2) = 1.0f;
  return p;
}

/// Orthographic box in a left-handed space (shadow maps): x, y to -1..1, depth near..far to -1..1.
inline Mat4 Ortho(float left, float right, float bottom, float top, float nearPlane, float farPlane) {
  Mat4 p;
  p.at(0, 0) = 2.0f / (right - left);
  p.at(1, 1) = 2.0f / (top - bottom);
  p.at(2, 2) = 2.0f / (farPlane - nearPlane);
  p.at(0, 3) = -(right + left) / (right - left);
  p.at(1, 3) = -(top + bottom) / (top - bottom);
  p.at(2, 3) = -(farPlane + nearPlane) / (farPlane - nearPlane);
  return p;
}

/// The six planes of a view-projection's frustum (a x + b y + c z + d >= 0 inside).
struct Frustum {
  Vec4 planes[6];

  static Frustum FromMatrix(const Mat4& vp) {
    Frustum f;
    for (int i = 0; i < 3; ++i) {
      for (int s = 0; s < 2; ++s) {
        const float sign = s == 0 ? 1.0f : -1.0f;
        Vec4 p{vp.at(3, 0) + sign * vp.at(i, 0), vp.at(3, 1) + sign * vp.at(i, 1), vp.at(3, 2) + sign * vp.at(i, 2),
               vp.at(3, 3) + sign * vp.at(i, 3)};
        const float n = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        if (n > 0) p = {p.x / n, p.y / n, p.z / n, p.w / n};
        f.planes[i * 2 + s] = p;
      }
    }
    return f;
  }
  bool IntersectsSphere(engine::Vector3 c, float radius) const {
    for (const Vec4& p : planes)
      if (p.x * c.x + p.y * c.y + p.z * c.z + p.w < -radius) return false;
    return true;
  }
  bool IntersectsBox(engine::Vector3 mn, engine::Vector3 mx) const {
    for (const Vec4& p : planes) {
      const engine::Vector3 v{p.x >= 0 ? mx.x : mn.x, p.y >= 0 ? mx.y : mn.y, p.z >= 0 ? mx.z : mn.z};
      if (p.x * v.x + p.y * v.y + p.z * v.z + p.w < 0) return false;
    }
    return true;
  }
};

}  // namespace frontend
