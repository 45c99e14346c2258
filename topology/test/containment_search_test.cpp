#include "topology/containment_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "testing/mesh_fixtures.h"

namespace veltis {
namespace {

Box makeBox(double x0, double y0, double z0, double x1, double y1, double z1) {
  Box box;
  box.min[0] = x0;
  box.min[1] = y0;
  box.min[2] = z0;
  box.max[0] = x1;
  box.max[1] = y1;
  box.max[2] = z1;
  return box;
}

ShellComponent shellOf(std::vector<std::uint32_t> faces) {
  ShellComponent shell;
  shell.valid = 1;
  shell.faceCount = static_cast<std::uint32_t>(faces.size());
  shell.faces = std::move(faces);
  return shell;
}

std::vector<Box> boxesOf(const Mesh& mesh) {
  std::vector<Box> boxes;
  for (const Face& f : mesh.faces) {
    boxes.push_back(triangleBox(mesh.points[f.a], mesh.points[f.b], mesh.points[f.c]));
  }
  return boxes;
}

TEST(ContainmentSearchTest, BoxPrimitives) {
  const Box box = triangleBox({1, 5, -2}, {3, -1, 0}, {2, 2, 7});
  EXPECT_EQ(box.min[0], 1.0);
  EXPECT_EQ(box.min[1], -1.0);
  EXPECT_EQ(box.min[2], -2.0);
  EXPECT_EQ(box.max[0], 3.0);
  EXPECT_EQ(box.max[1], 5.0);
  EXPECT_EQ(box.max[2], 7.0);
  EXPECT_EQ(box.maxExtent(), 9.0);
  EXPECT_EQ(triangleBox({4, 4, 4}, {4, 4, 4}, {4, 4, 4}).maxExtent(), 2.2250738585072014e-308);
}

TEST(ContainmentSearchTest, SortByBoxMinBreaksTiesByFaceIndex) {
  std::vector<Box> boxes(8, makeBox(0, 0, 0, 1, 1, 1));
  boxes[6] = makeBox(-1, 0, 0, 1, 1, 1);
  EXPECT_EQ(sortTrianglesByBoxMin({7, 3, 5}, boxes, 0), (std::vector<std::uint32_t>{3, 5, 7}));
  EXPECT_EQ(sortTrianglesByBoxMin({7, 3, 6, 5}, boxes, 0),
            (std::vector<std::uint32_t>{6, 3, 5, 7}));
  EXPECT_EQ(sortTrianglesByBoxMin({7, 3, 6, 5}, boxes, 1),
            (std::vector<std::uint32_t>{3, 5, 6, 7}));
}

TEST(ContainmentSearchTest, SelfPlanCountsCandidatesAndKeepsEarlierAxisOnTies) {
  // Boxes apart on every axis: every count is 0 and x is kept.
  const std::vector<Box> apart = {makeBox(0, 0, 0, 1, 1, 1), makeBox(2, 2, 2, 3, 3, 3),
                                  makeBox(4, 4, 4, 5, 5, 5)};
  SweepAxisPlan plan = SweepAxisPlan::buildSelf(shellOf({2, 0, 1}), apart);
  EXPECT_EQ(plan.axis, 0u);
  EXPECT_EQ(plan.candidateCount, 0u);
  EXPECT_EQ(plan.firstTriangles, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_TRUE(plan.secondTriangles.empty());

  // Touching along x is a candidate; a gap of one ulp is not.
  const std::vector<Box> touching = {makeBox(0, 0, 0, 1, 1, 1), makeBox(1, 0, 0, 2, 1, 1)};
  plan = SweepAxisPlan::buildSelf(shellOf({0, 1}), touching);
  EXPECT_EQ(plan.axis, 0u);
  EXPECT_EQ(plan.candidateCount, 1u);
  const std::vector<Box> gap = {makeBox(0, 0, 0, 1, 1, 1),
                                makeBox(std::nextafter(1.0, 2.0), 0, 0, 2, 1, 1)};
  plan = SweepAxisPlan::buildSelf(shellOf({0, 1}), gap);
  EXPECT_EQ(plan.axis, 0u);
  EXPECT_EQ(plan.candidateCount, 0u);

  // A row of slabs along z: all overlap on x and y, z separates them.
  std::vector<Box> slabs;
  for (int k = 0; k < 5; ++k) slabs.push_back(makeBox(0, 0, 2 * k, 10, 10, 2 * k + 1));
  plan = SweepAxisPlan::buildSelf(shellOf({0, 1, 2, 3, 4}), slabs);
  EXPECT_EQ(plan.axis, 2u);
  EXPECT_EQ(plan.candidateCount, 0u);
}

TEST(ContainmentSearchTest, CrossPlanCountsPairsOfTheTwoShells) {
  // First shell: x in [0,1] and [3,4]; second: [1,2], [5,6], [0.5,0.6]; all overlap on y and z.
  const std::vector<Box> boxes = {makeBox(0, 0, 0, 1, 1, 1), makeBox(3, 0, 0, 4, 1, 1),
                                  makeBox(1, 0, 0, 2, 1, 1), makeBox(5, 0, 0, 6, 1, 1),
                                  makeBox(0.5, 0, 0, 0.6, 1, 1)};
  const SweepAxisPlan plan = SweepAxisPlan::buildCross(shellOf({0, 1}), shellOf({2, 3, 4}), boxes);
  EXPECT_EQ(plan.axis, 0u);
  // Face 0 meets 4 and 2; face 1 has the cursor past 4 and 2 and meets nothing.
  EXPECT_EQ(plan.candidateCount, 2u);
  EXPECT_EQ(plan.firstTriangles, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(plan.secondTriangles, (std::vector<std::uint32_t>{4, 2, 3}));
}

// The hierarchy's former form, which selected on face numbers and looked every centre up in
// the box table: the keyed selection must leave every face where it did.
void referenceSplit(std::vector<std::uint32_t>& order, const std::vector<Box>& boxes,
                    std::uint64_t begin, std::uint64_t end) {
  if (end - begin <= 8) return;
  double lo[3], hi[3];
  for (std::uint64_t p = begin; p < end; ++p) {
    const Box& box = boxes[order[p]];
    for (std::size_t a = 0; a < 3; ++a) {
      const double c = (box.min[a] + box.max[a]) * 0.5;
      if (p == begin || c < lo[a]) lo[a] = c;
      if (p == begin || c > hi[a]) hi[a] = c;
    }
  }
  std::size_t axis = 0;
  for (std::size_t a = 1; a < 3; ++a) {
    if (hi[a] - lo[a] > hi[axis] - lo[axis]) axis = a;
  }
  const std::uint64_t mid = begin + (end - begin) / 2;
  const auto first = order.begin() + static_cast<std::ptrdiff_t>(begin);
  std::nth_element(first, order.begin() + static_cast<std::ptrdiff_t>(mid),
                   order.begin() + static_cast<std::ptrdiff_t>(end),
                   [&](std::uint32_t x, std::uint32_t y) {
                     const double cx = (boxes[x].min[axis] + boxes[x].max[axis]) * 0.5;
                     const double cy = (boxes[y].min[axis] + boxes[y].max[axis]) * 0.5;
                     if (cx != cy) return cx < cy;
                     return x < y;
                   });
  referenceSplit(order, boxes, begin, mid);
  referenceSplit(order, boxes, mid, end);
}

TEST(ContainmentSearchTest, KeyedSortAndSelectionMatchTheirIndirectForms) {
  // Boxes on a coarse lattice, so many centres and minima tie and the face order decides.
  std::vector<Box> boxes;
  std::uint64_t state = 12345;
  auto next = [&state](int range) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>((state >> 33) % static_cast<std::uint64_t>(range));
  };
  for (int f = 0; f < 5000; ++f) {
    const double x = next(40), y = next(40), z = next(8);
    boxes.push_back(makeBox(x, y, z, x + next(3), y + next(3), z + next(2)));
  }
  std::vector<std::uint32_t> faces;
  for (std::uint32_t f = 0; f < boxes.size(); f += 1 + f % 3) faces.push_back(f);
  std::reverse(faces.begin(), faces.end());

  const ContainmentBvh tree = ContainmentBvh::build(shellOf(faces), boxes);
  std::vector<std::uint32_t> reference = faces;
  referenceSplit(reference, boxes, 0, reference.size());
  EXPECT_EQ(tree.order, reference);

  for (std::uint64_t axis = 0; axis < 3; ++axis) {
    std::vector<std::uint32_t> sorted = faces;
    std::sort(sorted.begin(), sorted.end(), [&](std::uint32_t x, std::uint32_t y) {
      if (boxes[x].min[axis] != boxes[y].min[axis]) return boxes[x].min[axis] < boxes[y].min[axis];
      return x < y;
    });
    EXPECT_EQ(sortTrianglesByBoxMin(faces, boxes, axis), sorted) << axis;
  }
}

// The hierarchy as it was first built, kept as the reference: every node gathers its faces'
// boxes through the face numbers, takes the bounds over the range and selects the median on
// keys copied out for the split.
struct ReferenceKey {
  double key;
  std::uint32_t face;
};

std::uint32_t referenceNode(std::vector<std::uint32_t>& order,
                            std::vector<ContainmentBvhNode>& nodes, const std::vector<Box>& boxes,
                            std::uint64_t begin, std::uint64_t end) {
  ContainmentBvhNode node;
  node.begin = begin;
  node.end = end;
  double centreMin[3] = {0.0, 0.0, 0.0};
  double centreMax[3] = {0.0, 0.0, 0.0};
  for (std::uint64_t p = begin; p < end; ++p) {
    const Box& box = boxes[order[p]];
    for (std::size_t axis = 0; axis < 3; ++axis) {
      node.bounds.min[axis] = std::min(node.bounds.min[axis], box.min[axis]);
      node.bounds.max[axis] = std::max(node.bounds.max[axis], box.max[axis]);
      const double centre = (box.min[axis] + box.max[axis]) * 0.5;
      if (p == begin || centre < centreMin[axis]) centreMin[axis] = centre;
      if (p == begin || centre > centreMax[axis]) centreMax[axis] = centre;
    }
  }
  const auto index = static_cast<std::uint32_t>(nodes.size());
  nodes.push_back(node);
  if (end - begin <= 8) return index;
  std::size_t axis = 0;
  for (std::size_t a = 1; a < 3; ++a) {
    if (centreMax[a] - centreMin[a] > centreMax[axis] - centreMin[axis]) axis = a;
  }
  const std::uint64_t mid = begin + (end - begin) / 2;
  std::vector<ReferenceKey> keys;
  for (std::uint64_t p = begin; p < end; ++p) {
    const Box& box = boxes[order[p]];
    keys.push_back({(box.min[axis] + box.max[axis]) * 0.5, order[p]});
  }
  std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(mid - begin),
                   keys.end(), [](const ReferenceKey& x, const ReferenceKey& y) {
                     if (x.key != y.key) return x.key < y.key;
                     return x.face < y.face;
                   });
  for (std::uint64_t p = begin; p < end; ++p) order[p] = keys[p - begin].face;
  const std::uint32_t left = referenceNode(order, nodes, boxes, begin, mid);
  nodes[index].left = left;
  const std::uint32_t right = referenceNode(order, nodes, boxes, mid, end);
  nodes[index].right = right;
  return index;
}

// Box tables for comparing the search structures with their plain forms: random boxes,
// lattices and signed zeros that make coordinates and centres tie and leave the face order to
// decide, repeated boxes, boxes that end before they start, a table of one box repeated and boxes
// that reach infinity. Each case lists a shuffled subset of the faces, as a shell's list after
// others took theirs, and the same subset ascending, as a component lists its own faces; the sizes
// straddle the leaf size and the radix sorts' threshold.
struct GeneratedCase {
  std::string name;
  std::vector<Box> boxes;
  std::vector<std::uint32_t> shuffled;
  std::vector<std::uint32_t> ascending;
};

std::vector<GeneratedCase> generatedCases() {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&state]() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 11;
  };
  auto uniform = [&]() { return static_cast<double>(next()) / 9007199254740992.0 * 2.0 - 1.0; };
  const char* const kinds[] = {"random",       "lattice",    "flat lattice",
                               "signed zeros", "duplicates", "inverted",
                               "equal boxes",  "unbounded",  "ulp neighbours"};
  const std::uint64_t sizes[] = {1, 7, 8, 9, 16, 17, 31, 100, 257, 511, 512, 1000, 4097};
  std::vector<GeneratedCase> cases;
  for (int kind = 0; kind < 9; ++kind) {
    for (const std::uint64_t size : sizes) {
      GeneratedCase c;
      c.name = std::string(kinds[kind]) + " " + std::to_string(size);
      std::vector<Box>& boxes = c.boxes;
      for (std::uint64_t f = 0; f < size + size / 3; ++f) {
        double lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
          if (kind == 0) {
            lo[a] = uniform();
            hi[a] = lo[a] + std::fabs(uniform()) * 0.1;
          } else if (kind == 1 || kind == 2) {
            const int cells = kind == 2 && a == 2 ? 1 : 6;
            lo[a] = static_cast<double>(next() % static_cast<std::uint64_t>(cells));
            hi[a] = lo[a] + static_cast<double>(next() % 3);
          } else if (kind == 3) {
            const double zeros[] = {-0.0, 0.0};
            lo[a] = next() % 4 == 0 ? -1.0 : zeros[next() % 2];
            hi[a] = next() % 4 == 0 ? 1.0 : (lo[a] == -1.0 ? zeros[next() % 2] : lo[a]);
          } else if (kind == 4) {
            lo[a] = static_cast<double>(next() % 5) * 0.25;
            hi[a] = lo[a] + 0.5;
          } else if (kind == 5) {
            lo[a] = static_cast<double>(next() % 20) * 0.25;
            hi[a] = lo[a] + (next() % 8 == 0 ? -1.0 : 1.0);
          } else if (kind == 6) {
            lo[a] = -0.5;  // every centre ties on every axis
            hi[a] = 0.5;
          } else if (kind == 7) {  // a lattice with a few boxes open to +infinity
            lo[a] = static_cast<double>(next() % 6);
            hi[a] = next() % 16 == 0 ? std::numeric_limits<double>::infinity() : lo[a] + 1.0;
          } else {  // coordinates a few ulps apart beside one far box: too close for 32 bits
            lo[a] = f == 0 ? 1e9 : 1.0 + static_cast<double>(next() % 64) * 2.220446049250313e-16;
            hi[a] = lo[a] + static_cast<double>(next() % 4) * 2.220446049250313e-16;
          }
        }
        if (kind == 4 && f > 0 && next() % 2 == 0) {
          boxes.push_back(boxes[next() % boxes.size()]);
        } else {
          boxes.push_back(makeBox(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]));
        }
      }
      for (std::uint32_t f = 0; f < boxes.size(); ++f) c.shuffled.push_back(f);
      for (std::size_t i = c.shuffled.size(); i > 1; --i) {
        std::swap(c.shuffled[i - 1], c.shuffled[next() % i]);
      }
      c.shuffled.resize(static_cast<std::size_t>(size));
      c.ascending = c.shuffled;
      std::sort(c.ascending.begin(), c.ascending.end());
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

TEST(ContainmentSearchTest, BvhMatchesTheRangeGatheringBuildOnGeneratedInputs) {
  for (const GeneratedCase& c : generatedCases()) {
    for (const std::vector<std::uint32_t>* faces : {&c.shuffled, &c.ascending}) {
      SCOPED_TRACE(c.name + (faces == &c.shuffled ? " shuffled" : " ascending"));
      const ContainmentBvh tree = ContainmentBvh::build(shellOf(*faces), c.boxes);
      std::vector<std::uint32_t> order = *faces;
      std::vector<ContainmentBvhNode> nodes;
      (void)referenceNode(order, nodes, c.boxes, 0, order.size());
      EXPECT_EQ(tree.order, order);
      ASSERT_EQ(tree.nodes.size(), nodes.size());
      // Reserved exactly: the node sequence never grows and copies itself during the build.
      EXPECT_EQ(tree.nodes.capacity(), nodes.size());
      for (std::size_t n = 0; n < nodes.size(); ++n) {
        EXPECT_EQ(tree.nodes[n].begin, nodes[n].begin) << n;
        EXPECT_EQ(tree.nodes[n].end, nodes[n].end) << n;
        EXPECT_EQ(tree.nodes[n].left, nodes[n].left) << n;
        EXPECT_EQ(tree.nodes[n].right, nodes[n].right) << n;
        for (int a = 0; a < 3; ++a) {
          // Equal as values; bounds are only compared, so the sign of a zero does not count.
          EXPECT_EQ(tree.nodes[n].bounds.min[a], nodes[n].bounds.min[a]) << n;
          EXPECT_EQ(tree.nodes[n].bounds.max[a], nodes[n].bounds.max[a]) << n;
        }
      }
    }
  }
}

// The self plan written as the sweep it plans: per axis the faces ordered by box minimum, then
// face, and for each face every later one whose minimum is at most its box end, counted one by
// one; the axis with the fewest wins, ties keeping the earlier axis.
TEST(ContainmentSearchTest, SelfPlanMatchesThePlainSweepCountOnGeneratedInputs) {
  for (const GeneratedCase& c : generatedCases()) {
    for (const std::vector<std::uint32_t>* faces : {&c.shuffled, &c.ascending}) {
      SCOPED_TRACE(c.name + (faces == &c.shuffled ? " shuffled" : " ascending"));
      const std::vector<Box>& boxes = c.boxes;
      std::uint64_t bestAxis = 0;
      std::uint64_t bestCount = 0;
      std::vector<std::uint32_t> bestOrder;
      for (std::uint64_t axis = 0; axis < 3; ++axis) {
        std::vector<std::uint32_t> sorted = *faces;
        std::sort(sorted.begin(), sorted.end(), [&](std::uint32_t x, std::uint32_t y) {
          if (boxes[x].min[axis] != boxes[y].min[axis]) {
            return boxes[x].min[axis] < boxes[y].min[axis];
          }
          return x < y;
        });
        std::uint64_t count = 0;
        for (std::size_t p = 0; p < sorted.size(); ++p) {
          for (std::size_t q = p + 1;
               q < sorted.size() && boxes[sorted[q]].min[axis] <= boxes[sorted[p]].max[axis]; ++q) {
            ++count;
          }
        }
        if (axis == 0 || count < bestCount) {
          bestAxis = axis;
          bestCount = count;
          bestOrder = sorted;
        }
      }
      const SweepAxisPlan plan = SweepAxisPlan::buildSelf(shellOf(*faces), boxes);
      EXPECT_EQ(plan.axis, bestAxis);
      EXPECT_EQ(plan.candidateCount, bestCount);
      EXPECT_EQ(plan.firstTriangles, bestOrder);
      EXPECT_TRUE(plan.secondTriangles.empty());
    }
  }
}

TEST(ContainmentSearchTest, BvhLeavesHoldAtMostEightFacesSplitAtTheMedian) {
  std::vector<Box> boxes;
  for (int f = 0; f < 9; ++f) boxes.push_back(makeBox(8 - f, 0, 0, 9 - f, 1, 1));
  std::vector<std::uint32_t> nine;
  for (std::uint32_t f = 0; f < 9; ++f) nine.push_back(f);
  const ContainmentBvh tree = ContainmentBvh::build(shellOf(nine), boxes);
  ASSERT_EQ(tree.nodes.size(), 3u);
  EXPECT_EQ(tree.nodes[0].begin, 0u);
  EXPECT_EQ(tree.nodes[0].end, 9u);
  EXPECT_EQ(tree.nodes[0].left, 1u);
  EXPECT_EQ(tree.nodes[0].right, 2u);
  EXPECT_EQ(tree.nodes[1].begin, 0u);
  EXPECT_EQ(tree.nodes[1].end, 4u);
  EXPECT_EQ(tree.nodes[2].begin, 4u);
  EXPECT_EQ(tree.nodes[2].end, 9u);
  EXPECT_EQ(tree.nodes[1].left, kContainmentBvhNoChild);
  EXPECT_EQ(tree.nodes[1].right, kContainmentBvhNoChild);
  EXPECT_EQ(tree.nodes[0].bounds.min[0], 0.0);
  EXPECT_EQ(tree.nodes[0].bounds.max[0], 9.0);
  // The left leaf holds the four smallest centres: faces 8, 7, 6, 5.
  std::vector<std::uint32_t> left(tree.order.begin(), tree.order.begin() + 4);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::uint32_t>{5, 6, 7, 8}));

  nine.pop_back();
  const ContainmentBvh leaf = ContainmentBvh::build(shellOf(nine), boxes);
  ASSERT_EQ(leaf.nodes.size(), 1u);
  EXPECT_EQ(leaf.nodes[0].end, 8u);
  EXPECT_EQ(leaf.nodes[0].left, kContainmentBvhNoChild);
  EXPECT_TRUE(ContainmentBvh::build(shellOf({}), boxes).nodes.empty());
}

