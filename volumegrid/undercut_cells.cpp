/*
 * Finds the empty, unclassed cells lying farther from material than a clearance and hands them
 * back with their bounding box, count and bit mask. computeUndercutCells runs the steps in a fixed
 * order: a squared distance field over the padded grid, a threshold test, removal of shallow
 * components, then the occupancy summary. The field is kept until the removal because both tests
 * read it, with the padding added to each coordinate. Distances stay squared throughout, so the
 * limits they are compared with are squared too. Cells are indexed with x fastest, then y, then z,
 * in the plain and the padded grid alike.
 */
#include "volumegrid/undercut_cells.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <limits>

#include "volumegrid/packed_cells.h"

namespace veltis {

namespace {

std::size_t toSize(std::int64_t v) { return static_cast<std::size_t>(v); }

}  // namespace

// Each d[q] is the smallest f[p] + (spacing * (q - p))^2, found from the lower envelope of one
// parabola per p in linear time. v needs n entries and z needs n + 1; d must not overlap f, which
// is still read while d is written. Values in f must be finite, since two infinite ones give a NaN
// crossing. With f = {0, 100, 100} and spacing 2, d becomes {0, 4, 16}.
void distanceTransform1d(const double* f, double* d, std::int32_t* v, double* z, std::int32_t n,
                         double spacing) {
  if (n <= 0) return;
  if (n == 1) {
    d[0] = f[0];
    return;
  }
  const double b = spacing * spacing;
  const double inf = std::numeric_limits<double>::infinity();
  std::int32_t k = 0;
  v[0] = 0;
  z[0] = -inf;
  z[1] = inf;
  for (std::int32_t q = 1; q < n; ++q) {
    const double fq = f[q] + b * static_cast<double>(q) * static_cast<double>(q);
    double s = 0.0;
    for (;;) {
      const std::int32_t p = v[k];
      s = (fq - (f[p] + b * static_cast<double>(p) * static_cast<double>(p))) /
          (2.0 * b * static_cast<double>(q - p));
      // The new parabola takes over before the top one began, so the top one is lowest nowhere and
      // is dropped. In the example above, q = 2 meets p = 1 at 1.5, before that one's start at 13,
      // then meets p = 0 at 7.25.
      if (s <= z[k] && k > 0) {
        --k;
        continue;
      }
      break;
    }
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = inf;
  }
  k = 0;
  // k only moves forward because q rises, and the infinite last bound stops the inner loop at the
  // final parabola.
  for (std::int32_t q = 0; q < n; ++q) {
    while (z[k + 1] < static_cast<double>(q)) ++k;
    const double dq = static_cast<double>(q - v[k]);
    d[q] = b * dq * dq + f[v[k]];
  }
}

// Flood fills each face-connected undercut component and zeroes it unless some cell has a squared
// distance above threshold. Returns the number of cells cleared. The distance array has the padded
// dimensions, undercut the plain ones.
std::uint64_t removeThinUndercutComponents(std::vector<std::uint8_t>& undercut,
                                           const std::array<std::int32_t, 3>& paddedDim,
                                           const std::vector<double>& distance,
                                           const std::array<std::int32_t, 3>& gridDim,
                                           std::int32_t pad, double threshold) {
  const std::int64_t nx = gridDim[0];
  const std::int64_t ny = gridDim[1];
  const std::int64_t nz = gridDim[2];
  const std::int64_t cells = nx * ny * nz;
  const std::int64_t px = paddedDim[0];
  const std::int64_t py = paddedDim[1];
  std::vector<std::uint8_t> visited(toSize(cells), 0);
  // The fill's cells packed as their coordinates (volumegrid/packed_cells.h).
  assert(nx < (std::int64_t{1} << 21) && ny < (std::int64_t{1} << 21) &&
         nz < (std::int64_t{1} << 21));
  // Entries are read through an index and not popped, so after the fill the queue still lists the
  // whole component for clearing.
  std::vector<std::uint64_t> queue;
  std::uint64_t cleared = 0;
  for (std::int64_t start = 0; start < cells; ++start) {
    if (undercut[toSize(start)] == 0 || visited[toSize(start)] != 0) continue;
    queue.clear();
    visited[toSize(start)] = 1;
    // Splits the index back into coordinates: with nx = 4 and ny = 3, start 17 gives x = 1, y = 1,
    // z = 1.
    queue.push_back(packCell(start % nx, (start / nx) % ny, start / (nx * ny)));
    bool deep = false;
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const CellCoordinates c = unpackCell(queue[head]);
      const std::int64_t cell = c.x + nx * (c.y + ny * c.z);
      // Once deep, the lookup is skipped but the fill goes on. Stopping early would leave the rest
      // unvisited, to be judged later as a component of its own.
      if (!deep &&
          distance[toSize((c.x + pad) + px * ((c.y + pad) + py * (c.z + pad)))] > threshold) {
        deep = true;
      }
      visitFaceNeighbours(
          c, cell, nx, ny, nz,
          [&](bool inside, std::int64_t n, std::int64_t qx, std::int64_t qy, std::int64_t qz) {
            // The inside test comes first because n may be used as an index only when it holds.
            if (!inside || undercut[toSize(n)] == 0 || visited[toSize(n)] != 0) {
              return;
            }
            // Marked when queued, not when read, so a cell reached from several neighbours enters
            // the queue, and the cleared count, once.
            visited[toSize(n)] = 1;
            queue.push_back(packCell(qx, qy, qz));
          });
    }
    if (!deep) {
      for (const std::uint64_t packed : queue) {
        const CellCoordinates c = unpackCell(packed);
        undercut[toSize(c.x + nx * (c.y + ny * c.z))] = 0;
      }
      cleared += queue.size();
    }
  }
  return cleared;
}

