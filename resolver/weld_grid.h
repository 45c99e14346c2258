#pragma once
// The cells of the resolver's grids. A coordinate is first rounded to single precision, so two
// points equal as 32-bit floats always share a cell; the quotient is taken in double precision
// and rounded half away from zero. Callers guarantee the quotient fits a signed 64-bit integer
// (the resolver refuses inputs for which it does not).

#include <cmath>
#include <cstdint>

#include "mesh/types/mesh_types.h"
#include "mesh/types/portable_math.h"

namespace veltis {

struct GridCell {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t z = 0;

  friend bool operator==(const GridCell& l, const GridCell& r) {
    return l.x == r.x && l.y == r.y && l.z == r.z;
  }
  friend bool operator<(const GridCell& l, const GridCell& r) {
    if (l.x != r.x) return l.x < r.x;
    if (l.y != r.y) return l.y < r.y;
    return l.z < r.z;
  }
};

inline std::int64_t gridIndex(double c, double cell) {
  return static_cast<std::int64_t>(
      pmath::llround(static_cast<double>(static_cast<float>(c)) / cell));
}

// The weld grid: 1e-5 mm.
inline GridCell weldCell(const Point3& p) {
  return GridCell{gridIndex(p.x, 1e-5), gridIndex(p.y, 1e-5), gridIndex(p.z, 1e-5)};
}

}  // namespace veltis
