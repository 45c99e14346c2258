#pragma once
// Three doubles as a direction or a difference of points, and the dot, cross and difference the
// geometric kernels share. Each is written once so that every caller sums in the same order.

#include <array>
#include <cmath>

#include "mesh/types/extended.h"
#include "mesh/types/mesh_types.h"

namespace veltis {

using Vec3 = std::array<double, 3>;

inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline double length(const Vec3& v) { return std::sqrt(dot(v, v)); }

inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The vector from b to a.
inline Vec3 sub(const Point3& a, const Point3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// The same kernels on Point3, for the code that keeps its differences as points; the predicates
// take their dot products in extended precision.
inline Point3 pointSub(const Point3& a, const Point3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}

inline Point3 cross(const Point3& a, const Point3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline double dot(const Point3& a, const Point3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline Extended dotExtended(const Point3& a, const Point3& b) {
  return static_cast<Extended>(a.x) * static_cast<Extended>(b.x) +
         static_cast<Extended>(a.y) * static_cast<Extended>(b.y) +
         static_cast<Extended>(a.z) * static_cast<Extended>(b.z);
}

}  // namespace veltis
