/*
 * Samples a triangle mesh on an axis-aligned grid over its bounding box and measures which space
 * is material, seen from one of six axis directions, undercut or out of a tool's reach.
 * computeVolumeGrid runs the stages in a fixed order: sizing, scanline crossings per axis, solid
 * cells, direction claims, undercut cells, tool reach, then optional surfaces. The crossings feed
 * the early stages: their column volumes rank the directions, the z set fills the solid grid, and
 * the three sets together drive the claims. After that, byte grids indexed x + nx * (y + ny * z)
 * carry the state. Exceeding a limit ends the run with a message.
 */
#include "volumegrid/volume_grid.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "mesh/types/portable_math.h"
#include "volumegrid/class_surface.h"
#include "volumegrid/tool_reach.h"
#include "volumegrid/undercut_cells.h"

namespace veltis {

namespace {

// Cell i is sampled at (i + 0.5001) * cell, a little past its centre, so a face or edge lying
// exactly on a cell centre does not coincide with the sample. Rasterising, solid filling and
// claiming must use the same offset, or their cell ranges would disagree.
constexpr double kSampleOffset = 0.5001;
// Weights of the memory estimate in sizeGrid: one per grid cell and one per cell of the padded
// grid. The crossings are charged separately as they are found, since their number depends on the
// mesh.
constexpr std::uint64_t kBytesPerCell = 38;
constexpr std::uint64_t kBytesPerPaddedCell = 9;
// The size of one packed 64-bit key.
constexpr std::uint64_t kBytesPerCrossing = 8;

std::size_t toSize(std::uint64_t v) { return static_cast<std::size_t>(v); }

double elapsedMs(std::chrono::steady_clock::time_point start) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  return static_cast<double>(ns) / 1e6;
}

// Writes the failure into the caller's outcome and also returns it, so a stage can stop with a
// single return statement.
StageOutcome fail(StageOutcome& outcome, const char* message) {
  outcome.ok = false;
  outcome.message = message;
  return outcome;
}

// Finiteness is tested explicitly because a NaN would pass a plain comparison such as cellSize <
// 0. A cell size of 0 is accepted and selects the automatic size in sizeGrid, while a tool
// diameter of 0 is refused.
bool optionsInRange(const VolumeGridOptions& o) {
  if (!std::isfinite(o.cellSize) || o.cellSize < 0.0) return false;
  if (!std::isfinite(o.toolDiameter) || !(o.toolDiameter > 0.0) || o.toolDiameter > 1000.0) {
    return false;
  }
  if (!std::isfinite(o.undercutClearance) || o.undercutClearance < 0.0) return false;
  if (o.maxCellsPerAxis < 1 || o.maxCellsPerAxis > 512) return false;
  if (o.sphereDirectionCount > 512) return false;
  if (o.offsetSphereDirectionCount > 1024) return false;
  return true;
}

// A crossing packed into one 64-bit key: scanline in the high bits, then the position's bits in
// an order-preserving form, then the sense (0 entering, 1 leaving). One sort orders every
// scanline by (position, sense) with entering before leaving at equal positions, which keeps the
// depth walks deterministic on every platform.
constexpr int kLineShift = 33;

// Maps a float to an unsigned integer that sorts the same way. Positive values get the top bit
// set; negative ones are inverted, because their raw bits grow with magnitude. So -2 gives
// 0x3fffffff, -1 gives 0x407fffff and 1 gives 0xbf800000, in rising order. Negative zero lands
// just below positive zero.
std::uint32_t orderedFloatBits(float f) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  return (bits & 0x80000000u) != 0 ? ~bits : (bits | 0x80000000u);
}

