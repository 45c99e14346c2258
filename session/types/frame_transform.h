#pragma once
// The face frame to display transform.

#include <array>

namespace veltis {

// 3x4 row-major matrix from face-frame to display (model) coordinates: its 3x3 part has the frame
// axes as columns, its translation column is 0.
using FrameTransform = std::array<double, 12>;

}  // namespace veltis
