/*
 * Closes cracks by merging the end vertices of open edges that run opposite ways through the same
 * grid cells. Each pass collects the open half-edges, sorts them by their pair of cells, unites
 * the ends of unambiguous matches and rebuilds points and faces. A merge moves vertices and may
 * drop faces, which can create new matches, so passes repeat until one joins nothing or the pass
 * limit is reached.
 */
#include "resolver/grid_seal.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

#include "mesh/compact_edge_groups.h"
#include "mesh/types/disjoint_sets.h"
#include "resolver/candidate_acceptance.h"
#include "resolver/weld_grid.h"

namespace veltis {

namespace {

constexpr std::size_t kMaxOpenEdges = 4096;
constexpr int kMaxPasses = 8;
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

struct OpenHalfEdge {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
};

// The from cells, then the to cells.
struct SegmentKey {
  GridCell from;
  GridCell to;

  friend bool operator==(const SegmentKey& l, const SegmentKey& r) {
    return l.from == r.from && l.to == r.to;
  }
  friend bool operator<(const SegmentKey& l, const SegmentKey& r) {
    if (!(l.from == r.from)) return l.from < r.from;
    return l.to < r.to;
  }
};

// Matching is by equal cell, not by distance: two points closer than 1e-4 mm can still fall on
// either side of a cell border and then do not match.
GridCell sealCell(const Point3& p) {
  return GridCell{gridIndex(p.x, 1e-4), gridIndex(p.y, 1e-4), gridIndex(p.z, 1e-4)};
}

}  // namespace

// Returns the pairs joined over all passes. A return of 0 leaves points and faces as they were,
// because they are replaced only after a pass has found a pair.
std::uint64_t CompactMesh::sealOnGrid() {
  if (faces.empty() || !hasValidInput()) return 0;
  // The limit is tested once, on the input; later passes do not count again.
  if (countEdgeDefects(*this).openEdges > kMaxOpenEdges) return 0;

  std::uint64_t total = 0;
  std::vector<OpenHalfEdge> open;
  std::vector<SegmentKey> keyOf;
  std::vector<std::uint32_t> order;
  std::vector<std::uint8_t> used;
  std::vector<std::uint32_t> parent;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    // Rebuilt in every pass, since the previous one renumbered the points and may have removed
    // faces.
    const CompactEdgeGroups edges = buildCompactEdgeGroups(faces);
    open.clear();
    for (std::size_t f = 0; f < faces.size(); ++f) {
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t g = edges.groupOf[3 * f + static_cast<std::size_t>(k)];
        // A group of size one is an edge with a single face. The half-edge keeps that face's
        // direction, which the match below relies on.
        if (edges.groupStart[g + 1] - edges.groupStart[g] == 1) {
          open.push_back(OpenHalfEdge{faces[f][k], faces[f][(k + 1) % 3]});
        }
      }
    }
    if (open.size() < 2) break;

    // The segment table as a sorted array: entries are visited in ascending key order, so both
    // platforms join the same pairs and keep the same roots.
    keyOf.resize(open.size());
    order.resize(open.size());
    for (std::size_t h = 0; h < open.size(); ++h) {
      keyOf[h] = SegmentKey{sealCell(points[open[h].from]), sealCell(points[open[h].to])};
      order[h] = static_cast<std::uint32_t>(h);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&keyOf](std::uint32_t l, std::uint32_t r) { return keyOf[l] < keyOf[r]; });
    // The single half-edge of the entry with this key, kNone when the entry is absent or shared.
    const auto loneHalfEdge = [&](const SegmentKey& key) {
      const auto it =
          std::lower_bound(order.begin(), order.end(), key,
                           [&keyOf](std::uint32_t h, const SegmentKey& k) { return keyOf[h] < k; });
      // A key held by several half-edges gives no answer, as there is no telling which of them
      // belongs to the partner.
      if (it == order.end() || !(keyOf[*it] == key)) return kNone;
      if (it + 1 != order.end() && keyOf[*(it + 1)] == key) return kNone;
      return *it;
    };

    used.assign(open.size(), 0);
    parent.resize(points.size());
    for (std::size_t v = 0; v < points.size(); ++v) parent[v] = static_cast<std::uint32_t>(v);
    std::uint64_t pairs = 0;
    for (std::size_t i = 0; i < order.size();) {
      std::size_t end = i + 1;
      while (end < order.size() && keyOf[order[end]] == keyOf[order[i]]) ++end;
      const std::uint32_t m = order[i];
      // An edge is joined only if its own key and the reversed key each occur once. Cells A to B
      // look up B to A; both are then marked used, so reaching B to A later does not count the
      // pair again.
      if (end - i == 1 && !used[m]) {
        const std::uint32_t o = loneHalfEdge(SegmentKey{keyOf[m].to, keyOf[m].from});
        // An edge with both ends in one cell has a reversed key equal to its own and finds itself,
        // hence the test against m.
        if (o != kNone && o != m && !used[o]) {
          // The partners run opposite ways, so the start of one meets the end of the other. The
          // partner's root stays, and its position becomes that of the merged vertex; nothing is
          // averaged.
          uniteSets(parent, open[m].from, open[o].to, SetUnion::secondRootStays);
          uniteSets(parent, open[m].to, open[o].from, SetUnion::secondRootStays);
          used[m] = 1;
          used[o] = 1;
          ++pairs;
        }
      }
      i = end;
    }
    if (pairs == 0) break;

    // One point per class, numbered by its first point, placed at the class's root.
    std::vector<std::uint32_t> newOfRoot(points.size(), kNone);
    std::vector<std::uint32_t> newOf(points.size());
    std::vector<Point3> newPoints;
    newPoints.reserve(points.size());
    for (std::size_t v = 0; v < points.size(); ++v) {
      const std::uint32_t root = findSetRoot(parent, static_cast<std::uint32_t>(v));
      if (newOfRoot[root] == kNone) {
        newOfRoot[root] = static_cast<std::uint32_t>(newPoints.size());
        newPoints.push_back(points[root]);
      }
      newOf[v] = newOfRoot[root];
    }
    std::vector<CompactFace> newFaces;
    newFaces.reserve(faces.size());
    for (const CompactFace& f : faces) {
      const CompactFace w{newOf[f.a], newOf[f.b], newOf[f.c]};
      // Merging can bring two corners of a face together; such a face has no area left and is
      // dropped.
      if (w.a == w.b || w.b == w.c || w.a == w.c) continue;
      newFaces.push_back(w);
    }
    points.swap(newPoints);
    faces.swap(newFaces);
    total += pairs;
  }
  return total;
}

CompactMesh sealBoundary(const CompactMesh& mesh, std::uint64_t* pairs) {
  CompactMesh copy = mesh;
  const std::uint64_t count = copy.sealOnGrid();
  if (pairs != nullptr) *pairs = count;
  return copy;
}

}  // namespace veltis
