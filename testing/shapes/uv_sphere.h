#pragma once
// The UV sphere the tests and the benchmarks share; no test framework, so that the benchmarks can
// build their inputs from it.

#include <cstdint>

#include "mesh/types/mesh_types.h"

namespace veltis::testing {

// A UV sphere of `radius` about the origin with `slices` points per ring and `stacks` bands,
// wound outward: the north pole, the rings from north to south, the south pole; the north cap,
// two faces per quad band by band, the south cap.
Mesh uvSphereMesh(double radius, std::uint64_t slices, std::uint64_t stacks);

}  // namespace veltis::testing
