#pragma once
// One rung of the resolver's ladder: the row's steps in a fixed order on a copy of the rung's
// starting mesh, then the closure, component, bounds and re-weld tests every rung applies.

#include <cstdint>
#include <optional>
#include <string>

#include "resolver/resolver_records.h"

namespace veltis {

// A candidate when the rung passed. Otherwise nothing, and exactly one skipped entry (the
// rung's name and a reason) was appended to `report`. Only a runtime error of the stitch step
// is caught here; every other exception reaches the caller.
std::optional<RungCandidate> runResolverRung(const ResolverRung& rung,
                                             const ResolverContext& context,
                                             ResolverReport& report);

// Appends the rung's name immediately followed by `reason` (which starts with ":") and returns
// the absent result.
std::optional<RungCandidate> recordRungFailure(ResolverReport& report, const ResolverRung& rung,
                                               const std::string& reason);

// The hole step: fills `mesh` in place with the time left until `deadline` (at most 15 s), adds
// the fill's counters to `statistics` and returns its collinear split count.
std::uint64_t fillHoles(CompactMesh& mesh, RungStatistics& statistics, double deadline,
                        bool allowDegenerate,
                        const MonotonicClock& clock = MonotonicClock(steadyClockMs));

}  // namespace veltis