// Exact inverse of orderedFloatBits: a set top bit now marks a value that was positive, so the bit
// is cleared; otherwise the inversion is undone.
float floatFromOrderedBits(std::uint32_t bits) {
  bits = (bits & 0x80000000u) != 0 ? (bits & 0x7fffffffu) : ~bits;
  float f = 0.0f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Bit 0 holds the sense, bits 1 to 32 the position and bits 33 to 63 the scanline, so the line
// number must stay below 2^31. With at most 512 cells per axis there are at most 2^18 lines. A
// positive sense means the face normal points along the axis, so a walk in rising position leaves
// material there.
std::uint64_t packCrossing(std::uint64_t line, float position, int sense) {
  return (line << kLineShift) | (static_cast<std::uint64_t>(orderedFloatBits(position)) << 1) |
         (sense > 0 ? 1u : 0u);
}

// The mask drops the scanline bits left above the position after the shift.
float crossingPosition(std::uint64_t key) {
  return floatFromOrderedBits(static_cast<std::uint32_t>((key >> 1) & 0xffffffffu));
}

bool crossingLeaves(std::uint64_t key) { return (key & 1u) != 0; }

// The sorted crossings of one axis and, per scanline iv * dim[u] + iu, its range in them.
struct AxisCrossings {
  // Sorted by scanline, then position, then sense; the offsets are valid only after that sort.
  std::vector<std::uint64_t> keys;
  std::vector<std::uint32_t> offsets;  // lines + 1 entries

  std::uint32_t begin(std::uint64_t line) const { return offsets[toSize(line)]; }
  std::uint32_t end(std::uint64_t line) const { return offsets[toSize(line) + 1]; }
};

// Lengths are in mm. The cell edge is the extent divided by the cell count, so the cells fill the
// box exactly and may differ slightly in size between axes.
struct GridGeometry {
  std::array<std::int64_t, 3> dim = {0, 0, 0};
  std::array<double, 3> cell = {0, 0, 0};
  std::array<double, 3> origin = {0, 0, 0};
  std::array<double, 3> extent = {0, 0, 0};
};

double coordinate(const Point3& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

// Every point's coordinates in sample units, ((c - origin) - kSampleOffset * cell) / cell per
// axis: a triangle's sample range is the ceiling of its smallest such value to the floor of its
// largest. Each step rounds monotonically in c, so the value of a triangle's smallest coordinate
// is the smallest of its corners' values, exactly; the values are worked out once per point, not
// once per triangle and axis.
struct SampleCoordinates {
  std::array<std::vector<double>, 3> scaled;
  std::vector<std::uint8_t> finite;  // 1 when all three coordinates are finite
};

// A scaled value of i means the point lies level with sample i. With origin 0 and cell 2 the
// offset is 1.0002, so a coordinate of 5.0002 gives (5.0002 - 1.0002) / 2 = 2, the sample of cell
// 2.
void sampleCoordinates(const FrameMesh& mesh, const GridGeometry& g, SampleCoordinates& out) {
  const std::size_t count = mesh.points.size();
  for (std::vector<double>& s : out.scaled) s.resize(count);
  out.finite.resize(count);
  const double offset[3] = {kSampleOffset * g.cell[0], kSampleOffset * g.cell[1],
                            kSampleOffset * g.cell[2]};
  for (std::size_t i = 0; i < count; ++i) {
    const Point3& p = mesh.points[i];
    // Scaled values are still written for a non-finite point; the flag is what makes rasterizeAxis
    // pass over triangles that use it.
    out.finite[i] = std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) ? 1 : 0;
    const double c[3] = {p.x, p.y, p.z};
    for (std::size_t a = 0; a < 3; ++a) {
      out.scaled[a][i] = (c[a] - g.origin[a] - offset[a]) / g.cell[a];
    }
  }
}

// Appends the crossings of every triangle with the scanlines of `axis`. Returns false when the
// crossings held would push the grid past its memory bound.
bool rasterizeAxis(const FrameMesh& mesh, const GridGeometry& g, const SampleCoordinates& samples,
                   int axis, std::uint64_t& held, std::uint64_t estimate, AxisCrossings& out) {
  // The cyclic choice keeps (u, v, axis) right-handed, so a triangle counter-clockwise in the u-v
  // plane has a normal pointing along the positive axis.
  const int u = (axis + 1) % 3;
  const int v = (axis + 2) % 3;
  const std::int64_t du = g.dim[toSize(static_cast<std::uint64_t>(u))];
  const std::int64_t dv = g.dim[toSize(static_cast<std::uint64_t>(v))];
  const double cu = g.cell[toSize(static_cast<std::uint64_t>(u))];
  const double cv = g.cell[toSize(static_cast<std::uint64_t>(v))];
  const double ou = g.origin[toSize(static_cast<std::uint64_t>(u))];
  const double ov = g.origin[toSize(static_cast<std::uint64_t>(v))];
  const double oa = g.origin[toSize(static_cast<std::uint64_t>(axis))];
  const double extentA = g.extent[toSize(static_cast<std::uint64_t>(axis))];
  // Slack for rounding at the box faces: a crossing that lands just outside the extent is kept,
  // since losing it would leave its column with an unmatched partner.
  const double eps = (extentA + 1.0) * 1e-6;
  const std::size_t pointCount = mesh.points.size();
  const std::size_t triangles = mesh.faceIndices.size() / 3;
  const std::vector<double>& scaledU = samples.scaled[toSize(static_cast<std::uint64_t>(u))];
  const std::vector<double>& scaledV = samples.scaled[toSize(static_cast<std::uint64_t>(v))];
  out.keys.clear();

  for (std::size_t t = 0; t < triangles; ++t) {
    std::uint64_t idx[3] = {mesh.faceIndices[3 * t], mesh.faceIndices[3 * t + 1],
                            mesh.faceIndices[3 * t + 2]};
    // A triangle with an index past the points, or with a non-finite corner below, is dropped and
    // the rest of the mesh is still processed.
    if (idx[0] >= pointCount || idx[1] >= pointCount || idx[2] >= pointCount) continue;
    if (samples.finite[toSize(idx[0])] == 0 || samples.finite[toSize(idx[1])] == 0 ||
        samples.finite[toSize(idx[2])] == 0) {
      continue;
    }
    // Every test below only passes the triangle over, so the cheapest, the sample range, goes
    // first.
    const double gu[3] = {scaledU[toSize(idx[0])], scaledU[toSize(idx[1])],
                          scaledU[toSize(idx[2])]};
    const double gv[3] = {scaledV[toSize(idx[0])], scaledV[toSize(idx[1])],
                          scaledV[toSize(idx[2])]};
    // The range runs from the first to the last sample covered, clamped to the grid. Corners at
    // 1.2, 2.0 and 3.7 give samples 2 to 3; corners spanning 1.2 to 1.8 give 2 to 1, an empty
    // range, and the triangle is skipped.
    const double iu0 = std::max(0.0, std::ceil(std::min(std::min(gu[0], gu[1]), gu[2])));
    const double iu1 =
        std::min(static_cast<double>(du - 1), std::floor(std::max(std::max(gu[0], gu[1]), gu[2])));
    const double iv0 = std::max(0.0, std::ceil(std::min(std::min(gv[0], gv[1]), gv[2])));
    const double iv1 =
        std::min(static_cast<double>(dv - 1), std::floor(std::max(std::max(gv[0], gv[1]), gv[2])));
    if (!(iu0 <= iu1) || !(iv0 <= iv1)) continue;

    const Point3* p[3] = {&mesh.points[toSize(idx[0])], &mesh.points[toSize(idx[1])],
                          &mesh.points[toSize(idx[2])]};

    const double e1[3] = {p[1]->x - p[0]->x, p[1]->y - p[0]->y, p[1]->z - p[0]->z};
    const double e2[3] = {p[2]->x - p[0]->x, p[2]->y - p[0]->y, p[2]->z - p[0]->z};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                         e1[0] * e2[1] - e1[1] * e2[0]};
    const double na = n[axis];
    // A triangle parallel to the scanlines has no single crossing position, and the division by na
    // below needs a non-zero value.
    if (na == 0.0) continue;
    const int sense = na > 0.0 ? 1 : -1;

    const double p0u = coordinate(*p[0], u), p0v = coordinate(*p[0], v);
    const double p1u = coordinate(*p[1], u), p1v = coordinate(*p[1], v);
    const double p2u = coordinate(*p[2], u), p2v = coordinate(*p[2], v);
    // Twice the signed area of the projected triangle. In exact arithmetic it equals na, but it is
    // computed from separately ordered products, so it gets its own zero test before its sign is
    // used for the winding.
    const double o = (p1u - p0u) * (p2v - p0v) - (p2u - p0u) * (p1v - p0v);
    if (o == 0.0) continue;
    // Counter-clockwise projected corners q0, q1, q2 with their vertex indices.
    double qu[3] = {p0u, p1u, p2u};
    double qv[3] = {p0v, p1v, p2v};
    // The vertex indices are swapped along with the corners, because the tie rule on shared edges
    // compares them.
    std::uint64_t qi[3] = {idx[0], idx[1], idx[2]};
    if (o < 0.0) {
      std::swap(qu[1], qu[2]);
      std::swap(qv[1], qv[2]);
      std::swap(qi[1], qi[2]);
    }

    // Plane constant n . p of the triangle; each sample in the loop solves this plane equation for
    // the axis coordinate.
    const double np0 = n[0] * p[0]->x + n[1] * p[0]->y + n[2] * p[0]->z;
    const double nu = n[u];
    const double nv = n[v];
    const std::int64_t iuEnd = static_cast<std::int64_t>(iu1);
    const std::int64_t ivEnd = static_cast<std::int64_t>(iv1);
    for (std::int64_t iu = static_cast<std::int64_t>(iu0); iu <= iuEnd; ++iu) {
      // Sample coordinates include the origin here, to match the mesh points; only the position
      // along the axis is made relative to the box.
      const double su = (static_cast<double>(iu) + kSampleOffset) * cu + ou;
      for (std::int64_t iv = static_cast<std::int64_t>(iv0); iv <= ivEnd; ++iv) {
        const double sv = (static_cast<double>(iv) + kSampleOffset) * cv + ov;
        bool inside = true;
        for (int k = 0; k < 3 && inside; ++k) {
          const int b = (k + 1) % 3;
          // The difference of the two products is positive when the sample lies left of the edge,
          // which is the inner side for counter-clockwise corners. The tolerance scales with the
          // products, and its added 1.0 keeps it above zero when both vanish.
          const double lhs = (qu[b] - qu[k]) * (sv - qv[k]);
          const double rhs = (qv[b] - qv[k]) * (su - qu[k]);
          const double e = lhs - rhs;
          const double tol = (std::fabs(lhs) + std::fabs(rhs) + 1.0) * 1e-11;
          if (e > tol) continue;
          if (e < -tol) {
            inside = false;
          } else {
            // On the edge: exactly one of two triangles sharing it claims the sample point.
            inside = qi[k] < qi[b];
          }
        }
        if (!inside) continue;
        // Dividing by na can throw the result far off for nearly parallel triangles. The negated
        // range test that follows discards such positions, and a NaN as well.
        const double position = (np0 - nu * su - nv * sv) / na - oa;
        if (!(position >= -eps && position <= extentA + eps)) continue;
        // The count runs across the three axes, because their crossings are held at the same time.
        // Testing before the push keeps the list from growing past the bound.
        if ((held + 1) * kBytesPerCrossing + estimate > kVolumeGridMemoryLimit) return false;
        ++held;
        const std::uint64_t line = static_cast<std::uint64_t>(iv) * static_cast<std::uint64_t>(du) +
                                   static_cast<std::uint64_t>(iu);
        out.keys.push_back(packCrossing(line, static_cast<float>(position), sense));
      }
    }
  }

  std::sort(out.keys.begin(), out.keys.end());
  const std::uint64_t lines = static_cast<std::uint64_t>(du) * static_cast<std::uint64_t>(dv);
  out.offsets.assign(toSize(lines + 1), 0);
  for (const std::uint64_t key : out.keys) ++out.offsets[toSize((key >> kLineShift) + 1)];
  for (std::uint64_t i = 0; i < lines; ++i) out.offsets[toSize(i + 1)] += out.offsets[toSize(i)];
  return true;
}

