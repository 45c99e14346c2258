#pragma once
// The quality evidence of one metric: the faces with a thin first hit joined across shared edges
// into candidate components, each described, filtered, numbered, sorted and the list capped.

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "thickness/quality_evidence_records.h"
#include "topology/face_geometry_table.h"

namespace veltis {

// The listing order: more area first, then more faces, then the smaller minimum value. An area
// that is not a number is neither before nor after another.
bool compareComponentEvidence(const CandidateComponentEvidence& a,
                              const CandidateComponentEvidence& b);

// Builds the evidence of `metricKind` ("thickness" or "gap") from its candidates, given in the
// order the faces were measured. `values` and `componentIds` are the metric's per-slot lists,
// already of one length; only entries whose slot lies inside them are written: every id is
// cleared, kept components' members get componentId + 1, and for thickness only the members of
// removed components get the value 0.0. `bounded`: the faces were sampled with a stride above 1.
// A disabled metric or an empty point list (a triangle soup) gives an unavailable record with its
// reason. Expects every source face's indices below points.size(); edges are keyed on 32-bit
// vertex indices.
MetricQualityEvidence buildMetricQualityEvidence(const std::vector<CandidateRayHit>& candidates,
                                                 const std::vector<Point3>& points,
                                                 const std::vector<Face>& faces,
                                                 const FaceGeometryTable& faceTable,
                                                 const std::string& metricKind, bool enabled,
                                                 bool bounded, std::vector<double>& values,
                                                 std::vector<std::uint32_t>& componentIds);

}  // namespace veltis