// One pass gathers the bit mask, the inclusive box and the count. For a grid with no set cell,
// bits stays empty and the other members keep their defaults.
CellOccupancy collectOccupancy(const std::vector<std::uint8_t>& grid,
                               const std::array<std::int32_t, 3>& gridDim) {
  CellOccupancy occupancy;
  const std::int64_t nx = gridDim[0];
  const std::int64_t ny = gridDim[1];
  const std::int64_t nz = gridDim[2];
  const std::int64_t cells = nx * ny * nz;
  assert(grid.size() >= toSize(cells));
  std::int64_t i = 0;
  for (std::int32_t z = 0; z < nz; ++z) {
    for (std::int32_t y = 0; y < ny; ++y) {
      for (std::int32_t x = 0; x < nx; ++x, ++i) {
        if (grid[toSize(i)] == 0) continue;
        if (occupancy.bits.empty()) {
          // Rounds up to whole words: 65 cells take two. Cell 70 then lands in word 1, bit 6.
          occupancy.bits.assign(toSize((cells + 63) / 64), 0);
          occupancy.min = {x, y, z};
          occupancy.max = {x, y, z};
        }
        occupancy.bits[toSize(i / 64)] |= std::uint64_t{1} << (i % 64);
        occupancy.min = {std::min(occupancy.min[0], x), std::min(occupancy.min[1], y),
                         std::min(occupancy.min[2], z)};
        occupancy.max = {std::max(occupancy.max[0], x), std::max(occupancy.max[1], y),
                         std::max(occupancy.max[2], z)};
        ++occupancy.count;
      }
    }
  }
  return occupancy;
}

namespace {

// Columns gathered per block in the passes across the rows: a run of this many neighbouring
// doubles is read from every row at once, so the memory is walked in whole cache lines.
constexpr std::int64_t kBlockColumns = 16;

// The working rows of the separable passes, allocated once for the whole field.
class LineTransform {
 public:
  // longest must cover every n later given to run(), as the buffers never grow.
  explicit LineTransform(std::int64_t longest)
      : lifted_(toSize(longest)),
        sites_(toSize(longest)),
        bounds_(toSize(longest + 1)),
        lastInput_(toSize(longest)),
        lastOutput_(toSize(longest)) {}

