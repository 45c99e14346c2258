#include <gtest/gtest.h>

#include <vector>

#include "mesh/types/mesh_types.h"
#include "resolver/test/resolver_fixtures.h"

namespace veltis {
namespace {

using resolver_test::faceList;
using resolver_test::FaceList;

TEST(ResolverWeld, JoinsPointsOnTheSingleSprecisionGridCells) {
  struct Case {
    const char* name;
    double first;
    double second;
    std::size_t points;
  };
  const Case cases[] = {
      {"2e-6 apart across a cell boundary", 4e-6, 6e-6, 2},
      {"nearly 1e-5 apart in one cell", 5.1e-6, 1.49e-5, 1},
      {"equal in single precision", 1.0, 1.00000001, 1},
      {"one cell apart", 1.0, 1.00002, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompactMesh mesh;
    mesh.points = {{c.first, 0.0, 0.0}, {c.second, 0.0, 0.0}, {0.0, 3.0, 0.0}, {0.0, 0.0, 3.0}};
    mesh.faces = {{0, 2, 3}, {1, 3, 2}};
    const CompactMesh welded = mesh.weldVertices(true);
    ASSERT_EQ(welded.points.size(), c.points + 2);
    // The first point of a cell survives with its own coordinates.
    EXPECT_EQ(welded.points[0].x, c.first);
    EXPECT_EQ(welded.faces.size(), c.points == 1 ? 1u : 2u);  // the joined pair is a duplicate
  }
}

TEST(ResolverWeld, DropsRepeatedAndCollapsedFaces) {
  CompactMesh mesh;
  mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1e-7, 0, 0}};
  mesh.faces = {{0, 1, 2}, {2, 1, 0}, {0, 4, 3}, {1, 2, 3}};

  const CompactMesh all = mesh.weldVertices(false);
  EXPECT_EQ(all.points.size(), 4u);  // point 4 joins point 0
  // Both orientations survive without the duplicate test; the face whose corners joined never.
  EXPECT_EQ(faceList(all), (FaceList{{0, 1, 2}, {2, 1, 0}, {1, 2, 3}}));

  const CompactMesh unique = mesh.weldVertices(true);
  EXPECT_EQ(faceList(unique), (FaceList{{0, 1, 2}, {1, 2, 3}}));
}

TEST(ResolverWeld, LeavesACleanMeshAsItWas) {
  const CompactMesh mesh = resolver_test::cube(10.0, Point3{-3.25, 7.5, 1e-3});
  const CompactMesh welded = mesh.weldVertices(true);
  EXPECT_TRUE(resolver_test::sameBytes(welded, mesh));
}

}  // namespace
}  // namespace veltis
