#include "resolver/candidate_acceptance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "resolver/test/resolver_fixtures.h"

namespace veltis {
namespace {

using resolver_test::append;
using resolver_test::cube;
using resolver_test::faceList;
using resolver_test::hexBytes;
using resolver_test::inverted;
using resolver_test::tetrahedron;

TEST(EdgeKey, PutsTheSmallerIndexHigh) {
  EXPECT_EQ(edgeKey(7, 3), (std::uint64_t{3} << 32) | 7u);
  EXPECT_EQ(edgeKey(3, 7), edgeKey(7, 3));
  EXPECT_EQ(edgeKey(0xffffffffu, 0), 0xffffffffu);
}

TEST(CountEdgeDefects, CountsOpenAndNonManifoldEdges) {
  struct Case {
    const char* name;
    CompactMesh mesh;
    std::uint64_t nonManifold;
    std::uint64_t open;
    std::uint64_t components;
  };
  CompactMesh pair;
  pair.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  pair.faces = {{0, 1, 2}, {2, 1, 3}};
  CompactMesh fin;
  fin.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
  fin.faces = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
  const Case cases[] = {
      {"no faces", CompactMesh{}, 0, 0, 0},
      {"two triangles on one edge", pair, 0, 4, 1},
      {"three triangles on one edge", fin, 1, 6, 1},
      {"closed cube", cube(), 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EdgeDefectCounts counts = countEdgeDefects(c.mesh);
    EXPECT_EQ(counts.nonManifoldEdges, c.nonManifold);
    EXPECT_EQ(counts.openEdges, c.open);
    EXPECT_EQ(counts.triangles, c.mesh.faces.size());
    EXPECT_EQ(c.mesh.componentCount(), c.components);
  }
}

TEST(ComponentCount, FacesSharingOnlyAVertexStayApart) {
  CompactMesh bowTie = tetrahedron();
  append(bowTie, tetrahedron(1.0, Point3{-1.0, -1.0, -1.0}));
  for (CompactFace& f : bowTie.faces) {
    for (std::uint32_t* v : {&f.a, &f.b, &f.c}) {
      if (*v == 7) *v = 0;  // the second apex is the first origin
    }
  }
  EXPECT_EQ(bowTie.componentCount(), 2u);
}

TEST(SignedVolume, SumsFaceTermsOutwardPositive) {
  EXPECT_NEAR(cube(10.0).signedVolume(), 1000.0, 1e-9);
  EXPECT_NEAR(inverted(cube(10.0)).signedVolume(), -1000.0, 1e-9);
  EXPECT_EQ(CompactMesh{}.signedVolume(), 0.0);
}

TEST(AcceptClosedShells, TurnsClosedShellsOutward) {
  CompactMesh inward = inverted(tetrahedron(6.0));
  ShellClosure closure;
  ASSERT_TRUE(acceptClosedShells(inward, closure));
  EXPECT_TRUE(closure.closed);
  EXPECT_EQ(closure.components, 1u);
  EXPECT_NEAR(closure.volume, 36.0, 1e-12);
  EXPECT_GT(inward.signedVolume(), 0.0);

  CompactMesh two = tetrahedron(6.0);
  append(two, tetrahedron(3.0, Point3{10.0, 0.0, 0.0}));
  ShellClosure both;
  ASSERT_TRUE(acceptClosedShells(two, both));
  EXPECT_EQ(both.components, 2u);
  EXPECT_NEAR(both.volume, 36.0 + 4.5, 1e-12);
}

TEST(AcceptClosedShells, RefusesOpenEmptyAndNonManifoldMeshes) {
  CompactMesh open = resolver_test::withoutFace(inverted(cube()), 0);
  const auto before = faceList(open);
  ShellClosure closure;
  EXPECT_FALSE(acceptClosedShells(open, closure));
  EXPECT_EQ(closure.openEdges, 3u);
  EXPECT_FALSE(closure.closed);
  EXPECT_EQ(faceList(open), before);  // refused at the first count, nothing turned

  CompactMesh empty;
  ShellClosure none;
  EXPECT_FALSE(acceptClosedShells(empty, none));
  EXPECT_FALSE(none.closed);

  CompactMesh touching = resolver_test::cubesSharingAnEdge();
  ShellClosure fin;
  EXPECT_FALSE(acceptClosedShells(touching, fin));
  EXPECT_EQ(fin.nonManifoldEdges, 1u);
  EXPECT_EQ(fin.openEdges, 0u);
}

TEST(MeshExtents, CountsOnlyUsedPoints) {
  CompactMesh mesh = cube(2.0, Point3{1.0, 1.0, 1.0});
  mesh.points.push_back(Point3{100.0, -100.0, 0.0});
  const MeshExtents e = meshExtents(mesh);
  EXPECT_EQ(e.x, 2.0);
  EXPECT_EQ(e.y, 2.0);
  EXPECT_EQ(e.z, 2.0);
  const MeshExtents none = meshExtents(CompactMesh{});
  EXPECT_EQ(none.x + none.y + none.z, 0.0);
}

TEST(CheckCandidateBounds, RefusesMovedBoundsAndEmptyVolume) {
  // The candidate is a cube of edge 10 at the origin; the input extents are set per case.
  const CompactMesh candidate = cube(10.0);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    MeshExtents input;
    double volume;
    bool passes;
    const char* reasonHex;  // expected reason as UTF-8 bytes, empty when it passes
  };
  const Case cases[] = {
      // ":경계상자 1.50%"
      {"1.5 larger",
       {8.5, 10.0, 10.0},
       1000.0,
       false,
       "3a ea b2 bd ea b3 84 ec 83 81 ec 9e 90 20 31 2e 35 30 25"},
      {"exactly at the tolerance", {9.0, 10.0, 10.0}, 1000.0, true, ""},
      {"largest change on z",
       {10.0, 9.5, 7.5},
       1000.0,
       false,
       "3a ea b2 bd ea b3 84 ec 83 81 ec 9e 90 20 32 2e 35 30 25"},
      // ":부피<=0"
      {"zero volume", {10.0, 10.0, 10.0}, 0.0, false, "3a eb b6 80 ed 94 bc 3c 3d 30"},
      {"non-finite input extents", {kInf, 10.0, 10.0}, 1000.0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellClosure closure;
    closure.closed = true;
    closure.volume = c.volume;
    std::string reason = "kept";
    EXPECT_EQ(checkCandidateBounds(candidate, closure, c.input, 100.0, 0.01, reason), c.passes);
    if (c.passes) {
      EXPECT_EQ(reason, "kept");
    } else if (*c.reasonHex != '\0') {
      EXPECT_EQ(hexBytes(reason), c.reasonHex);
    } else {
      EXPECT_EQ(reason.rfind(":경계상자 ", 0), 0u) << reason;
    }
  }

  // Non-finite candidate extents fail on the bounds whatever the volume.
  CompactMesh far = candidate;
  far.points[7].x = kInf;
  ShellClosure closure;
  closure.volume = 1000.0;
  std::string reason;
  EXPECT_FALSE(checkCandidateBounds(far, closure, MeshExtents{10, 10, 10}, 100.0, 0.01, reason));
  EXPECT_EQ(reason.rfind(":경계상자 ", 0), 0u) << reason;
}

}  // namespace
}  // namespace veltis
