#include "volumegrid/directional_volumes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mesh/types/portable_math.h"
#include "mesh/types/vec3.h"
#include "volumegrid/volume_grid.h"

namespace veltis {

namespace {

constexpr double kGrazingCosine = 1e-4;
// What one kept crossing costs: its distance and its kind.
constexpr std::uint64_t kCrossingBytes = 16;

std::size_t toSize(std::int64_t v) { return static_cast<std::size_t>(v); }

struct Crossing {
  double t;
  int kind;  // -1 enters material, +1 leaves it, 0 grazes
};

// The hits of one ray grouped within 1e-6 h, classified, then equal kinds merged (a run keeps the
// distance of its last crossing).
void mergeCrossings(const std::vector<RayHit>& hits, double h, std::vector<Crossing>& out) {
  out.clear();
  for (std::size_t i = 0; i < hits.size();) {
    const double t0 = hits[i].t;
    bool grazing = false;
    bool leaving = false;
    std::size_t j = i;
    for (; j < hits.size() && hits[j].t - t0 <= 1e-6 * h; ++j) {
      const double c = hits[j].cosine;
      if (c > -kGrazingCosine && c < kGrazingCosine) grazing = true;
      if (c >= kGrazingCosine) leaving = true;
    }
    const int kind = grazing ? 0 : (leaving ? 1 : -1);
    if (!out.empty() && out.back().kind == kind) {
      out.back().t = t0;
    } else {
      out.push_back({t0, kind});
    }
    i = j;
  }
}

// One lattice: points at origin + (i, j, k) h, one cell per point.
struct Lattice {
  std::array<std::int64_t, 3> dim = {0, 0, 0};
  Vec3 origin = {0, 0, 0};
  double h = 0.0;

  std::array<LatticeAxis, 3> axes;
  std::array<std::int64_t, 3> stride = {0, 0, 0};

