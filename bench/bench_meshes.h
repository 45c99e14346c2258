#pragma once
// Closed test surfaces shared by the benchmarks.

#include <array>
#include <cstdint>
#include <vector>

#include "mesh/types/mesh_types.h"

namespace veltis::bench {

// A closed 100 x 100 x 2 mm box whose top and bottom are n x n grids of quads.
Mesh tessellatedPlate(std::uint64_t n);

// A cavity in z from z0 to z1 whose outline (counter-clockwise seen from +z) is `outline`: side
// strips of two triangles and fan caps, wound inward so the surrounding material is outside.
void appendCavity(Mesh& mesh, const std::vector<std::array<double, 2>>& outline, double z0,
                  double z1);

}  // namespace veltis::bench
