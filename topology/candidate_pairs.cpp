#include "topology/candidate_pairs.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "topology/triangle_pair_kernel.h"
#include "topology/triangle_separation.h"

namespace veltis {
namespace {

bool sharesVertex(const Face& a, const Face& b) {
  for (int i = 0; i < 3; ++i) {
    if (a[i] == b.a || a[i] == b.b || a[i] == b.c) return true;
  }
  return false;
}

std::uint64_t packNodes(std::uint32_t a, std::uint32_t b) {
  return (static_cast<std::uint64_t>(a) << 32) | b;
}

// Reached when the node and leaf checks of all traversals fill the limit.
bool traversalLimitReached(TraversalBudget& budget) {
  if (static_cast<std::uint64_t>(budget.nodeChecks) + budget.leafChecks >= budget.limit) {
    budget.exceeded = 1;
    return true;
  }
  return false;
}

std::uint64_t rangeLength(const ContainmentBvhNode& node) { return node.end - node.begin; }

bool isLeaf(const ContainmentBvhNode& node) { return node.left == kContainmentBvhNoChild; }

// One face pair of two leaves: the limit test, its count, the face box test and the candidate.
// Returns false when a budget stopped the work.
template <typename CheckPair>
bool visitLeafPair(std::uint32_t faceA, std::uint32_t faceB, const std::vector<Box>& triangleBoxes,
                   TraversalBudget& budget, CheckPair& checkPair) {
  if (traversalLimitReached(budget)) return false;
  ++budget.leafChecks;
  if (!boxesOverlap(triangleBoxes[faceA], triangleBoxes[faceB])) return true;
  return checkPair(faceA, faceB);
}

// A leaf's faces (at most kLeafRun) and their boxes, one array per bound, so one face's box is
// tested against the whole leaf in a run of compares without a branch per pair.
constexpr std::uint64_t kLeafRun = 16;
struct LeafRun {
  std::uint32_t face[kLeafRun];
  double min[3][kLeafRun];
  double max[3][kLeafRun];
  std::uint64_t count = 0;
};

void gatherLeaf(const ContainmentBvh& tree, const ContainmentBvhNode& node,
                const std::vector<Box>& triangleBoxes, LeafRun& run) {
  run.count = rangeLength(node);
  for (std::uint64_t k = 0; k < run.count; ++k) {
    const std::uint32_t face = tree.order[static_cast<std::size_t>(node.begin + k)];
    const Box& box = triangleBoxes[face];
    run.face[k] = face;
    for (int axis = 0; axis < 3; ++axis) {
      run.min[axis][k] = box.min[axis];
      run.max[axis][k] = box.max[axis];
    }
  }
}

// Bit k set for each face k >= from of `run` whose box overlaps `box`: boxesOverlap's very
// compares (a NaN bound overlaps there, so it does here).
std::uint32_t overlapMask(const Box& box, const LeafRun& run, std::uint64_t from) {
  std::uint32_t mask = 0;
  for (std::uint64_t k = from; k < run.count; ++k) {
    bool apart = false;
    for (int axis = 0; axis < 3; ++axis) {
      apart |= (box.max[axis] < run.min[axis][k]) | (run.max[axis][k] < box.min[axis]);
    }
    mask |= static_cast<std::uint32_t>(!apart) << k;
  }
  return mask;
}

// The index of the lowest set bit of a non-zero mask.
int lowestBit(std::uint32_t mask) {
#if defined(__GNUC__)
  return __builtin_ctz(mask);
#else
  int bit = 0;
  while ((mask & 1u) == 0) {
    mask >>= 1;
    ++bit;
  }
  return bit;
#endif
}

// True when `checks` more leaf checks all pass the limit test visitLeafPair makes before each.
bool leafChecksFit(const TraversalBudget& budget, std::uint64_t checks) {
  return static_cast<std::uint64_t>(budget.nodeChecks) + budget.leafChecks + checks <= budget.limit;
}

// Every face pair of one leaf with itself, in visitLeafPair's order and with its counts: when
// the whole leaf fits below the limit, the checks are added at once and the boxes tested a row at
// a time; otherwise (or for an outsized leaf) face pair by face pair.
template <typename CheckPair>
bool visitLeafSelf(const ContainmentBvh& tree, const ContainmentBvhNode& node,
                   const std::vector<Box>& triangleBoxes, TraversalBudget& budget,
                   CheckPair& checkPair) {
  const std::uint64_t n = rangeLength(node);
  const std::uint64_t checks = n * (n - 1) / 2;
  if (n > kLeafRun || !leafChecksFit(budget, checks)) {
    for (std::uint64_t i = node.begin; i < node.end; ++i) {
      for (std::uint64_t j = i + 1; j < node.end; ++j) {
        if (!visitLeafPair(tree.order[static_cast<std::size_t>(i)],
                           tree.order[static_cast<std::size_t>(j)], triangleBoxes, budget,
                           checkPair)) {
          return false;
        }
      }
    }
    return true;
  }
  LeafRun run;
  gatherLeaf(tree, node, triangleBoxes, run);
  const std::uint32_t start = budget.leafChecks;
  budget.leafChecks = static_cast<std::uint32_t>(start + checks);
  std::uint64_t before = 0;  // the leaf checks of the rows before row i
  for (std::uint64_t i = 0; i + 1 < n; ++i) {
    const std::uint32_t faceA = run.face[i];
    const Box box = triangleBoxes[faceA];
    for (std::uint32_t mask = overlapMask(box, run, i + 1); mask != 0; mask &= mask - 1) {
      const auto j = static_cast<std::uint64_t>(lowestBit(mask));
      if (!checkPair(faceA, run.face[j])) {
        budget.leafChecks = static_cast<std::uint32_t>(start + before + (j - i));
        return false;
      }
    }
    before += n - i - 1;
  }
  return true;
}

// Every face pair of two leaves, as visitLeafSelf does it.
template <typename CheckPair>
bool visitLeafCross(const ContainmentBvh& treeA, const ContainmentBvhNode& nodeA,
                    const ContainmentBvh& treeB, const ContainmentBvhNode& nodeB,
                    const std::vector<Box>& triangleBoxes, TraversalBudget& budget,
                    CheckPair& checkPair) {
  const std::uint64_t nA = rangeLength(nodeA);
  const std::uint64_t nB = rangeLength(nodeB);
  const std::uint64_t checks = nA * nB;
  if (nB > kLeafRun || !leafChecksFit(budget, checks)) {
    for (std::uint64_t i = nodeA.begin; i < nodeA.end; ++i) {
      for (std::uint64_t j = nodeB.begin; j < nodeB.end; ++j) {
        if (!visitLeafPair(treeA.order[static_cast<std::size_t>(i)],
                           treeB.order[static_cast<std::size_t>(j)], triangleBoxes, budget,
                           checkPair)) {
          return false;
        }
      }
    }
    return true;
  }
  LeafRun run;
  gatherLeaf(treeB, nodeB, triangleBoxes, run);
  const std::uint32_t start = budget.leafChecks;
  budget.leafChecks = static_cast<std::uint32_t>(start + checks);
  for (std::uint64_t i = 0; i < nA; ++i) {
    const std::uint32_t faceA = treeA.order[static_cast<std::size_t>(nodeA.begin + i)];
    const Box box = triangleBoxes[faceA];
    for (std::uint32_t mask = overlapMask(box, run, 0); mask != 0; mask &= mask - 1) {
      const auto j = static_cast<std::uint64_t>(lowestBit(mask));
      if (!checkPair(faceA, run.face[j])) {
        budget.leafChecks = static_cast<std::uint32_t>(start + i * nB + j + 1);
        return false;
      }
    }
  }
  return true;
}

// The dual-tree walk shared by the self traversal (one tree against itself) and the cross
// traversal (two trees), on an explicit stack of packed node pairs.
template <typename CheckPair>
bool traverseTrees(const ContainmentBvh& treeA, const ContainmentBvh& treeB, bool selfTraversal,
                   TraversalBudget& budget, const std::vector<Box>& triangleBoxes,
                   CheckPair& checkPair) {
  std::vector<std::uint64_t> stack;
  stack.reserve(64);
  stack.push_back(packNodes(0, 0));
  while (!stack.empty()) {
    if (traversalLimitReached(budget)) return false;
    ++budget.nodeChecks;
    const std::uint64_t top = stack.back();
    stack.pop_back();
    const auto a = static_cast<std::uint32_t>(top >> 32);
    const auto b = static_cast<std::uint32_t>(top & 0xFFFFFFFFu);
    const ContainmentBvhNode& nodeA = treeA.nodes[a];
    const ContainmentBvhNode& nodeB = treeB.nodes[b];
    if (!boxesOverlap(nodeA.bounds, nodeB.bounds)) continue;
    if (selfTraversal && a == b) {
      if (isLeaf(nodeA)) {
        if (!visitLeafSelf(treeA, nodeA, triangleBoxes, budget, checkPair)) return false;
      } else {
        stack.push_back(packNodes(nodeA.right, nodeA.right));
        stack.push_back(packNodes(nodeA.left, nodeA.right));
        stack.push_back(packNodes(nodeA.left, nodeA.left));
      }
    } else if (isLeaf(nodeA) && isLeaf(nodeB)) {
      if (!visitLeafCross(treeA, nodeA, treeB, nodeB, triangleBoxes, budget, checkPair)) {
        return false;
      }
    } else if (isLeaf(nodeB) || rangeLength(nodeA) >= rangeLength(nodeB)) {
      stack.push_back(packNodes(nodeA.right, b));
      stack.push_back(packNodes(nodeA.left, b));
    } else {
      stack.push_back(packNodes(a, nodeB.right));
      stack.push_back(packNodes(a, nodeB.left));
    }
  }
  return true;
}

// How a pair was tested: not at all (its boxes are apart), by the corners alone, or as faces with
// a common corner whose verdict is, or may not be, the same with the faces swapped.
enum class PairTest : std::uint8_t { none, corners, sharedOrderFree, sharedOrdered };

TrianglePairCheck testPair(const Mesh& mesh, std::uint32_t firstFace, std::uint32_t secondFace,
                           bool checkSharedVertices, StrictShellContainment& containment,
                           PairTest& test) {
  const Face& fa = mesh.faces[firstFace];
  const Face& fb = mesh.faces[secondFace];
  if (checkSharedVertices && sharesVertex(fa, fb)) {
    bool orderFree = false;
    const int verdict = mesh.intersectTrianglesSharingVertices(fa, fb, orderFree);
    test = orderFree ? PairTest::sharedOrderFree : PairTest::sharedOrdered;
    return {true, verdict};
  }
  test = PairTest::corners;
  const Point3& a0 = mesh.points[static_cast<std::size_t>(fa.a)];
  const Point3& a1 = mesh.points[static_cast<std::size_t>(fa.b)];
  const Point3& a2 = mesh.points[static_cast<std::size_t>(fa.c)];
  const Point3& b0 = mesh.points[static_cast<std::size_t>(fb.a)];
  const Point3& b1 = mesh.points[static_cast<std::size_t>(fb.b)];
  const Point3& b2 = mesh.points[static_cast<std::size_t>(fb.c)];
  if (trianglesSeparated(a0, a1, a2, b0, b1, b2)) return {true, kTrianglesDisjoint};
  if (containment.geometryInspections >= kContainmentGeometryBudget) {
    containment.geometryBudgetExceeded = 1;
    return {false, kTrianglesDisjoint};
  }
  ++containment.geometryInspections;
  return {true, intersectTriangles(a0, a1, a2, b0, b1, b2)};
}

// Counts one candidate against the candidate budget; false, with the flag set, once it is spent.
inline bool countCandidate(StrictShellContainment& containment) {
  if (containment.candidatePairs >= containment.candidateBudget) {
    containment.candidateBudgetExceeded = 1;
    return false;
  }
  ++containment.candidatePairs;
  return true;
}

// The test of a counted candidate whose boxes overlap, with the witness and the self counts.
TrianglePairCheck testCandidate(const Mesh& mesh, const ContainmentCandidate& candidate,
                                StrictShellContainment& containment, PairTest& test) {
  const bool selfPair = candidate.kind == ContainmentWitnessKind::selfPair;
  const TrianglePairCheck check =
      testPair(mesh, candidate.firstFace, candidate.secondFace, selfPair, containment, test);
  if (!check.done || check.verdict == kTrianglesDisjoint) return check;

  ContainmentWitness& witness = containment.witness;
  if (witness.kind == ContainmentWitnessKind::none) {
    witness.kind = candidate.kind;
    witness.ambiguous = check.verdict == kTrianglesAmbiguous ? 1 : 0;
    witness.firstComponent = static_cast<std::uint32_t>(candidate.firstComponent);
    witness.secondComponent = static_cast<std::uint32_t>(candidate.secondComponent);
    witness.firstFace = candidate.firstFace;
    witness.secondFace = candidate.secondFace;
    witness.vertex.reset();
    const SharedVertices shared =
        sharedVertices(mesh.faces[candidate.firstFace], mesh.faces[candidate.secondFace]);
    witness.sharedVertexIndices.assign(
        shared.indices.begin(), shared.indices.begin() + static_cast<std::ptrdiff_t>(shared.count));
  }
  if (selfPair) {
    if (check.verdict == kTrianglesIntersect) ++containment.pairCount;
    if (check.verdict == kTrianglesAmbiguous) ++containment.ambiguousPairCount;
  }
  return check;
}

TrianglePairCheck checkPairOf(const Mesh& mesh, const std::vector<Box>& triangleBoxes,
                              const ContainmentCandidate& candidate,
                              StrictShellContainment& containment, PairTest& test) {
  test = PairTest::none;
  if (!countCandidate(containment)) return {false, kTrianglesDisjoint};
  if (!boxesOverlap(triangleBoxes[candidate.firstFace], triangleBoxes[candidate.secondFace])) {
    return {true, kTrianglesDisjoint};
  }
  return testCandidate(mesh, candidate, containment, test);
}

// More entries than this per face and the record is given up (the scan then tests every pair
// itself): a shell whose faces' boxes overlap in great numbers must not hold gigabytes of them.
constexpr std::uint64_t kRecordedPairsPerFace = 8;
constexpr std::uint64_t kRecordedPairsFloor = 1u << 16;

// The scan's view of the self traversal's tests: the pairs whose verdict it cannot skip, by sweep
// positions. A pair tested in the scan's order gets the scan's own verdict; one tested the other
// way round only when its test is order-free.
struct PairRecorder {
  std::vector<SelfScanPair>& pairs;
  std::uint64_t limit = 0;
  bool on = false;  // recording; off from the start without a kept index, or past the limit

