#include "features/axis_depth_probe.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "mesh/types/disjoint_sets.h"
#include "mesh/types/portable_math.h"
#include "topology/edge_buckets.h"
#include "topology/mesh_topology.h"

namespace veltis {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr std::uint64_t kLow32 = 0xFFFFFFFFull;

}  // namespace

AxisDepthProbe::AxisDepthProbe(const std::vector<Point3>& points, const std::vector<Face>& faces,
                               const FaceGeometryTable& faceTable,
                               const std::array<double, 3>& direction, double endFacingDeg)
    : points_(points),
      faces_(faces),
      faceTable_(faceTable),
      direction_(direction),
      endFacingDeg_(endFacingDeg) {}

double AxisDepthProbe::project(std::uint64_t vertex) const {
  const Point3& p = points_[vertex];
  return p.x * direction_[0] + p.y * direction_[1] + p.z * direction_[2];
}

void AxisDepthProbe::prepare() {
  if (!vertexEndFlags_.empty()) return;
  const std::size_t faceCount = faces_.size();
  const std::size_t pointCount = points_.size();
  assert(faceTable_.size() == faceCount);
  // Edge entries pack a vertex and a face into 32 bits each.
  assert(faceCount <= kLow32 + 1 && pointCount <= kLow32 + 1);

  const double c = pmath::cos(endFacingDeg_ * kDegToRad);
  vertexEndFlags_.assign(pointCount, 0);
  for (std::size_t j = 0; j < faceCount; ++j) {
    const std::array<double, 3>& n = faceTable_[j].unitNormal;
    const double d = n[0] * direction_[0] + n[1] * direction_[1] + n[2] * direction_[2];
    std::uint8_t mark = 0;
    if (d >= c) {
      mark = 1;
    } else if (d <= -c) {
      mark = 2;
    }
    if (mark == 0) continue;
    const Face& f = faces_[j];
    vertexEndFlags_[f.a] |= mark;
    vertexEndFlags_[f.b] |= mark;
    vertexEndFlags_[f.c] |= mark;
  }

  regionParent_.resize(faceCount);
  for (std::size_t j = 0; j < faceCount; ++j) regionParent_[j] = j;

  // Regions: the first two faces (in face order) of every edge are joined; a third or later face
  // on an edge joins nothing through it. The edges are read from the edge buckets by their
  // smaller vertex, whose sorted buckets list each edge's faces in face order without a per-edge
  // table.
  EdgeBuckets buckets;
  buildEdgeBuckets(faces_, pointCount, buckets);
  const std::vector<std::size_t>& start = buckets.start;
  const std::vector<std::uint64_t>& entries = buckets.entries;
  for (std::size_t v = 0; v < pointCount; ++v) {
    const std::size_t first = start[v];
    const std::size_t last = start[v + 1];
    for (std::size_t i = first; i < last;) {
      const std::uint64_t larger = entries[i] >> 32;
      std::size_t k = i + 1;
      while (k < last && (entries[k] >> 32) == larger) ++k;
      // The same face naming an edge twice counts as two uses, as it does in the edge map.
      if (k - i >= 2) uniteSets(regionParent_, entries[i] & kLow32, entries[i + 1] & kLow32);
      i = k;
    }
  }

  const double infinity = std::numeric_limits<double>::infinity();
  regionExtents_.assign(faceCount, {infinity, -infinity});
  for (std::size_t k = 0; k < faceCount; ++k) {
    std::array<double, 2>& extent = regionExtents_[findSetRoot(regionParent_, k)];
    const Face& f = faces_[k];
    for (int i = 0; i < 3; ++i) {
      const double v = project(f[i]);
      extent[1] = std::max(extent[1], v);
      extent[0] = std::min(extent[0], v);
    }
  }
}

OpenSideDepth AxisDepthProbe::openSide(const std::vector<std::uint32_t>& vertices,
                                       std::uint64_t face, double lo, double hi) {
  prepare();
  assert(face < faces_.size());
  const double tol = std::max((hi - lo) * 0.001, 0.000001);
  OpenSideDepth result;
  for (const std::uint32_t v : vertices) {
    assert(v < points_.size());
    const double g = project(v);
    if (g <= lo + tol) result.lowClosed |= (vertexEndFlags_[v] & 1u) != 0;
    if (g >= hi - tol) result.highClosed |= (vertexEndFlags_[v] & 2u) != 0;
  }
  const std::array<double, 2>& extent = regionExtents_[findSetRoot(regionParent_, face)];
  const double up = extent[1] - lo;
  const double down = hi - extent[0];
  if (result.lowClosed && !result.highClosed) {
    result.depth = up;
  } else if (result.highClosed && !result.lowClosed) {
    result.depth = down;
  } else {
    result.depth = std::min(down, up);
  }
  return result;
}

double AxisDepthProbe::openDepth(const std::vector<std::uint32_t>& vertices, std::uint64_t face,
                                 double lo, double hi) {
  return openSide(vertices, face, lo, hi).depth;
}

}  // namespace veltis
