#pragma once
// Inner corners: concave edges along a frame axis, chained, split into warned chains (some edge
// has no free axis direction) and relieved chains (every edge has one).

#include <array>
#include <cstdint>
#include <vector>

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

}  // namespace veltis