// The column volumes of one axis from its sorted crossings (volumes in cm3).
void accumulateAxisVolumes(const AxisCrossings& c, const GridGeometry& g, int axis,
                           VolumeGridResult& r) {
  const int u = (axis + 1) % 3;
  const int v = (axis + 2) % 3;
  const double area =
      g.cell[toSize(static_cast<std::uint64_t>(u))] * g.cell[toSize(static_cast<std::uint64_t>(v))];
  const double extentA = g.extent[toSize(static_cast<std::uint64_t>(axis))];
  const std::uint64_t lines =
      static_cast<std::uint64_t>(g.dim[toSize(static_cast<std::uint64_t>(u))]) *
      static_cast<std::uint64_t>(g.dim[toSize(static_cast<std::uint64_t>(v))]);
  const std::size_t lo = toSize(static_cast<std::uint64_t>(2 * axis));
  const std::size_t hi = lo + 1;
  for (std::uint64_t line = 0; line < lines; ++line) {
    const std::uint32_t b = c.begin(line);
    const std::uint32_t e = c.end(line);
    // A column that meets no surface is open right through, so its full length counts for the axis
    // and not for either side.
    if (b == e) {
      r.penetrateVol[toSize(static_cast<std::uint64_t>(axis))] += extentA * area / 1000.0;
      continue;
    }
    // An odd number of crossings means some entry or exit has no partner on this line.
    if ((e - b) % 2 == 1) ++r.openLineCount;
    const double first = static_cast<double>(crossingPosition(c.keys[b]));
    const double last = static_cast<double>(crossingPosition(c.keys[e - 1]));
    double material = 0.0;
    double start = 0.0;
    // Depth counts nested shells, so overlapping bodies add their union once: the length is taken
    // only when the outermost shell closes. A leaving crossing at depth zero is ignored, and an
    // entry that is never closed adds nothing.
    std::int64_t depth = 0;
    for (std::uint32_t i = b; i < e; ++i) {
      const double position = static_cast<double>(crossingPosition(c.keys[i]));
      if (!crossingLeaves(c.keys[i])) {
        if (depth == 0) start = position;
        ++depth;
      } else if (depth > 0) {
        --depth;
        if (depth == 0) material += position - start;
      }
    }
    r.cavityVol[lo] += first * area / 1000.0;
    r.cavityVol[hi] += (extentA - last) * area / 1000.0;
    // The clamp keeps a column with inconsistent crossings from subtracting volume.
    r.supportVol[lo] += std::max(0.0, last - material) * area / 1000.0;
    r.supportVol[hi] += std::max(0.0, extentA - first - material) * area / 1000.0;
    // Each axis adds its own full measurement of the solid, so after three axes the sum must be
    // divided by three, which computeVolumeGrid does.
    r.solidVol += material * area / 1000.0;
  }
}

}  // namespace