  // False for the bulk, disjoint shared-corner pairs whose test is order-free: no entry, and no
  // need to look up the scan's order.
  static bool mayRecord(const TrianglePairCheck& check, PairTest test) {
    return test != PairTest::sharedOrderFree || check.verdict != kTrianglesDisjoint;
  }

  void record(const TrianglePairCheck& check, PairTest test, bool scanOrder, std::uint32_t earlier,
              std::uint32_t later) {
    SelfScanPairKind kind = SelfScanPairKind::testAgain;
    if (test == PairTest::sharedOrderFree || (test == PairTest::sharedOrdered && scanOrder)) {
      if (check.verdict == kTrianglesDisjoint) return;
      kind = check.verdict == kTrianglesIntersect ? SelfScanPairKind::intersect
                                                  : SelfScanPairKind::ambiguous;
    }
    if (pairs.size() >= limit) {
      std::vector<SelfScanPair>().swap(pairs);
      on = false;
      return;
    }
    pairs.push_back({earlier, later, kind});
  }
};

}  // namespace

TrianglePairCheck Mesh::testTrianglePair(std::uint32_t firstFace, std::uint32_t secondFace,
                                         bool checkSharedVertices,
                                         StrictShellContainment& containment) const {
  PairTest test = PairTest::none;
  return testPair(*this, firstFace, secondFace, checkSharedVertices, containment, test);
}

TrianglePairCheck checkCandidatePair(const Mesh& mesh, const std::vector<Box>& triangleBoxes,
                                     const ContainmentCandidate& candidate,
                                     StrictShellContainment& containment) {
  PairTest test = PairTest::none;
  return checkPairOf(mesh, triangleBoxes, candidate, containment, test);
}

bool traverseComponentSelf(std::uint64_t componentIndex, const ShellComponent& component,
                           const std::vector<Box>& triangleBoxes, const SweepAxisPlan& plan,
                           TraversalBudget& budget, const Mesh& mesh,
                           StrictShellContainment& containment, SelfScanIndex* keptTree) {
  ContainmentCandidate candidate;
  candidate.kind = ContainmentWitnessKind::selfPair;
  candidate.firstComponent = componentIndex;
  candidate.secondComponent = componentIndex;

  // The scan sweeps the plan's order: the pairs it cannot skip are recorded by sweep position.
  std::vector<SelfScanPair> unused;
  PairRecorder recorder{keptTree != nullptr ? keptTree->pairs : unused};
  if (keptTree != nullptr) {
    keptTree->hasPairs = false;
    std::vector<SelfScanPair>().swap(keptTree->pairs);
    recorder.limit = kRecordedPairsPerFace * plan.firstTriangles.size() + kRecordedPairsFloor;
    recorder.on = true;
  }
  PairTest test = PairTest::none;

  if (containment.candidateBudget >= plan.candidateCount) {
    const std::vector<std::uint32_t>& sorted = plan.firstTriangles;
    const std::uint64_t axis = plan.axis;
    // The sweep's lower ends in sweep order, so the inner loop's stop test reads them in turn.
    std::vector<double> minima(sorted.size());
    for (std::size_t p = 0; p < sorted.size(); ++p) minima[p] = triangleBoxes[sorted[p]].min[axis];
    for (std::size_t p = 0; p < sorted.size(); ++p) {
      const double reach = triangleBoxes[sorted[p]].max[axis];
      const Box& box = triangleBoxes[sorted[p]];
      for (std::size_t q = p + 1; q < sorted.size() && minima[q] <= reach; ++q) {
        // checkCandidatePair, with its most common answer (boxes apart) taken in the loop.
        if (!countCandidate(containment)) return false;
        if (!boxesOverlap(box, triangleBoxes[sorted[q]])) continue;
        candidate.firstFace = sorted[p];
        candidate.secondFace = sorted[q];
        const TrianglePairCheck check = testCandidate(mesh, candidate, containment, test);
        if (!check.done) return false;
        // The sweep's own order: every shared-corner verdict is the scan's.
        if (recorder.on) {
          recorder.record(check, test, true, static_cast<std::uint32_t>(p),
                          static_cast<std::uint32_t>(q));
        }
      }
    }
    if (keptTree != nullptr) keptTree->hasPairs = recorder.on;
    return true;
  }

  ContainmentBvh tree = ContainmentBvh::build(component, triangleBoxes);
  if (tree.nodes.empty()) return true;
  // The sweep position of each face.
  std::vector<std::uint32_t> rank(recorder.on ? triangleBoxes.size() : 0);
  if (recorder.on) {
    const std::vector<std::uint32_t>& sorted = plan.firstTriangles;
    for (std::size_t p = 0; p < sorted.size(); ++p) rank[sorted[p]] = static_cast<std::uint32_t>(p);
  }
  auto checkPair = [&](std::uint32_t faceA, std::uint32_t faceB) {
    candidate.firstFace = std::min(faceA, faceB);
    candidate.secondFace = std::max(faceA, faceB);
    // checkCandidatePair; the walk hands over only faces whose boxes overlap.
    if (!countCandidate(containment)) return false;
    const TrianglePairCheck check = testCandidate(mesh, candidate, containment, test);
    if (!check.done) return false;
    if (recorder.on && PairRecorder::mayRecord(check, test)) {
      const std::uint32_t first = rank[candidate.firstFace];
      const std::uint32_t second = rank[candidate.secondFace];
      const bool scanOrder = first < second;
      recorder.record(check, test, scanOrder, scanOrder ? first : second,
                      scanOrder ? second : first);
    }
    return true;
  };
  const bool complete = traverseTrees(tree, tree, true, budget, triangleBoxes, checkPair);
  if (keptTree != nullptr) {
    keptTree->hasTree = true;
    keptTree->treeOrder = std::move(tree.order);
    keptTree->treeNodes = std::move(tree.nodes);
    keptTree->hasPairs = complete && recorder.on;
  }
  return complete;
}

bool traverseComponentPair(std::uint64_t firstIndex, const ShellComponent& first,
                           std::uint64_t secondIndex, const ShellComponent& second,
                           const std::vector<Box>& triangleBoxes, const SweepAxisPlan& plan,
                           std::uint64_t remainingBudget, ContactFlags& flags, const Box& firstBox,
                           const Box& secondBox, TraversalBudget& budget, const Mesh& mesh,
                           StrictShellContainment& containment) {
  ContainmentCandidate candidate;
  candidate.kind = ContainmentWitnessKind::crossPair;
  candidate.firstComponent = firstIndex;
  candidate.secondComponent = secondIndex;
  auto checkPair = [&](std::uint32_t faceA, std::uint32_t faceB) {
    candidate.firstFace = faceA;
    candidate.secondFace = faceB;
    const TrianglePairCheck check = checkCandidatePair(mesh, triangleBoxes, candidate, containment);
    if (!check.done) return false;
    if (check.verdict != kTrianglesDisjoint) {
      flags.contact = 1;
      if (!contactOnBoundingPlane(triangleBoxes[faceA], triangleBoxes[faceB], firstBox,
                                  secondBox)) {
        flags.unprovenContact = 1;
      }
    }
    return true;
  };

  if (remainingBudget >= plan.candidateCount) {
    const std::vector<std::uint32_t>& sortedFirst = plan.firstTriangles;
    const std::vector<std::uint32_t>& sortedSecond = plan.secondTriangles;
    const std::uint64_t axis = plan.axis;
    std::size_t k = 0;
    for (const std::uint32_t a : sortedFirst) {
      const Box& boxA = triangleBoxes[a];
      while (k < sortedSecond.size() && triangleBoxes[sortedSecond[k]].max[axis] < boxA.min[axis]) {
        ++k;
      }
      for (std::size_t j = k;
           j < sortedSecond.size() && triangleBoxes[sortedSecond[j]].min[axis] <= boxA.max[axis];
           ++j) {
        if (!checkPair(a, sortedSecond[j])) return false;
      }
    }
    return true;
  }

  const ContainmentBvh treeFirst = ContainmentBvh::build(first, triangleBoxes);
  const ContainmentBvh treeSecond = ContainmentBvh::build(second, triangleBoxes);
  if (treeFirst.nodes.empty() || treeSecond.nodes.empty()) return true;
  return traverseTrees(treeFirst, treeSecond, false, budget, triangleBoxes, checkPair);
}

}  // namespace veltis
