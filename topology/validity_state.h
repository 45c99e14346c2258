#pragma once
// The state of the topology and containment evidence.

#include <cstdint>

namespace veltis {

// The state of the topology and containment evidence; every fresh record holds notComputed.
enum class ValidityState : std::uint8_t {
  notComputed = 0,
  valid = 1,
  invalid = 2,
  unavailable = 3,
};

}  // namespace veltis
