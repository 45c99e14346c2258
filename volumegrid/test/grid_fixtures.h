#pragma once
// Frame meshes for the voxel grid tests: boxes, spheres, plate stacks.

#include <cmath>
#include <cstdint>

#include "topology/types/box.h"
#include "volumegrid/volume_grid_records.h"

namespace veltis::testing {

// Appends an axis-aligned box with outward faces, or inward ones for a cavity. The face
// diagonals run through the min corner and the max corner.
inline void appendBox(FrameMesh& mesh, const double lo[3], const double hi[3],
                      bool inward = false) {
  const std::uint64_t base = mesh.points.size();
  for (int i = 0; i < 8; ++i) {
    mesh.points.push_back(
        {(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]});
  }
  static const std::uint64_t faces[12][3] = {
      {0, 2, 3}, {0, 3, 1},  // z low
      {4, 5, 7}, {4, 7, 6},  // z high
      {0, 1, 5}, {0, 5, 4},  // y low
      {2, 7, 3}, {2, 6, 7},  // y high
      {0, 4, 6}, {0, 6, 2},  // x low
      {1, 3, 7}, {1, 7, 5},  // x high
  };
  for (const auto& f : faces) {
    mesh.faceIndices.push_back(base + f[0]);
    mesh.faceIndices.push_back(base + (inward ? f[2] : f[1]));
    mesh.faceIndices.push_back(base + (inward ? f[1] : f[2]));
  }
}

inline FrameMesh boxMesh(double ex, double ey, double ez) {
  FrameMesh mesh;
  const double lo[3] = {0, 0, 0};
  const double hi[3] = {ex, ey, ez};
  appendBox(mesh, lo, hi);
  return mesh;
}

inline Box boundsOf(const FrameMesh& mesh) {
  Box box;
  for (const Point3& p : mesh.points) {
    const double c[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) {
      box.min[a] = std::fmin(box.min[a], c[a]);
      box.max[a] = std::fmax(box.max[a], c[a]);
    }
  }
  return box;
}

// A UV sphere around (r, r, r) with outward faces.
inline FrameMesh sphereMesh(double r, int rings, int segments) {
  FrameMesh mesh;
  const double pi = 3.14159265358979323846;
  mesh.points.push_back({r, r, 2 * r});
  for (int i = 1; i < rings; ++i) {
    const double theta = pi * i / rings;
    for (int j = 0; j < segments; ++j) {
      const double phi = 2 * pi * j / segments;
      mesh.points.push_back({r + r * std::sin(theta) * std::cos(phi),
                             r + r * std::sin(theta) * std::sin(phi), r + r * std::cos(theta)});
    }
  }
  mesh.points.push_back({r, r, 0});
  const std::uint64_t south = mesh.points.size() - 1;
  auto ring = [&](int i, int j) {
    return static_cast<std::uint64_t>(1 + (i - 1) * segments + (j % segments));
  };
  auto tri = [&](std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    mesh.faceIndices.insert(mesh.faceIndices.end(), {a, b, c});
  };
  for (int j = 0; j < segments; ++j) tri(0, ring(1, j), ring(1, j + 1));
  for (int i = 1; i + 1 < rings; ++i) {
    for (int j = 0; j < segments; ++j) {
      tri(ring(i, j), ring(i + 1, j), ring(i + 1, j + 1));
      tri(ring(i, j), ring(i + 1, j + 1), ring(i, j + 1));
    }
  }
  for (int j = 0; j < segments; ++j) tri(south, ring(rings - 1, j + 1), ring(rings - 1, j));
  return mesh;
}

// Enclosed volume (mm3) of a closed frame mesh.
inline double enclosedVolume(const FrameMesh& mesh) {
  double sum = 0.0;
  for (std::size_t t = 0; t + 2 < mesh.faceIndices.size(); t += 3) {
    const Point3& a = mesh.points[mesh.faceIndices[t]];
    const Point3& b = mesh.points[mesh.faceIndices[t + 1]];
    const Point3& c = mesh.points[mesh.faceIndices[t + 2]];
    sum += a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) +
           a.z * (b.x * c.y - b.y * c.x);
  }
  return sum / 6.0;
}

}  // namespace veltis::testing
