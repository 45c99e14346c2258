// Both programs on large parts and on every file of the shared STL corpus: artifacts too large
// for a bundle file are left out with a reason, and the bundle is still published.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "app/test/bundle_cases.h"
#include "app/test/bundle_fixtures.h"
#include "testing/temp_dir.h"

namespace veltis::testing {
namespace {

namespace fs = std::filesystem;

// Code 3 counts as success here: the bundle was published, but its status is "partial".
void expectPublishedNeverFailed(const PublishedRun& run) {
  EXPECT_TRUE(run.process.exitCode == 0 || run.process.exitCode == 3)
      << run.process.exitCode << " " << run.process.err;
}

void expectHollow(const PublishedRun& run, const BundleProgram& program) {
  expectPublishedNeverFailed(run);
  ASSERT_TRUE(run.manifest.is_object());
  // The volume mode computes neither undercut nor toolUnreachable, so a clean exit is all that is
  // asked of it.
  if (!program.analyse) {
    EXPECT_EQ(run.process.exitCode, 0);
    return;
  }
  // 6,028,568 undercut cells would need a 72 MB positions buffer.
  EXPECT_EQ(run.status("undercut"), "skipped");
  EXPECT_EQ(run.reason("undercut"), "artifact_too_large");
  // A skipped record must not leave its document behind.
  EXPECT_FALSE(fs::exists(run.out / "files" / "undercut.json"));
  EXPECT_EQ(run.status("toolUnreachable"), "computed");
  // This artifact fits: 589,704 values of 4 bytes make a buffer of 2,358,816 bytes.
  EXPECT_EQ(run.bufferCount("toolUnreachable", "positions"), 589704);
}

// The vent changes the geometry, so the exact toolUnreachable count of the closed cube is not
// expected here, only the same decisions.
void expectVented(const PublishedRun& run, const BundleProgram& program) {
  expectPublishedNeverFailed(run);
  ASSERT_TRUE(run.manifest.is_object());
  if (!program.analyse) return;
  EXPECT_EQ(run.reason("undercut"), "artifact_too_large");
  EXPECT_EQ(run.status("toolUnreachable"), "computed");
}

// The JSON records of both meshes and the per-mesh index artifacts are too large, yet the STL
// copies of the meshes are still published. The checks cover both halves, then the records that
// depend on the dropped meshes.
void expectSphere(const PublishedRun& run, const BundleProgram& program) {
  expectPublishedNeverFailed(run);
  ASSERT_TRUE(run.manifest.is_object());
  for (const char* type : {"acceptedMesh", "analysisMesh", "topologyComponentIndex", "volumeIndex",
                           "shellComponentIndex"}) {
    EXPECT_EQ(run.status(type), "skipped") << type;
    EXPECT_EQ(run.reason(type), "artifact_too_large") << type;
  }
  // Counting the matches makes the test fail when a copy is absent; the checks inside the loop
  // alone would pass without ever running.
  int copies = 0;
  for (const Json& file : run.manifest["files"]) {
    if (file["path"] == "files/acceptedMesh.stl" || file["path"] == "files/analysisMesh.stl") {
      ++copies;
      // A binary STL has an 84-byte head and 50 bytes per triangle: 84 + 50 * 1,000,000 =
      // 50,000,084, which stays below the 50 MiB (52,428,800 bytes) input limit.
      EXPECT_EQ(file["bytes"], 50000084u);
      EXPECT_EQ(file["kind"], "sourceMesh");
    }
  }
  EXPECT_EQ(copies, 2);
  // Values drawn on a mesh the bundle does not hold are left out with the mesh's reason.
  for (const char* type : {"boundaryEdge", "nmEdge"}) {
    EXPECT_EQ(run.status(type), "unavailable") << type;
    EXPECT_EQ(run.reason(type), "accepted_mesh_unavailable") << type;
  }
  if (program.analyse) {
    EXPECT_EQ(run.status("thicknessGap"), "unavailable");
    // thicknessGap depends on the analysis mesh, the two edge artifacts on the accepted mesh,
    // hence the different reasons.
    EXPECT_EQ(run.reason("thicknessGap"), "analysis_mesh_unavailable");
    EXPECT_FALSE(fs::exists(run.out / "files" / "thicknessGap.json"));
  }
}

TEST(BundleEndToEndSlow, LargePartsLeaveOutWhatDoesNotFit) {
  // The sphere's arguments give 1000 * (501 - 1) * 2 = 1,000,000 triangles.
  runBundleCases({
      {"100 mm hollow cube, 2 mm walls", [] { return hollowCubeStl(100.0, 2.0, false); },
       expectHollow},
      {"the same with a 2 mm vent", [] { return hollowCubeStl(100.0, 2.0, true); }, expectVented},
      {"sphere of 1,000,000 triangles", [] { return sphereStl(1000, 501); }, expectSphere},
  });
}

// Every part of the corpus: a published bundle that checks out, or a rejection with one message
// line and no bundle.
TEST(BundleEndToEndSlow, EveryCorpusFileIsPublishedOrRejected) {
  fs::path corpus;
  // Climbs from the source directory towards the root and takes the nearest shared/corpus. The
  // error code keeps an unreadable directory from throwing, and the root, which is its own parent,
  // ends the walk.
  for (fs::path p = VELTIS_SOURCE_DIR; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (fs::is_directory(p / "shared" / "corpus", ec)) {
      corpus = p / "shared" / "corpus";
      break;
    }
    if (p == p.parent_path()) break;
  }
  if (corpus.empty()) GTEST_SKIP() << "shared STL corpus not found beside the source tree";
  int files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    const std::string name = entry.path().filename().u8string();
    // The comparison is case-sensitive, so a file ending in ".STL" is passed over.
    if (entry.path().extension() != ".stl") continue;
    ++files;
    for (const BundleProgram& program : kBundlePrograms) {
      SCOPED_TRACE(name + ", " + program.toolName);
      // A fresh directory for each program: after a rejection, a manifest.json found there could
      // only come from this very run.
      const TempDir temp;
      const PublishedRun run = runAndCheckBundle(program.path, entry.path(), temp.path() / "out");
      if (run.process.exitCode == 2) {
        EXPECT_EQ(run.process.out, "");
        // Position 0 means the message starts with the tool's name.
        EXPECT_EQ(run.process.err.find(std::string(program.toolName) + ": "), 0u);
        EXPECT_EQ(run.process.err.back(), '\n');
        EXPECT_FALSE(fs::exists(temp.path() / "out" / "manifest.json"));
      } else {
        EXPECT_TRUE(run.process.exitCode == 0 || run.process.exitCode == 3)
            << run.process.exitCode << " " << run.process.err;
        EXPECT_TRUE(run.manifest.is_object());
      }
    }
  }
  // A corpus directory without a matching file fails instead of passing with nothing tested.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace veltis::testing