// Largest key first, and on a tie the higher direction index first. The tie rule makes the order
// total, so the result does not depend on how the sort treats equal elements.
bool directionKeyBefore(const DirectionKey& a, const DirectionKey& b) {
  if (a.sortKey != b.sortKey) return a.sortKey > b.sortKey;
  return a.directionIndex > b.directionIndex;
}

// The edge grows with the cube root of the summed extents, plus a linear term from 300 mm on, and
// is rounded to hundredths with a floor of 0.05. A sum of 125 gives 5 / 10 - 0.15 = 0.35; a sum of
// 1000 gives 0.85 + 0.2567, rounded to 1.11.
double automaticCellSize(double ex, double ey, double ez) {
  const double s = ex + ey + ez;
  double h0 = pmath::pow(s, 0.3333333333333333) / 10.0 - 0.15;
  if (s >= 300.0) h0 += (s - 300.0) * 0.00036666666666666667;
  return pmath::round(100.0 * std::max(0.05, h0)) / 100.0;
}

// The grid's geometry and what follows from it before any cell is touched.
struct GridSizing {
  GridGeometry g;
  // Starts at 1 because sizeGrid multiplies the axis counts into it.
  std::uint64_t cells = 1;
  double meanCell = 0.0;
  // Margin in cells on each side of the padded grid.
  std::int64_t pad = 0;
  // Bytes expected before any crossing is counted.
  std::uint64_t estimate = 0;
  // In cm3, while the far value below is a squared distance in mm2.
  double cellVolume = 0.0;
  double farValue = 0.0;
};

