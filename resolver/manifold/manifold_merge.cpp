// MeshGL64::Merge: joins coincident points on open edges.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "mesh/types/disjoint_sets.h"
#include "resolver/manifold/manifold.h"
#include "resolver/manifold/manifold_support.h"

namespace veltis {

namespace {

using manifold_support::Buckets;

// Union-find whose root is always the smallest index of its class, so the result does not
// depend on the order in which pairs are found.
struct SmallestRootSets {
  std::vector<std::uint64_t> parent;

  explicit SmallestRootSets(std::size_t n) : parent(n) {
    std::iota(parent.begin(), parent.end(), std::uint64_t{0});
  }
  std::uint64_t find(std::uint64_t v) { return findSetRoot(parent, v); }
  void join(std::uint64_t a, std::uint64_t b) {
    uniteSets(parent, a, b, SetUnion::smallerRootStays);
  }
};

// Marks the start points of open halfedges: per unordered pair of representatives the surplus
// direction is open; a pair with both ends equal is open when it occurs an odd number of times.
// Returns whether any halfedge is open.
bool markOpenPoints(const std::vector<std::uint64_t>& rep, const std::vector<std::uint64_t>& tri,
                    std::vector<std::uint8_t>& open) {
  const std::size_t halfedges = tri.size() / 3 * 3;
  std::vector<std::uint64_t> from(halfedges);
  std::vector<std::uint64_t> low(halfedges);
  std::vector<std::uint64_t> other(halfedges);
  for (std::size_t h = 0; h < halfedges; ++h) {
    const std::size_t next = h % 3 == 2 ? h - 2 : h + 1;
    const std::uint64_t u = rep[static_cast<std::size_t>(tri[h])];
    const std::uint64_t v = rep[static_cast<std::size_t>(tri[next])];
    from[h] = u;
    low[h] = std::min(u, v);
    other[h] = std::max(u, v);
  }
  Buckets buckets;
  manifold_support::bucketByKey(low, rep.size(), buckets);
  bool any = false;
  for (std::size_t lo = 0; lo + 1 < buckets.offsets.size(); ++lo) {
    auto* begin = buckets.items.data() + buckets.offsets[lo];
    auto* end = buckets.items.data() + buckets.offsets[lo + 1];
    std::sort(begin, end, [&](std::size_t a, std::size_t b) { return other[a] < other[b]; });
    for (auto* run = begin; run != end;) {
      const std::uint64_t hi = other[*run];
      std::size_t forward = 0;
      std::size_t backward = 0;
      auto* it = run;
      for (; it != end && other[*it] == hi; ++it) {
        if (from[*it] == lo) {
          ++forward;
        } else {
          ++backward;
        }
      }
      run = it;
      if (hi == lo) {
        if (forward % 2 == 1) {
          open[lo] = 1;
          any = true;
        }
      } else if (forward > backward) {
        open[lo] = 1;
        any = true;
      } else if (backward > forward) {
        open[static_cast<std::size_t>(hi)] = 1;
        any = true;
      }
    }
  }
  return any;
}

// Open-addressing table from an integer cell to its number, sized for `cells` entries.
class CellTable {
 public:
  explicit CellTable(std::size_t cells) {
    std::size_t capacity = 16;
    while (capacity < 2 * cells) capacity *= 2;
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
  }
  // The number of the cell, adding it as `fresh` when new.
  std::size_t insert(const std::int64_t c[3], std::size_t fresh) {
    std::size_t i = hash(c) & mask_;
    while (slots_[i].id != kEmpty) {
      if (same(slots_[i], c)) return slots_[i].id;
      i = (i + 1) & mask_;
    }
    slots_[i] = Slot{{c[0], c[1], c[2]}, fresh};
    return fresh;
  }
  // The number of the cell, or kEmpty.
  std::size_t find(const std::int64_t c[3]) const {
    std::size_t i = hash(c) & mask_;
    while (slots_[i].id != kEmpty) {
      if (same(slots_[i], c)) return slots_[i].id;
      i = (i + 1) & mask_;
    }
    return kEmpty;
  }
  static constexpr std::size_t kEmpty = std::numeric_limits<std::size_t>::max();

