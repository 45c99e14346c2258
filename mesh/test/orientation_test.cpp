#include "mesh/orientation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "mesh/test/repair_fixtures.h"
#include "testing/mesh_checks.h"

namespace veltis {
namespace {

using test::cubeMesh;
using test::faceList;
using test::FaceList;
using test::flippedMesh;
using test::toCompact;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Mesh tetrahedron(double shift) {
  Mesh mesh;
  mesh.points = {{shift, 0, 0}, {shift + 1, 0, 0}, {shift, 1, 0}, {shift, 0, 1}};
  mesh.faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  return mesh;
}

// Two triangles on the plane z = height whose shared edge 1-2 runs the same way in both.
Mesh twoTrianglesSameWay(double height) {
  Mesh mesh;
  mesh.points = {{0, 0, height}, {1, 0, height}, {0, 1, height}, {1, 1, height}};
  mesh.faces = {{0, 1, 2}, {1, 2, 3}};
  return mesh;
}

// The five-vertex Moebius band: triangles {i, i+1, i+2} mod 5, no consistent orientation.
Mesh moebiusBand() {
  Mesh mesh;
  for (int i = 0; i < 5; ++i) {
    const double angle = 2.0 * 3.14159265358979 * i / 5.0;
    mesh.points.push_back(Point3{std::cos(angle), std::sin(angle), (i % 2) ? 0.3 : -0.3});
  }
  for (std::uint64_t i = 0; i < 5; ++i) mesh.faces.push_back({i, (i + 1) % 5, (i + 2) % 5});
  return mesh;
}

TEST(OrientConsistently, OrientsEveryComponentOutward) {
  Mesh cubeOneFlipped = cubeMesh();
  cubeOneFlipped.faces[7] = test::flipped(cubeOneFlipped.faces[7]);
  Mesh twoShells = cubeMesh();
  test::appendMesh(twoShells, flippedMesh(tetrahedron(3.0)));
  Mesh twoShellsOutward = cubeMesh();
  test::appendMesh(twoShellsOutward, tetrahedron(3.0));
  Mesh nanNoFaces;
  nanNoFaces.points = {{kNaN, 0, 0}};
  Mesh nanOneFace;
  nanOneFace.points = {{kNaN, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  nanOneFace.faces = {{0, 1, 2}};

  struct Case {
    const char* name;
    Mesh input;
    bool result;
    FaceList faces;
  };
  const Case cases[] = {
      // Above the origin the strip's volume is positive once the second face agrees...
      {"open strip, positive volume", twoTrianglesSameWay(1.0), true, {{0, 1, 2}, {1, 3, 2}}},
      // ...below it both faces turn.
      {"open strip, negative volume", twoTrianglesSameWay(-1.0), true, {{0, 2, 1}, {1, 2, 3}}},
      {"cube wound inward", flippedMesh(cubeMesh()), true, faceList(cubeMesh().faces)},
      {"cube with one face flipped", cubeOneFlipped, true, faceList(cubeMesh().faces)},
      {"outward cube and inward tetrahedron", twoShells, true, faceList(twoShellsOutward.faces)},
      {"no faces, NaN point", nanNoFaces, true, {}},
      {"one face, NaN point", nanOneFace, false, {{0, 1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompactMesh mesh = toCompact(c.input);
    EXPECT_EQ(mesh.orientConsistently(), c.result);
    EXPECT_EQ(faceList(mesh.faces), c.faces);
  }

  CompactMesh inward = toCompact(flippedMesh(cubeMesh()));
  ASSERT_TRUE(inward.orientConsistently());
  EXPECT_GT(test::signedVolume(test::toMesh(inward)), 0.0);
}

TEST(OrientConsistently, MoebiusBandConflicts) {
  CompactMesh band = toCompact(moebiusBand());
  EXPECT_FALSE(band.orientConsistently());
}

TEST(HasValidInput, RejectsWhatTheResolverGridCannotHold) {
  struct Case {
    const char* name;
    double coordinate;
    std::uint32_t index;
    bool valid;
  };
  const Case cases[] = {
      {"1e13 mm", 1e13, 2, true},
      {"1e14 mm, beyond the grid", 1e14, 2, false},
      {"-1e14 mm", -1e14, 2, false},
      {"beyond single precision", 1e300, 2, false},
      {"infinite", std::numeric_limits<double>::infinity(), 2, false},
      {"NaN", kNaN, 2, false},
      {"index out of range", 0.0, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompactMesh mesh;
    mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, c.coordinate, 0}};
    mesh.faces = {{0, 1, c.index}};
    EXPECT_EQ(mesh.hasValidInput(), c.valid);
  }
}

TEST(HasValidInput, HoldsTheMeshSizeLimits) {
  CompactMesh mesh;
  mesh.points.resize(3000000);
  mesh.faces = {{0, 1, 2}};
  EXPECT_TRUE(mesh.hasValidInput());
  mesh.points.emplace_back();
  EXPECT_FALSE(mesh.hasValidInput());
  mesh.points.resize(3);
  mesh.faces.resize(1000000, CompactFace{0, 1, 2});
  EXPECT_TRUE(mesh.hasValidInput());
  mesh.faces.push_back(CompactFace{0, 1, 2});
  EXPECT_FALSE(mesh.hasValidInput());
}

TEST(IsOrientedManifold, CountsDirectedAndUndirectedEdges) {
  struct Case {
    const char* name;
    std::vector<CompactFace> faces;
    bool result;
  };
  const Case cases[] = {
      {"shared edge in opposite directions", {{0, 1, 2}, {2, 1, 3}}, true},
      {"shared edge in the same direction", {{0, 1, 2}, {1, 2, 3}}, false},
      {"three faces on one edge", {{0, 1, 2}, {1, 0, 3}, {1, 0, 4}}, false},
      {"single triangle", {{0, 1, 2}}, true},
      {"face with two equal indices", {{0, 1, 1}}, false},
      {"no faces", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompactMesh mesh;
    mesh.points.resize(5);
    mesh.faces = c.faces;
    EXPECT_EQ(mesh.isOrientedManifold(), c.result);
  }
  EXPECT_TRUE(toCompact(cubeMesh()).isOrientedManifold());
}

TEST(OrientMeshShells, OrientsOrLeavesTheOutputAlone) {
  Mesh repeated = cubeMesh();
  repeated.faces.push_back(test::flipped(repeated.faces[3]));
  Mesh threeOnEdge;
  threeOnEdge.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
  threeOnEdge.faces = {{0, 1, 2}, {1, 0, 3}, {1, 0, 4}};
  Mesh nanPoint = cubeMesh();
  nanPoint.points[2].y = kNaN;

  struct Case {
    const char* name;
    Mesh candidate;
    const char* message;
  };
  const Case failures[] = {
      {"repeated face", repeated, "duplicate mesh face"},
      {"non-finite point", nanPoint, "non-finite mesh point"},
      {"Moebius band", moebiusBand(), "mesh orientation topology rejected"},
      {"three faces on one edge", threeOnEdge, "mesh orientation topology rejected"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    Mesh output = tetrahedron(0.0);
    const MeshCheckResult result = orientMeshShells(c.candidate, output);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, c.message);
    EXPECT_FALSE(result.materialVolume.has_value());
    EXPECT_EQ(faceList(output.faces), faceList(tetrahedron(0.0).faces));
    EXPECT_EQ(output.points.size(), 4u);
  }

  Mesh output = tetrahedron(0.0);
  const MeshCheckResult result = orientMeshShells(flippedMesh(cubeMesh()), output);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_TRUE(result.message.empty());
  EXPECT_EQ(faceList(output.faces), faceList(cubeMesh().faces));
  EXPECT_EQ(output.points.size(), 8u);
  testing::expectClosedManifold(output);
  EXPECT_GT(test::signedVolume(output), 0.0);
}

}  // namespace
}  // namespace veltis
