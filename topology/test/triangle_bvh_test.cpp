#include "topology/triangle_bvh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "testing/mesh_fixtures.h"

namespace veltis {
namespace {

using Vec = std::array<double, 3>;

// The structure every build must have: a permutation in triangleOrder, leaves of 1 to 8
// triangles below the depth limit, right = left + 1, bounds that hold their triangles.
struct TreeShape {
  std::uint32_t leaves = 0;
  std::uint32_t deepest = 0;
};

void checkNode(const TriangleBvh& bvh, std::uint32_t n, std::uint32_t depth, TreeShape& shape,
               std::vector<int>& seen) {
  ASSERT_LT(n, bvh.nodes.size());
  const BvhNode& node = bvh.nodes[n];
  shape.deepest = std::max(shape.deepest, depth);
  ASSERT_LE(depth, TriangleBvh::kMaxDepth);
  if (node.count == 0) {
    EXPECT_EQ(node.first, 0u);
    ASSERT_LT(node.left + 1, bvh.nodes.size());
    for (const std::uint32_t child : {node.left, node.left + 1}) {
      for (int a = 0; a < 3; ++a) {
        EXPECT_LE(node.bounds.min[a], bvh.nodes[child].bounds.min[a]);
        EXPECT_GE(node.bounds.max[a], bvh.nodes[child].bounds.max[a]);
      }
      checkNode(bvh, child, depth + 1, shape, seen);
    }
    return;
  }
  ++shape.leaves;
  if (depth < TriangleBvh::kMaxDepth) {
    EXPECT_LE(node.count, 8u);
  }
  for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
    const std::uint32_t f = bvh.triangleOrder[i];
    ++seen[f];
    const Face& face = (*bvh.faces)[f];
    for (const std::uint64_t corner : {face.a, face.b, face.c}) {
      const Point3& p = (*bvh.points)[static_cast<std::size_t>(corner)];
      const double c[3] = {p.x, p.y, p.z};
      for (int a = 0; a < 3; ++a) {
        EXPECT_LE(node.bounds.min[a], c[a]);
        EXPECT_GE(node.bounds.max[a], c[a]);
      }
    }
  }
}

TreeShape expectValidTree(const TriangleBvh& bvh) {
  TreeShape shape;
  std::vector<int> seen(bvh.faces->size(), 0);
  if (bvh.nodes.empty()) return shape;
  checkNode(bvh, 0, 0, shape, seen);
  for (std::size_t f = 0; f < seen.size(); ++f) EXPECT_EQ(seen[f], 1) << "face " << f;
  return shape;
}

// Small triangles whose centroids sit at the given points.
Mesh trianglesAt(const std::vector<Point3>& centres, double size = 0.01) {
  Mesh mesh;
  for (const Point3& c : centres) {
    const std::uint64_t base = mesh.points.size();
    mesh.points.push_back({c.x - size, c.y - size, c.z});
    mesh.points.push_back({c.x + 2 * size, c.y - size, c.z});
    mesh.points.push_back({c.x - size, c.y + 2 * size, c.z});
    mesh.faces.push_back({base, base + 1, base + 2});
  }
  return mesh;
}

TEST(TriangleBvh, LeafSizeAndFirstSplit) {
  std::vector<Point3> centres;
  for (int i = 0; i < 9; ++i) centres.push_back({static_cast<double>(i), 0, 0});
  const Mesh nine = trianglesAt(centres);
  centres.pop_back();
  const Mesh eight = trianglesAt(centres);

  TriangleBvh bvh;
  bvh.build(eight.points, eight.faces);
  ASSERT_EQ(bvh.nodes.size(), 1u);
  EXPECT_EQ(bvh.nodes[0].count, 8u);
  EXPECT_EQ(bvh.nodes[0].first, 0u);

  bvh.build(nine.points, nine.faces);
  ASSERT_EQ(bvh.nodes.size(), 3u);
  EXPECT_EQ(bvh.nodes[0].count, 0u);
  EXPECT_EQ(bvh.nodes[0].left, 1u);
  EXPECT_EQ(bvh.nodes[1].count, 4u);
  EXPECT_EQ(bvh.nodes[2].count, 5u);
  EXPECT_EQ(bvh.nodes[2].first, 4u);
  std::vector<std::uint32_t> left(bvh.triangleOrder.begin(), bvh.triangleOrder.begin() + 4);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(bvh.nodes[0].bounds.min[0], -0.01);
  EXPECT_EQ(bvh.nodes[0].bounds.max[0], 8.02);
  expectValidTree(bvh);
}

TEST(TriangleBvh, SplitAxisTiesGoToTheLaterAxis) {
  // Nine triangles on a diagonal: x and y rank the centroids in opposite orders, so the first
  // four positions tell the split axis.
  const struct {
    const char* name;
    double zStep;
    std::size_t axis;
  } cases[] = {{"ex = ey > ez splits on y", 0.5, 1}, {"ex = ey = ez splits on z", 1.0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Point3> centres;
    for (int i = 0; i < 9; ++i) {
      const double k = static_cast<double>(i);
      // x rises, y falls, z rises with the step of the case; the z order differs from x by
      // swapping the first two.
      const double zRank = i == 0 ? 1.0 : (i == 1 ? 0.0 : k);
      centres.push_back({k, 8.0 - k, zRank * c.zStep});
    }
    Mesh mesh = trianglesAt(centres, 0.0);
    // Zero-size triangles keep the extents exact: ex = ey = 8, ez = 8 * zStep.
    TriangleBvh bvh;
    bvh.build(mesh.points, mesh.faces);
    ASSERT_EQ(bvh.nodes.size(), 3u);
    const double ex = bvh.nodes[0].bounds.max[0] - bvh.nodes[0].bounds.min[0];
    const double ey = bvh.nodes[0].bounds.max[1] - bvh.nodes[0].bounds.min[1];
    const double ez = bvh.nodes[0].bounds.max[2] - bvh.nodes[0].bounds.min[2];
    ASSERT_EQ(ex, ey);
    if (c.axis == 2) {
      ASSERT_EQ(ey, ez);
    } else {
      ASSERT_GT(ey, ez);
    }
    std::vector<std::uint32_t> left(bvh.triangleOrder.begin(), bvh.triangleOrder.begin() + 4);
    std::sort(left.begin(), left.end());
    const std::vector<std::uint32_t> byY = {5, 6, 7, 8};
    const std::vector<std::uint32_t> byZ = {0, 1, 2, 3};
    EXPECT_EQ(left, c.axis == 1 ? byY : byZ);
  }
}

TEST(TriangleBvh, EqualCentroidsSplitByFaceIndexAndDepthStaysBounded) {
  // Every centroid equal: the selection falls back on face order, and the tree is still balanced.
  std::vector<Point3> centres(5000, Point3{1, 1, 1});
  const Mesh mesh = trianglesAt(centres);
  TriangleBvh bvh;
  bvh.build(mesh.points, mesh.faces);
  const TreeShape shape = expectValidTree(bvh);
  EXPECT_LE(shape.deepest, 10u);
  for (std::uint32_t i = 0; i < bvh.nodes[bvh.nodes[0].left].count; ++i) {
    EXPECT_LT(bvh.triangleOrder[i], 2500u);
  }
  // A second build gives the identical tree.
  TriangleBvh again;
  again.build(mesh.points, mesh.faces);
  EXPECT_EQ(again.triangleOrder, bvh.triangleOrder);
}

TEST(TriangleBvh, RebuildReplacesEverything) {
  const Mesh ring = testing::ringMesh();
  const Mesh cube = testing::cubeMesh();
  TriangleBvh bvh;
  bvh.build(ring.points, ring.faces);
  bvh.build(cube.points, cube.faces);
  EXPECT_EQ(bvh.faces, &cube.faces);
  EXPECT_EQ(bvh.triangleOrder.size(), 12u);
  EXPECT_EQ(bvh.rayTriangles.size(), 12u);
  EXPECT_TRUE(bvh.centroids.empty());  // the build's working arrays are released
  expectValidTree(bvh);
  const Mesh empty;
  bvh.build(empty.points, empty.faces);
  EXPECT_TRUE(bvh.nodes.empty());
  EXPECT_TRUE(bvh.triangleOrder.empty());
  EXPECT_TRUE(bvh.triangleMin.empty());
}

TEST(RayQueries, MeshWithoutFaces) {
  const Mesh empty;
  TriangleBvh bvh;
  bvh.build(empty.points, empty.faces);
  std::vector<RayHit> hits = {{1.0, 2, 0.5}};
  bvh.raycastAll({0, 0, 0}, {0, 0, 1}, hits);
  EXPECT_TRUE(hits.empty());
  std::uint64_t face = 7;
  EXPECT_EQ(bvh.raycastFirst({0, 0, 0}, {0, 0, 1}, kNoHitFace, 0.0, &face), -1.0);
  EXPECT_EQ(face, 0xFFFFFFFFFFFFFFFFull);
  TriangleBvh neverBuilt;
  EXPECT_EQ(neverBuilt.raycastFirst({0, 0, 0}, {0, 0, 1}, kNoHitFace, 0.0), -1.0);
}

TEST(RayQueries, EdgeCases) {
  // Two coplanar triangles at z = 1 sharing the edge x = y; one tilted far face at z = 5.
  const Mesh mesh = {
      {{0, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}, {-1, -1, 5}, {3, -1, 5}, {1, 3, 6}},
      {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}}};
  TriangleBvh bvh;
  bvh.build(mesh.points, mesh.faces);
  std::vector<RayHit> hits;

  // Through the shared edge, along +z (zero x and y components): one hit per face of equal t.
  bvh.raycastAll({1, 1, 0}, {0, 0, 1}, hits);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].t, 1.0);
  EXPECT_EQ(hits[1].t, 1.0);
  EXPECT_EQ(hits[0].face, 0u);
  EXPECT_EQ(hits[1].face, 1u);
  EXPECT_EQ(hits[0].cosine, 1.0);
  EXPECT_EQ(hits[2].face, 2u);
  EXPECT_GT(hits[2].t, 4.0);

  // Non-unit direction: t in multiples of its length, cosine scaled by it.
  bvh.raycastAll({0.5, 1.5, 0}, {0, 0, 2}, hits);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].t, 0.5);
  EXPECT_EQ(hits[0].face, 1u);
  EXPECT_EQ(hits[0].cosine, 2.0);

  // Behind the origin: not reported.
  bvh.raycastAll({0.5, 1.5, 2}, {0, 0, 1}, hits);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].face, 2u);
  bvh.raycastAll({0.5, 1.5, 2}, {0, 0, -1}, hits);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].face, 1u);
  EXPECT_EQ(hits[0].cosine, -1.0);

  // A ray starting on face 1: raycastAll reports t = 0, raycastFirst with minimumT 0 does not.
  bvh.raycastAll({0.5, 1.5, 1}, {0, 0, 1}, hits);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].t, 0.0);
  std::uint64_t face = 0;
  const double t = bvh.raycastFirst({0.5, 1.5, 1}, {0, 0, 1}, kNoHitFace, 0.0, &face);
  EXPECT_EQ(face, 2u);
  EXPECT_GT(t, 3.0);
  // Excluding the start face finds the next face, not the start face.
  EXPECT_EQ(bvh.raycastFirst({0.5, 1.5, 1}, {0, 0, 1}, 1, 0.0, &face), t);
  EXPECT_EQ(face, 2u);
  // The nearest hit, and the next one beyond a minimum distance.
  EXPECT_EQ(bvh.raycastFirst({0.5, 1.5, 0}, {0, 0, 1}, kNoHitFace, 0.0, &face), 1.0);
  EXPECT_EQ(face, 1u);
  EXPECT_GT(bvh.raycastFirst({0.5, 1.5, 0}, {0, 0, 1}, kNoHitFace, 1.0, &face), 4.0);
  EXPECT_EQ(face, 2u);
  EXPECT_EQ(bvh.raycastFirst({0.5, 1.5, 0}, {0, 0, 1}, 2, 1.0, &face), -1.0);
  EXPECT_EQ(face, kNoHitFace);
  EXPECT_EQ(bvh.raycastFirst({0.5, 1.5, 0}, {0, 0, 1}, 2, 1.0), -1.0);

  // Parallel to the plane of faces 0 and 1, in that plane: never a hit.
  bvh.raycastAll({-1, 1, 1}, {1, 0, 0}, hits);
  EXPECT_TRUE(hits.empty());
  double tParallel = 0.0;
  EXPECT_FALSE(intersectRayTriangle({-1, 1, 1}, {1, 0, 0}, mesh.points[0], mesh.points[1],
                                    mesh.points[2], tParallel));
  EXPECT_FALSE(intersectRayTriangle({-1, 1, 1}, {1, 1e-13, 0}, mesh.points[0], mesh.points[1],
                                    mesh.points[2], tParallel));
}