TEST(ContainmentSearchTest, BvhSplitTiesGoToTheEarlierAxisAndSmallerIndex) {
  // Equal centre spreads on all axes, x ascending and y descending with the face index: an x
  // split puts faces 0-3 left, a y split would put faces 5-8 left.
  std::vector<Box> spread;
  for (int f = 0; f < 9; ++f) spread.push_back(makeBox(f, 8 - f, f, f, 8 - f, f));
  std::vector<std::uint32_t> nine;
  for (std::uint32_t f = 0; f < 9; ++f) nine.push_back(f);
  const ContainmentBvh tree = ContainmentBvh::build(shellOf(nine), spread);
  std::vector<std::uint32_t> left(tree.order.begin(), tree.order.begin() + 4);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::uint32_t>{0, 1, 2, 3}));

  // Equal centres everywhere: the face index decides.
  const std::vector<Box> same(9, makeBox(0, 0, 0, 1, 1, 1));
  const ContainmentBvh sameTree = ContainmentBvh::build(shellOf({8, 4, 2, 6, 0, 1, 3, 5, 7}), same);
  left.assign(sameTree.order.begin(), sameTree.order.begin() + 4);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

TEST(ContainmentSearchTest, BvhChildrenFollowTheirParentAndCoverItsRange) {
  // 18 faces: the root, two halves of 9 faces and their leaves of 4 and 5.
  std::vector<Box> boxes;
  std::vector<std::uint32_t> faces;
  for (std::uint32_t f = 0; f < 18; ++f) {
    boxes.push_back(makeBox(f, 0, 0, f + 1, 1, 1));
    faces.push_back(f);
  }
  const ContainmentBvh tree = ContainmentBvh::build(shellOf(faces), boxes);
  ASSERT_EQ(tree.nodes.size(), 7u);
  // Pre-order: every inner node's children follow it and cover its range.
  for (const ContainmentBvhNode& node : tree.nodes) {
    if (node.left == kContainmentBvhNoChild) {
      EXPECT_LE(node.end - node.begin, 8u);
      continue;
    }
    EXPECT_EQ(tree.nodes[node.left].begin, node.begin);
    EXPECT_EQ(tree.nodes[node.left].end, tree.nodes[node.right].begin);
    EXPECT_EQ(tree.nodes[node.right].end, node.end);
  }
}

