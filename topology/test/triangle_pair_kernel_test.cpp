#include "topology/triangle_pair_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "topology/triangle_separation.h"

namespace veltis {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Point3 shifted(const Point3& p, double t) { return {p.x + t, p.y + t, p.z + t}; }

// ---------------------------------------------------------------------------------------------
// One verdict table for both entry points.

enum class Entry { kCorners, kSharing };

struct VerdictCase {
  const char* name;
  Point3 a[3];
  Point3 b[3];
  int expected;
  Entry entry = Entry::kCorners;
  Face faceA{};  // for kSharing: the index triples; points are placed at these indices
  Face faceB{};
};

// A's usual place: the right triangle of legs 4 in z = 0.
constexpr Point3 kA0{0, 0, 0};
constexpr Point3 kA1{4, 0, 0};
constexpr Point3 kA2{0, 4, 0};

const VerdictCase kVerdictCases[] = {
    // Pairs without a shared index, judged from their corners alone.
    {"crossing through interiors", {kA0, kA1, kA2}, {{1, 0.5, -1}, {1, 0.5, 1}, {1, 3, 1}}, 1},
    {"parallel 1 mm apart", {kA0, kA1, kA2}, {{0, 0, 1}, {4, 0, 1}, {0, 4, 1}}, 0},
    {"vertex exactly in the other's interior",
     {kA0, kA1, kA2},
     {{1, 1, 0}, {2, 1, 3}, {1, 2, 3}},
     2},
    {"coplanar overlapping", {kA0, kA1, kA2}, {{1, 1, 0}, {5, 1, 0}, {1, 5, 0}}, 1},
    {"coplanar touching along a common edge line",
     {kA0, kA1, kA2},
     {{4, 0, 0}, {0, 4, 0}, {4, 4, 0}},
     2},
    {"coplanar, collinear edges overlapping in part",
     {kA0, kA1, kA2},
     {{1, 3, 0}, {5, -1, 0}, {5, 3, 0}},
     2},
    {"coplanar apart", {kA0, kA1, kA2}, {{5, 5, 0}, {9, 5, 0}, {5, 9, 0}}, 0},
    {"coplanar, one inside the other",
     {kA0, kA1, kA2},
     {{0.5, 0.5, 0}, {1, 0.5, 0}, {0.5, 1, 0}},
     1},
    {"coplanar, edges crossing without a corner inside",
     {{0, 0, 0}, {4, 0, 0}, {2, 3, 0}},
     {{0, 2, 0}, {4, 2, 0}, {2, -1, 0}},
     1},
    {"coplanar, corner on the other's edge",
     {kA0, kA1, kA2},
     {{2, 0, 0}, {3, -2, 0}, {1, -2, 0}},
     2},
    // Every corner of each is a corner of the other: no strict inside, no strict crossing.
    {"coplanar copies with distinct indices", {kA0, kA1, kA2}, {kA0, kA1, kA2}, 2},
    // Twice the area of B's first corner against A's edge is 2e-14 mm2: outside the dead zone
    // of the triangles' own extents (1 mm), inside the one of B's extent from a0 (1.9 mm).
    {"coplanar, a corner just outside an edge: own extents set the dead zone",
     {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}},
     {{0.1, -2e-14, 0}, {-0.9, -0.5, 0}, {-0.5, -1, 0}},
     0},
    {"touching corner to corner", {kA0, kA1, kA2}, {{4, 0, 0}, {5, 0, 1}, {4, 1, 1}}, 2},
    {"edge crossing the other's edge at one point",
     {kA0, kA1, kA2},
     {{2, -1, 1}, {2, 1, -1}, {3, -1, -1}},
     2},
    {"edge lying in the other's plane, reaching inside",
     {kA0, kA1, kA2},
     {{2, -1, 0}, {2, 1, 0}, {2, 0, 3}},
     1},
    {"sliver piercing the interior",
     {{0, 0, -1}, {0, 0, 1}, {1e-6, 1e-6, 0}},
     {{-2, -2, 0}, {4, -2, 0}, {-2, 4, 0}},
     1},
    {"sliver 1e-9 mm above the interior",
     {{1, 1, 1e-9}, {2, 1, 1e-9}, {2, 1 + 1e-6, 1e-9}},
     {kA0, kA1, kA2},
     0},
    // A sliver's plane is uncertain by far more than 1e-9 mm: the other's edges count as lying
    // in it, and one of them ends at the sliver's corner.
    {"sliver 1e-9 mm above, a corner over the other's corner",
     {{0, 0, 1e-9}, {3, 0, 1e-9}, {3, 1e-6, 1e-9}},
     {kA0, kA1, kA2},
     2},
    {"sliver 1e-3 mm above, a corner over the other's corner",
     {{0, 0, 1e-3}, {3, 0, 1e-3}, {3, 1e-6, 1e-3}},
     {kA0, kA1, kA2},
     0},
    {"crossing 1e6 mm from the origin",
     {shifted(kA0, 1e6), shifted(kA1, 1e6), shifted(kA2, 1e6)},
     {shifted({1, 0.5, -1}, 1e6), shifted({1, 0.5, 1}, 1e6), shifted({1, 3, 1}, 1e6)},
     1},
    {"parallel 1 mm apart 1e6 mm from the origin",
     {shifted(kA0, 1e6), shifted(kA1, 1e6), shifted(kA2, 1e6)},
     {shifted({0, 0, 1}, 1e6), shifted({4, 0, 1}, 1e6), shifted({0, 4, 1}, 1e6)},
     0},
    {"vertex in the interior 1e6 mm from the origin",
     {shifted(kA0, 1e6), shifted(kA1, 1e6), shifted(kA2, 1e6)},
     {shifted({1, 1, 0}, 1e6), shifted({2, 1, 3}, 1e6), shifted({1, 2, 3}, 1e6)},
     2},
    {"crossing at the float32 range",
     {{0, 0, 0}, {4e38, 0, 0}, {0, 4e38, 0}},
     {{1e38, 0.5e38, -1e38}, {1e38, 0.5e38, 1e38}, {1e38, 3e38, 1e38}},
     1},
    {"NaN corner", {{kNaN, 0, 0}, kA1, kA2}, {{1, 0.5, -1}, {1, 0.5, 1}, {1, 3, 1}}, 2},
    {"NaN corner of an otherwise distant pair",
     {kA0, kA1, {0, 4, kNaN}},
     {{100, 100, 0}, {104, 100, 0}, {100, 104, 0}},
     2},
    {"infinite corner", {kA0, kA1, {0, kInf, 0}}, {{5, 5, 0}, {9, 5, 0}, {5, 9, 0}}, 2},
    // Cross products of such corners overflow double: no verdict can be trusted.
    {"parallel, 1e200 mm apart",
     {{0, 0, 0}, {1e200, 0, 0}, {0, 1e200, 0}},
     {{0, 0, 1e200}, {1e200, 0, 1e200}, {0, 1e200, 1e200}},
     2},