TEST(RayQueries, ZeroComponentOnABoxPlane) {
  // The ray starts on the plane x = 0 that bounds the leaf of face 0, with a zero x component:
  // that slab must stay finite (0 times a huge reciprocal, not 0 times infinity).
  std::vector<Point3> far;
  for (int i = 0; i < 8; ++i) far.push_back({100.0 + i, 0, 0});
  Mesh mesh = trianglesAt(far);
  mesh.points.push_back({0, 0, 1});
  mesh.points.push_back({2, 2, 1});
  mesh.points.push_back({0, 2, 1});
  mesh.faces.insert(mesh.faces.begin(), Face{24, 25, 26});
  TriangleBvh bvh;
  bvh.build(mesh.points, mesh.faces);
  ASSERT_EQ(bvh.nodes.size(), 3u);
  ASSERT_EQ(bvh.nodes[1].bounds.min[0], 0.0);
  std::vector<RayHit> hits;
  bvh.raycastAll({0, 1.5, 0}, {0, 0, 1}, hits);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].face, 0u);
  EXPECT_EQ(hits[0].t, 1.0);
  EXPECT_EQ(bvh.raycastFirst({0, 1.5, 0}, {0, 0, 1}, kNoHitFace, 0.0), 1.0);
}

TEST(RayQueries, IntersectRayTriangleToleranceAndSign) {
  const Point3 p0 = {0, 0, 0}, p1 = {1, 0, 0}, p2 = {0, 1, 0};
  double t = 0.0;
  EXPECT_TRUE(intersectRayTriangle({0.25, 0.25, 2}, {0, 0, 1}, p0, p1, p2, t));
  EXPECT_EQ(t, -2.0);  // behind the origin, still a hit of the triangle test
  EXPECT_TRUE(intersectRayTriangle({-5e-10, 0.5, 1}, {0, 0, -1}, p0, p1, p2, t));
  EXPECT_FALSE(intersectRayTriangle({-2e-9, 0.5, 1}, {0, 0, -1}, p0, p1, p2, t));
  EXPECT_TRUE(intersectRayTriangle({0.5, 0.5 + 5e-10, 1}, {0, 0, -1}, p0, p1, p2, t));
  EXPECT_FALSE(intersectRayTriangle({0.5, 0.5 + 2e-9, 1}, {0, 0, -1}, p0, p1, p2, t));
}

