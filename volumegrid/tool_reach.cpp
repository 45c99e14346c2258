#include "volumegrid/tool_reach.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <utility>

#include "mesh/types/portable_math.h"
#include "mesh/types/vec3.h"
#include "volumegrid/disk_stencil.h"
#include "volumegrid/packed_cells.h"

namespace veltis {

namespace {

using Offset = std::array<std::int32_t, 2>;

constexpr double kSinOneDegree = 0.01745240643728351;
constexpr double kSinFortyFiveDegrees = 0.7071067811865475;
constexpr double kCosOneDegree = 0.9998476951563913;
constexpr std::size_t kMaxMeshDirections = 64;
constexpr std::uint64_t kMemoryLimit = 536870912;

std::size_t toSize(std::int64_t v) { return static_cast<std::size_t>(v); }

Vec3 normalise(const Vec3& a) {
  const double len = std::sqrt(dot(a, a));
  if (len == 0.0) return {0, 0, 0};
  return {a[0] / len, a[1] / len, a[2] / len};
}

std::vector<Offset> diskStencil(std::int64_t radius) {
  std::vector<Offset> offsets;
  for (std::int64_t a = -radius; a <= radius; ++a) {
    for (std::int64_t b = -radius; b <= radius; ++b) {
      if (a * a + b * b <= radius * radius) {
        offsets.push_back({static_cast<std::int32_t>(a), static_cast<std::int32_t>(b)});
      }
    }
  }
  return offsets;
}

std::uint64_t edgeKey(std::uint64_t a, std::uint64_t b) {
  return a < b ? (a << 32) | b : (b << 32) | a;
}

// The marked cells left after thin unreachable skins along open air are cleared.
void clearOpenComponents(const std::array<std::int32_t, 3>& dim,
                         const std::vector<std::uint8_t>& solid,
                         std::vector<std::uint8_t>& unreachable) {
  const std::int64_t nx = dim[0];
  const std::int64_t ny = dim[1];
  const std::int64_t nz = dim[2];
  const std::int64_t cells = nx * ny * nz;
  std::vector<std::uint8_t> visited(toSize(cells), 0);
  // The component's cells as their coordinates packed 21 bits apiece, as the candidates are, so
  // no step divides them out of a linear index.
  std::vector<std::uint64_t> component;
  auto indexOf = [&](std::uint64_t c) {
    return static_cast<std::int64_t>(c & kCellField) +
           nx * (static_cast<std::int64_t>((c >> 21) & kCellField) +
                 ny * static_cast<std::int64_t>(c >> 42));
  };
  auto isOpen = [&](std::uint64_t c) {
    const auto x = static_cast<std::int64_t>(c & kCellField);
    const auto y = static_cast<std::int64_t>((c >> 21) & kCellField);
    const auto z = static_cast<std::int64_t>(c >> 42);
    for (std::int64_t dz = -1; dz <= 1; ++dz) {
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
          if (dx == 0 && dy == 0 && dz == 0) continue;
          const std::int64_t qx = x + dx, qy = y + dy, qz = z + dz;
          if (qx < 0 || qy < 0 || qz < 0 || qx >= nx || qy >= ny || qz >= nz) return true;
          const std::size_t q = toSize(qx + nx * (qy + ny * qz));
          if (solid[q] == 0 && unreachable[q] == 0) return true;
        }
      }
    }
    return false;
  };
  for (std::int64_t start = 0; start < cells; ++start) {
    if (unreachable[toSize(start)] == 0 || visited[toSize(start)] != 0) continue;
    component.clear();
    visited[toSize(start)] = 1;
    component.push_back(packCell(start % nx, (start / nx) % ny, start / (nx * ny)));
    for (std::size_t head = 0; head < component.size(); ++head) {
      const std::uint64_t c = component[head];
      visitFaceNeighbours(
          unpackCell(c), indexOf(c), nx, ny, nz,
          [&](bool inside, std::int64_t n, std::int64_t qx, std::int64_t qy, std::int64_t qz) {
            if (!inside || unreachable[toSize(n)] == 0 || visited[toSize(n)] != 0) {
              return;
            }
            visited[toSize(n)] = 1;
            component.push_back(packCell(qx, qy, qz));
          });
    }
    bool allOpen = true;
    for (const std::uint64_t c : component) {
      if (!isOpen(c)) {
        allOpen = false;
        break;
      }
    }
    // Clearing is immediate: a cleared skin is open space for the components after it.
    if (allOpen) {
      for (const std::uint64_t c : component) unreachable[toSize(indexOf(c))] = 0;
    }
  }
}

// Bounds the rasters and the stencil work from the grid geometry alone, before anything is
// allocated: a direction's raster is at most `side` pixels across (the grid's diagonal plus the
// margin each way). The stencil passes work through the disk a row at a time, so each pass costs
// a raster pixel the disk's 2 R + 1 rows per direction.
bool toolReachFits(StageOutcome& outcome, const ToolReachGrid& grid,
                   const VolumeGridOptions& options, std::uint64_t memoryInUse, double toolRadius,
                   double minCell, double margin) {
  const double ex = static_cast<double>(grid.gridDim[0]) * grid.cellSize[0];
  const double ey = static_cast<double>(grid.gridDim[1]) * grid.cellSize[1];
  const double ez = static_cast<double>(grid.gridDim[2]) * grid.cellSize[2];
  const double diagonal = std::sqrt(ex * ex + ey * ey + ez * ez);
  const double side = std::trunc((diagonal + 2.0 * margin) / minCell) + 2.0;
  const double radius = std::ceil(toolRadius / minCell);
  const std::uint64_t available = memoryInUse < kMemoryLimit ? kMemoryLimit - memoryInUse : 0;
  // Two byte masks and three double arrays per pixel.
  if (!(std::isfinite(side) && side < 4e9 && std::isfinite(radius) && radius < 1e6) ||
      static_cast<std::uint64_t>(side) * static_cast<std::uint64_t>(side) > available / 26) {
    outcome.ok = false;
    outcome.message = "volume grid estimated memory exceeds limit";
    return false;
  }
  const double pixels = side * side;
  const double work =
      (6.0 + 128.0 + options.sphereDirectionCount + options.offsetSphereDirectionCount) * pixels *
      (2.0 * radius + 1.0);
  if (!(work <= kToolReachStencilWorkLimit)) {
    outcome.ok = false;
    outcome.message = "volume grid tool reach work exceeds limit";
    return false;
  }
  return true;
}

// Outside air: the empty cells that a breadth-first fill over face neighbours reaches from the
// empty cells of the outer cell layer.
std::vector<std::uint8_t> outsideAir(const std::array<std::int32_t, 3>& dim,
                                     const std::vector<std::uint8_t>& solid) {
  const std::int64_t nx = dim[0], ny = dim[1], nz = dim[2];
  std::vector<std::uint8_t> air(toSize(nx * ny * nz), 0);
  std::vector<std::uint32_t> queue;
  auto seed = [&](std::int64_t cell) {
    if (solid[toSize(cell)] == 0 && air[toSize(cell)] == 0) {
      air[toSize(cell)] = 1;
      queue.push_back(static_cast<std::uint32_t>(cell));
    }
  };
  for (std::int64_t z = 0; z < nz; ++z) {
    for (std::int64_t y = 0; y < ny; ++y) {
      for (std::int64_t x = 0; x < nx; ++x) {
        if (x == 0 || y == 0 || z == 0 || x == nx - 1 || y == ny - 1 || z == nz - 1) {
          seed(x + nx * (y + ny * z));
        }
      }
    }
  }
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::int64_t cell = queue[head];
    const std::int64_t x = cell % nx;
    const std::int64_t y = (cell / nx) % ny;
    const std::int64_t z = cell / (nx * ny);
    if (x + 1 < nx) seed(cell + 1);
    if (x > 0) seed(cell - 1);
    if (y + 1 < ny) seed(cell + nx);
    if (y > 0) seed(cell - nx);
    if (z + 1 < nz) seed(cell + nx * ny);
    if (z > 0) seed(cell - nx * ny);
  }
  return air;
}

