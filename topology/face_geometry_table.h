#pragma once
// Per-face unit normal, centroid and area, computed once per mesh and read by topology, face
// metrics, corners, thickness and the manufacturing calculation.

#include <array>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "session/types/stage_outcome.h"
#include "topology/validity_state.h"

namespace veltis {

struct FaceGeometry {
  // (p1 - p0) x (p2 - p0) scaled to length 1; the zero vector when that product has length 0.
  std::array<double, 3> unitNormal = {0.0, 0.0, 0.0};
  std::array<double, 3> centroid = {0.0, 0.0, 0.0};  // mm, the mean of the three corners
  double area = 0.0;                                 // mm2
};

// One entry per face, in face order.
using FaceGeometryTable = std::vector<FaceGeometry>;

// Replaces `table` by one zeroed entry per face and fills them in order. A face with an index not
// below points.size() stops the fill with "face references out-of-range vertex index": the
// entries before it are filled, the rest stay zero, and the table must not be used. Returns
// `outcome`.
const StageOutcome& buildFaceGeometryTable(StageOutcome& outcome, const std::vector<Point3>& points,
                                           const std::vector<Face>& faces,
                                           FaceGeometryTable& table);

}  // namespace veltis