  // distanceTransform1d of f into d with the same operations in the same order, so the results
  // are the same bits; f[q] + b q^2 is worked out once per q rather than once per comparison.
  // A line equal bit for bit to the one before it gets that line's result again.
  void run(const double* f, double* d, std::int64_t n, double spacing) {
    if (n <= 0) return;
    const std::size_t bytes = toSize(n) * sizeof(double);
    // Length and spacing are compared first: the same values under another spacing have another
    // result, and the byte comparison is only meaningful for equal lengths.
    if (lastLength_ == n && lastSpacing_ == spacing &&
        std::memcmp(f, lastInput_.data(), bytes) == 0) {
      std::memcpy(d, lastOutput_.data(), bytes);
      return;
    }
    transform(f, d, static_cast<std::int32_t>(n), spacing);
    // The input is copied because callers refill their buffers between lines; d must therefore not
    // overlap f.
    std::memcpy(lastInput_.data(), f, bytes);
    std::memcpy(lastOutput_.data(), d, bytes);
    lastLength_ = n;
    lastSpacing_ = spacing;
  }

 private:
  void transform(const double* f, double* d, std::int32_t n, double spacing) {
    if (n == 1) {
      d[0] = f[0];
      return;
    }
    const double b = spacing * spacing;
    // 2.0 * b * x is evaluated from the left, so taking this product out of the loop leaves the
    // bits unchanged.
    const double twoB = 2.0 * b;
    const double inf = std::numeric_limits<double>::infinity();
    double* g = lifted_.data();
    std::int32_t* v = sites_.data();
    double* z = bounds_.data();
    for (std::int32_t q = 0; q < n; ++q) {
      g[q] = f[q] + b * static_cast<double>(q) * static_cast<double>(q);
    }
    std::int32_t k = 0;
    v[0] = 0;
    z[0] = -inf;
    z[1] = inf;
    for (std::int32_t q = 1; q < n; ++q) {
      const double fq = g[q];
      double s = 0.0;
      for (;;) {
        const std::int32_t p = v[k];
        s = (fq - g[p]) / (twoB * static_cast<double>(q - p));
        if (s <= z[k] && k > 0) {
          --k;
          continue;
        }
        break;
      }
      ++k;
      v[k] = q;
      z[k] = s;
      z[k + 1] = inf;
    }
    k = 0;
    for (std::int32_t q = 0; q < n; ++q) {
      while (z[k + 1] < static_cast<double>(q)) ++k;
      const double dq = static_cast<double>(q - v[k]);
      d[q] = b * dq * dq + f[v[k]];
    }
  }

  std::vector<double> lifted_;
  std::vector<std::int32_t> sites_;
  std::vector<double> bounds_;
  std::vector<double> lastInput_;
  std::vector<double> lastOutput_;
  // No length that reaches the comparison is negative, so the first line is always transformed.
  std::int64_t lastLength_ = -1;
  double lastSpacing_ = 0.0;
};

}  // namespace

// Fills distance, sized to the padded grid, with squared distances to the nearest solid cell. Each
// pass adds one axis: for cell sizes 1, 1, 2 and an offset of (1, 2, 3) cells, the sum grows from
// 1 to 5 to 41. farValue must exceed the largest true squared distance, or it would cap the
// result.
void computeSquaredDistanceField(const UndercutInput& input, std::vector<double>& distance) {
  assert(input.solid != nullptr);
  const std::vector<std::uint8_t>& solid = *input.solid;
  const std::int64_t nx = input.gridDim[0];
  const std::int64_t ny = input.gridDim[1];
  const std::int64_t nz = input.gridDim[2];
  const std::int64_t pad = input.pad;
  const std::int64_t px = nx + 2 * pad;
  const std::int64_t py = ny + 2 * pad;
  const std::int64_t pz = nz + 2 * pad;

  // Distance field: 0 on material, farValue elsewhere (the padding included), then three exact
  // separable passes.
  distance.assign(toSize(px * py * pz), input.farValue);
  std::int64_t cell = 0;
  for (std::int64_t z = 0; z < nz; ++z) {
    for (std::int64_t y = 0; y < ny; ++y) {
      for (std::int64_t x = 0; x < nx; ++x, ++cell) {
        if (solid[toSize(cell)] != 0) {
          distance[toSize((x + pad) + px * ((y + pad) + py * (z + pad)))] = 0.0;
        }
      }
    }
  }
  const std::int64_t longest = std::max({px, py, pz});
  LineTransform line(longest);
  double* field = distance.data();

  // Along x the rows are contiguous.
  std::vector<double> out(toSize(longest));
  for (std::int64_t base = 0; base < px * py * pz; base += px) {
    // Goes through a separate row because the transform reads its input until the last output is
    // written.
    line.run(field + base, out.data(), px, input.cellSize[0]);
    std::memcpy(field + base, out.data(), toSize(px) * sizeof(double));
  }

  // Along y and z: blocks of neighbouring x columns, gathered row by row, each column
  // transformed on its own, written back row by row.
  std::vector<double> gathered(toSize(kBlockColumns * longest));
  std::vector<double> transformed(toSize(kBlockColumns * longest));
  // Transforms lines of n values lying stride apart; planeStep leads from one set of px
  // neighbouring lines to the next.
  auto acrossPass = [&](std::int64_t n, std::int64_t stride, std::int64_t planes,
                        std::int64_t planeStep, double spacing) {
    for (std::int64_t plane = 0; plane < planes; ++plane) {
      for (std::int64_t x0 = 0; x0 < px; x0 += kBlockColumns) {
        const std::int64_t width = std::min(kBlockColumns, px - x0);
        const std::int64_t base = plane * planeStep + x0;
        for (std::int64_t q = 0; q < n; ++q) {
          const double* row = field + base + q * stride;
          // Column j fills entries j * n to j * n + n - 1, giving the transform contiguous input.
          for (std::int64_t j = 0; j < width; ++j) gathered[toSize(j * n + q)] = row[j];
        }
        for (std::int64_t j = 0; j < width; ++j) {
          line.run(gathered.data() + j * n, transformed.data() + j * n, n, spacing);
        }
        for (std::int64_t q = 0; q < n; ++q) {
          double* row = field + base + q * stride;
          for (std::int64_t j = 0; j < width; ++j) row[j] = transformed[toSize(j * n + q)];
        }
      }
    }
  };
  acrossPass(py, px, pz, px * py, input.cellSize[1]);
  // For lines along z the outer loop runs over the y rows, so the plane step is one row, px.
  acrossPass(pz, px * py, py, px, input.cellSize[2]);
}

