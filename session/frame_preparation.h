#pragma once
// The session prepared in the manufacturing face frame, and the small frame operations the run
// driver uses around it: the axes of a frame, the extents of a mesh along axes, and the mesh
// expressed in a frame.

#include <array>

#include "features/face_frame.h"
#include "mesh/types/mesh_types.h"
#include "session/analysis_session.h"
#include "session/model/analysis_options.h"
#include "session/types/frame_transform.h"
#include "session/types/stage_outcome.h"
#include "topology/types/box.h"
#include "volumegrid/directional_volumes.h"

namespace veltis {

// The frame options of the session preparation.
inline constexpr FaceFrameOptions kSessionFaceFrameOptions = {1.0, 0.02, 1.0, 2.0, 0.05, 0.15};

// On a session not yet prepared: checks the mesh (points, all finite), computes its face frame
// into `frame` (a failure's message goes into `frame.reason`, the frame staying the identity)
// and makes the frame rows the reference axes of `options` with cluster adoption off. Then, on
// every call, prepares the session with `options` and, on success, marks the metric axes as
// "source_face_normal". Fails with "analysis mesh is unavailable for manufacturing frame" before
// touching the session, the options or the frame, or with the prepare's message. Returns
// `outcome`.
const StageOutcome& prepareAnalysisSession(StageOutcome& outcome, AnalysisSession& session,
                                           const Mesh& mesh, AnalysisOptions& options,
                                           FaceFrame& frame);

// The rows of the frame's rotation.
void copyFrameAxes(FrameAxes& axes, const FaceFrame& frame);

// The extent of the points along each axis. False without points, on a non-finite dot product
// or extent, or on an extent of 0 or less (the extents before the failing one are written).
bool extentsAlongAxes(const std::vector<Point3>& points, const FrameAxes& axes,
                      std::array<double, 3>& extents);

// The mesh in frame coordinates (each point's dot products with the axes), its faces reversed
// (a, c, b) when asked, with its box and the transform back to source coordinates. False with
// nothing written when there are no points or a frame coordinate is not finite.
bool transformMeshToFrame(const Mesh& mesh, const FrameAxes& axes, Mesh& frameMesh, Box& box,
                          FrameTransform& transform, bool reverseFaces);

}  // namespace veltis