// The candidates, in linear index order: undercut cells that the outside air reaches, each as
// its cell coordinates packed 21 bits apiece, so the per-direction passes divide nothing.
std::vector<std::uint64_t> packCandidates(const std::array<std::int32_t, 3>& dim,
                                          const std::vector<std::uint8_t>& undercut,
                                          const std::vector<std::uint8_t>& air) {
  const std::uint64_t sx = static_cast<std::uint64_t>(dim[0]);
  const std::uint64_t sy = static_cast<std::uint64_t>(dim[1]);
  std::vector<std::uint64_t> packed;
  for (std::size_t cell = 0; cell < undercut.size(); ++cell) {
    if (undercut[cell] == 1 && air[cell] != 0) {
      const std::uint64_t c = cell;
      packed.push_back((c % sx) | (((c / sx) % sy) << 21) | ((c / (sx * sy)) << 42));
    }
  }
  return packed;
}

// Per direction, every product of a direction component with a cell centre coordinate, so a
// candidate's dot product is three loads and two additions, summed in the order of dot().
struct AxisProducts {
  std::array<std::vector<double>, 3> axis;
  void fill(const Vec3& w, const std::array<std::vector<double>, 3>& centre) {
    for (std::size_t a = 0; a < 3; ++a) {
      axis[a].resize(centre[a].size());
      for (std::size_t i = 0; i < centre[a].size(); ++i) axis[a][i] = w[a] * centre[a][i];
    }
  }
  double dotWith(std::uint64_t ijk) const {
    return (axis[0][toSize(static_cast<std::int64_t>(ijk & kCellField))] +
            axis[1][toSize(static_cast<std::int64_t>((ijk >> 21) & kCellField))]) +
           axis[2][toSize(static_cast<std::int64_t>(ijk >> 42))];
  }
};

