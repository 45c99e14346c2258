#pragma once
// Two rung steps that change the topology without moving a point: dropping small loose face
// groups, and splitting vertices at non-manifold edges and vertices.

#include <cstdint>

#include "mesh/types/mesh_types.h"

namespace veltis {

// Keeps only the faces of edge-connected components with more than 9 faces, in their order,
// and every point, when the mesh has such components and also smaller ones; `dropped` becomes
// the number of components dropped. Otherwise returns a copy and sets `dropped` to 0; a mesh
// without faces leaves `dropped` as it was.
CompactMesh dropSmallPieces(const CompactMesh& mesh, std::uint64_t& dropped);

// Gives every vertex one copy per group of its corners joined through edges shared by exactly
// two faces. Faces keep their number, order and orientation; points are renumbered in order of
// first use, and points no face uses are dropped. `added` becomes the point count gained (0 when
// it did not grow); a mesh without faces leaves it as it was. Expects indices in range.
CompactMesh splitNonManifold(const CompactMesh& mesh, std::uint64_t& added);

}  // namespace veltis
