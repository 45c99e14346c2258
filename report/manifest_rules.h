#pragma once
// The rules every manifest writer shares: the name tables of the enumerations it writes, the two
// small array writers and the three values worked out once from the run.

#include <array>
#include <ostream>

#include "features/manufacturing_axes.h"
#include "mesh/types/mesh_types.h"
#include "run/record/analysis_run.h"
#include "session/model/stage_model.h"
#include "topology/validity_state.h"

namespace veltis {

// The status text of a metric entry from a stage slot's status: a pending slot reads "skipped".
const char* metricStatusName(StageStatus status);
// "pending", "success", "failed", "skipped", any other value "unavailable".
const char* stageStatusName(StageStatus status);
// "valid", "invalid", "unavailable", any other value (a record never filled) "unknown".
const char* topologyStateName(ValidityState state);
// The same table for the strict shell containment evidence.
const char* containmentStateName(ValidityState state);
// The repair status text; "unknown" outside the enumeration.
const char* repairStatusText(RepairStatus status);

// "[a,b,c]", each number by formatJsonNumber; throws for a value that is not finite.
void writeNumberArray3(std::ostream& out, double a, double b, double c);
void writeNumberArray3(std::ostream& out, const std::array<double, 3>& values);
// "[[x,y,z],[x,y,z],[x,y,z]]", one row per axis; throws for a value that is not finite.
void writeMatrix3x3(std::ostream& out, const MetricAxes& rows);

// Worked out once before anything is written and shared by every writer.
struct ManifestDerived {
  bool analyse = false;  // the run's mode is analyse
  VolumeSource volumeSource = VolumeSource::unavailable;
  // The repair's accepted state was analysed, else the source mesh.
  bool analysisIsAccepted = false;
  // The mesh the session analysed and its identity: for an unchanged or repaired source the metric
  // mesh committed with the accepted one (only it winds cavities inward), after a best-effort
  // repair the accepted mesh itself, else the source mesh.
  const Mesh* analysisMesh = nullptr;
  const MeshIdentity* analysisIdentity = nullptr;
  // "accepted_mesh" for both accepted states (the metric mesh belongs to the accepted one), else
  // "source_mesh".
  const char* analysisMeshName = "source_mesh";
};

ManifestDerived deriveManifestValues(const AnalysisRun& run);

// The analysis mesh of the derived values, for the artifact builders that draw on it.
const Mesh& manifestAnalysisMesh(const AnalysisRun& run);

// "volume_grid", "directional_fallback" or "unavailable".
const char* volumeSourceName(VolumeSource source);

}  // namespace veltis
