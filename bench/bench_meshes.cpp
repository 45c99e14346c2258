/*
 * Builds closed triangle surfaces by index arithmetic alone: one routine makes a whole gridded
 * plate, the other adds a separate closed shell to whatever a mesh already holds. Both push their
 * points layer by layer, lower z first, so the point above a given one is a fixed offset away.
 */
#include "bench/bench_meshes.h"

#include <vector>

namespace veltis::bench {

// `n` must be at least 1, since the coordinates divide by it. The result has 4 n n + 8 n
// triangles: 10,400 for n = 50.
Mesh tessellatedPlate(std::uint64_t n) {
  Mesh mesh;
  const std::uint64_t row = n + 1;
  for (const double z : {0.0, 2.0}) {
    for (std::uint64_t i = 0; i <= n; ++i) {
      for (std::uint64_t j = 0; j <= n; ++j) {
        mesh.points.push_back({100.0 * static_cast<double>(j) / static_cast<double>(n),
                               100.0 * static_cast<double>(i) / static_cast<double>(n), z});
      }
    }
  }
  const std::uint64_t top = row * row;
  const auto at = [row](std::uint64_t i, std::uint64_t j) { return i * row + j; };
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = 0; j < n; ++j) {
      const std::uint64_t a = at(i, j), b = at(i, j + 1), c = at(i + 1, j + 1), d = at(i + 1, j);
      mesh.faces.push_back({a, c, b});  // bottom, facing -z
      mesh.faces.push_back({a, d, c});
      mesh.faces.push_back({top + a, top + b, top + c});  // top, facing +z
      mesh.faces.push_back({top + a, top + c, top + d});
    }
  }
  // The rim, walked counter-clockwise seen from +z.
  std::vector<std::uint64_t> rim;
  // Each run stops short of its far corner, which the next run opens with, so the 4 n rim points
  // appear once each and the modulo below closes the loop.
  for (std::uint64_t j = 0; j < n; ++j) rim.push_back(at(0, j));
  for (std::uint64_t i = 0; i < n; ++i) rim.push_back(at(i, n));
  for (std::uint64_t j = n; j > 0; --j) rim.push_back(at(n, j));
  for (std::uint64_t i = n; i > 0; --i) rim.push_back(at(i, 0));
  for (std::size_t k = 0; k < rim.size(); ++k) {
    const std::uint64_t a = rim[k], b = rim[(k + 1) % rim.size()];
    mesh.faces.push_back({a, b, top + b});
    mesh.faces.push_back({a, top + b, top + a});
  }
  return mesh;
}

void appendCavity(Mesh& mesh, const std::vector<std::array<double, 2>>& outline, double z0,
                  double z1) {
  // Taken before the first push, so the new indices start behind the points already in the mesh.
  const std::uint64_t base = mesh.points.size();
  const std::uint64_t n = outline.size();
  double cx = 0, cy = 0;
  for (const auto& p : outline) {
    cx += p[0];
    cy += p[1];
  }
  // The caps fan out from the mean of the outline points, so the whole outline must be visible
  // from there or cap triangles would overlap.
  cx /= static_cast<double>(n);
  cy /= static_cast<double>(n);
  for (const double z : {z0, z1}) {
    for (const auto& p : outline) mesh.points.push_back({p[0], p[1], z});
  }
  mesh.points.push_back({cx, cy, z0});
  mesh.points.push_back({cx, cy, z1});
  const std::uint64_t bottom = base + 2 * n, top = bottom + 1;
  for (std::uint64_t j = 0; j < n; ++j) {
    const std::uint64_t b0 = base + j, b1 = base + (j + 1) % n;
    const std::uint64_t t0 = base + n + j, t1 = base + n + (j + 1) % n;
    mesh.faces.push_back({b0, t1, b1});
    mesh.faces.push_back({b0, t0, t1});
    mesh.faces.push_back({bottom, b0, b1});
    mesh.faces.push_back({top, t1, t0});
  }
}

}  // namespace veltis::bench
