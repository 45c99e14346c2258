#pragma once
// Undercut cells: empty cells that no process direction claimed and that keep a clearance from the
// material, found through an exact squared distance field.

#include <array>
#include <cstdint>
#include <vector>

namespace veltis {

// The non-zero cells of a byte grid as a bit set with bounds and a count.
struct CellOccupancy {
  std::vector<std::uint64_t> bits;  // ceil(cells / 64) words once a cell is set, else none
  std::array<std::int32_t, 3> min = {-1, -1, -1};
  std::array<std::int32_t, 3> max = {-1, -1, -1};
  std::uint64_t count = 0;
};

// Inputs of the undercut phase; the grids hold one byte per cell in cell order.
struct UndercutInput {
  std::array<std::int32_t, 3> gridDim = {0, 0, 0};
  std::array<double, 3> cellSize = {0, 0, 0};            // mm
  const std::vector<std::uint8_t>* solid = nullptr;      // 1 = material
  const std::vector<std::uint8_t>* classGrid = nullptr;  // 0 = unclaimed
  std::int32_t pad = 1;                                  // 1..512 cells on every side
  double meanCell = 0.0;                                 // mm
  double farValue = 0.0;                                 // mm2, stands for "no material near"
  double undercutClearance = 1.0;                        // in mean cell edges
};

// Lower envelope of parabolas: d[q] = min over p of spacing^2 (q - p)^2 + f[p]. `v` holds n
// entries and `z` n + 1; f is not changed.
void distanceTransform1d(const double* f, double* d, std::int32_t* v, double* z, std::int32_t n,
                         double spacing);

// Clears every 6-connected undercut component none of whose cells lies farther than the
// threshold (mm2) from material. Returns the number of cells cleared.
std::uint64_t removeThinUndercutComponents(std::vector<std::uint8_t>& undercut,
                                           const std::array<std::int32_t, 3>& paddedDim,
                                           const std::vector<double>& distance,
                                           const std::array<std::int32_t, 3>& gridDim,
                                           std::int32_t pad, double threshold);

CellOccupancy collectOccupancy(const std::vector<std::uint8_t>& grid,
                               const std::array<std::int32_t, 3>& gridDim);

// The squared distance (mm2) from every padded cell centre to the nearest material cell centre,
// exact and separable; farValue where the grid holds no material. Padded cell (X, Y, Z) is at
// X + px * (Y + py * Z) with p = gridDim + 2 pad.
void computeSquaredDistanceField(const UndercutInput& input, std::vector<double>& distance);

// The whole phase: fills `undercut` (resized to the cell count) and returns its occupancy.
CellOccupancy computeUndercutCells(const UndercutInput& input, std::vector<std::uint8_t>& undercut);

}  // namespace veltis
