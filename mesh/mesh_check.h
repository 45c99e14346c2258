#pragma once
// The outcome the mesh checks, the clean-up, the repair candidates and the final gate share.

#include <optional>
#include <string>

namespace veltis {

// The result of the mesh checks, the production clean-up, the candidate steps and the final gate.
struct [[nodiscard]] MeshCheckResult {
  bool ok = true;
  std::string message;
  std::optional<double> materialVolume;  // cm3; set only when the containment final gate accepts
};

}  // namespace veltis
