#include "topology/face_geometry_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "mesh/types/extended.h"
#include "testing/mesh_fixtures.h"

namespace veltis {
namespace {

using testing::cubeMesh;
using testing::reversedMesh;

// The volume sums and predicates rely on a 64-bit significand at run time, not only in the type:
// an x87 control word set to 53 bits would round (1 + 2^-60) to 1 and flush 2^-16382.
TEST(ExtendedPrecision, RunTimeSignificandAndRange) {
  volatile Extended one = 1.0L;
  volatile Extended tiny = std::ldexp(1.0L, -60);
  const Extended sum = one + tiny;
  EXPECT_EQ(sum - one, std::ldexp(1.0L, -60));
  volatile Extended floor = std::numeric_limits<Extended>::min();
  EXPECT_GT(floor, 0.0L);
  EXPECT_EQ(floor, std::ldexp(1.0L, -16382));
}

// Figures are written with 17 digits; a fused multiply-add would change a*a - c.
TEST(ExtendedPrecision, NoFusedMultiplyAdd) {
  volatile double a = 1.0 + std::ldexp(1.0, -30);
  const double product = a * a;
  volatile double c = product;
  const double aa = a;
  EXPECT_EQ(aa * aa - c, 0.0);
}

TEST(FaceGeometryTable, RightTriangleBitForBit) {
  const std::vector<Point3> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const std::vector<Face> faces = {{0, 1, 2}};
  StageOutcome outcome{false, "stale"};
  FaceGeometryTable table(3);
  EXPECT_TRUE(buildFaceGeometryTable(outcome, points, faces, table).ok);
  EXPECT_EQ(outcome.message, "");
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].unitNormal, (std::array<double, 3>{0.0, 0.0, 1.0}));
  EXPECT_EQ(table[0].area, 0.5);
  EXPECT_EQ(table[0].centroid, (std::array<double, 3>{0.3333333333333333, 0.3333333333333333, 0}));
}

TEST(FaceGeometryTable, DegenerateFacesKeepTheirCentroid) {
  const std::vector<Point3> points = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 0, 3}};
  const std::vector<Face> faces = {{0, 1, 2}, {3, 3, 1}};
  StageOutcome outcome;
  FaceGeometryTable table;
  ASSERT_TRUE(buildFaceGeometryTable(outcome, points, faces, table).ok);
  for (const FaceGeometry& g : table) {
    EXPECT_EQ(g.area, 0.0);
    EXPECT_EQ(g.unitNormal, (std::array<double, 3>{0.0, 0.0, 0.0}));
  }
  EXPECT_EQ(table[0].centroid,
            (std::array<double, 3>{3 * 0.3333333333333333, 3 * 0.3333333333333333,
                                   3 * 0.3333333333333333}));
  EXPECT_EQ(table[1].centroid[0], 7 * 0.3333333333333333);
}

TEST(FaceGeometryTable, OutOfRangeIndexFillsOnlyTheEarlierFaces) {
  Mesh mesh = cubeMesh();
  ASSERT_EQ(mesh.faces.size(), 12u);
  mesh.faces[5].c = mesh.points.size();  // the largest index equals the point count
  StageOutcome outcome;
  FaceGeometryTable table(40, FaceGeometry{{1, 1, 1}, {1, 1, 1}, 7});
  EXPECT_FALSE(buildFaceGeometryTable(outcome, mesh.points, mesh.faces, table).ok);
  EXPECT_EQ(outcome.message, "face references out-of-range vertex index");
  ASSERT_EQ(table.size(), 12u);
  for (std::size_t f = 0; f < 12; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(table[f].area, f < 5 ? 50.0 : 0.0);
    if (f >= 5) {
      EXPECT_EQ(table[f].centroid, (std::array<double, 3>{0, 0, 0}));
    }
  }
}

TEST(FaceGeometryTable, NoFacesGiveAnEmptyTable) {
  StageOutcome outcome{false, "stale"};
  FaceGeometryTable table(2);
  EXPECT_TRUE(buildFaceGeometryTable(outcome, {{1, 2, 3}}, {}, table).ok);
  EXPECT_TRUE(outcome.message.empty());
  EXPECT_TRUE(table.empty());
}

TEST(MeshSignedVolume, CubeWindingAndSkippedFaces) {
  const Mesh cube = cubeMesh();
  EXPECT_EQ(cube.signedVolume(), 1000.0);
  EXPECT_EQ(reversedMesh(cube).signedVolume(), -1000.0);
  Mesh withBadFace = cube;
  withBadFace.faces.push_back({0, 1, 8});
  EXPECT_EQ(withBadFace.signedVolume(), 1000.0);
  withBadFace.faces.insert(withBadFace.faces.begin(), Face{99, 0, 1});
  EXPECT_EQ(withBadFace.signedVolume(), 1000.0);
  EXPECT_EQ(Mesh{}.signedVolume(), 0.0);
  EXPECT_EQ((Mesh{cube.points, {}}).signedVolume(), 0.0);
  Mesh infinite = cube;
  infinite.points[7].x = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(std::isfinite(infinite.signedVolume()));
}

TEST(MeshSignedVolume, OpenMeshMatchesTheSumAboutTheOrigin) {
  // An open mesh's volume depends on the reference point; the sum must still be the one about
  // the origin.
  const Mesh single = {{{1, 2, 3}, {4, 2, 3}, {1, 6, 3}}, {{0, 1, 2}}};
  EXPECT_DOUBLE_EQ(single.signedVolume(),
                   (1 * (2 * 3 - 3 * 6) - 2 * (4 * 3 - 3 * 1) + 3 * (4 * 6 - 2 * 1)) / 6.0);
}

// Small outward cubes far from the origin. The plain double sum of p0 . (p1 x p2) cancels terms
// of size |p|^3 and gets the sign wrong for a large share of such placements; the sum about a
// corner of the mesh does not.
TEST(MeshSignedVolume, SmallCubesFarFromTheOriginKeepTheirSign) {
  const struct {
    const char* name;
    double offset;
    double side;
  } cases[] = {{"1 mm cube near 1e6 mm", 1e6, 1.0}, {"0.1 mm cube near 1e5 mm", 1e5, 0.1}};
  std::mt19937_64 rng(20260101);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uniform_real_distribution<double> jitter(0.0, c.offset * 0.01);
    int plainNegative = 0;
    const int placements = 200;
    for (int i = 0; i < placements; ++i) {
      const Point3 lo = {c.offset + jitter(rng), c.offset + jitter(rng), c.offset + jitter(rng)};
      const Mesh cube = testing::boxMesh(lo, {lo.x + c.side, lo.y + c.side, lo.z + c.side});
      const double expected =
          (cube.points[7].x - lo.x) * (cube.points[7].y - lo.y) * (cube.points[7].z - lo.z);
      EXPECT_NEAR(cube.signedVolume(), expected, expected * 1e-9);
      EXPECT_NEAR(reversedMesh(cube).signedVolume(), -expected, expected * 1e-9);
      double plain = 0.0;
      for (const Face& f : cube.faces) {
        const Point3& p0 = cube.points[f.a];
        const Point3& p1 = cube.points[f.b];
        const Point3& p2 = cube.points[f.c];
        plain += p0.x * (p1.y * p2.z - p1.z * p2.y) + p0.y * (p1.z * p2.x - p1.x * p2.z) +
                 p0.z * (p1.x * p2.y - p1.y * p2.x);
      }
      if (plain / 6.0 < 0.0) ++plainNegative;
    }
    // The fault being guarded against is real for this sample.
    EXPECT_GT(plainNegative, placements / 10);
  }
}

}  // namespace
}  // namespace veltis