// One direction's raster axes, their product tables, and the extent of the candidates still
// unreached along them. The extent of the next direction is gathered while the candidates of the
// current one are compacted, so each direction walks the candidates once.
struct DirectionFrame {
  Vec3 d, u, v;
  AxisProducts uDot, vDot, dDot;
  double uMin = 0, vMin = 0, uMax = 0, vMax = 0, depthMax = 0;
  void start(const ToolDirection& dir, const std::array<std::vector<double>, 3>& centre,
             double farValue) {
    d = {dir.x, dir.y, dir.z};
    const Vec3 h = std::fabs(d[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    u = normalise(cross(h, d));
    v = cross(d, u);
    uDot.fill(u, centre);
    vDot.fill(v, centre);
    dDot.fill(d, centre);
    uMin = farValue;
    vMin = farValue;
    uMax = -farValue;
    vMax = -farValue;
    depthMax = -farValue;
  }
  void add(std::uint64_t ijk) {
    const double cu = uDot.dotWith(ijk), cv = vDot.dotWith(ijk), cd = dDot.dotWith(ijk);
    uMin = std::min(uMin, cu);
    uMax = std::max(uMax, cu);
    vMin = std::min(vMin, cv);
    vMax = std::max(vMax, cv);
    depthMax = std::max(depthMax, cd);
  }
};

// A direction's raster: pixel (p, q) is the plane point (originU + p minCell, originV + q minCell).
struct DirectionRaster {
  double originU = 0, originV = 0;
  double widthValue = 0, heightValue = 0;  // before the conversion, for the bounds tests
  std::int64_t width = 0, height = 0;
};

// The raster around the frame's extent, with the margin each way; false when it is empty. With
// mesh directions the origin snaps down to a whole multiple of the pixel.
bool rasterOf(const DirectionFrame& frame, double margin, double minCell, bool snapped,
              DirectionRaster& r) {
  r.originU = frame.uMin - margin;
  r.originV = frame.vMin - margin;
  if (snapped) {
    r.originU = std::floor((frame.uMin - margin) / minCell) * minCell;
    r.originV = std::floor((frame.vMin - margin) / minCell) * minCell;
    r.widthValue = std::trunc((frame.uMax + margin - r.originU) / minCell) + 2.0;
    r.heightValue = std::trunc((frame.vMax + margin - r.originV) / minCell) + 2.0;
  } else {
    r.widthValue = std::trunc((frame.uMax - frame.uMin + 2.0 * margin) / minCell) + 2.0;
    r.heightValue = std::trunc((frame.vMax - frame.vMin + 2.0 * margin) / minCell) + 2.0;
  }
  if (!(r.widthValue > 0.0) || !(r.heightValue > 0.0)) return false;
  r.width = static_cast<std::int64_t>(r.widthValue);
  r.height = static_cast<std::int64_t>(r.heightValue);
  return true;
}

// The solid cells as bits in bricks of 4 x 4 x 4 cells, one 64-bit word per brick, bricks in
// x-fastest order. The march below steps along tilted lines through the whole grid, pixel after
// neighbouring pixel; a byte per cell in row order puts the cells of one line's few steps on as
// many cache lines, while a brick holds every step that stays within 4 cells on each axis and
// its neighbours along x share a cache line. Only the layout changes: a cell is solid here
// exactly where its byte is nonzero.
struct SolidBricks {
  std::vector<std::uint64_t> words;
  std::int64_t bx = 0, by = 0;

  void build(const std::array<std::int32_t, 3>& dim, const std::vector<std::uint8_t>& solid) {
    const std::int64_t nx = dim[0], ny = dim[1], nz = dim[2];
    bx = (nx + 3) / 4;
    by = (ny + 3) / 4;
    const std::int64_t bz = (nz + 3) / 4;
    words.assign(toSize(bx * by * bz), 0);
    for (std::int64_t z = 0; z < nz; ++z) {
      for (std::int64_t y = 0; y < ny; ++y) {
        const std::uint8_t* row = solid.data() + toSize(nx * (y + ny * z));
        for (std::int64_t x = 0; x < nx; ++x) {
          if (row[x] != 0) words[toSize(word(x, y, z))] |= std::uint64_t{1} << bit(x, y, z);
        }
      }
    }
  }
  static std::int64_t bit(std::int64_t x, std::int64_t y, std::int64_t z) {
    return (x & 3) | ((y & 3) << 2) | ((z & 3) << 4);
  }
  std::int64_t word(std::int64_t x, std::int64_t y, std::int64_t z) const {
    return (x >> 2) + bx * ((y >> 2) + by * (z >> 2));
  }
  bool test(std::int64_t x, std::int64_t y, std::int64_t z) const {
    return ((words[toSize(word(x, y, z))] >> bit(x, y, z)) & 1u) != 0;
  }
};

// The free depth along the line of one pixel: where the line P + t d, clipped to the grid box,
// first meets material, or the limit just past the deepest candidate; -far where the line misses.
struct LineMarch {
  const ToolReachGrid* grid = nullptr;
  const SolidBricks* solid = nullptr;
  std::array<double, 3> extent = {0, 0, 0};
  std::array<LineAxis, 3> axes;
  double minCell = 0, far = 0;

  // The free depth of pixel (p, q), the pixel's coordinates given so no pixel divides them out
  // of its index.
  double freeDepth(const DirectionFrame& frame, const DirectionRaster& r, std::int64_t p,
                   std::int64_t q) const {
    const Vec3& d = frame.d;
    const Vec3& u = frame.u;
    const Vec3& v = frame.v;
    const double pu = r.originU + static_cast<double>(p) * minCell;
    const double pv = r.originV + static_cast<double>(q) * minCell;
    const Vec3 start = {pu * u[0] + pv * v[0], pu * u[1] + pv * v[1], pu * u[2] + pv * v[2]};
    double entry = -std::numeric_limits<double>::infinity();
    double exit = std::numeric_limits<double>::infinity();
    bool misses = false;
    for (std::size_t a = 0; a < 3 && !misses; ++a) {
      if (std::fabs(d[a]) < 1e-12) {
        misses = start[a] < 0.0 || start[a] > extent[a];
        continue;
      }
      const double t0 = (0.0 - start[a]) / d[a];
      const double t1 = (extent[a] - start[a]) / d[a];
      entry = std::max(entry, std::min(t0, t1));
      exit = std::min(exit, std::max(t0, t1));
    }
    if (misses || !(entry < exit)) return -far;
    const double limit = std::min(frame.depthMax + minCell, exit);
    double depth = limit;
    for (double t = entry + 0.25 * minCell; t < limit; t += 0.5 * minCell) {
      const std::int64_t i = axes[0].cellOf(start[0] + t * d[0]);
      if (i < 0) continue;
      const std::int64_t j = axes[1].cellOf(start[1] + t * d[1]);
      if (j < 0) continue;
      const std::int64_t k = axes[2].cellOf(start[2] + t * d[2]);
      if (k < 0) continue;
      if (solid->test(i, j, k)) {
        depth = t;
        break;
      }
    }
    return depth;
  }
};

LineMarch lineMarchOf(const ToolReachGrid& grid, const SolidBricks& bricks, double minCell) {
  LineMarch march;
  march.grid = &grid;
  march.solid = &bricks;
  for (std::size_t a = 0; a < 3; ++a) {
    march.extent[a] = static_cast<double>(grid.gridDim[a]) * grid.cellSize[a];
    march.axes[a] = LineAxis(grid.cellSize[a], grid.gridDim[a]);
  }
  march.minCell = minCell;
  march.far = grid.farValue;
  return march;
}

// The cell centres along each axis.
std::array<std::vector<double>, 3> cellCentres(const ToolReachGrid& grid) {
  std::array<std::vector<double>, 3> centres;
  for (std::size_t a = 0; a < 3; ++a) {
    const std::int64_t n = grid.gridDim[a];
    centres[a].resize(toSize(n));
    for (std::int64_t i = 0; i < n; ++i) {
      centres[a][toSize(i)] = (static_cast<double>(i) + grid.sampleOffset) * grid.cellSize[a];
    }
  }
  return centres;
}

// A piece is a run of candidates in consecutive cells of one grid row (the same j and k, i one
// apart), at most kPieceCells long: `start` indexes its first candidate in the active list, and
// its cells are first, first + 1, ... (one more than a packed cell is the next cell of its row,
// unless it carries into j, which leaves i 0). A piece keeps its first cell, so a direction that
// settles it never reads the active list.
constexpr std::size_t kPieceCells = 64;
constexpr std::size_t kFewestCells = 4;                // a piece this short is taken one by one
constexpr std::uint64_t kReached = ~std::uint64_t{0};  // no cell packs to it

struct Piece {
  std::uint64_t first = 0;
  std::uint32_t start = 0;
  std::uint32_t count = 0;
  std::uint64_t last() const { return first + count - 1; }
};

void splitIntoPieces(const std::vector<std::uint64_t>& packed, std::size_t cells,
                     std::vector<Piece>& pieces) {
  pieces.clear();
  for (std::size_t a = 0; a < packed.size(); ++a) {
    // Pieces start at whole multiples of kPieceCells along their row, so the pieces of a few
    // neighbouring rows line up into the boxes of groupPieces.
    if (a > 0 && packed[a] == packed[a - 1] + 1 && (packed[a] & kCellField) != 0 &&
        pieces.back().count < cells && (packed[a] & (kPieceCells - 1)) != 0) {
      ++pieces.back().count;
    } else {
      pieces.push_back({packed[a], static_cast<std::uint32_t>(a), 1});
    }
  }
}

// Adds the candidates of one piece to a direction's extent. Each extent is the least or largest
// of a rounded sum of per-axis products, and such a sum is monotone in each of its cell
// coordinates (rounding is monotone, and each product table is monotone in its index), so over a
// piece, where only i changes, it is least and largest at the piece's two ends: the ends alone
// give the same extent as every candidate of the piece.
void addPiece(DirectionFrame& frame, const Piece& piece) {
  frame.add(piece.first);
  if (piece.count > 1) frame.add(piece.last());
}

// A group is the pieces of one box of cells: kGroupRows neighbouring rows of one layer (j / 8
// alike) by one aligned window of kPieceCells along them. `lo` and `hi` are the box's least and
// largest cell index along each axis over its pieces; its pieces are grouped[begin, end).
constexpr std::uint64_t kGroupRows = 8;

struct PieceGroup {
  std::uint32_t begin = 0, end = 0;
  std::array<std::uint64_t, 3> lo = {0, 0, 0}, hi = {0, 0, 0};
};

// Groups gather further into clusters, the groups of kClusterLayers layers by kClusterRows rows
// of one window along x; a cluster is a PieceGroup whose begin and end index the groups. A box
// test or an extent bound that settles a cluster at once spares the tests of its groups, which
// is most of the work where a hollow part's unreached candidates fill the grid.
constexpr std::uint64_t kClusterLayers = 8;
constexpr std::uint64_t kClusterRows = 64;

// The cluster of a group key (layer, row / kGroupRows, window).
std::uint64_t clusterKey(std::uint64_t key) {
  constexpr std::uint64_t kRowBlocks = kClusterRows / kGroupRows;
  return (((key >> 42) / kClusterLayers) << 42) |
         ((((key >> 21) & kCellField) / kRowBlocks) << 21) | (key & kCellField);
}

// Widens a box to hold another.
void widen(PieceGroup& box, const std::array<std::uint64_t, 3>& lo,
           const std::array<std::uint64_t, 3>& hi) {
  for (std::size_t a = 0; a < 3; ++a) {
    box.lo[a] = std::min(box.lo[a], lo[a]);
    box.hi[a] = std::max(box.hi[a], hi[a]);
  }
}

// The pieces, reordered box by box (clusters one after another), their groups and clusters.
// Every pass over them works out the same figures whatever order they come in.
void groupPieces(const std::vector<Piece>& pieces, std::vector<Piece>& grouped,
                 std::vector<PieceGroup>& groups, std::vector<PieceGroup>& clusters,
                 std::vector<std::pair<std::uint64_t, std::uint32_t>>& keys) {
  keys.clear();
  for (std::size_t n = 0; n < pieces.size(); ++n) {
    const std::uint64_t first = pieces[n].first;
    const std::uint64_t key = ((first >> 42) << 42) |
                              ((((first >> 21) & kCellField) / kGroupRows) << 21) |
                              ((first & kCellField) / kPieceCells);
    keys.push_back({key, static_cast<std::uint32_t>(n)});
  }
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    const std::uint64_t ca = clusterKey(a.first), cb = clusterKey(b.first);
    return ca != cb ? ca < cb : a < b;
  });
  grouped.clear();
  groups.clear();
  clusters.clear();
  for (std::size_t n = 0; n < keys.size(); ++n) {
    const Piece& piece = pieces[keys[n].second];
    const std::uint64_t first = piece.first, last = piece.last();
    const std::array<std::uint64_t, 3> lo = {first & kCellField, (first >> 21) & kCellField,
                                             first >> 42};
    const std::array<std::uint64_t, 3> hi = {last & kCellField, lo[1], lo[2]};
    if (n == 0 || clusterKey(keys[n].first) != clusterKey(keys[n - 1].first)) {
      PieceGroup c;
      c.begin = c.end = static_cast<std::uint32_t>(groups.size());
      c.lo = lo;
      c.hi = hi;
      clusters.push_back(c);
    }
    if (n == 0 || keys[n].first != keys[n - 1].first) {
      PieceGroup g;
      g.begin = g.end = static_cast<std::uint32_t>(grouped.size());
      g.lo = lo;
      g.hi = hi;
      groups.push_back(g);
      ++clusters.back().end;
    }
    widen(groups.back(), lo, hi);
    widen(clusters.back(), lo, hi);
    grouped.push_back(piece);
    ++groups.back().end;
  }
}

