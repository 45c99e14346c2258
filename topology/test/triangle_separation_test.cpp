#include "topology/triangle_separation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mesh/types/vec3.h"

namespace veltis {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

constexpr Point3 kA0{0, 0, 0};
constexpr Point3 kA1{4, 0, 0};
constexpr Point3 kA2{0, 4, 0};

TEST(TriangleSeparation, ParallelTrianglesSeparateOnTheFirstNormal) {
  const Point3 b0{0, 0, 1}, b1{4, 0, 1}, b2{0, 4, 1};
  const Point3 nA = cross(pointSub(kA1, kA0), pointSub(kA2, kA1));
  EXPECT_TRUE(separatedAlongAxis(nA, kA0, kA1, kA2, b0, b1, b2));
  EXPECT_TRUE(trianglesSeparated(kA0, kA1, kA2, b0, b1, b2));
}

TEST(TriangleSeparation, TouchingTrianglesAreNotSeparated) {
  struct Case {
    const char* name;
    Point3 b0, b1, b2;
  };
  const Case cases[] = {
      {"corner to corner", {4, 0, 0}, {5, 0, 1}, {4, 1, 1}},
      {"corner on the other's face", {1, 1, 0}, {2, 1, 3}, {1, 2, 3}},
      {"coplanar, along an edge", {4, 0, 0}, {0, 4, 0}, {4, 4, 0}},
      {"crossing", {1, 0.5, -1}, {1, 0.5, 1}, {1, 3, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(trianglesSeparated(kA0, kA1, kA2, c.b0, c.b1, c.b2));
    EXPECT_FALSE(trianglesSeparated(c.b0, c.b1, c.b2, kA0, kA1, kA2));
  }
}

TEST(TriangleSeparation, CoplanarGapSeparatesOnAnInPlaneEdgeNormal) {
  // The facing edges lie on x + y = 4 and x + y = 4 + 0.1 sqrt(2): 0.1 mm apart.
  const double g = 0.1 * std::sqrt(2.0);
  const Point3 b0{4 + g, 0, 0}, b1{4 + g, 4, 0}, b2{g, 4, 0};
  const Point3 nA = cross(pointSub(kA1, kA0), pointSub(kA2, kA1));
  const Point3 nB = cross(pointSub(b1, b0), pointSub(b2, b1));
  EXPECT_FALSE(separatedAlongAxis(nA, kA0, kA1, kA2, b0, b1, b2));
  EXPECT_FALSE(separatedAlongAxis(nB, kA0, kA1, kA2, b0, b1, b2));
  EXPECT_TRUE(separatedAlongAxis(cross(nA, pointSub(kA2, kA1)), kA0, kA1, kA2, b0, b1, b2));
  EXPECT_TRUE(trianglesSeparated(kA0, kA1, kA2, b0, b1, b2));
}

TEST(TriangleSeparation, AnAxisWithoutLengthNeverSeparates) {
  // Two parallel edges: their cross product is zero, though the triangles are 10 mm apart.
  const Point3 b0{0, 0, 10}, b1{4, 0, 10}, b2{0, 4, 10};
  const Point3 axis = cross(pointSub(kA1, kA0), pointSub(b1, b0));
  ASSERT_EQ(axis.x, 0.0);
  ASSERT_EQ(axis.y, 0.0);
  ASSERT_EQ(axis.z, 0.0);
  EXPECT_FALSE(separatedAlongAxis(axis, kA0, kA1, kA2, b0, b1, b2));
  // The smallest double axis is still long enough in the extended type.
  const double tiny = std::numeric_limits<double>::denorm_min();
  EXPECT_TRUE(separatedAlongAxis({0, 0, tiny}, kA0, kA1, kA2, b0, b1, b2));
}

TEST(TriangleSeparation, NonFiniteDataNeverSeparates) {
  const Point3 b0{0, 0, 10}, b1{4, 0, 10}, b2{0, 4, 10};
  EXPECT_FALSE(trianglesSeparated({kNaN, 0, 0}, kA1, kA2, b0, b1, b2));
  EXPECT_FALSE(trianglesSeparated(kA0, kA1, kA2, b0, b1, {0, kInf, 10}));
  EXPECT_FALSE(separatedAlongAxis({0, 0, kNaN}, kA0, kA1, kA2, b0, b1, b2));
  EXPECT_FALSE(separatedAlongAxis({0, 0, kInf}, kA0, kA1, kA2, b0, b1, b2));
  // Corners whose cross products overflow: the axes are not finite and prove nothing.
  EXPECT_FALSE(trianglesSeparated({0, 0, 0}, {1e200, 0, 0}, {0, 1e200, 0}, {0, 0, 1e200},
                                  {1e200, 0, 1e200}, {0, 1e200, 1e200}));
}

TEST(TriangleSeparation, Degeneracy) {
  struct Case {
    const char* name;
    Point3 p0, p1, p2;
    bool expected;
  };
  const Case cases[] = {
      {"three equal corners", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, true},
      {"two equal corners", {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, true},
      {"collinear", {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, true},
      {"twice the area 1e-15 against 4", {0, 0, 0}, {1, 0, 0}, {2, 1e-15, 0}, true},
      {"twice the area 1e-13 against 4", {0, 0, 0}, {1, 0, 0}, {2, 1e-13, 0}, false},
      {"right triangle", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, false},
      {"tiny but well shaped", {0, 0, 0}, {1e-100, 0, 0}, {0, 1e-100, 0}, false},
      {"well shaped far from the origin",
       {1e6, 1e6, 1e6},
       {1e6 + 1, 1e6, 1e6},
       {1e6, 1e6 + 1, 1e6},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isDegenerateTriangle(c.p0, c.p1, c.p2), c.expected);
    EXPECT_EQ(isDegenerateTriangle(c.p1, c.p2, c.p0), c.expected) << "rotated";
  }
}

}  // namespace
}  // namespace veltis
