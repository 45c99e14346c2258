#pragma once
// The passes over the tool-axis features that follow the radius estimates: axial fillet rows from
// the fillet candidates, then the sharp axial corner chains and the final order of the display
// segments.

#include "features/surface_features.h"

namespace veltis {

// Groups the fillet candidates into fillets and writes the fillet rows, their segments, the
// per-diameter and deep-fillet figures, the radius-gate figures and featureEdges.
void findAxialFillets(const SurfacePassData& data, SurfaceFeatures& features);

// Joins data.sharpCorners into corner chains, writes the chains with their segments and sorts
// every segment into its display order.
void findAxialCornerChains(const SurfacePassData& data, SurfaceFeatures& features);

}  // namespace veltis
