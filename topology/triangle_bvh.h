#pragma once
// Bounding volume hierarchy over the triangles of one mesh with an all-hits and a first-hit ray
// query. The tree refers to the mesh it was built on: the mesh must stay alive and unchanged
// while the tree is used.

#include <array>
#include <cstdint>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "topology/types/box.h"

namespace veltis {

// The face of "no hit", also the excludedFace that excludes nothing.
inline constexpr std::uint64_t kNoHitFace = 0xFFFFFFFFFFFFFFFFull;

struct BvhNode {
  Box bounds;               // union of the boxes of the node's triangles
  std::uint32_t first = 0;  // leaf: first position in triangleOrder; 0 in an inner node
  std::uint32_t count = 0;  // leaf: triangle count; 0 marks an inner node
  std::uint32_t left = 0;   // inner node: left child; the right child is left + 1
};

// Both children of one inner node as the ray walk reads them: the boxes side by side, axis by
// axis, so one visit tests the two children from one 128-byte block, and a child is pushed only
// when the ray enters it.
struct alignas(64) BvhChildPair {
  // [0 = smaller, 1 = larger of the node's min and max][axis][child]: the children's bounds
  double planes[2][3][2];
  // Per child, ref | count << 32: a leaf's first position in triangleOrder and its triangle
  // count, or an inner child's own pair and count 0. One word, so the walk's stack moves it
  // with one store and one load.
  std::uint64_t child[2];
};

// One triangle of the walk, at its position in triangleOrder: the first corner and the two edges
// from it, the differences the ray-triangle test would otherwise take again on every ray.
struct BvhRayTriangle {
  double p0[3];
  double e1[3];  // p1 - p0
  double e2[3];  // p2 - p0
};

struct RayHit {
  double t = 0.0;  // distance along the ray in multiples of the direction's length
  std::uint64_t face = 0;
  double cosine = 0.0;  // face unit normal . direction; 0 for a face of zero area
};

// What one query did, for measuring the tree; the queries add to it when given one.
struct RayQueryCounters {
  std::uint64_t nodeVisits = 0;     // nodes whose box the ray entered
  std::uint64_t triangleTests = 0;  // ray-triangle tests run
};

struct TriangleBvh {
  // The nodes below the root are at most this deep; the traversal stack relies on it.
  static constexpr std::uint32_t kMaxDepth = 49;

  const std::vector<Point3>* points = nullptr;
  const std::vector<Face>* faces = nullptr;
  std::vector<BvhNode> nodes;                // node 0 is the root
  std::vector<std::uint32_t> triangleOrder;  // face indices; every leaf's run is contiguous
  // The build's working arrays, per face; released when the build ends (the walk reads only the
  // copies below), so a built tree holds none of them.
  std::vector<std::array<double, 3>> centroids;    // ((p0 + p1) + p2) * 0.3333333333333333
  std::vector<std::array<double, 3>> triangleMin;  // the smallest corner coordinates
  std::vector<std::array<double, 3>> triangleMax;  // the largest corner coordinates
  // The ray walk's copy of the tree: pair k holds the children of the inner node whose left
  // child is node 2k + 1 (the builder places every left child at an odd index).
  std::vector<BvhChildPair> childPairs;
  std::vector<BvhRayTriangle> rayTriangles;  // per position in triangleOrder
  bool finitePlanes = true;                  // every plane of childPairs is finite

  // Rebuilds the whole tree over `meshPoints` and `meshFaces`, whose indices must be valid (the
  // session's mesh has passed validation). No faces gives a tree without nodes.
  void build(const std::vector<Point3>& meshPoints, const std::vector<Face>& meshFaces);

  // Replaces `hits` by every hit at t >= 0, ascending by t (equal t by face index). The direction
  // need not be of unit length; t and the cosine then scale with it.
  void raycastAll(const std::array<double, 3>& origin, const std::array<double, 3>& direction,
                  std::vector<RayHit>& hits, RayQueryCounters* counters = nullptr) const;

  // The hit that raycastAll would list first among those with t >= minimumT on a face below
  // faceLimit other than excludedFace (smallest t, equal t by face index), without building the
  // list. False when there is none. A NaN minimumT excludes nothing, as `t < minimumT` would not.
  bool raycastNearest(const std::array<double, 3>& origin, const std::array<double, 3>& direction,
                      double minimumT, std::uint64_t excludedFace, std::uint64_t faceLimit,
                      RayHit& nearest) const;

  // The smallest t greater than `minimumT` over all faces but `excludedFace`, with its face in
  // `face` when given; -1.0 and kNoHitFace when there is none. Nodes wholly behind the origin are
  // never entered, so minimumT is meant to be 0 or more.
  double raycastFirst(const std::array<double, 3>& origin, const std::array<double, 3>& direction,
                      std::uint64_t excludedFace, double minimumT, std::uint64_t* face = nullptr,
                      RayQueryCounters* counters = nullptr) const;
};

// Moller-Trumbore in double with absolute tolerances, so a ray through an edge or a corner hits
// every face there. `t` may be negative.
bool intersectRayTriangle(const std::array<double, 3>& origin,
                          const std::array<double, 3>& direction, const Point3& p0,
                          const Point3& p1, const Point3& p2, double& t);

// Ascending by t; equal t by face index, so every build gives the same list.
void sortRayHits(std::vector<RayHit>& hits);

}  // namespace veltis
