#pragma once
// Runs the thickness and gap measurement on a whole mesh as the session does: its own face
// table and BVH, the largest extent of the point box as the scale.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "session/types/stage_outcome.h"
#include "thickness/thickness_gap.h"
#include "topology/face_geometry_table.h"
#include "topology/triangle_bvh.h"

namespace veltis::testing {

struct ThicknessRun {
  ThicknessRun() = default;
  ThicknessRun(const ThicknessRun&) = delete;
  ThicknessRun& operator=(const ThicknessRun&) = delete;
  Mesh mesh;
  FaceGeometryTable table;
  TriangleBvh bvh;
  ThicknessGapResult result;
  StageOutcome outcome;
};

inline double largestExtent(const Mesh& mesh) {
  double lo[3] = {0, 0, 0};
  double hi[3] = {0, 0, 0};
  for (std::size_t i = 0; i < mesh.points.size(); ++i) {
    const double p[3] = {mesh.points[i].x, mesh.points[i].y, mesh.points[i].z};
    for (int k = 0; k < 3; ++k) {
      lo[k] = i == 0 ? p[k] : std::min(lo[k], p[k]);
      hi[k] = i == 0 ? p[k] : std::max(hi[k], p[k]);
    }
  }
  return std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
}

// Fills `run` in place: its BVH points at run.mesh, so a run is never copied or moved.
inline void runThickness(ThicknessRun& run, const Mesh& mesh,
                         const ThicknessGapOptions& options = {}, double axisAlignedRatio = 1.0,
                         const std::vector<std::uint8_t>& curvedFaces = {}) {
  run.mesh = mesh;
  StageOutcome tableOutcome;
  buildFaceGeometryTable(tableOutcome, run.mesh.points, run.mesh.faces, run.table);
  run.bvh.build(run.mesh.points, run.mesh.faces);
  calThicknessAndGap(run.outcome, run.bvh, run.mesh.points, run.mesh.faces, run.table,
                     largestExtent(run.mesh), curvedFaces, axisAlignedRatio, options, run.result);
}

}  // namespace veltis::testing
