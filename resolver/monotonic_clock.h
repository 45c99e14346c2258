#pragma once
// The resolver's time source: milliseconds on the monotonic clock. Replaceable so tests can put
// the deadline behind or ahead of the work deterministically.

#include <functional>

namespace veltis {

// Milliseconds as a double; only differences matter.
using MonotonicClock = std::function<double()>;

// The steady clock's nanoseconds divided by 1,000,000.
double steadyClockMs();

}  // namespace veltis
