#pragma once
// Edge-connected face components, shared by the component count, the piece step and the rung's
// small-shell step.

#include <cstdint>
#include <vector>

#include "mesh/compact_edge_groups.h"
#include "mesh/types/mesh_types.h"

namespace veltis {

struct FaceComponents {
  std::vector<std::uint32_t> componentOf;  // one per face, numbered by first face in face order
  std::uint32_t count = 0;
};

// p0 . (p1 x p2) / 6, the face's share of the signed volume, in double precision.
inline double signedFaceVolume(const Point3& p0, const Point3& p1, const Point3& p2) {
  const double cx = p1.y * p2.z - p1.z * p2.y;
  const double cy = p1.z * p2.x - p1.x * p2.z;
  const double cz = p1.x * p2.y - p1.y * p2.x;
  return (p0.x * cx + p0.y * cy + p0.z * cz) / 6.0;
}

// Faces that share an undirected edge (any number of them) are joined; faces that share only a
// vertex are not. Expects fewer than 2^32 faces.
FaceComponents findFaceComponents(const CompactMesh& mesh);

// The same given `edges` built from these faces, or from them before some faces had two corners
// swapped: the answer reads only which faces share an undirected edge, and numbers components by
// their first face, so neither the group order nor the half-edge order within a group matters.
FaceComponents findFaceComponents(const CompactMesh& mesh, const CompactEdgeGroups& edges);

}  // namespace veltis
