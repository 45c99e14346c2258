/*
 * Builds small meshes as plain point and face lists, so that tests can compare results with values
 * known from the geometry. Each function returns a new mesh by value.
 */
#include "features/test/feature_fixtures.h"

#include <cmath>

namespace veltis::testing {

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

Mesh cylinderMesh(double radius, double height, std::uint32_t strips) {
  Mesh mesh;
  const std::uint64_t n = strips;
  for (const double z : {0.0, height}) {
    for (std::uint64_t j = 0; j < n; ++j) {
      const double angle = 2.0 * kPi * static_cast<double>(j) / static_cast<double>(n);
      mesh.points.push_back({radius * std::cos(angle), radius * std::sin(angle), z});
    }
  }
  // Points lie as bottom ring 0 to n - 1, top ring n to 2n - 1, then both centres, and the face
  // indices below rely on that order. With n = 4 the centres are 8 and 9, and strip j = 3 wraps to
  // b1 = 0 and t1 = 4.
  const std::uint64_t bottomCentre = mesh.points.size();
  mesh.points.push_back({0, 0, 0});
  mesh.points.push_back({0, 0, height});
  const std::uint64_t topCentre = bottomCentre + 1;
  for (std::uint64_t j = 0; j < n; ++j) {
    const std::uint64_t b0 = j, b1 = (j + 1) % n, t0 = n + j, t1 = n + (j + 1) % n;
    mesh.faces.push_back({b0, b1, t1});
    mesh.faces.push_back({b0, t1, t0});
    mesh.faces.push_back({bottomCentre, b1, b0});
    mesh.faces.push_back({topCentre, t0, t1});
  }
  return mesh;
}

Mesh rotatedAboutZ(const Mesh& mesh, double degrees) {
  const double a = degrees * kPi / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  Mesh out = mesh;
  for (Point3& p : out.points) p = {c * p.x - s * p.y, s * p.x + c * p.y, p.z};
  return out;
}

Mesh hingedTriangles(double degrees) {
  const double a = degrees * kPi / 180.0;
  Mesh mesh;
  // The normals are (0, 0, 1) and (0, -sin a, cos a), so 0 degrees is flat.
  mesh.points = {{0, 0, 0}, {1, 0, 0}, {0.5, -1, 0}, {0.5, std::cos(a), std::sin(a)}};
  mesh.faces = {{1, 0, 2}, {0, 1, 3}};
  return mesh;
}

}  // namespace veltis::testing
