#include "topology/triangle_bvh.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace veltis {

namespace {

constexpr std::uint32_t kLeafSize = 8;
constexpr std::uint32_t kMaxSplitDepth = 48;
constexpr int kStackSize = 64;
constexpr int kLastPushAt = 62;  // a push happens only while at most this many entries are pending
// The traversal stack's bound. A node splits only at depth kMaxSplitDepth or less, so no node is
// deeper than kMaxDepth. A depth-first walk that pops a node and pushes its two children holds at
// most one waiting sibling per level and the node's children: never more than kMaxDepth + 1
// entries. So every conditional push below is taken, and none writes beyond the stack.
static_assert(kMaxSplitDepth + 1 == TriangleBvh::kMaxDepth,
              "the depth limit of the header is the builder's");
static_assert(static_cast<int>(TriangleBvh::kMaxDepth) + 1 <= kLastPushAt,
              "a push is never skipped on a tree of the builder's depth");
static_assert(kLastPushAt < kStackSize, "a push never writes beyond the stack");
// The double just below 1e300: a zero direction component keeps its slab finite.
constexpr double kZeroDirectionReciprocal = 9.999999999999999e299;
constexpr double kInf = std::numeric_limits<double>::infinity();

struct RaySetup {
  std::array<double, 3> origin;
  std::array<double, 3> inverse;
};

RaySetup setupRay(const std::array<double, 3>& origin, const std::array<double, 3>& direction) {
  RaySetup ray{origin, {}};
  for (int a = 0; a < 3; ++a) {
    const auto i = static_cast<std::size_t>(a);
    ray.inverse[i] = direction[i] != 0.0 ? 1.0 / direction[i] : kZeroDirectionReciprocal;
  }
  return ray;
}

// The slab test: fills tNear and answers whether the box lies (partly) in front of the origin.
// The interval is taken over all three axes before it is tested: nearT only grows and farT only
// shrinks from axis to axis, so it is empty at the end exactly when it was empty after some axis,
// and a NaN on any axis refuses the box as the axis-by-axis test did. Without the branches per
// axis the test runs on every node of every ray.
inline bool enterBox(const RaySetup& ray, const Box& box, double& tNear) {
  const double x1 = (box.min[0] - ray.origin[0]) * ray.inverse[0];
  const double x2 = (box.max[0] - ray.origin[0]) * ray.inverse[0];
  const double y1 = (box.min[1] - ray.origin[1]) * ray.inverse[1];
  const double y2 = (box.max[1] - ray.origin[1]) * ray.inverse[1];
  const double z1 = (box.min[2] - ray.origin[2]) * ray.inverse[2];
  const double z2 = (box.max[2] - ray.origin[2]) * ray.inverse[2];
  // x != x is NaN; | rather than || keeps the six tests free of branches.
  const bool anyNan = (x1 != x1) | (x2 != x2) | (y1 != y1) | (y2 != y2) | (z1 != z1) | (z2 != z2);
  const double nearT = std::max(std::max(std::min(x1, x2), std::min(y1, y2)), std::min(z1, z2));
  const double farT = std::min(std::min(std::max(x1, x2), std::max(y1, y2)), std::max(z1, z2));
  tNear = nearT;
  return !anyNan && !(farT < std::max(nearT, 0.0));
}

double faceCosine(const Point3& p0, const Point3& p1, const Point3& p2,
                  const std::array<double, 3>& direction) {
  const double e1x = p1.x - p0.x;
  const double e1y = p1.y - p0.y;
  const double e1z = p1.z - p0.z;
  const double e2x = p2.x - p0.x;
  const double e2y = p2.y - p0.y;
  const double e2z = p2.z - p0.z;
  const double nx = e1y * e2z - e1z * e2y;
  const double ny = e1z * e2x - e1x * e2z;
  const double nz = e1x * e2y - e1y * e2x;
  const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
  const bool positive = len > 0.0;
  const double qx = positive ? nx / len : 0.0;
  const double qy = positive ? ny / len : 0.0;
  const double qz = positive ? nz / len : 0.0;
  return qx * direction[0] + qy * direction[1] + qz * direction[2];
}

void buildNode(TriangleBvh& bvh, std::uint32_t n, std::uint32_t start, std::uint32_t count,
               std::uint32_t depth) {
  Box bounds;
  for (std::uint32_t i = start; i < start + count; ++i) {
    const std::uint32_t f = bvh.triangleOrder[i];
    for (std::size_t a = 0; a < 3; ++a) {
      bounds.min[a] = std::min(bounds.min[a], bvh.triangleMin[f][a]);
      bounds.max[a] = std::max(bounds.max[a], bvh.triangleMax[f][a]);
    }
  }
  bvh.nodes[n].bounds = bounds;
  if (count <= kLeafSize || depth > kMaxSplitDepth) {
    bvh.nodes[n].first = start;
    bvh.nodes[n].count = count;
    return;
  }
  const double ex = bounds.max[0] - bounds.min[0];
  const double ey = bounds.max[1] - bounds.min[1];
  const double ez = bounds.max[2] - bounds.min[2];
  // Ties go to the later axis.
  const std::size_t axis = (ex > ey && ex > ez) ? 0 : (ey > ez ? 1 : 2);
  const std::uint32_t half = count / 2;
  const auto begin = bvh.triangleOrder.begin() + start;
  // Equal coordinates are ordered by face index, so the tree does not depend on the library's
  // selection algorithm.
  std::nth_element(begin, begin + half, begin + count,
                   [&bvh, axis](std::uint32_t lhs, std::uint32_t rhs) {
                     const double cl = bvh.centroids[lhs][axis];
                     const double cr = bvh.centroids[rhs][axis];
                     return cl < cr || (cl == cr && lhs < rhs);
                   });
  const auto left = static_cast<std::uint32_t>(bvh.nodes.size());
  bvh.nodes.emplace_back();
  bvh.nodes.emplace_back();
  bvh.nodes[n].count = 0;
  bvh.nodes[n].first = 0;
  bvh.nodes[n].left = left;
  buildNode(bvh, left, start, half, depth + 1);
  buildNode(bvh, left + 1, start + half, count - half, depth + 1);
}

}  // namespace

