#include "resolver/manifold_bridge.h"

#include <string>

namespace veltis {

// Until the Manifold layer is linked into the resolver the merge cannot run: every merge rung
// fails with this note and the ladder goes on to the next rung.
bool mergeThroughManifold(RungStepContext& context, const char* stepWord) {
  context.report.skipped.push_back(std::string(context.rung.name) + ":" + stepWord + " " +
                                   "Manifold 미연결");
  return false;
}

}  // namespace veltis
