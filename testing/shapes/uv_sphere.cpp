/*
 * Lays out the points pole to pole, then joins them into faces by index arithmetic alone. A closed
 * solid needs at least 2 stacks and 3 slices.
 */
#include "testing/shapes/uv_sphere.h"

#include <cmath>

namespace veltis::testing {

Mesh uvSphereMesh(double radius, std::uint64_t slices, std::uint64_t stacks) {
  const double kPi = 3.14159265358979323846;
  Mesh mesh;
  mesh.points.push_back({0, 0, radius});
  for (std::uint64_t i = 1; i < stacks; ++i) {
    const double theta = kPi * static_cast<double>(i) / static_cast<double>(stacks);
    for (std::uint64_t j = 0; j < slices; ++j) {
      const double phi = 2.0 * kPi * static_cast<double>(j) / static_cast<double>(slices);
      mesh.points.push_back({radius * std::sin(theta) * std::cos(phi),
                             radius * std::sin(theta) * std::sin(phi), radius * std::cos(theta)});
    }
  }
  const std::uint64_t south = mesh.points.size();
  mesh.points.push_back({0, 0, -radius});
  const std::uint64_t n = slices;
  // The modulo joins a ring's last point to its first: with n = 8, ring(2, 8) is 1 + 8 + 0 = 9,
  // the same as ring(2, 0).
  const auto ring = [n](std::uint64_t i, std::uint64_t j) { return 1 + (i - 1) * n + j % n; };
  for (std::uint64_t j = 0; j < n; ++j) mesh.faces.push_back({0, ring(1, j), ring(1, j + 1)});
  for (std::uint64_t i = 1; i + 1 < stacks; ++i) {
    for (std::uint64_t j = 0; j < n; ++j) {
      mesh.faces.push_back({ring(i, j), ring(i + 1, j), ring(i + 1, j + 1)});
      mesh.faces.push_back({ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)});
    }
  }
  for (std::uint64_t j = 0; j < n; ++j) {
    // Ring points run in descending j, the reverse of the north cap, so that these faces also
    // point outward.
    mesh.faces.push_back({south, ring(stacks - 1, j + 1), ring(stacks - 1, j)});
  }
  return mesh;
}

}  // namespace veltis::testing
