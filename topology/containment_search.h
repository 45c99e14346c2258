#pragma once
// The structures that keep the containment and self-intersection searches small: one box per
// face, the sweep order along the axis with the fewest candidate pairs, and a per-shell bounding
// volume hierarchy for shells whose sweep would exceed the candidate budget.

#include <cstdint>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "topology/mesh_topology.h"
#include "topology/types/box.h"

namespace veltis {

// Closed intervals on all three axes: boxes that only touch overlap.
inline bool boxesOverlap(const Box& a, const Box& b) {
  for (int axis = 0; axis < 3; ++axis) {
    if (a.max[axis] < b.min[axis] || b.max[axis] < a.min[axis]) return false;
  }
  return true;
}

// Per axis the smallest and the largest of the three coordinates.
Box triangleBox(const Point3& a, const Point3& b, const Point3& c);

// True when the boxes `a` and `b` of two touching triangles meet in a plane of zero thickness on
// some axis that bounds both shell boxes `outerA` and `outerB`, as where two stacked blocks rest
// on each other. Exact comparisons.
bool contactOnBoundingPlane(const Box& a, const Box& b, const Box& outerA, const Box& outerB);

// `faces` sorted ascending by box minimum on `axis` (0 x, 1 y, 2 z), equal minima by face index.
std::vector<std::uint32_t> sortTrianglesByBoxMin(const std::vector<std::uint32_t>& faces,
                                                 const std::vector<Box>& triangleBoxes,
                                                 std::uint64_t axis);

// std::upper_bound over the whole ascending `minima` (the first position whose entry is above
// `limit`), found by galloping out from `hint` in whichever direction the answer lies. A sweep
// asks with limits close to the last one, so the last answer is a hint a few steps away.
std::size_t upperBoundFrom(const std::vector<double>& minima, std::size_t hint, double limit);

// The sweep order of one shell or of two shells along the axis with the fewest candidates.
struct SweepAxisPlan {
  std::uint64_t axis = 0;                      // 0 x, 1 y, 2 z; ties keep the earlier axis
  std::vector<std::uint32_t> firstTriangles;   // first (or only) shell, sortTrianglesByBoxMin order
  std::vector<std::uint32_t> secondTriangles;  // second shell; empty in a self plan
  std::uint64_t candidateCount = 0;            // pairs the sweep on `axis` visits

  static SweepAxisPlan buildSelf(const ShellComponent& component,
                                 const std::vector<Box>& triangleBoxes);
  static SweepAxisPlan buildCross(const ShellComponent& first, const ShellComponent& second,
                                  const std::vector<Box>& triangleBoxes);
};

constexpr std::uint32_t kContainmentBvhNoChild = 0xFFFFFFFFu;

struct ContainmentBvhNode {
  Box bounds;               // union of the triangle boxes of its range
  std::uint64_t begin = 0;  // the node covers order[begin, end)
  std::uint64_t end = 0;
  std::uint32_t left = kContainmentBvhNoChild;  // both kContainmentBvhNoChild for a leaf
  std::uint32_t right = kContainmentBvhNoChild;
};

// A hierarchy over the faces of one shell, at most 8 faces per leaf, nodes in pre-order with the
// root at 0. Each node above 8 faces splits its range at the median box centre of the axis of
// largest centre spread (ties keep the earlier axis), equal centres ordered by face. Refers to
// the triangle box table, which must outlive it.
struct ContainmentBvh {
  const std::vector<Box>& triangleBoxes;
  std::vector<std::uint32_t> order;  // the shell's faces, permuted so each node owns a range
  std::vector<ContainmentBvhNode> nodes;

  explicit ContainmentBvh(const std::vector<Box>& boxes) : triangleBoxes(boxes) {}

  // An empty tree for a shell without faces.
  static ContainmentBvh build(const ShellComponent& component,
                              const std::vector<Box>& triangleBoxes);
};

// What the self-intersection scan cannot take for granted about one pair of faces it would test,
// named by the faces' positions in the sweep order, earlier first.
enum class SelfScanPairKind : std::uint8_t {
  intersect,  // the scan's own test of the pair gives this verdict
  ambiguous,
  testAgain,  // the scan must make the test itself
};

struct SelfScanPair {
  std::uint32_t earlier = 0;
  std::uint32_t later = 0;
  SelfScanPairKind kind = SelfScanPairKind::testAgain;
};

// The box table, sweep plan and hierarchy the containment proof built over a mesh that is one
// shell of every face in ascending order, kept for the self-intersection scan of the same faces.
// They are functions of the box table alone, so a scan whose own table has the same bits may take
// them instead of building them again. Owns everything it holds: the hierarchy is kept as its
// order and nodes, not as a ContainmentBvh tied to a table elsewhere.
struct SelfScanIndex {
  std::vector<Box> triangleBoxes;  // face f's box at f; empty when nothing was kept
  SweepAxisPlan plan;
  bool hasTree = false;  // false when the proof swept the plan instead of building a hierarchy
  std::vector<std::uint32_t> treeOrder;
  std::vector<ContainmentBvhNode> treeNodes;
  // The proof tested every pair of faces with overlapping boxes. When its traversal completed,
  // `pairs` lists, in no particular order, each such pair whose scan verdict it does not settle
  // as disjoint: a verdict of the very test the scan would make, or a pair to test again (no
  // common corner: those count against the scan's own geometry budget; or a test that depends on
  // the order of the faces, made in the other order). Valid only for the mesh the proof ran on.
  bool hasPairs = false;
  std::vector<SelfScanPair> pairs;
};

}  // namespace veltis
