#include "topology/self_intersection_scan.h"

#include <cmath>
#include <cstddef>

#include "topology/box.h"
#include "topology/candidate_pairs.h"
#include "topology/containment_record.h"
#include "topology/containment_search.h"
#include "topology/triangle_pair_kernel.h"
#include "topology/triangle_separation.h"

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

  const std::vector<std::uint32_t>& sorted = plan.firstTriangles;
  const std::uint64_t axis = plan.axis;
  for (std::size_t p = 0; p < sorted.size(); ++p) {
    const std::uint32_t first = sorted[p];
    const Box& firstBox = triangleBoxes[first];
    for (std::size_t q = p + 1;
         q < sorted.size() && triangleBoxes[sorted[q]].min[axis] <= firstBox.max[axis]; ++q) {
      if (counters.candidatePairs >= counters.candidateBudget) {
        return refuse(outcome, containmentBudgetMessage(counters.candidatePairs, 0, 0, false));
      }
      ++counters.candidatePairs;
      const std::uint32_t second = sorted[q];
      if (!boxesOverlap(firstBox, triangleBoxes[second])) continue;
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
  }
  result.exact = result.ambiguousPairCount == 0 ? 1 : 0;
  return outcome;
}

}  // namespace veltis
