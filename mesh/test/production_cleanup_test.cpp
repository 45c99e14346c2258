#include "mesh/production_cleanup.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "mesh/mesh_validation.h"
#include "testing/mesh_checks.h"
#include "testing/repair_fixtures.h"

namespace veltis {
namespace {

using test::cubeMesh;
using test::faceList;
using test::FaceList;

// The cube with a double-sided fin (0, 1, 8) / (1, 0, 8) hanging on its edge 0-1.
Mesh cubeWithFin() {
  Mesh mesh = cubeMesh();
  mesh.points.push_back(Point3{0.5, -1, -1});
  mesh.faces.push_back(Face{0, 1, 8});
  mesh.faces.push_back(Face{1, 0, 8});
  return mesh;
}

TEST(DropOpposingDuplicateFaces, RemovesOnlyFinsOnAManifoldEdge) {
  Mesh ownShell;
  ownShell.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  ownShell.faces = {{0, 1, 2}, {0, 2, 1}};
  Mesh crowdedEdge = cubeWithFin();  // one more face on edge 0-1: uses 2, 2, 5
  crowdedEdge.points.push_back(Point3{0.5, -2, 0.5});
  crowdedEdge.faces.push_back(Face{0, 9, 1});
  Mesh sameWay = cubeMesh();
  sameWay.points.push_back(Point3{0.5, -1, -1});
  sameWay.faces.push_back(Face{0, 1, 8});
  sameWay.faces.push_back(Face{1, 8, 0});
  // A fin whose third corner lies on the edge line: a degenerate pair is never dropped.
  Mesh flatFin = cubeMesh();
  flatFin.points.push_back(Point3{0.5, 0, 0});
  flatFin.faces.push_back(Face{0, 1, 8});
  flatFin.faces.push_back(Face{1, 0, 8});
  Mesh threeCopies = cubeWithFin();
  threeCopies.faces.push_back(Face{8, 0, 1});
  // The fin comes first and its second face is a rotation of the first's opposite.
  Mesh rotatedFin = cubeMesh();
  rotatedFin.points.push_back(Point3{0.5, -1, -1});
  rotatedFin.faces.insert(rotatedFin.faces.begin(), {Face{8, 1, 0}, Face{0, 1, 8}});

  struct Case {
    const char* name;
    Mesh mesh;
    std::uint64_t dropped;
  };
  const Case cases[] = {
      {"fin on a closed surface (2, 2, 4)", cubeWithFin(), 2},
      {"fin listed first, rotated", rotatedFin, 2},
      {"pair forming its own shell (2, 2, 2)", ownShell, 0},
      {"pair on an edge with three other faces (2, 2, 5)", crowdedEdge, 0},
      {"coincident faces of the same orientation", sameWay, 0},
      {"three faces on one vertex triple", threeCopies, 0},
      {"fin with collinear corners", flatFin, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh mesh = c.mesh;
    EXPECT_EQ(dropOpposingDuplicateFaces(mesh), c.dropped);
    if (c.dropped == 0) {
      EXPECT_EQ(faceList(mesh.faces), faceList(c.mesh.faces));
    } else {
      EXPECT_EQ(faceList(mesh.faces), faceList(cubeMesh().faces));
    }
    EXPECT_EQ(mesh.points.size(), c.mesh.points.size());
  }
}

// Tetrahedron a = 0, b = 1, r = 3, s = 4 whose face on the far side of a-b is split at m = 2,
// plus the sliver (a, m, b) between the split and the neighbour (b, a, r).
Mesh slitTetrahedron() {
  Mesh mesh;
  mesh.points = {{0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 1}};
  mesh.faces = {{1, 0, 3}, {0, 2, 4}, {2, 1, 4}, {0, 4, 3}, {1, 3, 4}, {0, 2, 1}};
  return mesh;
}

// Two slivers (a, m1, b) and (m1, m2, b) between the long edge a-b and its split far side.
Mesh twiceSlitTetrahedron() {
  Mesh mesh;
  mesh.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {1.5, 1, 0}, {1.5, 0, 1}};
  mesh.faces = {{3, 0, 4}, {0, 1, 3}, {0, 1, 5}, {1, 2, 5},
                {1, 2, 3}, {2, 3, 5}, {0, 5, 4}, {3, 4, 5}};
  return mesh;
}

TEST(CleanProductionMesh, CountsWhatItRemovesAndSplits) {
  Mesh repeatedIndex = cubeMesh();
  repeatedIndex.faces.insert(repeatedIndex.faces.begin() + 4, Face{0, 0, 1});
  Mesh allDegenerate;
  allDegenerate.points = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
  allDegenerate.faces = {{0, 1, 2}, {2, 1, 1}};
  Mesh orphan = cubeMesh();
  orphan.points.insert(orphan.points.begin() + 3, Point3{9, 9, 9});
  for (Face& f : orphan.faces) {
    for (std::uint64_t* v : {&f.a, &f.b, &f.c}) *v += *v >= 3 ? 1 : 0;
  }
  Mesh nonFinite = cubeWithFin();
  nonFinite.points.back().z = std::numeric_limits<double>::infinity();

  struct Case {
    const char* name;
    Mesh mesh;
    FaceList faces;
    std::array<std::uint64_t, 4> counts;  // fins, degenerate, seams split, orphans
    const char* message;
    bool closed;
  };
  const Case cases[] = {
      {"clean closed cube", cubeMesh(), faceList(cubeMesh().faces), {0, 0, 0, 0}, "", true},
      {"fin", cubeWithFin(), faceList(cubeMesh().faces), {2, 0, 0, 1}, "", true},
      {"coincident pair of the same orientation",
       [] {
         Mesh m = cubeMesh();
         m.faces.push_back(m.faces[0]);
         return m;
       }(),
       [] {
         FaceList f = faceList(cubeMesh().faces);
         f.push_back(f[0]);
         return f;
       }(),
       {0, 0, 0, 0},
       "",
       false},
      {"sliver on one neighbour",
       slitTetrahedron(),
       {{1, 2, 3}, {0, 2, 4}, {2, 1, 4}, {0, 4, 3}, {1, 3, 4}, {2, 0, 3}},
       {0, 1, 1, 0},
       "",
       true},
      {"two slivers on one long edge",
       twiceSlitTetrahedron(),
       {{3, 2, 4}, {0, 1, 5}, {1, 2, 5}, {2, 3, 5}, {0, 5, 4}, {3, 4, 5}, {2, 1, 4}, {1, 0, 4}},
       {0, 2, 2, 0},
       "",
       true},
      {"sliver repeating an index",
       repeatedIndex,
       faceList(cubeMesh().faces),
       {0, 1, 0, 0},
       "",
       true},
      {"every face degenerate", allDegenerate, {}, {0, 2, 0, 3}, "empty mesh", false},
      {"point used by no face", orphan, faceList(cubeMesh().faces), {0, 0, 0, 1}, "", true},
      {"non-finite input",
       nonFinite,
       faceList(nonFinite.faces),
       {0, 0, 0, 0},
       "non-finite mesh point",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh mesh = c.mesh;
    // The counters belong to the caller: the clean-up adds to them.
    std::array<std::uint64_t, 4> counts{100, 200, 300, 400};
    const MeshCheckResult result =
        cleanProductionMesh(mesh, counts[0], counts[1], counts[2], counts[3]);
    EXPECT_EQ(result.ok, std::string(c.message).empty());
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(counts[0], 100 + c.counts[0]);
    EXPECT_EQ(counts[1], 200 + c.counts[1]);
    EXPECT_EQ(counts[2], 300 + c.counts[2]);
    EXPECT_EQ(counts[3], 400 + c.counts[3]);
    EXPECT_EQ(faceList(mesh.faces), c.faces);
    EXPECT_EQ(mesh.points.size(), c.mesh.points.size() - c.counts[3]);
    if (c.closed) testing::expectClosedManifold(mesh);
  }
}

bool sameMesh(const Mesh& x, const Mesh& y) {
  if (x.points.size() != y.points.size() || faceList(x.faces) != faceList(y.faces)) return false;
  for (std::size_t i = 0; i < x.points.size(); ++i) {
    if (x.points[i].x != y.points[i].x || x.points[i].y != y.points[i].y ||
        x.points[i].z != y.points[i].z) {
      return false;
    }
  }
  return true;
}

// The repair chain cleans its candidate a second time only when the first clean counted
// something or the resolver changed the mesh: a clean that counts nothing must leave the mesh bit
// for bit as it was, so that cleaning it again is the same no-op, and its word on strict validity
// then replaces the strict check. Checked on every input here and on what cleaning makes of each
// (the second pass of the chain).
TEST(CleanProductionMesh, ACleanThatCountsNothingChangesNothing) {
  Mesh coincident = cubeMesh();
  coincident.faces.push_back(coincident.faces[0]);
  Mesh repeatedIndex = cubeMesh();
  repeatedIndex.faces.push_back(Face{0, 0, 1});
  Mesh orphan = cubeMesh();
  orphan.points.push_back(Point3{9, 9, 9});
  Mesh open = cubeMesh();
  open.faces.pop_back();
  Mesh sameWound = cubeMesh();
  sameWound.faces.push_back(sameWound.faces[5]);
  Mesh turnedRepeat = cubeMesh();
  turnedRepeat.faces.push_back(
      Face{turnedRepeat.faces[2].b, turnedRepeat.faces[2].a, turnedRepeat.faces[2].c});
  Mesh twoFins = cubeWithFin();
  twoFins.faces.push_back(Face{0, 1, 8});
  std::vector<Mesh> meshes = {cubeMesh(),
                              cubeWithFin(),
                              coincident,
                              slitTetrahedron(),
                              twiceSlitTetrahedron(),
                              repeatedIndex,
                              orphan,
                              open,
                              twoFins};
  const std::size_t inputs = meshes.size();
  for (std::size_t m = 0; m < inputs; ++m) {
    Mesh cleaned = meshes[m];
    std::uint64_t fins = 0, degenerate = 0, seams = 0, orphans = 0;
    if (cleanProductionMesh(cleaned, fins, degenerate, seams, orphans).ok) {
      meshes.push_back(cleaned);
    }
  }
  std::size_t unchanged = 0;
  for (std::size_t m = 0; m < meshes.size(); ++m) {
    SCOPED_TRACE("mesh " + std::to_string(m));
    Mesh mesh = meshes[m];
    std::uint64_t fins = 0, degenerate = 0, seams = 0, orphans = 0;
    bool strictlyValid = true;
    const MeshCheckResult result =
        cleanProductionMesh(mesh, fins, degenerate, seams, orphans, &strictlyValid);
    if (fins + degenerate + seams + orphans != 0) {
      EXPECT_FALSE(strictlyValid);
      continue;
    }
    ++unchanged;
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(sameMesh(mesh, meshes[m]));
    // What the clean found out on the way is the strict check's verdict.
    EXPECT_EQ(strictlyValid, validateMeshStrict(mesh).ok);
  }
  EXPECT_GT(unchanged, inputs);  // the test must see more than the clean cube count nothing
}

TEST(CleanProductionMesh, RenumbersFacesToTheRemainingPoints) {
  Mesh mesh = cubeMesh();
  mesh.points.insert(mesh.points.begin(), Point3{-5, -5, -5});
  for (Face& f : mesh.faces) f = Face{f.a + 1, f.b + 1, f.c + 1};
  std::uint64_t fins = 0, degenerate = 0, seams = 0, orphans = 0;
  ASSERT_TRUE(cleanProductionMesh(mesh, fins, degenerate, seams, orphans).ok);
  EXPECT_EQ(orphans, 1u);
  const Mesh cube = cubeMesh();
  ASSERT_EQ(mesh.points.size(), cube.points.size());
  for (std::size_t i = 0; i < cube.points.size(); ++i) {
    EXPECT_EQ(mesh.points[i].x, cube.points[i].x);
    EXPECT_EQ(mesh.points[i].y, cube.points[i].y);
    EXPECT_EQ(mesh.points[i].z, cube.points[i].z);
  }
}

}  // namespace
}  // namespace veltis
