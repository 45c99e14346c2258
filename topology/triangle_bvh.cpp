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
// deeper than kMaxDepth. A depth-first walk that pops a node and pushes (some of) its two
// children holds at most one waiting sibling per level and the node's children: never more than
// kMaxDepth + 1 entries. So every conditional push below is taken, and none writes beyond the
// stack.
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
  // Per axis, where in BvhChildPair::planes (flattened, child 0) the plane the ray meets first
  // and the one it meets last are: the min plane first while the reciprocal's sign bit is clear.
  std::array<std::size_t, 3> nearAt;
  std::array<std::size_t, 3> farAt;
  bool finite;  // origin and reciprocals
};

RaySetup setupRay(const std::array<double, 3>& origin, const std::array<double, 3>& direction) {
  RaySetup ray{origin, {}, {}, {}, true};
  for (std::size_t a = 0; a < 3; ++a) {
    ray.inverse[a] = direction[a] != 0.0 ? 1.0 / direction[a] : kZeroDirectionReciprocal;
    const std::size_t nearSide = std::signbit(ray.inverse[a]) ? 1 : 0;
    ray.nearAt[a] = nearSide * 6 + a * 2;
    ray.farAt[a] = (1 - nearSide) * 6 + a * 2;
    ray.finite = ray.finite && std::isfinite(origin[a]) && std::isfinite(ray.inverse[a]);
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

// The same slab test for child c of a pair, whose planes are stored per axis as (smaller,
// larger) of the node's min and max. It takes the same six products as enterBox, and reads the
// near and far one of each axis by the reciprocal's sign instead of taking their min and max:
// with lo <= hi, rounded subtraction and rounded multiplication are monotone, so for a reciprocal
// with its sign bit clear (lo - o) * inv <= (hi - o) * inv, and the order flips when it is set
// (a reciprocal of +-0 or +-inf makes both products equal or one of them NaN). So whenever no
// product is NaN, the near and far values equal min and max of the pair (a zero's sign aside,
// which no comparison below sees), nearT and farT are enterBox's, and so is the answer; a NaN
// refuses the box in both.
//
// kNanFree: the ray's origin and reciprocals are finite and every plane of the tree is finite.
// A finite reciprocal is never 0 (1 / d for a finite d is at least 1 / DBL_MAX in size), a
// difference of finite values is finite or infinite but never NaN, and an infinite difference
// times a finite non-zero reciprocal is infinite: no product can be NaN, and the NaN test is
// left out.
template <bool kNanFree>
inline bool enterChild(const RaySetup& ray, const BvhChildPair& pair, std::size_t c,
                       double& tNear) {
  const double* planes = &pair.planes[0][0][0];
  const double nx = (planes[ray.nearAt[0] + c] - ray.origin[0]) * ray.inverse[0];
  const double fx = (planes[ray.farAt[0] + c] - ray.origin[0]) * ray.inverse[0];
  const double ny = (planes[ray.nearAt[1] + c] - ray.origin[1]) * ray.inverse[1];
  const double fy = (planes[ray.farAt[1] + c] - ray.origin[1]) * ray.inverse[1];
  const double nz = (planes[ray.nearAt[2] + c] - ray.origin[2]) * ray.inverse[2];
  const double fz = (planes[ray.farAt[2] + c] - ray.origin[2]) * ray.inverse[2];
  const double nearT = std::max(std::max(nx, ny), nz);
  const double farT = std::min(std::min(fx, fy), fz);
  tNear = nearT;
  if (!kNanFree) {
    const bool anyNan = (nx != nx) | (fx != fx) | (ny != ny) | (fy != fy) | (nz != nz) | (fz != fz);
    if (anyNan) return false;
  }
  return !(farT < std::max(nearT, 0.0));
}

// Moller-Trumbore on a triangle given by its first corner and its two edges from it; every
// operation and its order are intersectRayTriangle's after the edges. The tests that would stop
// early are taken together at the end instead: a rejected triangle's later values are computed
// but never used (a zero determinant only makes them infinite or NaN), and the answer and t are
// the same, without a hard-to-predict branch per test.
inline bool intersectWithEdges(const std::array<double, 3>& origin,
                               const std::array<double, 3>& direction, double p0x, double p0y,
                               double p0z, double e1x, double e1y, double e1z, double e2x,
                               double e2y, double e2z, double& t) {
  const double px = direction[1] * e2z - direction[2] * e2y;
  const double py = direction[2] * e2x - direction[0] * e2z;
  const double pz = direction[0] * e2y - direction[1] * e2x;
  const double det = e1x * px + e1y * py + e1z * pz;
  const double r = 1.0 / det;
  const double sx = origin[0] - p0x;
  const double sy = origin[1] - p0y;
  const double sz = origin[2] - p0z;
  const double u = (sx * px + sy * py + sz * pz) * r;
  const double qx = sy * e1z - sz * e1y;
  const double qy = sz * e1x - sx * e1z;
  const double qz = sx * e1y - sy * e1x;
  const double v = (direction[0] * qx + direction[1] * qy + direction[2] * qz) * r;
  const bool rejected = (std::fabs(det) < 1e-12) | (u < -1e-9) | (u > 1.000000001) | (v < -1e-9) |
                        (u + v > 1.000000001);
  if (rejected) return false;
  t = (e2x * qx + e2y * qy + e2z * qz) * r;
  return true;
}

inline bool intersectStored(const std::array<double, 3>& origin,
                            const std::array<double, 3>& direction, const BvhRayTriangle& tri,
                            double& t) {
  return intersectWithEdges(origin, direction, tri.p0[0], tri.p0[1], tri.p0[2], tri.e1[0],
                            tri.e1[1], tri.e1[2], tri.e2[0], tri.e2[1], tri.e2[2], t);
}

double cosineFromEdges(double e1x, double e1y, double e1z, double e2x, double e2y, double e2z,
                       const std::array<double, 3>& direction) {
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

double storedCosine(const BvhRayTriangle& tri, const std::array<double, 3>& direction) {
  return cosineFromEdges(tri.e1[0], tri.e1[1], tri.e1[2], tri.e2[0], tri.e2[1], tri.e2[2],
                         direction);
}

// The depth-first walk every query shares. A node's children are tested together when the node
// is taken from the stack, and only those the ray enters are pushed, left before right, so the
// entered nodes are taken in the order of a walk that pushed both and tested each when taken.
// `take(tNear)` decides, when an entered node is taken, whether to go on with it; `leaf(first,
// count)` runs a leaf's positions in triangleOrder.
template <bool kNanFree, typename Take, typename Leaf>
inline void walkRayWith(const TriangleBvh& bvh, const RaySetup& ray, Take& take, Leaf& leaf) {
  const BvhNode& root = bvh.nodes[0];
  double rootNear = 0.0;
  if (!enterBox(ray, root.bounds, rootNear)) return;
  // No node is deeper than kMaxDepth, so at most kMaxDepth + 1 entries are ever pending. An entry
  // is a child word of BvhChildPair with the entered box's near t beside it.
  std::uint64_t stack[kStackSize];
  double stackNear[kStackSize];
  int top = 0;
  stack[top] = root.count == 0 ? 0u : (root.first | static_cast<std::uint64_t>(root.count) << 32);
  stackNear[top++] = rootNear;
  while (top > 0) {
    --top;
    const std::uint64_t node = stack[top];
    if (!take(stackNear[top])) continue;
    const auto ref = static_cast<std::uint32_t>(node);
    const auto count = static_cast<std::uint32_t>(node >> 32);
    if (count != 0) {
      leaf(ref, count);
      continue;
    }
    const BvhChildPair& pair = bvh.childPairs[ref];
    double near0 = 0.0;
    double near1 = 0.0;
    const bool enter0 = enterChild<kNanFree>(ray, pair, 0, near0);
    const bool enter1 = enterChild<kNanFree>(ray, pair, 1, near1);
    if (enter0 && top <= kLastPushAt) {
      stack[top] = pair.child[0];
      stackNear[top++] = near0;
    }
    if (enter1 && top <= kLastPushAt) {
      stack[top] = pair.child[1];
      stackNear[top++] = near1;
    }
  }
}

template <typename Take, typename Leaf>
inline void walkRay(const TriangleBvh& bvh, const RaySetup& ray, Take take, Leaf leaf) {
  if (ray.finite && bvh.finitePlanes) {
    walkRayWith<true>(bvh, ray, take, leaf);
  } else {
    walkRayWith<false>(bvh, ray, take, leaf);
  }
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
  childPairs.clear();
  rayTriangles.clear();
  finitePlanes = true;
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

  // Every left child sits at an odd index (the root is node 0 and children come in twos).
  finitePlanes = true;
  childPairs.assign((nodes.size() - 1) / 2, BvhChildPair{});
  for (const BvhNode& node : nodes) {
    if (node.count != 0) continue;
    BvhChildPair& pair = childPairs[(node.left - 1) / 2];
    for (std::size_t c = 0; c < 2; ++c) {
      const BvhNode& child = nodes[node.left + c];
      for (std::size_t a = 0; a < 3; ++a) {
        pair.planes[0][a][c] = std::min(child.bounds.min[a], child.bounds.max[a]);
        pair.planes[1][a][c] = std::max(child.bounds.min[a], child.bounds.max[a]);
      }
      for (std::size_t a = 0; a < 3; ++a) {
        finitePlanes = finitePlanes && std::isfinite(pair.planes[0][a][c]) &&
                       std::isfinite(pair.planes[1][a][c]);
      }
      const std::uint32_t ref = child.count != 0 ? child.first : (child.left - 1) / 2;
      pair.child[c] = ref | static_cast<std::uint64_t>(child.count) << 32;
    }
  }
  rayTriangles.reserve(faceCount);  // filled once, not cleared first
  for (std::size_t i = 0; i < faceCount; ++i) {
    const Face& face = meshFaces[triangleOrder[i]];
    const Point3& p0 = meshPoints[face.a];
    const Point3& p1 = meshPoints[face.b];
    const Point3& p2 = meshPoints[face.c];
    rayTriangles.push_back({{p0.x, p0.y, p0.z},
                            {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z},
                            {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z}});
  }
  std::vector<std::array<double, 3>>().swap(centroids);
  std::vector<std::array<double, 3>>().swap(triangleMin);
  std::vector<std::array<double, 3>>().swap(triangleMax);
}

void TriangleBvh::raycastAll(const std::array<double, 3>& origin,
                             const std::array<double, 3>& direction, std::vector<RayHit>& hits,
                             RayQueryCounters* counters) const {
  hits.clear();
  if (nodes.empty()) return;
  const RaySetup ray = setupRay(origin, direction);
  walkRay(
      *this, ray,
      [counters](double) {
        if (counters != nullptr) ++counters->nodeVisits;
        return true;
      },
      [&](std::uint32_t first, std::uint32_t count) {
        for (std::uint32_t i = first; i < first + count; ++i) {
          const BvhRayTriangle& tri = rayTriangles[i];
          if (counters != nullptr) ++counters->triangleTests;
          double t = 0.0;
          if (intersectStored(origin, direction, tri, t) && t >= 0.0) {
            hits.push_back({t, triangleOrder[i], storedCosine(tri, direction)});
          }
        }
      });
  sortRayHits(hits);
}

bool TriangleBvh::raycastNearest(const std::array<double, 3>& origin,
                                 const std::array<double, 3>& direction, double minimumT,
                                 std::uint64_t excludedFace, std::uint64_t faceLimit,
                                 RayHit& nearest) const {
  if (nodes.empty()) return false;
  const RaySetup ray = setupRay(origin, direction);
  // The same walk as raycastAll, node for node: which nodes it enters does not depend on the hits
  // found so far, so the hits met are raycastAll's, and the least of them by (t, face) is the
  // first of its sorted list that passes the same filter.
  bool found = false;
  double bestT = 0.0;
  std::uint64_t bestFace = 0;
  std::uint32_t bestAt = 0;
  walkRay(
      *this, ray, [](double) { return true; },
      [&](std::uint32_t first, std::uint32_t count) {
        for (std::uint32_t i = first; i < first + count; ++i) {
          const std::uint32_t f = triangleOrder[i];
          if (f == excludedFace || f >= faceLimit) continue;
          double t = 0.0;
          if (!intersectStored(origin, direction, rayTriangles[i], t) || !(t >= 0.0) ||
              t < minimumT) {
            continue;
          }
          if (!found || t < bestT || (t == bestT && f < bestFace)) {
            found = true;
            bestT = t;
            bestFace = f;
            bestAt = i;
          }
        }
      });
  if (!found) return false;
  nearest = {bestT, bestFace, storedCosine(rayTriangles[bestAt], direction)};
  return true;
}

double TriangleBvh::raycastFirst(const std::array<double, 3>& origin,
                                 const std::array<double, 3>& direction, std::uint64_t excludedFace,
                                 double minimumT, std::uint64_t* face,
                                 RayQueryCounters* counters) const {
  if (face != nullptr) *face = kNoHitFace;
  if (nodes.empty()) return -1.0;
  const RaySetup ray = setupRay(origin, direction);
  double bestT = kInf;
  std::uint64_t bestFace = kNoHitFace;
  walkRay(
      *this, ray,
      [&](double tNear) {
        // The hit so far is tested when the node is taken, as bestT is lowered in between.
        if (!(tNear <= bestT)) return false;
        if (counters != nullptr) ++counters->nodeVisits;
        return true;
      },
      [&](std::uint32_t first, std::uint32_t count) {
        for (std::uint32_t i = first; i < first + count; ++i) {
          const std::uint32_t f = triangleOrder[i];
          if (f == excludedFace) continue;
          if (counters != nullptr) ++counters->triangleTests;
          double t = 0.0;
          if (intersectStored(origin, direction, rayTriangles[i], t) && t > minimumT && t < bestT) {
            bestT = t;
            bestFace = f;
          }
        }
      });
  if (!std::isfinite(bestT)) return -1.0;
  if (face != nullptr) *face = bestFace;
  return bestT;
}

bool intersectRayTriangle(const std::array<double, 3>& origin,
                          const std::array<double, 3>& direction, const Point3& p0,
                          const Point3& p1, const Point3& p2, double& t) {
  return intersectWithEdges(origin, direction, p0.x, p0.y, p0.z, p1.x - p0.x, p1.y - p0.y,
                            p1.z - p0.z, p2.x - p0.x, p2.y - p0.y, p2.z - p0.z, t);
}

void sortRayHits(std::vector<RayHit>& hits) {
  std::sort(hits.begin(), hits.end(), [](const RayHit& lhs, const RayHit& rhs) {
    return lhs.t < rhs.t || (lhs.t == rhs.t && lhs.face < rhs.face);
  });
}

}  // namespace veltis
