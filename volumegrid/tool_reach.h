#pragma once
// Tool reach: which undercut cells a straight cylindrical tool can reach along a fixed set of
// approach directions.

#include <array>
#include <cstdint>
#include <vector>

#include "volumegrid/volume_grid_records.h"

namespace veltis {

// Grid geometry handed to the reach search; coordinates are mm from the grid's low corner.
struct ToolReachGrid {
  std::array<std::int32_t, 3> gridDim = {0, 0, 0};
  std::array<double, 3> cellSize = {0, 0, 0};
  double sampleOffset = 0.5001;
  double farValue = 0.0;  // larger than every coordinate and depth that occurs
};

// Fills `unreachable` (one byte per cell, 1 = tool-unreachable) and returns how many cells are
// set. The grids hold one byte per cell in cell order.
std::uint64_t computeToolReach(const FrameMesh& mesh, const ToolReachGrid& grid,
                               const VolumeGridOptions& options,
                               const std::vector<std::uint8_t>& solid,
                               const std::vector<std::uint8_t>& undercut,
                               std::vector<std::uint8_t>& unreachable);

}  // namespace veltis
