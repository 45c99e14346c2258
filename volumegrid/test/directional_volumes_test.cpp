#include "volumegrid/directional_volumes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "testing/mesh_fixtures.h"
#include "volumegrid/test/directional_run.h"

namespace veltis {
namespace {

using testing::Fallback;
using testing::kIdentityAxes;
using testing::run;

TEST(DirectionalVolumes, LatticeAndFailures) {
  DirectionalVolumeOptions options;
  const Fallback bar = run(testing::boxMesh({0, 0, 0}, {400, 10, 10}), options);
  ASSERT_TRUE(bar.outcome.ok) << bar.outcome.message;
  EXPECT_EQ(bar.volumes.gridSize, 1.0);
  EXPECT_EQ(bar.volumes.gridDim, (std::array<std::int32_t, 3>{401, 11, 11}));
  EXPECT_EQ(bar.volumes.gridCellSize, (std::array<double, 3>{0, 0, 0}));

  // The frame axes become the columns of the display transform.
  const FrameAxes turned = {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}};
  const Fallback rotated = run(testing::cubeMesh(), options, turned);
  ASSERT_TRUE(rotated.outcome.ok);
  EXPECT_EQ(rotated.volumes.gridToDisplayTransform,
            (std::array<double, 12>{0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0}));

  TriangleBvh empty;
  const Mesh cube = testing::cubeMesh();
  StageOutcome outcome;
  DirectionalVolumes out;
  const std::array<double, 3> lo = {0, 0, 0}, hi = {10, 10, 10}, flat = {10, 10, 0};
  (void)computeDirectionalVolumes(outcome, empty, cube.points, {}, kIdentityAxes, lo, hi, options,
                                  out);
  EXPECT_EQ(outcome.message, "no faces");
  (void)computeDirectionalVolumes(outcome, empty, cube.points, cube.faces, kIdentityAxes, lo, hi,
                                  options, out);
  EXPECT_EQ(outcome.message, "bvh not built");
  TriangleBvh bvh;
  bvh.build(cube.points, cube.faces);
  (void)computeDirectionalVolumes(outcome, bvh, cube.points, cube.faces, kIdentityAxes, lo, flat,
                                  options, out);
  EXPECT_EQ(outcome.message, "degenerate bounding box");
  DirectionalVolumeOptions tiny;
  tiny.cellSize = 1e-4;
  const std::array<double, 3> unit = {1, 1, 1};
  (void)computeDirectionalVolumes(outcome, bvh, cube.points, cube.faces, kIdentityAxes, lo, unit,
                                  tiny, out);
  EXPECT_EQ(outcome.message, "grid size collapsed to zero");
  EXPECT_EQ(out.gridSize, 0.0);
  EXPECT_EQ(out.gridDim, (std::array<std::int32_t, 3>{0, 0, 0}));
}

TEST(DirectionalVolumes, ColumnVolumes) {
  DirectionalVolumeOptions options;
  options.cellSize = 0.5;
  const Mesh offLattice = testing::boxMesh({0.3, 0.3, 0.3}, {10.3, 10.3, 10.3});
  const Fallback loose = run(offLattice, options);
  options.trimColumnsToBox = true;
  const Fallback trimmed = run(offLattice, options);
  ASSERT_TRUE(loose.outcome.ok && trimmed.outcome.ok);
  for (std::size_t d = 0; d < 6; ++d) {
    SCOPED_TRACE(d);
    EXPECT_NEAR(trimmed.volumes.cavityVol[d], 0.0, 1e-9);
    EXPECT_NEAR(trimmed.volumes.supportVol[d], 0.0, 1e-9);
    // Without trimming the one to two spacings before the bound count.
    EXPECT_GT(loose.volumes.cavityVol[d], 0.0);
  }

  // Columns through the ring's hole miss it: counted once per axis after the halving.
  options.trimColumnsToBox = false;
  options.cellSize = 0.26;
  const Fallback ring = run(testing::ringMesh(), options);
  ASSERT_TRUE(ring.outcome.ok);
  const double missing = 38.0 * 38.0;  // multiples of 0.26 strictly inside (10, 20)
  EXPECT_NEAR(ring.volumes.penetrateVol[2], missing * 10.0 * 0.26 * 0.26 / 1000.0, 1e-9);
  EXPECT_EQ(ring.volumes.penetrateVol[0], 0.0);
}

TEST(DirectionalVolumes, ProcessAndUndercut) {
  DirectionalVolumeOptions options;
  options.cellSize = 0.25;
  const Fallback nested = run(testing::nestedCubeMesh(), options);
  ASSERT_TRUE(nested.outcome.ok) << nested.outcome.message;
  // The enclosed void is undercut where it keeps a cell from the material.
  EXPECT_GT(nested.volumes.undercutVol, 0.05);
  EXPECT_LT(nested.volumes.undercutVol, 0.125);
  EXPECT_EQ(nested.volumes.undercutCellCount,
            static_cast<std::uint32_t>(
                std::lround(nested.volumes.undercutVol / (0.25 * 0.25 * 0.25 / 1000.0))));
  EXPECT_GE(nested.volumes.undercutMin[0], 10);
  EXPECT_LE(nested.volumes.undercutMax[0], 30);
  EXPECT_EQ(nested.volumes.voxelTotal, nested.volumes.undercutCellCount);
  EXPECT_EQ(nested.volumes.voxelStride, 1u);

  options.voxelSampleLimit = 100;
  EXPECT_EQ(run(testing::nestedCubeMesh(), options).volumes.voxelStride,
            (nested.volumes.voxelTotal + 99) / 100);

  options.processVolumes = false;
  const Fallback noProcess = run(testing::nestedCubeMesh(), options);
  EXPECT_EQ(noProcess.volumes.undercutVol, 0.0);
  EXPECT_EQ(noProcess.volumes.processDirectionCount, 2u);
  for (const double v : noProcess.volumes.processVol) EXPECT_EQ(v, 0.0);
}

TEST(DirectionalVolumes, UndercutCountAndBoundsWithoutVoxels) {
  DirectionalVolumeOptions options;
  options.cellSize = 0.25;
  const Fallback both = run(testing::nestedCubeMesh(), options);
  options.undercutVoxels = false;
  const Fallback volumeOnly = run(testing::nestedCubeMesh(), options);
  ASSERT_TRUE(both.outcome.ok && volumeOnly.outcome.ok);
  ASSERT_GT(both.volumes.undercutCellCount, 0u);
  // The count and the bounds describe the undercut cells either way; only the bits and the
  // voxel totals belong to the voxel sample.
  EXPECT_EQ(volumeOnly.volumes.undercutVol, both.volumes.undercutVol);
  EXPECT_EQ(volumeOnly.volumes.undercutCellCount, both.volumes.undercutCellCount);
  EXPECT_EQ(volumeOnly.volumes.undercutMin, both.volumes.undercutMin);
  EXPECT_EQ(volumeOnly.volumes.undercutMax, both.volumes.undercutMax);
  EXPECT_TRUE(volumeOnly.volumes.undercutBits.empty());
  EXPECT_EQ(volumeOnly.volumes.voxelTotal, 0u);
  EXPECT_EQ(volumeOnly.volumes.voxelStride, 1u);
}

}  // namespace
}  // namespace veltis
