#include "topology/triangle_separation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <random>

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

// The double filter of the axis test must give the extended test's answer on every axis: the
// seventeen axes of random pairs and of pairs a small gap apart at scales from micrometres to
// kilometres and far from the origin, and on exact lattice pairs moved apart along the axis,
// where bisection finds the two neighbouring gaps at which the extended answer turns and the
// filter must agree there and a little either side.
TEST(TriangleSeparation, AxisFilterMatchesTheExtendedTest) {
  std::mt19937_64 random(0x5a7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::size_t answers[2] = {0, 0};
  for (int round = 0; round < 20000; ++round) {
    SCOPED_TRACE(round);
    const double scale = std::pow(10.0, static_cast<double>(random() % 10) - 3.0);
    const double shift = random() % 3 == 0 ? std::pow(10.0, static_cast<double>(random() % 7)) : 0;
    auto point = [&]() {
      return Point3{unit(random) * scale + shift, unit(random) * scale, unit(random) * scale};
    };
    const Point3 a[3] = {point(), point(), point()};
    Point3 b[3] = {point(), point(), point()};
    if (random() % 2 == 0) {
      // B a copy of A moved off by a few tolerances or less, along a random direction.
      const double gap = (0.5 + unit(random)) * 1e-14 * (scale + shift) * 4.0;
      const Point3 dir{unit(random), unit(random), unit(random)};
      for (int k = 0; k < 3; ++k) {
        b[k] = {a[k].x + gap * dir.x, a[k].y + gap * dir.y, a[k].z + gap * dir.z};
      }
      if (random() % 2 == 0) b[random() % 3] = point();
    }
    const Point3 eA[3] = {pointSub(a[1], a[0]), pointSub(a[2], a[1]), pointSub(a[0], a[2])};
    const Point3 eB[3] = {pointSub(b[1], b[0]), pointSub(b[2], b[1]), pointSub(b[0], b[2])};
    const Point3 nA = cross(eA[0], eA[1]);
    const Point3 nB = cross(eB[0], eB[1]);
    std::vector<Point3> axes = {nA, nB};
    for (int i = 0; i < 3; ++i) {
      axes.push_back(cross(nA, eA[i]));
      axes.push_back(cross(nB, eB[i]));
      for (int j = 0; j < 3; ++j) axes.push_back(cross(eA[i], eB[j]));
    }
    for (const Point3& axis : axes) {
      const bool expected = separatedAlongAxisExtended(axis, a[0], a[1], a[2], b[0], b[1], b[2]);
      ASSERT_EQ(separatedAlongAxis(axis, a[0], a[1], a[2], b[0], b[1], b[2]), expected);
      ++answers[expected ? 1 : 0];
    }
  }
  EXPECT_GT(answers[0], 20000u);
  EXPECT_GT(answers[1], 20000u);

  // A lattice at a power-of-two scale with A's highest corner on the axis at the origin: every
  // projection is exact, and B's lowest corner, at height t along a coordinate axis, gives the
  // gap t itself.
  std::size_t turns = 0;
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    const double step = std::ldexp(1.0, static_cast<int>(random() % 40) - 15);
    const int along = static_cast<int>(random() % 3);
    auto lattice = [&](double low, double high) {
      double c[3];
      for (double& v : c) v = static_cast<double>(static_cast<int>(random() % 9) - 4) * step;
      c[along] = static_cast<double>(static_cast<int>(random() % 5)) * step * high - low;
      return Point3{c[0], c[1], c[2]};
    };
    Point3 axis{0, 0, 0};
    (along == 0   ? axis.x
     : along == 1 ? axis.y
                  : axis.z) = std::ldexp(1.0, static_cast<int>(random() % 20) - 10);
    // A at or below height 0 with one corner at 0; B's first corner at t, the others above it.
    const Point3 a[3] = {lattice(0.0, -1.0), lattice(0.0, -1.0), lattice(0.0, 0.0)};
    Point3 b[3] = {lattice(0.0, 0.0), lattice(-step, 1.0), lattice(-step, 1.0)};
    const Point3 base = b[0];
    const bool swapped = random() % 2 == 0;
    auto answer = [&](double t, bool filtered) {
      b[0] = base;
      (along == 0 ? b[0].x : along == 1 ? b[0].y : b[0].z) = t;
      const Point3* first = swapped ? b : a;
      const Point3* second = swapped ? a : b;
      return filtered ? separatedAlongAxis(axis, first[0], first[1], first[2], second[0], second[1],
                                           second[2])
                      : separatedAlongAxisExtended(axis, first[0], first[1], first[2], second[0],
                                                   second[1], second[2]);
    };
    double lo = 0.0;
    double hi = step;
    if (answer(lo, false) || !answer(hi, false)) continue;
    for (int i = 0; i < 200 && std::nextafter(lo, hi) < hi; ++i) {
      const double mid = 0.5 * (lo + hi);
      (answer(mid, false) ? hi : lo) = mid;
    }
    for (const double t : {lo, hi, lo * (1 - 1e-6), hi * (1 + 1e-6), lo * (1 - 1e-10),
                           hi * (1 + 1e-10), lo * (1 - 1e-13), hi * (1 + 1e-13)}) {
      ASSERT_EQ(answer(t, true), answer(t, false)) << "step " << step << " t " << t;
    }
    ++turns;
  }
  EXPECT_GT(turns, 1000u);
}

}  // namespace
}  // namespace veltis