// Sizes the grid over `bounds` and checks it against the cell and memory limits: the refusal's
// message, else null. The geometry is recorded in `result` before the limits, so a refused grid
// still reports its size.
const char* sizeGrid(const Box& bounds, const VolumeGridOptions& options, VolumeGridResult& result,
                     GridSizing& sizing) {
  GridGeometry& g = sizing.g;
  for (int a = 0; a < 3; ++a) {
    const std::size_t i = toSize(static_cast<std::uint64_t>(a));
    // The extent is tested as well as the bounds, since the difference of two finite values can
    // still overflow.
    g.extent[i] = bounds.max[i] - bounds.min[i];
    if (!std::isfinite(bounds.min[i]) || !std::isfinite(bounds.max[i]) ||
        !std::isfinite(g.extent[i])) {
      return "non-finite bounding box";
    }
  }
  for (int a = 0; a < 3; ++a) {
    if (!(g.extent[toSize(static_cast<std::uint64_t>(a))] > 0.0)) {
      return "degenerate bounding box";
    }
  }

  // Base cell edge, raised so that no axis holds more than maxCellsPerAxis cells.
  double h = options.cellSize > 0.0 ? options.cellSize
                                    : automaticCellSize(g.extent[0], g.extent[1], g.extent[2]);
  const double floorEdge = std::max({g.extent[0], g.extent[1], g.extent[2]}) /
                           static_cast<double>(options.maxCellsPerAxis);
  // Rounding up to hundredths keeps the axis limit intact. An extent of 200 with at most 128 cells
  // needs 1.5625, which becomes 1.57 and yields 127 cells.
  if (h < floorEdge) h = std::ceil(100.0 * floorEdge) / 100.0;
  if (!std::isfinite(h) || h <= 0.0) return "grid size collapsed to zero";

  // Geometry is recorded before the limits, so a refused grid still reports its size.
  result.gridSize = h;
  for (int a = 0; a < 3; ++a) {
    const std::size_t i = toSize(static_cast<std::uint64_t>(a));
    const double q = g.extent[i] / h;
    // The ratio is compared before conversion, since a huge one would not fit the integer. Counts
    // are rounded to nearest and the edge refitted: extent 10 at 0.35 gives 28.57, so 29 cells of
    // about 0.345. A thin axis still gets one cell.
    std::int64_t dim = q < 2147483647.0 ? static_cast<std::int64_t>(pmath::llround(q))
                                        : std::numeric_limits<std::int32_t>::max();
    if (dim < 1) dim = 1;
    g.dim[i] = dim;
    g.cell[i] = g.extent[i] / static_cast<double>(dim);
    g.origin[i] = bounds.min[i];
    result.gridDim[i] = static_cast<std::int32_t>(dim);
    result.cellSize[i] = g.cell[i];
    result.origin[i] = g.origin[i];
    result.sampleOrigin[i] = g.origin[i] + kSampleOffset * g.cell[i];
  }

  std::uint64_t& cells = sizing.cells;
  for (int a = 0; a < 3; ++a) {
    const std::int64_t d = g.dim[toSize(static_cast<std::uint64_t>(a))];
    // Dividing the limit by the product so far tests the next multiplication without performing
    // it, so it cannot overflow.
    if (d < 1 || static_cast<std::uint64_t>(d) > kVolumeGridCellLimit / cells) {
      return "volume grid cell count exceeds limit";
    }
    cells *= static_cast<std::uint64_t>(d);
  }

  sizing.meanCell = (g.cell[0] + g.cell[1] + g.cell[2]) / 3.0;
  const double meanCell = sizing.meanCell;
  // Tool radius in mean cells, rounded up, plus one spare cell. A diameter of 6 with a mean cell
  // of 0.5 gives 6 + 1 = 7. The upper bound matches the range UndercutInput allows for its pad.
  const double padValue = std::ceil(0.5 * options.toolDiameter / meanCell) + 1.0;
  if (!std::isfinite(padValue) || padValue < 1.0 || padValue > 512.0) {
    return "volume grid estimated memory exceeds limit";
  }
  sizing.pad = static_cast<std::int64_t>(padValue);
  const std::int64_t pad = sizing.pad;
  std::uint64_t padded = 1;
  for (int a = 0; a < 3; ++a) {
    const std::int64_t pd = g.dim[toSize(static_cast<std::uint64_t>(a))] + 2 * pad;
    if (pd <= 0 ||
        static_cast<std::uint64_t>(pd) > std::numeric_limits<std::uint64_t>::max() / padded) {
      return "volume grid estimated memory exceeds limit";
    }
    padded *= static_cast<std::uint64_t>(pd);
  }
  // cells <= 2^23 and padded < 2^64 / 9 is needed for the sum not to wrap.
  if (padded > (kVolumeGridMemoryLimit - cells * kBytesPerCell) / kBytesPerPaddedCell ||
      cells * kBytesPerCell > kVolumeGridMemoryLimit) {
    return "volume grid estimated memory exceeds limit";
  }
  sizing.estimate = cells * kBytesPerCell + padded * kBytesPerPaddedCell;
  sizing.cellVolume = g.cell[0] * g.cell[1] * g.cell[2] / 1000.0;
  // The sum of the extents is at least the box diagonal, so four times its square exceeds any
  // squared distance between two points of the box.
  const double sumExtent =
      g.extent[0] + g.extent[1] + g.extent[2] + 3.0 * options.toolDiameter + 3.0 * meanCell;
  sizing.farValue = 4.0 * sumExtent * sumExtent;
  return nullptr;
}

