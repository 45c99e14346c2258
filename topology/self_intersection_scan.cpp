#include "topology/self_intersection_scan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "topology/candidate_pairs.h"
#include "topology/containment_record.h"
#include "topology/containment_search.h"
#include "topology/triangle_pair_kernel.h"
#include "topology/triangle_separation.h"
#include "topology/types/box.h"

namespace veltis {
namespace {

const StageOutcome& refuse(StageOutcome& outcome, std::string message) {
  outcome.ok = false;
  outcome.message = std::move(message);
  return outcome;
}

bool finitePoint(const Point3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The hierarchy laid out for the scan's queries: a node's bounds, the range of sweep positions
// of its faces and its link fill one cache line.
struct alignas(64) ScanNode {
  double min[3];
  double max[3];
  std::uint32_t firstPosition;  // the least and the greatest sweep position of the node's faces
  std::uint32_t lastPosition;
  std::uint32_t link;   // inner node: its right child, the left one follows it; leaf: first slot
  std::uint32_t count;  // a leaf's faces; 0 for an inner node
};

// boxesOverlap with the node's bounds: the same comparisons.
bool overlapsNode(const ScanNode& node, const Box& box) {
  for (int axis = 0; axis < 3; ++axis) {
    if (node.max[axis] < box.min[axis] || box.max[axis] < node.min[axis]) return false;
  }
  return true;
}

// The box table of every face, checked as the scan requires; an offered index stays `taken` only
// while each box has the offered one's very bits. An offered table of the right size becomes the
// scan's own: each box is compared with the offered one before it is written over it, so the
// table is never held twice. Returns the refusal's text, or null.
const char* checkFacesAndBoxes(const Mesh& mesh, SelfScanIndex& index, std::vector<Box>& boxes,
                               bool& taken) {
  const std::size_t faceCount = mesh.faces.size();
  const std::size_t pointCount = mesh.points.size();
  boxes = index.triangleBoxes.size() == faceCount ? std::move(index.triangleBoxes)
                                                  : std::vector<Box>(faceCount);
  index.triangleBoxes = std::vector<Box>();
  for (std::size_t f = 0; f < faceCount; ++f) {
    const Face& face = mesh.faces[f];
    for (int k = 0; k < 3; ++k) {
      if (face[k] >= pointCount || !finitePoint(mesh.points[static_cast<std::size_t>(face[k])])) {
        return "self-intersection face index is invalid";
      }
    }
    const Point3& a = mesh.points[static_cast<std::size_t>(face.a)];
    const Point3& b = mesh.points[static_cast<std::size_t>(face.b)];
    const Point3& c = mesh.points[static_cast<std::size_t>(face.c)];
    if (face.a == face.b || face.b == face.c || face.a == face.c || isDegenerateTriangle(a, b, c)) {
      return "self-intersection face is degenerate";
    }
    const Box box = triangleBox(a, b, c);
    if (taken && std::memcmp(&box, &boxes[f], sizeof(Box)) != 0) taken = false;
    boxes[f] = box;
  }
  return nullptr;
}

// The hierarchy as the queries read it: nodes in the scan's own layout, and per slot of the
// tree's face order the face's sweep position (and back).
struct ScanLayout {
  std::vector<ScanNode> nodes;
  std::vector<std::uint32_t> slotPositions;
  std::vector<std::uint32_t> slotOfPosition;
};

// Lays the hierarchy (the offered one, or one built over `everyFace`) out for the queries, with
// each node's range of sweep positions, and permutes the box table in place into the tree's face
// order, so a leaf's boxes and sweep positions sit side by side; the tree itself is released.
ScanLayout layOutHierarchy(SelfScanIndex& index, const ShellComponent& everyFace,
                           const std::vector<std::uint32_t>& rank, std::vector<Box>& boxes) {
  const std::size_t faceCount = boxes.size();
  ScanLayout layout;
  layout.slotPositions.resize(faceCount);
  layout.slotOfPosition.resize(faceCount);
  std::vector<std::uint32_t> order;
  std::vector<ContainmentBvhNode> treeNodes;
  if (index.hasTree) {
    order = std::move(index.treeOrder);
    treeNodes = std::move(index.treeNodes);
  } else {
    ContainmentBvh bvh = ContainmentBvh::build(everyFace, boxes);
    order = std::move(bvh.order);
    treeNodes = std::move(bvh.nodes);
  }
  for (std::size_t i = 0; i < faceCount; ++i) {
    const std::uint32_t position = rank[order[i]];
    layout.slotPositions[i] = position;
    layout.slotOfPosition[position] = static_cast<std::uint32_t>(i);
  }
  std::vector<ScanNode>& nodes = layout.nodes;
  nodes.assign(treeNodes.size(), ScanNode{});
  for (std::size_t n = treeNodes.size(); n-- > 0;) {  // children follow their parent
    const ContainmentBvhNode& source = treeNodes[n];
    ScanNode& node = nodes[n];
    for (int k = 0; k < 3; ++k) {
      node.min[k] = source.bounds.min[k];
      node.max[k] = source.bounds.max[k];
    }
    if (source.left == kContainmentBvhNoChild) {
      node.link = static_cast<std::uint32_t>(source.begin);
      node.count = static_cast<std::uint32_t>(source.end - source.begin);
      node.firstPosition = 0xFFFFFFFFu;
      node.lastPosition = 0;
      for (std::uint32_t i = node.link; i < node.link + node.count; ++i) {
        node.firstPosition = std::min(node.firstPosition, layout.slotPositions[i]);
        node.lastPosition = std::max(node.lastPosition, layout.slotPositions[i]);
      }
    } else {
      // The build appends a node's left subtree right after it.
      node.link = source.right;
      node.count = 0;
      node.firstPosition =
          std::min(nodes[source.left].firstPosition, nodes[source.right].firstPosition);
      node.lastPosition =
          std::max(nodes[source.left].lastPosition, nodes[source.right].lastPosition);
    }
  }
  // Slot i takes the box of face order[i], one cycle of the permutation at a time.
  std::vector<std::uint8_t> placed(faceCount, 0);
  for (std::size_t start = 0; start < faceCount; ++start) {
    if (placed[start] != 0) continue;
    const Box held = boxes[start];
    std::size_t slot = start;
    for (;;) {
      placed[slot] = 1;
      const std::size_t from = order[slot];
      if (from == start) {
        boxes[slot] = held;
        break;
      }
      boxes[slot] = boxes[from];
      slot = from;
    }
  }
  return layout;
}

// Pending right children, at most one per level of the path down: the median splits halve every
// range, so a tree over fewer than 2^32 faces is under 33 levels deep.
using ScanStack = std::array<std::uint32_t, 64>;

// The sweep positions in (p, end) of the faces whose boxes overlap `box`, ascending. A subtree
// whose faces all lie at or before p, or at or past `end`, is skipped: none of them can be a hit.
void collectLaterOverlaps(const ScanLayout& layout, const std::vector<Box>& slotBoxes,
                          const Box& box, std::size_t p, std::uint64_t end, ScanStack& stack,
                          std::vector<std::uint32_t>& later) {
  std::size_t pending = 0;
  stack[pending++] = 0;
  while (pending > 0) {
    std::uint32_t n = stack[--pending];
    // Down the left children, the right ones kept for later.
    for (;;) {
      const ScanNode& node = layout.nodes[n];
      if (node.lastPosition <= p || node.firstPosition >= end) break;
      if (!overlapsNode(node, box)) break;
      if (node.count > 0) {
        for (std::uint32_t i = node.link; i < node.link + node.count; ++i) {
          const std::uint32_t position = layout.slotPositions[i];
          if (position > p && position < end && boxesOverlap(box, slotBoxes[i])) {
            later.push_back(position);
          }
        }
        break;
      }
      stack[pending++] = node.link;
      ++n;
    }
  }
  std::sort(later.begin(), later.end());
}

// One tested pair, the face earlier in the sweep order first: counted and kept as the scan's
// limits allow. False when a limit stopped the scan there.
bool keepVerdict(int verdict, std::uint32_t first, std::uint32_t second, std::uint32_t maxPairs,
                 SelfIntersectionPairs& result) {
  if (verdict == kTrianglesAmbiguous) {
    ++result.ambiguousPairCount;
    if (result.ambiguousPairCount >= result.collectionLimit) {
      result.truncated = 1;
      return false;
    }
  } else if (verdict == kTrianglesIntersect) {
    ++result.totalPairCount;
    if (result.pairs.size() >= maxPairs) {
      result.truncated = 1;
      return false;
    }
    result.pairs.push_back((static_cast<std::uint64_t>(second) << 32) | first);
  }
  return true;
}

// The scan from the containment proof's record of the same mesh. The proof tested every pair of
// faces with overlapping boxes; the pairs it did not record are disjoint in the scan's own test,
// which leaves no trace in the result, so the recorded ones in sweep order, each given its
// recorded verdict or tested again, are the plain sweep's tests that matter, in its order. The
// plain sweep stops at the first face whose candidates exceed what is left of the candidate
// budget, after testing those it still reaches; the record is cut at the same place.
const StageOutcome& replayProofPairs(StageOutcome& outcome, const Mesh& mesh,
                                     std::uint32_t maxPairs, const SweepAxisPlan& plan,
                                     const std::vector<Box>& triangleBoxes,
                                     std::vector<SelfScanPair>& pairs,
                                     StrictShellContainment& counters,
                                     SelfIntersectionPairs& result) {
  const std::vector<std::uint32_t>& sorted = plan.firstTriangles;
  const std::size_t faceCount = sorted.size();
  const std::uint64_t budget = counters.candidateBudget;
  // The plan's count is the sum of the sweep's windows, so only a count above the budget stops
  // the sweep; then the windows are summed as the sweep sums them to find where.
  std::size_t stopPosition = faceCount;
  std::uint64_t stopEnd = 0;  // positions before it are still reached at stopPosition
  if (plan.candidateCount > budget) {
    const std::uint64_t axis = plan.axis;
    std::vector<double> minima(faceCount);
    for (std::size_t p = 0; p < faceCount; ++p) minima[p] = triangleBoxes[sorted[p]].min[axis];
    std::uint64_t counted = 0;
    std::size_t windowEnd = 0;
    for (std::size_t p = 0; p < faceCount; ++p) {
      windowEnd = upperBoundFrom(minima, windowEnd, triangleBoxes[sorted[p]].max[axis]);
      const std::uint64_t window = windowEnd > p + 1 ? windowEnd - (p + 1) : 0;
      const std::uint64_t allowed = budget - counted;
      if (window > allowed) {
        stopPosition = p;
        stopEnd = p + 1 + allowed;
        break;
      }
      counted += window;
    }
  }

  // Only the pairs the sweep reaches are sorted.
  const auto reached = [&](const SelfScanPair& pair) {
    return pair.earlier < stopPosition || (pair.earlier == stopPosition && pair.later < stopEnd);
  };
  const auto end =
      stopPosition < faceCount ? std::partition(pairs.begin(), pairs.end(), reached) : pairs.end();
  const auto before = [](const SelfScanPair& x, const SelfScanPair& y) {
    return x.earlier < y.earlier || (x.earlier == y.earlier && x.later < y.later);
  };
  if (!std::is_sorted(pairs.begin(), end, before)) std::sort(pairs.begin(), end, before);
  for (auto it = pairs.begin(); it != end; ++it) {
    const SelfScanPair& pair = *it;
    const std::uint32_t first = sorted[pair.earlier];
    const std::uint32_t second = sorted[pair.later];
    int verdict =
        pair.kind == SelfScanPairKind::intersect ? kTrianglesIntersect : kTrianglesAmbiguous;
    if (pair.kind == SelfScanPairKind::testAgain) {
      const TrianglePairCheck check = mesh.testTrianglePair(first, second, true, counters);
      if (!check.done) return refuse(outcome, "self-intersection geometry budget exceeded");
      verdict = check.verdict;
    }
    if (!keepVerdict(verdict, first, second, maxPairs, result)) return outcome;
  }
  if (stopPosition < faceCount) {
    return refuse(outcome, containmentBudgetMessage(counters.candidateBudget, 0, 0, false));
  }
  result.exact = result.ambiguousPairCount == 0 ? 1 : 0;
  return outcome;
}

}  // namespace

const StageOutcome& collectSelfIntersectionPairs(StageOutcome& outcome, const Mesh& mesh,
                                                 std::uint32_t maxPairs,
                                                 SelfIntersectionPairs& result,
                                                 SelfScanIndex* offered) {
  SelfScanIndex index;
  if (offered != nullptr) {
    index = std::move(*offered);
    *offered = SelfScanIndex{};
  }
  result = SelfIntersectionPairs{};
  result.collectionLimit = maxPairs + 1u;
  outcome = StageOutcome{};

  const std::size_t faceCount = mesh.faces.size();
  if (faceCount == 0 || faceCount > 0xFFFFFFFFu || maxPairs == 0 || maxPairs == 0xFFFFFFFFu) {
    return refuse(outcome, "invalid self-intersection collection input");
  }

  // The plan and the hierarchy are functions of the face list (here every face in order) and the
  // box table alone, so an offered index over the same face list whose table has this scan's very
  // bits holds what would be built below.
  bool taken =
      index.triangleBoxes.size() == faceCount && index.plan.firstTriangles.size() == faceCount &&
      index.plan.secondTriangles.empty() && (!index.hasTree || index.treeOrder.size() == faceCount);
  std::vector<Box> triangleBoxes;
  if (const char* refusal = checkFacesAndBoxes(mesh, index, triangleBoxes, taken)) {
    return refuse(outcome, refusal);
  }
  if (!taken) index = SelfScanIndex{};
  // The proof's record replaces the queries: the hierarchy is not needed.
  const bool replay = taken && index.hasPairs;
  if (replay) {
    std::vector<std::uint32_t>().swap(index.treeOrder);
    std::vector<ContainmentBvhNode>().swap(index.treeNodes);
  }
  ShellComponent everyFace;  // what the plan and the hierarchy are built over
  if (!taken || (!index.hasTree && !replay)) {
    everyFace.faces.resize(faceCount);
    for (std::size_t f = 0; f < faceCount; ++f) everyFace.faces[f] = static_cast<std::uint32_t>(f);
    everyFace.faceCount = static_cast<std::uint32_t>(faceCount);
  }
  const SweepAxisPlan plan =
      taken ? std::move(index.plan) : SweepAxisPlan::buildSelf(everyFace, triangleBoxes);
  // The scan's counters live in a record of its own; they are not part of the result.
  StrictShellContainment counters;
  counters.candidateBudget = containmentCandidateBudget(faceCount);
  // Reserved once for the usual limits; a limit near the uint32 range must not ask for tens of
  // gigabytes up front, so beyond the cap the list grows as pairs are found.
  constexpr std::uint32_t kReservedPairsCap = 1u << 20;
  result.pairs.reserve(maxPairs < kReservedPairsCap ? maxPairs : kReservedPairsCap);
  if (replay) {
    return replayProofPairs(outcome, mesh, maxPairs, plan, triangleBoxes, index.pairs, counters,
                            result);
  }

  // The scan is a sweep along the plan's axis: every face, in sweep order, against each later face
  // whose box starts on that axis before its own box ends, each such pair counted against the
  // candidate budget and tested when the boxes overlap. On a large mesh most of those candidates
  // overlap on the axis only (a torus of a million faces has two billion of them), so the
  // overlapping later faces are found through a box hierarchy instead and tested in the sweep's
  // own order; the window sizes come from the sorted minima. Pairs, counts, truncation and
  // failures are those of the plain sweep.
  const std::vector<std::uint32_t>& sorted = plan.firstTriangles;
  const std::uint64_t axis = plan.axis;
  std::vector<std::uint32_t> rank(faceCount);
  std::vector<double> minima(faceCount);
  for (std::size_t p = 0; p < faceCount; ++p) {
    rank[sorted[p]] = static_cast<std::uint32_t>(p);
    minima[p] = triangleBoxes[sorted[p]].min[axis];
  }
  const ScanLayout layout = layOutHierarchy(index, everyFace, rank, triangleBoxes);
  std::vector<std::uint32_t>().swap(rank);
  const std::vector<Box>& slotBoxes = triangleBoxes;
  ScanStack stack{};
  std::vector<std::uint32_t> later;  // sweep positions of the overlapping later faces

  const std::uint64_t budget = counters.candidateBudget;
  std::uint64_t counted = 0;  // candidates of the faces before this one
  std::size_t windowEnd = 0;  // upper bound of the last face's box end among the minima
  for (std::size_t p = 0; p < faceCount; ++p) {
    const std::uint32_t first = sorted[p];
    const Box& firstBox = slotBoxes[layout.slotOfPosition[p]];
    // The window's end is the whole array's upper bound, held to p + 1 from below since the array
    // ascends; neighbours in sweep order have boxes ending close together, so the last end is the
    // search's starting point.
    windowEnd = upperBoundFrom(minima, windowEnd, firstBox.max[axis]);
    const std::uint64_t window = windowEnd > p + 1 ? windowEnd - (p + 1) : 0;
    const std::uint64_t allowed = budget - counted;
    // Candidates past the budget are never reached: the sweep stops at the first of them.
    const std::uint64_t reached = window < allowed ? window : allowed;

    later.clear();
    if (reached > 0)
      collectLaterOverlaps(layout, slotBoxes, firstBox, p, p + 1 + reached, stack, later);

    for (const std::uint32_t position : later) {
      const std::uint32_t second = sorted[position];
      const TrianglePairCheck check = mesh.testTrianglePair(first, second, true, counters);
      if (!check.done) return refuse(outcome, "self-intersection geometry budget exceeded");
      if (!keepVerdict(check.verdict, first, second, maxPairs, result)) return outcome;
    }
    if (window > allowed) {
      return refuse(outcome, containmentBudgetMessage(counters.candidateBudget, 0, 0, false));
    }
    counted += window;
  }
  result.exact = result.ambiguousPairCount == 0 ? 1 : 0;
  return outcome;
}

}  // namespace veltis
