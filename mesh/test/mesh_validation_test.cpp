/*
 * Runs small meshes through the basic and strict checks and compares the exact messages, then
 * probes the size limits, the degenerate-triangle test at extreme coordinates, and the loading of
 * an STL file into a model. Table rows share one set of eight points and differ mainly in their
 * faces, so an expected message can be traced to a single defect. The loading test keeps one model
 * throughout: its later assertions rely on the state left by the first, successful load.
 */
#include "mesh/mesh_validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "mesh/source_loading.h"
#include "mesh/stl_reader.h"
#include "testing/stl_builder.h"
#include "testing/temp_dir.h"

namespace veltis {
namespace {

const double kInf = std::numeric_limits<double>::infinity();

// Eight points in general position, so that any three of them form a proper triangle.
Mesh pointsOnly() {
  Mesh m;
  for (int i = 0; i < 8; ++i) {
    const double t = i;
    // The curve (t, t^2, t^3) meets no straight line in three points, so a face over distinct
    // indices cannot be degenerate by accident.
    m.points.push_back({t, t * t, t * t * t});
  }
  return m;
}

Mesh withFaces(std::vector<Face> faces) {
  Mesh m = pointsOnly();
  m.faces = std::move(faces);
  return m;
}

TEST(MeshValidationTest, BasicAndStrictChecks) {
  Mesh infiniteUnreferenced = withFaces({{0, 1, 2}});
  // No face uses point 7, so this row shows that the scan for non-finite values covers
  // unreferenced points as well.
  infiniteUnreferenced.points[7].z = kInf;
  Mesh nanPoint = withFaces({{0, 1, 2}});
  nanPoint.points[1].x = std::nan("");
  Mesh collinear{{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {{0, 1, 2}}};
  // The cross product is (0, 0, 1e-300). Its square, 1e-600, is zero in double, yet strict must
  // accept the face.
  Mesh thin{{{0, 0, 0}, {1, 0, 0}, {0.5, 1e-300, 0}}, {{0, 1, 2}}};
  // Face 5 degenerate (collinear points 0, 1 and 8), face 7 repeating a vertex.
  Mesh degenerateFirst = withFaces(
      {{0, 1, 2}, {0, 1, 3}, {0, 1, 4}, {0, 1, 5}, {0, 1, 6}, {0, 1, 8}, {1, 2, 3}, {2, 2, 3}});
  // The new point gets index 8; with point 1 moved to z = 0, points 0, 1 and 8 lie on the line x =
  // y. The expected message is the one for face 5, so the earlier face decides even though face 7
  // fails a different test.
  degenerateFirst.points.push_back({2, 2, 0});
  degenerateFirst.points[1] = {1, 1, 0};
  degenerateFirst.points[0] = {0, 0, 0};

  struct Case {
    const char* name;
    Mesh mesh;
    // An empty string means the check passes. Basic lets repeated indices, repeated faces and flat
    // faces through; strict reports them.
    const char* basic;
    const char* strict;
  };
  const Case cases[] = {
      {"points without faces", pointsOnly(), "empty mesh", "empty mesh"},
      {"faces without points", Mesh{{}, {{0, 1, 2}}}, "empty mesh", "empty mesh"},
      {"unreferenced infinite point", infiniteUnreferenced, "non-finite mesh point",
       "non-finite mesh point"},
      {"NaN point", nanPoint, "non-finite mesh point", "non-finite mesh point"},
      {"index equal to the point count", withFaces({{0, 1, 2}, {0, 8, 1}}),
       "mesh face index out of range", "mesh face index out of range"},
      {"repeated index", withFaces({{0, 0, 1}}), "", "mesh face has duplicate index"},
      {"same face reversed", withFaces({{0, 1, 2}, {3, 4, 5}, {2, 1, 0}}), "",
       "duplicate mesh face"},
      {"same face rotated", withFaces({{0, 1, 2}, {1, 2, 0}}), "", "duplicate mesh face"},
      {"collinear points", collinear, "", "degenerate mesh face"},
      {"thin triangle off the line", thin, "", ""},
      {"degenerate before repeated index", degenerateFirst, "", "degenerate mesh face"},
      {"proper faces", withFaces({{0, 1, 2}, {0, 2, 3}, {0, 1, 3}, {1, 2, 3}}), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MeshCheckResult basic = validateMeshBasic(c.mesh);
    EXPECT_EQ(basic.message, c.basic);
    EXPECT_EQ(basic.ok, std::string(c.basic).empty());
    const MeshCheckResult strict = validateMeshStrict(c.mesh);
    EXPECT_EQ(strict.message, c.strict);
    EXPECT_EQ(strict.ok, std::string(c.strict).empty());
    // Strict validation leaves the volume unset even for meshes it accepts.
    EXPECT_FALSE(strict.materialVolume.has_value());
  }
}

TEST(MeshValidationTest, SizeLimitComesBeforeThePoints) {
  Mesh mesh;
  // Both counts sit exactly on their limits, which are still allowed.
  mesh.points.assign(kMeshPointLimit, Point3{});
  mesh.faces.assign(kMeshFaceLimit, Face{0, 1, 2});
  EXPECT_TRUE(validateMeshBasic(mesh).ok);
  // This point breaks two rules at once; the message shows which is tested first.
  mesh.points.push_back({kInf, 0, 0});
  EXPECT_EQ(validateMeshBasic(mesh).message, "mesh size limit exceeded");
  mesh.points.pop_back();
  mesh.points[0].x = kInf;
  mesh.faces.push_back({0, 1, 2});
  EXPECT_EQ(validateMeshBasic(mesh).message, "mesh size limit exceeded");
}

TEST(MeshValidationTest, NonDegenerateTriangleInExtendedPrecision) {
  // With legs of 1e300 the cross product is already 1e600 and its square 1e1200, while double ends
  // near 1.8e308.
  const double big = 1e300;
  const double tiny = 1e-300;
  struct Case {
    const char* name;
    Point3 a, b, c;
    bool expected;
  };
  const Case cases[] = {
      {"unit", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, true},
      // In double the squared cross product under- or overflows; in extended precision it does not.
      {"tiny", {0, 0, 0}, {tiny, 0, 0}, {0, tiny, 0}, true},
      {"huge", {0, 0, 0}, {big, 0, 0}, {0, big, 0}, true},
      {"collinear", {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, false},
      {"two equal corners", {1, 2, 3}, {1, 2, 3}, {4, 5, 6}, false},
      {"NaN", {0, 0, 0}, {std::nan(""), 0, 0}, {0, 1, 0}, false},
      {"infinite", {0, 0, 0}, {kInf, 0, 0}, {0, 1, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isNonDegenerateTriangle(c.a, c.b, c.c), c.expected);
  }
}

TEST(SourceLoadingTest, LoadStoresTheSourceOrLeavesTheModel) {
  const testing::TempDir dir;
  const std::filesystem::path good = dir.path() / std::filesystem::u8path(u8"부품.stl");
  testing::writeBytes(good, testing::binaryStl(testing::cubeTriangles()));
  const std::filesystem::path bad = dir.path() / "bad.stl";
  // This file opens but holds no facets, so its message must differ from that of the missing file.
  testing::writeBytes(bad, "solid\nendsolid\n");

  MeshModel model;
  MeshLoadResult r = loadSourceMesh(model, good, 1e-5);
  ASSERT_EQ(r.status, MeshLoadStatus::loaded) << r.message;
  EXPECT_TRUE(r.message.empty());
  EXPECT_EQ(model.source.points.size(), 8u);
  EXPECT_EQ(model.source.faces.size(), 12u);
  EXPECT_EQ(model.sourceIdentity, (MeshIdentity{1, 1}));
  EXPECT_EQ(model.status.sourceIdentity, (MeshIdentity{1, 1}));
  EXPECT_EQ(model.status.acceptedIdentity, (MeshIdentity{0, 0}));
  EXPECT_TRUE(model.status.meshChanged);
  EXPECT_FALSE(model.status.finalGateAccepted);
  EXPECT_FALSE(model.status.acceptedVolume.has_value());
  EXPECT_EQ(model.status.message, "source loaded; accepted and metric state await repair gates");

  for (const std::filesystem::path& path : {bad, dir.path() / "missing.stl"}) {
    SCOPED_TRACE(path.string());
    r = loadSourceMesh(model, path, 1e-5);
    EXPECT_EQ(r.status, MeshLoadStatus::rejected);
    EXPECT_EQ(r.message, path == bad ? "STL has no valid triangles" : "failed to open STL");
    // A failed load clears the message of the earlier success but keeps the source, its identity
    // and the next serial, so a rejected file uses up no number.
    EXPECT_TRUE(model.status.message.empty());
    EXPECT_FALSE(model.status.meshChanged);
    EXPECT_EQ(model.sourceIdentity, (MeshIdentity{1, 1}));
    EXPECT_EQ(model.source.faces.size(), 12u);
    EXPECT_EQ(model.nextSerial, 2u);
  }
}

}  // namespace
}  // namespace veltis
