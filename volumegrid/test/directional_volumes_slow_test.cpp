#include <gtest/gtest.h>

#include "testing/mesh_fixtures.h"
#include "volumegrid/test/directional_run.h"
#include "volumegrid/test/grid_fixtures.h"
#include "volumegrid/volume_grid.h"

namespace veltis {
namespace {

using testing::Fallback;
using testing::run;

TEST(DirectionalVolumes, StackedPlatesStopAtTheCrossingBudget) {
  // Thin plates stacked in a 100 mm cube: every z column crosses each of them twice.
  Mesh plates;
  const int count = 20000;
  const double pitch = 100.0 / count;
  for (int i = 0; i < count; ++i) {
    testing::appendMesh(plates,
                        testing::boxMesh({0, 0, i * pitch}, {100, 100, i * pitch + pitch / 2}));
  }
  const Fallback f = run(plates, DirectionalVolumeOptions{});
  EXPECT_FALSE(f.outcome.ok);
  EXPECT_EQ(f.outcome.message, "directional volume crossing budget exceeded");
}

}  // namespace
}  // namespace veltis

namespace veltis {
namespace {

TEST(VolumeGridUndercut, HollowHundredMillimetreCube) {
  // 2 mm walls on 192 cells of 100/192 mm: the void is cells 4..187; those of them more than one
  // mean cell from the walls, 5..186, are undercut.
  FrameMesh mesh = testing::boxMesh(100, 100, 100);
  const double lo[3] = {2, 2, 2}, hi[3] = {98, 98, 98};
  testing::appendBox(mesh, lo, hi, /*inward=*/true);
  StageOutcome outcome;
  VolumeGridResult r;
  (void)computeVolumeGrid(outcome, mesh, testing::boundsOf(mesh), VolumeGridOptions{}, r);
  ASSERT_TRUE(outcome.ok) << outcome.message;
  ASSERT_EQ(r.gridDim, (std::array<std::int32_t, 3>{192, 192, 192}));
  EXPECT_EQ(r.undercutCellCount, 6028568u);
  EXPECT_EQ(r.undercutMin, (std::array<std::int32_t, 3>{5, 5, 5}));
  EXPECT_EQ(r.undercutMax, (std::array<std::int32_t, 3>{186, 186, 186}));
  const double cellVolume = r.cellSize[0] * r.cellSize[1] * r.cellSize[2] / 1000.0;
  EXPECT_DOUBLE_EQ(r.undercutVol, 6028568.0 * cellVolume);
  // Enclosed: every undercut cell stays out of the tool's reach.
  EXPECT_DOUBLE_EQ(r.toolUnreachableVol, r.undercutVol);
}

}  // namespace
}  // namespace veltis
