#include "features/axis_depth_probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "testing/mesh_checks.h"
#include "testing/mesh_fixtures.h"
#include "testing/pocket_fixtures.h"

namespace veltis {
namespace {

FaceGeometryTable tableOf(const Mesh& mesh) {
  FaceGeometryTable table;
  StageOutcome outcome;
  EXPECT_TRUE(buildFaceGeometryTable(outcome, mesh.points, mesh.faces, table).ok);
  return table;
}

std::uint32_t pointAt(const Mesh& mesh, double x, double y, double z) {
  for (std::size_t i = 0; i < mesh.points.size(); ++i) {
    const Point3& p = mesh.points[i];
    if (p.x == x && p.y == y && p.z == z) return static_cast<std::uint32_t>(i);
  }
  ADD_FAILURE() << "no point at " << x << " " << y << " " << z;
  return 0;
}

// The first face whose normal is along `normal` and that uses `vertex`.
std::uint64_t faceAt(const Mesh& mesh, const FaceGeometryTable& table, std::uint32_t vertex,
                     const std::array<double, 3>& normal) {
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    const Face& face = mesh.faces[f];
    const auto& n = table[f].unitNormal;
    if ((face.a == vertex || face.b == vertex || face.c == vertex) &&
        n[0] * normal[0] + n[1] * normal[1] + n[2] * normal[2] > 0.999) {
      return f;
    }
  }
  ADD_FAILURE() << "no such face";
  return 0;
}

TEST(AxisDepthProbe, OpenSideOfBlindThroughAndClosedFeatures) {
  // Blind: the pocket [10, 20]^2 from z = 2 to the top at 10 in a block from z = 0.
  const Mesh blind =
      testing::pocketBlockMesh(testing::rectangleOutline(10, 10, 20, 20), 30, 0, 2, 10);
  // Through: the same hole from the bottom to the top.
  const Mesh through =
      testing::pocketBlockMesh(testing::rectangleOutline(10, 10, 20, 20), 30, 0, 0, 10);
  // Closed at both ends: the cavity [2.5, 7.5]^3 of NESTED, its own region.
  const Mesh nested = testing::nestedCubeMesh();
  for (const Mesh* m : {&blind, &through, &nested}) testing::expectClosedManifold(*m);

  const struct {
    const char* name;
    const Mesh& mesh;
    std::array<double, 3> corner;  // the vertical corner edge's lower vertex
    double upperZ;                 // and its upper vertex's z
    std::array<double, 3> wallNormal;
    double lo, hi;
    bool lowClosed, highClosed;
    double depth;
  } cases[] = {
      // Floor at the low end, open top: region top minus lo (not hi minus the block bottom, 6).
      {"blind, open towards +z", blind, {10, 10, 2}, 10, {1, 0, 0}, 2, 6, true, false, 8},
      // The bottom faces look along -z, so neither end is closed: min(10 - 0, 4 - 0).
      {"through, open at both ends", through, {10, 10, 0}, 10, {1, 0, 0}, 0, 4, false, false, 4},
      // Cavity floor (looking along +z) and ceiling (along -z): min(6 - 2.5, 7.5 - 2.5).
      {"cavity closed at both ends",
       nested,
       {2.5, 2.5, 2.5},
       7.5,
       {0, 1, 0},
       2.5,
       6,
       true,
       true,
       3.5},
      // hi = lo: the tolerance is 1e-6, so a floor vertex 0.9e-6 above lo still closes...
      {"hi = lo, within 1e-6",
       blind,
       {10, 10, 2},
       10,
       {1, 0, 0},
       2 - 0.9e-6,
       2 - 0.9e-6,
       true,
       false,
       8 + 0.9e-6},
      // ...and one 1.1e-6 above does not: min(10 - lo, hi - 0).
      {"hi = lo, beyond 1e-6",
       blind,
       {10, 10, 2},
       10,
       {1, 0, 0},
       2 - 1.1e-6,
       2 - 1.1e-6,
       false,
       false,
       2 - 1.1e-6},
      // A 10 mm range gives a tolerance of 0.01 mm.
      {"10 mm range, within 0.01",
       blind,
       {10, 10, 2},
       10,
       {1, 0, 0},
       2 - 0.0099,
       12 - 0.0099,
       true,
       false,
       8 + 0.0099},
      {"10 mm range, beyond 0.01",
       blind,
       {10, 10, 2},
       10,
       {1, 0, 0},
       2 - 0.0101,
       12 - 0.0101,
       false,
       false,
       8 + 0.0101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FaceGeometryTable table = tableOf(c.mesh);
    const std::uint32_t low = pointAt(c.mesh, c.corner[0], c.corner[1], c.corner[2]);
    const std::uint32_t high = pointAt(c.mesh, c.corner[0], c.corner[1], c.upperZ);
    AxisDepthProbe probe(c.mesh.points, c.mesh.faces, table, {0, 0, 1}, 80);
    const OpenSideDepth side =
        probe.openSide({low, high}, faceAt(c.mesh, table, low, c.wallNormal), c.lo, c.hi);
    EXPECT_EQ(side.lowClosed, c.lowClosed);
    EXPECT_EQ(side.highClosed, c.highClosed);
    EXPECT_NEAR(side.depth, c.depth, 1e-12);
    EXPECT_EQ(probe.openDepth({low, high}, faceAt(c.mesh, table, low, c.wallNormal), c.lo, c.hi),
              side.depth);
  }
}

TEST(AxisDepthProbe, EndFacesFollowTheFacingAngle) {
  // The pocket floor tilted by 30 degrees about x: an end face at 80 degrees, not at 20.
  Mesh blind = testing::pocketBlockMesh(testing::rectangleOutline(10, 10, 20, 20), 30, 0, 2, 10);
  const double lift = std::tan(30 * 0.017453292519943295);
  for (Point3& p : blind.points) {
    if (p.z == 2) p.z = 2 + (p.y - 10) * lift;
  }
  const FaceGeometryTable table = tableOf(blind);
  const std::uint32_t low = pointAt(blind, 10, 10, 2);
  const std::uint64_t wall = faceAt(blind, table, low, {1, 0, 0});
  AxisDepthProbe wide(blind.points, blind.faces, table, {0, 0, 1}, 80);
  EXPECT_TRUE(wide.openSide({low}, wall, 2, 6).lowClosed);
  AxisDepthProbe narrow(blind.points, blind.faces, table, {0, 0, 1}, 20);
  EXPECT_FALSE(narrow.openSide({low}, wall, 2, 6).lowClosed);
  // Along -z the same floor is a high-end face.
  AxisDepthProbe reversed(blind.points, blind.faces, table, {0, 0, -1}, 80);
  EXPECT_TRUE(reversed.openSide({low}, wall, -6, -2).highClosed);
}

TEST(AxisDepthProbe, AnEdgeOfThreeFacesJoinsOnlyTheFirstTwo) {
  // Faces 0 and 1 share the edge with face 2; along x face 0 reaches 1, faces 1 and 2 reach
  // -0.5 to 0.
  const Mesh fan = testing::edgeFanMesh(3);
  const FaceGeometryTable table = tableOf(fan);
  AxisDepthProbe probe(fan.points, fan.faces, table, {1, 0, 0}, 80);
  probe.prepare();
  probe.prepare();  // a second preparation changes nothing
  // Neither end closed: min(hi - region min, region max - lo) with lo = hi = 0.
  EXPECT_DOUBLE_EQ(probe.openDepth({}, 1, 0, 0), 0.5);  // the region of faces 0 and 1
  EXPECT_DOUBLE_EQ(probe.openDepth({}, 2, 0, 0), 0.0);  // face 2 alone
}

}  // namespace
}  // namespace veltis
