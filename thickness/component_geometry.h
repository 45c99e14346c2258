#pragma once
// The shape of one candidate component: a principal-axis box fitted to the corner points of its
// faces, the geometry class that box gives, the surface-relief figures and, for kept components,
// the defect axis the faces look along.

#include <array>
#include <cstdint>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "thickness/quality_evidence_records.h"
#include "topology/face_geometry_table.h"

namespace veltis {

// All zero and false when not fitted.
struct ComponentObb {
  bool fitted = false;  // false with fewer than three points
  // Unit axes: 0 of the largest covariance eigenvalue, 2 of the smallest (the plane normal).
  std::array<std::array<double, 3>, 3> axes = {};
  std::array<double, 3> eigenvalues = {0.0, 0.0, 0.0};  // mm2, ascending, each at least 0
  std::array<double, 3> dimensions = {0.0, 0.0, 0.0};   // mm, extents along axes 0, 1, 2
  double planeRmsDistance = 0.0;  // mm, from the plane through the mean normal to axis 2
  double planeMaxDistance = 0.0;  // mm
};

// Fits the box to the three corners of every member's source face, in member order (shared
// corners count once per face). `members`: candidate positions into `candidates`, ascending.
// Expects the faces' indices below points.size().
ComponentObb fitComponentObb(const std::vector<CandidateRayHit>& candidates,
                             const std::vector<std::uint64_t>& members,
                             const std::vector<Point3>& points, const std::vector<Face>& faces);

// Fills the box, class and surface-relief fields of `component` from `obb`; a box that is not
// fitted only sets the reason "missing_obb_or_point_cloud".
void describeComponentShape(const ComponentObb& obb, CandidateComponentEvidence& component);

// Sets the defect-axis group of a kept component with a fitted box: the box axis the member
// faces are most aligned with, area-weighted. Leaves the group at its defaults when the
// component has no area or its footprint across that axis is empty or not finite.
void determineDefectAxis(const ComponentObb& obb, const std::vector<CandidateRayHit>& candidates,
                         const std::vector<std::uint64_t>& members,
                         const FaceGeometryTable& faceTable, CandidateComponentEvidence& component);

}  // namespace veltis
