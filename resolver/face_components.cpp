/*
 * Joins faces in a disjoint-set forest wherever they meet on an undirected edge, then turns the
 * resulting set roots into consecutive component numbers.
 */
#include "resolver/face_components.h"

#include <cstddef>
#include <limits>

#include "mesh/compact_edge_groups.h"
#include "mesh/types/disjoint_sets.h"

namespace veltis {

FaceComponents findFaceComponents(const CompactMesh& mesh) {
  return findFaceComponents(mesh, buildCompactEdgeGroups(mesh.faces));
}

FaceComponents findFaceComponents(const CompactMesh& mesh, const CompactEdgeGroups& edges) {
  FaceComponents result;
  const std::size_t faceCount = mesh.faces.size();
  result.componentOf.resize(faceCount);
  if (faceCount == 0) return result;

  // Every face on an edge joins the first face on it.
  std::vector<std::uint32_t> parent(faceCount);
  for (std::size_t i = 0; i < faceCount; ++i) parent[i] = static_cast<std::uint32_t>(i);
  for (std::size_t g = 0; g + 1 < edges.groupStart.size(); ++g) {
    // A half-edge index is three times its face plus the corner, so dividing by 3 gives the face:
    // half-edge 7 is corner 1 of face 2.
    const std::uint32_t first = edges.halfEdges[edges.groupStart[g]] / 3;
    for (std::uint32_t k = edges.groupStart[g] + 1; k < edges.groupStart[g + 1]; ++k) {
      uniteSets(parent, first, edges.halfEdges[k] / 3);
    }
  }

  // Which face ends up as a root is arbitrary, so numbers are handed out as roots are first met:
  // faces with roots 2, 1, 2, 1 get 0, 1, 0, 1 and a count of 2.
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> numberOfRoot(faceCount, kNone);
  for (std::size_t i = 0; i < faceCount; ++i) {
    const std::uint32_t root = findSetRoot(parent, static_cast<std::uint32_t>(i));
    if (numberOfRoot[root] == kNone) numberOfRoot[root] = result.count++;
    result.componentOf[i] = numberOfRoot[root];
  }
  return result;
}

}  // namespace veltis
