#pragma once
// The extended precision of the geometric predicates: coordinate differences, determinants and
// volume sums that must not lose tiny triangles are taken in this type.

#include <limits>

namespace veltis {

using Extended = long double;

static_assert(std::numeric_limits<Extended>::digits >= 64, "predicates need a 64-bit significand");
static_assert(std::numeric_limits<Extended>::max_exponent >= 16384,
              "predicates need the 80-bit exponent range");

}  // namespace veltis
