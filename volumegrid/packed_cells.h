#pragma once
// Grid cells packed as their three coordinates, 21 bits apiece (no axis of a grid comes near 2^21
// cells), and the six face neighbours of a cell: the flood fills' queues keep 8 bytes a cell and
// no step divides coordinates out of a linear index.

#include <cstdint>

namespace veltis {

// One coordinate's field in a packed cell.
constexpr std::uint64_t kCellField = (std::uint64_t{1} << 21) - 1;

struct CellCoordinates {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t z = 0;
};

inline std::uint64_t packCell(std::int64_t x, std::int64_t y, std::int64_t z) {
  return static_cast<std::uint64_t>(x) | (static_cast<std::uint64_t>(y) << 21) |
         (static_cast<std::uint64_t>(z) << 42);
}

inline CellCoordinates unpackCell(std::uint64_t packed) {
  return {static_cast<std::int64_t>(packed & kCellField),
          static_cast<std::int64_t>((packed >> 21) & kCellField),
          static_cast<std::int64_t>(packed >> 42)};
}

// Calls visit(inside, index, qx, qy, qz) for the six face neighbours of `c`, whose index in the
// nx × ny × nz grid is `cell`, in the order +x, -x, +y, -y, +z, -z; `inside` is false for a
// neighbour off the grid, whose index must not be read.
template <typename Visit>
void visitFaceNeighbours(const CellCoordinates& c, std::int64_t cell, std::int64_t nx,
                         std::int64_t ny, std::int64_t nz, Visit&& visit) {
  visit(c.x + 1 < nx, cell + 1, c.x + 1, c.y, c.z);
  visit(c.x > 0, cell - 1, c.x - 1, c.y, c.z);
  visit(c.y + 1 < ny, cell + nx, c.x, c.y + 1, c.z);
  visit(c.y > 0, cell - nx, c.x, c.y - 1, c.z);
  visit(c.z + 1 < nz, cell + nx * ny, c.x, c.y, c.z + 1);
  visit(c.z > 0, cell - nx * ny, c.x, c.y, c.z - 1);
}

}  // namespace veltis
