#include "topology/triangle_bvh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
    for (int a = 0; a < 3; ++a) {
      EXPECT_LE(node.bounds.min[a], bvh.triangleMin[f][static_cast<std::size_t>(a)]);
      EXPECT_GE(node.bounds.max[a], bvh.triangleMax[f][static_cast<std::size_t>(a)]);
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
  EXPECT_EQ(bvh.centroids.size(), 12u);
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
