#include "resolver/boundary_stitching.h"

namespace veltis {

// Until the stitching operations are in, the stitch step passes the mesh on as it is; the
// stitch rungs then judge the unchanged mesh like any other candidate.

CompactMesh dropCoveredOpenPatches(const CompactMesh& mesh, std::uint64_t* dropped,
                                   double /*deadline*/, const MonotonicClock& /*clock*/) {
  if (dropped != nullptr) *dropped = 0;
  return mesh;
}

CompactMesh stitchBoundaries(const CompactMesh& mesh, std::uint64_t* splits, double /*deadline*/,
                             const MonotonicClock& /*clock*/) {
  if (splits != nullptr) *splits = 0;
  return mesh;
}

}  // namespace veltis