// The solid grid from the z scanlines: a cell is material where the crossings below its sample
// point leave the depth above zero. The number of material cells.
std::uint64_t fillSolid(const AxisCrossings& c, const GridGeometry& g,
                        std::vector<std::uint8_t>& solid) {
  const std::int64_t nx = g.dim[0];
  const std::int64_t ny = g.dim[1];
  const std::int64_t nz = g.dim[2];
  std::uint64_t materialCells = 0;
  for (std::int64_t y = 0; y < ny; ++y) {
    for (std::int64_t x = 0; x < nx; ++x) {
      const std::uint64_t line = static_cast<std::uint64_t>(y * nx + x);
      std::uint32_t next = c.begin(line);
      const std::uint32_t end = c.end(line);
      if (next == end) continue;
      std::int64_t depth = 0;
      for (std::int64_t k = 0; k < nz; ++k) {
        // Relative to the box, like the stored crossing positions, so no origin is added.
        const double sample = (static_cast<double>(k) + kSampleOffset) * g.cell[2];
        // Crossings and samples both rise, so one forward pass serves the column. With cell edge
        // 1, an entry at 0.4 and an exit at 2.5, the samples 0.5001 and 1.5001 are material and
        // 2.5001 is not. A crossing exactly on the sample counts as passed.
        while (next < end && static_cast<double>(crossingPosition(c.keys[next])) <= sample) {
          depth += crossingLeaves(c.keys[next]) ? -1 : 1;
          ++next;
        }
        if (depth > 0) {
          solid[toSize(static_cast<std::uint64_t>(x + nx * (y + ny * k)))] = 1;
          ++materialCells;
        }
      }
    }
  }
  return materialCells;
}

