#pragma once
// Corner and fillet relief: ray probes that take tool-reachable sharp axial corner chains and
// enclosed axial fillet rows out of the face metrics' corner and fillet figures. Both steps only
// set marks and lower figures, and skip what they marked before, so running them again on the
// same face metrics changes nothing more.

#include <vector>

#include "features/face_metrics.h"
#include "features/inner_corners.h"
#include "mesh/types/mesh_types.h"
#include "session/model/analysis_options.h"
#include "session/model/stage_model.h"
#include "session/types/stage_outcome.h"
#include "topology/face_geometry_table.h"

namespace veltis {

// Relieves every unmarked corner chain at whose every edge a tool of toolDiameterMm, its axis
// along one of the six axis directions that one face looks along, clears ten probes: the corner
// point, the tool centre one radius off the wall and probeOffsetMm + probeStandoffMm along the
// direction, and eight rim points at 0.95 radius. A relieved chain leaves the sharp-corner
// figures, joins the relieved ones, and its segments get class -2. Chains with a face or vertex
// index out of range stay as they are. An empty `escape` changes nothing. Always ok.
const StageOutcome& relieveAxialCorners(StageOutcome& outcome, const std::vector<Point3>& points,
                                        const FaceGeometryTable& faceTable,
                                        const CornerFrameAxes& axes,
                                        const InnerCornerOptions& options,
                                        const RayEscapeTest& escape, FaceMetrics& metrics);

// Relieves every unmarked fillet row (not slot-marked, diameter above 0, with faces) none of
// whose sampled faces (at most 16, evenly stepped) sees open space along the third axis in either
// sense: its length leaves its diameter class and the deep figures, its segments are removed, and
// the deepest-fillet figures are recomputed over the remaining rows. An empty `escape` changes
// nothing. Always ok.
const StageOutcome& relieveAxialFillets(StageOutcome& outcome, const FaceGeometryTable& faceTable,
                                        const CornerFrameAxes& axes,
                                        const InnerCornerOptions& options,
                                        const RayEscapeTest& escape, FaceMetrics& metrics);

}  // namespace veltis
