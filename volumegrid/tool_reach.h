#pragma once
// Tool reach: which undercut cells a straight cylindrical tool can reach along a fixed set of
// approach directions.

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mesh/types/portable_math.h"
#include "session/types/stage_outcome.h"
#include "volumegrid/volume_grid_records.h"

namespace veltis {

// Grid geometry handed to the reach search; coordinates are mm from the grid's low corner.
struct ToolReachGrid {
  std::array<std::int32_t, 3> gridDim = {0, 0, 0};
  std::array<double, 3> cellSize = {0, 0, 0};
  double sampleOffset = 0.5001;
  double farValue = 0.0;  // larger than every coordinate and depth that occurs
};

struct ToolDirection {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  bool fromMesh = false;  // a crease axis of the mesh: tested as a single line
};

struct DirectionSet {
  std::vector<ToolDirection> directions;

  // Appends `count` directions of a Fibonacci sphere turned by `phase` radians.
  void addFibonacciSphere(int count, double phase);
};

// The axes of faceted curved surfaces (cylinders, holes, fillets), from the creases between
// adjacent faces: at most 64 unit directions, none within 1 degree of a grid axis.
std::vector<std::array<double, 3>> collectNormalDirections(const FrameMesh& mesh);

// The approach directions of one search, in the order they are tried: the six axes, the mesh
// crease axes both ways (when enabled), then the two Fibonacci spheres.
DirectionSet buildToolDirections(const FrameMesh& mesh, const VolumeGridOptions& options);

// Pixel offsets (a, b) with a^2 + b^2 <= R^2, R = ceil(toolRadius / minCell).
std::vector<std::array<std::int32_t, 2>> toolDiskStencil(double toolRadius, double minCell);

// The nearest integer, halves away from zero, as a 64-bit integer (pmath::llround, the same in
// every build): the reach search rounds two coordinates per candidate and direction.
inline std::int64_t roundHalfAwayFromZero(double x) {
  return static_cast<std::int64_t>(pmath::llround(x));
}

// The cell along one grid axis of a line point at coordinate x (mm from the grid's low corner),
// or -1 off the grid: trunc(x / cellSize) for a quotient in (-1, cells). The plain form, kept as
// the reference of LineAxis.
inline std::int64_t lineCellByDivision(double x, double cellSize, std::int64_t cells) {
  const double q = x / cellSize;
  if (!(q > -1.0) || !(q < static_cast<double>(cells))) return -1;
  return static_cast<std::int64_t>(q);  // toward zero
}

// lineCellByDivision() with a product by the inverse cell size in place of the quotient, for the
// free-depth march, which asks three times per step. The product v and the quotient q differ by
// at most three roundings of q: |v - q| <= 3.01 * 2^-53 |q|, below 4e-16 (cells + 2) wherever
// v lies in (-2, cells + 1). `slack` is a thousand times that, so when v's fraction is farther
// than `slack` from a whole number, no whole number lies between v and q or equals either: the
// tests against -1 and cells and the truncation give what the quotient gives. Anywhere else
// (near a cell wall, off the grid) the quotient itself decides.
struct LineAxis {
  double cellSize = 1.0;
  double inverse = 1.0;
  double slack = 0.0;
  double upper = 0.0;
  std::int64_t cells = 0;

  LineAxis() = default;
  LineAxis(double size, std::int64_t count)
      : cellSize(size),
        inverse(1.0 / size),
        slack(1e-12 * (static_cast<double>(count) + 2.0)),
        upper(static_cast<double>(count)),
        cells(count) {}

  std::int64_t cellOf(double x) const {
    const double v = x * inverse;
    if (v > -2.0 && v < upper + 1.0) {
      const auto whole = static_cast<std::int64_t>(v);                    // toward zero
      const double fraction = std::fabs(v - static_cast<double>(whole));  // exact
      if (fraction > slack && fraction < 1.0 - slack) {
        return v > -1.0 && v < upper ? whole : -1;
      }
    }
    return lineCellByDivision(x, cellSize, cells);
  }
};

// The bound on stencil work (direction count x raster pixels x the disk's 2 R + 1 rows) of one
// search; the stencil passes work through the disk a row at a time.
inline constexpr double kToolReachStencilWorkLimit = 1e12;

// How a search works out the reach of one direction; every method gives the same cells.
enum class ToolReachMethod : std::int32_t {
  automatic = 0,    // by the number of candidates against the raster size
  footprints = 1,   // free depth under the candidates' footprints only
  wholeRaster = 2,  // free depth of every line, bounding the reach before it is worked out
};

// How a search walks the candidates still unreached; both walks reach the same cells.
enum class ToolReachWalk : std::int32_t {
  pieces = 0,  // runs of candidates along a grid row settled and measured by their ends
  plain = 1,   // every candidate on its own
};

// Fills `unreachable` (one byte per cell, 1 = tool-unreachable, starting as a copy of the undercut
// grid) and returns how many cells are set. `memoryInUse` is what the grid already holds by its
// estimate; a search whose rasters cannot fit beside it ("volume grid estimated memory exceeds
// limit"), or whose stencil work would pass kToolReachStencilWorkLimit ("volume grid tool reach
// work exceeds limit"), fails before it allocates anything and leaves the count 0.
std::uint64_t computeToolReach(StageOutcome& outcome, const FrameMesh& mesh,
                               const ToolReachGrid& grid, const VolumeGridOptions& options,
                               const std::vector<std::uint8_t>& solid,
                               const std::vector<std::uint8_t>& undercut,
                               std::vector<std::uint8_t>& unreachable,
                               std::uint64_t memoryInUse = 0,
                               ToolReachMethod method = ToolReachMethod::automatic,
                               ToolReachWalk walk = ToolReachWalk::pieces);

}  // namespace veltis
