/*
 * Checks two ways of preparing a mesh for closing: dropping small connected pieces, and giving
 * faces that meet improperly their own vertices. Both return a new mesh and report a count through
 * a reference. Small meshes with known topology show where each one acts and where it must change
 * nothing.
 */
#include "resolver/piece_and_split.h"

#include <gtest/gtest.h>

#include "resolver/candidate_acceptance.h"
#include "resolver/test/resolver_fixtures.h"

namespace veltis {
namespace {

using resolver_test::append;
using resolver_test::cube;
using resolver_test::faceList;
using resolver_test::strip;
using resolver_test::tetrahedron;

CompactMesh looseTriangle(double x) {
  CompactMesh mesh;
  mesh.points = {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}};
  mesh.faces = {{0, 1, 2}};
  return mesh;
}

TEST(DropSmallPieces, DropsComponentsOfAtMostNineFacesBesideLargerOnes) {
  struct Case {
    const char* name;
    CompactMesh mesh;
    std::uint64_t dropped;
    std::size_t facesLeft;
  };
  CompactMesh withTriangle = cube();
  // Appended pieces share no vertex index with the cube, so they count as components of their own.
  append(withTriangle, looseTriangle(50));
  CompactMesh withNine = cube();
  append(withNine, strip(9));
  CompactMesh withTen = cube();
  append(withTen, strip(10));
  CompactMesh twoTriangles = looseTriangle(0);
  // With no larger piece beside them, small pieces are all there is of the mesh and are kept.
  append(twoTriangles, looseTriangle(5));
  CompactMesh twoCubes = cube();
  append(twoCubes, cube(1.0, Point3{20, 0, 0}));
  const Case cases[] = {
      {"cube and a loose triangle", withTriangle, 1, 12},
      {"nine-face strip beside a cube", withNine, 1, 12},
      {"ten-face strip beside a cube", withTen, 0, 22},
      {"only small pieces", twoTriangles, 0, 2},
      {"only large pieces", twoCubes, 0, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a wrong value to show that 0 is written when nothing is dropped.
    std::uint64_t dropped = 99;
    const CompactMesh out = dropSmallPieces(c.mesh, dropped);
    EXPECT_EQ(dropped, c.dropped);
    EXPECT_EQ(out.faces.size(), c.facesLeft);
    EXPECT_EQ(out.points.size(), c.mesh.points.size());  // every point kept
    if (c.dropped == 0) {
      EXPECT_EQ(faceList(out), faceList(c.mesh));
    }
  }

  // Empty input returns without writing the count, so a caller has to initialise it.
  std::uint64_t untouched = 7;
  EXPECT_TRUE(dropSmallPieces(CompactMesh{}, untouched).faces.empty());
  EXPECT_EQ(untouched, 7u);
}

TEST(SplitNonManifold, GivesEveryManifoldCornerGroupItsOwnVertex) {
  CompactMesh fin;
  fin.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
  // Three faces meet on edge 0-1, so none of them stays joined there. Each ends up with three
  // vertices of its own: 9 points against 5 before, hence 4 added.
  fin.faces = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
  std::uint64_t added = 0;
  const CompactMesh split = splitNonManifold(fin, added);
  EXPECT_EQ(split.points.size(), 9u);
  EXPECT_EQ(added, 4u);
  EXPECT_EQ(faceList(split), (resolver_test::FaceList{{0, 1, 2}, {3, 4, 5}, {6, 7, 8}}));

  // Two tetrahedra sharing one vertex index: that vertex gets a second copy.
  CompactMesh bowTie = tetrahedron();
  append(bowTie, tetrahedron(1.0, Point3{-1.0, -1.0, -1.0}));
  for (CompactFace& f : bowTie.faces) {
    for (std::uint32_t* v : {&f.a, &f.b, &f.c}) {
      // The second tetrahedron has the vertices 4 to 7; redirecting 7 to 0 makes the two share a
      // single index.
      if (*v == 7) *v = 0;
    }
  }
  // Without this the unused point would be dropped by the split and cancel out the new copy,
  // giving a count of 0.
  bowTie.points.pop_back();
  const CompactMesh apart = splitNonManifold(bowTie, added);
  EXPECT_EQ(added, 1u);
  EXPECT_EQ(apart.componentCount(), 2u);
  EXPECT_EQ(countEdgeDefects(apart).nonManifoldEdges, 0u);

  // Two cubes on one edge: both edge vertices are split; the faces keep order and winding.
  const CompactMesh touching = resolver_test::cubesSharingAnEdge();
  const CompactMesh separated = splitNonManifold(touching, added);
  EXPECT_EQ(added, 2u);
  EXPECT_EQ(separated.faces.size(), touching.faces.size());
  EXPECT_EQ(countEdgeDefects(separated).nonManifoldEdges, 0u);
  // Copies sit at the old positions, so the volume stays at 2 x 1000.
  EXPECT_NEAR(separated.signedVolume(), 2000.0, 1e-9);

  // Unused points are dropped; the count is 0 when the drop outweighs the copies.
  CompactMesh spare = cube();
  spare.points.push_back(Point3{5, 5, 5});
  const CompactMesh compacted = splitNonManifold(spare, added);
  EXPECT_EQ(added, 0u);
  EXPECT_EQ(compacted.points.size(), 8u);
}

}  // namespace
}  // namespace veltis
