/*
 * Cleans a triangle mesh in two independent ways: one function removes small connected pieces, the
 * other duplicates points where faces meet without being joined through a two-use edge. Both leave
 * the input untouched, keep the order of the faces and report their change through the reference
 * parameter.
 */
#include "resolver/piece_and_split.h"

#include <cstddef>
#include <limits>
#include <vector>

#include "mesh/compact_edge_groups.h"
#include "mesh/types/disjoint_sets.h"
#include "resolver/face_components.h"

namespace veltis {

namespace {

// Marks a corner class that has no output point yet.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

int positionOf(const CompactFace& f, std::uint32_t v) {
  for (int p = 0; p < 3; ++p) {
    if (f[p] == v) return p;
  }
  return -1;
}

}  // namespace

CompactMesh dropSmallPieces(const CompactMesh& mesh, std::uint64_t& dropped) {
  if (mesh.faces.empty()) return mesh;
  const FaceComponents components = findFaceComponents(mesh);
  std::vector<std::uint32_t> size(components.count, 0);
  for (const std::uint32_t c : components.componentOf) ++size[c];
  std::uint32_t large = 0;
  for (const std::uint32_t s : size) large += s > 9 ? 1 : 0;
  dropped = 0;
  // A piece needs at least 10 faces to count as large. If none does, nothing is removed, so a mesh
  // of small pieces is not emptied. Pieces of 200, 12 and 4 faces give large = 2 and dropped = 1.
  if (large == 0 || large == components.count) return mesh;

  CompactMesh out;
  // The points are copied whole so the kept faces' indices stay valid; those of dropped pieces
  // remain, unreferenced.
  out.points = mesh.points;
  out.faces.reserve(mesh.faces.size());
  for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
    if (size[components.componentOf[i]] > 9) out.faces.push_back(mesh.faces[i]);
  }
  dropped = components.count - large;
  return out;
}

// Starts with every face corner separate, joins corners across two-use edges, then emits one point
// per class. Two closed tetrahedra touching at one vertex have 7 points; no edge links their
// corners there, so 8 come out and added is 1.
CompactMesh splitNonManifold(const CompactMesh& mesh, std::uint64_t& added) {
  if (mesh.faces.empty()) return mesh;
  const std::size_t cornerCount = 3 * mesh.faces.size();

  // Half-edge h = 3f + i starts at corner h; an edge with exactly two uses lists them ascending.
  const CompactEdgeGroups edges = buildCompactEdgeGroups(mesh.faces);
  std::vector<std::uint32_t> parent(cornerCount);
  for (std::size_t c = 0; c < cornerCount; ++c) parent[c] = static_cast<std::uint32_t>(c);
  for (std::size_t g = 0; g + 1 < edges.groupStart.size(); ++g) {
    // Edges with one use or more than two join nothing, so faces meeting there share a point only
    // if other edges connect them around it.
    if (edges.groupStart[g + 1] - edges.groupStart[g] != 2) continue;
    const std::uint32_t fCorner = edges.halfEdges[edges.groupStart[g]];
    const std::uint32_t gCorner = edges.halfEdges[edges.groupStart[g] + 1];
    const CompactFace& faceF = mesh.faces[fCorner / 3];
    const CompactFace& faceG = mesh.faces[gCorner / 3];
    const int fi = static_cast<int>(fCorner % 3);
    const int gj = static_cast<int>(gCorner % 3);
    for (const int pf : {fi, (fi + 1) % 3}) {
      const int pg = positionOf(faceG, faceF[pf]);
      // Matching by vertex works whichever way the second face runs along the edge. A position of
      // -1 fails both tests.
      if (pg == gj || pg == (gj + 1) % 3) {
        uniteSets(parent, 3 * (fCorner / 3) + static_cast<std::uint32_t>(pf),
                  3 * (gCorner / 3) + static_cast<std::uint32_t>(pg), SetUnion::secondRootStays);
      }
    }
  }

  // Corners are only ever joined at one vertex, so a class root names (vertex, class).
  CompactMesh out;
  out.faces.resize(mesh.faces.size());
  out.points.reserve(mesh.points.size());
  std::vector<std::uint32_t> newIndex(cornerCount, kNone);
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    std::uint32_t corners[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t root =
          findSetRoot(parent, static_cast<std::uint32_t>(3 * f + static_cast<std::size_t>(i)));
      if (newIndex[root] == kNone) {
        newIndex[root] = static_cast<std::uint32_t>(out.points.size());
        out.points.push_back(mesh.points[mesh.faces[f][i]]);
      }
      corners[i] = newIndex[root];
    }
    out.faces[f] = CompactFace{corners[0], corners[1], corners[2]};
  }
  // Points that no face uses are not carried over, so the output can be smaller; the test keeps
  // the unsigned difference from wrapping.
  added = out.points.size() > mesh.points.size() ? out.points.size() - mesh.points.size() : 0;
  return out;
}

}  // namespace veltis
