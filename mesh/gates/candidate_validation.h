#pragma once
// Preparing, judging and accepting the candidate of the repair gate chain: face deduplication of
// the best-effort candidate, the strict validation with the vertex fan split, the seam repair with
// the containment final gate, and the best-effort commit.

#include <string>

#include "mesh/gates/containment_final_gate.h"
#include "mesh/mesh_check.h"
#include "mesh/mesh_model.h"
#include "mesh/repair_report.h"
#include "mesh/types/mesh_types.h"

namespace veltis {

// True when a production cleanup step of the chain changed the mesh.
bool anyProductionCount(const RepairReport& report);

// Marks `working` rejected with `message` and hands it back.
RepairReport rejectWith(RepairReport& working, std::string message);

// Keeps the first face of every sorted vertex triple, whatever its winding, in order; true when
// faces were dropped. Points are never touched.
bool deduplicateFaces(Mesh& mesh);

// The strict validation of `candidate`; when it passes, every bow-tie vertex gets its further
// fans split off and the split candidate is validated again. Sets (never adds to)
// `report.productionFanVerticesAdded`, except when the first validation fails.
MeshCheckResult validateAndSplitFans(Mesh& candidate, RepairReport& report);
// The same; when the first validation passes and the split adds no point, `unchanged` (given)
// receives the compact form of `candidate`, which is then as it came in, with its edge groups.
// A form `unchanged` holds on entry must be that of `candidate`; the split then works on it and
// it is kept (with what it holds of orientation) only when the split adds no point.
MeshCheckResult validateAndSplitFans(Mesh& candidate, RepairReport& report,
                                     CompactWithEdges* unchanged);
// With `candidateStrictlyValid` the caller vouches that `candidate` passes validateMeshStrict as
// it stands, and the first validation is not repeated.
MeshCheckResult validateAndSplitFans(Mesh& candidate, RepairReport& report,
                                     CompactWithEdges* unchanged, bool candidateStrictlyValid);

// Offers the containment seam repair's variant to the final gate first and adopts it when
// accepted; otherwise judges `candidate` itself. Writes the report's seam fields; `metric` holds
// the last gate call's metric mesh. Returns the deciding gate verdict.
MeshCheckResult runSeamRepairAndFinalGate(Mesh& candidate, Mesh& metric, RepairReport& report);
MeshCheckResult runSeamRepairAndFinalGate(Mesh& candidate, Mesh& metric, RepairReport& report,
                                          const ContainmentCheck& checkContainment);
// With `candidateStrictlyValid`, the caller vouches that `candidate` passed validateMeshStrict as
// it stands (validateAndSplitFans accepted it); the gate on `candidate` itself does not repeat
// that check, the gate on the seam repair's variant does.
MeshCheckResult runSeamRepairAndFinalGate(Mesh& candidate, Mesh& metric, RepairReport& report,
                                          const ContainmentCheck& checkContainment,
                                          bool candidateStrictlyValid);
// With `compactCandidate` (when given and held) the compact form of `candidate` as it stands
// with its edge groups, for the gate on `candidate` itself (see runContainmentFinalGate).
MeshCheckResult runSeamRepairAndFinalGate(Mesh& candidate, Mesh& metric, RepairReport& report,
                                          const ContainmentCheck& checkContainment,
                                          bool candidateStrictlyValid,
                                          CompactWithEdges* compactCandidate);
// The same, each gate call keeping its candidate's topology in `keptTopology` when given (see
// GateTopology).
MeshCheckResult runSeamRepairAndFinalGate(Mesh& candidate, Mesh& metric, RepairReport& report,
                                          const ContainmentCheck& checkContainment,
                                          bool candidateStrictlyValid,
                                          CompactWithEdges* compactCandidate,
                                          GateTopology* keptTopology);

// Commits `candidate` as both the accepted and the metric mesh with status best_effort, after
// the options' additional final gate (when present) and the identity checks against the values
// the chain captured; `reason` says why the strict road was left. Returns the chain's report
// (taken from `working`). Exceptions of the additional gate pass through.
RepairReport acceptTopologyBestEffort(const RepairOptions& options, RepairReport& working,
                                      MeshModel& model, const MeshIdentity& capturedSource,
                                      const MeshIdentity& capturedAccepted, Mesh&& candidate,
                                      const std::string& reason, bool deduplicated);

}  // namespace veltis
