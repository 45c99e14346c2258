#pragma once
// The mesh checks shared by the loader and the repair gates. Limits: at most 3,000,000 points and
// 1,000,000 faces per mesh.

#include <cstddef>

#include "mesh/mesh_check.h"
#include "mesh/types/mesh_types.h"

namespace veltis {

inline constexpr std::size_t kMeshPointLimit = 3000000;
inline constexpr std::size_t kMeshFaceLimit = 1000000;

// Non-empty, within the size limits, finite points (unreferenced ones too) and every index below
// the point count; the first failure found, in that order, is the message.
MeshCheckResult validateMeshBasic(const Mesh& mesh);

// validateMeshBasic, then face by face: no repeated vertex, no face whose sorted index triple an
// earlier face had (any rotation or orientation), no degenerate triangle. The first failing face
// decides the message.
MeshCheckResult validateMeshStrict(const Mesh& mesh);

// True when the cross product of (b - a) and (c - a), taken in extended precision, differs from
// the zero vector; false for any NaN coordinate.
bool isNonDegenerateTriangle(const Point3& a, const Point3& b, const Point3& c);

}  // namespace veltis
