// The volume artifacts of a full-size voxel grid: a closed 100 mm cube with 2 mm walls.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "artifacts/tool_unreachable_artifact.h"
#include "artifacts/undercut_artifacts.h"
#include "testing/file_bytes.h"
#include "testing/temp_dir.h"
#include "volumegrid/test/grid_fixtures.h"
#include "volumegrid/volume_grid_adoption.h"

namespace veltis {
namespace {

namespace fs = std::filesystem;

// Builds a hollow cube mesh, turns it into a voxel grid and publishes two point clouds from that
// one grid. The first publication fits and is checked through its JSON text and the byte size of
// its buffer, while the second must throw for size and leave its directory empty. The grid
// assertions come first because the expected point counts follow from the grid's dimensions.
TEST(VolumeArtifactsSlow, HollowCubeOfTheAnalyseMode) {
  FrameMesh mesh;
  const double lo[3] = {0, 0, 0};
  const double hi[3] = {100, 100, 100};
  const double cavityLo[3] = {2, 2, 2};
  const double cavityHi[3] = {98, 98, 98};
  testing::appendBox(mesh, lo, hi);
  testing::appendBox(mesh, cavityLo, cavityHi, true);
  VolumeGridOptions options;  // the analyse mode's switches
  options.toolUnreachableCells = true;
  options.undercutSurface = true;
  VolumeGridAdoption adoption;
  StageOutcome outcome;
  outcome = adoptVolumeGrid(outcome, mesh, testing::boundsOf(mesh), kIdentityTransform3x4, true,
                            options, adoption);
  ASSERT_TRUE(outcome.ok) << outcome.message;
  // 192 cells of 100/192 mm: 184^3 cavity cells, less the layer next to the walls.
  ASSERT_EQ(adoption.grid.gridDim[0], 192);
  ASSERT_EQ(adoption.grid.undercutCellCount, 182u * 182u * 182u);

  testing::TempDir dir;
  PointCloudArtifactRequest tool;
  tool.path = (dir.path() / "toolUnreachable.json").u8string();
  tool.meshRef = "files/analysisMesh.json";
  tool.positions = {(dir.path() / "toolUnreachable.positions.f32.bin").u8string(),
                    "files/toolUnreachable.positions.f32.bin"};
  EXPECT_FALSE(publishToolUnreachableArtifact(adoption.grid, tool));
  const std::string doc = testing::readFileBytes(dir.path() / "toolUnreachable.json");
  // The shell is the outer layer of the 182-cell cube: 182^3 - 180^3 = 196,568 points. The
  // descriptor counts floats, three per point, hence 589,704, and each point takes 12 bytes on
  // disk.
  EXPECT_NE(doc.find("\"count\":589704}},\"pointCount\":196568,"), std::string::npos);
  EXPECT_EQ(fs::file_size(dir.path() / "toolUnreachable.positions.f32.bin"), 196568u * 12u);

  // 6,028,568 undercut points need 72,342,816 bytes of positions: refused, nothing written.
  const VolumeGrid grid = makeVolumeGrid(adoption.grid);
  // A directory of its own lets the emptiness check below see leftovers of the refused publication
  // alone, since the first directory already holds the tool-unreachable files.
  testing::TempDir undercutDir;
  PointCloudArtifactRequest undercut;
  undercut.path = (undercutDir.path() / "undercut.json").u8string();
  undercut.meshRef = "files/analysisMesh.json";
  undercut.positions = {(undercutDir.path() / "undercut.positions.f32.bin").u8string(),
                        "files/undercut.positions.f32.bin"};
  EXPECT_THROW(publishUndercutArtifact(grid, undercut), ArtifactTooLargeError);
  EXPECT_TRUE(fs::is_empty(undercutDir.path()));
}

}  // namespace
}  // namespace veltis
