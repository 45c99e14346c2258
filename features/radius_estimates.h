#pragma once
// Radius estimates of the smooth edges and the fillet candidates along the tool axis.

#include "features/surface_features.h"

namespace veltis {

// The bin of innerRadiusHistogram for a radius in mm.
std::size_t innerRadiusBin(double radiusMm);

// Runs after measureEdgeClasses on the same data: estimates (area0 + area1) / (angle x length)
// for every smooth edge, fills minInnerRadius, minOuterRadius, innerRadiusHistogram and
// innerRadiusUnderGateLen, and lists the fillet candidates in data.filletCandidates.
void estimateEdgeRadii(SurfacePassData& data, SurfaceFeatures& features);

}  // namespace veltis
