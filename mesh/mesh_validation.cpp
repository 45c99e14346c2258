/*
 * Checks a mesh in two stages, each returning at the first failure with its message. The basic
 * stage looks at sizes, then coordinates, then indices. The strict stage must run it first,
 * because its own per-face tests index the point array without bounds checks. The mesh is only
 * read, and no state is kept between calls.
 */
#include "mesh/mesh_validation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "mesh/face_vertex_sets.h"
#include "mesh/types/extended.h"

namespace veltis {
namespace {

MeshCheckResult fail(const char* message) { return {false, message, std::nullopt}; }

bool finitePoint(const Point3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

}  // namespace

MeshCheckResult validateMeshBasic(const Mesh& mesh) {
  if (mesh.points.empty() || mesh.faces.empty()) return fail("empty mesh");
  if (mesh.points.size() > kMeshPointLimit || mesh.faces.size() > kMeshFaceLimit) {
    return fail("mesh size limit exceeded");
  }
  for (const Point3& p : mesh.points) {
    if (!finitePoint(p)) return fail("non-finite mesh point");
  }
  const std::uint64_t count = mesh.points.size();
  for (const Face& f : mesh.faces) {
    if (f.a >= count || f.b >= count || f.c >= count) return fail("mesh face index out of range");
  }
  return {};
}

MeshCheckResult validateMeshStrict(const Mesh& mesh) {
  MeshCheckResult basic = validateMeshBasic(mesh);
  if (!basic.ok) return basic;

  // Computed once for the whole mesh, so the loop only looks up whether face i has an earlier
  // twin.
  const std::vector<std::uint64_t> earlier = firstFacesWithSameVertices(mesh.faces, nullptr);
  for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
    const Face& f = mesh.faces[i];
    // Tested before the twin lookup, so {1, 1, 2} listed twice fails here at its first copy.
    if (f.a == f.b || f.b == f.c || f.a == f.c) return fail("mesh face has duplicate index");
    if (earlier[i] != kNoEarlierFace) return fail("duplicate mesh face");
    if (!isNonDegenerateTriangle(mesh.points[f.a], mesh.points[f.b], mesh.points[f.c])) {
      return fail("degenerate mesh face");
    }
  }
  return {};
}

bool isNonDegenerateTriangle(const Point3& a, const Point3& b, const Point3& c) {
  // Widening before subtracting keeps rounding to double out of the edge vectors.
  const Extended ux = static_cast<Extended>(b.x) - static_cast<Extended>(a.x);
  const Extended uy = static_cast<Extended>(b.y) - static_cast<Extended>(a.y);
  const Extended uz = static_cast<Extended>(b.z) - static_cast<Extended>(a.z);
  const Extended vx = static_cast<Extended>(c.x) - static_cast<Extended>(a.x);
  const Extended vy = static_cast<Extended>(c.y) - static_cast<Extended>(a.y);
  const Extended vz = static_cast<Extended>(c.z) - static_cast<Extended>(a.z);
  const Extended nx = uy * vz - uz * vy;
  const Extended ny = uz * vx - ux * vz;
  const Extended nz = ux * vy - uy * vx;
  const Extended s = nx * nx + ny * ny + nz * nz;
  // NaN fails the comparison, and the upper bound rejects overflow to infinity. Corners (0,0,0),
  // (1,0,0), (0,1,0) give s = 1 and pass; with (2,0,0) as the third, s = 0 fails.
  return s > 0 && s <= std::numeric_limits<Extended>::max();
}

}  // namespace veltis
