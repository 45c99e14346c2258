#include "features/radius_estimates.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace veltis {

namespace {

constexpr double kRadiusBounds[9] = {0.5, 1, 2, 3, 5, 8, 12, 20, 50};

}  // namespace

std::size_t innerRadiusBin(double radiusMm) {
  for (std::size_t k = 0; k < 9; ++k) {
    if (kRadiusBounds[k] > radiusMm) return k;
  }
  return 9;
}

void estimateEdgeRadii(SurfacePassData& data, SurfaceFeatures& features) {
  const FaceGeometryTable& table = data.faceGeometry;
  data.filletCandidates.clear();

  // A concave edge is a fillet candidate only when it bends more than any convex smooth edge of
  // its faces: a face rolling over a convex rounding is no inner fillet.
  std::vector<double> convexBend(table.size(), 0.0);
  for (const SurfaceEdge& e : data.smoothEdges) {
    if (e.concave) continue;
    convexBend[e.face0] = std::max(convexBend[e.face0], e.angleRad);
    convexBend[e.face1] = std::max(convexBend[e.face1], e.angleRad);
  }

  const double infinity = std::numeric_limits<double>::infinity();
  double minConcave = infinity;
  double minConvex = infinity;
  for (std::size_t k = 0; k < data.smoothEdges.size(); ++k) {
    const SurfaceEdge& e = data.smoothEdges[k];
    const double area = table[e.face0].area + table[e.face1].area;
    // Nearly flat or zero-length edges say nothing about a radius (and would divide by ~0).
    if (e.angleRad <= 1e-6 || e.length <= 1e-9 || !(area > 0.0)) continue;
    const double radius = area / (e.angleRad * e.length);
    if (e.concave) {
      minConcave = std::min(minConcave, radius);
      features.innerRadiusHistogram[innerRadiusBin(radius)] += e.length;
      if (radius < data.options.innerRadiusGateMm) features.innerRadiusUnderGateLen += e.length;
      if (std::fabs(e.direction[0] * data.toolAxis[0] + e.direction[1] * data.toolAxis[1] +
                    e.direction[2] * data.toolAxis[2]) >= data.cosAxial &&
          isWallFace(table[e.face0], data.toolAxis, data.sinFacing) &&
          isWallFace(table[e.face1], data.toolAxis, data.sinFacing) &&
          e.angleRad > std::max(convexBend[e.face0], convexBend[e.face1])) {
        data.filletCandidates.push_back({k, radius});
      }
    } else {
      minConvex = std::min(minConvex, radius);
    }
  }
  features.minInnerRadius = std::isfinite(minConcave) ? minConcave : 0.0;
  features.minOuterRadius = std::isfinite(minConvex) ? minConvex : 0.0;
}

}  // namespace veltis
