/*
 * Checks the per-face area, axis, edge and plane figures that computeFaceMetrics writes into a
 * record, and the volume sign from signedVolumeIsNegative. Tests that expect success mostly go
 * through one helper, which runs the computation, requires an empty message and then checks the
 * sums that must hold on whatever mesh it was given. Exact expected values come from small
 * fixtures, while seeded random meshes are held only to those sums or to a second way of computing
 * the same answer. Failure tests read the record afterwards, so they also pin the order in which
 * the computation validates its input and fills its fields.
 */
#include "features/face_metrics.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "features/test/feature_fixtures.h"
#include "testing/mesh_fixtures.h"

namespace veltis {
namespace {

using testing::cubeMesh;

// Every closure the record promises, whatever the mesh: per axis the four classes and the ten
// histogram bins add up to the total area, planar + curved is the total, one curved byte per face.
void expectFaceMetricsInvariants(const FaceMetrics& m, const FaceMetricsOptions& options) {
  // The slack grows with the mesh: a total area of 6 allows 6e-9, so large and small meshes are
  // held to the same relative error.
  const double tolerance = 1e-9 * m.totalArea;
  // Each axis classifies the whole surface anew, so the sums must close three times over. Entries
  // 2k and 2k+1 hold the area facing the positive and the negative direction of axis k; walls and
  // freeform faces take the rest.
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_LE(m.axisResidual[k], options.closureTolerance);
    EXPECT_NEAR(m.axisFaceArea[2 * k] + m.axisFaceArea[2 * k + 1] + m.wallFaceArea[k] +
                    m.freeformFaceArea[k],
                m.totalArea, tolerance);
    double bins = 0.0;
    for (const double b : m.normalHistogram[k]) {
      EXPECT_GE(b, 0.0);
      bins += b;
    }
    EXPECT_NEAR(bins, m.totalArea, tolerance);
  }
  EXPECT_LE(m.planarResidual, options.closureTolerance);
  EXPECT_NEAR(m.planarFaceArea + m.curvedFaceArea, m.totalArea, tolerance);
  // The largest plane is part of the planar area, so it can exceed that area only by rounding.
  EXPECT_LE(m.maxPlaneArea, m.planarFaceArea + tolerance);
  EXPECT_TRUE(m.invariantsPassed);
  // ASSERT leaves only this helper, not the calling test, and it needs a function that returns
  // void. The size is settled here before the bytes are read one by one.
  ASSERT_EQ(m.curvedFaces.size(), m.faceCount);
  for (const std::uint8_t c : m.curvedFaces) EXPECT_LE(c, 1u);
  EXPECT_EQ(m.closed, m.openEdgeCount == 0 && m.nonManifoldEdgeCount == 0);
  // Only unit length is checked here, not that the axes are perpendicular to each other.
  for (const auto& axis : m.axes) {
    EXPECT_NEAR(std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]), 1.0, 1e-9);
  }
}

// Runs the computation on a fresh record and hands it back after the common checks. Because it
// returns a value it can use EXPECT but not ASSERT, so after a failure the caller still gets the
// record and its own checks run too.
FaceMetrics measured(const Mesh& mesh, const FaceMetricsOptions& options = {}) {
  FaceMetrics m;
  StageOutcome outcome;
  EXPECT_TRUE(computeFaceMetrics(outcome, mesh, options, m).ok) << outcome.message;
  EXPECT_EQ(outcome.message, "");
  expectFaceMetricsInvariants(m, options);
  return m;
}

// Compares as many entries as `expected` holds. The raw pointer carries no length, so the caller
// must pass an array at least that long; a shorter `expected` leaves the remaining entries
// unchecked.
void expectArrayNear(const double* actual, const std::vector<double>& expected, double tol) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], tol) << "index " << i;
  }
}