TEST(RayQueries, SortRayHitsOrdersEqualTByFace) {
  std::vector<RayHit> hits = {{2.0, 5, 0}, {1.0, 9, 0}, {1.0, 3, 0}, {0.5, 7, 0}, {1.0, 4, 0}};
  sortRayHits(hits);
  const std::vector<std::uint64_t> faces = {7, 3, 4, 9, 5};
  for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].face, faces[i]);
}

TEST(RayQueries, ClosedFixturesGiveEvenHitCounts) {
  const Mesh ring = testing::ringMesh();
  TriangleBvh bvh;
  bvh.build(ring.points, ring.faces);
  std::vector<RayHit> hits;
  // Through the wall of the ring along x at mid height: enters and leaves twice.
  bvh.raycastAll({-5, 15.7, 5.3}, {1, 0, 0}, hits);
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[0].t, 5.0);
  EXPECT_LT(hits[0].cosine, 0.0);
  EXPECT_GT(hits[1].cosine, 0.0);
  EXPECT_EQ(hits[1].t, 15.0);
  EXPECT_EQ(hits[2].t, 25.0);
  EXPECT_EQ(hits[3].t, 35.0);
  // Down the hole: nothing.
  bvh.raycastAll({15, 15, 20}, {0, 0, -1}, hits);
  EXPECT_TRUE(hits.empty());
}