// The process directions claim the empty cells they see, in key order, into `classGrid`; their
// volumes and the direction count go into `result`.
void claimProcessCells(const std::array<AxisCrossings, 3>& crossings, const GridGeometry& g,
                       double cellVolume, const std::vector<std::uint8_t>& solid,
                       std::vector<std::uint8_t>& classGrid, VolumeGridResult& result) {
  const std::int64_t nx = g.dim[0];
  const std::int64_t ny = g.dim[1];
  std::array<DirectionKey, 6> keys;
  for (int d = 0; d < 6; ++d) {
    // Direction d looks along axis d / 2, from the low side when even and from the high side when
    // odd. Its key is the volume seen from that side: the columns open right through plus the
    // space before the first surface met.
    keys[toSize(static_cast<std::uint64_t>(d))] = {
        result.penetrateVol[toSize(static_cast<std::uint64_t>(d / 2))] +
            result.cavityVol[toSize(static_cast<std::uint64_t>(d))],
        d};
  }
  std::sort(keys.begin(), keys.end(), directionKeyBefore);
  for (const DirectionKey& key : keys) {
    const int d = key.directionIndex;
    const int a = d / 2;
    const int u = (a + 1) % 3;
    const int v = (a + 2) % 3;
    const AxisCrossings& c = crossings[toSize(static_cast<std::uint64_t>(a))];
    const std::int64_t du = g.dim[toSize(static_cast<std::uint64_t>(u))];
    const std::int64_t dv = g.dim[toSize(static_cast<std::uint64_t>(v))];
    const std::int64_t da = g.dim[toSize(static_cast<std::uint64_t>(a))];
    const double ca = g.cell[toSize(static_cast<std::uint64_t>(a))];
    const double extentA = g.extent[toSize(static_cast<std::uint64_t>(a))];
    // Steps in the cell index for moving one cell along x, y and z.
    std::int64_t stride[3] = {1, nx, nx * ny};
    // Summed in a local: the stores to the byte grid would otherwise write it back per cell.
    double claimed = result.processVol[toSize(static_cast<std::uint64_t>(d))];
    for (std::int64_t iv = 0; iv < dv; ++iv) {
      for (std::int64_t iu = 0; iu < du; ++iu) {
        const std::uint64_t line = static_cast<std::uint64_t>(iv * du + iu);
        const std::uint32_t b = c.begin(line);
        const std::uint32_t e = c.end(line);
        // The visible stretch of the column: from the low face to the first crossing, from the
        // last crossing to the high face, or the full length where nothing is hit.
        double s = 0.0;
        double t = extentA;
        if (b != e) {
          if (d % 2 == 0) {
            t = static_cast<double>(crossingPosition(c.keys[b]));
          } else {
            s = static_cast<double>(crossingPosition(c.keys[e - 1]));
          }
        }
        // Both bounds are the first sample at or after a position, and the upper one is exclusive.
        // With cell edge 1 and t = 3, ceil(2.4999) = 3, so cells 0 to 2 are visited; the opposite
        // direction starting at s = 3 begins with cell 3.
        const double k0 = std::max(0.0, std::ceil(s / ca - kSampleOffset));
        const double k1 = std::min(std::ceil(t / ca - kSampleOffset), static_cast<double>(da));
        const std::int64_t base = iu * stride[u] + iv * stride[v];
        for (std::int64_t k = static_cast<std::int64_t>(k0); static_cast<double>(k) < k1; ++k) {
          const std::size_t cell = toSize(static_cast<std::uint64_t>(base + k * stride[a]));
          // The solid test is still needed because positions come from this axis while the solid
          // grid was built from z alone, and the two can differ near a surface.
          if (solid[cell] != 0 || classGrid[cell] != 0) continue;
          // Stored as 1 to 6, leaving 0 for unclaimed.
          classGrid[cell] = static_cast<std::uint8_t>(d + 1);
          claimed += cellVolume;
        }
      }
    }
    result.processVol[toSize(static_cast<std::uint64_t>(d))] = claimed;
  }
  std::int32_t count = 0;
  // Directions with no more than 0.01 cm3 are not counted, and the total is never reported below
  // two.
  for (const double volume : result.processVol) count += volume > 0.01 ? 1 : 0;
  result.processDirectionCount = std::max(count, 2);
}

// The class surfaces the options ask for.
void buildRequestedSurfaces(const VolumeGridOptions& options,
                            const std::vector<std::uint8_t>& classGrid,
                            const std::vector<std::uint8_t>& undercut,
                            const std::vector<std::uint8_t>& unreachable,
                            VolumeGridResult& result) {
  // Slots 0 to 5 hold the process directions, 6 the undercut and 7 the unreachable cells. Asking
  // for all surfaces overrides the single requests and lifts the budget.
  if (options.allClassSurfaces) {
    for (std::uint8_t code = 1; code <= 6; ++code) {
      (void)buildClassSurface(classGrid, code, result.gridDim, kNoSurfaceBudget,
                              result.classSurfaces[static_cast<std::size_t>(code - 1)]);
    }
    (void)buildClassSurface(undercut, 1, result.gridDim, kNoSurfaceBudget, result.classSurfaces[6]);
    (void)buildClassSurface(unreachable, 1, result.gridDim, kNoSurfaceBudget,
                            result.classSurfaces[7]);
  } else {
    if (options.undercutSurface) {
      // A false return is recorded as an oversized boundary, so a caller can tell it from an
      // undercut that was not requested.
      result.undercutBoundaryOversized = !buildClassSurface(
          undercut, 1, result.gridDim, kClassSurfaceBudget, result.classSurfaces[6]);
    }
    if (options.toolUnreachableSurface) {
      (void)buildClassSurface(unreachable, 1, result.gridDim, kClassSurfaceBudget,
                              result.classSurfaces[7]);
    } else if (options.toolUnreachableCells) {
      // The plain cell list uses the same slot as the surface, so it is made only when the surface
      // is not requested.
      listBoundaryCells(unreachable, 1, result.gridDim, result.classSurfaces[7]);
    }
  }
}

