#pragma once
// Closes the cracks a run of dropped slivers leaves along one line: a long edge on one side, a
// run of shorter edges on the other.

#include <cstdint>
#include <vector>

#include "mesh/types/mesh_types.h"

namespace veltis {

// One long edge and the sliver vertices strictly inside it.
struct SeamChain {
  std::uint64_t a = 0;  // the ends of the long edge, as the seam that made the chain gave them
  std::uint64_t b = 0;
  std::vector<std::uint64_t> points;  // a, the inner vertices by distance from a, then b
};

// `mesh` no longer holds `degenerateFaces` (in the order they were found). For every long edge
// carrying two or more sliver vertices whose one remaining face can be fanned over them, that
// face is replaced by the fan; a chain that cannot be fanned whole is left alone. Returns the
// number of vertices inserted into long edges. Points are not changed. With fewer than 2 or more
// than 4096 seams nothing is done (the chain search is quadratic in the seams).
std::uint64_t splitDegenerateSeams(Mesh& mesh, const std::vector<Face>& degenerateFaces);

}  // namespace veltis
