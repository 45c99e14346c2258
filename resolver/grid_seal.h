#pragma once
// The seal step of a rung: zips cracks where two open edges lie on top of each other, running
// opposite ways through the same cells of a 1e-4 mm grid, by joining their end vertices.

#include <cstdint>

#include "mesh/types/mesh_types.h"

namespace veltis {

// A copy of `mesh` sealed by CompactMesh::sealOnGrid; `pairs` (may be null) receives the number
// of joined open-edge pairs.
CompactMesh sealBoundary(const CompactMesh& mesh, std::uint64_t* pairs);

}  // namespace veltis
