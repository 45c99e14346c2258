#pragma once
// Sharp edges: convex knife edges whose two faces meet at a small angle, joined into chains.

#include <cstdint>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "session/model/analysis_options.h"
#include "session/types/stage_outcome.h"
#include "topology/face_geometry_table.h"

namespace veltis {

// One sharp edge.
struct SharpEdgeRow {
  std::uint32_t lowVertex = 0;   // smaller vertex index of the edge
  std::uint32_t highVertex = 0;  // larger vertex index
  double length = 0.0;           // mm
  double angleDeg = 0.0;         // 180 minus the angle between the two face normals
};

// A fresh record: the list empty, every number 0.
struct SharpEdges {
  std::vector<SharpEdgeRow> rows;     // edges of the kept chains, ascending by (low, high)
  std::uint32_t chainCount = 0;       // kept chains
  double chainLen = 0.0;              // mm, summed length of the kept chains
  double minAngleDeg = 0.0;           // over the kept edges; 0 when no chain is kept
  std::uint32_t shortChainCount = 0;  // chains not kept (too few edges or too short)
  double shortChainLen = 0.0;         // mm
  double maxChainLen = 0.0;     // mm, longest chain with at least minChainEdges edges, kept or not
  std::uint32_t edgeCount = 0;  // sharp edges found, before chaining
  double edgeLen = 0.0;         // mm, their summed length
};

// The edge as the writers store it: lowVertex in the low 32 bits, highVertex in the high 32
// bits. Not the ordering key of the rows, which is (lowVertex, highVertex).
inline std::uint64_t edgeKey(const SharpEdgeRow& row) {
  return static_cast<std::uint64_t>(row.lowVertex) |
         (static_cast<std::uint64_t>(row.highVertex) << 32);
}

// Resets `edges`, then finds the convex two-face edges whose faces meet at an angle between
// minCornerAngleDeg and maxCornerAngleDeg (edges shorter than minEdgeLengthMm left out), joins
// every two that share a vertex into one chain and keeps the chains of at least minChainEdges
// edges and minChainLengthMm length. `faceTable` holds one entry per face of `faces` (with the
// normals the caller wants judged); otherwise "triangles/faces size mismatch". No faces is ok with
// an empty result. Returns `outcome`.
const StageOutcome& findSharpEdges(StageOutcome& outcome, const std::vector<Point3>& points,
                                   const std::vector<Face>& faces,
                                   const FaceGeometryTable& faceTable,
                                   const SharpEdgeOptions& options, SharpEdges& edges);

}  // namespace veltis
