#pragma once
// Sharp edges: convex knife edges whose two faces meet at a small angle, joined into chains.

#include <cstdint>
#include <vector>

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
  double maxChainLen = 0.0;  // mm, longest chain with at least minChainEdges edges, kept or not
};

}  // namespace veltis