// The least and largest of a direction's products over the cells of a box. Each product table
// is monotone in its index (a fixed factor times increasing centres, rounded), so along each
// axis its extremes over the box lie at the box's two ends; and the rounded sum of dotWith() is
// monotone in each of its terms, so the sums of the per-axis extremes, added in the same order,
// bound the figure of every cell of the box from below and above.
struct Range {
  double lo = 0, hi = 0;
};

Range rangeOver(const AxisProducts& products, const PieceGroup& g) {
  double lo[3], hi[3];
  for (std::size_t a = 0; a < 3; ++a) {
    const double e0 = products.axis[a][toSize(static_cast<std::int64_t>(g.lo[a]))];
    const double e1 = products.axis[a][toSize(static_cast<std::int64_t>(g.hi[a]))];
    lo[a] = std::min(e0, e1);
    hi[a] = std::max(e0, e1);
  }
  return {(lo[0] + lo[1]) + lo[2], (hi[0] + hi[1]) + hi[2]};
}

// Adds the candidates of a group to a direction's extent. A box whose bounds lie within the
// extent gathered so far cannot move it (a candidate equal to an extreme leaves its value), so
// its pieces are skipped; the extent ends the same as over every candidate.
void addGroup(DirectionFrame& frame, const PieceGroup& g, const std::vector<Piece>& grouped) {
  const Range u = rangeOver(frame.uDot, g), v = rangeOver(frame.vDot, g);
  const Range d = rangeOver(frame.dDot, g);
  if (u.lo >= frame.uMin && u.hi <= frame.uMax && v.lo >= frame.vMin && v.hi <= frame.vMax &&
      d.hi <= frame.depthMax) {
    return;
  }
  for (std::uint32_t n = g.begin; n < g.end; ++n) addPiece(frame, grouped[toSize(n)]);
}

// The same for a cluster: its box bounds those of its groups.
void addCluster(DirectionFrame& frame, const PieceGroup& c, const std::vector<PieceGroup>& groups,
                const std::vector<Piece>& grouped) {
  if (c.end - c.begin == 1) return addGroup(frame, groups[c.begin], grouped);
  const Range u = rangeOver(frame.uDot, c), v = rangeOver(frame.vDot, c);
  const Range d = rangeOver(frame.dDot, c);
  if (u.lo >= frame.uMin && u.hi <= frame.uMax && v.lo >= frame.vMin && v.hi <= frame.vMax &&
      d.hi <= frame.depthMax) {
    return;
  }
  for (std::uint32_t n = c.begin; n < c.end; ++n) addGroup(frame, groups[n], grouped);
}

// Upper bounds of `bound` over blocks of 8 x 8 pixels, and over coarse blocks of 4 x 4 of
// those, in four forms. Form 0 is the largest bound. Form 1 + a is the largest of
// bound(p, q) - slope[a][0] p - slope[a][1] q, the bound with the tilt of a grid plane
// x_a = const taken out: a voxel solid's walls are such planes, and a tilted wall's free depth
// grows across the raster by this slope, so where the largest bound alone stays above every
// candidate of a box near a wall, the bound less the tilt, compared with the candidates' depth
// less the same tilt, still settles them. Pixels whose bound is -far are left out: every
// candidate's depth lies above -far, so they never stop a settle.
struct BlockMaximum {
  static constexpr std::int64_t kSide = 8;
  static constexpr std::int64_t kCoarse = 4;       // fine blocks per coarse block along each axis
  static constexpr std::int64_t kMostBlocks = 25;  // beyond this on both levels, no answer
  static constexpr std::size_t kForms = 4;
  std::array<std::vector<double>, kForms>* fine = nullptr;
  std::array<std::vector<double>, kForms>* coarse = nullptr;
  std::int64_t columns = 0, rows = 0, coarseColumns = 0, coarseRows = 0;

  void build(const std::vector<double>& bound, std::int64_t width, std::int64_t height, double far,
             const std::array<std::array<double, 2>, 3>& slope, const std::array<bool, 3>& tilted,
             std::array<std::vector<double>, kForms>& fineStore,
             std::array<std::vector<double>, kForms>& coarseStore) {
    constexpr double kNone = -std::numeric_limits<double>::infinity();
    columns = (width + kSide - 1) / kSide;
    rows = (height + kSide - 1) / kSide;
    coarseColumns = (columns + kCoarse - 1) / kCoarse;
    coarseRows = (rows + kCoarse - 1) / kCoarse;
    for (std::size_t f = 0; f < kForms; ++f) {
      fineStore[f].assign(toSize(columns * rows), kNone);
      coarseStore[f].assign(toSize(coarseColumns * coarseRows), kNone);
      // A form whose plane the direction runs nearly along is never tried.
      if (f > 0 && !tilted[f - 1]) continue;
      const double sp = f == 0 ? 0.0 : slope[f - 1][0];
      const double sq = f == 0 ? 0.0 : slope[f - 1][1];
      for (std::int64_t q = 0; q < height; ++q) {
        double* blockRow = fineStore[f].data() + (q / kSide) * columns;
        const double* row = bound.data() + q * width;
        const double tiltQ = sq * static_cast<double>(q);
        for (std::int64_t p = 0; p < width; ++p) {
          if (f > 0 && !(row[p] > -far)) continue;
          const double value = f == 0 ? row[p] : (row[p] - sp * static_cast<double>(p)) - tiltQ;
          blockRow[p / kSide] = std::max(blockRow[p / kSide], value);
        }
      }
      for (std::int64_t c = 0; c < rows; ++c) {
        double* coarseRow = coarseStore[f].data() + (c / kCoarse) * coarseColumns;
        const double* fineRow = fineStore[f].data() + c * columns;
        for (std::int64_t b = 0; b < columns; ++b) {
          coarseRow[b / kCoarse] = std::max(coarseRow[b / kCoarse], fineRow[b]);
        }
      }
    }
    fine = &fineStore;
    coarse = &coarseStore;
  }
  // True when every block covering the rectangle [p0, p1] x [q0, q1] (inside the raster) has a
  // form f whose bound lies below least[f]: the fine blocks where they are few enough, else the
  // coarse ones; false as well when the rectangle covers too many of both.
  bool allBelow(std::int64_t p0, std::int64_t p1, std::int64_t q0, std::int64_t q1,
                const std::array<double, kForms>& least) const {
    std::int64_t b0 = p0 / kSide, b1 = p1 / kSide, c0 = q0 / kSide, c1 = q1 / kSide;
    const std::array<std::vector<double>, kForms>* level = fine;
    std::int64_t stride = columns;
    if ((b1 - b0 + 1) * (c1 - c0 + 1) > kMostBlocks) {
      b0 /= kCoarse;
      b1 /= kCoarse;
      c0 /= kCoarse;
      c1 /= kCoarse;
      if ((b1 - b0 + 1) * (c1 - c0 + 1) > kMostBlocks) return false;
      level = coarse;
      stride = coarseColumns;
    }
    for (std::int64_t c = c0; c <= c1; ++c) {
      for (std::int64_t b = b0; b <= b1; ++b) {
        const std::size_t at = toSize(c * stride + b);
        bool below = false;
        for (std::size_t f = 0; f < kForms && !below; ++f) below = least[f] > (*level)[f][at];
        if (!below) return false;
      }
    }
    return true;
  }
};

