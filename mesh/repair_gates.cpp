#include "mesh/repair_gates.h"

namespace veltis {

// The gate chain is not in place yet: nothing is committed, the report keeps its initial
// verdict (rejected), and the run analyses the source mesh.
RepairReport runRepairGates(MeshModel& /*model*/, const RepairOptions& /*options*/) {
  RepairReport report;
  report.message = "repair gates are not built yet";
  return report;
}

}  // namespace veltis
