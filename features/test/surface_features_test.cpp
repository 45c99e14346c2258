/*
 * Checks how a mesh's edges are sorted into planar, smooth, sharp, open and non-manifold, and how
 * radii are estimated from the smooth ones. The tests mostly go through one helper, which builds
 * the face geometry table, runs the edge pass and then the radius pass, and keeps the working
 * lists next to the results. Expected values come from closed formulas on small generated meshes,
 * or from angles computed with the same function that the table's normals are fed to. Two tests
 * take the public entry points instead, to cover rejected input, leftover results and the
 * orientation flip.
 */
#include "features/surface_features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "features/face_metrics.h"
#include "features/radius_estimates.h"
#include "features/test/feature_fixtures.h"
#include "testing/mesh_fixtures.h"

namespace veltis {
namespace {

constexpr double kPi = 3.14159265358979323846;
// The third row is the tool axis, here z. Tests that turn or remove the tool axis change that row.
const MetricAxes kIdentity = {{{{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}}};

// A failed build is only recorded, because EXPECT does not stop the test, and the table is
// returned as it stands.
FaceGeometryTable tableOf(const Mesh& mesh) {
  FaceGeometryTable table;
  StageOutcome outcome;
  EXPECT_TRUE(buildFaceGeometryTable(outcome, mesh.points, mesh.faces, table).ok);
  return table;
}

// The first two passes, keeping the working lists for inspection.
struct Passes {
  // The member order matters: the table is built from the mesh and the pass data from mesh, table
  // and options, so each must be declared after what it reads.
  Mesh mesh;
  FaceGeometryTable table;
  FaceMetricsOptions options;
  SurfaceFeatures features;
  StageOutcome outcome;
  SurfacePassData data{mesh.points, mesh.faces, table, options};

  // The table is built from the member mesh, not from the parameter m, which has been moved from
  // by then.
  Passes(Mesh m, const FaceMetricsOptions& o, const MetricAxes& axes = kIdentity)
      : mesh(std::move(m)), table(tableOf(mesh)), options(o) {
    // The radius pass needs the edge lists, so it runs only after a successful edge pass. A
    // failure shows only in outcome, which callers check before they read results.
    if (measureEdgeClasses(outcome, data, axes, features).ok) estimateEdgeRadii(data, features);
  }
};

TEST(SurfaceFeatures, EdgeClassesOfSmallMeshes) {
  // The angle is taken from the computed normals, not written as 20, because rounding can put it a
  // hair to either side. The two tie cases need the tolerance to equal the very value compared.
  const double hingeAngle =
      angleBetweenNormals(tableOf(testing::hingedTriangles(20))[0].unitNormal,
                          tableOf(testing::hingedTriangles(20))[1].unitNormal);
  Mesh zeroArea = testing::hingedTriangles(0);
  zeroArea.points[3] = {0.5, 0, 0};  // the second triangle collapses onto the shared edge
  // The hinge has five edges, one shared and four open. The added face uses the open edge 2-0 two
  // more times, so it has three uses and becomes non-manifold, leaving 3 open edges. The shared
  // edge stays smooth.
  Mesh repeated = testing::hingedTriangles(20);
  // No edge between its repeated corners; the edge from 2 to 0, named twice, gets a third use.
  repeated.faces.push_back({2, 2, 0});
  Mesh single;
  // A right triangle with legs 3 and 2, so its area is 3.
  single.points = {{0, 0, 0}, {3, 0, 0}, {0, 2, 0}};
  single.faces = {{0, 1, 2}};
  const struct {
    const char* name;
    Mesh mesh;
    std::function<void(FaceMetricsOptions&)> change;
    // Expected total areas. Each hinge triangle has area 0.5, so a hinge contributes 1.0 to one
    // side or the other.
    double planar, curved;
    std::uint32_t planeCount;
    std::uint64_t open, nonManifold, smoothEdges, sharpEdges;
  } cases[] = {
      {"hinge at 20 degrees is smooth", testing::hingedTriangles(20), [](FaceMetricsOptions&) {}, 0,
       1.0, 0, 4, 0, 1, 0},
      {"hinge at 60 degrees is sharp", testing::hingedTriangles(60), [](FaceMetricsOptions&) {},
       1.0, 0, 2, 4, 0, 0, 1},
      {"an edge at exactly the planar tolerance is planar", testing::hingedTriangles(20),
       [hingeAngle](FaceMetricsOptions& o) { o.planarToleranceDeg = hingeAngle; }, 1.0, 0, 1, 4, 0,
       0, 0},
      {"an edge at exactly the smooth tolerance is smooth", testing::hingedTriangles(20),
       [hingeAngle](FaceMetricsOptions& o) { o.smoothToleranceDeg = hingeAngle; }, 0, 1.0, 0, 4, 0,
       1, 0},
      {"a zero-area face makes its edges sharp", zeroArea, [](FaceMetricsOptions&) {}, 0.5, 0, 1, 4,
       0, 0, 1},
      {"three faces on an edge", testing::edgeFanMesh(3), [](FaceMetricsOptions&) {}, 1.5, 0, 3, 6,
       1, 0, 0},
      {"a repeated index adds no edge", repeated, [](FaceMetricsOptions&) {}, 0, 1.0, 0, 3, 1, 1,
       0},
      {"a single triangle", single, [](FaceMetricsOptions&) {}, 3, 0, 1, 3, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaceMetricsOptions options;
    c.change(options);
    const Passes p(c.mesh, options);
    ASSERT_TRUE(p.outcome.ok) << p.outcome.message;
    const SurfaceFeatures& f = p.features;
    EXPECT_NEAR(f.planarArea, c.planar, 1e-12);
    EXPECT_NEAR(f.curvedArea, c.curved, 1e-12);
    EXPECT_EQ(f.planeCount, c.planeCount);
    EXPECT_EQ(f.openEdgeCount, c.open);
    EXPECT_EQ(f.nonManifoldEdgeCount, c.nonManifold);
    EXPECT_EQ(p.data.smoothEdges.size(), c.smoothEdges);
    EXPECT_EQ(p.data.sharpEdgeCount, c.sharpEdges);
    // Even a degenerate face keeps its flag, so flags can be indexed by face number. The size is
    // asserted first because the loop below indexes by it.
    ASSERT_EQ(f.curvedFaces.size(), c.mesh.faces.size());
    for (std::size_t k = 0; k < c.mesh.faces.size(); ++k) {
      // Only the two hinge faces are checked here. The third face of the repeated-index mesh has
      // no area, and its flag is left open.
      if (c.curved > 0 && k < 2) {
        EXPECT_EQ(f.curvedFaces[k], 1) << "face " << k;
      }
      if (c.curved == 0) {
        EXPECT_EQ(f.curvedFaces[k], 0) << "face " << k;
      }
    }
  }
}

// Many separate hinges whose dihedral angles sit within millionths of a degree of the planar
// tolerance, each classed by the literal rule: planar when the angle of its normals is at most
// the tolerance. Tolerances equal to a hinge's computed angle, and one double below it, test the
// ties. Both the edge pass and the planar regions must agree with the rule, face by face.
TEST(SurfaceFeatures, HingesAtThePlanarToleranceFollowTheirComputedAngle) {
  // A fixed seed makes the angles repeat from run to run with the same standard library.
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> offset(-4e-6, 4e-6);
  for (const double base : {0.5, 3.0, 12.5}) {
    Mesh mesh;
    for (int i = 0; i < 400; ++i) {
      const Mesh hinge = testing::hingedTriangles(base + offset(rng));
      // Shifting the indices by first gives each hinge its own vertices, so no edge joins two
      // hinges, and faces 2h and 2h + 1 belong to hinge h.
      const std::uint64_t first = mesh.points.size();
      for (const Point3& p : hinge.points) mesh.points.push_back({p.x + 3.0 * i, p.y, p.z});
      for (const Face& f : hinge.faces) {
        mesh.faces.push_back({f.a + first, f.b + first, f.c + first});
      }
    }
    const FaceGeometryTable table = tableOf(mesh);
    std::vector<double> angles;
    for (std::size_t h = 0; 2 * h < mesh.faces.size(); ++h) {
      angles.push_back(angleBetweenNormals(table[2 * h].unitNormal, table[2 * h + 1].unitNormal));
    }
    std::vector<double> tolerances = {base};
    // Every 23rd hinge, 0 to 391, gives 18 hinges and 36 tolerances, or 37 with the base. Testing
    // all 400 would repeat the passes far more often.
    for (std::size_t h = 0; h < angles.size(); h += 23) {
      tolerances.push_back(angles[h]);
      // One double lower, the same hinge must turn from planar to smooth, so a comparison with any
      // slack fails here.
      tolerances.push_back(std::nextafter(angles[h], 0.0));
    }
    for (const double tolerance : tolerances) {
      SCOPED_TRACE(tolerance);
      FaceMetricsOptions options;
      options.planarToleranceDeg = tolerance;
      // With no area floor, the plane count can be compared directly with the number of planar
      // hinges.
      options.minPlaneAreaCm2 = 0.0;
      const Passes p(mesh, options);
      ASSERT_TRUE(p.outcome.ok);
      std::uint32_t planar = 0;
      for (std::size_t h = 0; h < angles.size(); ++h) {
        const bool expectPlanar = angles[h] <= tolerance;
        planar += expectPlanar ? 1 : 0;
        EXPECT_EQ(p.features.curvedFaces[2 * h], expectPlanar ? 0 : 1) << "hinge " << h;
        EXPECT_EQ(p.features.curvedFaces[2 * h + 1], expectPlanar ? 0 : 1) << "hinge " << h;
      }
      // Each planar hinge is one region of its two faces, and a plane above the zero floor.
      EXPECT_EQ(p.data.planarRegionCount, planar);
      EXPECT_EQ(p.features.planeCount, planar);
      // The remaining hinges are smooth, not sharp, since even 12.5 degrees is far below the
      // default smooth tolerance of 40.
      EXPECT_EQ(p.data.smoothEdges.size(), angles.size() - planar);
    }
  }
}

TEST(SurfaceFeatures, RingHoleCornersAreAxialSharpCorners) {
  const Passes p(testing::ringMesh(), FaceMetricsOptions{});
  ASSERT_TRUE(p.outcome.ok);
  ASSERT_EQ(p.data.sharpCorners.size(), 4u);
  std::uint64_t previousKey = 0;
  for (const SurfaceEdge& e : p.data.sharpCorners) {
    EXPECT_TRUE(e.concave);
    EXPECT_EQ(e.length, 10.0);
    EXPECT_NEAR(e.angleRad, kPi / 2, 1e-12);
    // The sign is dropped, as either direction along the tool axis is axial.
    EXPECT_EQ(std::fabs(e.direction[2]), 1.0);
    // The lower vertex fills the high 32 bits, so keys sort by lower and then by higher vertex:
    // edge 1-5 gives 2^32 + 5. Strict growth also rules out an edge listed twice.
    const std::uint64_t key = (static_cast<std::uint64_t>(e.lowVertex) << 32) | e.highVertex;
    EXPECT_GT(key, previousKey);  // edge-key order
    previousKey = key;
  }
  // Turning the tool axis across the hole leaves no axial corner.
  const Passes across(testing::ringMesh(), FaceMetricsOptions{},
                      {{{{0, 0, 1}}, {{0, 1, 0}}, {{1, 0, 0}}}});
  EXPECT_TRUE(across.data.sharpCorners.empty());
  // The concave length does not depend on the axis: four corners of length 10 still sum to 40.
  EXPECT_EQ(across.features.sharpConcaveLen, 40.0);
}

TEST(SurfaceFeatures, FailuresLeaveTheFreshRecord) {
  const Mesh cube = testing::cubeMesh();
  const FaceGeometryTable table = tableOf(cube);
  FaceGeometryTable shortTable = table;
  // One entry fewer than the cube has faces, which must be caught before the table is indexed by
  // face.
  shortTable.pop_back();
  Mesh wide = cube;
  // 2^32 is the first index that no longer fits in 32 bits; cut down it would become vertex 0. The
  // cube's table still has the right length, so the count check passes and the index check is
  // reached.
  wide.faces[5].b = 4294967296ull;
  const struct {
    const char* name;
    const Mesh* mesh;
    const FaceGeometryTable* table;
    std::function<void(FaceMetricsOptions&)> change;
    const char* message;
  } cases[] = {
      {"table one short", &cube, &shortTable, [](FaceMetricsOptions&) {},
       "face/triangle count mismatch"},
      {"corner end 0", &cube, &table, [](FaceMetricsOptions& o) { o.cornerEndFacingDeg = 0; },
       "cornerEndFacingDeg out of range (0, 90)"},
      {"corner end 90", &cube, &table, [](FaceMetricsOptions& o) { o.cornerEndFacingDeg = 90; },
       "cornerEndFacingDeg out of range (0, 90)"},
      {"planar = smooth", &cube, &table,
       [](FaceMetricsOptions& o) { o.planarToleranceDeg = o.smoothToleranceDeg; },
       "planar/smooth tolerance out of range"},
      {"negative planar", &cube, &table, [](FaceMetricsOptions& o) { o.planarToleranceDeg = -1; },
       "planar/smooth tolerance out of range"},
      {"smooth 180", &cube, &table, [](FaceMetricsOptions& o) { o.smoothToleranceDeg = 180; },
       "planar/smooth tolerance out of range"},
      {"index 2^32", &wide, &table, [](FaceMetricsOptions&) {},
       "vertex index exceeds 32-bit range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaceMetricsOptions options;
    c.change(options);
    SurfaceFeatures f;
    // The record is filled with leftovers first, so a failure that returns without resetting it is
    // noticed.
    f.planarArea = 5;
    f.curvedFaces = {1};
    f.axialFilletRows.push_back({});
    f.openEdgeCount = 3;
    StageOutcome outcome;
    EXPECT_FALSE(measureSurfaceFeatures(outcome, c.mesh->points, c.mesh->faces, *c.table, kIdentity,
                                        options, f)
                     .ok);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(f.planarArea, 0.0);
    EXPECT_TRUE(f.curvedFaces.empty());
    EXPECT_TRUE(f.axialFilletRows.empty());
    EXPECT_EQ(f.openEdgeCount, 0u);
  }
}

TEST(RadiusEstimates, CylindersAndBores) {
  const double radius = 10, height = 20;
  for (const std::uint32_t n : {8u, 16u, 32u, 128u}) {
    SCOPED_TRACE(n);
    // The wall is n flat strips. Two triangles of area chord * height / 2 meet at a strip edge
    // that bends by 2 * pi / n, so area over angle times length is chord over angle. For n = 16
    // this is 3.902 / 0.3927, about 9.936.
    const double chord = 2 * radius * std::sin(kPi / n);
    // At 45 degrees (n = 8) the strip edges are sharp under the default 40: no estimate at all.
    const double estimate = n == 8 ? 0.0 : chord / (2 * kPi / n);
    const Mesh cylinder = testing::cylinderMesh(radius, height, n);

    const Passes outer(cylinder, FaceMetricsOptions{});
    ASSERT_TRUE(outer.outcome.ok);
    EXPECT_NEAR(outer.features.minOuterRadius, estimate, 1e-9);
    EXPECT_EQ(outer.features.minInnerRadius, 0.0);
    EXPECT_EQ(outer.features.innerRadiusHistogram, (std::array<double, 10>{}));
    EXPECT_TRUE(outer.data.filletCandidates.empty());

    // Reversing the faces turns the normals inward, so the same strip edges become concave and
    // count as inner radii.
    const Passes bore(testing::reversedMesh(cylinder), FaceMetricsOptions{});
    ASSERT_TRUE(bore.outcome.ok);
    EXPECT_NEAR(bore.features.minInnerRadius, estimate, 1e-9);
    EXPECT_EQ(bore.features.minOuterRadius, 0.0);
    EXPECT_EQ(bore.features.innerRadiusUnderGateLen, 0.0);
    std::array<double, 10> histogram = {};
    // The estimates, from about 9.94 up to just under 10, fall in bin 6, which ends below 12. Bins
    // add up edge length: 32 edges of 20 give 640.
    if (n != 8) histogram[6] = n * height;
    for (std::size_t k = 0; k < 10; ++k)
      EXPECT_NEAR(bore.features.innerRadiusHistogram[k], histogram[k], 1e-9);
    EXPECT_EQ(bore.data.filletCandidates.size(), n == 8 ? 0u : n);
    for (const FilletCandidate& c : bore.data.filletCandidates) {
      // A candidate refers to its edge by position in smoothEdges, so that list must keep its
      // order once candidates exist.
      const SurfaceEdge& e = bore.data.smoothEdges[c.smoothEdge];
      EXPECT_EQ(e.length, height);
      EXPECT_NEAR(c.radius, estimate, 1e-9);
    }
    // Without a tool axis nothing is axial.
    const Passes noAxis(testing::reversedMesh(cylinder), FaceMetricsOptions{},
                        {{{{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 0}}}});
    EXPECT_TRUE(noAxis.data.filletCandidates.empty());
    // The axis only selects fillet candidates; the radius estimate is the same without it.
    EXPECT_NEAR(noAxis.features.minInnerRadius, estimate, 1e-9);
  }
}

TEST(RadiusEstimates, ThroughComputeFaceMetrics) {
  const Mesh cylinder = testing::cylinderMesh(10, 20, 32);
  const double estimate = 20 * std::sin(kPi / 32) / (kPi / 16);
  FaceMetrics m;
  StageOutcome outcome;
  ASSERT_TRUE(computeFaceMetrics(outcome, cylinder, FaceMetricsOptions{}, m).ok);
  // The literal guards against a mistake shared by the formula and the code. It is rounded to five
  // decimals, hence the wider margin.
  EXPECT_NEAR(m.minOuterRadius, 9.98394, 5e-6);
  EXPECT_NEAR(m.minOuterRadius, estimate, 1e-9);
  EXPECT_EQ(m.minInnerRadius, 0.0);
  // Reversed, the default options turn it back; without the flip it is a bore.
  const Mesh bore = testing::reversedMesh(cylinder);
  ASSERT_TRUE(computeFaceMetrics(outcome, bore, FaceMetricsOptions{}, m).ok);
  EXPECT_TRUE(m.orientationFlipped);
  EXPECT_NEAR(m.minOuterRadius, estimate, 1e-9);
  FaceMetricsOptions keep;
  keep.flipNegativeVolume = false;
  ASSERT_TRUE(computeFaceMetrics(outcome, bore, keep, m).ok);
  EXPECT_NEAR(m.minInnerRadius, estimate, 1e-9);
  // The record m is reused, so this also fails if the outer radius of the previous call were left
  // in place.
  EXPECT_EQ(m.minOuterRadius, 0.0);
  EXPECT_NEAR(m.innerRadiusHistogram[6], 32 * 20.0, 1e-9);
  EXPECT_EQ(m.curvedFaces.size(), m.faceCount);
}

TEST(RadiusEstimates, BinsGateAndTinyAngles) {
  EXPECT_EQ(innerRadiusBin(0.4999), 0u);
  // A bin includes its lower bound: 0.5 opens bin 1, 12 opens bin 7 and 50 opens the last, bin 9.
  EXPECT_EQ(innerRadiusBin(0.5), 1u);
  EXPECT_EQ(innerRadiusBin(11.99), 6u);
  EXPECT_EQ(innerRadiusBin(12), 7u);
  EXPECT_EQ(innerRadiusBin(49.99), 8u);
  EXPECT_EQ(innerRadiusBin(50), 9u);

  // An estimate equal to the gate is not under it: at the smallest estimate nothing is, just
  // above the largest every edge is.
  const Mesh bore = testing::reversedMesh(testing::cylinderMesh(1, 5, 32));
  const Passes first(bore, FaceMetricsOptions{});
  ASSERT_EQ(first.data.smoothEdges.size(), 32u);
  double largest = 0;
  for (const SurfaceEdge& e : first.data.smoothEdges) {
    // The estimate repeated by hand: the areas of both faces over angle times length, here about
    // 0.998 for a radius of 1. The 32 values can differ in their last digits, so the largest is
    // searched for.
    largest = std::max(
        largest, (first.table[e.face0].area + first.table[e.face1].area) / (e.angleRad * e.length));
  }
  const struct {
    double gate;
    double underGateLen;
  } gates[] = {{first.features.minInnerRadius, 0}, {std::nextafter(largest, 100.0), 32 * 5.0}};
  for (const auto& g : gates) {
    SCOPED_TRACE(g.gate);
    FaceMetricsOptions options;
    options.innerRadiusGateMm = g.gate;
    const Passes p(bore, options);
    EXPECT_NEAR(p.features.innerRadiusUnderGateLen, g.underGateLen, 1e-9);
  }

  // A smooth edge of at most 1e-6 rad marks its faces curved and adds to no radius figure.
  FaceMetricsOptions flat;
  // At zero tolerance, a bend of 1e-5 degrees, about 1.7e-7 rad, is still smooth instead of
  // planar.
  flat.planarToleranceDeg = 0;
  const Passes tiny(testing::hingedTriangles(1e-5), flat);
  ASSERT_EQ(tiny.data.smoothEdges.size(), 1u);
  EXPECT_LE(tiny.data.smoothEdges[0].angleRad, 1e-6);
  EXPECT_EQ(tiny.features.curvedFaces, (std::vector<std::uint8_t>{1, 1}));
  EXPECT_EQ(tiny.features.minInnerRadius, 0.0);
  EXPECT_EQ(tiny.features.minOuterRadius, 0.0);
  EXPECT_EQ(tiny.features.innerRadiusHistogram, (std::array<double, 10>{}));
}

TEST(RadiusEstimates, AConvexBendOfTheSameFaceOutweighsAConcaveCandidate) {
  // The wall triangle T (normal +y) meets N2 across its vertical edge AB, concave by `concave`
  // degrees, and N1 across BC, convex by 15 degrees. The concave edge is a fillet candidate only
  // when it bends more than the convex bend of T.
  for (const double concave : {14.0, 16.0}) {
    SCOPED_TRACE(concave);
    const double b = concave * kPi / 180, a = 15 * kPi / 180;
    // The unit vector in the wall plane perpendicular to BC, pointing away from A: (4, -10) style
    // products with BC = (10, 0, -4) cancel as 40 - 40.
    const double ux = 4 / std::sqrt(116.0), uz = 10 / std::sqrt(116.0);
    Mesh mesh;
    // Point 3 lies 10 from AB, lifted towards +y, the side T faces, which makes AB concave. Point
    // 4 lies 5 from the midpoint (5, 0, 6) of BC, lowered towards -y, which makes BC convex.
    mesh.points = {{0, 0, 0},
                   {0, 0, 8},
                   {10, 0, 4},
                   {-10 * std::cos(b), 10 * std::sin(b), 4},
                   {5 + 5 * std::cos(a) * ux, -5 * std::sin(a), 6 + 5 * std::cos(a) * uz}};
    // Both neighbours run along their shared edge against T, as 1-0 and 2-1, so the normals agree
    // in side and the bends have the intended sign.
    mesh.faces = {{0, 1, 2}, {1, 0, 3}, {2, 1, 4}};
    const Passes p(mesh, FaceMetricsOptions{});
    ASSERT_TRUE(p.outcome.ok);
    ASSERT_EQ(p.data.smoothEdges.size(), 2u);
    for (const SurfaceEdge& e : p.data.smoothEdges) {
      // AB is edge 0-1 and BC is edge 1-2, so a lower vertex of 0 marks the concave one.
      EXPECT_EQ(e.concave, e.lowVertex == 0) << e.lowVertex << "-" << e.highVertex;
    }
    EXPECT_EQ(p.data.filletCandidates.size(), concave > 15 ? 1u : 0u);
  }
}

}  // namespace
}  // namespace veltis
