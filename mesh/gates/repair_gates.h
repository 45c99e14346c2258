#pragma once
// The repair gate chain: clean-up, the non-manifold resolver, seam repair and the containment
// final gate, committing the accepted and metric meshes.

#include <functional>

#include "mesh/gates/containment_final_gate.h"
#include "mesh/mesh_model.h"
#include "mesh/orientation.h"
#include "mesh/repair_report.h"
#include "mesh/types/mesh_types.h"
#include "resolver/report/resolver_report.h"

namespace veltis {

// The resolver the chain calls once per run; changes the mesh in place when it repairs. It may
// leave in `inputForm` what it built for its input as it came in (see resolveNonManifold).
using ResolverCall = std::function<ResolverReport(CompactMesh& mesh, const RepairOptions& options,
                                                  CompactWithEdges* inputForm)>;

// The services behind the chain; the production ones unless a test injects others.
struct RepairGateServices {
  ResolverCall resolve;               // resolveNonManifold
  ContainmentCheck checkContainment;  // checkStrictShellContainment
  // When given, the final gate keeps its candidate's topology there (see GateTopology).
  GateTopology* keptTopology = nullptr;
};

RepairGateServices productionRepairGateServices();

// Runs the gate chain on the model's source mesh, which it never changes. Clears the model's
// status first; commits accepted and metric meshes only with status unchanged, repaired or
// best_effort. Every other ending is rejected (a message says why) or exception (an exception
// escaped a step; the model's status is cleared unless a commit had already replaced it).
RepairReport runRepairGates(MeshModel& model, const RepairOptions& options);
RepairReport runRepairGates(MeshModel& model, const RepairOptions& options,
                            const RepairGateServices& services);

// The mesh a run analyses after the chain ended with `status`: the metric mesh when the final
// gate accepted (unchanged, repaired), since only it has its cavities wound inward and the
// thickness and gap rays depend on that; the accepted mesh for best_effort (the two are the same
// geometry there); the source otherwise. The metric mesh has the accepted mesh's points and face
// order, so face indices mean the same on both.
const Mesh& analysisMeshOf(const MeshModel& model, RepairStatus status);

}  // namespace veltis
