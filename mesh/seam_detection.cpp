/*
 * Works on squared edge lengths, which order as the lengths do, so no square root is needed.
 * findDegenerateSeam picks the longest edge from squaredDistance, then lets projectionDot decide
 * whether the remaining vertex projects inside it.
 */
#include "mesh/seam_detection.h"

#include <cassert>

#include "mesh/types/extended.h"

namespace veltis {

Extended squaredDistance(const Point3& p, const Point3& q) {
  const Extended dx = Extended(p.x) - Extended(q.x);
  const Extended dy = Extended(p.y) - Extended(q.y);
  const Extended dz = Extended(p.z) - Extended(q.z);
  return dx * dx + dy * dy + dz * dz;
}

Extended projectionDot(const Point3& m, const Point3& a, const Point3& b) {
  return (Extended(m.x) - Extended(a.x)) * (Extended(m.x) - Extended(b.x)) +
         (Extended(m.y) - Extended(a.y)) * (Extended(m.y) - Extended(b.y)) +
         (Extended(m.z) - Extended(a.z)) * (Extended(m.z) - Extended(b.z));
}

std::optional<DegenerateSeam> findDegenerateSeam(const std::vector<Point3>& points,
                                                 const Face& face) {
  const std::uint64_t i[3] = {face.a, face.b, face.c};
  if (i[0] == i[1] || i[1] == i[2] || i[0] == i[2]) return std::nullopt;
  assert(i[0] < points.size() && i[1] < points.size() && i[2] < points.size());
  const Point3& p0 = points[i[0]];
  const Point3& p1 = points[i[1]];
  const Point3& p2 = points[i[2]];
  // Edge 0 joins corners 0 and 1, edge 1 corners 1 and 2, edge 2 corners 0 and 2.
  const Extended e[3] = {squaredDistance(p0, p1), squaredDistance(p1, p2), squaredDistance(p0, p2)};
  // A tie for the longest edge passes here and is refused by the loop: squared lengths 4, 4, 1
  // pick edge 0 and fail at edge 1.
  int k = e[0] < e[1] ? 1 : 0;
  if (e[k] < e[2]) k = 2;
  for (int j = 0; j < 3; ++j) {
    if (j != k && !(e[k] > e[j])) return std::nullopt;
  }
  static constexpr int kFirst[3] = {0, 1, 0};
  static constexpr int kSecond[3] = {1, 2, 2};
  static constexpr int kOther[3] = {2, 0, 1};
  const DegenerateSeam seam{i[kFirst[k]], i[kOther[k]], i[kSecond[k]]};
  // The dot is half of the two short squared lengths minus the long one. A 3-4-5 triangle gives 0
  // and is refused; only an obtuse corner at m passes.
  if (!(projectionDot(points[seam.m], points[seam.a], points[seam.b]) < 0)) return std::nullopt;
  return seam;
}

}  // namespace veltis
