#pragma once
// Inner corners: concave edges along a frame axis, chained, split into warned chains (some edge
// has no free axis direction) and relieved chains (every edge has one).

#include <array>
#include <cstdint>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "session/model/analysis_options.h"
#include "session/model/stage_model.h"
#include "session/types/stage_outcome.h"
#include "topology/face_geometry_table.h"

namespace veltis {

// One corner edge.
struct InnerCornerRow {
  std::uint32_t lowVertex = 0;                        // smaller vertex index of the edge
  std::uint32_t highVertex = 0;                       // larger vertex index
  double length = 0.0;                                // mm
  std::array<double, 3> direction = {0.0, 0.0, 0.0};  // unit, from lowVertex to highVertex
  double openingDeg = 0.0;        // 180 minus the angle between the two face normals
  std::uint8_t axis = 0;          // nearest frame axis, 0 to 2
  std::uint8_t escapeAxis = 255;  // axis along which a probe escaped; 255 when none did
};

// A fresh record: both lists empty, every number 0.
struct InnerCorners {
  std::vector<InnerCornerRow> warnedRows;    // ascending by (lowVertex, highVertex)
  std::vector<InnerCornerRow> relievedRows;  // same order
  std::uint32_t warnedCount = 0;             // warned chains
  std::uint32_t relievedCount = 0;           // relieved chains
  double warnedLen = 0.0;                    // mm
  double relievedLen = 0.0;                  // mm
  double minOpeningDeg = 0.0;                // over the warned rows; 0 without a warned chain
  std::uint32_t droppedShortCount = 0;       // chains shorter than minChainLengthMm
  std::array<std::uint32_t, 3> countByAxis = {0, 0, 0};  // qualifying edges per axis
  std::array<double, 3> lenByAxis = {0.0, 0.0, 0.0};     // mm, same edges
};

// The three frame axes, one vector per row; any length (each is scaled to unit length, a zero
// row stays zero).
using CornerFrameAxes = std::array<std::array<double, 3>, 3>;

// An edge used by exactly two face sides: its vertices (smaller first) and the first and second
// face that use it, in face order.
struct TwoFaceEdge {
  std::uint32_t lowVertex = 0;
  std::uint32_t highVertex = 0;
  std::uint64_t face0 = 0;
  std::uint64_t face1 = 0;
};

// The edges of exactly two uses, ascending by (lowVertex, highVertex). Sides whose ends are equal
// or lie outside [0, pointCount) take no part. The corner and sharp-edge searches share it.
void collectTwoFaceEdges(const std::vector<Face>& faces, std::size_t pointCount,
                         std::vector<TwoFaceEdge>& edges);

// The edge as the writers store it: lowVertex in the low 32 bits, highVertex in the high 32
// bits. Not the ordering key of the rows, which is (lowVertex, highVertex).
inline std::uint64_t edgeKey(const InnerCornerRow& row) {
  return static_cast<std::uint64_t>(row.lowVertex) |
         (static_cast<std::uint64_t>(row.highVertex) << 32);
}

// Resets `corners`, then finds the concave two-face edges no wider than maxOpeningDeg that run
// within edgeAxisToleranceDeg of a frame axis, probes each for a free axis direction through
// `escape` (an empty test lets every admitted direction escape unasked), chains edges that share
// a vertex and are near parallel, drops short chains and sorts the rest into warned and relieved
// chains. `faceTable` holds one entry per face of `faces`; otherwise "triangles/faces size
// mismatch". No faces is ok with an empty result. Returns `outcome`.
const StageOutcome& findInnerCorners(StageOutcome& outcome, const std::vector<Point3>& points,
                                     const std::vector<Face>& faces,
                                     const FaceGeometryTable& faceTable,
                                     const CornerFrameAxes& axes, const InnerCornerOptions& options,
                                     const RayEscapeTest& escape, InnerCorners& corners);

}  // namespace veltis
