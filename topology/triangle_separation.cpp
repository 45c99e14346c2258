#include "topology/triangle_separation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mesh/types/extended.h"
#include "mesh/types/vec3.h"

namespace veltis {
namespace {

constexpr Extended kFloor = std::numeric_limits<Extended>::min();

bool finite(const Point3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

double largestCoordinate(const Point3& p) {
  return std::max(std::max(std::fabs(p.x), std::fabs(p.y)), std::fabs(p.z));
}

}  // namespace

bool separatedAlongAxis(const Point3& axis, const Point3& a0, const Point3& a1, const Point3& a2,
                        const Point3& b0, const Point3& b1, const Point3& b2) {
  // A NaN or overflowed axis (or corner) must never prove a gap.
  if (!finite(axis) || !finite(a0) || !finite(a1) || !finite(a2) || !finite(b0) || !finite(b1) ||
      !finite(b2)) {
    return false;
  }
  const Extended length2 = dotExtended(axis, axis);
  if (length2 <= kFloor) return false;

  const Extended pa0 = dotExtended(axis, a0);
  const Extended pa1 = dotExtended(axis, a1);
  const Extended pa2 = dotExtended(axis, a2);
  const Extended pb0 = dotExtended(axis, b0);
  const Extended pb1 = dotExtended(axis, b1);
  const Extended pb2 = dotExtended(axis, b2);
  const Extended aMin = std::min(std::min(pa0, pa1), pa2);
  const Extended aMax = std::max(std::max(pa0, pa1), pa2);
  const Extended bMin = std::min(std::min(pb0, pb1), pb2);
  const Extended bMax = std::max(std::max(pb0, pb1), pb2);

  const double largest = std::max(
      std::max(std::max(largestCoordinate(a0), largestCoordinate(a1)), largestCoordinate(a2)),
      std::max(std::max(largestCoordinate(b0), largestCoordinate(b1)), largestCoordinate(b2)));
  // The rounding of the corners themselves grows with their distance from the origin, so the
  // gap needed grows with it, not only with the triangles' size.
  const Extended reach = std::max(std::max(std::max(std::fabs(aMin), std::fabs(aMax)),
                                           std::max(std::fabs(bMin), std::fabs(bMax))),
                                  std::sqrt(length2) * static_cast<Extended>(largest));
  const Extended tol = std::max(1e-14L * reach, kFloor);
  return aMax < bMin - tol || aMin - tol > bMax;
}

bool trianglesSeparated(const Point3& a0, const Point3& a1, const Point3& a2, const Point3& b0,
                        const Point3& b1, const Point3& b2) {
  const Point3 eA[3] = {pointSub(a1, a0), pointSub(a2, a1), pointSub(a0, a2)};
  const Point3 eB[3] = {pointSub(b1, b0), pointSub(b2, b1), pointSub(b0, b2)};
  const Point3 nA = cross(eA[0], eA[1]);
  const Point3 nB = cross(eB[0], eB[1]);
  if (separatedAlongAxis(nA, a0, a1, a2, b0, b1, b2)) return true;
  if (separatedAlongAxis(nB, a0, a1, a2, b0, b1, b2)) return true;
  for (const Point3& edgeA : eA) {
    if (separatedAlongAxis(cross(nA, edgeA), a0, a1, a2, b0, b1, b2)) return true;
    for (const Point3& edgeB : eB) {
      if (separatedAlongAxis(cross(edgeA, edgeB), a0, a1, a2, b0, b1, b2)) return true;
    }
  }
  for (const Point3& edgeB : eB) {
    if (separatedAlongAxis(cross(nB, edgeB), a0, a1, a2, b0, b1, b2)) return true;
  }
  return false;
}

bool isDegenerateTriangle(const Point3& p0, const Point3& p1, const Point3& p2) {
  const Point3 e0 = pointSub(p1, p0);
  const Point3 e1 = pointSub(p2, p1);
  const Point3 e2 = pointSub(p0, p2);
  const Extended longest =
      std::max(std::max(dotExtended(e0, e0), dotExtended(e1, e1)), dotExtended(e2, e2));
  if (longest == 0.0L) return true;
  const Point3 n = cross(e0, pointSub(p2, p0));
  return 1e-28L * (longest * longest) >= dotExtended(n, n);
}

}  // namespace veltis