void TriangleBvh::build(const std::vector<Point3>& meshPoints, const std::vector<Face>& meshFaces) {
  points = &meshPoints;
  faces = &meshFaces;
  nodes.clear();
  triangleOrder.clear();
  centroids.clear();
  triangleMin.clear();
  triangleMax.clear();
  const std::size_t faceCount = meshFaces.size();
  if (faceCount == 0) return;
  assert(faceCount <= 0xFFFFFFFFu && "triangle order is 32-bit");

  triangleOrder.resize(faceCount);
  centroids.resize(faceCount);
  triangleMin.resize(faceCount);
  triangleMax.resize(faceCount);
  for (std::size_t i = 0; i < faceCount; ++i) {
    const Face& face = meshFaces[i];
    assert(face.a < meshPoints.size() && face.b < meshPoints.size() && face.c < meshPoints.size());
    const Point3& p0 = meshPoints[face.a];
    const Point3& p1 = meshPoints[face.b];
    const Point3& p2 = meshPoints[face.c];
    triangleOrder[i] = static_cast<std::uint32_t>(i);
    triangleMin[i] = {std::min({p0.x, p1.x, p2.x}), std::min({p0.y, p1.y, p2.y}),
                      std::min({p0.z, p1.z, p2.z})};
    triangleMax[i] = {std::max({p0.x, p1.x, p2.x}), std::max({p0.y, p1.y, p2.y}),
                      std::max({p0.z, p1.z, p2.z})};
    centroids[i] = {((p0.x + p1.x) + p2.x) * 0.3333333333333333,
                    ((p0.y + p1.y) + p2.y) * 0.3333333333333333,
                    ((p0.z + p1.z) + p2.z) * 0.3333333333333333};
  }
  // A median split of n > 8 triangles makes at most 2n - 1 nodes; reserving keeps the build from
  // reallocating under its own recursion.
  nodes.reserve(2 * faceCount);
  nodes.emplace_back();
  buildNode(*this, 0, 0, static_cast<std::uint32_t>(faceCount), 0);
}

void TriangleBvh::raycastAll(const std::array<double, 3>& origin,
                             const std::array<double, 3>& direction, std::vector<RayHit>& hits,
                             RayQueryCounters* counters) const {
  hits.clear();
  if (nodes.empty()) return;
  const RaySetup ray = setupRay(origin, direction);
  const std::vector<Point3>& meshPoints = *points;
  const std::vector<Face>& meshFaces = *faces;
  // No node is deeper than kMaxDepth, so at most kMaxDepth + 1 entries are ever pending.
  std::uint32_t stack[kStackSize];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const BvhNode& node = nodes[stack[--top]];
    double tNear = 0.0;
    if (!enterBox(ray, node.bounds, tNear)) continue;
    if (counters != nullptr) ++counters->nodeVisits;
    if (node.count == 0) {
      if (top <= kLastPushAt) stack[top++] = node.left;
      if (top <= kLastPushAt) stack[top++] = node.left + 1;
      continue;
    }
    for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
      const std::uint32_t f = triangleOrder[i];
      const Face& face = meshFaces[f];
      const Point3& p0 = meshPoints[face.a];
      const Point3& p1 = meshPoints[face.b];
      const Point3& p2 = meshPoints[face.c];
      if (counters != nullptr) ++counters->triangleTests;
      double t = 0.0;
      if (intersectRayTriangle(origin, direction, p0, p1, p2, t) && t >= 0.0) {
        hits.push_back({t, f, faceCosine(p0, p1, p2, direction)});
      }
    }
  }
  sortRayHits(hits);
}

