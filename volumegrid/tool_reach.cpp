#include "volumegrid/tool_reach.h"

namespace veltis {

// The direction search is not in place yet: no cell is reported tool-unreachable, so the
// tool-unreachable volume reads 0 until it is.
std::uint64_t computeToolReach(const FrameMesh& /*mesh*/, const ToolReachGrid& /*grid*/,
                               const VolumeGridOptions& /*options*/,
                               const std::vector<std::uint8_t>& /*solid*/,
                               const std::vector<std::uint8_t>& /*undercut*/,
                               std::vector<std::uint8_t>& /*unreachable*/) {
  return 0;
}

}  // namespace veltis