// The walk the queries had before the tree kept a copy of itself for rays: every node's own box
// tested when the node is popped, both children pushed, the triangle test on the mesh's corners.
// The queries must give its hits, distances, faces, cosines and counters bit for bit.
namespace reference {

struct Ray {
  Vec origin;
  Vec inverse;
};

Ray setup(const Vec& origin, const Vec& direction) {
  Ray ray{origin, {}};
  for (std::size_t a = 0; a < 3; ++a) {
    ray.inverse[a] = direction[a] != 0.0 ? 1.0 / direction[a] : 9.999999999999999e299;
  }
  return ray;
}

bool enterBox(const Ray& ray, const Box& box, double& tNear) {
  const double x1 = (box.min[0] - ray.origin[0]) * ray.inverse[0];
  const double x2 = (box.max[0] - ray.origin[0]) * ray.inverse[0];
  const double y1 = (box.min[1] - ray.origin[1]) * ray.inverse[1];
  const double y2 = (box.max[1] - ray.origin[1]) * ray.inverse[1];
  const double z1 = (box.min[2] - ray.origin[2]) * ray.inverse[2];
  const double z2 = (box.max[2] - ray.origin[2]) * ray.inverse[2];
  const bool anyNan = (x1 != x1) | (x2 != x2) | (y1 != y1) | (y2 != y2) | (z1 != z1) | (z2 != z2);
  const double nearT = std::max(std::max(std::min(x1, x2), std::min(y1, y2)), std::min(z1, z2));
  const double farT = std::min(std::min(std::max(x1, x2), std::max(y1, y2)), std::max(z1, z2));
  tNear = nearT;
  return !anyNan && !(farT < std::max(nearT, 0.0));
}

double faceCosine(const Point3& p0, const Point3& p1, const Point3& p2, const Vec& d) {
  const double e1x = p1.x - p0.x, e1y = p1.y - p0.y, e1z = p1.z - p0.z;
  const double e2x = p2.x - p0.x, e2y = p2.y - p0.y, e2z = p2.z - p0.z;
  const double nx = e1y * e2z - e1z * e2y;
  const double ny = e1z * e2x - e1x * e2z;
  const double nz = e1x * e2y - e1y * e2x;
  const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
  const bool positive = len > 0.0;
  const double qx = positive ? nx / len : 0.0;
  const double qy = positive ? ny / len : 0.0;
  const double qz = positive ? nz / len : 0.0;
  return qx * d[0] + qy * d[1] + qz * d[2];
}

// Calls hit(face, t, p0, p1, p2) for every triangle test of the walk; `take(tNear)` may skip an
// entered node when it is popped.
template <typename Take, typename Hit>
void walk(const TriangleBvh& bvh, const Vec& origin, const Vec& direction,
          RayQueryCounters* counters, Take take, Hit hit) {
  if (bvh.nodes.empty()) return;
  const Ray ray = setup(origin, direction);
  std::vector<std::uint32_t> stack = {0};
  while (!stack.empty()) {
    const BvhNode& node = bvh.nodes[stack.back()];
    stack.pop_back();
    double tNear = 0.0;
    if (!enterBox(ray, node.bounds, tNear) || !take(tNear)) continue;
    if (counters != nullptr) ++counters->nodeVisits;
    if (node.count == 0) {
      stack.push_back(node.left);
      stack.push_back(node.left + 1);
      continue;
    }
    for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
      const std::uint32_t f = bvh.triangleOrder[i];
      const Face& face = (*bvh.faces)[f];
      hit(f, (*bvh.points)[face.a], (*bvh.points)[face.b], (*bvh.points)[face.c]);
    }
  }
}