TEST(ContainmentSearchTest, ContactOnBoundingPlaneOnlyWhereItBoundsBothShells) {
  Mesh blocks = testing::boxMesh({0, 0, 0}, {1, 1, 1});
  testing::appendMesh(blocks, testing::boxMesh({0, 0, 1}, {1, 1, 2}));
  const std::vector<Box> boxes = boxesOf(blocks);
  const Box lower = makeBox(0, 0, 0, 1, 1, 1);
  const Box upper = makeBox(0, 0, 1, 1, 1, 2);
  // Top faces of the lower block are 10 and 11, bottom faces of the upper block 12 and 13.
  for (std::uint32_t top : {10u, 11u}) {
    for (std::uint32_t bottom : {12u, 13u}) {
      EXPECT_TRUE(contactOnBoundingPlane(boxes[top], boxes[bottom], lower, upper));
    }
  }
  // The same touch inside a shell box that runs through the plane.
  const Box tall = makeBox(0, 0, 0, 1, 1, 2);
  EXPECT_FALSE(contactOnBoundingPlane(boxes[10], boxes[12], tall, upper));
  // Overlapping on every axis: no plane of zero thickness.
  EXPECT_FALSE(contactOnBoundingPlane(lower, lower, lower, lower));
}

// The hinted search is the plain upper_bound from every hint, on arrays with long runs of ties,
// both zeros and infinities, and limits that include both zeros and NaN.
TEST(ContainmentSearch, UpperBoundFromAnyHintIsThePlainUpperBound) {
  std::uint64_t state = 12345;
  auto next = [&state]() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double pool[] = {-inf, -2.0, -0.0, 0.0, 0.5, 1.0, 1.0, 3.0, inf};
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<double> minima(next() % 70);
    for (double& m : minima) {
      m = next() % 3 == 0 ? pool[next() % 9] : static_cast<double>(next() % 9) * 0.25 - 1.0;
    }
    std::sort(minima.begin(), minima.end());
    const double limits[] = {pool[next() % 9], static_cast<double>(next() % 11) * 0.25 - 1.25, -0.0,
                             0.0, std::nan("")};
    for (const double limit : limits) {
      const auto plain = static_cast<std::size_t>(
          std::upper_bound(minima.begin(), minima.end(), limit) - minima.begin());
      for (std::size_t hint = 0; hint <= minima.size() + 1; ++hint) {
        EXPECT_EQ(upperBoundFrom(minima, hint, limit), plain) << "hint " << hint << " " << limit;
      }
    }
  }
}

}  // namespace
}  // namespace veltis