// The rasters of one direction, reused from direction to direction.
struct ReachRasters {
  std::vector<std::uint8_t> mask;
  std::vector<double> freeDepth, clearance, reach, rowBound, squareLeast, bound;
  std::array<std::vector<double>, BlockMaximum::kForms> blockMax, coarseMax;
  std::vector<PixelRun> targets, f1, f2;
  StencilScratch scratch;
};

// `bound`: at every pixel, at least the reach of each pixel next to it (the estimate of a
// candidate's pixel is off by at most one), so a candidate deeper than the bound at its estimate
// is not reached. A clearance is the least free depth over the disk around its pixel (-far where
// the disk leaves the raster), so it never exceeds the least over the square of squareWithin()
// inside the disk; the reach of a pixel is the largest clearance within the disk around it, so
// it is at most the largest of those square minima within the radius, and the bound takes that
// over one more pixel each way. The square keeps the bound shallow in front of a vent narrower
// than itself, where the free depth alone runs deep.
void reachBound(const DiskRows& stencil, std::int64_t width, std::int64_t height, double far,
                ReachRasters& rasters) {
  const std::size_t pixels = toSize(width * height);
  const std::int64_t side = squareWithin(stencil.radius);
  rasters.rowBound.resize(pixels);
  rasters.bound.resize(pixels);
  const double* least = rasters.freeDepth.data();
  if (side > 0) {
    rasters.squareLeast.resize(pixels);
    boxMinimum(width, height, least, side, std::numeric_limits<double>::infinity(),
               rasters.rowBound.data(), rasters.squareLeast.data(), rasters.scratch);
    least = rasters.squareLeast.data();
  }
  boxMaximum(width, height, least, stencil.radius + 1, -far, rasters.rowBound.data(),
             rasters.bound.data(), rasters.scratch);
}

// The settle tests of the whole-raster road for one direction: a candidate deeper than the
// reach bound at (an estimate of) its pixel is not reached, and a box of candidates all of which
// are settles at once.
struct SettleTest {
  const DirectionFrame* frame = nullptr;
  const DirectionRaster* r = nullptr;
  const std::vector<double>* bound = nullptr;
  BlockMaximum blocks;
  double inverseCell = 0.0;
  // The tilt of each grid plane x_a = const across the raster: along its pixel's line, the
  // plane lies at depth (x_a - U u_a - V v_a) / d_a, U and V the pixel's plane point.
  std::array<std::array<double, 2>, 3> slope{};
  std::array<bool, 3> tilted{};
  double rounding = 0.0;

  // After reachBound() has filled `rasters.bound`.
  void prepare(const DirectionFrame& f, const DirectionRaster& raster, double minCell,
               double margin, const std::array<double, 3>& extent, double far,
               ReachRasters& rasters) {
    frame = &f;
    r = &raster;
    bound = &rasters.bound;
    inverseCell = 1.0 / minCell;
    double tiltSum = 0.0;
    for (std::size_t a = 0; a < 3; ++a) {
      tilted[a] = std::fabs(f.d[a]) >= 0.25;
      if (!tilted[a]) continue;
      slope[a] = {-f.u[a] * minCell / f.d[a], -f.v[a] * minCell / f.d[a]};
      tiltSum = std::max(tiltSum, std::fabs(slope[a][0]) + std::fabs(slope[a][1]));
    }
    blocks.build(rasters.bound, raster.width, raster.height, far, slope, tilted, rasters.blockMax,
                 rasters.coarseMax);
    // What the rounding of the figures below can move a tilted comparison by, with a wide
    // margin: every figure is a few roundings of terms no larger than `scale` (the grid, the
    // raster's origin and its pixels times the slopes), each off by at most 2^-53 of it.
    const double scale = extent[0] + extent[1] + extent[2] + 2.0 * margin +
                         std::fabs(raster.originU) + std::fabs(raster.originV) +
                         tiltSum * (raster.widthValue + raster.heightValue + 4.0) + 1.0;
    rounding = 1e-10 * scale;
  }
  // A pixel estimate from a product instead of the quotient, rounded half up: from 1 on it
  // differs from the pixel by at most one either way. Smaller estimates, and anything outside
  // the raster, take the exact road.
  void estimate(std::uint64_t ijk, double& pu, double& qv) const {
    pu = (frame->uDot.dotWith(ijk) - r->originU) * inverseCell + 0.5;
    qv = (frame->vDot.dotWith(ijk) - r->originV) * inverseCell + 0.5;
  }
  bool inRange(double pu, double qv) const {
    return pu >= 1.0 && qv >= 1.0 && pu < r->widthValue - 1.0 && qv < r->heightValue - 1.0;
  }
  // One candidate: deeper than the bound at its estimate.
  bool candidate(std::uint64_t ijk) const {
    double pu = 0, qv = 0;
    estimate(ijk, pu, qv);
    if (!inRange(pu, qv)) return false;
    const auto pe = static_cast<std::int64_t>(pu);
    const auto qe = static_cast<std::int64_t>(qv);
    return frame->dDot.dotWith(ijk) > (*bound)[toSize(qe * r->width + pe)];
  }
  // A box of cells settled at once. Every figure below (depth, estimates) is a rounded sum of
  // per-axis products, each monotone in its cell index, so it is monotone in each of i, j and k:
  // over the box it lies between its values at the box's corners. When the corners' estimates
  // are in range, so is every candidate's, and each candidate's estimate pixel lies in the
  // rectangle they span; when every block covering that rectangle has its largest bound below
  // the corners' least depth, every candidate of the box is deeper than the bound at its own
  // estimate, which is exactly what settles it one by one.
  // A tilted form compares depth - slope . pixel instead. Without rounding, depth and the
  // estimates are affine in the cell, so depth - slope . estimate is least at a corner; rounding
  // moves each evaluation by at most `rounding`, so no candidate's lies below the corners' least
  // less 2 `rounding`. A candidate's pixel is its estimate truncated, within 1 below it, so a
  // negative slope adds at most its size; and the block's figure is within `rounding` of its
  // exact value. With 4 `rounding` taken off, a candidate's depth less the tilt at its pixel is
  // above its pixel's bound less the same tilt.
  bool box(std::uint64_t i0, std::uint64_t i1, std::uint64_t j0, std::uint64_t j1, std::uint64_t k0,
           std::uint64_t k1) const {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    double puLo = kInf, puHi = -kInf, qvLo = kInf, qvHi = -kInf;
    std::array<double, BlockMaximum::kForms> least = {kInf, kInf, kInf, kInf};
    for (const std::uint64_t cz : {k0, k1}) {
      for (const std::uint64_t cy : {j0, j1}) {
        for (const std::uint64_t cx : {i0, i1}) {
          const std::uint64_t ijk = cx | (cy << 21) | (cz << 42);
          double pu = 0, qv = 0;
          estimate(ijk, pu, qv);
          const double depth = frame->dDot.dotWith(ijk);
          puLo = std::min(puLo, pu);
          puHi = std::max(puHi, pu);
          qvLo = std::min(qvLo, qv);
          qvHi = std::max(qvHi, qv);
          least[0] = std::min(least[0], depth);
          for (std::size_t a = 0; a < 3; ++a) {
            least[a + 1] = std::min(least[a + 1], (depth - slope[a][0] * pu) - slope[a][1] * qv);
          }
          if (i1 == i0) break;
        }
        if (j1 == j0) break;
      }
      if (k1 == k0) break;
    }
    if (!inRange(puLo, qvLo) || !inRange(puHi, qvHi)) return false;
    for (std::size_t a = 0; a < 3; ++a) {
      least[a + 1] = tilted[a] ? least[a + 1] - std::max(0.0, -slope[a][0]) -
                                     std::max(0.0, -slope[a][1]) - 4.0 * rounding
                               : -kInf;
    }
    return blocks.allBelow(static_cast<std::int64_t>(puLo), static_cast<std::int64_t>(puHi),
                           static_cast<std::int64_t>(qvLo), static_cast<std::int64_t>(qvHi), least);
  }
  bool piece(const Piece& piece) const {
    const std::uint64_t row = (piece.first >> 21) & kCellField, layer = piece.first >> 42;
    return box(piece.first & kCellField, piece.last() & kCellField, row, row, layer, layer);
  }
  bool group(const PieceGroup& g) const {
    return box(g.lo[0], g.hi[0], g.lo[1], g.hi[1], g.lo[2], g.hi[2]);
  }
};