// Areas are in cm2 and lengths in mm. The cube's edge is 10 mm, so a side is 100 mm2 = 1, and its
// 12 edges give a convex length of 120. The nested cavity with 5 mm edges adds 0.25 per direction
// and 12 x 5 = 60 of concave length. The open box loses its +z side: the 4 rim edges become open
// edges and drop out of the convex length, leaving 8 x 10 = 80.
TEST(FaceMetrics, HeadlineFiguresOfTheFixtures) {
  const struct {
    const char* name;
    Mesh mesh;
    std::vector<double> axisFaceArea, wallFaceArea;
    double planar, curved;
    std::uint32_t planeCount;
    double maxPlaneArea, sharpConcaveLen, sharpConvexLen;
    std::uint64_t openEdgeCount;
    bool closed;
    const char* axisSource;
    double axisAlignDeg;
  } cases[] = {
      {"CUBE", cubeMesh(), {1, 1, 1, 1, 1, 1}, {4, 4, 4}, 6, 0, 6, 1, 0, 120, 0, true, "world", 0},
      {"NESTED",
       testing::nestedCubeMesh(),
       {1.25, 1.25, 1.25, 1.25, 1.25, 1.25},
       {5, 5, 5},
       7.5,
       0,
       12,
       1,
       60,
       120,
       0,
       true,
       "world",
       0},
      {"RING",
       testing::ringMesh(),
       {4, 4, 4, 4, 8, 8},
       {24, 24, 16},
       32,
       0,
       10,
       8,
       40,
       360,
       0,
       true,
       "world",
       0},
      {"OPENBOX",
       testing::openBoxMesh(),
       {1, 1, 1, 1, 0, 1},
       {3, 3, 4},
       5,
       0,
       5,
       1,
       0,
       80,
       4,
       false,
       "world",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FaceMetrics m = measured(c.mesh);
    expectArrayNear(m.axisFaceArea.data(), c.axisFaceArea, 1e-12);
    expectArrayNear(m.wallFaceArea.data(), c.wallFaceArea, 1e-12);
    // The tolerance of 0 makes this an exact comparison: not even a rounding remainder may end up
    // in the freeform class on these flat-sided shapes.
    expectArrayNear(m.freeformFaceArea.data(), {0, 0, 0}, 0);
    EXPECT_NEAR(m.planarFaceArea, c.planar, 1e-12);
    EXPECT_EQ(m.curvedFaceArea, c.curved);
    EXPECT_EQ(m.planeCount, c.planeCount);
    EXPECT_NEAR(m.maxPlaneArea, c.maxPlaneArea, 1e-12);
    EXPECT_NEAR(m.sharpConcaveLen, c.sharpConcaveLen, 1e-9);
    EXPECT_NEAR(m.sharpConvexLen, c.sharpConvexLen, 1e-9);
    EXPECT_EQ(m.openEdgeCount, c.openEdgeCount);
    EXPECT_EQ(m.nonManifoldEdgeCount, 0u);
    EXPECT_EQ(m.closed, c.closed);
    EXPECT_FALSE(m.orientationFlipped);
    EXPECT_EQ(m.axisSource, c.axisSource);
    EXPECT_EQ(m.axisAlignDeg, c.axisAlignDeg);
  }
}

TEST(FaceMetrics, CubeInDetail) {
  const FaceMetrics m = measured(cubeMesh());
  EXPECT_EQ(m.totalArea, 6.0);
  EXPECT_EQ(m.faceCount, 12u);
  EXPECT_EQ(m.pointCount, 8u);
  const MetricAxes identity = {{{{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}}};
  EXPECT_EQ(m.axes, identity);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(m.axisResidual[k], 0.0);
    // Bin 0 takes the faces along the axis, in either direction: 2 sides of area 1. Bin 9 takes
    // those square to it, the other 4 sides. Together they make up the total of 6, so the eight
    // bins between must be empty.
    EXPECT_EQ(m.normalHistogram[k][0], 2.0);
    EXPECT_EQ(m.normalHistogram[k][9], 4.0);
  }
  EXPECT_EQ(m.planarResidual, 0.0);
  EXPECT_EQ(m.curvedFaces, std::vector<std::uint8_t>(12, 0));
  EXPECT_EQ(m.minInnerRadius, 0.0);
  EXPECT_EQ(m.minOuterRadius, 0.0);
  EXPECT_TRUE(m.axisFaceClasses.empty());
}

// A 10 degree turn must be noticed and undone: the axes come from the mesh's own normals, and the
// turn is reported as the angle to the world axes. Row k of the expected matrix is axis k, so the
// first row is x turned to (cos 10, sin 10, 0).
TEST(FaceMetrics, TurnedCubeAdoptsItsOwnFaceDirections) {
  const FaceMetrics m = measured(testing::rotatedAboutZ(cubeMesh(), 10));
  EXPECT_EQ(m.axisSource, "normalCluster");
  EXPECT_NEAR(m.axisAlignDeg, 10.0, 1e-9);
  const double c = std::cos(10.0 * 3.14159265358979323846 / 180.0);
  const double s = std::sin(10.0 * 3.14159265358979323846 / 180.0);
  const MetricAxes expected = {{{{c, s, 0}}, {{-s, c, 0}}, {{0, 0, 1}}}};
  for (std::size_t k = 0; k < 3; ++k) {
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(m.axes[k][i], expected[k][i], 1e-12);
  }
  // Measured in its own frame the turned cube is the cube again.
  expectArrayNear(m.axisFaceArea.data(), {1, 1, 1, 1, 1, 1}, 1e-12);
}

TEST(FaceMetrics, InsideOutMeshIsMeasuredReversedOnlyWhenAsked) {
  // The right tetrahedron wound inward: its face on x = 0 then has a normal along +x.
  const Mesh insideOut = testing::reversedMesh(testing::tetrahedronMesh());
  // The test means nothing unless the volume really is negative, so it stops here if the fixture
  // does not give that.
  ASSERT_LT(insideOut.signedVolume(), 0.0);
  FaceMetricsOptions options;
  options.flipNegativeVolume = true;
  const FaceMetrics flipped = measured(insideOut, options);
  EXPECT_TRUE(flipped.orientationFlipped);
  // The face is a right triangle of 0.5 mm2, which is 0.005 cm2. Reversing the winding turns its
  // normal from +x to -x, so the area moves from entry 0 to entry 1; without the flip, below, it
  // stays in entry 0.
  EXPECT_NEAR(flipped.axisFaceArea[1], 0.005, 1e-15);
  EXPECT_EQ(flipped.axisFaceArea[0], 0.0);
  options.flipNegativeVolume = false;
  const FaceMetrics kept = measured(insideOut, options);
  EXPECT_FALSE(kept.orientationFlipped);
  EXPECT_NEAR(kept.axisFaceArea[0], 0.005, 1e-15);
  EXPECT_EQ(kept.axisFaceArea[1], 0.0);
}

// The sign of the volume against the extended-precision sum's own, on meshes whose volume is
// clearly signed, nearly zero, exactly zero, far out, tiny, huge or beyond double's range.
TEST(FaceMetrics, TheVolumeSignIsTheExtendedSumsSign) {
  // Fixed seeds keep the meshes the same from run to run, so a reported mesh number can be found
  // again.
  std::mt19937_64 rng(31);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<Mesh> meshes;
  const Mesh cube = testing::cubeMesh();
  for (const Mesh& base : {cube, testing::uvSphereMesh(5, 12, 7), testing::tetrahedronMesh(),
                           testing::openBoxMesh(), testing::nestedCubeMesh()}) {
    for (const bool reversed : {false, true}) {
      const Mesh m = reversed ? testing::reversedMesh(base) : base;
      // Volume grows with the cube of the scale: 1e-120 gives about 1e-360, below the smallest
      // double, and 1e160 gives about 1e480, above the largest. With a shift as well, the tiny
      // scales vanish in rounding and all points coincide.
      for (const double scale : {1.0, 1e-120, 1e-180, 1e100, 1e160, 1e300}) {
        for (const double shift : {0.0, 1e3, 1e6, 1e9}) {
          Mesh moved = m;
          for (Point3& p : moved.points) {
            p = {p.x * scale + shift, p.y * scale - shift, p.z * scale + 0.5 * shift};
          }
          meshes.push_back(moved);
        }
      }
    }
  }
  // Soups of random triangles: volumes of either sign, many of them close to zero, and a flat one
  // of volume zero; a cube and its reversed copy a hair apart, whose volumes nearly cancel.
  for (int round = 0; round < 200; ++round) {
    Mesh soup;
    // Every fourth soup is squashed to a millionth of its height, which brings its volume close to
    // zero. Corners are picked with repetition, so some triangles may use a point twice and have
    // no area.
    const double spread = round % 4 == 0 ? 1e-6 : 1.0;
    for (int i = 0; i < 12; ++i) soup.points.push_back({unit(rng), unit(rng), unit(rng) * spread});
    std::uniform_int_distribution<std::uint64_t> pick(0, soup.points.size() - 1);
    for (int i = 0; i < 3 + round % 20; ++i)
      soup.faces.push_back({pick(rng), pick(rng), pick(rng)});
    meshes.push_back(soup);
  }
  // Slivers far out: a tetrahedron of a hair's height kilometres away, where the rounding of the
  // plain double sum is as large as the volume itself.
  for (int round = 0; round < 400; ++round) {
    Mesh sliver = testing::tetrahedronMesh(1.0 + unit(rng) * 0.5);
    // Heights run from 1e-6 down to 1e-12 and distances from 1e4 up to 1e8. At z = 3e8
    // neighbouring doubles lie about 6e-8 apart, so a smaller height can be rounded away entirely,
    // while at 3e4 the spacing is about 4e-12 and most heights survive.
    const double height = std::pow(10.0, -6.0 - 6.0 * std::fabs(unit(rng)));
    const double far = std::pow(10.0, 4.0 + 4.0 * std::fabs(unit(rng)));
    for (Point3& p : sliver.points) {
      p = {p.x + far + unit(rng) * 1e-3, p.y - far, p.z * height + 3.0 * far};
    }
    meshes.push_back(round % 2 == 0 ? sliver : testing::reversedMesh(sliver));
  }
  Mesh flat = testing::plateMesh();
  for (Point3& p : flat.points) p.z = 0.0;
  meshes.push_back(flat);
  for (const double gap : {0.0, 1e-12, 1e-9, -1e-9}) {
    Mesh pair = cube;
    const Mesh inner = testing::reversedMesh(testing::translatedMesh(cube, gap, 0, 0));
    // Taken before the points are appended, since it is the offset for the copy's faces: with 8
    // points in the cube, corner 0 of the copy becomes 8.
    const std::uint64_t first = pair.points.size();
    pair.points.insert(pair.points.end(), inner.points.begin(), inner.points.end());
    for (const Face& f : inner.faces) pair.faces.push_back({f.a + first, f.b + first, f.c + first});
    meshes.push_back(pair);
  }
  // On a bad index, an empty mesh and an infinite coordinate the two functions only have to agree.
  // Should the sum become NaN, the comparison with 0 below is false, so the expected answer is
  // "not negative".
  Mesh outOfRange = cube;
  outOfRange.faces.insert(outOfRange.faces.begin(), {99, 0, 1});
  meshes.push_back(outOfRange);
  meshes.push_back(Mesh{});
  Mesh infinite = cube;
  infinite.points[2].x = std::numeric_limits<double>::infinity();
  meshes.push_back(infinite);

  int negative = 0;
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    const bool expected = meshes[i].signedVolume() < 0.0;
    negative += expected ? 1 : 0;
    EXPECT_EQ(signedVolumeIsNegative(meshes[i]), expected) << "mesh " << i;
  }
  // Guards the test itself: a function that gave one constant answer would otherwise pass if
  // nearly all meshes had the same sign. Of the 848 meshes, more than 100 must fall on each side.
  EXPECT_GT(negative, 100);
  EXPECT_LT(negative, static_cast<int>(meshes.size()) - 100);
}

