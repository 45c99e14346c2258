#pragma once
// The proof of how the closed shells of a mesh nest: no two closed shells cross, and which closed
// shells lie inside which, under budgets on components, shell pairs, candidate pairs, traversal
// checks and geometric tests. Self-intersecting or undecidable face pairs within one shell are
// counted, not failed.

#include <vector>

#include "mesh/types/mesh_types.h"
#include "session/types/stage_outcome.h"
#include "topology/containment_record.h"
#include "topology/containment_search.h"
#include "topology/mesh_topology.h"

namespace veltis {

// Components more than this end the check.
constexpr std::size_t kContainmentComponentBudget = 256;
// Overlapping pairs of closed shells the cross pass may examine.
constexpr std::uint32_t kContainmentPairBudget = 4096;

// `components` are the shells of `mesh`'s topology; the faces of all of them must partition the
// mesh. Resets `containment` first; on success it is valid and checked with every closed shell's
// depth and containers; on failure it keeps what was gathered with its state and failure kind,
// and one entry per component. Returns `outcome`.
// With `selfScan`, which it clears first: when `components` is one shell listing every face of
// `mesh` in ascending order and its self traversal completes, that traversal's box table, plan and
// hierarchy (when it built one) are moved into it for the self-intersection scan.
const StageOutcome& checkStrictShellContainment(StageOutcome& outcome, const Mesh& mesh,
                                                const std::vector<ShellComponent>& components,
                                                StrictShellContainment& containment,
                                                SelfScanIndex* selfScan = nullptr);

}  // namespace veltis