// The whole-raster road's walk over the candidates of one direction: clusters, groups and
// pieces that settle stay unreached, and their boxes carry their extent to `next`; a piece that
// does not settle is halved, down to kFewestCells, where its candidates are taken one by one and
// those that do not settle are asked for (`ask(index, packed cell)`).
template <typename Ask>
void walkCandidates(const SettleTest& settle, bool groupTests,
                    const std::vector<PieceGroup>& clusters, const std::vector<PieceGroup>& groups,
                    const std::vector<Piece>& grouped,
                    const std::vector<std::uint64_t>& activePacked, DirectionFrame* next,
                    std::vector<Piece>& openPieces, Ask&& ask) {
  for (std::size_t gi = 0, ci = 0; gi < groups.size(); ++gi) {
    // A cluster settles as a group does (its box holds every candidate of its groups).
    if (ci < clusters.size() && clusters[ci].begin == gi) {
      const PieceGroup& c = clusters[ci++];
      if (groupTests && c.end - c.begin > 1 && settle.group(c)) {
        if (next != nullptr) addCluster(*next, c, groups, grouped);
        gi = c.end - 1;
        continue;
      }
    }
    const PieceGroup& g = groups[gi];
    if (groupTests && settle.group(g)) {
      if (next != nullptr) addGroup(*next, g, grouped);
      continue;
    }
    for (std::uint32_t n = g.begin; n < g.end; ++n) {
      const Piece& whole = grouped[toSize(n)];
      // A piece that does not settle is halved, down to kFewestCells, where its candidates
      // are taken one by one; a settled part stays unreached, and its ends carry its extent
      // for the next direction.
      std::array<Piece, 8> parts;  // halving 64 cells down to 4 stacks at most 5 parts
      std::size_t top = 0;
      parts[top++] = whole;
      while (top > 0) {
        const Piece part = parts[--top];
        if (part.count > 1 && settle.piece(part)) {
          if (next != nullptr) addPiece(*next, part);
          continue;
        }
        if (part.count > kFewestCells) {
          const std::uint32_t half = part.count / 2;
          parts[top++] = {part.first + half, part.start + half, part.count - half};
          parts[top++] = {part.first, part.start, half};
          continue;
        }
        openPieces.push_back(part);
        for (std::size_t a = part.start; a < part.start + part.count; ++a) {
          if (!settle.candidate(activePacked[a])) ask(a, activePacked[a]);
        }
      }
    }
  }
}

// Clearance and reach at the target pixels `rasters.targets`, given the free depth under their
// two footprints: the clearance of a pixel of F1 (the stencil around the targets) is the least
// free depth under the stencil around it, -far where that leaves the raster; the reach of a
// target is the largest clearance over the stencil around it inside the raster, from -far.
void clearanceAndReach(const DiskRows& stencil, const DirectionRaster& r, double far,
                       ReachRasters& rasters) {
  rasters.clearance.resize(toSize(r.width * r.height));
  rasters.reach.resize(toSize(r.width * r.height));
  erodeAt(stencil, r.width, r.height, rasters.freeDepth.data(), rasters.f1, -far,
          rasters.clearance.data(), rasters.scratch);
  dilateAt(stencil, r.width, r.height, rasters.clearance.data(), rasters.targets, -far,
           rasters.reach.data(), rasters.scratch);
}

// The targets (the runs of the flagged pixels of rows [rowFirst, rowLast], none when rowLast
// is below 0) and F1, the stencil around them.
void targetsAndF1(const DiskRows& stencil, const DirectionRaster& r, std::int64_t rowFirst,
                  std::int64_t rowLast, ReachRasters& rasters) {
  if (rowLast >= 0) {
    runsOfMask(rasters.mask, r.width, rowFirst, rowLast, rasters.targets);
  } else {
    rasters.targets.clear();
  }
  dilateRuns(stencil, r.width, r.height, rasters.targets, rasters.f1, rasters.scratch);
}

// The footprints of the flagged pixels, F1 and F2 (the stencil around F1), and the free depth
// under F2; -far elsewhere, where nothing reads it.
void footprintDepths(const DiskRows& stencil, const DirectionFrame& frame, const DirectionRaster& r,
                     const LineMarch& march, std::int64_t rowFirst, std::int64_t rowLast,
                     ReachRasters& rasters) {
  targetsAndF1(stencil, r, rowFirst, rowLast, rasters);
  dilateRuns(stencil, r.width, r.height, rasters.f1, rasters.f2, rasters.scratch);
  rasters.freeDepth.assign(toSize(r.width * r.height), -march.far);
  for (const PixelRun& run : rasters.f2) {
    for (std::int64_t p = run.begin; p < run.end; ++p) {
      const std::int64_t idx = run.row * r.width + p;
      rasters.freeDepth[toSize(idx)] = march.freeDepth(frame, r, p, run.row);
    }
  }
}

// Adds the candidates of the pieces taken one by one, those not reached, to the next
// direction's extent. A piece none of whose candidates was reached is measured by its ends.
void addOpenPieces(DirectionFrame& next, const std::vector<Piece>& openPieces,
                   const std::vector<std::uint64_t>& activePacked, bool reachedAny) {
  for (const Piece& piece : openPieces) {
    const std::size_t first = piece.start, end = first + piece.count;
    bool whole = true;
    for (std::size_t a = first; a < end && whole && reachedAny; ++a) {
      whole = activePacked[a] != kReached;
    }
    if (whole) {
      addPiece(next, piece);
    } else {
      for (std::size_t a = first; a < end; ++a) {
        if (activePacked[a] != kReached) next.add(activePacked[a]);
      }
    }
  }
}

}  // namespace