TEST(FaceMetrics, InvariantsHoldOnRandomClosedAndOpenMeshes) {
  std::mt19937_64 rng(20261221);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  std::uniform_real_distribution<double> coordinate(-5.0, 5.0);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Closed: a coarse sphere with every point moved, turned by a random angle.
    Mesh closed = testing::uvSphereMesh(5, 8 + static_cast<std::uint32_t>(round % 5), 6);
    for (Point3& p : closed.points) {
      p.x += jitter(rng);
      p.y += jitter(rng);
      p.z += jitter(rng);
    }
    // The jitter lies between -0.3 and 0.3, so the angle runs from 0 to 216 degrees.
    closed = testing::rotatedAboutZ(closed, 360.0 * (jitter(rng) + 0.3));
    const FaceMetrics mc = measured(closed);
    // Moving points leaves the face table alone, so each edge keeps its two faces and the sphere
    // stays closed however uneven it gets.
    EXPECT_TRUE(mc.closed);
    // Open: a soup of unconnected triangles, some of them sharing points by chance of reuse.
    Mesh soup;
    for (int i = 0; i < 30; ++i) soup.points.push_back({coordinate(rng), coordinate(rng), 0});
    for (Point3& p : soup.points) p.z = coordinate(rng);
    std::uniform_int_distribution<std::uint64_t> pick(0, soup.points.size() - 1);
    for (int i = 0; i < 25; ++i) soup.faces.push_back({pick(rng), pick(rng), pick(rng)});
    // The 25 random faces may repeat a corner and have no area. This one has three different
    // points, so the total area does not hang on the draw. Faces without area still count, hence
    // 26 below.
    soup.faces.push_back({0, 1, 2});
    const FaceMetrics mo = measured(soup);
    EXPECT_EQ(mo.faceCount, 26u);
  }
}

