/*
 * Sizes the candidate budget from the face count and, once a search has run out, writes the
 * failure into both the containment record and the stage outcome.
 */
#include "topology/containment_record.h"

namespace veltis {

std::uint32_t containmentCandidateBudget(std::uint64_t faceCount) {
  constexpr std::uint64_t kFloor = 2000000;
  // Returning before the multiplication rules out overflow; exactly 2,000,000 faces also scale to
  // 2,048,000,000, so the budget does not jump here.
  if (faceCount > kFloor) return 2048000000u;
  const std::uint64_t scaled = 1024u * faceCount;
  // The floor holds up to 1953 faces (1,999,872 scaled); 1954 faces give 2,000,896.
  return static_cast<std::uint32_t>(scaled > kFloor ? scaled : kFloor);
}

std::string containmentBudgetMessage(std::uint32_t candidatePairs, std::uint32_t bvhNodeChecks,
                                     std::uint32_t bvhLeafChecks, bool bvhBudgetExceeded) {
  if (bvhBudgetExceeded) {
    // The sum is taken in 64 bits: both counts are bounded by the same uint32 limit.
    const std::uint64_t checks = static_cast<std::uint64_t>(bvhNodeChecks) + bvhLeafChecks;
    return "containment BVH traversal budget exceeded: " + std::to_string(checks);
  }
  return "containment candidate pair budget exceeded: " + std::to_string(candidatePairs);
}

void failContainmentBudget(StageOutcome& outcome, StrictShellContainment& containment) {
  containment.state = ValidityState::unavailable;
  containment.checked = 0;
  outcome.ok = false;
  // Tested first, so it wins over a geometry stop; bvhBudgetExceeded only picks the message, and
  // set without this flag it would be reported as a geometry failure.
  if (containment.candidateBudgetExceeded != 0) {
    containment.failureKind = ContainmentFailureKind::candidateBudget;
    outcome.message =
        containmentBudgetMessage(containment.candidatePairs, containment.bvhNodeChecks,
                                 containment.bvhLeafChecks, containment.bvhBudgetExceeded != 0);
  } else {
    containment.failureKind = ContainmentFailureKind::geometryBudget;
    outcome.message = "containment geometry inspection budget exceeded";
  }
}

}  // namespace veltis
