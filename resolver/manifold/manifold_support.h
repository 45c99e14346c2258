#pragma once
// Helpers shared by the merge and the construction of the Manifold layer: record reading, the
// bounding box and tolerance of a record, grouping of items by an integer key (CSR) and the
// spatial sort code of the output.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "resolver/manifold/manifold.h"

namespace veltis {
namespace manifold_support {

// Points in a record; 0 when numProp is 0 (no point can be read).
std::uint64_t pointCount(const MeshGL64& mesh);
inline std::uint64_t faceCount(const MeshGL64& mesh) { return mesh.triVerts.size() / 3; }

// Per-axis minimum and maximum over every point of a record (used or not).
struct Bounds {
  double min[3] = {0.0, 0.0, 0.0};
  double max[3] = {0.0, 0.0, 0.0};
};
Bounds boundsOf(const MeshGL64& mesh, std::uint64_t points);

// The precision the coordinates allow: 1e-12 x the largest |bound| (0 for an empty box).
double epsilonOf(const Bounds& box);

// max(requested, epsilon); a requested value that is NaN or not larger falls back to epsilon.
inline double toleranceOf(double requested, double epsilon) {
  return requested > epsilon ? requested : epsilon;
}

// Items 0 .. keys.size()-1 grouped by key (each key < keyCount): the items of key k are
// items[offsets[k] .. offsets[k+1]), in ascending item order.
struct Buckets {
  std::vector<std::size_t> offsets;
  std::vector<std::size_t> items;
};
void bucketByKey(const std::vector<std::uint64_t>& keys, std::uint64_t keyCount, Buckets& out);

// 30-bit Morton code of q within the box: ten bits per axis, x most significant.
std::uint32_t spatialCode(const double q[3], const Bounds& box);

}  // namespace manifold_support
}  // namespace veltis
