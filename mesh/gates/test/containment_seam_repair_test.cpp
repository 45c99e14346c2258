#include "mesh/gates/containment_seam_repair.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "mesh/gates/test/gate_fixtures.h"
#include "testing/mesh_checks.h"
#include "testing/mesh_fixtures.h"
#include "testing/repair_fixtures.h"

namespace veltis {
namespace {

using test::addCap;
using test::cappedCube;
using test::faceList;

constexpr const char* kNotCap = "containment seam is not a bounded interior cap";
constexpr const char* kNoSplit = "containment seam has no stable boundary-preserving split";

// One face over three points, for the collection's refusals.
Mesh singleFace(const Point3& a, const Point3& b, const Point3& c) {
  Mesh mesh;
  mesh.points = {a, b, c};
  mesh.faces = {{0, 1, 2}};
  return mesh;
}

TEST(ContainmentSeamRepairTest, FlipsASingleCapWithItsNeighbour) {
  const Mesh candidate = cappedCube();
  ASSERT_EQ(candidate.faces.size(), 14u);
  ASSERT_EQ(faceList({candidate.faces[2], candidate.faces[13]}),
            (test::FaceList{{0, 1, 5}, {1, 0, 8}}));  // G = (P, Q, R), cap = (Q, P, m)
  const SeamRepairResult result = repairContainmentSeams(candidate);
  EXPECT_EQ(result.status, SeamRepairStatus::candidate);
  EXPECT_EQ(result.count, 1u);
  EXPECT_EQ(result.message, "");
  ASSERT_EQ(result.mesh.faces.size(), candidate.faces.size());
  EXPECT_EQ(faceList({result.mesh.faces[2], result.mesh.faces[13]}),
            (test::FaceList{{0, 8, 5}, {8, 1, 5}}));  // (P, m, R) and (m, Q, R)
  for (std::size_t i = 0; i < candidate.faces.size(); ++i) {
    if (i == 2 || i == 13) continue;
    EXPECT_EQ(faceList({result.mesh.faces[i]}), faceList({candidate.faces[i]})) << i;
  }
  ASSERT_EQ(result.mesh.points.size(), candidate.points.size());
  for (std::size_t i = 0; i < candidate.points.size(); ++i) {
    const Point3& p = result.mesh.points[i];
    const Point3& q = candidate.points[i];
    EXPECT_TRUE(p.x == q.x && p.y == q.y && p.z == q.z) << i;
  }
  testing::expectClosedManifold(result.mesh);
}

TEST(ContainmentSeamRepairTest, NoDegenerateFace) {
  for (const Mesh& mesh : {testing::cubeMesh(), Mesh{}}) {
    const SeamRepairResult result = repairContainmentSeams(mesh);
    EXPECT_EQ(result.status, SeamRepairStatus::noSeam);
    EXPECT_EQ(result.count, 0u);
    EXPECT_EQ(result.message, "");
    EXPECT_TRUE(result.mesh.faces.empty());
  }
}

TEST(ContainmentSeamRepairTest, CapBudget) {
  const Mesh capped = cappedCube();
  for (const std::size_t caps : {std::size_t{64}, std::size_t{65}}) {
    SCOPED_TRACE(caps);
    const SeamRepairResult result = repairContainmentSeams(test::repeatedMesh(capped, caps));
    EXPECT_EQ(result.count, caps);
    if (caps == 64) {
      EXPECT_EQ(result.status, SeamRepairStatus::candidate);
      EXPECT_EQ(result.message, "");
      testing::expectClosedManifold(result.mesh);
    } else {
      EXPECT_EQ(result.status, SeamRepairStatus::failed);
      EXPECT_EQ(result.message, "containment seam cap budget exceeded");
      EXPECT_TRUE(result.mesh.faces.empty());
    }
  }
}

// Every refusal leaves the result's mesh empty and names the reason; the count is the number of
// degenerate faces met (the collection) or of caps (the split).
TEST(ContainmentSeamRepairTest, Refusals) {
  struct Case {
    const char* name;
    std::function<Mesh()> make;
    std::uint64_t count;
    const char* message;
  };
  const Case cases[] = {
      {"zero area",
       [] {
         return singleFace({0, 0, 0}, {10, 0, 0}, {5, 0, 0});
       },
       1, kNotCap},
      {"projects within a millionth of an end",
       [] {
         return singleFace({0, 0, 0}, {10, 0, 0}, {5e-6, 1e-14, 0});
       },
       1, kNotCap},
      {"longest edge not unique",
       [] {
         return singleFace({0, 0, 0}, {10, 0, 0}, {0, 0, 0});
       },
       1, kNotCap},
      {"too far off its long edge",
       [] {
         return singleFace({0, 0, 0}, {10, 0, 0}, {5, 1e-11, 0});
       },
       0, nullptr},
      {"cap on an open edge",
       [] {
         Mesh mesh = cappedCube();
         mesh.faces.erase(mesh.faces.begin() + 12);  // (m, P, S): the cap's edge (P, m) opens
         return mesh;
       },
       1, kNoSplit},
      {"cap wound against its neighbour",
       [] {
         Mesh mesh = cappedCube();
         mesh.faces.back() = test::flipped(mesh.faces.back());
         return mesh;
       },
       1, kNoSplit},
      {"new edge (m, R) already used",
       [] {
         Mesh mesh = cappedCube();
         mesh.points.push_back({5, -5, 5});
         mesh.faces.push_back({8, 5, 9});
         return mesh;
       },
       1, kNoSplit},
      {"a new triangle would be degenerate",
       [] {
         // G = (P, Q, R) is thin but regular; with m next to P the new (P, m, R) is degenerate.
         Mesh mesh;
         mesh.points = {{0, 0, 0}, {10, 0, 0}, {20, 1e-7, 0}, {5, -5, 5}};
         mesh.faces = {{0, 1, 2}, {1, 0, 3}, {2, 1, 3}, {0, 2, 3}};  // a closed tetrahedron
         addCap(mesh, 0, 0, 2e-6, {0, 1e-20, 0});
         return mesh;
       },
       1, kNoSplit},
      {"cap with three cap neighbours",
       [] {
         // B = (1, 0, m) lies on the cube edge; A sits on B's short edge (0, m), so B is across
         // A's long edge; C and D sit on A's two short edges. Flipped one by one (B, A, then C
         // and D) every cap would go, but A is not part of an open strip.
         Mesh mesh = cappedCube();
         const std::size_t a = addCap(mesh, mesh.faces.size() - 1, 1, 0.5, {0, 0, 1e-14});
         addCap(mesh, a, 1, 0.5, {0, 1e-14, 0});
         addCap(mesh, a, 2, 0.5, {0, 1e-14, 0});
         return mesh;
       },
       4, kNoSplit},
      {"caps closing a ring",
       [] {
         // Caps C0 = (a, m, b), C1 = (m, b, y), C2 = (a, b, y) each share an edge with the
         // other two; w closes their outer edges.
         Mesh mesh;
         mesh.points = {{0, 0, 0}, {50, 1e-13, 0}, {100, 0, 0}, {150, 1e-13, 0}, {50, 50, 0}};
         mesh.faces = {{0, 1, 2}, {1, 2, 3}, {0, 2, 3}, {1, 0, 4}, {3, 1, 4}, {0, 3, 4}};
         return mesh;
       },
       3, kNoSplit},
      {"two caps facing each other across their long edge",
       [] {
         Mesh mesh = cappedCube();
         addCap(mesh, mesh.faces.size() - 1, 0, 0.5, {0, 0, 1e-14});
         return mesh;
       },
       2, kNoSplit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh mesh = c.make();
    const SeamRepairResult result = repairContainmentSeams(mesh);
    EXPECT_EQ(result.count, c.count);
    if (c.message == nullptr) {
      EXPECT_EQ(result.status, SeamRepairStatus::noSeam);
      continue;
    }
    EXPECT_EQ(result.status, SeamRepairStatus::failed);
    EXPECT_EQ(result.message, c.message);
    EXPECT_TRUE(result.mesh.faces.empty());
    EXPECT_TRUE(result.mesh.points.empty());
  }
}

// A cap whose long edge borders another cap waits until that one's flip has left it a regular
// neighbour.
TEST(ContainmentSeamRepairTest, ACapWaitsForTheCapAcrossItsLongEdge) {
  Mesh mesh = cappedCube();
  const std::size_t first = mesh.faces.size() - 1;  // (Q, P, m), P = 0, Q = 1, m = 8
  // The second cap lies on the first one's short edge (P, m), so that edge is its long edge.
  const std::size_t second = addCap(mesh, first, 1, 0.5, {0, 0, 1e-14});
  std::swap(mesh.faces[first], mesh.faces[second]);  // the waiting cap comes first
  const SeamRepairResult result = repairContainmentSeams(mesh);
  EXPECT_EQ(result.status, SeamRepairStatus::candidate);
  EXPECT_EQ(result.count, 2u);
  ASSERT_EQ(result.mesh.faces.size(), mesh.faces.size());
  testing::expectClosedManifold(result.mesh);
}

}  // namespace
}  // namespace veltis