    // Faces of one mesh, given by index triples (points 0, 1, 2 are A's corners).
    {"shared edge, folded onto each other in one plane",
     {kA0, kA1, kA2},
     {kA0, kA1, {1, 1, 0}},
     1,
     Entry::kSharing,
     {0, 1, 2},
     {0, 1, 3}},
    {"shared edge, folded, the other face wound the other way",
     {kA0, kA1, kA2},
     {kA1, kA0, {1, 1, 0}},
     1,
     Entry::kSharing,
     {0, 1, 2},
     {1, 0, 3}},
    {"shared edge, flat side by side",
     {kA0, kA1, kA2},
     {kA1, kA0, {2, -2, 0}},
     0,
     Entry::kSharing,
     {0, 1, 2},
     {1, 0, 3}},
    {"shared edge, at a dihedral angle",
     {kA0, kA1, kA2},
     {kA1, kA0, {2, -1, 3}},
     0,
     Entry::kSharing,
     {0, 1, 2},
     {1, 0, 3}},
    {"shared edge, folded 1e6 mm from the origin",
     {shifted(kA0, 1e6), shifted(kA1, 1e6), shifted(kA2, 1e6)},
     {shifted(kA0, 1e6), shifted(kA1, 1e6), shifted({1, 1, 0}, 1e6)},
     1,
     Entry::kSharing,
     {5, 7, 2},
     {5, 7, 3}},
    {"shared vertex, opposite edge piercing the other",
     {kA0, kA1, kA2},
     {kA0, {1, 1, -1}, {1, 1, 1}},
     1,
     Entry::kSharing,
     {0, 1, 2},
     {0, 3, 4}},
    {"shared vertex, meeting only there",
     {kA0, kA1, kA2},
     {kA0, {-1, -1, 1}, {-2, -1, -1}},
     0,
     Entry::kSharing,
     {0, 1, 2},
     {0, 3, 4}},
    {"shared vertex, opposite edge touching the other's edge",
     {kA0, kA1, kA2},
     {kA0, {2, 0, -1}, {2, 0, 1}},
     2,
     Entry::kSharing,
     {0, 1, 2},
     {0, 3, 4}},
    {"shared vertex, coplanar, apart but for the vertex",
     {kA0, kA1, kA2},
     {kA0, {-1, -1, 0}, {-2, -1, 0}},
     0,
     Entry::kSharing,
     {0, 1, 2},
     {0, 3, 4}},
    {"shared vertex, coplanar, overlapping",
     {kA0, kA1, kA2},
     {kA0, {2, 1, 0}, {1, 2, 0}},
     1,
     Entry::kSharing,
     {0, 1, 2},
     {0, 3, 4}},
    {"shared vertex, coplanar, edges along one line",
     {kA0, kA1, kA2},
     {kA0, {2, 0, 0}, {1, -1, 0}},
     2,
     Entry::kSharing,
     {0, 1, 2},
     {0, 3, 4}},
    // Measured from A's first corner the extent is 2 mm, so 2e-14 mm2 lies in the dead zone.
    {"shared vertex, coplanar, a corner just outside an edge: A's first corner sets the dead zone",
     {{1, 0, 0}, kA0, {0, 1, 0}},
     {kA0, {0.5, -2e-14, 0}, {-1, -1, 0}},
     2,
     Entry::kSharing,
     {1, 0, 2},
     {0, 3, 4}},
    {"same three vertex indices",
     {kA0, kA1, kA2},
     {kA1, kA2, kA0},
     2,
     Entry::kSharing,
     {0, 1, 2},
     {1, 2, 0}},
    {"no shared index: corners alone decide",
     {kA0, kA1, kA2},
     {{1, 0.5, -1}, {1, 0.5, 1}, {1, 3, 1}},
     1,
     Entry::kSharing,
     {0, 1, 2},
     {3, 4, 5}},
    // Two entries that name one point leave no edge between the faces. In one plane there is
    // nothing to fold over: ambiguous (a face without area counts as in every plane).
    {"repeated index shared twice, the repeating face without area",
     {kA0, kA0, kA2},
     {kA0, {-1, -1, 1}, {-2, -1, -1}},
     2,
     Entry::kSharing,
     {0, 0, 2},
     {0, 3, 4}},
    {"repeated index shared twice, coplanar",
     {kA0, kA1, kA2},
     {kA0, kA0, {-2, -1, 0}},
     2,
     Entry::kSharing,
     {0, 1, 2},
     {0, 0, 3}},
    // Off the other's plane two entries mean no intersection, as for a shared edge.
    {"repeated index shared twice, off the other's plane",
     {kA0, kA1, kA2},
     {kA0, kA0, {1, 1, 3}},
     0,
     Entry::kSharing,
     {0, 1, 2},
     {0, 0, 3}},
    {"shared edge, NaN third corner",
     {kA0, kA1, {0, kNaN, 0}},
     {kA1, kA0, {2, -2, 0}},
     2,
     Entry::kSharing,
     {0, 1, 2},
     {1, 0, 3}},
};

// Places each face corner at its index; shared indices must name one point.
Mesh meshOf(const VerdictCase& c) {
  Mesh mesh;
  std::uint64_t largest = 0;
  for (int i = 0; i < 3; ++i) largest = std::max({largest, c.faceA[i], c.faceB[i]});
  mesh.points.assign(largest + 1, Point3{});
  for (int i = 0; i < 3; ++i) {
    mesh.points[c.faceA[i]] = c.a[i];
    mesh.points[c.faceB[i]] = c.b[i];
  }
  for (int i = 0; i < 3; ++i) {
    const Point3& a = mesh.points[c.faceA[i]];
    EXPECT_TRUE(std::memcmp(&a, &c.a[i], sizeof(Point3)) == 0) << "inconsistent fixture";
  }
  mesh.faces = {c.faceA, c.faceB};
  return mesh;
}

TEST(TrianglePairKernel, VerdictTable) {
  for (const VerdictCase& c : kVerdictCases) {
    SCOPED_TRACE(c.name);
    if (c.entry == Entry::kCorners) {
      EXPECT_EQ(intersectTriangles(c.a[0], c.a[1], c.a[2], c.b[0], c.b[1], c.b[2]), c.expected);
      EXPECT_EQ(intersectTriangles(c.b[0], c.b[1], c.b[2], c.a[0], c.a[1], c.a[2]), c.expected)
          << "swapped";
    } else {
      const Mesh mesh = meshOf(c);
      EXPECT_EQ(mesh.intersectTrianglesSharingVertices(c.faceA, c.faceB), c.expected);
    }
  }
}

TEST(TrianglePairKernel, SharingVerdictRefusesIndicesOutsideThePoints) {
  Mesh mesh;
  mesh.points = {kA0, kA1, kA2, {2, -2, 0}};
  EXPECT_EQ(mesh.intersectTrianglesSharingVertices({0, 1, 2}, {1, 0, 3}), 0);
  EXPECT_EQ(mesh.intersectTrianglesSharingVertices({0, 1, 2}, {1, 0, 4}), 2);
  EXPECT_EQ(mesh.intersectTrianglesSharingVertices({0, 1, 9}, {5, 6, 7}), 2);
}

// ---------------------------------------------------------------------------------------------

