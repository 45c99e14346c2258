#pragma once
// The first repair step: double-sided fins, zero-area faces, the cracks their removal leaves and
// vertices no face uses.

#include <cstdint>

#include "mesh/mesh_check.h"
#include "mesh/types/mesh_types.h"

namespace veltis {

// Cleans `mesh` in place and adds what it did to the caller's counters (never reset here).
// Fails, untouched, with the basic check's message when the input fails it; otherwise the
// result is the basic check of the cleaned mesh (so a mesh of only degenerate faces ends empty
// and fails with "empty mesh" after the counters were updated). Surviving faces keep their
// order and orientation.
MeshCheckResult cleanProductionMesh(Mesh& mesh, std::uint64_t& opposingDuplicateFacesDropped,
                                    std::uint64_t& degenerateFacesDropped,
                                    std::uint64_t& degenerateSeamsSplit,
                                    std::uint64_t& orphanVerticesRemoved);

// The same; `strictlyValid` (given) is set true when the clean counted nothing and no two faces
// list the same vertex set, which it finds out on the way: the mesh, left as it was, then passes
// validateMeshStrict. False says nothing either way.
MeshCheckResult cleanProductionMesh(Mesh& mesh, std::uint64_t& opposingDuplicateFacesDropped,
                                    std::uint64_t& degenerateFacesDropped,
                                    std::uint64_t& degenerateSeamsSplit,
                                    std::uint64_t& orphanVerticesRemoved, bool* strictlyValid);

// Removes both faces of every double-sided fin: two coincident faces of opposite orientation
// whose edges are used by the pair alone, except one shared with exactly two other faces.
// Returns the number of faces removed (even). Faces with an index not below the point count
// take no part in pairing.
std::uint64_t dropOpposingDuplicateFaces(Mesh& mesh);

}  // namespace veltis
