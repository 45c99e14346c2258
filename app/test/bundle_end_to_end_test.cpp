// Both programs on small generated parts: every bundle published in full and each artifact
// decided as the part calls for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/test/bundle_cases.h"
#include "app/test/bundle_fixtures.h"

namespace veltis::testing {
namespace {

namespace fs = std::filesystem;

// A repaired or partly analysed part publishes a partial bundle.
void expectPublished(const PublishedRun& run) {
  EXPECT_TRUE(run.process.exitCode == 0 || run.process.exitCode == 3) << run.process.exitCode;
}

// The base case with exact numbers: a cube of 12 triangles, closed and free of defects. Both modes
// share the mesh and edge checks; the volume mode then stops after confirming that the
// analyse-only artifacts name the profile as their reason.
void expectCube(const PublishedRun& run, const BundleProgram& program) {
  EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
  ASSERT_TRUE(run.manifest.is_object());
  // Update both counts whenever an artifact gains or loses a document or buffer; checkBundle
  // compares the list with the disk but knows no expected total.
  EXPECT_EQ(run.manifest["files"].size(), program.analyse ? 25u : 16u);
  for (const char* type : {"acceptedMesh", "analysisMesh", "topologyComponentIndex", "volumeIndex",
                           "shellComponentIndex", "boundaryEdge", "nmEdge"}) {
    EXPECT_EQ(run.status(type), "computed") << type;
  }
  // 12 triangles * 3 corners * 3 coordinates = 108, so corners are stored per triangle and not
  // shared.
  EXPECT_EQ(run.bufferCount("acceptedMesh", "positions"), 108);
  // A closed part still gets computed edge records: the buffer exists and is empty, which
  // bufferCount reports as 0 and not -1.
  EXPECT_EQ(run.bufferCount("boundaryEdge", "positions"), 0);
  EXPECT_EQ(run.bufferCount("nmEdge", "positions"), 0);
  for (const char* stl : {"acceptedMesh.stl", "analysisMesh.stl"}) {
    // 84 + 12 * 50 = 684 bytes.
    EXPECT_EQ(fs::file_size(run.out / "files" / stl), 684u);
  }
  EXPECT_EQ(run.status("selfIntersectionFace"), "skipped");
  EXPECT_EQ(run.reason("selfIntersectionFace"), "no_self_intersection");
  if (!program.analyse) {
    for (const char* type : {"thicknessGap", "undercut", "undercutSurface", "toolUnreachable",
                             "innerCorner", "sharpEdge"}) {
      EXPECT_EQ(run.reason(type), "profile_volume") << type;
    }
    return;
  }
  EXPECT_EQ(run.status("thicknessGap"), "computed");
  for (const char* name : {"thicknesses", "gaps", "thicknessComponentIds", "gapComponentIds"}) {
    // One value per triangle, 12 in all.
    EXPECT_EQ(run.bufferCount("thicknessGap", name), 12) << name;
  }
  EXPECT_EQ(run.status("undercut"), "computed");
  // Having no undercut is a computed result with zero points, while the artifacts further down
  // give a reason when they find nothing.
  EXPECT_EQ(run.document("undercut")["pointCount"], 0);
  // The whole object is compared, so an added key fails. Json is an ordered type, so the order of
  // the two keys counts as well. The outer parentheses keep the macro from splitting the braces at
  // their commas.
  EXPECT_EQ(run.artifact("undercut")["volumeMesh"],
            (Json{{"status", "omitted"}, {"reason", "volume_grid_boundary_unavailable"}}));
  EXPECT_EQ(run.status("undercutSurface"), "computed");
  EXPECT_EQ(run.reason("toolUnreachable"), "no_unreachable_volume");
  EXPECT_EQ(run.reason("innerCorner"), "no_inner_corners");
  EXPECT_EQ(run.reason("sharpEdge"), "no_sharp_edges");
}

void expectOpenSheet(const PublishedRun& run, const BundleProgram& program) {
  ASSERT_TRUE(run.manifest.is_object()) << run.process.exitCode << run.process.err;
  const Json& evidence = run.manifest["evidence"];
  EXPECT_EQ(evidence["repair"]["status"], "best_effort");
  EXPECT_EQ(run.status("boundaryEdge"), "computed");
  // The sheet is 10 squares a side, so its rim has 4 * 10 = 40 edges, each stored as two end
  // points of three coordinates: 240 values.
  EXPECT_EQ(evidence["topology"]["boundaryEdgeCount"], 40);
  EXPECT_EQ(run.bufferCount("boundaryEdge", "positions"), 6 * 40);
  // Whether the volume grid meets open lines is read from the evidence, so the toolUnreachable
  // check applies only when the grid reports some.
  if (program.analyse && evidence["volumeGrid"]["openLineCount"] != 0) {
    EXPECT_EQ(run.status("toolUnreachable"), "skipped");
    EXPECT_EQ(run.reason("toolUnreachable"), "open_mesh_boundary");
  }
}

void expectInterpenetrating(const PublishedRun& run, const BundleProgram&) {
  expectPublished(run);
  ASSERT_TRUE(run.manifest.is_object());
  EXPECT_EQ(run.status("selfIntersectionFace"), "computed");
  const Json document = run.document("selfIntersectionFace");
  // An unreadable document arrives as a discarded value; stopping here keeps the lookups below
  // from indexing it.
  ASSERT_TRUE(document.is_object());
  EXPECT_GT(document["vertexCount"].get<std::int64_t>(), 0);
  // Three coordinates per vertex tie the buffer's length to the count in the document.
  EXPECT_EQ(run.bufferCount("selfIntersectionFace", "vertices"),
            3 * document["vertexCount"].get<std::int64_t>());
  EXPECT_EQ(run.artifact("selfIntersectionFace")["meshRef"], "files/acceptedMesh.json");
}

// A closed cube wound inconsistently: the final gate orients it and the whole part is measured.
void expectReorientedCube(const PublishedRun& run, const BundleProgram&) {
  EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
  ASSERT_TRUE(run.manifest.is_object());
  const Json& repair = run.manifest["evidence"]["repair"];
  // Turning faces round does not count as a repair: the status stays "unchanged" and the exit code
  // is 0.
  EXPECT_EQ(repair["status"], "unchanged");
  EXPECT_EQ(repair["message"],
            "source required no resolver repair and passed the containment final gate");
  EXPECT_EQ(repair["finalGate"], "containment final gate accepted");
  // 20 mm cubed is 8000 cubic millimetres, reported as 8.0 cubic centimetres. Faces still wound
  // inward would subtract their share and miss this value.
  EXPECT_EQ(run.manifest["metrics"]["volume"]["value"], 8.0);
  EXPECT_EQ(run.manifest["evidence"]["topology"]["netVolume"], 8.0);
}

TEST(BundleEndToEnd, SmallPartsPublishCompleteBundles) {
  // The flipped cube has 6 sides * 4 squares * 2 triangles = 48 triangles, of which 16 are wound
  // inward.
  runBundleCases({
      {"10 mm cube", [] { return cubeStl(10.0); }, expectCube},
      {"open saddle sheet", [] { return saddleSheetStl(10); }, expectOpenSheet},
      {"two interpenetrating cubes", interpenetratingCubesStl, expectInterpenetrating},
      {"20 mm cube, 2 x 2 squares a side, every third face flipped",
       [] { return cubeWithFlippedFacesStl(20.0, 2, 3); }, expectReorientedCube},
  });
}

// The names are spelled as UTF-8 bytes, so the test does not depend on the encoding the compiler
// assumes for the source. The input lies in a subfolder, yet the manifest must give the bare file
// name. The output path is two levels deep and its parent is not created by the test, so the
// program has to make both.
TEST(BundleEndToEnd, HangulPathsInAndOut) {
  const auto expectNamedCube = [](const PublishedRun& run, const BundleProgram& program) {
    expectCube(run, program);
    EXPECT_EQ(run.manifest["source"]["fileName"], "\xEB\xB6\x80\xED\x92\x88.stl");
  };
  runBundleCases({{"10 mm cube", [] { return cubeStl(10.0); }, expectNamedCube}},
                 fs::u8path("\xED\x85\x8C\xEC\x8A\xA4\xED\x8A\xB8/\xEB\xB6\x80\xED\x92\x88.stl"),
                 fs::u8path("\xEA\xB2\xB0\xEA\xB3\xBC/\xEB\xAC\xB6\xEC\x9D\x8C"));
}

}  // namespace
}  // namespace veltis::testing