// Each case breaks one input, and its `after` check shows how far the computation had come when it
// stopped. Moving a validation step earlier or later changes what the record holds and shows up
// here, even if the message stays the same.
TEST(FaceMetrics, FailuresAndWhatTheRecordHoldsAfterThem) {
  Mesh flat = cubeMesh();
  for (Point3& p : flat.points) {
    p.y = 0;  // every point on the x axis: every face of zero area
    p.z = 0;
  }
  Mesh badIndex = cubeMesh();
  // The cube has points 0 to 7, so 8 is the first index out of range.
  badIndex.faces[3].c = 8;
  const struct {
    const char* name;
    Mesh mesh;
    std::function<void(FaceMetricsOptions&)> change;
    const char* message;
    std::function<void(const FaceMetrics&)> after;
  } cases[] = {
      {"no points", Mesh{}, [](FaceMetricsOptions&) {}, "no points",
       [](const FaceMetrics& m) { EXPECT_EQ(m.faceCount, 0u); }},
      {"no faces", Mesh{cubeMesh().points, {}}, [](FaceMetricsOptions&) {}, "no faces",
       [](const FaceMetrics& m) { EXPECT_EQ(m.pointCount, 0u); }},
      {"face table", badIndex, [](FaceMetricsOptions&) {},
       "face references out-of-range vertex index",
       [](const FaceMetrics& m) { EXPECT_EQ(m.faceCount, 0u); }},
      {"zero area", flat, [](FaceMetricsOptions&) {}, "total area is zero",
       [](const FaceMetrics& m) {
         EXPECT_EQ(m.faceCount, 12u);
         EXPECT_EQ(m.pointCount, 8u);
         EXPECT_EQ(m.axisSource, "obb");
       }},
      {"reference axes", cubeMesh(),
       [](FaceMetricsOptions& o) {
         o.referenceAxes[1] = {0, 1.002, 0};
       },
       "referenceAxes is not an orthonormal frame",
       [](const FaceMetrics& m) {
         EXPECT_EQ(m.axisSource, "world");
         // The rejected axis is still in the record: the reference axes are stored before they are
         // checked, so axes must not be used after a failure.
         EXPECT_EQ(m.axes[1][1], 1.002);
       }},
      {"axis tolerance", cubeMesh(), [](FaceMetricsOptions& o) { o.axisToleranceDeg = 45; },
       "axisToleranceDeg out of range",
       [](const FaceMetrics& m) {
         // The axis source is already set but the histogram is still zero, which places this check
         // between the two steps.
         EXPECT_EQ(m.axisSource, "world");
         EXPECT_EQ(m.normalHistogram[2][0], 0.0);
       }},
      {"corner end 0", cubeMesh(), [](FaceMetricsOptions& o) { o.cornerEndFacingDeg = 0; },
       "cornerEndFacingDeg out of range (0, 90)",
       // The histogram was written before, still in mm2.
       [](const FaceMetrics& m) { EXPECT_EQ(m.normalHistogram[2][0], 200.0); }},
      {"corner end 90", cubeMesh(), [](FaceMetricsOptions& o) { o.cornerEndFacingDeg = 90; },
       "cornerEndFacingDeg out of range (0, 90)",
       [](const FaceMetrics& m) { EXPECT_EQ(m.totalArea, 0.0); }},
      {"planar = smooth", cubeMesh(), [](FaceMetricsOptions& o) { o.planarToleranceDeg = 40; },
       "planar/smooth tolerance out of range",
       [](const FaceMetrics& m) {
         // Neither the edge lengths nor the curved bytes have been written yet, so this check
         // comes before both.
         EXPECT_EQ(m.sharpConvexLen, 0.0);
         EXPECT_TRUE(m.curvedFaces.empty());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaceMetricsOptions options;
    c.change(options);
    FaceMetrics m;
    // A leftover entry from an earlier run. It must be gone after every kind of failure, so the
    // reset has to come before the first check that can return.
    m.slotFaces.push_back({1, 2});
    StageOutcome outcome;
    EXPECT_FALSE(computeFaceMetrics(outcome, c.mesh, options, m).ok);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_TRUE(m.slotFaces.empty());
    c.after(m);
  }
}

// A record may be reused, so fields that this computation does not measure must go back to empty
// instead of keeping values from the previous mesh. Every such field is first given a value other
// than its default, as otherwise a forgotten reset would go unnoticed.
TEST(FaceMetrics, ResetsLaterStageFieldsAndKeepsClassesOnlyWhenAsked) {
  FaceMetrics m;
  m.relievedCornerLen = 3;
  m.relievedCornerCount = 2;
  m.slotWallAreaDia = {1, 2, 3, 4};
  m.slotMaxDepthDia = {1, 2, 3, 4};
  m.slotFilletCount = 5;
  m.slotUnmeasuredArea = 6;
  m.slotsComputed = true;
  m.slotFaces.push_back({7, 1});
  m.axialFilletRows.push_back({});
  m.axisFaceClasses = {1, 2, 3};
  FaceMetricsOptions options;
  StageOutcome outcome;
  ASSERT_TRUE(computeFaceMetrics(outcome, testing::ringMesh(), options, m).ok);
  EXPECT_EQ(m.relievedCornerLen, 0.0);
  EXPECT_EQ(m.relievedCornerCount, 0);
  EXPECT_EQ(m.slotWallAreaDia, (std::array<double, 4>{}));
  EXPECT_EQ(m.slotMaxDepthDia, (std::array<double, 4>{}));
  EXPECT_EQ(m.slotFilletCount, 0u);
  EXPECT_EQ(m.slotUnmeasuredArea, 0.0);
  EXPECT_FALSE(m.slotsComputed);
  EXPECT_TRUE(m.slotFaces.empty());
  EXPECT_TRUE(m.axialFilletRows.empty());
  EXPECT_TRUE(m.axisFaceClasses.empty());

  options.keepAxisFaceClasses = true;
  ASSERT_TRUE(computeFaceMetrics(outcome, testing::ringMesh(), options, m).ok);
  // Three bytes per face, one for each axis; the first three belong to face 0, in axis order.
  ASSERT_EQ(m.axisFaceClasses.size(), 3 * m.faceCount);
  // Face 0 is on the top of the ring: a wall to axes 0 and 1, facing +axis 2.
  EXPECT_EQ(m.axisFaceClasses[0], static_cast<std::uint8_t>(AxisFaceClass::wall));
  EXPECT_EQ(m.axisFaceClasses[1], static_cast<std::uint8_t>(AxisFaceClass::wall));
  EXPECT_EQ(m.axisFaceClasses[2], static_cast<std::uint8_t>(AxisFaceClass::facingPositive));
}

TEST(FaceMetrics, ResidualAtTheToleranceStillPasses) {
  // The cube closes exactly: a tolerance of 0 equals every residual and still passes.
  const Mesh mesh = cubeMesh();
  FaceMetricsOptions options;
  options.closureTolerance = 0.0;
  FaceMetrics m;
  StageOutcome outcome;
  ASSERT_TRUE(computeFaceMetrics(outcome, mesh, options, m).ok);
  EXPECT_TRUE(m.invariantsPassed);
  // Exact zeros show that the run above passed with residual and tolerance equal, so a strict
  // "less than" in the check would fail this test.
  EXPECT_EQ(m.axisResidual, (std::array<double, 3>{}));
}

}  // namespace
}  // namespace veltis
