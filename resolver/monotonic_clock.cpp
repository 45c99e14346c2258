/*
 * Reads the steady clock, dividing whole nanoseconds as a double so fractions of a millisecond
 * survive.
 */
#include "resolver/monotonic_clock.h"

#include <chrono>

namespace veltis {

double steadyClockMs() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) /
         1e6;
}

}  // namespace veltis
