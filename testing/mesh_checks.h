#pragma once
// Invariant checks shared by every test of a mesh-producing step.

#include "mesh/types/mesh_types.h"

namespace veltis::testing {

// Adds a gtest failure for every way `mesh` is not a closed, consistently oriented surface:
// no faces, an index out of range, a face that repeats an index, or an undirected edge that is
// not used exactly twice, once in each direction.
void expectClosedManifold(const Mesh& mesh);

}  // namespace veltis::testing