void DirectionSet::addFibonacciSphere(int count, double phase) {
  for (int i = 0; i < count; ++i) {
    const double half = static_cast<double>(i) + 0.5;
    const double z = 1.0 - (half + half) / static_cast<double>(count);
    const double rr = 1.0 - z * z;
    const double r = rr > 0.0 ? std::sqrt(rr) : 0.0;
    const double phi = static_cast<double>(i) * 3.883222077450933 + phase;
    directions.push_back({r * pmath::cos(phi), r * pmath::sin(phi), z, false});
  }
}

std::vector<std::array<double, 3>> collectNormalDirections(const FrameMesh& mesh) {
  std::vector<std::array<double, 3>> result;
  const std::size_t faceCount = mesh.faceIndices.size() / 3;
  const std::size_t pointCount = mesh.points.size();
  auto point = [&](std::uint64_t i) {
    const Point3& p = mesh.points[toSize(static_cast<std::int64_t>(i))];
    return Vec3{p.x, p.y, p.z};
  };
  std::vector<Vec3> normals(faceCount, Vec3{0, 0, 0});
  std::vector<std::uint8_t> usable(faceCount, 0);
  for (std::size_t f = 0; f < faceCount; ++f) {
    const std::uint64_t* v = &mesh.faceIndices[3 * f];
    if (v[0] >= pointCount || v[1] >= pointCount || v[2] >= pointCount) continue;
    usable[f] = 1;
    const Vec3 p0 = point(v[0]), p1 = point(v[1]), p2 = point(v[2]);
    normals[f] = normalise(cross(Vec3{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]},
                                 Vec3{p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]}));
  }

  // Every edge use in walk order (face, then its three edges), grouped by edge key: the first
  // use of a key is the stored face, every later use meets it.
  struct EdgeUse {
    std::uint64_t key;
    std::uint64_t walk;  // 3 * face + edge
  };
  std::vector<EdgeUse> uses;
  uses.reserve(faceCount * 3);
  for (std::size_t f = 0; f < faceCount; ++f) {
    if (usable[f] == 0) continue;
    const std::uint64_t* v = &mesh.faceIndices[3 * f];
    for (std::uint64_t e = 0; e < 3; ++e) {
      uses.push_back({edgeKey(v[e], v[(e + 1) % 3]), 3 * f + e});
    }
  }
  std::sort(uses.begin(), uses.end(), [](const EdgeUse& a, const EdgeUse& b) {
    return a.key != b.key ? a.key < b.key : a.walk < b.walk;
  });
  struct Meeting {
    std::uint64_t walk;
    std::uint64_t storedFace;
  };
  std::vector<Meeting> meetings;
  for (std::size_t i = 0; i < uses.size();) {
    std::size_t j = i + 1;
    while (j < uses.size() && uses[j].key == uses[i].key) {
      meetings.push_back({uses[j].walk, uses[i].walk / 3});
      ++j;
    }
    i = j;
  }
  std::sort(meetings.begin(), meetings.end(),
            [](const Meeting& a, const Meeting& b) { return a.walk < b.walk; });

  struct Cluster {
    double length = 0.0;
    Vec3 sum = {0, 0, 0};
  };
  std::map<std::uint64_t, Cluster> clusters;
  for (const Meeting& m : meetings) {
    const std::size_t face = toSize(static_cast<std::int64_t>(m.walk / 3));
    const std::uint64_t e = m.walk % 3;
    const Vec3 s = cross(normals[toSize(static_cast<std::int64_t>(m.storedFace))], normals[face]);
    const double len = std::sqrt(dot(s, s));
    if (!(len >= kSinOneDegree && len <= kSinFortyFiveDegrees)) continue;
    Vec3 d = {s[0] / len, s[1] / len, s[2] / len};
    int largest = std::fabs(d[1]) > std::fabs(d[0]) ? 1 : 0;
    if (std::fabs(d[2]) > std::fabs(d[static_cast<std::size_t>(largest)])) largest = 2;
    if (d[static_cast<std::size_t>(largest)] < 0.0) d = {-d[0], -d[1], -d[2]};
    const std::uint64_t key = (static_cast<std::uint64_t>(pmath::llround(60.0 * d[0]) + 64) << 16) |
                              (static_cast<std::uint64_t>(pmath::llround(60.0 * d[1]) + 64) << 8) |
                              static_cast<std::uint64_t>(pmath::llround(60.0 * d[2]) + 64);
    const std::uint64_t* v = &mesh.faceIndices[3 * face];
    const Vec3 a = point(v[e]);
    const Vec3 b = point(v[(e + 1) % 3]);
    const Vec3 ab = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double edgeLength = std::sqrt(dot(ab, ab));
    Cluster& c = clusters[key];
    c.length += edgeLength;
    for (std::size_t k = 0; k < 3; ++k) c.sum[k] += edgeLength * d[k];
  }

  std::vector<std::pair<std::uint64_t, Cluster>> ordered(clusters.begin(), clusters.end());
  // Longest first; equal lengths keep the ascending key order of the map.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.second.length > b.second.length; });
  for (const auto& [key, cluster] : ordered) {
    (void)key;
    if (cluster.length < 2.0 || result.size() >= kMaxMeshDirections) break;
    const Vec3 d = normalise(cluster.sum);
    if (d[0] == 0.0 && d[1] == 0.0 && d[2] == 0.0) continue;
    if (std::fabs(d[0]) >= kCosOneDegree || std::fabs(d[1]) >= kCosOneDegree ||
        std::fabs(d[2]) >= kCosOneDegree) {
      continue;
    }
    bool near = false;
    for (const auto& r : result) near = near || std::fabs(dot(d, r)) >= kCosOneDegree;
    if (!near) result.push_back(d);
  }
  return result;
}