bool TriangleBvh::raycastNearest(const std::array<double, 3>& origin,
                                 const std::array<double, 3>& direction, double minimumT,
                                 std::uint64_t excludedFace, std::uint64_t faceLimit,
                                 RayHit& nearest) const {
  if (nodes.empty()) return false;
  const RaySetup ray = setupRay(origin, direction);
  const std::vector<Point3>& meshPoints = *points;
  const std::vector<Face>& meshFaces = *faces;
  // The same walk as raycastAll, node for node: which nodes it enters does not depend on the hits
  // found so far, so the hits met are raycastAll's, and the least of them by (t, face) is the
  // first of its sorted list that passes the same filter.
  bool found = false;
  double bestT = 0.0;
  std::uint64_t bestFace = 0;
  std::uint32_t stack[kStackSize];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const BvhNode& node = nodes[stack[--top]];
    double tNear = 0.0;
    if (!enterBox(ray, node.bounds, tNear)) continue;
    if (node.count == 0) {
      if (top <= kLastPushAt) stack[top++] = node.left;
      if (top <= kLastPushAt) stack[top++] = node.left + 1;
      continue;
    }
    for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
      const std::uint32_t f = triangleOrder[i];
      if (f == excludedFace || f >= faceLimit) continue;
      const Face& tri = meshFaces[f];
      double t = 0.0;
      if (!intersectRayTriangle(origin, direction, meshPoints[tri.a], meshPoints[tri.b],
                                meshPoints[tri.c], t) ||
          !(t >= 0.0) || t < minimumT) {
        continue;
      }
      if (!found || t < bestT || (t == bestT && f < bestFace)) {
        found = true;
        bestT = t;
        bestFace = f;
      }
    }
  }
  if (!found) return false;
  const Face& tri = meshFaces[bestFace];
  nearest = {bestT, bestFace,
             faceCosine(meshPoints[tri.a], meshPoints[tri.b], meshPoints[tri.c], direction)};
  return true;
}

double TriangleBvh::raycastFirst(const std::array<double, 3>& origin,
                                 const std::array<double, 3>& direction, std::uint64_t excludedFace,
                                 double minimumT, std::uint64_t* face,
                                 RayQueryCounters* counters) const {
  if (face != nullptr) *face = kNoHitFace;
  if (nodes.empty()) return -1.0;
  const RaySetup ray = setupRay(origin, direction);
  const std::vector<Point3>& meshPoints = *points;
  const std::vector<Face>& meshFaces = *faces;
  double bestT = kInf;
  std::uint64_t bestFace = kNoHitFace;
  std::uint32_t stack[kStackSize];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const BvhNode& node = nodes[stack[--top]];
    double tNear = 0.0;
    if (!enterBox(ray, node.bounds, tNear) || !(tNear <= bestT)) continue;
    if (counters != nullptr) ++counters->nodeVisits;
    if (node.count == 0) {
      if (top <= kLastPushAt) stack[top++] = node.left;
      if (top <= kLastPushAt) stack[top++] = node.left + 1;
      continue;
    }
    for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
      const std::uint32_t f = triangleOrder[i];
      if (f == excludedFace) continue;
      const Face& tri = meshFaces[f];
      if (counters != nullptr) ++counters->triangleTests;
      double t = 0.0;
      if (intersectRayTriangle(origin, direction, meshPoints[tri.a], meshPoints[tri.b],
                               meshPoints[tri.c], t) &&
          t > minimumT && t < bestT) {
        bestT = t;
        bestFace = f;
      }
    }
  }
  if (!std::isfinite(bestT)) return -1.0;
  if (face != nullptr) *face = bestFace;
  return bestT;
}

bool intersectRayTriangle(const std::array<double, 3>& origin,
                          const std::array<double, 3>& direction, const Point3& p0,
                          const Point3& p1, const Point3& p2, double& t) {
  const double e1x = p1.x - p0.x;
  const double e1y = p1.y - p0.y;
  const double e1z = p1.z - p0.z;
  const double e2x = p2.x - p0.x;
  const double e2y = p2.y - p0.y;
  const double e2z = p2.z - p0.z;
  const double px = direction[1] * e2z - direction[2] * e2y;
  const double py = direction[2] * e2x - direction[0] * e2z;
  const double pz = direction[0] * e2y - direction[1] * e2x;
  const double det = e1x * px + e1y * py + e1z * pz;
  if (std::fabs(det) < 1e-12) return false;
  const double r = 1.0 / det;
  const double sx = origin[0] - p0.x;
  const double sy = origin[1] - p0.y;
  const double sz = origin[2] - p0.z;
  const double u = (sx * px + sy * py + sz * pz) * r;
  if (u < -1e-9 || u > 1.000000001) return false;
  const double qx = sy * e1z - sz * e1y;
  const double qy = sz * e1x - sx * e1z;
  const double qz = sx * e1y - sy * e1x;
  const double v = (direction[0] * qx + direction[1] * qy + direction[2] * qz) * r;
  if (v < -1e-9 || u + v > 1.000000001) return false;
  t = (e2x * qx + e2y * qy + e2z * qz) * r;
  return true;
}

void sortRayHits(std::vector<RayHit>& hits) {
  std::sort(hits.begin(), hits.end(), [](const RayHit& lhs, const RayHit& rhs) {
    return lhs.t < rhs.t || (lhs.t == rhs.t && lhs.face < rhs.face);
  });
}

}  // namespace veltis
