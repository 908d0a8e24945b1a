/*
 * Checks the pure geometry of shape pairs, with no world or colliders involved. Three builders
 * fill geom::Shape values directly, and one table pairs them just inside and just outside contact.
 * Each pair goes through geom::Overlap in both orders, and pairs that overlap must also have
 * intersecting bounds.
 */
#include <gtest/gtest.h>

#include "engine/physics/Shape.h"

using namespace engine;
using geom::Shape;

namespace {

// The rotated unit vectors become the box's axes, and h holds half the size along each of them, so
// a size of 2 reaches 1 from the centre.
Shape Box(Vector3 c, Vector3 size, Quaternion q = Quaternion::identity()) {
  Shape s;
  s.kind = Shape::Kind::Box;
  s.c = c;
  s.axis[0] = q * Vector3::right();
  s.axis[1] = q * Vector3::up();
  s.axis[2] = q * Vector3::forward();
  s.h = size * 0.5f;
  return s;
}

// a and b are the centres of the round ends, not the tips. From {0, 0, 0} to {0, 2, 0} with r 0.5,
// c is {0, 1, 0}, h.x is 1 and the capsule spans y -0.5 to 2.5.
Shape Capsule(Vector3 a, Vector3 b, float r) {
  Shape s;
  s.kind = Shape::Kind::Capsule;
  s.c = (a + b) * 0.5f;
  s.axis[0] = (b - a).normalized();
  s.h = {(b - a).magnitude() * 0.5f, 0, 0};
  s.r = r;
  return s;
}

// Leaves kind at its default, so this works only while a default Shape is a sphere.
Shape Sphere(Vector3 c, float r) {
  Shape s;
  s.c = c;
  s.r = r;
  return s;
}

TEST(Overlap, PairsOfShapes) {
  const Quaternion yaw45 = Quaternion::Euler(0, 45, 0);
  struct Case {
    const char* what;
    Shape a, b;
    bool overlap;
  };
  // Distances bracket the contact point. A 2-wide box turned by 45 degrees reaches 1.414, so
  // beside a straight one contact ends at 2.414, between 2.3 and 2.5; two crossed edges part at
  // 2.828, between 2.75 and 2.9. The long capsule's ends lie far outside the box, so only its
  // middle, 0.3 above the top, can reach with radius 0.5.
  const Case cases[] = {
      {"boxes apart", Box({}, {2, 2, 2}), Box({2.1f, 0, 0}, {2, 2, 2}), false},
      {"boxes sharing a slice", Box({}, {2, 2, 2}), Box({1.9f, 0, 0}, {2, 2, 2}), true},
      {"turned box's corner inside", Box({}, {2, 2, 2}), Box({2.3f, 0, 0}, {2, 2, 2}, yaw45), true},
      {"turned box's corner short", Box({}, {2, 2, 2}), Box({2.5f, 0, 0}, {2, 2, 2}, yaw45), false},
      // Edge against crossing edge: only the cross-product axis separates them.
      {"crossed edges apart", Box({}, {2, 2, 2}, Quaternion::Euler(0, 0, 45)),
       Box({0, 2.9f, 0}, {2, 2, 2}, Quaternion::Euler(45, 0, 0)), false},
      {"crossed edges touching", Box({}, {2, 2, 2}, Quaternion::Euler(0, 0, 45)),
       Box({0, 2.75f, 0}, {2, 2, 2}, Quaternion::Euler(45, 0, 0)), true},
      {"capsule above a box", Capsule({-1, 2, 0}, {1, 2, 0}, 0.5f), Box({}, {2, 2, 2}), false},
      {"capsule resting into a box", Capsule({-1, 1.4f, 0}, {1, 1.4f, 0}, 0.5f), Box({}, {2, 2, 2}), true},
      {"long capsule over a box, near in its middle", Capsule({3, 1.3f, -3}, {-3, 1.3f, 3}, 0.5f), Box({}, {2, 2, 2}),
       true},
      {"long capsule over a box, clear", Capsule({3, 1.6f, -3}, {-3, 1.6f, 3}, 0.5f), Box({}, {2, 2, 2}), false},
      {"capsule through a box", Capsule({-5, 0, 0}, {5, 0, 0}, 0.1f), Box({}, {2, 2, 2}), true},
      {"parallel capsules", Capsule({0, 0, 0}, {0, 2, 0}, 0.5f), Capsule({0.9f, 1, 0}, {0.9f, 3, 0}, 0.5f), true},
      {"crossed capsules apart", Capsule({-1, 0, 0}, {1, 0, 0}, 0.5f), Capsule({0, 1.1f, -1}, {0, 1.1f, 1}, 0.5f),
       false},
      {"sphere at a capsule's end", Sphere({0, 2.9f, 0}, 0.5f), Capsule({0, 0, 0}, {0, 2, 0}, 0.5f), true},
      {"sphere beyond a capsule's end", Sphere({0, 3.1f, 0}, 0.5f), Capsule({0, 0, 0}, {0, 2, 0}, 0.5f), false},
      {"sphere at a turned box's face", Sphere({1.9f, 0, 0}, 0.5f), Box({}, {2, 2, 2}, yaw45), true},
      {"sphere off a turned box's corner", Sphere({2.0f, 0, 0}, 0.5f), Box({}, {2, 2, 2}, yaw45), false},
      {"spheres", Sphere({}, 1), Sphere({1.9f, 0, 0}, 1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(geom::Overlap(c.a, c.b), c.overlap);
    // The two shapes may be of different kinds, so the swapped call catches a pair that is handled
    // in one order only.
    EXPECT_EQ(geom::Overlap(c.b, c.a), c.overlap) << "symmetric";
    // The rule runs one way: overlapping shapes need overlapping bounds, but bounds may meet while
    // the shapes stay apart.
    if (c.overlap) {
      EXPECT_TRUE(geom::ShapeBounds(c.a).Intersects(geom::ShapeBounds(c.b))) << "bounds hold the shapes";
    }
  }
}

}  // namespace
