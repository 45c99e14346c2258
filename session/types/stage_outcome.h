#pragma once
// The success or failure value every analysis step returns.

#include <string>

namespace veltis {

// The result of almost every analysis operation: ok with an empty message, or a failure with a
// short lower-case phrase without a final full stop.
struct [[nodiscard]] StageOutcome {
  bool ok = true;
  std::string message;
};

}  // namespace veltis