void raycastAll(const TriangleBvh& bvh, const Vec& origin, const Vec& direction,
                std::vector<RayHit>& hits, RayQueryCounters* counters) {
  hits.clear();
  walk(
      bvh, origin, direction, counters, [](double) { return true; },
      [&](std::uint32_t f, const Point3& p0, const Point3& p1, const Point3& p2) {
        if (counters != nullptr) ++counters->triangleTests;
        double t = 0.0;
        if (intersectRayTriangle(origin, direction, p0, p1, p2, t) && t >= 0.0) {
          hits.push_back({t, f, faceCosine(p0, p1, p2, direction)});
        }
      });
  sortRayHits(hits);
}

bool raycastNearest(const TriangleBvh& bvh, const Vec& origin, const Vec& direction,
                    double minimumT, std::uint64_t excluded, std::uint64_t faceLimit,
                    RayHit& nearest) {
  bool found = false;
  walk(
      bvh, origin, direction, nullptr, [](double) { return true; },
      [&](std::uint32_t f, const Point3& p0, const Point3& p1, const Point3& p2) {
        if (f == excluded || f >= faceLimit) return;
        double t = 0.0;
        if (!intersectRayTriangle(origin, direction, p0, p1, p2, t) || !(t >= 0.0) ||
            t < minimumT) {
          return;
        }
        if (!found || t < nearest.t || (t == nearest.t && f < nearest.face)) {
          found = true;
          nearest = {t, f, faceCosine(p0, p1, p2, direction)};
        }
      });
  return found;
}

double raycastFirst(const TriangleBvh& bvh, const Vec& origin, const Vec& direction,
                    std::uint64_t excluded, double minimumT, std::uint64_t& face,
                    RayQueryCounters* counters) {
  double bestT = std::numeric_limits<double>::infinity();
  face = kNoHitFace;
  walk(
      bvh, origin, direction, counters, [&](double tNear) { return tNear <= bestT; },
      [&](std::uint32_t f, const Point3& p0, const Point3& p1, const Point3& p2) {
        if (f == excluded) return;
        if (counters != nullptr) ++counters->triangleTests;
        double t = 0.0;
        if (intersectRayTriangle(origin, direction, p0, p1, p2, t) && t > minimumT && t < bestT) {
          bestT = t;
          face = f;
        }
      });
  if (!std::isfinite(bestT)) {
    face = kNoHitFace;
    return -1.0;
  }
  return bestT;
}

}  // namespace reference

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every query on one ray against the reference walk; the floors and excluded faces are taken
// from the ray's own hits, so ties at a floor and excluded faces at equal t are met.
void expectSameAsReference(const TriangleBvh& bvh, const Vec& origin, const Vec& direction,
                           std::mt19937_64& rng) {
  std::vector<RayHit> expected;
  std::vector<RayHit> hits;
  RayQueryCounters expectedCounters;
  RayQueryCounters counters;
  reference::raycastAll(bvh, origin, direction, expected, &expectedCounters);
  bvh.raycastAll(origin, direction, hits, &counters);
  ASSERT_EQ(hits.size(), expected.size());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    ASSERT_TRUE(sameBits(hits[i].t, expected[i].t)) << i;
    ASSERT_EQ(hits[i].face, expected[i].face) << i;
    ASSERT_TRUE(sameBits(hits[i].cosine, expected[i].cosine)) << i;
  }
  EXPECT_EQ(counters.nodeVisits, expectedCounters.nodeVisits);
  EXPECT_EQ(counters.triangleTests, expectedCounters.triangleTests);

  const std::size_t faceCount = bvh.faces->size();
  for (int query = 0; query < 3; ++query) {
    const std::uint64_t excluded =
        expected.empty() || query == 0 ? kNoHitFace : expected[rng() % expected.size()].face;
    const double minimumT =
        expected.empty() || query == 1 ? 0.0 : expected[rng() % expected.size()].t;
    const std::uint64_t faceLimit = query == 2 ? rng() % (faceCount + 1) : faceCount;
    RayHit want{-7.0, 7, 7.0};
    RayHit got = want;
    const bool wantFound =
        reference::raycastNearest(bvh, origin, direction, minimumT, excluded, faceLimit, want);
    ASSERT_EQ(bvh.raycastNearest(origin, direction, minimumT, excluded, faceLimit, got), wantFound);
    if (wantFound) {
      EXPECT_TRUE(sameBits(got.t, want.t));
      EXPECT_EQ(got.face, want.face);
      EXPECT_TRUE(sameBits(got.cosine, want.cosine));
    }
    // The first hit keeps the first face found at the least t: the walk's order shows here.
    std::uint64_t wantFace = 0;
    std::uint64_t gotFace = 0;
    RayQueryCounters firstExpected;
    RayQueryCounters first;
    const double wantT = reference::raycastFirst(bvh, origin, direction, excluded, minimumT,
                                                 wantFace, &firstExpected);
    EXPECT_TRUE(
        sameBits(bvh.raycastFirst(origin, direction, excluded, minimumT, &gotFace, &first), wantT));
    EXPECT_EQ(gotFace, wantFace);
    EXPECT_EQ(first.nodeVisits, firstExpected.nodeVisits);
    EXPECT_EQ(first.triangleTests, firstExpected.triangleTests);
  }
}

