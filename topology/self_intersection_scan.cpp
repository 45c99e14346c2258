#include "topology/self_intersection_scan.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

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

}  // namespace

const StageOutcome& collectSelfIntersectionPairs(StageOutcome& outcome, const Mesh& mesh,
                                                 std::uint32_t maxPairs,
                                                 SelfIntersectionPairs& result) {
  result = SelfIntersectionPairs{};
  result.collectionLimit = maxPairs + 1u;
  outcome = StageOutcome{};

  const std::size_t faceCount = mesh.faces.size();
  const std::size_t pointCount = mesh.points.size();
  if (faceCount == 0 || faceCount > 0xFFFFFFFFu || maxPairs == 0 || maxPairs == 0xFFFFFFFFu) {
    return refuse(outcome, "invalid self-intersection collection input");
  }

  std::vector<Box> triangleBoxes(faceCount);
  ShellComponent everyFace;
  everyFace.faces.resize(faceCount);
  for (std::size_t f = 0; f < faceCount; ++f) {
    const Face& face = mesh.faces[f];
    for (int k = 0; k < 3; ++k) {
      if (face[k] >= pointCount || !finitePoint(mesh.points[static_cast<std::size_t>(face[k])])) {
        return refuse(outcome, "self-intersection face index is invalid");
      }
    }
    const Point3& a = mesh.points[static_cast<std::size_t>(face.a)];
    const Point3& b = mesh.points[static_cast<std::size_t>(face.b)];
    const Point3& c = mesh.points[static_cast<std::size_t>(face.c)];
    if (face.a == face.b || face.b == face.c || face.a == face.c || isDegenerateTriangle(a, b, c)) {
      return refuse(outcome, "self-intersection face is degenerate");
    }
    triangleBoxes[f] = triangleBox(a, b, c);
    everyFace.faces[f] = static_cast<std::uint32_t>(f);
  }
  everyFace.faceCount = static_cast<std::uint32_t>(faceCount);

  const SweepAxisPlan plan = SweepAxisPlan::buildSelf(everyFace, triangleBoxes);
  // The scan's counters live in a record of its own; they are not part of the result.
  StrictShellContainment counters;
  counters.candidateBudget = containmentCandidateBudget(faceCount);
  // Reserved once for the usual limits; a limit near the uint32 range must not ask for tens of
  // gigabytes up front, so beyond the cap the list grows as pairs are found.
  constexpr std::uint32_t kReservedPairsCap = 1u << 20;
  result.pairs.reserve(maxPairs < kReservedPairsCap ? maxPairs : kReservedPairsCap);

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
  ContainmentBvh bvh = ContainmentBvh::build(everyFace, triangleBoxes);
  std::vector<std::uint32_t> stack;
  std::vector<std::uint32_t> later;  // sweep positions of the overlapping later faces

  const std::uint64_t budget = counters.candidateBudget;
  std::uint64_t counted = 0;  // candidates of the faces before this one
  std::size_t windowEnd = 0;  // upper bound of the last face's box end among the minima
  for (std::size_t p = 0; p < faceCount; ++p) {
    const std::uint32_t first = sorted[p];
    const Box& firstBox = triangleBoxes[first];
    // The window's end is the whole array's upper bound, held to p + 1 from below since the array
    // ascends; neighbours in sweep order have boxes ending close together, so the last end is the
    // search's starting point.
    windowEnd = upperBoundFrom(minima, windowEnd, firstBox.max[axis]);
    const std::uint64_t window = windowEnd > p + 1 ? windowEnd - (p + 1) : 0;
    const std::uint64_t allowed = budget - counted;
    // Candidates past the budget are never reached: the sweep stops at the first of them.
    const std::uint64_t reached = window < allowed ? window : allowed;
    const std::uint64_t end = p + 1 + reached;

    later.clear();
    if (reached > 0) {
      stack.clear();
      stack.push_back(0);
      while (!stack.empty()) {
        const ContainmentBvhNode& node = bvh.nodes[stack.back()];
        stack.pop_back();
        if (!boxesOverlap(node.bounds, firstBox)) continue;
        if (node.left == kContainmentBvhNoChild) {
          for (std::uint64_t i = node.begin; i < node.end; ++i) {
            const std::uint32_t face = bvh.order[static_cast<std::size_t>(i)];
            const std::uint32_t position = rank[face];
            if (position > p && position < end && boxesOverlap(firstBox, triangleBoxes[face])) {
              later.push_back(position);
            }
          }
        } else {
          stack.push_back(node.right);
          stack.push_back(node.left);
        }
      }
      std::sort(later.begin(), later.end());
    }

    for (const std::uint32_t position : later) {
      const std::uint32_t second = sorted[position];
      const TrianglePairCheck check = mesh.testTrianglePair(first, second, true, counters);
      if (!check.done) return refuse(outcome, "self-intersection geometry budget exceeded");
      if (check.verdict == kTrianglesAmbiguous) {
        ++result.ambiguousPairCount;
        if (result.ambiguousPairCount >= result.collectionLimit) {
          result.truncated = 1;
          return outcome;
        }
      } else if (check.verdict == kTrianglesIntersect) {
        ++result.totalPairCount;
        if (result.pairs.size() >= maxPairs) {
          result.truncated = 1;
          return outcome;
        }
        result.pairs.push_back((static_cast<std::uint64_t>(second) << 32) | first);
      }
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
