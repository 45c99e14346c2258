/*
 * Maps grid points to display space and tests for undercut cells near a point. The occupancy test
 * converts the point to its nearest cell, then scans the surrounding block, clipped to the grid.
 */
#include <cmath>
#include <cstddef>

#include "mesh/types/portable_math.h"
#include "volumegrid/volume_grid_records.h"

namespace veltis {

namespace {

double cellEdge(const DirectionalVolumes& grid, std::size_t axis) {
  const double c = grid.gridCellSize[axis];
  return c > 0.0 ? c : grid.gridSize;
}

}  // namespace

Point3 DirectionalVolumes::gridToMesh(const Point3& p) const {
  const std::array<double, 12>& m = gridToDisplayTransform;
  return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
          m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
}

bool DirectionalVolumes::hasOccupiedNeighbour(const Point3& p) const {
  if (undercutBits.empty()) return false;
  const double coord[3] = {p.x, p.y, p.z};
  std::int64_t k[3];
  for (std::size_t a = 0; a < 3; ++a) {
    // With origin 11 and edge 2, coordinate 17.9 gives 3.45, so cells 2 to 4 are scanned. If
    // gridSize is 0 as well, the quotient is infinite or NaN and the next test rejects it.
    const double q = (coord[a] - gridOrigin[a]) / cellEdge(*this, a);
    // A point this far off (or not finite) has no block inside any grid of int32 dimensions;
    // the test also keeps the rounding within its defined range.
    if (!(std::fabs(q) < 4.0e18)) return false;
    k[a] = static_cast<std::int64_t>(pmath::llround(q));
  }
  for (std::int64_t z = k[2] - 1; z <= k[2] + 1; ++z) {
    // Clipping each cell rather than the centre lets a point at index -1 still reach cell 0.
    if (z < 0 || z >= gridDim[2]) continue;
    for (std::int64_t y = k[1] - 1; y <= k[1] + 1; ++y) {
      if (y < 0 || y >= gridDim[1]) continue;
      for (std::int64_t x = k[0] - 1; x <= k[0] + 1; ++x) {
        if (x < 0 || x >= gridDim[0]) continue;
        const std::uint64_t cell =
            static_cast<std::uint64_t>(x) +
            static_cast<std::uint64_t>(gridDim[0]) *
                (static_cast<std::uint64_t>(y) +
                 static_cast<std::uint64_t>(gridDim[1]) * static_cast<std::uint64_t>(z));
        // In a 10 x 10 x 10 grid, cell (2, 3, 4) is number 432, bit 48 of word 6.
        if (testCellBit(undercutBits, cell)) return true;
      }
    }
  }
  return false;
}

}  // namespace veltis
