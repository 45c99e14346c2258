#include "resolver/grid_seal.h"

#include <gtest/gtest.h>

#include "resolver/candidate_acceptance.h"
#include "resolver/test/resolver_fixtures.h"

namespace veltis {
namespace {

using resolver_test::append;
using resolver_test::faceList;
using resolver_test::FaceList;

// Two triangles on either side of the crack from (0,0,0) to (x,0,0), each with its own copies of
// the crack's end points; `otherEnd` is the second triangle's copy of (x,0,0).
CompactMesh crack(double x, double otherEnd, bool sameWay = false) {
  CompactMesh mesh;
  mesh.points = {{0, 0, 0}, {x, 0, 0}, {0.5, 1, 0}, {otherEnd, 0, 0}, {0, 0, 0}, {0.5, -1, 0}};
  mesh.faces = {{0, 1, 2}, sameWay ? CompactFace{4, 3, 5} : CompactFace{3, 4, 5}};
  return mesh;
}

TEST(GridSeal, ZipsOnlyUnambiguousOppositeEdgesInTheSameCells) {
  CompactMesh stacked = crack(1.0, 1.0);
  CompactMesh third;
  third.points = {{1.0, 0, 0}, {0, 0, 0}, {0.5, -2, 0}};
  third.faces = {{0, 1, 2}};
  append(stacked, third);

  CompactMesh tooMany = resolver_test::strip(4095);  // 4,097 open edges
  append(tooMany, crack(1.0, 1.0));

  struct Case {
    const char* name;
    CompactMesh mesh;
    std::uint64_t pairs;
  };
  const Case cases[] = {
      {"identical copies", crack(1.0, 1.0), 1},
      {"copies within one cell", crack(1.00001, 1.00003), 1},
      {"copy moved 3e-5 across a cell boundary", crack(1.00004, 1.00007), 0},
      {"three stacked open edges", stacked, 0},
      {"edges running the same way", crack(1.0, 1.0, true), 0},
      {"more than 4,096 open edges", tooMany, 0},
      {"closed cube", resolver_test::cube(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t pairs = 99;
    const CompactMesh sealed = sealBoundary(c.mesh, &pairs);
    EXPECT_EQ(pairs, c.pairs);
    if (c.pairs == 0) {
      EXPECT_TRUE(resolver_test::sameBytes(sealed, c.mesh));
    }
  }
}

TEST(GridSeal, JoinedTrianglesShareTheCrackEdge) {
  CompactMesh mesh = crack(1.0, 1.0);
  ASSERT_EQ(mesh.sealOnGrid(), 1u);
  // Classes numbered by their first point: {0, 4}, {1, 3}, {2}, {5}.
  EXPECT_EQ(mesh.points.size(), 4u);
  EXPECT_EQ(faceList(mesh), (FaceList{{0, 1, 2}, {1, 0, 3}}));
  EXPECT_EQ(countEdgeDefects(mesh).openEdges, 4u);
}

TEST(GridSeal, DropsASliverWhoseCornersJoin) {
  CompactMesh mesh = crack(1.0, 1.0);
  // A sliver from the first triangle's crack end to the second one's: its two corners join.
  mesh.points.push_back(Point3{2.0, 0.5, 0.0});
  mesh.faces.push_back(CompactFace{1, 6, 3});
  const std::uint64_t pairs = mesh.sealOnGrid();
  EXPECT_GE(pairs, 1u);
  for (const CompactFace& f : mesh.faces) {
    EXPECT_TRUE(f.a != f.b && f.b != f.c && f.a != f.c);
  }
  EXPECT_EQ(mesh.faces.size(), 2u);
}

}  // namespace
}  // namespace veltis
