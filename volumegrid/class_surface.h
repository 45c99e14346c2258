#pragma once
// Boundary surfaces of one cell class of a byte grid, merged into greedy lattice rectangles.

#include <array>
#include <cstdint>
#include <vector>

#include "volumegrid/volume_grid_records.h"

namespace veltis {

inline constexpr std::uint64_t kNoSurfaceBudget = ~std::uint64_t{0};

// Appends the surface of the cells holding `code`. With a budget (bytes) the call returns false
// once the surface would outgrow it: corners and triangles are then emptied and boundaryCells
// keeps what the first pass found.
bool buildClassSurface(const std::vector<std::uint8_t>& grid, std::uint8_t code,
                       const std::array<std::int32_t, 3>& gridDim, std::uint64_t budget,
                       ClassSurface& surface);

// Appends only the boundary cells of the class.
void listBoundaryCells(const std::vector<std::uint8_t>& grid, std::uint8_t code,
                       const std::array<std::int32_t, 3>& gridDim, ClassSurface& surface);

// Display-space volume mesh of class surface n (0..7) of `result` into `grid`. Throws
// std::out_of_range for n above 7 and std::runtime_error for a malformed corner list.
void fillClassVolumeMesh(const VolumeGridResult& result, int n, VolumeGrid& grid);

}  // namespace veltis
