/*
 * Turns enumeration values and small numeric arrays into manifest text and picks, from the run,
 * the mesh the manifest reports on. Each switch ends in a default, so a value outside its cases
 * still yields a fixed string. The mesh choice is made in deriveManifestValues alone, and
 * manifestAnalysisMesh goes through it, so both follow one rule. The derived pointers refer into
 * the run and own nothing.
 */
#include "report/manifest_rules.h"

#include "run/text/json_text.h"

namespace veltis {

// Differs from stageStatusName on two values: success reads "computed", and pending is folded into
// "skipped".
const char* metricStatusName(StageStatus status) {
  switch (status) {
    case StageStatus::pending:
    case StageStatus::skipped:
      return "skipped";
    case StageStatus::success:
      return "computed";
    case StageStatus::failed:
      return "failed";
    default:
      return "unavailable";
  }
}

const char* stageStatusName(StageStatus status) {
  switch (status) {
    case StageStatus::pending:
      return "pending";
    case StageStatus::success:
      return "success";
    case StageStatus::failed:
      return "failed";
    case StageStatus::skipped:
      return "skipped";
    default:
      return "unavailable";
  }
}

const char* topologyStateName(ValidityState state) {
  switch (state) {
    case ValidityState::valid:
      return "valid";
    case ValidityState::invalid:
      return "invalid";
    case ValidityState::unavailable:
      return "unavailable";
    default:
      return "unknown";
  }
}

const char* containmentStateName(ValidityState state) { return topologyStateName(state); }

const char* repairStatusText(RepairStatus status) {
  const char* name = repairStatusName(status);
  // An empty name from the table is what selects "unknown"; the first character is read, so the
  // pointer must not be null.
  return *name != '\0' ? name : "unknown";
}

void writeNumberArray3(std::ostream& out, double a, double b, double c) {
  out << '[' << formatJsonNumber(a) << ',' << formatJsonNumber(b) << ',' << formatJsonNumber(c)
      << ']';
}

void writeNumberArray3(std::ostream& out, const std::array<double, 3>& values) {
  writeNumberArray3(out, values[0], values[1], values[2]);
}

// Rows go out one by one, so a non-finite number in a later row throws with the earlier rows
// already in the stream.
void writeMatrix3x3(std::ostream& out, const MetricAxes& rows) {
  out << '[';
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) out << ',';
    writeNumberArray3(out, rows[i]);
  }
  out << ']';
}

ManifestDerived deriveManifestValues(const AnalysisRun& run) {
  ManifestDerived derived;
  derived.analyse = run.mode == AnalysisMode::analyse;
  derived.volumeSource = run.volumeSource();
  derived.analysisIsAccepted = run.useAcceptedMesh;
  // Best effort is tested only for an accepted mesh; without one the repair status has no
  // influence and the source mesh is taken.
  if (run.useAcceptedMesh && run.repair.status != RepairStatus::bestEffort) {
    derived.analysisMesh = &run.meshModel.metric;
    derived.analysisIdentity = &run.meshModel.metricIdentity;
    derived.analysisMeshName = "accepted_mesh";
  } else if (run.useAcceptedMesh) {
    derived.analysisMesh = &run.meshModel.accepted;
    derived.analysisIdentity = &run.meshModel.acceptedIdentity;
    derived.analysisMeshName = "accepted_mesh";
  } else {
    derived.analysisMesh = &run.meshModel.source;
    derived.analysisIdentity = &run.meshModel.sourceIdentity;
    derived.analysisMeshName = "source_mesh";
  }
  return derived;
}

const Mesh& manifestAnalysisMesh(const AnalysisRun& run) {
  // The derived struct is a temporary, but its pointer targets the run, so the reference lives as
  // long as the run.
  return *deriveManifestValues(run).analysisMesh;
}

const char* volumeSourceName(VolumeSource source) {
  switch (source) {
    case VolumeSource::volumeGrid:
      return "volume_grid";
    case VolumeSource::directionalFallback:
      return "directional_fallback";
    default:
      return "unavailable";
  }
}

}  // namespace veltis