DirectionSet buildToolDirections(const FrameMesh& mesh, const VolumeGridOptions& options) {
  DirectionSet set;
  const double axes[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  for (const auto& a : axes) set.directions.push_back({a[0], a[1], a[2], false});
  if (options.meshNormalDirections) {
    for (const auto& k : collectNormalDirections(mesh)) {
      set.directions.push_back({k[0], k[1], k[2], true});
      set.directions.push_back({-k[0], -k[1], -k[2], true});
    }
  }
  set.addFibonacciSphere(static_cast<int>(options.sphereDirectionCount), 0.0);
  if (options.offsetSphereDirectionCount > 0) {
    set.addFibonacciSphere(static_cast<int>(options.offsetSphereDirectionCount), 0.7);
  }
  return set;
}

std::vector<std::array<std::int32_t, 2>> toolDiskStencil(double toolRadius, double minCell) {
  return diskStencil(static_cast<std::int64_t>(std::ceil(toolRadius / minCell)));
}

// Longer than the rest: one loop over the directions whose steps (the functions above) share the
// candidate walk's state from one direction to the next.
std::uint64_t computeToolReach(StageOutcome& outcome, const FrameMesh& mesh,
                               const ToolReachGrid& grid, const VolumeGridOptions& options,
                               const std::vector<std::uint8_t>& solid,
                               const std::vector<std::uint8_t>& undercut,
                               std::vector<std::uint8_t>& unreachable, std::uint64_t memoryInUse,
                               ToolReachMethod method, ToolReachWalk walk) {
  outcome = StageOutcome{};
  const std::int64_t nx = grid.gridDim[0];
  const std::int64_t ny = grid.gridDim[1];
  unreachable = undercut;
  if (std::all_of(undercut.begin(), undercut.end(), [](std::uint8_t b) { return b == 0; })) {
    return 0;
  }

  const double toolRadius = 0.5 * options.toolDiameter;
  const double minCell = std::min({grid.cellSize[0], grid.cellSize[1], grid.cellSize[2]});
  const double margin = toolRadius + minCell;
  if (!toolReachFits(outcome, grid, options, memoryInUse, toolRadius, minCell, margin)) return 0;

  std::vector<std::uint64_t> packed;
  {
    const std::vector<std::uint8_t> air = outsideAir(grid.gridDim, solid);
    packed = packCandidates(grid.gridDim, undercut, air);
  }

  if (!packed.empty()) {
    const DirectionSet set = buildToolDirections(mesh, options);
    const DiskRows disk = diskRows(static_cast<std::int64_t>(std::ceil(toolRadius / minCell)));
    const DiskRows point = diskRows(0);
    const double far = grid.farValue;
    SolidBricks bricks;
    bricks.build(grid.gridDim, solid);
    const LineMarch march = lineMarchOf(grid, bricks, minCell);
    ReachRasters rasters;
    const std::array<std::vector<double>, 3> centres = cellCentres(grid);
    // The packed cells of the candidates still unreached, compacted after every direction that
    // reaches one, and their pieces.
    std::vector<std::uint64_t> activePacked = std::move(packed);
    std::vector<Piece> pieces, grouped;
    std::vector<PieceGroup> groups, clusters;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> groupKeys;
    const std::size_t pieceCells = walk == ToolReachWalk::plain ? 1 : kPieceCells;
    const bool groupTests = walk != ToolReachWalk::plain;
    auto regroup = [&] {
      splitIntoPieces(activePacked, pieceCells, pieces);
      groupPieces(pieces, grouped, groups, clusters, groupKeys);
    };
    regroup();
    const std::uint64_t strideY = static_cast<std::uint64_t>(nx);
    const std::uint64_t strideZ = static_cast<std::uint64_t>(nx) * static_cast<std::uint64_t>(ny);
    auto markReached = [&](std::uint64_t ijk) {
      unreachable[(ijk & kCellField) + strideY * ((ijk >> 21) & kCellField) +
                  strideZ * (ijk >> 42)] = 0;
    };
    // The candidates whose reach is asked for (index into activePacked, pixel), and the pieces
    // whose candidates were taken one by one.
    std::vector<std::pair<std::uint32_t, std::int32_t>> pending;
    std::vector<Piece> openPieces;
    std::array<DirectionFrame, 2> frames;
    std::size_t current = 0;
    bool extentKnown = false;

    for (std::size_t k = 0; k < set.directions.size(); ++k) {
      if (activePacked.empty()) break;
      DirectionFrame& frame = frames[current];
      if (!extentKnown) {
        frame.start(set.directions[k], centres, far);
        for (const PieceGroup& c : clusters) addCluster(frame, c, groups, grouped);
      }
      extentKnown = false;
      const AxisProducts& uDot = frame.uDot;
      const AxisProducts& vDot = frame.vDot;
      const AxisProducts& dDot = frame.dDot;
      DirectionRaster r;
      if (!rasterOf(frame, margin, minCell, options.meshNormalDirections, r)) continue;
      // Where the next direction's extent is gathered, when there is one.
      DirectionFrame* next = nullptr;
      if (k + 1 < set.directions.size()) {
        next = &frames[1 - current];
        next->start(set.directions[k + 1], centres, far);
      }
      const std::int64_t width = r.width;
      const std::int64_t height = r.height;
      const std::size_t pixels = toSize(width * height);
      const DiskRows& stencil = set.directions[k].fromMesh ? point : disk;
      auto pixelOf = [&](std::uint64_t ijk, std::int64_t& p, std::int64_t& q) {
        p = roundHalfAwayFromZero((uDot.dotWith(ijk) - r.originU) / minCell);
        q = roundHalfAwayFromZero((vDot.dotWith(ijk) - r.originV) / minCell);
      };
      // The candidate pixels whose reach is asked for, flagged in the mask, as runs.
      std::int64_t rowFirst = height, rowLast = -1;
      auto ask = [&](std::size_t a, std::uint64_t ijk) {
        std::int64_t p = 0, q = 0;
        pixelOf(ijk, p, q);
        if (p < 0 || q < 0 || p >= width || q >= height) return;
        const std::int64_t idx = q * width + p;
        pending.push_back({static_cast<std::uint32_t>(a), static_cast<std::int32_t>(idx)});
        rasters.mask[toSize(idx)] = 1;
        rowFirst = std::min(rowFirst, q);
        rowLast = std::max(rowLast, q);
      };
      rasters.mask.assign(pixels, 0);
      pending.clear();
      openPieces.clear();

      const bool wholeRaster =
          method == ToolReachMethod::wholeRaster ||
          (method == ToolReachMethod::automatic && activePacked.size() >= pixels);
      if (!wholeRaster) {
        // Few candidates for the raster: free depth and clearance only under their footprints.
        // A candidate's reach depends on its pixel alone, so it is worked out once per pixel.
        for (const Piece& piece : grouped) {
          openPieces.push_back(piece);
          for (std::size_t a = piece.start; a < piece.start + piece.count; ++a) {
            ask(a, activePacked[a]);
          }
        }
        footprintDepths(stencil, frame, r, march, rowFirst, rowLast, rasters);
      } else {
        // Candidates crowd the raster: the free depth of every line is cheaper than the
        // footprints, and it bounds the reach. Every figure is a function of its pixel alone, so
        // working out clearance and reach only where a candidate asks gives the same answers.
        rasters.freeDepth.resize(pixels);
        for (std::int64_t q = 0; q < height; ++q) {
          double* row = rasters.freeDepth.data() + q * width;
          for (std::int64_t p = 0; p < width; ++p) row[p] = march.freeDepth(frame, r, p, q);
        }
        reachBound(stencil, width, height, far, rasters);
        SettleTest settle;
        settle.prepare(frame, r, minCell, margin, march.extent, far, rasters);
        walkCandidates(settle, groupTests, clusters, groups, grouped, activePacked, next,
                       openPieces, ask);
        targetsAndF1(stencil, r, rowFirst, rowLast, rasters);
      }
      clearanceAndReach(stencil, r, far, rasters);

      bool reachedAny = false;
      for (const auto& [a, idx] : pending) {
        const std::uint64_t ijk = activePacked[a];
        if (rasters.reach[toSize(idx)] >= dDot.dotWith(ijk)) {
          markReached(ijk);
          activePacked[a] = kReached;
          reachedAny = true;
        }
      }
      if (next != nullptr) addOpenPieces(*next, openPieces, activePacked, reachedAny);
      if (reachedAny) {
        activePacked.erase(std::remove(activePacked.begin(), activePacked.end(), kReached),
                           activePacked.end());
        regroup();
      }
      if (next != nullptr) {
        current = 1 - current;
        extentKnown = true;
      }
    }
  }

  if (options.meshNormalDirections &&
      std::any_of(unreachable.begin(), unreachable.end(), [](std::uint8_t b) { return b != 0; })) {
    clearOpenComponents(grid.gridDim, solid, unreachable);
  }
  return static_cast<std::uint64_t>(std::count(unreachable.begin(), unreachable.end(), 1));
}

}  // namespace veltis
