#pragma once
// The face set of the accepted mesh's self-intersecting face pairs, with the scan's counts and a
// vertex table shared by all pairs.

#include <cstdint>
#include <vector>

#include "artifacts/artifact_document.h"
#include "mesh/types/mesh_types.h"

namespace veltis {

// What the self-intersection scan found, field for field as the scan reports it.
struct SelfIntersectionPairsInput {
  std::vector<std::uint64_t> pairs;      // face A in the low 32 bits, face B in the high 32 bits
  std::uint32_t totalPairCount = 0;      // pairs found, kept or not
  std::uint32_t ambiguousPairCount = 0;  // pairs whose test stayed undecided
  std::uint32_t limit = 0;               // the scan's maximum of kept pairs plus 1
  std::uint8_t truncated = 0;            // nonzero: the scan stopped early
  std::uint8_t exact = 0;                // nonzero: the total is exact
};

// Every check runs and the whole document is built before a file is touched; failures throw
// std::runtime_error (an oversized document or buffer: ArtifactTooLargeError).
void publishSelfIntersectionArtifact(const Mesh& mesh, const SelfIntersectionPairsInput& pairs,
                                     const OverlayArtifactRequest& request);

}  // namespace veltis
