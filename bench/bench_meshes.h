#pragma once
// Closed test surfaces shared by the benchmarks.

#include <cstdint>

#include "mesh/mesh_types.h"

namespace veltis::bench {

// A UV sphere about the origin: slices x (stacks - 1) quads plus the two caps, outward.
Mesh uvSphere(std::uint64_t slices, std::uint64_t stacks, double radius);

// A closed 100 x 100 x 2 mm box whose top and bottom are n x n grids of quads.
Mesh tessellatedPlate(std::uint64_t n);

}  // namespace veltis::bench
