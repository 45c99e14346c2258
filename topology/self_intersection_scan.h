#pragma once
// The intersecting face pairs of a whole mesh, regardless of shells, for the self-intersection
// overlay: one box sweep over all faces with the containment search's pair test and budgets.

#include <cstdint>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "session/types/stage_outcome.h"
#include "topology/containment_search.h"

namespace veltis {

struct SelfIntersectionPairs {
  // One per intersecting pair kept, in scan order: the face earlier in the sweep order in the low
  // 32 bits, the other in the high 32 bits.
  std::vector<std::uint64_t> pairs;
  std::uint32_t totalPairCount = 0;      // intersecting pairs found, kept or not
  std::uint32_t ambiguousPairCount = 0;  // pairs whose test was ambiguous; never kept
  std::uint32_t collectionLimit = 0;     // maxPairs + 1
  std::uint8_t truncated = 0;            // a pair or ambiguity limit stopped the scan early
  std::uint8_t exact = 0;  // every candidate examined and none ambiguous: totalPairCount is exact
};

// Resets `result`, then lists the intersecting face pairs of `mesh`, keeping at most `maxPairs`
// (1 ... 4,294,967,294). Ok when the scan completed or stopped at a pair limit; not ok with a
// message for invalid input or a search budget. Returns `outcome`.
// `offered`, when given, is emptied on every path: its plan and hierarchy are used only when its
// box table is this mesh's own bit for bit, else the scan builds its own, with the same result.
// A taken offer with `hasPairs` must come from the containment proof of this very mesh (points
// and faces bit for bit): the scan then tests only the recorded pairs, with the same result.
const StageOutcome& collectSelfIntersectionPairs(StageOutcome& outcome, const Mesh& mesh,
                                                 std::uint32_t maxPairs,
                                                 SelfIntersectionPairs& result,
                                                 SelfScanIndex* offered = nullptr);

}  // namespace veltis
