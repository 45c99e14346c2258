#include "features/axial_features.h"

namespace veltis {

// Not written yet: the fillet grouping, the depth probe and the corner chaining come in a later
// change. Until then these passes add nothing, so every axial fillet and corner figure stays 0
// and the row, chain, segment and feature-edge lists stay empty.
void findAxialFillets(const SurfacePassData& /*data*/, SurfaceFeatures& /*features*/) {}

void findAxialCornerChains(const SurfacePassData& /*data*/, SurfaceFeatures& /*features*/) {}

}  // namespace veltis
