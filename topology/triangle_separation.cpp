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

bool separatedAlongAxisExtended(const Point3& axis, const Point3& a0, const Point3& a1,
                                const Point3& a2, const Point3& b0, const Point3& b1,
                                const Point3& b2) {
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

namespace {

// The double-precision filter in front of separatedAlongAxisExtended. The axis and the corners
// are the same doubles in both; the two differ in the six projections, the axis length and the
// final subtractions. 1 or 0 where the extended test is certain to answer true or false, else
// kAxisUndecided.
constexpr int kAxisUndecided = -1;

// The corners of a pair, all finite, and their largest |coordinate|: the same on every axis of
// the pair, so found once.
struct PairCorners {
  const Point3* corners[6];
  double largest;
};

PairCorners pairCorners(const Point3& a0, const Point3& a1, const Point3& a2, const Point3& b0,
                        const Point3& b1, const Point3& b2) {
  return {
      {&a0, &a1, &a2, &b0, &b1, &b2},
      std::max(
          std::max(std::max(largestCoordinate(a0), largestCoordinate(a1)), largestCoordinate(a2)),
          std::max(std::max(largestCoordinate(b0), largestCoordinate(b1)), largestCoordinate(b2)))};
}

int separatedInDouble(const Point3& axis, const PairCorners& pair) {
  const double length2 = axis.x * axis.x + axis.y * axis.y + axis.z * axis.z;
  // Far above the extended floor; a smaller axis is left to the extended test.
  if (!(length2 >= 1e-280) || !std::isfinite(length2)) return kAxisUndecided;
  double projection[6];
  for (int k = 0; k < 6; ++k) {
    const Point3& p = *pair.corners[k];
    projection[k] = axis.x * p.x + axis.y * p.y + axis.z * p.z;
  }
  // A non-finite projection makes the sum non-finite (so may a sum that overflowed: left to the
  // extended test as well).
  if (!std::isfinite(projection[0] + projection[1] + projection[2] + projection[3] + projection[4] +
                     projection[5])) {
    return kAxisUndecided;
  }
  // |fl(axis . p) - extended(axis . p)| for three products: gamma3 of double and of the 64-bit
  // significand on the sum of magnitudes sum |axis_i p_i|, plus room for products in the
  // subnormal range. One bound for all six, on the largest sum, which is at most
  // (|axis_x| + |axis_y| + |axis_z|) x the largest |coordinate|; the double product of those is
  // within three units of it, which 3.4e-16 (over the 3.34e-16 needed) covers.
  const double bound =
      3.4e-16 * ((std::fabs(axis.x) + std::fabs(axis.y) + std::fabs(axis.z)) * pair.largest) +
      1e-300;
  if (!std::isfinite(bound)) return kAxisUndecided;
  // Minimum and maximum move by no more than the largest error of their arguments.
  const double aMin = std::min(std::min(projection[0], projection[1]), projection[2]);
  const double aMax = std::max(std::max(projection[0], projection[1]), projection[2]);
  const double bMin = std::min(std::min(projection[3], projection[4]), projection[5]);
  const double bMax = std::max(std::max(projection[3], projection[4]), projection[5]);
  const double reach = std::max(std::max(std::max(std::fabs(aMin), std::fabs(aMax)),
                                         std::max(std::fabs(bMin), std::fabs(bMax))),
                                std::sqrt(length2) * pair.largest);
  if (!(reach >= 1e-250) || !std::isfinite(reach)) return kAxisUndecided;
  // The extended reach is within bound + 5e-16 reach of this one (the projections, and the root
  // of a squared length rounded in double), so the tolerances differ by 1e-14 of that; the
  // extended subtraction of the tolerance rounds by 2^-64 of the reach at most. The gap carries
  // the two projections' bounds and its own rounding.
  const double tol = 1e-14 * reach;
  auto side = [&](double gap) {
    const double slack = 2.1 * bound + 2.5e-16 * std::fabs(gap) + 1e-17 * reach;
    if (gap - slack > tol) return 1;
    if (gap + slack < tol) return 0;
    return kAxisUndecided;
  };
  const int below = side(bMin - aMax);
  const int above = side(aMin - bMax);
  if (below == 1 || above == 1) return 1;
  if (below == 0 && above == 0) return 0;
  return kAxisUndecided;
}

// separatedAlongAxis on corners already known finite.
bool separatedAlongAxisOf(const Point3& axis, const PairCorners& pair) {
  if (!finite(axis)) return false;
  const int filtered = separatedInDouble(axis, pair);
  if (filtered != kAxisUndecided) return filtered == 1;
  const Point3* const* c = pair.corners;
  return separatedAlongAxisExtended(axis, *c[0], *c[1], *c[2], *c[3], *c[4], *c[5]);
}

bool cornersFinite(const Point3& a0, const Point3& a1, const Point3& a2, const Point3& b0,
                   const Point3& b1, const Point3& b2) {
  return finite(a0) && finite(a1) && finite(a2) && finite(b0) && finite(b1) && finite(b2);
}

}  // namespace

bool separatedAlongAxis(const Point3& axis, const Point3& a0, const Point3& a1, const Point3& a2,
                        const Point3& b0, const Point3& b1, const Point3& b2) {
  // The corner test comes first in the extended form too: no answer on a non-finite corner.
  if (!cornersFinite(a0, a1, a2, b0, b1, b2)) return false;
  return separatedAlongAxisOf(axis, pairCorners(a0, a1, a2, b0, b1, b2));
}

bool trianglesSeparated(const Point3& a0, const Point3& a1, const Point3& a2, const Point3& b0,
                        const Point3& b1, const Point3& b2) {
  // No axis separates a pair with a non-finite corner; the corners and their largest coordinate
  // are the same for every axis.
  if (!cornersFinite(a0, a1, a2, b0, b1, b2)) return false;
  const PairCorners pair = pairCorners(a0, a1, a2, b0, b1, b2);
  const Point3 eA[3] = {pointSub(a1, a0), pointSub(a2, a1), pointSub(a0, a2)};
  const Point3 eB[3] = {pointSub(b1, b0), pointSub(b2, b1), pointSub(b0, b2)};
  const Point3 nA = cross(eA[0], eA[1]);
  const Point3 nB = cross(eB[0], eB[1]);
  if (separatedAlongAxisOf(nA, pair)) return true;
  if (separatedAlongAxisOf(nB, pair)) return true;
  for (const Point3& edgeA : eA) {
    if (separatedAlongAxisOf(cross(nA, edgeA), pair)) return true;
    for (const Point3& edgeB : eB) {
      if (separatedAlongAxisOf(cross(edgeA, edgeB), pair)) return true;
    }
  }
  for (const Point3& edgeB : eB) {
    if (separatedAlongAxisOf(cross(nB, edgeB), pair)) return true;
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
