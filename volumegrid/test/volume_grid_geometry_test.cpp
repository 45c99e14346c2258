#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "volumegrid/volume_grid_records.h"

namespace veltis {
namespace {

VolumeGrid gridWithCell(int x, int y, int z) {
  VolumeGrid grid;
  grid.gridSize = 1.0;
  grid.gridDim = {4, 5, 6};
  grid.gridOrigin = {10.0, 20.0, 30.0};
  grid.gridCellSize = {2.0, 0.0, 0.5};  // y reads as gridSize
  grid.undercutBits.assign(2, 0);
  const std::uint64_t cell = cellIndex(grid.gridDim, x, y, z);
  grid.undercutBits[cell / 64] |= std::uint64_t{1} << (cell % 64);
  return grid;
}

TEST(VolumeGridGeometry, GridToMeshAppliesTheRowMajorTransform) {
  VolumeGrid grid;
  grid.gridToDisplayTransform = {0, -1, 0, 5, 1, 0, 0, -2, 0, 0, 2, 0.5};
  const Point3 d = grid.gridToMesh({1.0, 2.0, 3.0});
  EXPECT_EQ(d.x, 3.0);
  EXPECT_EQ(d.y, -1.0);
  EXPECT_EQ(d.z, 6.5);
}

TEST(VolumeGridGeometry, NeighbourBlockIsThreeCellsPerAxis) {
  // Cell (1, 2, 3) has its grid point at (12, 22, 31.5).
  const VolumeGrid grid = gridWithCell(1, 2, 3);
  struct Case {
    const char* name;
    Point3 p;
    bool expected;
  };
  const Case cases[] = {
      {"on the cell", {12.0, 22.0, 31.5}, true},
      {"one cell off on every axis", {14.0, 23.0, 32.0}, true},
      {"two cells off in x", {16.0, 22.0, 31.5}, false},
      {"rounds to two cells off in y", {12.0, 23.5, 31.5}, false},
      {"rounds to one cell off in y", {12.0, 23.49, 31.5}, true},
      {"two cells off in z", {12.0, 22.0, 32.5}, false},
      {"block outside the grid", {-100.0, 22.0, 31.5}, false},
      {"not finite", {std::numeric_limits<double>::quiet_NaN(), 22.0, 31.5}, false},
      {"huge", {1e300, 22.0, 31.5}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(grid.hasOccupiedNeighbour(c.p), c.expected);
  }
}

TEST(VolumeGridGeometry, NeighbourBlockIsClippedToTheGrid) {
  // Cell (0, 0, 0) seen from a point beyond the low corner, and the last cell from beyond the
  // high corner: the block's outside cells are skipped, its inside cell is found.
  EXPECT_TRUE(gridWithCell(0, 0, 0).hasOccupiedNeighbour({8.0, 19.0, 29.5}));
  EXPECT_TRUE(gridWithCell(3, 4, 5).hasOccupiedNeighbour({18.0, 25.0, 33.0}));
  VolumeGrid empty = gridWithCell(0, 0, 0);
  empty.undercutBits.clear();
  EXPECT_FALSE(empty.hasOccupiedNeighbour({10.0, 20.0, 30.0}));
}

}  // namespace
}  // namespace veltis