// A square lattice plate at z = 0 and a second one at z = 1 (both split on alternating
// diagonals), with a wall of the lattice's spacing at x = 0: faces that share edges and corners
// on lattice points and meet rays at equal t.
Mesh latticePlates(int cells) {
  Mesh mesh;
  const auto plate = [&mesh, cells](auto point) {
    const std::uint64_t base = mesh.points.size();
    for (int j = 0; j <= cells; ++j) {
      for (int i = 0; i <= cells; ++i) mesh.points.push_back(point(i, j));
    }
    const auto at = [base, cells](int i, int j) {
      return base + static_cast<std::uint64_t>(j * (cells + 1) + i);
    };
    for (int j = 0; j < cells; ++j) {
      for (int i = 0; i < cells; ++i) {
        if ((i + j) % 2 == 0) {
          mesh.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
          mesh.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        } else {
          mesh.faces.push_back({at(i, j), at(i + 1, j), at(i, j + 1)});
          mesh.faces.push_back({at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
        }
      }
    }
  };
  const double step = 0.25;
  plate([step](int i, int j) { return Point3{i * step, j * step, 0.0}; });
  plate([step](int i, int j) { return Point3{i * step, j * step, 1.0}; });
  plate([step](int i, int j) { return Point3{0.0, i * step, j * step}; });
  return mesh;
}

TEST(RayQueries, WalkMatchesThePerNodeReference) {
  std::mt19937_64 rng(0x7a1c5);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const auto lattice = [&rng](int range) {
    return 0.25 * static_cast<double>(static_cast<int>(rng() % static_cast<unsigned>(range)));
  };
  Mesh soup;
  for (int i = 0; i < 400; ++i) {
    const std::uint64_t base = soup.points.size();
    for (int k = 0; k < 3; ++k) soup.points.push_back({unit(rng), unit(rng), unit(rng)});
    soup.faces.push_back({base, base + 1, base + 2});
  }
  // Corners at 1e308: differences of box planes and origins overflow to infinity.
  Mesh huge = testing::translatedMesh(testing::uvSphereMesh(1e307, 24, 12), 0.0, 0.0, 9e307);
  Mesh infinite = latticePlates(6);
  infinite.points.push_back({std::numeric_limits<double>::infinity(), 0.0, 0.5});
  infinite.faces.push_back({0, 1, infinite.points.size() - 1});

  const struct {
    const char* name;
    Mesh mesh;
  } meshes[] = {
      {"lattice plates", latticePlates(12)},
      {"sphere", testing::uvSphereMesh(5.0, 40, 21)},
      {"random soup", soup},
      {"coordinates near the largest double", huge},
      {"a corner at infinity", infinite},
  };
  for (const auto& m : meshes) {
    SCOPED_TRACE(m.name);
    const Mesh& mesh = m.mesh;
    TriangleBvh bvh;
    bvh.build(mesh.points, mesh.faces);
    expectValidTree(bvh);
    Box all;
    for (const Point3& p : mesh.points) {
      const double c[3] = {p.x, p.y, p.z};
      for (int a = 0; a < 3; ++a) {
        if (!std::isfinite(c[a])) continue;
        all.min[a] = std::min(all.min[a], c[a]);
        all.max[a] = std::max(all.max[a], c[a]);
      }
    }
    const auto inside = [&](int a, double s) { return all.min[a] + (all.max[a] - all.min[a]) * s; };
    for (int r = 0; r < 1500; ++r) {
      const Face& face = mesh.faces[rng() % mesh.faces.size()];
      const Point3& p0 = mesh.points[face.a];
      const Point3& p1 = mesh.points[face.b];
      const Point3& p2 = mesh.points[face.c];
      const Vec e1 = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
      const Vec e2 = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
      Vec origin = {inside(0, 0.5 * (unit(rng) + 1.0)), inside(1, 0.5 * (unit(rng) + 1.0)),
                    inside(2, 0.5 * (unit(rng) + 1.0))};
      Vec direction = {unit(rng), unit(rng), unit(rng)};
      switch (r % 8) {
        case 0:  // from a face's centroid along its normal, either way: the thickness rays
          origin = {((p0.x + p1.x) + p2.x) / 3.0, ((p0.y + p1.y) + p2.y) / 3.0,
                    ((p0.z + p1.z) + p2.z) / 3.0};
          direction = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                       e1[0] * e2[1] - e1[1] * e2[0]};
          if (rng() % 2 == 0) direction = {-direction[0], -direction[1], -direction[2]};
          break;
        case 1:  // along a face, from a point of its first edge: a grazing ray in its plane
          origin = {p0.x + e1[0] * 0.5, p0.y + e1[1] * 0.5, p0.z + e1[2] * 0.5};
          direction = rng() % 2 == 0 ? e2 : e1;
          break;
        case 2:  // through a corner of the face
          direction = {p0.x - origin[0], p0.y - origin[1], p0.z - origin[2]};
          break;
        case 3:  // from a lattice point along an axis (zero components, ties at equal t)
          origin = {lattice(14) - 0.125, lattice(14), lattice(6) - 0.5};
          direction = {0.0, 0.0, 0.0};
          direction[rng() % 3] = rng() % 2 == 0 ? -1.0 : 1.0;
          break;
        case 4:  // from a lattice point towards another lattice point
          origin = {lattice(14), lattice(14), lattice(8) - 0.5};
          direction = {lattice(14) - origin[0], lattice(14) - origin[1], 1.0 - origin[2]};
          break;
        case 5: {
          // From a lattice point, on box planes, with a component too small for a finite
          // reciprocal or an infinite one: slabs of 0 times infinity.
          origin = {lattice(14), lattice(14), lattice(6) - 0.5};
          const double odd[] = {4e-320, -4e-320, -0.0, std::numeric_limits<double>::infinity()};
          direction[rng() % 3] = odd[rng() % 4];
          break;
        }
        case 6:  // a far origin and a long direction
          for (double& c : origin) c *= 1e6;
          for (double& c : direction) c *= 1e5;
          break;
        default:
          break;
      }
      if (direction[0] == 0.0 && direction[1] == 0.0 && direction[2] == 0.0) continue;
      SCOPED_TRACE("ray " + std::to_string(r));
      expectSameAsReference(bvh, origin, direction, rng);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Random soups with coplanar neighbours, shared edges and slivers, random rays including zero
// direction components and non-unit lengths, against brute force over every face.
TEST(RayQueries, RandomizedCrossCheckAgainstBruteForce) {
  std::mt19937_64 rng(0x5eed1234);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> faceCountDist(1, 300);
  std::size_t rays = 0;
  std::size_t hitsSeen = 0;
  std::vector<RayHit> hits;
  for (int soup = 0; soup < 60; ++soup) {
    Mesh mesh;
    // Edges that rays are aimed at. An axis-aligned edge on the rim of a flat box is left out:
    // there the exact slab test and the tolerant triangle test may disagree by a rounding.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> aimEdges;
    const int faceTarget = faceCountDist(rng);
    const double scale = std::pow(10.0, unit(rng) * 2.0);
    auto randomPoint = [&]() {
      return Point3{unit(rng) * scale, unit(rng) * scale, unit(rng) * scale};
    };
    while (static_cast<int>(mesh.faces.size()) < faceTarget) {
      const std::uint64_t base = mesh.points.size();
      const int kind = static_cast<int>(rng() % 4);
      if (kind == 0) {
        // A free triangle.
        for (int k = 0; k < 3; ++k) mesh.points.push_back(randomPoint());
        mesh.faces.push_back({base, base + 1, base + 2});
        aimEdges.push_back({base, base + 1});
      } else if (kind == 1 && base >= 2) {
        // A neighbour on an existing edge of the last face.
        const Face last = mesh.faces.back();
        mesh.points.push_back(randomPoint());
        mesh.faces.push_back({last.b, last.a, base});
        aimEdges.push_back({last.a, last.b});
      } else if (kind == 2) {
        // Coplanar neighbours in an axis plane, sharing the diagonal.
        const Point3 o = randomPoint();
        const double w = scale * (0.05 + 0.2 * (unit(rng) + 1.0));
        mesh.points.push_back(o);
        mesh.points.push_back({o.x + w, o.y, o.z});
        mesh.points.push_back({o.x + w, o.y + w, o.z});
        mesh.points.push_back({o.x, o.y + w, o.z});
        mesh.faces.push_back({base, base + 1, base + 2});
        mesh.faces.push_back({base, base + 2, base + 3});
        aimEdges.push_back({base, base + 2});
      } else {
        // A sliver.
        const Point3 a = randomPoint();
        const Point3 b = randomPoint();
        const double f = 0.5 + 0.5 * unit(rng);
        mesh.points.push_back(a);
        mesh.points.push_back(b);
        mesh.points.push_back(
            {a.x + (b.x - a.x) * f + scale * 1e-7, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f});
        mesh.faces.push_back({base, base + 1, base + 2});
        aimEdges.push_back({base, base + 2});
      }
    }
    TriangleBvh bvh;
    bvh.build(mesh.points, mesh.faces);
    expectValidTree(bvh);

    for (int r = 0; r < 200; ++r, ++rays) {
      const Vec origin = {unit(rng) * scale * 1.5, unit(rng) * scale * 1.5,
                          unit(rng) * scale * 1.5};
      Vec direction = {unit(rng), unit(rng), unit(rng)};
      const int shape = static_cast<int>(rng() % 6);
      if (shape == 0) direction[rng() % 3] = 0.0;
      if (shape == 1) {
        direction = {0.0, 0.0, 0.0};
        direction[rng() % 3] = unit(rng) < 0 ? -1.0 : 1.0;
      }
      if (shape == 2) {
        // Aimed at a point of a shared or sliver edge.
        const auto& edge = aimEdges[rng() % aimEdges.size()];
        const Point3& a = mesh.points[edge.first];
        const Point3& b = mesh.points[edge.second];
        const double s = 0.5 * (unit(rng) + 1.0);
        direction = {a.x + (b.x - a.x) * s - origin[0], a.y + (b.y - a.y) * s - origin[1],
                     a.z + (b.z - a.z) * s - origin[2]};
      }
      if (shape == 3) {
        const double length = std::pow(10.0, unit(rng) * 3.0);
        for (double& d : direction) d *= length;
      }
      if (direction[0] == 0.0 && direction[1] == 0.0 && direction[2] == 0.0) continue;

      std::vector<RayHit> expected;
      for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const Face& face = mesh.faces[f];
        double t = 0.0;
        if (intersectRayTriangle(origin, direction, mesh.points[face.a], mesh.points[face.b],
                                 mesh.points[face.c], t) &&
            t >= 0.0) {
          expected.push_back({t, f, 0.0});
        }
      }
      sortRayHits(expected);
      bvh.raycastAll(origin, direction, hits);
      ASSERT_EQ(hits.size(), expected.size()) << "soup " << soup << " ray " << r;
      for (std::size_t i = 0; i < hits.size(); ++i) {
        ASSERT_EQ(hits[i].t, expected[i].t) << "soup " << soup << " ray " << r;
        ASSERT_EQ(hits[i].face, expected[i].face) << "soup " << soup << " ray " << r;
      }
      hitsSeen += hits.size();

      const std::uint64_t excluded = (rng() % 3 == 0 || expected.empty())
                                         ? kNoHitFace
                                         : expected[rng() % expected.size()].face;
      const double minimumT =
          rng() % 2 == 0 || expected.empty() ? 0.0 : expected[rng() % expected.size()].t;
      double bestT = -1.0;
      for (const RayHit& h : expected) {
        if (h.face != excluded && h.t > minimumT) {
          bestT = h.t;
          break;
        }
      }
      std::uint64_t face = 0;
      const double t = bvh.raycastFirst(origin, direction, excluded, minimumT, &face);
      ASSERT_EQ(t, bestT) << "soup " << soup << " ray " << r;
      if (bestT < 0) {
        EXPECT_EQ(face, kNoHitFace);
      } else {
        // Among faces of equal t any may come first; it must be one of them.
        EXPECT_NE(face, excluded);
        const bool listed = std::any_of(expected.begin(), expected.end(), [&](const RayHit& h) {
          return h.face == face && h.t == bestT;
        });
        EXPECT_TRUE(listed) << "soup " << soup << " ray " << r;
      }

      // The nearest query is the sorted list's first entry at or beyond the floor (a floor on a
      // hit's own t keeps that hit) on an allowed face, with that entry's cosine.
      const std::uint64_t faceLimit =
          rng() % 4 == 0 ? rng() % (mesh.faces.size() + 1) : mesh.faces.size();
      const RayHit* listedFirst = nullptr;
      for (const RayHit& h : hits) {
        if (h.t < minimumT || h.face >= faceLimit || h.face == excluded) continue;
        listedFirst = &h;
        break;
      }
      RayHit nearest;
      const bool found =
          bvh.raycastNearest(origin, direction, minimumT, excluded, faceLimit, nearest);
      ASSERT_EQ(found, listedFirst != nullptr) << "soup " << soup << " ray " << r;
      if (found) {
        ASSERT_EQ(nearest.t, listedFirst->t) << "soup " << soup << " ray " << r;
        ASSERT_EQ(nearest.face, listedFirst->face) << "soup " << soup << " ray " << r;
        ASSERT_EQ(nearest.cosine, listedFirst->cosine) << "soup " << soup << " ray " << r;
      }
    }
  }
  EXPECT_GE(rays, 10000u);
  EXPECT_GT(hitsSeen, rays / 4);
}

}  // namespace
}  // namespace veltis
