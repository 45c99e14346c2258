#include "volumegrid/tool_reach.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <utility>

#include "mesh/types/portable_math.h"

namespace veltis {

namespace {

using Vec3 = std::array<double, 3>;
using Offset = std::array<std::int32_t, 2>;

constexpr double kSinOneDegree = 0.01745240643728351;
constexpr double kSinFortyFiveDegrees = 0.7071067811865475;
constexpr double kCosOneDegree = 0.9998476951563913;
constexpr std::size_t kMaxMeshDirections = 64;
constexpr std::uint64_t kMemoryLimit = 536870912;

std::size_t toSize(std::int64_t v) { return static_cast<std::size_t>(v); }

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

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

// Number of offsets of the disk of `radius`, without building it.
std::uint64_t diskSize(std::int64_t radius) {
  std::uint64_t count = 0;
  for (std::int64_t a = -radius; a <= radius; ++a) {
    const std::int64_t rest = radius * radius - a * a;
    std::int64_t b = static_cast<std::int64_t>(std::sqrt(static_cast<double>(rest)));
    while (b * b > rest) --b;
    while ((b + 1) * (b + 1) <= rest) ++b;
    count += static_cast<std::uint64_t>(2 * b + 1);
  }
  return count;
}

// The largest offset of a stencil along either raster axis.
std::int64_t stencilRadius(const std::vector<Offset>& stencil) {
  std::int64_t radius = 0;
  for (const Offset& o : stencil) {
    radius = std::max<std::int64_t>(radius, std::max(std::abs(o[0]), std::abs(o[1])));
  }
  return radius;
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
  std::vector<std::int64_t> component;
  auto isOpen = [&](std::int64_t cell) {
    const std::int64_t x = cell % nx;
    const std::int64_t y = (cell / nx) % ny;
    const std::int64_t z = cell / (nx * ny);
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
    component.push_back(start);
    for (std::size_t head = 0; head < component.size(); ++head) {
      const std::int64_t cell = component[head];
      const std::int64_t x = cell % nx;
      const std::int64_t y = (cell / nx) % ny;
      const std::int64_t z = cell / (nx * ny);
      const std::int64_t next[6][2] = {{x + 1 < nx, cell + 1},       {x > 0, cell - 1},
                                       {y + 1 < ny, cell + nx},      {y > 0, cell - nx},
                                       {z + 1 < nz, cell + nx * ny}, {z > 0, cell - nx * ny}};
      for (const auto& n : next) {
        if (n[0] == 0) continue;
        const std::size_t q = toSize(n[1]);
        if (unreachable[q] != 0 && visited[q] == 0) {
          visited[q] = 1;
          component.push_back(n[1]);
        }
      }
    }
    bool allOpen = true;
    for (const std::int64_t cell : component) {
      if (!isOpen(cell)) {
        allOpen = false;
        break;
      }
    }
    // Clearing is immediate: a cleared skin is open space for the components after it.
    if (allOpen) {
      for (const std::int64_t cell : component) unreachable[toSize(cell)] = 0;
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
    normals[f] = normalise(cross({p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]},
                                 {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]}));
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
    const std::uint64_t key = (static_cast<std::uint64_t>(std::lround(60.0 * d[0]) + 64) << 16) |
                              (static_cast<std::uint64_t>(std::lround(60.0 * d[1]) + 64) << 8) |
                              static_cast<std::uint64_t>(std::lround(60.0 * d[2]) + 64);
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

std::uint64_t computeToolReach(StageOutcome& outcome, const FrameMesh& mesh,
                               const ToolReachGrid& grid, const VolumeGridOptions& options,
                               const std::vector<std::uint8_t>& solid,
                               const std::vector<std::uint8_t>& undercut,
                               std::vector<std::uint8_t>& unreachable, std::uint64_t memoryInUse,
                               ToolReachMethod method) {
  outcome = StageOutcome{};
  const std::int64_t nx = grid.gridDim[0];
  const std::int64_t ny = grid.gridDim[1];
  const std::int64_t nz = grid.gridDim[2];
  const std::int64_t cells = nx * ny * nz;
  unreachable = undercut;
  if (std::all_of(undercut.begin(), undercut.end(), [](std::uint8_t b) { return b == 0; })) {
    return 0;
  }

  const double toolRadius = 0.5 * options.toolDiameter;
  const double minCell = std::min({grid.cellSize[0], grid.cellSize[1], grid.cellSize[2]});
  const double margin = toolRadius + minCell;

  // Bound the rasters and the stencil work from the grid geometry alone, before allocating.
  {
    const double ex = static_cast<double>(nx) * grid.cellSize[0];
    const double ey = static_cast<double>(ny) * grid.cellSize[1];
    const double ez = static_cast<double>(nz) * grid.cellSize[2];
    const double diagonal = std::sqrt(ex * ex + ey * ey + ez * ez);
    const double side = std::trunc((diagonal + 2.0 * margin) / minCell) + 2.0;
    const double radius = std::ceil(toolRadius / minCell);
    const std::uint64_t available = memoryInUse < kMemoryLimit ? kMemoryLimit - memoryInUse : 0;
    bool fits = std::isfinite(side) && side < 4e9 && std::isfinite(radius) && radius < 1e6;
    if (fits) {
      const std::uint64_t pixels =
          static_cast<std::uint64_t>(side) * static_cast<std::uint64_t>(side);
      const double stencil = static_cast<double>(diskSize(static_cast<std::int64_t>(radius)));
      const double work =
          (6.0 + 128.0 + options.sphereDirectionCount + options.offsetSphereDirectionCount) *
          static_cast<double>(pixels) * stencil;
      fits = pixels <= available / 26 && work <= kToolReachStencilWorkLimit;
    }
    if (!fits) {
      outcome.ok = false;
      outcome.message = "volume grid estimated memory exceeds limit";
      return 0;
    }
  }

  // Outside air: empty cells reached from the outer cell layer through face neighbours.
  std::vector<std::uint8_t> air(toSize(cells), 0);
  {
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
  }

  std::vector<std::uint32_t> candidates;
  for (std::int64_t cell = 0; cell < cells; ++cell) {
    if (undercut[toSize(cell)] == 1 && air[toSize(cell)] != 0) {
      candidates.push_back(static_cast<std::uint32_t>(cell));
    }
  }
  air = {};

  if (!candidates.empty()) {
    const DirectionSet set = buildToolDirections(mesh, options);
    const std::vector<Offset> disk = toolDiskStencil(toolRadius, minCell);
    const std::vector<Offset> point = {{0, 0}};
    const double far = grid.farValue;
    const double extent[3] = {static_cast<double>(nx) * grid.cellSize[0],
                              static_cast<double>(ny) * grid.cellSize[1],
                              static_cast<double>(nz) * grid.cellSize[2]};
    std::vector<std::int32_t> activePixel;
    std::vector<std::uint8_t> f1, f2;
    std::vector<double> freeDepth, clearance, reach, rowBound, bound;
    std::vector<std::int64_t> candidatePixels, f1Pixels, f2Pixels;

    // Cell centres per axis, and each candidate's cell coordinates packed 21 bits apiece, so the
    // per-direction passes divide nothing.
    std::array<std::vector<double>, 3> centres;
    for (std::size_t a = 0; a < 3; ++a) {
      const std::int64_t n = grid.gridDim[a];
      centres[a].resize(toSize(n));
      for (std::int64_t i = 0; i < n; ++i) {
        centres[a][toSize(i)] = (static_cast<double>(i) + grid.sampleOffset) * grid.cellSize[a];
      }
    }
    std::vector<std::uint64_t> packed(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const std::uint64_t c = candidates[i];
      const std::uint64_t sx = static_cast<std::uint64_t>(nx);
      const std::uint64_t sy = static_cast<std::uint64_t>(ny);
      packed[i] = (c % sx) | (((c / sx) % sy) << 21) | ((c / (sx * sy)) << 42);
    }
    constexpr std::uint64_t kField = (std::uint64_t{1} << 21) - 1;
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
        return (axis[0][toSize(static_cast<std::int64_t>(ijk & kField))] +
                axis[1][toSize(static_cast<std::int64_t>((ijk >> 21) & kField))]) +
               axis[2][toSize(static_cast<std::int64_t>(ijk >> 42))];
      }
    };
    // One direction's raster axes, their product tables, and the extent of the candidates still
    // unreached along them. The extent of the next direction is gathered while the candidates
    // of the current one are compacted, so each direction walks the candidates once.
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
    // The packed cells of the candidates still unreached, compacted after every direction.
    std::vector<std::uint64_t> activePacked = std::move(packed);
    const std::uint64_t strideY = static_cast<std::uint64_t>(nx);
    const std::uint64_t strideZ = static_cast<std::uint64_t>(nx) * static_cast<std::uint64_t>(ny);
    auto markReached = [&](std::uint64_t ijk) {
      unreachable[(ijk & kField) + strideY * ((ijk >> 21) & kField) + strideZ * (ijk >> 42)] = 0;
    };
    std::array<DirectionFrame, 2> frames;
    std::size_t current = 0;
    bool extentKnown = false;

    for (std::size_t k = 0; k < set.directions.size(); ++k) {
      if (activePacked.empty()) break;
      DirectionFrame& frame = frames[current];
      if (!extentKnown) {
        frame.start(set.directions[k], centres, far);
        for (const std::uint64_t ijk : activePacked) frame.add(ijk);
      }
      extentKnown = false;
      const Vec3& d = frame.d;
      const Vec3& u = frame.u;
      const Vec3& v = frame.v;
      const AxisProducts& uDot = frame.uDot;
      const AxisProducts& vDot = frame.vDot;
      const AxisProducts& dDot = frame.dDot;
      const double uMin = frame.uMin, vMin = frame.vMin, uMax = frame.uMax, vMax = frame.vMax;
      const double depthMax = frame.depthMax;
      // Where the next direction's extent is gathered, when there is one.
      DirectionFrame* next = nullptr;
      double originU = uMin - margin;
      double originV = vMin - margin;
      double widthValue = 0.0, heightValue = 0.0;
      if (options.meshNormalDirections) {
        originU = std::floor((uMin - margin) / minCell) * minCell;
        originV = std::floor((vMin - margin) / minCell) * minCell;
        widthValue = std::trunc((uMax + margin - originU) / minCell) + 2.0;
        heightValue = std::trunc((vMax + margin - originV) / minCell) + 2.0;
      } else {
        widthValue = std::trunc((uMax - uMin + 2.0 * margin) / minCell) + 2.0;
        heightValue = std::trunc((vMax - vMin + 2.0 * margin) / minCell) + 2.0;
      }
      if (!(widthValue > 0.0) || !(heightValue > 0.0)) continue;
      if (k + 1 < set.directions.size()) {
        next = &frames[1 - current];
        next->start(set.directions[k + 1], centres, far);
      }
      const std::int64_t width = static_cast<std::int64_t>(widthValue);
      const std::int64_t height = static_cast<std::int64_t>(heightValue);
      const std::size_t pixels = toSize(width * height);
      const std::vector<Offset>& stencil = set.directions[k].fromMesh ? point : disk;

      reach.assign(pixels, std::numeric_limits<double>::quiet_NaN());
      auto pixelOf = [&](std::uint64_t ijk, std::int64_t& p, std::int64_t& q) {
        p = roundHalfAwayFromZero((uDot.dotWith(ijk) - originU) / minCell);
        q = roundHalfAwayFromZero((vDot.dotWith(ijk) - originV) / minCell);
      };
      // Free depth along the line of one pixel; -far where the line misses the grid.
      auto freeDepthOf = [&](std::int64_t idx) {
        const double pu = originU + static_cast<double>(idx % width) * minCell;
        const double pv = originV + static_cast<double>(idx / width) * minCell;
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
        const double limit = std::min(depthMax + minCell, exit);
        double depth = limit;
        for (double t = entry + 0.25 * minCell; t < limit; t += 0.5 * minCell) {
          std::int64_t index[3];
          bool inside = true;
          for (std::size_t a = 0; a < 3; ++a) {
            const double cellPos = (start[a] + t * d[a]) / grid.cellSize[a];
            const std::int64_t n = a == 0 ? nx : (a == 1 ? ny : nz);
            if (!(cellPos > -1.0) || !(cellPos < static_cast<double>(n))) {
              inside = false;
              break;
            }
            index[a] = static_cast<std::int64_t>(cellPos);  // truncated toward zero
            if (index[a] < 0 || index[a] >= n) inside = false;
          }
          if (!inside) continue;
          if (solid[toSize(index[0] + nx * (index[1] + ny * index[2]))] != 0) {
            depth = t;
            break;
          }
        }
        return depth;
      };
      // Clearance: the shallowest free depth under the tool's footprint.
      auto clearanceOf = [&](std::int64_t idx) {
        const std::int64_t p = idx % width, q = idx / width;
        double least = std::numeric_limits<double>::infinity();
        for (const Offset& o : stencil) {
          const std::int64_t pp = p + o[0], qq = q + o[1];
          if (pp < 0 || qq < 0 || pp >= width || qq >= height) return -far;
          least = std::min(least, freeDepth[toSize(qq * width + pp)]);
        }
        return least;
      };
      // Reach: the deepest clearance of a footprint that still covers the pixel; `clearanceAt`
      // gives the clearance of a pixel of the footprint.
      auto reachOf = [&](std::int64_t idx, auto&& clearanceAt) {
        const std::int64_t p = idx % width, q = idx / width;
        double best = -far;
        for (const Offset& o : stencil) {
          const std::int64_t pp = p + o[0], qq = q + o[1];
          if (pp < 0 || qq < 0 || pp >= width || qq >= height) continue;
          best = std::max(best, clearanceAt(qq * width + pp));
        }
        return best;
      };

      std::size_t kept = 0;
      const bool wholeRaster =
          method == ToolReachMethod::wholeRaster ||
          (method == ToolReachMethod::automatic && activePacked.size() >= pixels);
      if (!wholeRaster) {
        // Few candidates for the raster: free depth and clearance only under their footprints.
        f1.assign(pixels, 0);
        f2.assign(pixels, 0);
        freeDepth.assign(pixels, -far);
        clearance.assign(pixels, -far);
        f1Pixels.clear();
        f2Pixels.clear();
        auto mark = [&](std::vector<std::uint8_t>& mask, std::vector<std::int64_t>& list,
                        std::int64_t p, std::int64_t q) {
          for (const Offset& o : stencil) {
            const std::int64_t pp = p + o[0], qq = q + o[1];
            if (pp < 0 || qq < 0 || pp >= width || qq >= height) continue;
            const std::size_t idx = toSize(qq * width + pp);
            if (mask[idx] == 0) {
              mask[idx] = 1;
              list.push_back(qq * width + pp);
            }
          }
        };
        // A candidate's reach depends on its pixel alone: the footprints and the reach are
        // worked out once per distinct candidate pixel.
        activePixel.resize(activePacked.size());
        candidatePixels.clear();
        for (std::size_t a = 0; a < activePacked.size(); ++a) {
          std::int64_t p = 0, q = 0;
          pixelOf(activePacked[a], p, q);
          if (p < 0 || q < 0 || p >= width || q >= height) {
            activePixel[a] = -1;
            continue;
          }
          const std::int64_t idx = q * width + p;
          activePixel[a] = static_cast<std::int32_t>(idx);
          if (std::isnan(reach[toSize(idx)])) {
            reach[toSize(idx)] = -far;  // marks the pixel as a candidate pixel
            candidatePixels.push_back(idx);
          }
        }
        for (const std::int64_t idx : candidatePixels) {
          mark(f1, f1Pixels, idx % width, idx / width);
        }
        for (const std::int64_t idx : f1Pixels) mark(f2, f2Pixels, idx % width, idx / width);
        for (const std::int64_t idx : f2Pixels) freeDepth[toSize(idx)] = freeDepthOf(idx);
        for (const std::int64_t idx : f1Pixels) clearance[toSize(idx)] = clearanceOf(idx);
        for (const std::int64_t idx : candidatePixels) {
          reach[toSize(idx)] = reachOf(idx, [&](std::int64_t q) { return clearance[toSize(q)]; });
        }
        for (std::size_t a = 0; a < activePacked.size(); ++a) {
          const std::uint64_t ijk = activePacked[a];
          if (activePixel[a] >= 0 && reach[toSize(activePixel[a])] >= dDot.dotWith(ijk)) {
            markReached(ijk);
          } else {
            activePacked[kept++] = ijk;
            if (next != nullptr) next->add(ijk);
          }
        }
      } else {
        // Candidates crowd the raster: the free depth of every line is cheaper than the
        // footprints, and it bounds the reach. Every figure is a function of its pixel alone, so
        // working out clearance and reach only where a candidate asks gives the same answers.
        freeDepth.resize(pixels);
        for (std::size_t idx = 0; idx < pixels; ++idx) {
          freeDepth[idx] = freeDepthOf(static_cast<std::int64_t>(idx));
        }
        // A clearance never exceeds the free depth of its own pixel, so the reach of a pixel is
        // at most the deepest free depth within the stencil's reach of it; `bound` holds that
        // over one more pixel each way, to cover an estimate of the pixel that is off by one.
        const std::int64_t window = stencilRadius(stencil) + 1;
        rowBound.resize(pixels);
        bound.resize(pixels);
        for (std::int64_t q = 0; q < height; ++q) {
          for (std::int64_t p = 0; p < width; ++p) {
            double most = -far;
            for (std::int64_t pp = std::max<std::int64_t>(0, p - window);
                 pp <= std::min(width - 1, p + window); ++pp) {
              most = std::max(most, freeDepth[toSize(q * width + pp)]);
            }
            rowBound[toSize(q * width + p)] = most;
          }
        }
        for (std::int64_t q = 0; q < height; ++q) {
          for (std::int64_t p = 0; p < width; ++p) {
            double most = -far;
            for (std::int64_t qq = std::max<std::int64_t>(0, q - window);
                 qq <= std::min(height - 1, q + window); ++qq) {
              most = std::max(most, rowBound[toSize(qq * width + p)]);
            }
            bound[toSize(q * width + p)] = most;
          }
        }
        clearance.assign(pixels, std::numeric_limits<double>::quiet_NaN());
        auto clearanceAt = [&](std::int64_t idx) {
          double& value = clearance[toSize(idx)];
          if (std::isnan(value)) value = clearanceOf(idx);
          return value;
        };
        const double inverseCell = 1.0 / minCell;
        for (std::size_t a = 0; a < activePacked.size(); ++a) {
          const std::uint64_t ijk = activePacked[a];
          const double cd = dDot.dotWith(ijk);
          // A pixel estimate from a product instead of the quotient, rounded half up: from 1
          // on it differs from the pixel by at most one either way. Smaller estimates, and
          // anything outside the raster, take the exact road.
          const double pu = (uDot.dotWith(ijk) - originU) * inverseCell + 0.5;
          const double qv = (vDot.dotWith(ijk) - originV) * inverseCell + 0.5;
          bool settled = false;
          if (pu >= 1.0 && qv >= 1.0 && pu < widthValue - 1.0 && qv < heightValue - 1.0) {
            const auto pe = static_cast<std::int64_t>(pu);
            const auto qe = static_cast<std::int64_t>(qv);
            settled = cd > bound[toSize(qe * width + pe)];
          }
          bool hit = false;
          if (!settled) {
            std::int64_t p = 0, q = 0;
            pixelOf(ijk, p, q);
            if (p >= 0 && q >= 0 && p < width && q < height) {
              const std::size_t idx = toSize(q * width + p);
              if (std::isnan(reach[idx])) reach[idx] = reachOf(q * width + p, clearanceAt);
              hit = reach[idx] >= cd;
            }
          }
          if (hit) {
            markReached(ijk);
          } else {
            activePacked[kept++] = ijk;
            if (next != nullptr) next->add(ijk);
          }
        }
      }
      activePacked.resize(kept);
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
