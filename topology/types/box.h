#pragma once
// Axis-aligned boxes.

#include <limits>

namespace veltis {

// Axis-aligned box; the empty box (+inf, -inf) is the start of every union.
struct Box {
  double min[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::infinity()};
  double max[3] = {-std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()};

  // The largest of the three extents, but at least the smallest positive normal double, so a
  // tolerance scaled by it never vanishes for a point-sized box.
  double maxExtent() const {
    double extent = std::numeric_limits<double>::min();
    for (int axis = 0; axis < 3; ++axis) {
      const double d = max[axis] - min[axis];
      if (d > extent) extent = d;
    }
    return extent;
  }
};

}  // namespace veltis
