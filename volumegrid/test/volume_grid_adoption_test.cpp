/*
 * Runs volume-grid adoption on small box meshes and checks which inputs are refused, with which
 * message, and what an adopted grid passes on to the record made from it. The table cases start
 * from a 10 mm cube in an identity frame and change one aspect of it, so a message can be tied to
 * that change. Calls made through the shared helper also check that the stage outcome and the
 * adoption record agree.
 */
#include "volumegrid/volume_grid_adoption.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "volumegrid/test/grid_fixtures.h"

namespace veltis {
namespace {

// Row-major 3 x 4: each row holds three rotation terms and then its translation, so entries 3, 7
// and 11 shift the part.
constexpr FrameTransform kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// Members initialise in declaration order, so `mesh` must stay above `bounds`. A test that
// replaces the mesh afterwards has to refresh `bounds` itself.
struct Input {
  FrameMesh mesh = testing::boxMesh(10, 10, 10);
  Box bounds = testing::boundsOf(mesh);
  FrameTransform transform = kIdentity;
  VolumeGridOptions options;
};

std::string adopt(const Input& in, VolumeGridAdoption& adoption) {
  StageOutcome outcome;
  (void)adoptVolumeGrid(outcome, in.mesh, in.bounds, in.transform, true, in.options, adoption);
  EXPECT_EQ(outcome.ok, adoption.adopted);
  EXPECT_EQ(outcome.message, adoption.reason);
  EXPECT_EQ(adoption.available, adoption.adopted);
  return adoption.reason;
}

TEST(VolumeGridAdoption, RefusesInvalidInput) {
  const double theta = 0.3;
  struct Case {
    const char* name;
    std::function<void(Input&)> edit;
    const char* reason;
  };
  const Case cases[] = {
      {"reflection", [](Input& in) { in.transform[0] = -1; }, "invalid volume-grid input"},
      {"scaled by 1.001", [](Input& in) { in.transform[5] = 1.001; }, "invalid volume-grid input"},
      {"translation 1e71", [](Input& in) { in.transform[7] = 1e71; }, "invalid volume-grid input"},
      {"rotated frame with translation",
       [theta](Input& in) {
         // A proper rotation plus a shift is accepted, which shows that the transform refusals
         // above do not simply demand the identity.
         in.transform = {std::cos(theta),
                         -std::sin(theta),
                         0,
                         5,
                         std::sin(theta),
                         std::cos(theta),
                         0,
                         -3,
                         0,
                         0,
                         1,
                         2};
       },
       ""},
      {"index equal to the point count", [](Input& in) { in.mesh.faceIndices[4] = 8; },
       "invalid volume-grid input"},
      {"index list of 4 entries", [](Input& in) { in.mesh.faceIndices.resize(4); },
       "invalid volume-grid input"},
      {"no points", [](Input& in) { in.mesh.points.clear(); }, "invalid volume-grid input"},
      {"options", [](Input& in) { in.options.maxCellsPerAxis = 0; }, "invalid volume-grid input"},
      {"bounds not ordered", [](Input& in) { in.bounds.max[2] = in.bounds.min[2]; },
       "invalid volume-grid input"},
      {"116 mm cube",
       [](Input& in) {
         // The grid would have 204 cells per axis here, 8,489,664 in all.
         in.mesh = testing::boxMesh(116, 116, 116);
         in.bounds = testing::boundsOf(in.mesh);
       },
       "volume grid cell count exceeds limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Input in;
    c.edit(in);
    VolumeGridAdoption adoption;
    EXPECT_EQ(adopt(in, adoption), c.reason);
    // computeVolumeGrid still reports the grid size when it refuses the cell count, so adoption
    // must not let that partial result through.
    if (*c.reason != '\0') {
      EXPECT_EQ(adoption.grid.gridSize, 0.0);
      EXPECT_TRUE(adoption.grid.undercutBits.empty());
    }
  }

  // Within the 1e-8 slack of a small part.
  Input small;
  // The bounds are taken before the corner moves, so mesh and box disagree by 1e-9, then by about
  // 1.01e-7.
  small.mesh = testing::boxMesh(0.5, 0.5, 0.5);
  small.bounds = testing::boundsOf(small.mesh);
  small.mesh.points[7].x += 1e-9;
  VolumeGridAdoption adoption;
  EXPECT_EQ(adopt(small, adoption), "");
  // The record still holds the earlier success, so this call must overwrite it.
  small.mesh.points[7].x += 1e-7;
  EXPECT_EQ(adopt(small, adoption), "invalid volume-grid input");

  StageOutcome outcome;
  // The input is unchanged and only the flag is false, so the flag alone causes the refusal. The
  // helper cannot be used because it passes true.
  const Input in;
  (void)adoptVolumeGrid(outcome, in.mesh, in.bounds, in.transform, false, in.options, adoption);
  EXPECT_EQ(outcome.message, "closed valid mesh required for volume-grid adoption");
}

TEST(VolumeGridAdoption, AdoptedGridAndItsWriterRecord) {
  // A hollow cube: an enclosed undercut void with a surface.
  Input in;
  in.mesh = testing::boxMesh(20, 20, 20);
  const double lo[3] = {2, 2, 2}, hi[3] = {18, 18, 18};
  testing::appendBox(in.mesh, lo, hi, /*inward=*/true);
  in.bounds = testing::boundsOf(in.mesh);
  // A quarter turn about z: x' = y, y' = -x, z' = z.
  in.transform = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0};
  // Without this request there would be no undercut surface for the mesh checks below.
  in.options.undercutSurface = true;
  VolumeGridAdoption adoption;
  ASSERT_EQ(adopt(in, adoption), "");
  EXPECT_TRUE(adoption.adopted);
  EXPECT_EQ(adoption.grid.analysisToDisplayTransform, in.transform);

  const VolumeGrid grid = makeVolumeGrid(adoption.grid);
  // The record's origin is the first sample point, inside the first cell, while surface corners
  // are counted from the grid's own origin.
  EXPECT_EQ(grid.gridOrigin, adoption.grid.sampleOrigin);
  EXPECT_EQ(grid.gridCellSize, adoption.grid.cellSize);
  EXPECT_TRUE(grid.faceFrameGrid);
  EXPECT_EQ(grid.undercutCellCount, adoption.grid.undercutCellCount);
  EXPECT_GT(grid.undercutVol, 0.0);
  for (std::size_t d = 0; d < 6; ++d) {
    EXPECT_EQ(grid.cavityVol[d], 0.0);
    EXPECT_EQ(grid.processVol[d], 0.0);
  }
  EXPECT_EQ(grid.processDirectionCount, 2u);
  ASSERT_TRUE(grid.hasVolumeMesh());
  // Display coordinates went through the transform: x' = y.
  const ClassSurface& s = adoption.grid.classSurfaces[6];
  EXPECT_DOUBLE_EQ(grid.volumeMeshPositions[0],
                   adoption.grid.origin[1] + s.corners[1] * adoption.grid.cellSize[1]);

  // Two boxes of 12 triangles and 8 points each; face 1 starts at flat index 3.
  const Mesh copy = copyGridMesh(in.mesh);
  ASSERT_EQ(copy.faces.size(), 24u);
  EXPECT_EQ(copy.faces[1].a, in.mesh.faceIndices[3]);
  EXPECT_EQ(copy.points.size(), 16u);
}

}  // namespace
}  // namespace veltis
