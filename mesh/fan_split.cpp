// The vertex fan split of CompactMesh (declared in mesh/types/mesh_types.h).

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "mesh/compact_edge_groups.h"
#include "mesh/types/disjoint_sets.h"
#include "mesh/types/mesh_types.h"

namespace veltis {

namespace {

constexpr std::uint32_t kUnset = std::numeric_limits<std::uint32_t>::max();

// Disjoint sets over the corners 3f + i, with path halving.
class CornerSets {
 public:
  explicit CornerSets(std::size_t count) : parent_(count) {
    for (std::size_t i = 0; i < count; ++i) parent_[i] = static_cast<std::uint32_t>(i);
  }
  std::uint32_t find(std::uint32_t x) { return findSetRoot(parent_, x); }
  // The smaller root wins, so the forest does not depend on the order of the joins.
  // False when x and y were one set already.
  bool join(std::uint32_t x, std::uint32_t y) {
    return uniteSets(parent_, x, y, SetUnion::smallerRootStays);
  }

 private:
  std::vector<std::uint32_t> parent_;
};

}  // namespace

std::uint64_t CompactMesh::splitNonManifoldVertexFans() {
  if (faces.empty()) return 0;
  return splitNonManifoldVertexFans(buildCompactEdgeGroups(faces));
}

std::uint64_t CompactMesh::splitNonManifoldVertexFans(const CompactEdgeGroups& edges) {
  if (faces.empty()) return 0;
  const std::size_t cornerCount = faces.size() * 3;

  // Every use of an edge links the corners at its two ends with the first use's corners at the
  // same vertex, so faces joined across an edge fall into one fan at each end of it; an edge with
  // three or more faces links them all.
  CornerSets fans(cornerCount);
  // Per vertex its fans so far: every corner starts a set of its own, and only corners at one
  // vertex are ever joined, so each join that unites two sets leaves that vertex one fan fewer.
  std::vector<std::uint32_t> fanCount(points.size(), 0);
  for (const CompactFace& face : faces) {
    for (int i = 0; i < 3; ++i) {
      assert(face[i] < points.size());
      ++fanCount[face[i]];
    }
  }
  const std::size_t groupCount = edges.groupStart.size() - 1;
  for (std::size_t g = 0; g < groupCount; ++g) {
    std::uint32_t firstAtLow = kUnset;
    std::uint32_t firstAtHigh = kUnset;
    std::uint32_t low = 0;
    for (std::uint32_t k = edges.groupStart[g]; k < edges.groupStart[g + 1]; ++k) {
      const std::uint32_t h = edges.halfEdges[k];
      const std::uint32_t face = h / 3;
      const std::uint32_t i = h % 3;
      const std::uint32_t from = 3 * face + i;
      const std::uint32_t to = 3 * face + (i + 1) % 3;
      const std::uint32_t vFrom = faces[face][static_cast<int>(i)];
      const std::uint32_t vTo = faces[face][static_cast<int>((i + 1) % 3)];
      if (k == edges.groupStart[g]) low = vFrom < vTo ? vFrom : vTo;
      for (const std::uint32_t corner : {from, to}) {
        const std::uint32_t v = corner == from ? vFrom : vTo;
        std::uint32_t& first = v == low ? firstAtLow : firstAtHigh;
        if (first == kUnset) {
          first = corner;
        } else if (fans.join(first, corner)) {
          --fanCount[v];
        }
      }
    }
  }

  // With one fan at every vertex no vertex gets a copy: the pass below would give every corner
  // its own vertex back.
  bool anyFurtherFan = false;
  for (const std::uint32_t count : fanCount) anyFurtherFan = anyFurtherFan || count > 1;
  if (!anyFurtherFan) return 0;

  // The first fan of a vertex met in face and corner order keeps the vertex; each further fan
  // gets a copy appended in the order it is first met.
  std::vector<std::uint32_t> fanVertex(cornerCount, kUnset);
  std::vector<char> handedOut(points.size(), 0);
  std::vector<Point3> newPoints;
  std::vector<CompactFace> newFaces(faces.size());
  const std::size_t originalPointCount = points.size();
  for (std::size_t f = 0; f < faces.size(); ++f) {
    std::uint32_t corners[3];
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t v = faces[f][i];
      assert(v < originalPointCount);
      const std::uint32_t root =
          fans.find(static_cast<std::uint32_t>(3 * f) + static_cast<std::uint32_t>(i));
      if (fanVertex[root] == kUnset) {
        if (!handedOut[v]) {
          handedOut[v] = 1;
          fanVertex[root] = v;
        } else {
          if (newPoints.empty()) newPoints = points;
          assert(newPoints.size() < kUnset);
          fanVertex[root] = static_cast<std::uint32_t>(newPoints.size());
          newPoints.push_back(points[v]);
        }
      }
      corners[i] = fanVertex[root];
    }
    newFaces[f] = CompactFace{corners[0], corners[1], corners[2]};
  }

  const std::uint64_t added = newPoints.empty() ? 0 : newPoints.size() - originalPointCount;
  if (added != 0) {
    points = std::move(newPoints);
    faces = std::move(newFaces);
  }
  return added;
}

}  // namespace veltis