  // Once the origin, spacing and points are set.
  void prepareAxes() {
    for (std::size_t a = 0; a < 3; ++a) axes[a] = LatticeAxis(origin[a], h, dim[a]);
    stride = {1, dim[0], dim[0] * dim[1]};
  }
  std::int64_t cells() const { return dim[0] * dim[1] * dim[2]; }
  // The cells of a column: the frame positions that move along axis a only. The other two
  // indices are a column's own, so they are found once; the cell of a position is -1 when any
  // index falls outside the lattice.
  struct ColumnCells {
    const LatticeAxis* along = nullptr;
    std::int64_t base = -1;  // the other two indices' part of the cell, -1 outside
    std::int64_t step = 0;
    std::int64_t cellAt(double x) const {
      const std::int64_t m = along->indexOf(x);
      return m < 0 ? -1 : base + step * m;
    }
  };
  ColumnCells column(std::size_t a, const Vec3& p) const {
    const std::size_t b = (a + 1) % 3, c = (a + 2) % 3;
    const std::int64_t ib = axes[b].indexOf(p[b]), ic = axes[c].indexOf(p[c]);
    ColumnCells out;
    out.along = &axes[a];
    out.step = stride[a];
    if (ib >= 0 && ic >= 0) out.base = stride[b] * ib + stride[c] * ic;
    return out;
  }
};

struct BitSet {
  std::vector<std::uint64_t> words;
  explicit BitSet(std::int64_t bits) : words(toSize((bits + 63) / 64), 0) {}
  bool test(std::int64_t i) const { return ((words[toSize(i / 64)] >> (i % 64)) & 1u) != 0; }
  void set(std::int64_t i) { words[toSize(i / 64)] |= std::uint64_t{1} << (i % 64); }
  void reset(std::int64_t i) { words[toSize(i / 64)] &= ~(std::uint64_t{1} << (i % 64)); }
};

// The whole multiples k h within [lo, hi].
void multiplesWithin(double lo, double hi, double h, std::int64_t& first, std::int64_t& last) {
  first = static_cast<std::int64_t>(std::ceil(lo / h));
  while (static_cast<double>(first) * h < lo) ++first;
  while (first > INT64_MIN && static_cast<double>(first - 1) * h >= lo) --first;
  last = static_cast<std::int64_t>(std::floor(hi / h));
  while (static_cast<double>(last) * h > hi) --last;
  while (static_cast<double>(last + 1) * h <= hi) ++last;
}

}  // namespace

std::array<double, 3> frameToAnalysis(const std::array<double, 3>& v, const FrameAxes& axes) {
  return {v[0] * axes[0][0] + v[1] * axes[1][0] + v[2] * axes[2][0],
          v[0] * axes[0][1] + v[1] * axes[1][1] + v[2] * axes[2][1],
          v[0] * axes[0][2] + v[1] * axes[1][2] + v[2] * axes[2][2]};
}

namespace {

// Per direction: the columns' frame origins and first exits, kept for the process pass.
struct Column {
  Vec3 origin;
  double firstExit;  // -1 when the column never leaves material
};

// Casts the columns of direction `i` (axis i / 2, towards + when i is even): their volumes go into
// `out`, their origins and first exits into `kept`, and for the + directions the gap cells, empty
// stretches with material behind them on the low side of the axis, into `gap`. False when the
// crossings kept so far exceed the budget.
bool castDirection(int i, const TriangleBvh& bvh, const FrameAxes& axes,
                   const std::array<double, 3>& minima, const std::array<double, 3>& maxima,
                   const Vec3& extent, const Lattice& lattice, double area,
                   const DirectionalVolumeOptions& options, std::vector<RayHit>& hits,
                   std::vector<Crossing>& crossings, std::uint64_t& keptCrossings, BitSet& gap,
                   std::vector<Column>& kept, DirectionalVolumes& out) {
  const double h = lattice.h;
  const std::size_t a = static_cast<std::size_t>(i >> 1);
  const bool positive = (i & 1) == 0;
  const std::size_t b = (a + 1) % 3;
  const std::size_t c = (a + 2) % 3;
  const double start =
      positive ? (std::floor(minima[a] / h) - 1.0) * h : (std::ceil(maxima[a] / h) + 1.0) * h;
  const double offset =
      options.trimColumnsToBox ? std::fabs((positive ? minima[a] : maxima[a]) - start) : 0.0;
  Vec3 unit = {0, 0, 0};
  unit[a] = positive ? 1.0 : -1.0;
  const Vec3 direction = frameToAnalysis(unit, axes);
  std::int64_t b0 = 0, b1 = 0, c0 = 0, c1 = 0;
  multiplesWithin(minima[b], maxima[b], h, b0, b1);
  multiplesWithin(minima[c], maxima[c], h, c0, c1);
  for (std::int64_t k1 = b0; k1 <= b1; ++k1) {
    for (std::int64_t k2 = c0; k2 <= c1; ++k2) {
      Vec3 origin;
      origin[a] = start;
      origin[b] = static_cast<double>(k1) * h;
      origin[c] = static_cast<double>(k2) * h;
      bvh.raycastAll(frameToAnalysis(origin, axes), direction, hits);
      mergeCrossings(hits, h, crossings);
      keptCrossings += crossings.size();
      if (keptCrossings * kCrossingBytes > kDirectionalCrossingBudgetBytes) {
        return false;
      }
      const std::size_t n = crossings.size();
      if (hits.empty()) {
        out.penetrateVol[a] += extent[a] * area;
      } else if (n == 1) {
        out.penetrateVol[a] += std::max(0.0, crossings[0].t - offset) * area;
      } else {
        double material = 0.0;
        for (std::size_t p = 0; p + 1 < n; p += 2) material += crossings[p + 1].t - crossings[p].t;
        out.cavityVol[static_cast<std::size_t>(i)] += std::max(0.0, crossings[0].t - offset) * area;
        out.supportVol[static_cast<std::size_t>(i)] +=
            std::max(0.0, std::max(0.0, crossings[n - 1].t - offset) - material) * area;
      }
      double firstExit = -1.0;
      for (const Crossing& x : crossings) {
        if (x.kind == 1) {
          firstExit = x.t;
          break;
        }
      }
      kept.push_back({origin, firstExit});
      if (!positive) continue;
      const Lattice::ColumnCells cells = lattice.column(a, origin);
      // Empty stretches with material behind them on the low side of the axis.
      for (std::size_t j = 0; j < n; ++j) {
        if (crossings[j].kind != 1) continue;
        const double lo = crossings[j].t;
        double hi = 0.0;
        if (j + 1 == n) {
          hi = extent[a];
        } else if (crossings[j + 1].kind == -1) {
          hi = crossings[j + 1].t;
        } else {
          continue;
        }
        if (cells.base < 0) continue;  // the column lies off the lattice
        // The quotient lo / h can round up onto a whole k while k h is still above lo, so the
        // scan starts at floor(lo / h) itself and the strict tests decide at both ends.
        for (std::int64_t k = static_cast<std::int64_t>(std::floor(lo / h));
             static_cast<double>(k) * h < hi; ++k) {
          const double t = static_cast<double>(k) * h;
          if (!(t > lo)) continue;
          const std::int64_t cell = cells.cellAt(origin[a] + t);
          if (cell >= 0) gap.set(cell);
        }
      }
    }
  }
  return true;
}

// The process directions, in key order, claim the gap cells their columns pass before they first
// leave material: the cell classes, the process volumes and the direction count.
void claimProcessCells(const std::array<std::vector<Column>, 6>& columns, const Lattice& lattice,
                       double cellVolume, BitSet& gap, std::vector<std::uint8_t>& classes,
                       DirectionalVolumes& out) {
  const double h = lattice.h;
  std::array<DirectionKey, 6> keys;
  for (int i = 0; i < 6; ++i) {
    keys[static_cast<std::size_t>(i)] = {out.penetrateVol[static_cast<std::size_t>(i >> 1)] +
                                             out.cavityVol[static_cast<std::size_t>(i)],
                                         i};
  }
  std::sort(keys.begin(), keys.end(), directionKeyBefore);
  for (const DirectionKey& key : keys) {
    const int i = key.directionIndex;
    const std::size_t a = static_cast<std::size_t>(i >> 1);
    const double sign = (i & 1) == 0 ? 1.0 : -1.0;
    for (const Column& column : columns[static_cast<std::size_t>(i)]) {
      if (!(column.firstExit > 0.0)) continue;
      const Lattice::ColumnCells cells = lattice.column(a, column.origin);
      if (cells.base < 0) continue;  // the column lies off the lattice
      for (std::int64_t m = 0; static_cast<double>(m) * h < column.firstExit; ++m) {
        const std::int64_t cell =
            cells.cellAt(column.origin[a] + sign * static_cast<double>(m) * h);
        if (cell < 0 || !gap.test(cell)) continue;
        gap.reset(cell);
        classes[toSize(cell)] = static_cast<std::uint8_t>(i + 1);
        out.processVol[static_cast<std::size_t>(i)] += cellVolume;
      }
    }
  }
  std::uint32_t directions = 0;
  for (const double v : out.processVol) directions += v > 0.01 ? 1u : 0u;
  out.processDirectionCount = std::max(directions, 2u);
}

// The inside set: one ray per lattice row along frame x, its raw hits counted by parity.
void markInside(const TriangleBvh& bvh, const FrameAxes& axes, const std::array<double, 3>& minima,
                const Lattice& lattice, std::vector<RayHit>& hits, BitSet& inside) {
  const double h = lattice.h;
  const std::int64_t nx = lattice.dim[0];
  const std::int64_t ny = lattice.dim[1];
  const std::int64_t nz = lattice.dim[2];
  const Vec3 alongX = frameToAnalysis({1, 0, 0}, axes);
  for (std::int64_t k = 0; k < nz; ++k) {
    for (std::int64_t j = 0; j < ny; ++j) {
      const Vec3 origin = {minima[0] - 2.0 * h, minima[1] + static_cast<double>(j) * h,
                           minima[2] + static_cast<double>(k) * h};
      bvh.raycastAll(frameToAnalysis(origin, axes), alongX, hits);
      std::size_t passed = 0;
      for (std::int64_t i = 0; i < nx; ++i) {
        const double t = static_cast<double>(i + 2) * h;
        while (passed < hits.size() && hits[passed].t <= t) ++passed;
        if (passed % 2 == 1) inside.set(i + nx * (j + ny * k));
      }
    }
  }
}

// The undercut cells: gap cells with no inside cell among their 27, class 7, with their bounds
// in `out` and their bits when `keepBits`. Their number.
std::uint64_t markUndercutCells(const Lattice& lattice, const BitSet& gap, const BitSet& inside,
                                bool keepBits, std::vector<std::uint8_t>& classes,
                                DirectionalVolumes& out) {
  const std::int64_t cells = lattice.cells();
  const std::int64_t nx = lattice.dim[0];
  const std::int64_t ny = lattice.dim[1];
  const std::int64_t nz = lattice.dim[2];
  std::uint64_t count = 0;
  // Whether a cell has an inside cell among its 27 (those on the lattice) is an OR over a box of
  // offsets, and the box is the product of three ranges, so it is taken one axis at a time: per
  // plane over x and then y, and over the planes k - 1, k and k + 1 for the cells of plane k.
  // Every neighbour test is the same as one by one; each plane is worked out once, not nine
  // times per gap cell.
  const std::size_t planeCells = toSize(nx * ny);
  std::vector<std::uint8_t> alongX(planeCells), below(planeCells, 0), here(planeCells, 0),
      above(planeCells, 0), near(planeCells);
  auto nearInPlane = [&](std::int64_t k, std::vector<std::uint8_t>& plane) {
    for (std::int64_t j = 0; j < ny; ++j) {
      std::uint8_t* row = alongX.data() + toSize(nx * j);
      for (std::int64_t i = 0; i < nx; ++i) {
        row[i] = inside.test(i + nx * (j + ny * k)) ? 1 : 0;
      }
      std::uint8_t previous = 0;
      for (std::int64_t i = 0; i < nx; ++i) {
        const std::uint8_t own = row[i];
        row[i] = static_cast<std::uint8_t>(previous | own | (i + 1 < nx ? row[i + 1] : 0));
        previous = own;
      }
    }
    for (std::int64_t j = 0; j < ny; ++j) {
      for (std::int64_t i = 0; i < nx; ++i) {
        std::uint8_t v = alongX[toSize(i + nx * j)];
        if (j > 0) v = static_cast<std::uint8_t>(v | alongX[toSize(i + nx * (j - 1))]);
        if (j + 1 < ny) v = static_cast<std::uint8_t>(v | alongX[toSize(i + nx * (j + 1))]);
        plane[toSize(i + nx * j)] = v;
      }
    }
  };
  if (nz > 0) nearInPlane(0, above);
  for (std::int64_t k = 0; k < nz; ++k) {
    std::swap(below, here);
    std::swap(here, above);
    if (k + 1 < nz) {
      nearInPlane(k + 1, above);
    } else {
      std::fill(above.begin(), above.end(), std::uint8_t{0});
    }
    if (k == 0) std::fill(below.begin(), below.end(), std::uint8_t{0});
    for (std::size_t c = 0; c < planeCells; ++c) {
      near[c] = static_cast<std::uint8_t>(below[c] | here[c] | above[c]);
    }
    for (std::int64_t j = 0; j < ny; ++j) {
      for (std::int64_t i = 0; i < nx; ++i) {
        const std::int64_t cell = i + nx * (j + ny * k);
        if (!gap.test(cell)) continue;
        if (near[toSize(i + nx * j)] != 0) continue;
        classes[toSize(cell)] = 7;
        // The bounds and the count describe the undercut cells whether or not their bits are
        // kept.
        const std::array<std::int32_t, 3> idx = {static_cast<std::int32_t>(i),
                                                 static_cast<std::int32_t>(j),
                                                 static_cast<std::int32_t>(k)};
        if (count == 0) {
          out.undercutMin = idx;
          out.undercutMax = idx;
        }
        for (std::size_t a = 0; a < 3; ++a) {
          out.undercutMin[a] = std::min(out.undercutMin[a], idx[a]);
          out.undercutMax[a] = std::max(out.undercutMax[a], idx[a]);
        }
        ++count;
        if (!keepBits) continue;
        if (out.undercutBits.empty()) out.undercutBits.assign(toSize((cells + 63) / 64), 0);
        out.undercutBits[toSize(cell / 64)] |= std::uint64_t{1} << (cell % 64);
      }
    }
  }
  return count;
}

}  // namespace

StageOutcome computeDirectionalVolumes(StageOutcome& outcome, const TriangleBvh& bvh,
                                       const std::vector<Point3>& /*points*/,
                                       const std::vector<Face>& faces, const FrameAxes& axes,
                                       const std::array<double, 3>& minima,
                                       const std::array<double, 3>& maxima,
                                       const DirectionalVolumeOptions& options,
                                       DirectionalVolumes& out) {
  out = DirectionalVolumes{};
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 3; ++c) out.gridToDisplayTransform[4 * r + c] = axes[c][r];
    out.gridToDisplayTransform[4 * r + 3] = 0.0;
  }
  outcome = StageOutcome{};
  auto fail = [&](const char* message) {
    outcome.ok = false;
    outcome.message = message;
    return outcome;
  };
  if (faces.empty()) return fail("no faces");
  if (bvh.nodes.empty()) return fail("bvh not built");
  Vec3 extent;
  for (std::size_t a = 0; a < 3; ++a) {
    extent[a] = maxima[a] - minima[a];
    if (!(extent[a] > 0.0)) return fail("degenerate bounding box");
  }

  double h = options.cellSize > 0.0 ? options.cellSize
                                    : automaticCellSize(extent[0], extent[1], extent[2]);
  const double floorSpacing =
      std::max({extent[0], extent[1], extent[2]}) / static_cast<double>(options.maxCellsPerAxis);
  if (h < floorSpacing) h = pmath::round(floorSpacing * 100.0) / 100.0;
  if (!(h > 0.0) || !std::isfinite(h)) return fail("grid size collapsed to zero");

  Lattice lattice;
  lattice.h = h;
  lattice.origin = minima;
  out.gridSize = h;
  for (std::size_t a = 0; a < 3; ++a) {
    lattice.dim[a] = static_cast<std::int64_t>(std::ceil(extent[a] / h)) + 1;
    out.gridDim[a] = static_cast<std::int32_t>(lattice.dim[a]);
    out.gridOrigin[a] = minima[a];
  }
  lattice.prepareAxes();
  if (!options.columnVolumes && !options.processVolumes && !options.undercutVolume &&
      !options.undercutVoxels) {
    return outcome;
  }

  const double area = h * h / 1000.0;
  const double cellVolume = h * h * h / 1000.0;
  const std::int64_t cells = lattice.cells();
  BitSet gap(cells);
  std::vector<RayHit> hits;
  std::vector<Crossing> crossings;
  std::uint64_t keptCrossings = 0;

  std::array<std::vector<Column>, 6> columns;

  for (int i = 0; i < 6; ++i) {
    if (!castDirection(i, bvh, axes, minima, maxima, extent, lattice, area, options, hits,
                       crossings, keptCrossings, gap, columns[static_cast<std::size_t>(i)], out)) {
      const DirectionalVolumes reset;
      out.cavityVol = reset.cavityVol;
      out.supportVol = reset.supportVol;
      out.penetrateVol = reset.penetrateVol;
      return fail("directional volume crossing budget exceeded");
    }
  }
  for (double& v : out.penetrateVol) v *= 0.5;
  if (!options.processVolumes) return outcome;

  std::vector<std::uint8_t> classes(toSize(cells), 0);
  claimProcessCells(columns, lattice, cellVolume, gap, classes, out);
  columns = {};
  if (!options.undercutVolume && !options.undercutVoxels) return outcome;

  BitSet inside(cells);
  markInside(bvh, axes, minima, lattice, hits, inside);
  const std::uint64_t count =
      markUndercutCells(lattice, gap, inside, options.undercutVoxels, classes, out);
  out.undercutVol = static_cast<double>(count) * cellVolume;
  out.undercutCellCount = static_cast<std::uint32_t>(count);
  if (options.undercutVoxels) {
    std::uint64_t classified = 0;
    for (const std::uint8_t v : classes) classified += v != 0 ? 1u : 0u;
    out.voxelTotal = static_cast<std::uint32_t>(classified);
    const std::uint32_t limit = options.voxelSampleLimit;
    out.voxelStride = (limit > 0 && limit < out.voxelTotal)
                          ? static_cast<std::uint32_t>((classified + limit - 1) / limit)
                          : 1u;
  }
  return outcome;
}

}  // namespace veltis