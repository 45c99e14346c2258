/*
 * Checks the axial part of the surface features on small meshes whose answers can be worked out by
 * hand. Most tests build a pocket, bore or ring, run the whole face metrics through one helper
 * that also pins the tool axis to z, and compare totals, rows and display segments. A shared
 * consistency check then ties the segments back to the chains and rows they index. The radius
 * sweep and the diameter classes are tested without a mesh, on bare numbers, because their edge
 * cases depend on exact ties.
 */
#include "features/axial_features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "features/face_metrics.h"
#include "testing/mesh_checks.h"
#include "testing/mesh_fixtures.h"
#include "testing/pocket_fixtures.h"

namespace veltis {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
// The third axis is z, which every fixture here extrudes along. The tie test passes these axes in
// directly, while the other mesh tests expect the computed ones to equal them exactly.
const MetricAxes kIdentity = {{{{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}}};

// The helper returns a value, so it can only use EXPECT: the ASSERT macros need a void function.
// After a failed computation the caller still goes on with whatever the metrics hold.
FaceMetrics metricsOf(const Mesh& mesh, const FaceMetricsOptions& options = {}) {
  FaceMetrics metrics;
  StageOutcome outcome;
  EXPECT_TRUE(computeFaceMetrics(outcome, mesh, options, metrics).ok) << outcome.message;
  EXPECT_EQ(metrics.axes, kIdentity);  // the tool axis is z
  return metrics;
}

// Every segment points at its own chain or row, agrees with it, runs up the tool axis, and the
// list is in display order.
void expectSegmentsConsistent(const FaceMetrics& m) {
  // Counted so that the total can be compared with the number of chains below. Fillet rows get no
  // such count, since a row may have no segment at all.
  std::size_t chainSegments = 0;
  for (std::size_t i = 0; i < m.axialFeatureRows.size(); ++i) {
    const AxialFeatureRow& s = m.axialFeatureRows[i];
    EXPECT_EQ(s.start[0], s.end[0]);
    EXPECT_EQ(s.start[1], s.end[1]);
    EXPECT_LE(s.start[2], s.end[2]);
    if (s.cornerChainIndex >= 0) {
      ++chainSegments;
      EXPECT_EQ(s.filletRowIndex, -1);
      EXPECT_EQ(s.diameterClass, -1);
      // A failed ASSERT leaves only this helper, not the calling test, but it does keep the index
      // below from reading past the list.
      ASSERT_LT(static_cast<std::size_t>(s.cornerChainIndex), m.axialCornerChains.size());
      // Length is compared with a tolerance because both sides are results of floating-point work,
      // whereas the x and y of the two ends must match to the last bit.
      EXPECT_NEAR(s.end[2] - s.start[2],
                  m.axialCornerChains[static_cast<std::size_t>(s.cornerChainIndex)].length, 1e-12);
    } else {
      ASSERT_GE(s.filletRowIndex, 0);
      ASSERT_LT(static_cast<std::size_t>(s.filletRowIndex), m.axialFilletRows.size());
      const AxialFilletRow& row = m.axialFilletRows[static_cast<std::size_t>(s.filletRowIndex)];
      EXPECT_EQ(s.diameterClass, row.diameterClass);
      EXPECT_EQ(s.diameter, row.diameter);
      EXPECT_EQ(s.depth, row.depth);
      EXPECT_EQ(s.deep, row.deep);
      // A row beyond the largest diameter class earns a segment only when it is deep. The 5 mm
      // fillet shows both sides: no segment at the default ratio, one of class 4 once the ratio is
      // lowered to 2.
      EXPECT_TRUE(row.diameterClass < 4 || row.deep);
    }
    if (i > 0) {
      const AxialFeatureRow& p = m.axialFeatureRows[i - 1];
      // Order is by class, then x, y and z of the start. Class -1 puts the corner chains ahead of
      // the fillet rows, which later tests rely on when they pick segments by position. Equal
      // neighbours are allowed here.
      EXPECT_LE(std::tie(p.diameterClass, p.start[0], p.start[1], p.start[2]),
                std::tie(s.diameterClass, s.start[0], s.start[1], s.start[2]));
    }
  }
  EXPECT_EQ(chainSegments, m.axialCornerChains.size());
  for (const AxialCornerChain& chain : m.axialCornerChains) {
    // The relief flag must still be false at this stage; the relief sets it later.
    EXPECT_FALSE(chain.relieved);
    for (std::size_t i = 1; i < chain.edges.size(); ++i) {
      const AxialCornerEdge& a = chain.edges[i - 1];
      const AxialCornerEdge& b = chain.edges[i];
      // Strictly ascending, so this also rules out the same edge being listed twice within a
      // chain.
      EXPECT_LT(std::tie(a.lowVertex, a.highVertex, a.face0, a.face1),
                std::tie(b.lowVertex, b.highVertex, b.face0, b.face1));
    }
  }
  for (std::size_t i = 1; i < m.featureEdges.size(); ++i) {
    EXPECT_LT(std::tie(m.featureEdges[i - 1].lowVertex, m.featureEdges[i - 1].highVertex),
              std::tie(m.featureEdges[i].lowVertex, m.featureEdges[i].highVertex));
  }
}

// Pocket depth is 10 - floorZ: 8 mm for a floor at 2, and 0.5 mm for a floor at 9.5. More wall
// rows split each vertical corner into that many edges without changing its length.
Mesh sharpPocket(double floorZ, std::uint32_t wallRows = 1) {
  return testing::pocketBlockMesh(testing::rectangleOutline(10, 10, 20, 20), 30, 0, floorZ, 10,
                                  wallRows);
}

// The pocket [10, 21]^2 from z = 0 to 10 in a block from z = -2, its corner at (10, 10) rounded
// by eight strips: two walls of 10 mm beside the rounding, three sharp corners.
Mesh filletPocket(double radius) {
  // The block's side grows with the radius, 32 mm for a radius of 1 and 33.5 mm for 2.5, to make
  // room for the larger rounding.
  return testing::pocketBlockMesh(testing::filletCornerOutline(radius, 8, 10), 21 + radius + 10, -2,
                                  0, 10);
}

// A blind bore of 32 strips from z = 2 to the top at 10.
Mesh bore(double diameter) {
  // A strip turns by 360 / 32 = 11.25 degrees, the same as one of eight strips over 90 degrees, so
  // the bores share the radius factor of the rounded corners.
  return testing::pocketBlockMesh(testing::circleOutline(15, 15, diameter / 2, 32), 30, 0, 2, 10);
}

// Expected values of one fillet row; `covered` is compared with the row's length.
struct Row {
  double diameter, covered;
  std::int32_t diameterClass;
  bool deep;
};

TEST(AxialFeatures, ChainsAndRowsOfTheFixtures) {
  // The radius estimate of eight strips over 90 degrees: 2 r sin(pi/32) / (pi/16).
  const double strip = 2 * std::sin(3.14159265358979323846 / 32) / (3.14159265358979323846 / 16);
  // Stands for the default options in the table.
  const auto none = [](FaceMetricsOptions&) {};
  const struct {
    const char* name;
    Mesh mesh;
    std::function<void(FaceMetricsOptions&)> change;
    // Counts chains, not edges: the pocket with two wall rows still has 4.
    std::int32_t sharpCount;
    // Sum over the chains, such as 4 corners of 8 mm giving 32.
    double lenSharp;
    std::vector<Row> rows;
    // A row beyond 4 mm has no slot here, so the 5 mm fillet leaves all four at 0 even when its 10
    // mm count towards the deep length.
    std::array<double, 4> lenDia;
    double deepLen;
    std::int32_t deepCount;
    std::vector<std::int32_t> segmentClasses;
    // The gate length adds up single edges: seven edges between eight strips at 10 mm give 70, and
    // 32 bore edges at 8 mm give 256. It does not depend on the minimum fillet length, so it stays
    // 70 when that minimum of 95 mm removes the row, the chains and the gate count.
    double radiusMin, gateLen;
    std::uint32_t gateCount;
    std::size_t featureEdges;
  } cases[] = {
      {"CUBE", testing::cubeMesh(), none, 0, 0, {}, {}, 0, 0, {}, 0, 0, 0, 0},
      {"OPENBOX", testing::openBoxMesh(), none, 0, 0, {}, {}, 0, 0, {}, 0, 0, 0, 0},
      {"RING", testing::ringMesh(), none, 4, 40, {}, {}, 0, 0, {-1, -1, -1, -1}, 0, 0, 0, 0},
      {"NESTED",
       testing::nestedCubeMesh(),
       none,
       4,
       20,
       {},
       {},
       0,
       0,
       {-1, -1, -1, -1},
       0,
       0,
       0,
       0},
      {"sharp pocket 8 deep",
       sharpPocket(2),
       none,
       4,
       32,
       {},
       {},
       0,
       0,
       {-1, -1, -1, -1},
       0,
       0,
       0,
       0},
      {"sharp pocket, corners of two edges",
       sharpPocket(2, 2),
       none,
       4,
       32,
       {},
       {},
       0,
       0,
       {-1, -1, -1, -1},
       0,
       0,
       0,
       0},
      {"pocket 0.5 deep, chains too short",
       sharpPocket(9.5),
       none,
       0,
       0,
       {},
       {},
       0,
       0,
       {},
       0,
       0,
       0,
       0},
      // Depth 10 over D = 1.997 is a ratio of 5.008: deep.
      {"r = 1 fillet",
       filletPocket(1),
       none,
       3,
       30,
       {{2 * strip, 10, 2, true}},
       {0, 0, 10, 0},
       10,
       1,
       {-1, -1, -1, 2},
       strip,
       70,
       1,
       7},
      {"r = 1 fillet shorter than the minimum",
       filletPocket(1),
       [](FaceMetricsOptions& o) { o.filletMinLengthMm = 95; },
       0,
       0,
       {},
       {},
       0,
       0,
       {},
       strip,
       70,
       0,
       7},
      {"6 mm bore is a hole", bore(6), none, 0, 0, {}, {}, 0, 0, {}, 0, 0, 0, 0},
      // Depth 8 over D = 0.799: deep; every strip edge is under the gate.
      {"0.8 mm bore is a fillet",
       bore(0.8),
       none,
       0,
       0,
       {{0.8 * strip, 8, 1, true}},
       {0, 8, 0, 0},
       8,
       1,
       {1},
       0.4 * strip,
       256,
       1,
       32},
      {"5 mm fillet, not deep: a row without segment",
       filletPocket(2.5),
       none,
       3,
       30,
       {{5 * strip, 10, 4, false}},
       {},
       0,
       0,
       {-1, -1, -1},
       2.5 * strip,
       0,
       0,
       0},
      {"5 mm fillet, deep: a row with segment",
       filletPocket(2.5),
       [](FaceMetricsOptions& o) { o.deepFilletRatio = 2; },
       3,
       30,
       {{5 * strip, 10, 4, true}},
       {},
       10,
       1,
       {-1, -1, -1, 4},
       2.5 * strip,
       0,
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The name is turned into a string because comparing two char pointers would compare
    // addresses, not text.
    if (std::string(c.name) != "OPENBOX") testing::expectClosedManifold(c.mesh);
    // Built anew for each case, so a changed option cannot carry over into the next one.
    FaceMetricsOptions options;
    c.change(options);
    const FaceMetrics m = metricsOf(c.mesh, options);
    EXPECT_EQ(m.axialCornerSharpCount, c.sharpCount);
    EXPECT_NEAR(m.axialCornerLenSharp, c.lenSharp, 1e-12);
    // Must stop the test on a mismatch, since the loop below indexes the measured rows by the
    // expected count.
    ASSERT_EQ(m.axialFilletRows.size(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_NEAR(m.axialFilletRows[i].diameter, c.rows[i].diameter, 1e-9);
      EXPECT_NEAR(m.axialFilletRows[i].length, c.rows[i].covered, 1e-12);
      EXPECT_EQ(m.axialFilletRows[i].diameterClass, c.rows[i].diameterClass);
      EXPECT_EQ(m.axialFilletRows[i].deep, c.rows[i].deep);
    }
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(m.axialCornerLenDia[k], c.lenDia[k], 1e-12);
    EXPECT_NEAR(m.axialCornerDeepLen, c.deepLen, 1e-12);
    EXPECT_EQ(m.axialFilletDeepCount, c.deepCount);
    std::vector<std::int32_t> classes;
    for (const AxialFeatureRow& s : m.axialFeatureRows) classes.push_back(s.diameterClass);
    EXPECT_EQ(classes, c.segmentClasses);
    EXPECT_NEAR(m.axialInnerRadiusMin, c.radiusMin, 1e-9);
    EXPECT_NEAR(m.axialInnerRadiusUnderGateLen, c.gateLen, 1e-9);
    EXPECT_EQ(m.axialInnerRadiusUnderGateCount, c.gateCount);
    EXPECT_EQ(m.featureEdges.size(), c.featureEdges);
    expectSegmentsConsistent(m);
  }
}

TEST(AxialFeatures, CornerSegmentsOfRingAndPocket) {
  const struct {
    const char* name;
    Mesh mesh;
    double bottom, top;
    // Two wall rows cut each corner into two edges, which must still join into one chain from 2 to
    // 10 with a length of 8.
    std::size_t edgesPerChain;
  } cases[] = {
      {"RING", testing::ringMesh(), 0, 10, 1},
      {"sharp pocket", sharpPocket(2), 2, 10, 1},
      {"sharp pocket, corners of two edges", sharpPocket(2, 2), 2, 10, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FaceMetrics m = metricsOf(c.mesh);
    // Listed by x, then y, which is the display order for segments of equal class, so position i
    // in both lists is the same corner.
    const double corners[4][2] = {{10, 10}, {10, 20}, {20, 10}, {20, 20}};
    ASSERT_EQ(m.axialFeatureRows.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      const AxialFeatureRow& s = m.axialFeatureRows[i];
      EXPECT_EQ(s.start, (std::array<double, 3>{corners[i][0], corners[i][1], c.bottom}));
      EXPECT_EQ(s.end, (std::array<double, 3>{corners[i][0], corners[i][1], c.top}));
      EXPECT_EQ(s.diameter, 0.0);
      EXPECT_EQ(s.depth, 0.0);
      EXPECT_FALSE(s.deep);
      const AxialCornerChain& chain =
          m.axialCornerChains[static_cast<std::size_t>(s.cornerChainIndex)];
      EXPECT_EQ(chain.length, c.top - c.bottom);
      ASSERT_EQ(chain.edges.size(), c.edgesPerChain);
      for (const AxialCornerEdge& e : chain.edges) {
        EXPECT_LT(e.lowVertex, e.highVertex);
        EXPECT_LT(e.face0, e.face1);
        EXPECT_EQ(c.mesh.points[e.lowVertex].x, corners[i][0]);
        EXPECT_EQ(c.mesh.points[e.lowVertex].y, corners[i][1]);
      }
    }
  }
}

TEST(AxialFeatures, RoundedPocketCornerInDetail) {
  const Mesh mesh = filletPocket(1);
  const FaceMetrics m = metricsOf(mesh);
  FaceGeometryTable table;
  StageOutcome outcome;
  ASSERT_TRUE(buildFaceGeometryTable(outcome, mesh.points, mesh.faces, table).ok);
  ASSERT_EQ(m.axialFilletRows.size(), 1u);
  const AxialFilletRow& row = m.axialFilletRows[0];
  // The estimate is chord over turning angle, 0.19603 / 0.19635 = 0.99839 for a radius of 1,
  // slightly under the true radius because a chord is shorter than its arc.
  EXPECT_NEAR(row.diameter, 2 * 0.99839, 1e-5);
  EXPECT_EQ(row.depth, 10.0);  // open at the top, the region reaching up to z = 10
  EXPECT_EQ(row.depth / row.diameter, m.axialFilletMaxDepthRatio);
  EXPECT_EQ(m.axialFilletMaxDepthMm, 10.0);
  EXPECT_FALSE(row.slotMarked);
  EXPECT_FALSE(row.relieved);
  // The sixteen strip triangles are the fillet faces; the walls beside them are not.
  ASSERT_EQ(row.faces.size(), 16u);
  for (const std::uint32_t f : row.faces) {
    const auto& n = table[f].unitNormal;
    EXPECT_NEAR(n[2], 0.0, 1e-12);
    // Strictly positive x and y are what exclude the walls: the normal of a wall beside the
    // rounding has 0 in one of them.
    EXPECT_GT(n[0], 0.0);
    EXPECT_GT(n[1], 0.0);
  }
  // The seven edges between strips are under the gate, at the rounding's chord points.
  ASSERT_EQ(m.featureEdges.size(), 7u);
  for (const FeatureEdge& e : m.featureEdges) {
    const Point3& a = mesh.points[e.lowVertex];
    const Point3& b = mesh.points[e.highVertex];
    EXPECT_NEAR(std::hypot(a.x - 11, a.y - 11), 1.0, 1e-12);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(std::fabs(a.z - b.z), 10.0);
  }
  // One segment from the bottom to the top of the fillet, through the mean of its strip points.
  const AxialFeatureRow& s = m.axialFeatureRows.back();
  EXPECT_EQ(s.filletRowIndex, 0);
  EXPECT_EQ(s.start[2], 0.0);
  EXPECT_EQ(s.end[2], 10.0);
  // The mean of points on an arc lies inside the arc, so the distance falls below 1: about 0.92
  // for the seven inner chord points and 0.88 for all nine.
  EXPECT_NEAR(std::hypot(s.start[0] - 11, s.start[1] - 11), 0.9, 0.1);
}

TEST(AxialFeatures, DepthRatioTieKeepsTheFirstRowExamined) {
  // The half-size copy has exactly half the depth and half the diameter.
  const Mesh full = filletPocket(1);
  // Halving is exact in binary floating point, which is what lets the two depth ratios tie to the
  // last bit.
  const Mesh half = testing::scaledMesh(full, 0.5);
  const struct {
    const char* name;
    const Mesh& first;
    const Mesh& second;
    double maxDepth;
  } cases[] = {{"full size first", full, half, 10}, {"half size first", half, full, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh both = c.first;
    testing::appendMesh(both, c.second);
    FaceGeometryTable table;
    StageOutcome outcome;
    ASSERT_TRUE(buildFaceGeometryTable(outcome, both.points, both.faces, table).ok);
    SurfaceFeatures f;
    // Called directly rather than through the whole face metrics, so the axes are given and not
    // derived from the combined mesh.
    ASSERT_TRUE(measureSurfaceFeatures(outcome, both.points, both.faces, table, kIdentity,
                                       FaceMetricsOptions{}, f)
                    .ok);
    ASSERT_EQ(f.axialFilletRows.size(), 2u);
    const AxialFilletRow& a = f.axialFilletRows[0];
    const AxialFilletRow& b = f.axialFilletRows[1];
    ASSERT_EQ(a.depth / a.diameter, b.depth / b.diameter);
    EXPECT_EQ(a.depth, c.maxDepth);  // rows in ascending root order: the first mesh's first
    // This is the depth of the row with the largest ratio, not the largest depth. With the
    // half-size mesh first it stays 5, although the other row is 10 deep.
    EXPECT_EQ(f.axialFilletMaxDepthMm, c.maxDepth);
    EXPECT_EQ(f.axialFilletDeepCount, 2);
    // Six sharp corners first, then the class 1 segment of the half-size fillet before the
    // class 2 one, each still naming its own row.
    ASSERT_EQ(f.axialFeatureRows.size(), 8u);
    const AxialFeatureRow& small = f.axialFeatureRows[6];
    const AxialFeatureRow& large = f.axialFeatureRows[7];
    EXPECT_EQ(small.diameterClass, 1);
    EXPECT_EQ(large.diameterClass, 2);
    // Sorting by class puts the half-size segment first in both cases, so its row index must
    // follow the mesh order: row 1 when the full-size mesh comes first, otherwise row 0.
    const std::int32_t halfRow = c.maxDepth == 10 ? 1 : 0;
    EXPECT_EQ(small.filletRowIndex, halfRow);
    EXPECT_EQ(large.filletRowIndex, 1 - halfRow);
    EXPECT_EQ(f.axialFilletRows[static_cast<std::size_t>(small.filletRowIndex)].depth, 5.0);
  }
}

// Extent along the axis, turning angle in degrees and radius estimate of one edge.
struct SweepEdge {
  double lo, hi, angleDeg, radius;
};

// A stretch qualifies where the angles of the edges covering it add up to at least 22 degrees. Two
// edges of 15 degrees over 0 to 6 and 4 to 10 reach 30 only between 4 and 6, so 2 mm are covered.
// Start and end span the whole run, gaps included, while the covered length leaves gaps out: 0 to
// 8 with 6 covered.
TEST(AxialFeatures, RadiusSweep) {
  const struct {
    const char* name;
    std::vector<SweepEdge> edges;
    bool found;
    double diameter, covered, start, end;
  } cases[] = {
      {"only the overlap carries 30 degrees", {{0, 6, 15, 1}, {4, 10, 15, 1}}, true, 2, 2, 4, 6},
      {"a gap inside the run is not covered", {{0, 3, 25, 1}, {5, 8, 25, 1}}, true, 2, 6, 0, 8},
      {"exactly the span counts", {{0, 5, 22, 1}}, true, 2, 5, 0, 5},
      {"two halves of the span count", {{0, 5, 11, 1}, {0, 5, 11, 1}}, true, 2, 5, 0, 5},
      {"closing before opening at one position",
       {{0, 5, 25, 1}, {5, 10, 25, 1}},
       true,
       2,
       10,
       0,
       10},
      {"too little angle: no run", {{0, 10, 10, 1}, {0, 10, 10, 1}}, false, 0, 0, 0, 0},
      {"an edge without extent adds nothing", {{5, 5, 30, 1}, {0, 10, 10, 1}}, false, 0, 0, 0, 0},
      // Level 0.3 sees only its own 10 degrees; level 2 (D = 4) sees both.
      {"the first level with a run wins", {{0, 10, 10, 0.3}, {0, 10, 15, 2}}, true, 4, 10, 0, 10},
      // A level takes every edge whose radius is at most its diameter.
      {"a level reaches up to its diameter",
       {{0, 10, 10, 0.5}, {0, 10, 15, 0.9}},
       true,
       1,
       10,
       0,
       10},
      {"no edges", {}, false, 0, 0, 0, 0},
  };
  // One buffer serves all the sweeps, so a result must not depend on what an earlier case put in
  // it.
  std::vector<FilletSweepEvent> events;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FilletGroupEdge> edges;
    for (const SweepEdge& e : c.edges) {
      // The last two values are the same for every edge; the cases differ only in extent, radius
      // and angle.
      edges.push_back({e.lo, e.hi, e.radius, e.angleDeg * kDegToRad, 0, 1});
    }
    // Doubling is exact, so two angles of 11 degrees in radians sum to precisely this span and the
    // tie is not lost to rounding.
    const FilletRun run = sweepFilletRadiusLevels(edges, 22 * kDegToRad, events);
    EXPECT_EQ(run.found, c.found);
    EXPECT_EQ(run.diameter, c.diameter);
    EXPECT_EQ(run.covered, c.covered);
    // Without a run, diameter and covered length must be 0, but start and end are left unchecked.
    if (c.found) {
      EXPECT_EQ(run.start, c.start);
      EXPECT_EQ(run.end, c.end);
    }
  }
}

// Each class reaches 2 percent past its nominal diameter, bound included: 0.204 for 0.2 mm and
// 4.08 for 4 mm. The next larger double already belongs to the class above, so even the rounding
// of the bound matters.
TEST(AxialFeatures, DiameterClassBounds) {
  const double bound0 = 1.02 * 0.2;
  EXPECT_EQ(filletDiameterClass(bound0), 0);
  EXPECT_EQ(filletDiameterClass(std::nextafter(bound0, 1.0)), 1);
  EXPECT_EQ(filletDiameterClass(1.02), 1);
  EXPECT_EQ(filletDiameterClass(1.5), 2);
  EXPECT_EQ(filletDiameterClass(1.02 * 4), 3);
  EXPECT_EQ(filletDiameterClass(std::nextafter(1.02 * 4, 5.0)), 4);
}

}  // namespace
}  // namespace veltis
