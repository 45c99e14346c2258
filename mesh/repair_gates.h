#pragma once
// The repair gate chain: clean-up, the non-manifold resolver, seam repair and the containment
// final gate, committing the accepted and metric meshes.

#include "mesh/mesh_model.h"
#include "mesh/repair_report.h"

namespace veltis {

// Runs the gate chain on the model's source mesh; the report says what was committed.
RepairReport runRepairGates(MeshModel& model, const RepairOptions& options);

}  // namespace veltis
