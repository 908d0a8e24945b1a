/*
 * Value types and inline arithmetic for positions, rotations, colours and rectangles, with no
 * state shared between calls. Angles enter and leave in degrees, and radians appear only inside
 * the trigonometry. Rotations are quaternions: Euler multiplies three AngleAxis turns,
 * LookRotation builds one from a set of axes, operator* applies one to a vector, and eulerAngles
 * goes back to degrees. Rotating a vector, conjugate and Slerp rely on quaternions of unit length
 * and do not check it. Normalizing or inverting an input too short to divide by gives the zero
 * vector or the identity.
 */
#pragma once
// Vectors, rotations and colours of the game world.
//
// The world is left-handed with y up and z forward (x right). Angles given in degrees are
// turned into rotations in the order z, then x, then y (roll, pitch, yaw), so that a yaw of 90
// degrees turns the forward axis (0, 0, 1) into the right axis (1, 0, 0).

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace engine {

namespace Mathf {
inline constexpr float PI = 3.14159265358979323846f;
inline constexpr float Deg2Rad = PI / 180.0f;
inline constexpr float Rad2Deg = 180.0f / PI;
// The functions of this header write their tolerances out as literals, so changing this constant
// does not change them.
inline constexpr float Epsilon = 1e-6f;
inline float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline float Clamp01(float v) { return Clamp(v, 0.0f, 1.0f); }
inline float Lerp(float a, float b, float t) { return a + (b - a) * Clamp01(t); }
// Without the clamp t may leave 0..1 and extrapolate: from 10 to 20 with t = 1.5 gives 25.
inline float LerpUnclamped(float a, float b, float t) { return a + (b - a) * t; }
inline float MoveTowards(float cur, float target, float maxDelta) {
  // Returning the target itself ends the motion on the exact value, so a caller stepping every
  // frame neither overshoots nor oscillates. A negative maxDelta fails this test and moves away
  // from the target.
  if (std::fabs(target - cur) <= maxDelta) return target;
  return cur + (target > cur ? maxDelta : -maxDelta);
}
inline bool Approximately(float a, float b) {
  // The tolerance grows with the larger operand but never falls below 8e-6, which is the limit for
  // magnitudes up to 8. Around 1000 it is about 0.001. Without the floor, values close to zero
  // would almost never compare as equal.
  return std::fabs(b - a) < std::max(1e-6f * std::max(std::fabs(a), std::fabs(b)), 1e-6f * 8.0f);
}
// floor, unlike truncation, carries negative input into range: -90 with length 360 gives -90 + 360
// = 270. The clamp absorbs rounding, so the result can equal length itself for a tiny negative t.
// The length must be positive, since it is a divisor.
inline float Repeat(float t, float length) { return Clamp(t - std::floor(t / length) * length, 0.0f, length); }
/// Wraps an angle in degrees into (-180, 180].
inline float WrapAngle(float deg) {
  // 270 becomes -90, while both 180 and -180 give 180. If Repeat rounds up to 360, the subtraction
  // below still gives 0.
  float a = Repeat(deg, 360.0f);
  return a > 180.0f ? a - 360.0f : a;
}
}  // namespace Mathf

struct Vector2 {
  float x = 0, y = 0;
  constexpr Vector2() = default;
  constexpr Vector2(float x_, float y_) : x(x_), y(y_) {}
  static constexpr Vector2 zero() { return {0, 0}; }
  static constexpr Vector2 one() { return {1, 1}; }
  constexpr Vector2 operator+(Vector2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vector2 operator-(Vector2 o) const { return {x - o.x, y - o.y}; }
  constexpr Vector2 operator-() const { return {-x, -y}; }
  constexpr Vector2 operator*(float s) const { return {x * s, y * s}; }
  constexpr Vector2 operator/(float s) const { return {x / s, y / s}; }
  Vector2& operator+=(Vector2 o) {
    x += o.x;
    y += o.y;
    return *this;
  }
  Vector2& operator-=(Vector2 o) {
    x -= o.x;
    y -= o.y;
    return *this;
  }
  constexpr bool operator==(const Vector2&) const = default;
  float magnitude() const { return std::sqrt(x * x + y * y); }
  Vector2 normalized() const {
    float m = magnitude();
    // The cutoff avoids dividing by a near-zero length, so callers must expect a zero vector here
    // and not always one of length 1.
    return m > 1e-5f ? *this / m : Vector2{};
  }
};

struct Vector3 {
  float x = 0, y = 0, z = 0;
  constexpr Vector3() = default;
  constexpr Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  static constexpr Vector3 zero() { return {0, 0, 0}; }
  static constexpr Vector3 one() { return {1, 1, 1}; }
  static constexpr Vector3 up() { return {0, 1, 0}; }
  static constexpr Vector3 down() { return {0, -1, 0}; }
  static constexpr Vector3 forward() { return {0, 0, 1}; }
  static constexpr Vector3 back() { return {0, 0, -1}; }
  static constexpr Vector3 right() { return {1, 0, 0}; }
  static constexpr Vector3 left() { return {-1, 0, 0}; }
  constexpr Vector3 operator+(Vector3 o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vector3 operator-(Vector3 o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vector3 operator-() const { return {-x, -y, -z}; }
  constexpr Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
  constexpr Vector3 operator/(float s) const { return {x / s, y / s, z / s}; }
  Vector3& operator+=(Vector3 o) {
    x += o.x;
    y += o.y;
    z += o.z;
    return *this;
  }
  Vector3& operator-=(Vector3 o) {
    x -= o.x;
    y -= o.y;
    z -= o.z;
    return *this;
  }
  Vector3& operator*=(float s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  // Compares components exactly, without a tolerance; results of different calculations that
  // should agree can still differ in the last bits.
  constexpr bool operator==(const Vector3&) const = default;
  // Index 0 is x and 1 is y; every other value, even one out of range, selects z.
  float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

  float sqrMagnitude() const { return x * x + y * y + z * z; }
  float magnitude() const { return std::sqrt(sqrMagnitude()); }
  Vector3 normalized() const {
    float m = magnitude();
    return m > 1e-5f ? *this / m : Vector3{};
  }
  static constexpr float Dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
  // With these axes Cross(up, forward) is right, and swapping the operands flips the sign.
  // LookRotation depends on this order.
  static constexpr Vector3 Cross(Vector3 a, Vector3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  }
  static constexpr Vector3 Scale(Vector3 a, Vector3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
  static float Distance(Vector3 a, Vector3 b) { return (a - b).magnitude(); }
  static Vector3 Lerp(Vector3 a, Vector3 b, float t) {
    t = Mathf::Clamp01(t);
    return a + (b - a) * t;
  }
  static Vector3 MoveTowards(Vector3 cur, Vector3 target, float maxDelta) {
    Vector3 d = target - cur;
    float m = d.magnitude();
    // The second test matters when maxDelta is negative: with both points equal, the first one
    // fails and the division below would be by zero.
    if (m <= maxDelta || m < 1e-9f) return target;
    return cur + d / m * maxDelta;
  }
  static Vector3 Min(Vector3 a, Vector3 b) { return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)}; }
  static Vector3 Max(Vector3 a, Vector3 b) { return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}; }
  /// Angle between two directions in degrees (0..180).
  static float Angle(Vector3 a, Vector3 b) {
    // One root of the product of squared lengths replaces two separate roots; the inputs need not
    // be normalized.
    float d = std::sqrt(a.sqrMagnitude() * b.sqrMagnitude());
    if (d < 1e-15f) return 0;
    // Rounding can push the cosine of parallel vectors slightly past 1, where acos returns NaN,
    // hence the clamp.
    return std::acos(Mathf::Clamp(Dot(a, b) / d, -1.0f, 1.0f)) * Mathf::Rad2Deg;
  }
};
constexpr Vector3 operator*(float s, Vector3 v) { return v * s; }

struct Quaternion {
  float x = 0, y = 0, z = 0, w = 1;
  constexpr Quaternion() = default;
  constexpr Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  static constexpr Quaternion identity() { return {0, 0, 0, 1}; }
  constexpr bool operator==(const Quaternion&) const = default;

  // The product a * b applies b first and then a. Order matters, as rotations about different axes
  // do not commute.
  constexpr Quaternion operator*(Quaternion r) const {
    return {w * r.x + x * r.w + y * r.z - z * r.y, w * r.y + y * r.w + z * r.x - x * r.z,
            w * r.z + z * r.w + x * r.y - y * r.x, w * r.w - x * r.x - y * r.y - z * r.z};
  }
  /// Rotates a point.
  constexpr Vector3 operator*(Vector3 v) const {
    // Equals q * v * conjugate(q) for a unit quaternion, at the cost of two cross products. For a
    // yaw of 90 degrees, q = (0, 0.707, 0, 0.707), and v = (0, 0, 1): t = (1.414, 0, 0), t * w =
    // (1, 0, 0), Cross(u, t) = (0, 0, -1), and the sum is (1, 0, 0).
    Vector3 u{x, y, z};
    Vector3 t = Vector3::Cross(u, v) * 2.0f;
    return v + t * w + Vector3::Cross(u, t);
  }
  // Undoes the rotation only at unit length; Inverse also divides by the squared length and so
  // handles other lengths.
  constexpr Quaternion conjugate() const { return {-x, -y, -z, w}; }
  static Quaternion Inverse(Quaternion q) {
    float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (n < 1e-12f) return identity();
    return {-q.x / n, -q.y / n, -q.z / n, q.w / n};
  }
  Quaternion normalized() const {
    float n = std::sqrt(x * x + y * y + z * z + w * w);
    if (n < 1e-12f) return identity();
    return {x / n, y / n, z / n, w / n};
  }
  static float Dot(Quaternion a, Quaternion b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
  /// Angle in degrees between two rotations.
  static float Angle(Quaternion a, Quaternion b) {
    // q and -q are the same rotation, so the sign of the dot product is dropped; the result
    // therefore stays within 0..180.
    float d = std::min(std::fabs(Dot(a.normalized(), b.normalized())), 1.0f);
    // acos gives half the rotation angle, hence the doubling. Close to 1 it is dominated by
    // rounding, so rotations less than about 0.16 degrees apart report exactly 0.
    return d > 1.0f - 1e-6f ? 0.0f : std::acos(d) * 2.0f * Mathf::Rad2Deg;
  }
  static Quaternion AngleAxis(float degrees, Vector3 axis) {
    Vector3 n = axis.normalized();
    // A quaternion stores the half angle: 90 degrees about up gives (0, sin 45, 0, cos 45).
    float h = degrees * Mathf::Deg2Rad * 0.5f;
    float s = std::sin(h);
    return {n.x * s, n.y * s, n.z * s, std::cos(h)};
  }
  /// Rotation from euler angles in degrees, applied z, then x, then y.
  static Quaternion Euler(float xDeg, float yDeg, float zDeg) {
    // The rightmost factor acts first, so the order of this product is what makes it z, then x,
    // then y. eulerAngles assumes the same order, and the two must change together.
    return AngleAxis(yDeg, Vector3::up()) * AngleAxis(xDeg, Vector3::right()) * AngleAxis(zDeg, Vector3::forward());
  }
  static Quaternion Euler(Vector3 e) { return Euler(e.x, e.y, e.z); }
  /// Euler angles in degrees, each in [0, 360), such that Euler(eulerAngles()) is this rotation.
  Vector3 eulerAngles() const {
    Quaternion q = normalized();
    // Rotation matrix entries of q (row r, column c).
    float m12 = 2 * (q.y * q.z - q.w * q.x);
    // This entry is minus the sine of the x angle; the clamp keeps rounding from taking asin out
    // of its domain.
    float sx = Mathf::Clamp(-m12, -1.0f, 1.0f);
    // asin yields -90..90 only, so other pitches come back as an equivalent triple: Euler(100, 0,
    // 0) reads as (80, 180, 180).
    float ex = std::asin(sx);
    float ey, ez;
    if (std::fabs(sx) < 0.99999f) {
      float m02 = 2 * (q.x * q.z + q.w * q.y);
      float m22 = 1 - 2 * (q.x * q.x + q.y * q.y);
      float m10 = 2 * (q.x * q.y + q.w * q.z);
      float m11 = 1 - 2 * (q.x * q.x + q.z * q.z);
      ey = std::atan2(m02, m22);
      ez = std::atan2(m10, m11);
    } else {
      // Looking straight up or down: yaw and roll share one axis, so roll is taken as 0.
      float m20 = 2 * (q.x * q.z - q.w * q.y);
      float m00 = 1 - 2 * (q.y * q.y + q.z * q.z);
      // Here only a combination of yaw and roll can be recovered, and yaw receives it all:
      // Euler(90, 30, 10) reads as (90, 20, 0).
      ey = std::atan2(-m20, m00);
      ez = 0;
    }
    auto wrap = [](float rad) {
      float d = rad * Mathf::Rad2Deg;
      d = std::fmod(d, 360.0f);
      if (d < 0) d += 360.0f;
      // Adding 360 to a tiny negative angle can round to 360 itself; snapping to 0 keeps the
      // result below 360 and stops a zero angle from showing as 359.9999.
      if (d >= 360.0f - 1e-4f) d = 0;
      return d;
    };
    return {wrap(ex), wrap(ey), wrap(ez)};
  }
  /// Rotation whose forward axis looks along `forward`, keeping `up` as close to up as possible.
  static Quaternion LookRotation(Vector3 forward, Vector3 up = Vector3::up()) {
    Vector3 f = forward.normalized();
    if (f.sqrMagnitude() < 1e-12f) return identity();
    Vector3 r = Vector3::Cross(up, f);
    // The cross product vanishes when up is parallel to the view direction, so the world's forward
    // axis stands in for it. If that is parallel too, the right axis is used.
    if (r.sqrMagnitude() < 1e-12f) r = Vector3::Cross(Vector3::forward(), f);
    if (r.sqrMagnitude() < 1e-12f) r = Vector3::right();
    r = r.normalized();
    Vector3 u = Vector3::Cross(f, r);
    // Columns r, u, f form the rotation matrix.
    float m00 = r.x, m01 = u.x, m02 = f.x;
    float m10 = r.y, m11 = u.y, m12 = f.y;
    float m20 = r.z, m21 = u.z, m22 = f.z;
    float tr = m00 + m11 + m22;
    Quaternion q;
    // Each branch makes s four times one quaternion component and divides by it, so the branch is
    // chosen to keep that component well away from zero. Looking along (0, 0, -1) has trace -1 and
    // m11 = 1, so the y branch runs with s = 4 and gives (0, 1, 0, 0), a half turn.
    if (tr > 0) {
      float s = std::sqrt(tr + 1.0f) * 2;
      q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
    } else if (m00 > m11 && m00 > m22) {
      float s = std::sqrt(1.0f + m00 - m11 - m22) * 2;
      q = {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
    } else if (m11 > m22) {
      float s = std::sqrt(1.0f + m11 - m00 - m22) * 2;
      q = {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
    } else {
      float s = std::sqrt(1.0f + m22 - m00 - m11) * 2;
      q = {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
    }
    return q.normalized();
  }
  static Quaternion Slerp(Quaternion a, Quaternion b, float t) {
    t = Mathf::Clamp01(t);
    float d = Dot(a, b);
    if (d < 0) {
      // Negating b keeps its rotation but makes the blend take the shorter way round.
      b = {-b.x, -b.y, -b.z, -b.w};
      d = -d;
    }
    // For nearly equal rotations sin(th) approaches zero and the weights below would lose
    // precision, so a straight blend, normalized again, is used instead.
    if (d > 0.9995f) {
      return Quaternion{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t}
          .normalized();
    }
    float th = std::acos(d), s = std::sin(th);
    // From identity to a yaw of 90 with t = 0.5, th is 45 degrees and both weights are 0.541,
    // giving y = 0.383, a yaw of 45.
    float wa = std::sin((1 - t) * th) / s, wb = std::sin(t * th) / s;
    return {a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb};
  }
};

/// Colour with red, green, blue and alpha in 0..1.
struct Color {
  float r = 0, g = 0, b = 0, a = 1;
  constexpr Color() = default;
  constexpr Color(float r_, float g_, float b_, float a_ = 1.0f) : r(r_), g(g_), b(b_), a(a_) {}
  constexpr bool operator==(const Color&) const = default;
  static constexpr Color white() { return {1, 1, 1, 1}; }
  static constexpr Color black() { return {0, 0, 0, 1}; }
  // The colour channels are black, so a Lerp from white to this darkens as well as fades.
  static constexpr Color clear() { return {0, 0, 0, 0}; }
  static constexpr Color red() { return {1, 0, 0, 1}; }
  static constexpr Color green() { return {0, 1, 0, 1}; }
  static constexpr Color blue() { return {0, 0, 1, 1}; }
  static constexpr Color yellow() { return {1, 0.92f, 0.016f, 1}; }
  static constexpr Color gray() { return {0.5f, 0.5f, 0.5f, 1}; }
  static Color Lerp(Color x, Color y, float t) {
    t = Mathf::Clamp01(t);
    return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
  }
};

/// Screen or widget rectangle: x, y of its corner, width and height.
struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  constexpr Rect() = default;
  constexpr Rect(float x_, float y_, float w_, float h_) : x(x_), y(y_), width(w_), height(h_) {}
  constexpr bool operator==(const Rect&) const = default;
  // The left and top limits count as inside, the far ones do not, so a point on the border of two
  // adjoining rectangles hits just one. A width or height of zero or less contains nothing.
  constexpr bool Contains(Vector2 p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
};

}  // namespace engine
