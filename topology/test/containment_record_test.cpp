/*
 * Checks the containment record's starting values and the helpers that turn an exhausted budget
 * into a message, a failure kind and a state. The counters and flags in the record are the input:
 * the failure helper reads them, then writes its verdict to the same record and to a separate
 * stage outcome. The limit on candidate pairs is tested on its own, as a function of the face
 * count.
 */
#include "topology/containment_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace veltis {
namespace {

TEST(StrictShellContainmentTest, FreshRecordHoldsNothing) {
  // No initializer is given, so the values checked below come from the type's own defaults.
  const StrictShellContainment record;
  EXPECT_EQ(record.state, ValidityState::notComputed);
  EXPECT_EQ(record.failureKind, ContainmentFailureKind::none);
  EXPECT_EQ(record.cavityCount, 0u);
  EXPECT_EQ(record.checked, 0u);
  EXPECT_TRUE(record.componentContainment.empty());
  EXPECT_EQ(record.pairChecks, 0u);
  EXPECT_EQ(record.candidatePairs, 0u);
  EXPECT_EQ(record.candidateBudget, 0u);
  EXPECT_EQ(record.bvhNodeChecks, 0u);
  EXPECT_EQ(record.bvhLeafChecks, 0u);
  EXPECT_EQ(record.bvhBudgetExceeded, 0u);
  EXPECT_EQ(record.geometryInspections, 0u);
  EXPECT_EQ(record.geometryBudgetExceeded, 0u);
  EXPECT_EQ(record.candidateBudgetExceeded, 0u);
  EXPECT_EQ(record.pairCount, 0u);
  EXPECT_EQ(record.ambiguousPairCount, 0u);
  EXPECT_EQ(record.witness.kind, ContainmentWitnessKind::none);
  EXPECT_EQ(record.witness.ambiguous, 0u);
  EXPECT_FALSE(record.witness.firstFace.has_value());
  EXPECT_FALSE(record.witness.secondFace.has_value());
  EXPECT_FALSE(record.witness.vertex.has_value());
  EXPECT_TRUE(record.witness.sharedVertexIndices.empty());
}

TEST(StrictShellContainmentTest, BudgetMessageNamesTheBudgetThatStopped) {
  // The last argument picks the message: true reports the sum of the two traversal counts, 3 + 4 =
  // 7, and ignores 123; false reports the first argument alone.
  EXPECT_EQ(containmentBudgetMessage(123, 3, 4, true),
            "containment BVH traversal budget exceeded: 7");
  EXPECT_EQ(containmentBudgetMessage(2000000, 3, 4, false),
            "containment candidate pair budget exceeded: 2000000");
  // Both traversal counts near their limit: the sum must not wrap.
  const std::uint32_t big = std::numeric_limits<std::uint32_t>::max();
  // 4294967295 + 1 needs more than 32 bits; a 32-bit sum would print 0.
  EXPECT_EQ(containmentBudgetMessage(0, big, 1, true),
            "containment BVH traversal budget exceeded: 4294967296");
}

TEST(StrictShellContainmentTest, FailContainmentBudgetPicksKindFromTheFlags) {
  StrictShellContainment record;
  // Start from a passed result, so the checks below prove that failing overwrites both fields.
  // With no budget flag set, the failure counts as geometry.
  record.checked = 1;
  record.state = ValidityState::valid;
  StageOutcome outcome;
  failContainmentBudget(outcome, record);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, "containment geometry inspection budget exceeded");
  EXPECT_EQ(record.state, ValidityState::unavailable);
  EXPECT_EQ(record.failureKind, ContainmentFailureKind::geometryBudget);
  EXPECT_EQ(record.checked, 0u);

  StrictShellContainment traversal;
  traversal.candidateBudgetExceeded = 1;
  // With both flags set, the traversal flag only changes the message, which reports 6 + 4 = 10;
  // the kind stays candidateBudget.
  traversal.bvhBudgetExceeded = 1;
  traversal.bvhNodeChecks = 6;
  traversal.bvhLeafChecks = 4;
  StageOutcome second;
  failContainmentBudget(second, traversal);
  EXPECT_EQ(second.message, "containment BVH traversal budget exceeded: 10");
  EXPECT_EQ(traversal.failureKind, ContainmentFailureKind::candidateBudget);
  EXPECT_EQ(traversal.state, ValidityState::unavailable);
}

TEST(StrictShellContainmentTest, CandidateBudgetScalesWithFacesWithinItsBounds) {
  struct Case {
    std::uint64_t faces;
    std::uint32_t budget;
  };
  // The expected budget is 1024 per face, held between 2000000 and 2048000000: 1953 faces give
  // 1999872, raised to the floor, while 1954 give 2000896.
  const Case cases[] = {
      {0, 2000000u},          {1953, 2000000u},
      {1954, 2000896u},       {2000000, 2048000000u},
      {2000001, 2048000000u}, {std::numeric_limits<std::uint64_t>::max(), 2048000000u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faces);
    EXPECT_EQ(containmentCandidateBudget(c.faces), c.budget);
  }
}

}  // namespace
}  // namespace veltis
