#pragma once
// The non-manifold resolver's entry point: refuses inputs it cannot handle, welds the input on
// its fixed 1e-5 mm grid, passes an already closed input unchanged, and otherwise walks the rung
// ladder under a time budget until one candidate passes.

#include "mesh/orientation.h"
#include "mesh/repair_report.h"
#include "mesh/types/mesh_types.h"
#include "resolver/monotonic_clock.h"
#include "resolver/report/resolver_report.h"

namespace veltis {

// `mesh` is replaced by the adopted candidate when the action is repaired and left exactly as it
// was otherwise. Exceptions of the work are caught and reported as action failed. The deadline
// runs on `clock` (the steady clock unless a test supplies another).
ResolverReport resolveNonManifold(CompactMesh& mesh, const RepairOptions& options,
                                  const MonotonicClock& clock = MonotonicClock(steadyClockMs));

// The same; when the input passes unchanged as already closed and `inputForm` is given, it
// receives what was built for the input as it came in: its edge groups and, when orientation ran,
// what that made of it (its `mesh` stays empty and `held` false: the caller holds the input).
ResolverReport resolveNonManifold(CompactMesh& mesh, const RepairOptions& options,
                                  const MonotonicClock& clock, CompactWithEdges* inputForm);

// Makes `target` an element-by-element copy of `input`, points then faces.
void copyResolverInput(CompactMesh& target, const CompactMesh& input);

// Copies the candidate's points and faces first and only then swaps them into `mesh`, so a
// failed copy leaves `mesh` untouched; the old vectors are released.
void writeResolverOutput(const CompactMesh& candidate, CompactMesh& mesh);

}  // namespace veltis