// The previous contents of outcome and result are discarded. After a failure the result keeps what
// earlier stages wrote, such as the grid size of a refused grid, so the outcome must be checked
// before the volumes are used.
StageOutcome computeVolumeGrid(StageOutcome& outcome, const FrameMesh& mesh, const Box& bounds,
                               const VolumeGridOptions& options, VolumeGridResult& result) {
  result = VolumeGridResult{};
  outcome = StageOutcome{};

  if (mesh.points.empty() || mesh.faceIndices.empty()) return fail(outcome, "mesh is empty");
  // Must come before the sizing, which divides by maxCellsPerAxis and converts the tool diameter
  // into a pad.
  if (!optionsInRange(options)) {
    return fail(outcome, "volume grid options exceed supported limits");
  }
  GridSizing sizing;
  if (const char* refusal = sizeGrid(bounds, options, result, sizing)) {
    return fail(outcome, refusal);
  }
  const GridGeometry& g = sizing.g;
  const std::uint64_t cells = sizing.cells;
  const double meanCell = sizing.meanCell;
  const std::int64_t pad = sizing.pad;
  const std::uint64_t estimate = sizing.estimate;
  const double cellVolume = sizing.cellVolume;
  const double farValue = sizing.farValue;

  // Rasterisation: crossings of every scanline of each axis, and the column volumes.
  auto clock = std::chrono::steady_clock::now();
  std::array<AxisCrossings, 3> crossings;
  // Carried through the three calls so that the memory bound applies to their combined crossings.
  std::uint64_t held = 0;
  SampleCoordinates samples;
  sampleCoordinates(mesh, g, samples);
  for (int a = 0; a < 3; ++a) {
    AxisCrossings& c = crossings[toSize(static_cast<std::uint64_t>(a))];
    if (!rasterizeAxis(mesh, g, samples, a, held, estimate, c)) {
      return fail(outcome, "volume grid estimated memory exceeds limit");
    }
    accumulateAxisVolumes(c, g, a, result);
  }
  // Mean of the three independent axis measurements.
  result.solidVol /= 3.0;
  result.msRasterize = elapsedMs(clock);

  // Solid grid from the z scanlines.
  clock = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> solid(toSize(cells), 0);
  const std::uint64_t materialCells = fillSolid(crossings[2], g, solid);
  // Counts whole cells, unlike solidVol, which comes from exact column lengths, so the two need
  // not add up to the box volume.
  result.voidVol = static_cast<double>(cells - materialCells) * cellVolume;
  result.msSolidGrid = elapsedMs(clock);

  // Process directions claim the empty cells they see, in key order.
  clock = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> classGrid(toSize(cells), 0);
  claimProcessCells(crossings, g, cellVolume, solid, classGrid, result);
  result.msProcess = elapsedMs(clock);
  // Nothing below reads the crossings, so their memory is given up before the later stages run.
  crossings = {};

  // Undercut cells.
  clock = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> undercut;
  {
    UndercutInput input;
    input.gridDim = result.gridDim;
    input.cellSize = result.cellSize;
    input.solid = &solid;
    input.classGrid = &classGrid;
    input.pad = static_cast<std::int32_t>(pad);
    input.meanCell = meanCell;
    input.farValue = farValue;
    input.undercutClearance = options.undercutClearance;
    CellOccupancy occupancy = computeUndercutCells(input, undercut);
    result.undercutBits = std::move(occupancy.bits);
    result.undercutMin = occupancy.min;
    result.undercutMax = occupancy.max;
    // The count cannot exceed the number of cells, which the sizing has already limited, so it
    // fits 32 bits.
    result.undercutCellCount = static_cast<std::uint32_t>(occupancy.count);
    result.undercutVol = static_cast<double>(occupancy.count) * cellVolume;
  }
  result.msUndercut = elapsedMs(clock);

  // Tool reach over the undercut cells.
  clock = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> unreachable(toSize(cells), 0);
  {
    ToolReachGrid reach;
    reach.gridDim = result.gridDim;
    reach.cellSize = result.cellSize;
    // The reach search gets the same sampling offset as the rasterisation, so both refer to the
    // same points within the cells.
    reach.sampleOffset = kSampleOffset;
    reach.farValue = farValue;
    StageOutcome reachOutcome;
    const std::uint64_t count = computeToolReach(reachOutcome, mesh, reach, options, solid,
                                                 undercut, unreachable, estimate);
    // The search names its own stop: the rasters' memory or the stencil work.
    if (!reachOutcome.ok) return fail(outcome, reachOutcome.message.c_str());
    result.toolUnreachableVol = static_cast<double>(count) * cellVolume;
  }
  result.msToolReach = elapsedMs(clock);

  // Class surfaces, only where asked for.
  if (options.allClassSurfaces || options.undercutSurface || options.toolUnreachableSurface ||
      options.toolUnreachableCells) {
    clock = std::chrono::steady_clock::now();
    buildRequestedSurfaces(options, classGrid, undercut, unreachable, result);
    result.msMesh = elapsedMs(clock);
  }

  outcome = StageOutcome{};
  return outcome;
}

}  // namespace veltis
