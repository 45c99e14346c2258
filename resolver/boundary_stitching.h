#pragma once
// The stitch step of a rung: drops open patches that lie on another part of the surface facing
// the other way, then splits open edges at boundary vertices that lie on them. Both operations
// signal an exhausted work or time budget by a std::runtime_error ("work budget exceeded",
// "time budget exceeded"), which the rung catches.

#include <cstdint>

#include "mesh/mesh_types.h"
#include "resolver/monotonic_clock.h"

namespace veltis {

// `dropped` (may be null) receives the number of faces left out; `deadline` in ms on `clock`.
CompactMesh dropCoveredOpenPatches(const CompactMesh& mesh, std::uint64_t* dropped, double deadline,
                                   const MonotonicClock& clock = MonotonicClock(steadyClockMs));

// `splits` (may be null) receives the number of faces split; `deadline` in ms on `clock`.
CompactMesh stitchBoundaries(const CompactMesh& mesh, std::uint64_t* splits, double deadline,
                             const MonotonicClock& clock = MonotonicClock(steadyClockMs));

}  // namespace veltis
