#pragma once
// Directional volumes from ray columns cast on a regular lattice against the session's triangle
// hierarchy: the stand-in for the voxel grid when that is not adopted.

#include <array>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "session/model/analysis_options.h"
#include "session/types/stage_outcome.h"
#include "topology/triangle_bvh.h"
#include "volumegrid/volume_grid_records.h"

namespace veltis {

using FrameAxes = std::array<std::array<double, 3>, 3>;  // rows: unit frame axes in model space

// v.x * axis0 + v.y * axis1 + v.z * axis2: frame coordinates to model coordinates.
std::array<double, 3> frameToAnalysis(const std::array<double, 3>& v, const FrameAxes& axes);

// Fills `out` (reset first, its transform taken from the axes). Fails with "no faces", "bvh not
// built", "degenerate bounding box", "grid size collapsed to zero", or "directional volume
// crossing budget exceeded" when the crossings of the column passes would outgrow 512 MiB.
StageOutcome computeDirectionalVolumes(StageOutcome& outcome, const TriangleBvh& bvh,
                                       const std::vector<Point3>& points,
                                       const std::vector<Face>& faces, const FrameAxes& axes,
                                       const std::array<double, 3>& minima,
                                       const std::array<double, 3>& maxima,
                                       const DirectionalVolumeOptions& options,
                                       DirectionalVolumes& out);

inline constexpr std::uint64_t kDirectionalCrossingBudgetBytes = 536870912;

}  // namespace veltis