TEST(TrianglePairKernel, SharedVerticesListsEveryEqualCornerPairAscending) {
  struct Case {
    const char* name;
    Face a;
    Face b;
    std::vector<std::uint32_t> expected;
  };
  const std::uint64_t a = 7, b = 3, c = 12, d = 1;
  const Case cases[] = {
      {"none", {0, 1, 2}, {3, 4, 5}, {}},
      {"met in corner order 9, 4", {9, 4, 0}, {1, 4, 9}, {4, 9}},
      {"one vertex", {5, 6, 7}, {8, 5, 9}, {5}},
      {"same triple", {0, 1, 2}, {2, 0, 1}, {0, 1, 2}},
      {"(a, a, b) against (a, c, d)", {a, a, b}, {a, c, d}, {a, a}},
      {"(a, a, b) against (a, a, c)", {a, a, b}, {a, a, c}, {a, a, a, a}},
      {"all nine", {a, a, a}, {a, a, a}, {a, a, a, a, a, a, a, a, a}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const SharedVertices shared = sharedVertices(k.a, k.b);
    ASSERT_EQ(shared.count, k.expected.size());
    for (std::size_t i = 0; i < shared.count; ++i) EXPECT_EQ(shared.indices[i], k.expected[i]);
  }
  // More than two entries cannot be an edge: ambiguous.
  Mesh mesh;
  mesh.points = {kA0, kA1, kA2, {1, 1, 5}};
  EXPECT_EQ(mesh.intersectTrianglesSharingVertices({0, 0, 1}, {0, 0, 3}), 2);
}

// ---------------------------------------------------------------------------------------------
// Tolerances grow with the data: the coplanarity allowance with the distance from a0 only, the
// separation gap with the largest coordinate, so also with the distance from the origin.

TEST(TrianglePairKernel, TolerancesScaleWithTheData) {
  struct Case {
    double origin;  // A's first corner sits at (origin, origin, origin)
    double away;    // B lies this far from a0 along x
    double offset;  // and this far above A's plane
    bool coplanar;
    bool separated;  // along A's normal
  };
  const Case cases[] = {
      // At the origin: coplanar within 1e-14 x |nA| while every |d_k| < 1.
      {0, 0, 5e-15, true, true},
      {0, 0, 2e-14, false, true},
      {0, 0, 1e-12, false, true},
      {0, 0, 1e-9, false, true},
      {0, 1, 5e-15, true, false},
      {0, 1, 1e-14, true, false},
      {0, 1, 2e-14, false, true},
      {0, 1, 1e-12, false, true},
      {0, 1000, 1e-14, true, false},
      {0, 1000, 1e-12, true, false},
      {0, 1000, 1e-9, false, true},
      {0, 1e6, 1e-12, true, false},
      {0, 1e6, 1e-9, true, false},
      {0, 1e6, 1e-7, false, true},
      // 1 mm from the origin: the same coplanarity, a larger separation gap.
      {1, 0, 5e-15, true, false},
      {1, 0, 2e-14, false, true},
      {1, 1, 1e-14, true, false},
      {1, 1, 2e-14, false, false},
      {1, 1, 1e-12, false, true},
      {1, 1000, 1e-12, true, false},
      {1, 1000, 1e-9, false, true},
      // 1000 mm from the origin doubles hold offsets from about 1e-12 up.
      {1000, 0, 1e-12, false, false},
      {1000, 0, 1e-9, false, true},
      {1000, 1000, 1e-12, true, false},
      {1000, 1000, 1e-9, false, true},
      {1000, 1e6, 1e-9, true, false},
      // 1e6 mm from the origin doubles hold offsets from about 1e-9 up.
      {1e6, 0, 1e-9, false, false},
      {1e6, 0, 1e-7, false, true},
      {1e6, 1000, 1e-9, false, false},
      {1e6, 1e6, 1e-9, true, false},
      {1e6, 1e6, 1e-7, false, true},
  };
  const double side = 0.25;
  for (const Case& c : cases) {
    SCOPED_TRACE("origin " + std::to_string(c.origin) + " away " + std::to_string(c.away) +
                 " offset " + std::to_string(c.offset));
    const double t = c.origin;
    const Point3 a0{t, t, t}, a1{t + side, t, t}, a2{t, t + side, t};
    const double z = t + c.offset;
    const Point3 b0{t + c.away, t, z}, b1{t + c.away + side, t, z}, b2{t + c.away, t + side, z};
    // The offset as doubles hold it there.
    ASSERT_NEAR(z - t, c.offset, 0.1 * c.offset);
    EXPECT_EQ(trianglesCoplanar(a0, a1, a2, b0, b1, b2), c.coplanar);
    EXPECT_EQ(separatedAlongAxis({0, 0, 1}, a0, a1, a2, b0, b1, b2), c.separated);
  }
}

TEST(TrianglePairKernel, CoplanarityNeedsParallelPlanes) {
  // B tilted by 1e-15 relative about an axis through a0: parallel within the tolerance.
  EXPECT_TRUE(trianglesCoplanar(kA0, kA1, kA2, {0, 0, 0}, {4, 0, 4e-15}, {0, 4, 0}));
  EXPECT_FALSE(trianglesCoplanar(kA0, kA1, kA2, {0, 0, 0}, {4, 0, 4e-12}, {0, 4, 0}));
  EXPECT_FALSE(trianglesCoplanar(kA0, kA1, kA2, {0, 0, 0}, {0, 0, 4}, {0, 4, 0}));
  EXPECT_FALSE(trianglesCoplanar({kNaN, 0, 0}, kA1, kA2, kA0, kA1, kA2));
}

TEST(TrianglePairKernel, ProjectionDropsTheLargestNormalCoordinate) {
  struct Case {
    const char* name;
    Point3 a1, a2;  // a0 = origin
    Extended x, y;  // the projection of (1, 2, 3)
  };
  const Case cases[] = {
      {"normal along z", {1, 0, 0}, {0, 1, 0}, 1, 2},
      {"normal along y", {1, 0, 0}, {0, 0, 1}, 1, 3},
      {"normal along x", {0, 1, 0}, {0, 0, 1}, 2, 3},
      {"tie of x and y drops x", {0, 0, 1}, {1, -1, 0}, 2, 3},
      {"tie of y and z drops y", {1, 0, 0}, {0, 1, -1}, 1, 3},
      {"tie of all three drops x", {1, -1, 0}, {0, 1, -1}, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProjectedTriangles p =
        projectCoplanarTriangles(kA0, c.a1, c.a2, {1, 2, 3}, {0, 0, 0}, {0, 0, 0});
    EXPECT_EQ(p.second.corners[0].x, c.x);
    EXPECT_EQ(p.second.corners[0].y, c.y);
  }
}

TEST(TrianglePairKernel, ClassifiesPointsInEitherWinding) {
  ProjectedTriangle ccw;
  ccw.corners = {{{0, 0}, {4, 0}, {0, 4}}};
  ProjectedTriangle cw;
  cw.corners = {{{0, 0}, {0, 4}, {4, 0}}};
  struct Case {
    const char* name;
    ProjectedPoint p;
    Extended epsilon;
    int expected;
  };
  const Case cases[] = {
      {"strictly inside", {1, 1}, 0, 1},
      {"on an edge", {2, 0}, 0, 0},
      {"on the long edge", {2, 2}, 0, 0},
      {"at a corner", {4, 0}, 0, 0},
      {"outside", {5, 5}, 0, -1},
      {"outside beyond an edge line", {6, 0}, 0, -1},
      {"just inside, within the dead zone", {1, 1e-9L}, 1e-6L, 0},
      {"just outside, within the dead zone", {1, -1e-9L}, 1e-6L, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classifyPointInTriangle(c.p, ccw, c.epsilon), c.expected) << "counter-clockwise";
    EXPECT_EQ(classifyPointInTriangle(c.p, cw, c.epsilon), c.expected) << "clockwise";
  }
}

TEST(TrianglePairKernel, SegmentsCrossOnlyStrictly) {
  struct Case {
    const char* name;
    ProjectedPoint p0, p1, q0, q1;
    bool expected;
  };
  const Case cases[] = {
      {"proper crossing", {0, 0}, {2, 2}, {0, 2}, {2, 0}, true},
      {"end on the other segment", {0, 0}, {1, 1}, {0, 2}, {2, 0}, false},
      {"shared end", {0, 0}, {1, 1}, {1, 1}, {2, 0}, false},
      {"collinear overlap", {0, 0}, {2, 0}, {1, 0}, {3, 0}, false},
      {"apart", {0, 0}, {1, 0}, {0, 1}, {1, 1}, false},
      {"lines cross beyond the segments", {0, 0}, {1, 1}, {3, 0}, {2, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(segmentsCrossStrictly(c.p0, c.p1, c.q0, c.q1, 0), c.expected);
    EXPECT_EQ(segmentsCrossStrictly(c.q0, c.q1, c.p0, c.p1, 0), c.expected) << "swapped";
  }
}

TEST(TrianglePairKernel, SegmentAgainstTriangle) {
  struct Case {
    const char* name;
    Point3 p, q;
    int expected;
  };
  const Case cases[] = {
      {"piercing the interior", {1, 1, -1}, {1, 1, 1}, 1},
      {"ending on the interior", {1, 1, -1}, {1, 1, 0}, 2},
      {"through an edge", {2, 0, -1}, {2, 0, 1}, 2},
      {"through a corner", {0, 0, -1}, {0, 0, 1}, 2},
      {"passing outside", {5, 5, -1}, {5, 5, 1}, 0},
      {"stopping short of the plane", {1, 1, -2}, {1, 1, -1}, 0},
      {"parallel, off the plane", {1, 1, 1}, {2, 1, 1}, 0},
      {"in the plane, an end inside", {1, 1, 0}, {6, 1, 0}, 1},
      {"in the plane, crossing the triangle", {-1, 1, 0}, {6, 1, 0}, 1},
      {"in the plane, touching a corner", {4, 0, 0}, {6, 0, 0}, 2},
      {"in the plane, passing through a corner", {4, -1, 0}, {4, 1, 0}, 2},
      {"in the plane, along an edge", {1, 0, 0}, {3, 0, 0}, 2},
      {"in the plane, along an edge line beyond it", {5, 0, 0}, {6, 0, 0}, 0},
      {"in the plane, apart", {5, 5, 0}, {6, 6, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(intersectSegmentTriangle(c.p, c.q, kA0, kA1, kA2), c.expected);
    EXPECT_EQ(intersectSegmentTriangle(c.q, c.p, kA0, kA1, kA2), c.expected) << "reversed";
  }
}

TEST(TrianglePairKernel, OppositeEdgeNeedsTheSharedVertexOnce) {
  const std::vector<Point3> points = {kA0, {1, 1, -1}, {1, 1, 1}};
  EXPECT_EQ(intersectOppositeEdge(points, {0, 1, 2}, 0, kA0, kA1, kA2), 1);
  EXPECT_EQ(intersectOppositeEdge(points, {0, 1, 2}, 1, kA0, kA1, kA2), 2);  // (0,0,0)-(1,1,1)
  EXPECT_EQ(intersectOppositeEdge(points, {0, 0, 2}, 0, kA0, kA1, kA2), 2);
  EXPECT_EQ(intersectOppositeEdge(points, {0, 1, 2}, 5, kA0, kA1, kA2), 2);
  EXPECT_EQ(intersectOppositeEdge(points, {0, 1, 8}, 0, kA0, kA1, kA2), 2);
}

// ---------------------------------------------------------------------------------------------
// Closed shells: no pair of their faces may be reported intersecting.

Mesh cube(double lo, double hi, bool inward) {
  Mesh m;
  for (int i = 0; i < 8; ++i) {
    m.points.push_back({(i & 1) ? hi : lo, (i & 2) ? hi : lo, (i & 4) ? hi : lo});
  }
  const std::uint64_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                     {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : quads) {
    if (inward) {
      m.faces.push_back({q[0], q[2], q[1]});
      m.faces.push_back({q[0], q[3], q[2]});
    } else {
      m.faces.push_back({q[0], q[1], q[2]});
      m.faces.push_back({q[0], q[2], q[3]});
    }
  }
  return m;
}

Mesh nested() {
  Mesh m = cube(0, 10, false);
  const Mesh inner = cube(2.5, 7.5, true);
  const std::uint64_t base = m.points.size();
  m.points.insert(m.points.end(), inner.points.begin(), inner.points.end());
  for (const Face& f : inner.faces) m.faces.push_back({f.a + base, f.b + base, f.c + base});
  return m;
}

// The box [0,30] x [0,30] x [0,10] with the through hole [10,20] x [10,20], wound outward.
Mesh ring() {
  Mesh m;
  const double outer[4][2] = {{0, 0}, {30, 0}, {30, 30}, {0, 30}};
  const double inner[4][2] = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
  for (double z : {0.0, 10.0}) {
    for (const auto& p : outer) m.points.push_back({p[0], p[1], z});
    for (const auto& p : inner) m.points.push_back({p[0], p[1], z});
  }
  // Index of outer corner i, inner corner i, at the bottom (0) or top (1).
  auto o = [](std::uint64_t i, std::uint64_t top) { return top * 8 + i % 4; };
  auto n = [](std::uint64_t i, std::uint64_t top) { return top * 8 + 4 + i % 4; };
  for (std::uint64_t i = 0; i < 4; ++i) {
    const std::uint64_t j = i + 1;
    m.faces.push_back({o(i, 0), o(j, 0), o(j, 1)});  // outer wall, facing out
    m.faces.push_back({o(i, 0), o(j, 1), o(i, 1)});
    m.faces.push_back({n(i, 0), n(j, 1), n(j, 0)});  // hole wall, facing the hole
    m.faces.push_back({n(i, 0), n(i, 1), n(j, 1)});
    m.faces.push_back({o(i, 1), o(j, 1), n(j, 1)});  // top, facing up
    m.faces.push_back({o(i, 1), n(j, 1), n(i, 1)});
    m.faces.push_back({o(i, 0), n(j, 0), o(j, 0)});  // bottom, facing down
    m.faces.push_back({o(i, 0), n(i, 0), n(j, 0)});
  }
  return m;
}

double signedVolume(const Mesh& m) {
  double sum = 0;
  for (const Face& f : m.faces) {
    const Point3& a = m.points[f.a];
    const Point3& b = m.points[f.b];
    const Point3& c = m.points[f.c];
    sum += a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) +
           a.z * (b.x * c.y - b.y * c.x);
  }
  return sum / 6.0;
}

// The coplanar decisions as the primitives make them, one determinant call at a time: the kernel
// reads the same side tests from a table and must reach the same verdicts.
int coplanarReference(const Point3 (&a)[3], const Point3 (&b)[3], bool fromFirstCorner, int skipA,
                      int skipB) {
  const ProjectedTriangles proj = projectCoplanarTriangles(a[0], a[1], a[2], b[0], b[1], b[2]);
  auto offset = [](const ProjectedPoint& p, const ProjectedPoint& o) {
    return std::max(std::fabs(p.x - o.x), std::fabs(p.y - o.y));
  };
  Extended m = 1.0L;
  for (const ProjectedPoint& c : proj.first.corners) {
    m = std::max(m, offset(c, proj.first.corners[0]));
  }
  for (const ProjectedPoint& c : proj.second.corners) {
    m = std::max(m, offset(c, fromFirstCorner ? proj.first.corners[0] : proj.second.corners[0]));
  }
  const Extended epsilon = m * m * 1e-14L;
  bool ambiguous = false;
  for (std::size_t i = 0; i < 3; ++i) {
    if (static_cast<int>(i) == skipA) continue;
    const int where = classifyPointInTriangle(proj.first.corners[i], proj.second, epsilon);
    if (where == 1) return kTrianglesIntersect;
    if (where == 0) ambiguous = true;
  }
  for (std::size_t j = 0; j < 3; ++j) {
    if (static_cast<int>(j) == skipB) continue;
    const int where = classifyPointInTriangle(proj.second.corners[j], proj.first, epsilon);
    if (where == 1) return kTrianglesIntersect;
    if (where == 0) ambiguous = true;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      if (segmentsCrossStrictly(proj.first.corners[i], proj.first.corners[(i + 1) % 3],
                                proj.second.corners[j], proj.second.corners[(j + 1) % 3],
                                epsilon)) {
        return kTrianglesIntersect;
      }
    }
  }
  return ambiguous ? kTrianglesAmbiguous : kTrianglesDisjoint;
}

TEST(TrianglePairKernel, CoplanarVerdictsMatchThePrimitives) {
  // Corners on a coarse lattice of a tilted plane: many corners on edges and shared lines.
  std::uint64_t state = 12345;
  auto next = [&state](int range) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(range));
  };
  auto lattice = [&next] {
    const double u = next(7);
    const double v = next(7);
    return Point3{u + 0.5 * v, v, 0.25 * u - 0.5 * v};
  };
  int verdicts[3] = {0, 0, 0};
  for (int round = 0; round < 20000; ++round) {
    Point3 a[3] = {lattice(), lattice(), lattice()};
    Point3 b[3] = {lattice(), lattice(), lattice()};
    const bool sharing = round % 2 == 1;
    const int sharedB = next(3);
    if (sharing) b[sharedB] = a[0];
    if (isDegenerateTriangle(a[0], a[1], a[2]) || isDegenerateTriangle(b[0], b[1], b[2])) continue;
    if (!trianglesCoplanar(a[0], a[1], a[2], b[0], b[1], b[2])) continue;
    int verdict = 0;
    int expected = 0;
    if (!sharing) {
      verdict = intersectTriangles(a[0], a[1], a[2], b[0], b[1], b[2]);
      expected = coplanarReference(a, b, false, -1, -1);
    } else {
      // A is faces 0 1 2, B reuses index 0 at corner sharedB and has its own 3 4 5 elsewhere.
      Mesh mesh;
      mesh.points = {a[0], a[1], a[2], b[0], b[1], b[2]};
      Face faceB{3, 4, 5};
      if (sharedB == 0) faceB.a = 0;
      if (sharedB == 1) faceB.b = 0;
      if (sharedB == 2) faceB.c = 0;
      if (b[(sharedB + 1) % 3].x == a[1].x && b[(sharedB + 1) % 3].y == a[1].y) continue;
      verdict = mesh.intersectTrianglesSharingVertices(Face{0, 1, 2}, faceB);
      expected = coplanarReference(a, b, true, 0, sharedB);
    }
    SCOPED_TRACE(round);
    ASSERT_EQ(verdict, expected);
    ++verdicts[verdict];
  }
  // The lattice reaches every verdict.
  EXPECT_GT(verdicts[kTrianglesDisjoint], 0);
  EXPECT_GT(verdicts[kTrianglesIntersect], 0);
  EXPECT_GT(verdicts[kTrianglesAmbiguous], 0);
}

// The fold test of two coplanar faces on a common edge, written out in extended precision: the
// third corners on one side of the edge line (beyond epsilon, measured from A's first corner)
// intersect, on opposite sides they are disjoint, either within epsilon is ambiguous.
int foldReference(const Point3 (&a)[3], const Point3& third) {
  const Point3 b[3] = {a[0], a[1], third};
  const ProjectedTriangles proj = projectCoplanarTriangles(a[0], a[1], a[2], b[0], b[1], b[2]);
  Extended m = 1.0L;
  for (const auto* t : {&proj.first, &proj.second}) {
    for (const ProjectedPoint& c : t->corners) {
      m = std::max(m, std::max(std::fabs(c.x - proj.first.corners[0].x),
                               std::fabs(c.y - proj.first.corners[0].y)));
    }
  }
  const Extended epsilon = m * m * 1e-14L;
  auto orient = [](const ProjectedPoint& p, const ProjectedPoint& q, const ProjectedPoint& r) {
    return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
  };
  auto sign = [epsilon](Extended v) { return v > epsilon ? 1 : (v < -epsilon ? -1 : 0); };
  const int k = sign(orient(proj.first.corners[0], proj.first.corners[1], proj.first.corners[2]));
  const int r = sign(orient(proj.first.corners[0], proj.first.corners[1], proj.second.corners[2]));
  if (k == 0 || r == 0) return kTrianglesAmbiguous;
  return k == r ? kTrianglesIntersect : kTrianglesDisjoint;
}

// The coplanar verdicts, whose side tests are settled in double where that is certain, against
// the extended primitives on pairs built so that a corner lies within a few epsilon of an edge
// line of the other triangle (or of the common edge), at scales from micrometres to kilometres
// and far from the origin: without a common corner, with one, and with a common edge.
TEST(TrianglePairKernel, CoplanarVerdictsNearTheDeadZonesMatchTheExtendedPrimitives) {
  std::mt19937_64 random(0xf01d);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double near[] = {0.0, 0.5, 0.9, 0.97, 1.0, 1.03, 1.1, 2.0, -0.9, -1.0, -1.1, 30.0};
  std::size_t verdicts[3] = {0, 0, 0};
  for (int round = 0; round < 40000; ++round) {
    SCOPED_TRACE(round);
    const double scale = std::ldexp(1.0, static_cast<int>(random() % 30) - 10);
    const double shift = random() % 3 == 0 ? scale * static_cast<double>(random() % 100000) : 0.0;
    const int axis = static_cast<int>(random() % 3);
    // A plane normal to one coordinate axis, so that the corners stay exactly coplanar.
    auto place = [&](double u, double v) {
      const double c[3] = {u * scale + shift, v * scale, 0.0};
      return axis == 0 ? Point3{c[2], c[0], c[1]}
                       : (axis == 1 ? Point3{c[0], c[2], c[1]} : Point3{c[0], c[1], c[2]});
    };
    auto point = [&]() { return place(2.0 * unit(random), 2.0 * unit(random)); };
    // r moved across the line p q so that orient(p, q, r) is about k x epsilon.
    auto nearLine = [&](const Point3& p, const Point3& q, double k, double epsilon) {
      const double t = 0.5 * (unit(random) + 1.0) * 1.6 - 0.3;
      const Point3 e{q.x - p.x, q.y - p.y, q.z - p.z};
      const double length2 = e.x * e.x + e.y * e.y + e.z * e.z;
      // The in-plane normal of the edge: e turned a quarter in the plane.
      Point3 n{0, 0, 0};
      if (axis == 0) n = {0, -e.z, e.y};
      if (axis == 1) n = {-e.z, 0, e.x};
      if (axis == 2) n = {-e.y, e.x, 0};
      const double lift = length2 > 0 ? k * epsilon / length2 : 0.0;
      return Point3{p.x + t * e.x + lift * n.x, p.y + t * e.y + lift * n.y,
                    p.z + t * e.z + lift * n.z};
    };
    Point3 a[3] = {point(), point(), point()};
    Point3 b[3] = {point(), point(), point()};
    const double k = near[random() % std::size(near)];
    // epsilon = m^2 x 1e-14 with m about the corners' spread, at least 1.
    const double spread = std::max(1.0, 4.0 * scale);
    const double epsilon = spread * spread * 1e-14;
    const int shared = static_cast<int>(random() % 3);
    int verdict = 0;
    int expected = 0;
    if (shared == 2) {
      if (random() % 2 == 0) {
        b[2] = nearLine(a[0], a[1], k, epsilon);
      } else {
        a[2] = nearLine(a[0], a[1], k, epsilon);
      }
      if (!trianglesCoplanar(a[0], a[1], a[2], a[0], a[1], b[2])) continue;
      Mesh mesh;
      mesh.points = {a[0], a[1], a[2], b[2]};
      verdict = mesh.intersectTrianglesSharingVertices(
          Face{0, 1, 2}, random() % 2 == 0 ? Face{1, 0, 3} : Face{0, 1, 3});
      expected = foldReference(a, b[2]);
    } else {
      if (shared == 1) b[0] = a[0];
      const std::size_t edge = random() % 3;
      const std::size_t moved = 1 + random() % 2;
      if (random() % 2 == 0) {
        b[moved] = nearLine(a[edge], a[(edge + 1) % 3], k, epsilon);
      } else {
        a[moved] = nearLine(b[edge], b[(edge + 1) % 3], k, epsilon);
        if (shared == 1) b[0] = a[0];
      }
      if (!trianglesCoplanar(a[0], a[1], a[2], b[0], b[1], b[2])) continue;
      if (shared == 0) {
        verdict = intersectTriangles(a[0], a[1], a[2], b[0], b[1], b[2]);
        expected = coplanarReference(a, b, false, -1, -1);
      } else {
        Mesh mesh;
        mesh.points = {a[0], a[1], a[2], b[1], b[2]};
        verdict = mesh.intersectTrianglesSharingVertices(Face{0, 1, 2}, Face{0, 3, 4});
        expected = coplanarReference(a, b, true, 0, 0);
      }
    }
    ASSERT_EQ(verdict, expected) << "shared " << shared << " scale " << scale << " k " << k;
    ++verdicts[verdict];
  }
  for (const std::size_t count : verdicts) EXPECT_GT(count, 2000u);
}

TEST(TrianglePairKernel, NoFacePairOfAClosedShellIntersects) {
  struct Case {
    const char* name;
    Mesh mesh;
    std::size_t faces;
    double volume;
  };
  const Case cases[] = {
      {"cube", cube(0, 10, false), 12, 1000},
      {"nested", nested(), 24, 875},
      {"ring", ring(), 32, 8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.mesh.faces.size(), c.faces);
    ASSERT_DOUBLE_EQ(signedVolume(c.mesh), c.volume);
    for (std::size_t i = 0; i < c.mesh.faces.size(); ++i) {
      for (std::size_t j = i + 1; j < c.mesh.faces.size(); ++j) {
        const Face& f = c.mesh.faces[i];
        const Face& g = c.mesh.faces[j];
        int verdict = 0;
        if (sharedVertices(f, g).count > 0) {
          verdict = c.mesh.intersectTrianglesSharingVertices(f, g);
        } else {
          const auto& p = c.mesh.points;
          if (!trianglesSeparated(p[f.a], p[f.b], p[f.c], p[g.a], p[g.b], p[g.c])) {
            verdict = intersectTriangles(p[f.a], p[f.b], p[f.c], p[g.a], p[g.b], p[g.c]);
          }
        }
        EXPECT_NE(verdict, 1) << "faces " << i << " and " << j;
      }
    }
  }
}

// The double filter of the segment test must give the extended evaluation's verdict everywhere:
// on random pairs, and on pairs built to land on each tolerance of that evaluation (the crossing
// at u, v or u + v of 0 or 1, the segment ending at the plane, the segment almost parallel to the
// plane or lying in it) with offsets from far outside to just inside each dead zone, at scales
// from micrometres to kilometres, on lattice points and on rounded ones.
TEST(TrianglePairKernel, SegmentFilterMatchesTheExtendedEvaluation) {
  std::mt19937_64 random(0x5e9);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double offsets[] = {0.0,   1e-16,  -1e-16,        5e-13,          -5e-13,
                            1e-12, -1e-12, 1.0000001e-12, -1.0000001e-12, 9.999999e-13,
                            2e-12, -2e-12, 1e-9,          -1e-9,          0.3};
  std::size_t cases = 0;
  std::size_t verdicts[3] = {0, 0, 0};
  for (int round = 0; round < 40000; ++round) {
    const double scale = std::pow(10.0, static_cast<double>(random() % 10) - 3.0);
    const bool lattice = random() % 4 == 0;
    auto point = [&]() {
      if (lattice) {
        return Point3{static_cast<double>(random() % 9) * scale,
                      static_cast<double>(random() % 9) * scale,
                      static_cast<double>(random() % 9) * scale};
      }
      return Point3{unit(random) * scale, unit(random) * scale, unit(random) * scale};
    };
    const Point3 t0 = point();
    const Point3 t1 = point();
    const Point3 t2 = point();
    const Point3 e1{t1.x - t0.x, t1.y - t0.y, t1.z - t0.z};
    const Point3 e2{t2.x - t0.x, t2.y - t0.y, t2.z - t0.z};
    const Point3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    const double offset = offsets[random() % std::size(offsets)];
    // A place in the triangle's plane by barycentric coordinates near an edge or a corner.
    double u = 0.5 * (unit(random) + 1.0);
    double v = 0.5 * (unit(random) + 1.0) * (1.0 - u);
    switch (random() % 4) {
      case 0:
        u = offset;
        break;
      case 1:
        v = offset;
        break;
      case 2:
        v = 1.0 - u + offset;
        break;
      default:
        break;
    }
    const Point3 inPlane{t0.x + u * e1.x + v * e2.x, t0.y + u * e1.y + v * e2.y,
                         t0.z + u * e1.z + v * e2.z};
    Point3 p = point();
    Point3 q = point();
    switch (random() % 8) {
      case 0:  // through the chosen place, or ending at it
      case 1: {
        const double w = random() % 2 == 0 ? offset : 1.0 + offset;
        const double k = random() % 3 == 0 ? w : 0.5 + 0.5 * unit(random);
        const Point3 dir{q.x - p.x, q.y - p.y, q.z - p.z};
        p = {inPlane.x - k * dir.x, inPlane.y - k * dir.y, inPlane.z - k * dir.z};
        q = {p.x + dir.x, p.y + dir.y, p.z + dir.z};
        break;
      }
      case 2: {  // almost parallel to the plane, a little off it
        const double tilt = offset * scale;
        p = inPlane;
        q = {inPlane.x + e1.x - e2.x + tilt * n.x / (scale * scale + 1e-300),
             inPlane.y + e1.y - e2.y + tilt * n.y / (scale * scale + 1e-300),
             inPlane.z + e1.z - e2.z + tilt * n.z / (scale * scale + 1e-300)};
        break;
      }
      case 3: {  // in the plane, shifted off it by a near-tolerance amount
        const double shift = offset * scale;
        p = {t0.x + 0.3 * e1.x + shift * n.x, t0.y + 0.3 * e1.y + shift * n.y,
             t0.z + 0.3 * e1.z + shift * n.z};
        q = {t0.x + 1.2 * e2.x - 0.1 * e1.x, t0.y + 1.2 * e2.y - 0.1 * e1.y,
             t0.z + 1.2 * e2.z - 0.1 * e1.z};
        break;
      }
      case 4: {  // tilted off the plane so that the determinant lands at its tolerance
        const Point3 d0{e1.x - e2.x, e1.y - e2.y, e1.z - e2.z};
        const double nLength = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        const double dLength = std::sqrt(d0.x * d0.x + d0.y * d0.y + d0.z * d0.z);
        const double e1Length = std::sqrt(e1.x * e1.x + e1.y * e1.y + e1.z * e1.z);
        const double e2Length = std::sqrt(e2.x * e2.x + e2.y * e2.y + e2.z * e2.z);
        const double near[] = {0.0, 1e-15, -1e-15, 1e-13, -1e-13, 1e-10, -1e-10, 0.01, -0.01};
        const double tilt = (1.0 + near[random() % std::size(near)]) * 1e-14 * dLength * e1Length *
                            e2Length / (nLength * nLength + 1e-300);
        const double sign = random() % 2 == 0 ? 1.0 : -1.0;
        p = inPlane;
        q = {inPlane.x + d0.x + sign * tilt * n.x, inPlane.y + d0.y + sign * tilt * n.y,
             inPlane.z + d0.z + sign * tilt * n.z};
        break;
      }
      case 5: {  // over the inside, parallel to the plane, off it by about the plane tolerance
        const Point3 s0{0.25 * e1.x + 0.25 * e2.x, 0.25 * e1.y + 0.25 * e2.y,
                        0.25 * e1.z + 0.25 * e2.z};
        const double nSquared = n.x * n.x + n.y * n.y + n.z * n.z;
        const double sLength = std::sqrt(s0.x * s0.x + s0.y * s0.y + s0.z * s0.z);
        const double e1Length = std::sqrt(e1.x * e1.x + e1.y * e1.y + e1.z * e1.z);
        const double e2Length = std::sqrt(e2.x * e2.x + e2.y * e2.y + e2.z * e2.z);
        const double near[] = {0.0, 1e-15, -1e-15, 1e-13, -1e-13, 1e-10, -1e-10, 0.01, -0.01};
        const double shift = (1.0 + near[random() % std::size(near)]) * 1e-14 * sLength * e1Length *
                             e2Length / (nSquared + 1e-300);
        const double sign = random() % 2 == 0 ? 1.0 : -1.0;
        p = {t0.x + s0.x + sign * shift * n.x, t0.y + s0.y + sign * shift * n.y,
             t0.z + s0.z + sign * shift * n.z};
        q = {p.x + 0.1 * (e1.x - e2.x), p.y + 0.1 * (e1.y - e2.y), p.z + 0.1 * (e1.z - e2.z)};
        break;
      }
      default:  // two random points
        break;
    }
    ++cases;
    const int expected = intersectSegmentTriangleExtended(p, q, t0, t1, t2);
    ASSERT_EQ(intersectSegmentTriangle(p, q, t0, t1, t2), expected)
        << "round " << round << " p " << p.x << " " << p.y << " " << p.z << " q " << q.x << " "
        << q.y << " " << q.z;
    ++verdicts[expected];
  }
  // Every verdict is met many times, so each branch of the filter was asked.
  for (const std::size_t count : verdicts) EXPECT_GT(count, cases / 50);
}

// The double filter of the coplanarity test must give the extended evaluation's answer on every
// pair: random ones, lattice ones that lie exactly in one plane, B lifted off A's plane or tilted
// against it by amounts around each tolerance, B sharing a corner or an edge with A, nearly
// collinear triangles whose normals are tiny, at scales from micrometres to kilometres and far
// from the origin.
TEST(TrianglePairKernel, CoplanarFilterMatchesTheExtendedEvaluation) {
  std::mt19937_64 random(0xc0f1);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  // Multiples of a tolerance: exact, either side of it, well inside and well beyond.
  const double near[] = {0.0, 0.5, 0.999999, 0.9999999999999, 1.0, 1.0000000000001, 1.000001,
                         2.0, 1e3, -1.0};
  std::size_t answers[2] = {0, 0};
  for (int round = 0; round < 60000; ++round) {
    SCOPED_TRACE(round);
    const double scale = std::pow(10.0, static_cast<double>(random() % 10) - 3.0);
    const double shift = random() % 3 == 0 ? std::pow(10.0, static_cast<double>(random() % 7)) : 0;
    const bool lattice = random() % 4 == 0;
    auto point = [&]() {
      if (lattice) {
        // A tilted plane z = x / 4 - y / 2 holds every lattice corner exactly.
        const double u = static_cast<double>(random() % 9);
        const double v = static_cast<double>(random() % 9);
        return Point3{u * scale + shift, v * scale, (0.25 * u - 0.5 * v) * scale};
      }
      return Point3{unit(random) * scale + shift, unit(random) * scale, unit(random) * scale};
    };
    Point3 a[3] = {point(), point(), point()};
    if (random() % 8 == 0) {  // A nearly collinear: a2 close to the line a0 a1
      const double t = unit(random);
      const double off = near[random() % std::size(near)] * 1e-14 * scale;
      a[2] = {a[0].x + t * (a[1].x - a[0].x) + off, a[0].y + t * (a[1].y - a[0].y),
              a[0].z + t * (a[1].z - a[0].z) - off};
    }
    const Point3 e1{a[1].x - a[0].x, a[1].y - a[0].y, a[1].z - a[0].z};
    const Point3 e2{a[2].x - a[0].x, a[2].y - a[0].y, a[2].z - a[0].z};
    const Point3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    const double nLength = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    const Point3 unitN = nLength > 0 ? Point3{n.x / nLength, n.y / nLength, n.z / nLength} : n;
    auto inPlane = [&](double lift) {
      const double u = lattice ? static_cast<double>(random() % 5) - 2.0 : 2.0 * unit(random);
      const double v = lattice ? static_cast<double>(random() % 5) - 2.0 : 2.0 * unit(random);
      return Point3{a[0].x + u * e1.x + v * e2.x + lift * unitN.x,
                    a[0].y + u * e1.y + v * e2.y + lift * unitN.y,
                    a[0].z + u * e1.z + v * e2.z + lift * unitN.z};
    };
    Point3 b[3] = {point(), point(), point()};
    const double k = near[random() % std::size(near)];
    switch (random() % 6) {
      case 0:  // two random triangles
        break;
      case 1: {  // B in A's plane, lifted as a whole by about the distance tolerance
        const double lift = k * 1e-14 * std::max(1.0, 3.0 * scale + shift);
        b[0] = inPlane(lift);
        b[1] = inPlane(lift);
        b[2] = inPlane(lift);
        break;
      }
      case 2: {  // B in A's plane but one corner, tilting its normal by about the angle tolerance
        b[0] = inPlane(0.0);
        b[1] = inPlane(0.0);
        b[2] = inPlane(k * 1e-14 * scale);
        break;
      }
      case 3:  // sharing a corner with A, the other two in the plane or lifted off it
        b[0] = a[random() % 3];
        b[1] = inPlane(k * 1e-14 * scale);
        b[2] = inPlane(random() % 2 == 0 ? 0.0 : k * 1e-14 * scale);
        break;
      case 4:  // sharing an edge with A, the third corner in the plane or lifted off it
        b[0] = a[1];
        b[1] = a[0];
        b[2] = inPlane(k * 1e-14 * std::max(1.0, scale));
        break;
      default: {  // B nearly collinear, in A's plane or not
        b[0] = random() % 2 == 0 ? inPlane(0.0) : point();
        b[1] = random() % 2 == 0 ? inPlane(0.0) : point();
        const double t = unit(random);
        const double off = k * 1e-14 * scale;
        b[2] = {b[0].x + t * (b[1].x - b[0].x) + off * unitN.x,
                b[0].y + t * (b[1].y - b[0].y) + off * unitN.y,
                b[0].z + t * (b[1].z - b[0].z) + off * unitN.z};
        break;
      }
    }
    const bool expected = trianglesCoplanarExtended(a[0], a[1], a[2], b[0], b[1], b[2]);
    ASSERT_EQ(trianglesCoplanar(a[0], a[1], a[2], b[0], b[1], b[2]), expected)
        << "scale " << scale << " shift " << shift << " k " << k;
    ++answers[expected ? 1 : 0];
  }
  // Both answers are met many times, so each side of each threshold was asked.
  EXPECT_GT(answers[0], 6000u);
  EXPECT_GT(answers[1], 6000u);
  std::size_t turns = 0;
  // In the plane z = 0, on a lattice at a power-of-two scale, every corner, difference and normal
  // is exact, and so, within a unit or two, is every product with one raised corner. Raising one
  // corner of B turns the extended answer from true to false somewhere; bisection finds the two
  // neighbouring raises where it turns (on the distance tolerance, or on the angle one when B
  // holds A's first corner and the lattice is moved far from the origin), and the filter must
  // agree there and a little either side.
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    const double step = std::ldexp(1.0, static_cast<int>(random() % 40) - 15);
    const double far = random() % 2 == 0 ? 0.0 : step * static_cast<double>(random() % 100000);
    auto exact = [&]() {
      return Point3{static_cast<double>(random() % 9) * step + far,
                    static_cast<double>(random() % 9) * step, 0.0};
    };
    const Point3 a[3] = {exact(), exact(), exact()};
    Point3 b[3] = {random() % 2 == 0 ? a[0] : exact(), exact(), exact()};
    const std::size_t raised = 1 + random() % 2;
    const double base = b[raised].z;
    auto answer = [&](double raise, bool filtered) {
      b[raised].z = base + raise;
      return filtered ? trianglesCoplanar(a[0], a[1], a[2], b[0], b[1], b[2])
                      : trianglesCoplanarExtended(a[0], a[1], a[2], b[0], b[1], b[2]);
    };
    double lo = 0.0;
    double hi = step;
    if (!answer(lo, false) || answer(hi, false)) continue;
    for (int i = 0; i < 200 && std::nextafter(lo, hi) < hi; ++i) {
      const double mid = 0.5 * (lo + hi);
      (answer(mid, false) ? lo : hi) = mid;
    }
    for (const double raise : {lo, hi, lo * (1 - 1e-6), hi * (1 + 1e-6), lo * (1 - 1e-10),
                               hi * (1 + 1e-10), lo * (1 - 1e-13), hi * (1 + 1e-13)}) {
      ASSERT_EQ(answer(raise, true), answer(raise, false)) << "step " << step << " raise " << raise;
    }
    ++turns;
  }
  EXPECT_GT(turns, 1000u);

  // Corners far apart or non-finite are left to the extended evaluation.
  const double kHuge = 0x1p600;
  const Point3 odd[][6] = {
      {{kNaN, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
      {{0, 0, 0}, {kHuge, 0, 0}, {0, kHuge, 0}, {0, 0, 0}, {kHuge, 0, 0}, {0, kHuge, 0}},
      {{0, 0, 0}, {1e-200, 0, 0}, {0, 1e-200, 0}, {0, 0, 0}, {1e-200, 0, 0}, {0, 1e-200, 0}},
      {{0, 0, 0}, {1e-200, 0, 0}, {0, 1e-200, 0}, {0, 0, 1e-300}, {1, 0, 0}, {0, 1, 0}},
  };
  for (const auto& c : odd) {
    EXPECT_EQ(trianglesCoplanar(c[0], c[1], c[2], c[3], c[4], c[5]),
              trianglesCoplanarExtended(c[0], c[1], c[2], c[3], c[4], c[5]));
  }
}

}  // namespace
}  // namespace veltis

namespace veltis {
namespace {

// The sharing verdict of faces with one or two common corners that are not coplanar, as the
// public primitives give it: corners settled when every |coordinate| is at most 2^250 (NaN never
// is), two planes through a common edge disjoint, one common corner decided by the two opposite
// edges. Coplanar pairs answer only the order-free flag here (their verdicts have their own
// tests); returns -1 there.
int sharingReference(const Mesh& mesh, const Face& fa, const Face& fb, bool& orderFree) {
  orderFree = true;
  const auto& p = mesh.points;
  const Point3 c[6] = {p[fa.a], p[fa.b], p[fa.c], p[fb.a], p[fb.b], p[fb.c]};
  for (const Point3& corner : c) {
    for (const double x : {corner.x, corner.y, corner.z}) {
      if (!(std::fabs(x) <= 0x1p250)) return kTrianglesAmbiguous;
    }
  }
  const SharedVertices shared = sharedVertices(fa, fb);
  if (shared.count == 0) {
    orderFree = false;
    return intersectTriangles(c[0], c[1], c[2], c[3], c[4], c[5]);
  }
  if (shared.count > 2) return kTrianglesAmbiguous;
  bool byNormals = false;
  const bool coplanar = trianglesCoplanar(c[0], c[1], c[2], c[3], c[4], c[5], byNormals);
  orderFree = byNormals;
  if (coplanar) return -1;
  if (shared.count == 2) return kTrianglesDisjoint;
  const std::uint64_t v = shared.indices[0];
  const int f = intersectOppositeEdge(p, fb, v, c[0], c[1], c[2]);
  if (f == kTrianglesIntersect) return kTrianglesIntersect;
  const int h = intersectOppositeEdge(p, fa, v, c[3], c[4], c[5]);
  if (h == kTrianglesIntersect) return kTrianglesIntersect;
  return h == kTrianglesAmbiguous ? kTrianglesAmbiguous : f;
}

// Faces around one common corner (or edge) in every corner order: random, lattice, near-tangent
// (the other face's edge grazing the plane, an edge or a corner), huge coordinates about the
// settled limit, tiny ones, and non-finite ones.
TEST(TrianglePairKernel, SharingVerdictMatchesThePrimitivesOnGeneratedPairs) {
  std::mt19937_64 random(0x5a7e);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double near[] = {0.0, 0.5, 0.999999, 1.0, 1.000001, 2.0, 1e3, -1.0, -0.5};
  const double limits[] = {0x1p250,
                           -0x1p250,
                           std::nextafter(0x1p250, kInf),
                           -std::nextafter(0x1p250, kInf),
                           std::nextafter(0x1p250, 0.0),
                           kInf,
                           -kInf,
                           kNaN};
  std::size_t verdicts[3] = {0, 0, 0};
  std::size_t coplanar = 0;
  for (int round = 0; round < 40000; ++round) {
    SCOPED_TRACE(round);
    const int mode = static_cast<int>(random() % 6);
    const double scale = mode == 4 ? std::pow(10.0, -150.0 - static_cast<double>(random() % 60))
                                   : std::pow(10.0, static_cast<double>(random() % 8) - 3.0);
    const double shift = random() % 3 == 0 ? std::pow(10.0, static_cast<double>(random() % 7)) : 0;
    auto point = [&]() {
      if (mode == 1) {
        return Point3{static_cast<double>(random() % 5) * scale + shift,
                      static_cast<double>(random() % 5) * scale,
                      static_cast<double>(random() % 3) * scale};
      }
      return Point3{unit(random) * scale + shift, unit(random) * scale, unit(random) * scale};
    };
    Mesh mesh;
    mesh.points = {point(), point(), point(), point(), point()};
    const Point3& v = mesh.points[0];
    const Point3& a1 = mesh.points[1];
    const Point3& a2 = mesh.points[2];
    if (mode == 2) {
      // B's corners in A's plane about A's edges and corners, lifted by about the tolerances.
      const Point3 e1{a1.x - v.x, a1.y - v.y, a1.z - v.z};
      const Point3 e2{a2.x - v.x, a2.y - v.y, a2.z - v.z};
      const Point3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z,
                     e1.x * e2.y - e1.y * e2.x};
      const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
      const double weights[] = {-1.0, -0.5, 0.0, 0.5, 1.0, 2.0};
      for (int k = 3; k < 5; ++k) {
        const double s = weights[random() % std::size(weights)];
        const double t = weights[random() % std::size(weights)];
        const double lift = near[random() % std::size(near)] *
                            std::pow(10.0, -static_cast<double>(random() % 16)) * scale /
                            (length > 0 ? length : 1.0);
        mesh.points[static_cast<std::size_t>(k)] = {v.x + s * e1.x + t * e2.x + lift * n.x,
                                                    v.y + s * e1.y + t * e2.y + lift * n.y,
                                                    v.z + s * e1.z + t * e2.z + lift * n.z};
      }
    } else if (mode == 3) {
      // One coordinate about the settled limit, the rest of its size or small.
      for (Point3& corner : mesh.points) {
        if (random() % 2 == 0) corner = {corner.x * 0x1p240, corner.y * 0x1p240, corner.z};
      }
      Point3& corner = mesh.points[random() % mesh.points.size()];
      (random() % 3 == 0 ? corner.x : (random() % 2 == 0 ? corner.y : corner.z)) =
          limits[random() % std::size(limits)];
    } else if (mode == 5) {
      mesh.points[random() % mesh.points.size()].y = limits[5 + random() % 3];
    }
    // A around corner 0; B around it too, or along A's edge 0-1, or a repeating face.
    const std::uint64_t ring[3] = {0, 1, 2};
    const std::uint64_t r = random() % 3;
    const Face fa{ring[r], ring[(r + 1) % 3], ring[(r + 2) % 3]};
    std::uint64_t other[3] = {0, 3, 4};
    switch (random() % 8) {
      case 0:
        other[0] = 1;
        other[1] = 0;
        break;
      case 1:
        other[2] = 0;
        break;
      default:
        break;
    }
    if (random() % 2 == 0) std::swap(other[1], other[2]);
    const std::uint64_t s = random() % 3;
    const Face fb{other[s], other[(s + 1) % 3], other[(s + 2) % 3]};
    for (const bool swapped : {false, true}) {
      const Face& first = swapped ? fb : fa;
      const Face& second = swapped ? fa : fb;
      bool expectedFree = false;
      const int expected = sharingReference(mesh, first, second, expectedFree);
      bool orderFree = !expectedFree;
      const int verdict = mesh.intersectTrianglesSharingVertices(first, second, orderFree);
      EXPECT_EQ(orderFree, expectedFree) << "mode " << mode << " swapped " << swapped;
      if (expected < 0) {
        ++coplanar;
        continue;
      }
      ASSERT_EQ(verdict, expected) << "mode " << mode << " swapped " << swapped;
      ++verdicts[verdict];
    }
  }
  // Every verdict and the coplanar branch were reached many times.
  EXPECT_GT(verdicts[0], 4000u);
  EXPECT_GT(verdicts[1], 4000u);
  EXPECT_GT(verdicts[2], 2000u);
  EXPECT_GT(coplanar, 1000u);
}

}  // namespace
}  // namespace veltis
