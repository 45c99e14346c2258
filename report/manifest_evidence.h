#pragma once
// The manifest members that explain the metrics: "geometrySummary" (sizes of the source mesh and,
// with an established face frame, of the analysis mesh in that frame) and "evidence" (how every
// stage, the repair chain, the topology, the containment proof, the material bodies and the
// volume grids went).

#include <ostream>
#include <string>

#include "report/manifest_rules.h"
#include "report/manifest_sources.h"

namespace veltis {

// A leading "," and the "geometrySummary" member; nothing when the source was not loaded.
void writeGeometrySummary(std::ostream& out, const ManifestSources& sources,
                          const ManifestDerived& derived);
// A leading "," and the "evidence" member; nothing when the session was not prepared.
void writeEvidence(std::ostream& out, const ManifestSources& sources,
                   const ManifestDerived& derived);

// One stage object {"status","ms","message"}.
void writeStageEvidence(std::ostream& out, const AnalysisRun& run, StageId id, double ms);
void writeRepairEvidence(std::ostream& out, const ManifestSources& sources);
void writeShellReport(std::ostream& out, const ManifestSources& sources);
void writeSelfIntersectionEvidence(std::ostream& out, const ManifestSources& sources);
std::string ownershipDocument(const ManifestSources& sources);

// The face frame counts as established when the session was prepared, the axis extents were
// measured, the mesh was brought into the frame and its first frame extent is above 0.
bool faceFrameEstablished(const AnalysisRun& run);

}  // namespace veltis
