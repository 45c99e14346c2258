/*
 * Computes the numeric facts the layer needs from a record: its size, box, precision, groupings
 * and sort codes. boundsOf takes a point count, and its box is the input of both epsilonOf and
 * spatialCode, so it has to be built before either is called. Nothing is kept between calls, and
 * bucketByKey stands apart from the rest, working on a bare list of keys.
 */
#include "resolver/manifold/manifold_support.h"

#include <cmath>

namespace veltis {
namespace manifold_support {

std::uint64_t pointCount(const MeshGL64& mesh) {
  if (mesh.numProp == 0) return 0;
  return mesh.vertProperties.size() / mesh.numProp;
}

Bounds boundsOf(const MeshGL64& mesh, std::uint64_t points) {
  Bounds box;
  if (points == 0 || mesh.numProp < 3) return box;
  const double* p = mesh.vertProperties.data();
  const std::size_t stride = static_cast<std::size_t>(mesh.numProp);
  // Starting at the first point, not at zero, keeps a mesh far from the origin from getting a box
  // stretched to reach it.
  for (int k = 0; k < 3; ++k) {
    box.min[k] = p[k];
    box.max[k] = p[k];
  }
  for (std::size_t v = 1; v < points; ++v) {
    const double* q = p + v * stride;
    for (int k = 0; k < 3; ++k) {
      if (q[k] < box.min[k]) box.min[k] = q[k];
      if (q[k] > box.max[k]) box.max[k] = q[k];
    }
  }
  return box;
}

double epsilonOf(const Bounds& box) {
  double scale = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double a = std::fabs(box.min[k]);
    const double b = std::fabs(box.max[k]);
    if (a > scale) scale = a;
    if (b > scale) scale = b;
  }
  return 1e-12 * scale;
}

void bucketByKey(const std::vector<std::uint64_t>& keys, std::uint64_t keyCount, Buckets& out) {
  const std::size_t n = static_cast<std::size_t>(keyCount);
  out.offsets.assign(n + 1, 0);
  // Each count goes one slot high, so the running sum turns counts into start offsets: keys 1, 0,
  // 1 give 0, 1, 2, then 0, 1, 3, and items 1, 0, 2.
  for (std::uint64_t k : keys) ++out.offsets[static_cast<std::size_t>(k) + 1];
  for (std::size_t k = 0; k < n; ++k) out.offsets[k + 1] += out.offsets[k];
  out.items.resize(keys.size());
  std::vector<std::size_t> cursor(out.offsets.begin(), out.offsets.end() - 1);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    out.items[cursor[static_cast<std::size_t>(keys[i])]++] = i;
  }
}

namespace {

// Spreads the ten low bits of v so that bit i lands on bit 3i.
std::uint32_t spreadBits(std::uint32_t v) {
  std::uint32_t r = 0;
  for (std::uint32_t i = 0; i < 10; ++i) r |= ((v >> i) & 1u) << (3u * i);
  return r;
}

}  // namespace

std::uint32_t spatialCode(const double q[3], const Bounds& box) {
  std::uint32_t cell[3];
  for (int k = 0; k < 3; ++k) {
    const double t = (q[k] - box.min[k]) / (box.max[k] - box.min[k]);
    double s = 1024.0 * t;
    // Also catches NaN: a flat box gives 0 / 0.
    if (!(s > 0.0)) s = 0.0;
    // A point on the upper side of the box gives 1024, one more than ten bits can hold.
    if (s > 1023.0) s = 1023.0;
    cell[k] = static_cast<std::uint32_t>(s);
  }
  return (spreadBits(cell[0]) << 2) | (spreadBits(cell[1]) << 1) | spreadBits(cell[2]);
}

}  // namespace manifold_support
}  // namespace veltis