// Overwrites undercut with the surviving cells and returns their occupancy.
CellOccupancy computeUndercutCells(const UndercutInput& input,
                                   std::vector<std::uint8_t>& undercut) {
  assert(input.solid != nullptr && input.classGrid != nullptr);
  const std::vector<std::uint8_t>& solid = *input.solid;
  const std::vector<std::uint8_t>& classGrid = *input.classGrid;
  const std::int64_t nx = input.gridDim[0];
  const std::int64_t ny = input.gridDim[1];
  const std::int64_t nz = input.gridDim[2];
  const std::int64_t pad = input.pad;
  const std::array<std::int32_t, 3> pd = {static_cast<std::int32_t>(nx + 2 * pad),
                                          static_cast<std::int32_t>(ny + 2 * pad),
                                          static_cast<std::int32_t>(nz + 2 * pad)};
  const std::int64_t px = pd[0];
  const std::int64_t py = pd[1];

  std::vector<double> distance;
  computeSquaredDistanceField(input, distance);

  // The factor scales a squared length: 2.25 with a mean cell of 2 gives 9, so cells must be more
  // than 3 away.
  const double clearance = input.undercutClearance * input.meanCell * input.meanCell;
  undercut.assign(toSize(nx * ny * nz), 0);
  bool any = false;
  std::int64_t cell = 0;
  for (std::int64_t z = 0; z < nz; ++z) {
    for (std::int64_t y = 0; y < ny; ++y) {
      for (std::int64_t x = 0; x < nx; ++x, ++cell) {
        if (solid[toSize(cell)] != 0 || classGrid[toSize(cell)] != 0) continue;
        if (distance[toSize((x + pad) + px * ((y + pad) + py * (z + pad)))] > clearance) {
          undercut[toSize(cell)] = 1;
          any = true;
        }
      }
    }
  }
  if (any) {
    // A component must hold a cell farther from material than the largest cell size. The tiny
    // factor keeps rounding from passing a cell at exactly that distance: with sizes 1, 1, 2, two
    // steps along x give 4 and fail, three give 9 and pass.
    const double largest = std::max({input.cellSize[0], input.cellSize[1], input.cellSize[2]});
    (void)removeThinUndercutComponents(undercut, pd, distance, input.gridDim, input.pad,
                                       largest * largest * 1.000000001);
  }
  // Taken after the removal, so the box and count cover only what is left.
  return collectOccupancy(undercut, input.gridDim);
}

}  // namespace veltis
