#pragma once
// The half-edges of a CompactMesh grouped by undirected edge, in flat arrays. Shared by the
// orientation, the oriented-manifold test and the fan split.

#include <cstdint>
#include <vector>

#include "mesh/types/mesh_types.h"

namespace veltis {

// Half-edge h = 3f + i runs from corner i of face f to corner (i + 1) mod 3. Group g holds the
// half-edges halfEdges[groupStart[g]] .. halfEdges[groupStart[g + 1] - 1] of one undirected
// edge, ascending (so in face order, then corner order). Groups are numbered in the order their
// edge is first met.
struct CompactEdgeGroups {
  std::vector<std::uint32_t> halfEdges;   // 3 per face
  std::vector<std::uint32_t> groupStart;  // group count + 1 offsets
  std::vector<std::uint32_t> groupOf;     // the group of every half-edge, 3 per face
};

// Expects fewer than 2^32 / 3 faces; indices need not be in range.
CompactEdgeGroups buildCompactEdgeGroups(const std::vector<CompactFace>& faces);

}  // namespace veltis