 private:
  struct Slot {
    std::int64_t c[3] = {0, 0, 0};
    std::size_t id = kEmpty;
  };
  static bool same(const Slot& s, const std::int64_t c[3]) {
    return s.c[0] == c[0] && s.c[1] == c[1] && s.c[2] == c[2];
  }
  static std::size_t hash(const std::int64_t c[3]) {
    std::uint64_t h = static_cast<std::uint64_t>(c[0]) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(c[1]) * 0xC2B2AE3D27D4EB4Full;
    h ^= static_cast<std::uint64_t>(c[2]) * 0x165667B19E3779F9ull;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

// Cell of a coordinate on a grid of the given spacing; clamped so that the conversion is always
// defined (the coordinates are bounded by the tolerance's own scale, so real cells are far
// inside the clamp).
std::int64_t cellOf(double x, double spacing) {
  const double c = std::floor(x / spacing);
  const double limit = 4.0e18;
  if (!(c > -limit)) return c < 0.0 ? -4000000000000000000ll : 0;
  if (c > limit) return 4000000000000000000ll;
  return static_cast<std::int64_t>(c);
}

// Joins open points whose tolerance boxes overlap or touch on all three axes. Identical
// positions are joined first, so only distinct positions are compared pairwise; a grid of
// spacing 2 x tol puts every candidate pair in the same or a neighbouring cell, also when
// rounding lets the box test accept a difference slightly above tol.
void joinNearbyOpenPoints(const MeshGL64& mesh, const std::vector<std::uint64_t>& openPoints,
                          double tol, SmallestRootSets& sets) {
  if (openPoints.empty()) return;
  if (std::isinf(tol)) {
    for (std::uint64_t v : openPoints) sets.join(openPoints.front(), v);
    return;
  }
  const std::size_t stride = static_cast<std::size_t>(mesh.numProp);
  const double* props = mesh.vertProperties.data();
  auto pos = [&](std::uint64_t v) { return props + static_cast<std::size_t>(v) * stride; };
  const double spacing = 2.0 * tol;
  const bool gridded = spacing > 0.0;

  // Cells, numbered in order of first appearance.
  CellTable table(openPoints.size());
  std::vector<std::uint64_t> cellOfPoint(openPoints.size());
  std::vector<std::int64_t> cellCoords;
  cellCoords.reserve(openPoints.size() * 3);
  for (std::size_t i = 0; i < openPoints.size(); ++i) {
    std::int64_t c[3] = {0, 0, 0};
    if (gridded) {
      const double* p = pos(openPoints[i]);
      for (int k = 0; k < 3; ++k) c[k] = cellOf(p[k], spacing);
    }
    const std::size_t fresh = cellCoords.size() / 3;
    const std::size_t id = table.insert(c, fresh);
    if (id == fresh) cellCoords.insert(cellCoords.end(), c, c + 3);
    cellOfPoint[i] = id;
  }
  const std::size_t cellCount = cellCoords.size() / 3;
  Buckets cells;
  manifold_support::bucketByKey(cellOfPoint, cellCount, cells);

  // Per cell: identical positions joined, one representative per distinct position kept.
  auto lessPosition = [&](std::size_t a, std::size_t b) {
    const double* p = pos(openPoints[a]);
    const double* q = pos(openPoints[b]);
    if (p[0] != q[0]) return p[0] < q[0];
    if (p[1] != q[1]) return p[1] < q[1];
    if (p[2] != q[2]) return p[2] < q[2];
    return a < b;
  };
  auto samePosition = [&](std::size_t a, std::size_t b) {
    const double* p = pos(openPoints[a]);
    const double* q = pos(openPoints[b]);
    return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
  };
  std::vector<std::size_t> distinct;
  distinct.reserve(openPoints.size());
  std::vector<std::size_t> distinctOffsets(cellCount + 1, 0);
  for (std::size_t cell = 0; cell < cellCount; ++cell) {
    auto* begin = cells.items.data() + cells.offsets[cell];
    auto* end = cells.items.data() + cells.offsets[cell + 1];
    std::sort(begin, end, lessPosition);
    for (auto* it = begin; it != end; ++it) {
      if (it != begin && samePosition(*(it - 1), *it)) {
        sets.join(openPoints[*(it - 1)], openPoints[*it]);
      } else {
        distinct.push_back(*it);
      }
    }
    distinctOffsets[cell + 1] = distinct.size();
  }
  // A zero tolerance joins identical positions only.
  if (!(tol > 0.0)) return;

  const double half = 0.5 * tol;
  auto boxesMeet = [&](std::size_t a, std::size_t b) {
    const double* p = pos(openPoints[a]);
    const double* q = pos(openPoints[b]);
    for (int k = 0; k < 3; ++k) {
      if (!((p[k] - half) <= (q[k] + half) && (p[k] + half) >= (q[k] - half))) return false;
    }
    return true;
  };
  // The 13 neighbours lexicographically after a cell: each neighbouring pair of cells once.
  std::int64_t forward[13][3];
  int count = 0;
  for (std::int64_t dx = -1; dx <= 1; ++dx) {
    for (std::int64_t dy = -1; dy <= 1; ++dy) {
      for (std::int64_t dz = -1; dz <= 1; ++dz) {
        if (dx > 0 || (dx == 0 && (dy > 0 || (dy == 0 && dz > 0)))) {
          forward[count][0] = dx;
          forward[count][1] = dy;
          forward[count][2] = dz;
          ++count;
        }
      }
    }
  }
  for (std::size_t cell = 0; cell < cellCount; ++cell) {
    const std::size_t b0 = distinctOffsets[cell];
    const std::size_t e0 = distinctOffsets[cell + 1];
    for (std::size_t i = b0; i < e0; ++i) {
      for (std::size_t j = i + 1; j < e0; ++j) {
        if (boxesMeet(distinct[i], distinct[j])) {
          sets.join(openPoints[distinct[i]], openPoints[distinct[j]]);
        }
      }
    }
    const std::int64_t* c = cellCoords.data() + 3 * cell;
    for (const auto& d : forward) {
      const std::int64_t n[3] = {c[0] + d[0], c[1] + d[1], c[2] + d[2]};
      const std::size_t near = table.find(n);
      if (near == CellTable::kEmpty) continue;
      for (std::size_t i = b0; i < e0; ++i) {
        for (std::size_t j = distinctOffsets[near]; j < distinctOffsets[near + 1]; ++j) {
          if (boxesMeet(distinct[i], distinct[j])) {
            sets.join(openPoints[distinct[i]], openPoints[distinct[j]]);
          }
        }
      }
    }
  }
}

}  // namespace

bool MeshGL64::Merge() {
  if (numProp < 3 || mergeFromVert.size() != mergeToVert.size()) return false;
  const std::uint64_t points = manifold_support::pointCount(*this);
  const std::size_t stride = static_cast<std::size_t>(numProp);
  for (std::size_t v = 0; v < points; ++v) {
    const double* p = vertProperties.data() + v * stride;
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
  }
  const std::size_t corners = triVerts.size() / 3 * 3;
  for (std::size_t i = 0; i < corners; ++i) {
    if (triVerts[i] >= points) return false;
  }
  for (std::size_t i = 0; i < mergeFromVert.size(); ++i) {
    if (mergeFromVert[i] >= points || mergeToVert[i] >= points) return false;
  }

  const std::size_t n = static_cast<std::size_t>(points);
  std::vector<std::uint64_t> rep(n);
  std::iota(rep.begin(), rep.end(), std::uint64_t{0});
  for (std::size_t i = 0; i < mergeFromVert.size(); ++i) {
    rep[static_cast<std::size_t>(mergeFromVert[i])] = mergeToVert[i];
  }
  std::vector<std::uint8_t> open(n, 0);
  if (!markOpenPoints(rep, triVerts, open)) return false;

  const manifold_support::Bounds box = manifold_support::boundsOf(*this, points);
  const double tol = manifold_support::toleranceOf(tolerance, manifold_support::epsilonOf(box));

  SmallestRootSets sets(n);
  for (std::size_t i = 0; i < mergeFromVert.size(); ++i)
    sets.join(mergeFromVert[i], mergeToVert[i]);
  std::vector<std::uint64_t> openPoints;
  for (std::size_t v = 0; v < n; ++v) {
    if (open[v]) openPoints.push_back(v);
  }
  joinNearbyOpenPoints(*this, openPoints, tol, sets);

  mergeFromVert.clear();
  mergeToVert.clear();
  for (std::size_t v = 0; v < n; ++v) {
    const std::uint64_t root = sets.find(v);
    if (root != v) {
      mergeFromVert.push_back(v);
      mergeToVert.push_back(root);
    }
  }
  return true;
}

}  // namespace veltis
