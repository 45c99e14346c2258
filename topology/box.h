#pragma once

#include <limits>

namespace veltis {

// Axis-aligned box; the empty box (+inf, -inf) is the start of every union.
struct Box {
  double min[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::infinity()};
  double max[3] = {-std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()};
};

}  // namespace veltis
