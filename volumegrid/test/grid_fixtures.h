#pragma once
// Frame meshes for the voxel grid tests: boxes, spheres, plate stacks.

#include <cmath>
#include <cstdint>

#include "testing/shapes/uv_sphere.h"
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

// The shared UV sphere of radius r (`rings` bands of `segments` points) moved to (r, r, r), with
// outward faces: each coordinate is r plus the origin sphere's.
inline FrameMesh sphereMesh(double r, int rings, int segments) {
  const Mesh sphere =
      uvSphereMesh(r, static_cast<std::uint64_t>(segments), static_cast<std::uint64_t>(rings));
  FrameMesh mesh;
  mesh.points.reserve(sphere.points.size());
  for (const Point3& p : sphere.points) mesh.points.push_back({r + p.x, r + p.y, r + p.z});
  mesh.faceIndices.reserve(3 * sphere.faces.size());
  for (const Face& f : sphere.faces)
    mesh.faceIndices.insert(mesh.faceIndices.end(), {f.a, f.b, f.c});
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
