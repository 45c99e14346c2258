/*
 * Pins the defaults of the repair report and repair options, the report's copy and move behaviour,
 * and the status names. One helper builds a report with distinctive values; two others check its
 * numbers and its texts apart, because a move treats them differently: the numbers stay in the
 * source, the texts leave it.
 */
#include "mesh/repair_report.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace veltis {
namespace {

// Each value set here differs from the default, so a field lost in a copy or move shows as a
// mismatch. A field added here also needs a line in one of the two helpers below.
RepairReport filledReport() {
  RepairReport report;
  report.status = RepairStatus::repaired;
  report.resolver.action = ResolverAction::repaired;
  report.resolver.rung = "조각+구멍";
  report.resolver.trianglesAfter = 12;
  report.resolver.skipped = {"원본:열린 모서리", "구멍:실패"};
  report.finalGateStatus = 1;
  report.finalGate = "containment final gate accepted";
  report.seamRepairStatus = SeamRepairStatus::adopted;
  report.seamRepairCount = 3;
  report.seamRepairMessage = "seam repaired";
  report.resolveMs = 12.5;
  report.bestEffort = true;
  report.productionDegenerateSeamsSplit = 7;
  report.productionOrphanVerticesRemoved = 2;
  report.message = "mesh repaired";
  return report;
}

// Leaves the texts out, so the same check serves a copy, a move target and a moved-from source.
// The 12.5 is exact in binary, so plain equality holds.
void expectNumbersOfFilledReport(const RepairReport& report) {
  EXPECT_EQ(report.status, RepairStatus::repaired);
  EXPECT_EQ(report.resolver.action, ResolverAction::repaired);
  EXPECT_EQ(report.resolver.trianglesAfter, 12u);
  EXPECT_EQ(report.finalGateStatus, 1);
  EXPECT_EQ(report.seamRepairStatus, SeamRepairStatus::adopted);
  EXPECT_EQ(report.seamRepairCount, 3u);
  EXPECT_EQ(report.resolveMs, 12.5);
  EXPECT_TRUE(report.bestEffort);
  EXPECT_EQ(report.productionDegenerateSeamsSplit, 7u);
  EXPECT_EQ(report.productionOrphanVerticesRemoved, 2u);
}

void expectTextsEmpty(const RepairReport& report) {
  EXPECT_TRUE(report.resolver.rung.empty());
  EXPECT_TRUE(report.resolver.skipped.empty());
  EXPECT_TRUE(report.finalGate.empty());
  EXPECT_TRUE(report.seamRepairMessage.empty());
  EXPECT_TRUE(report.message.empty());
}

// A report that nothing has filled in must read as a failure, never as a successful repair.
TEST(RepairReport, StartsRejectedWithAFailedResolver) {
  const RepairReport report;
  EXPECT_EQ(report.status, RepairStatus::rejected);
  EXPECT_STREQ(repairStatusName(report.status), "rejected");
  EXPECT_EQ(report.resolver.action, ResolverAction::failed);
  EXPECT_EQ(report.resolver.verticesBefore, 0u);
  EXPECT_EQ(report.resolver.volume, 0.0);
  EXPECT_FALSE(report.resolver.inputAlreadyClosed);
  EXPECT_FALSE(report.resolver.timedOut);
  EXPECT_EQ(report.finalGateStatus, 0);
  EXPECT_EQ(report.seamRepairStatus, SeamRepairStatus::notRun);
  EXPECT_EQ(report.seamRepairCount, 0u);
  EXPECT_EQ(report.resolveMs, 0.0);
  EXPECT_FALSE(report.bestEffort);
  EXPECT_FALSE(report.bestEffortFaceDeduplication);
  EXPECT_EQ(report.productionFanVerticesAdded, 0u);
  EXPECT_EQ(report.productionOpposingDuplicateFacesDropped, 0u);
  EXPECT_EQ(report.productionDegenerateFacesDropped, 0u);
  EXPECT_EQ(report.productionDegenerateSeamsSplit, 0u);
  EXPECT_EQ(report.productionOrphanVerticesRemoved, 0u);
  expectTextsEmpty(report);
}

// The copy is taken and checked first, while the source still holds its texts.
TEST(RepairReport, CopiesDeepAndMovesTheTextsOut) {
  RepairReport source = filledReport();
  const RepairReport copy = source;
  expectNumbersOfFilledReport(copy);
  EXPECT_EQ(copy.resolver.rung, "조각+구멍");
  EXPECT_EQ(copy.resolver.skipped.size(), 2u);
  EXPECT_EQ(source.message, "mesh repaired");

  const RepairReport moved = std::move(source);
  expectNumbersOfFilledReport(moved);
  EXPECT_EQ(moved.resolver.rung, "조각+구멍");
  EXPECT_EQ(moved.resolver.skipped.size(), 2u);
  EXPECT_EQ(moved.finalGate, "containment final gate accepted");
  EXPECT_EQ(moved.seamRepairMessage, "seam repaired");
  EXPECT_EQ(moved.message, "mesh repaired");
  // The standard leaves a moved-from string valid but unspecified, so empty texts here are a
  // promise of the report's own move, which callers may rely on.
  expectNumbersOfFilledReport(source);  // NOLINT(bugprone-use-after-move): the rule under test
  expectTextsEmpty(source);

  // Move assignment is a separate operation from move construction and must keep the same rule.
  RepairReport assigned;
  RepairReport other = filledReport();
  assigned = std::move(other);
  expectNumbersOfFilledReport(assigned);
  EXPECT_EQ(assigned.message, "mesh repaired");
  expectNumbersOfFilledReport(other);  // NOLINT(bugprone-use-after-move)
  expectTextsEmpty(other);
}

TEST(RepairStatus, NamesEveryValue) {
  const std::pair<RepairStatus, const char*> names[] = {
      {RepairStatus::unchanged, "unchanged"},    {RepairStatus::repaired, "repaired"},
      {RepairStatus::bestEffort, "best_effort"}, {RepairStatus::rejected, "rejected"},
      {RepairStatus::exception, "exception"},
  };
  for (const auto& [status, name] : names) EXPECT_STREQ(repairStatusName(status), name);
  // Pins the number itself: counting from 0, an enumerator inserted earlier would push this one to
  // 5 and fail here, a reminder to extend the table.
  EXPECT_EQ(static_cast<int>(RepairStatus::exception), 4);
}

// Exact comparison works for values such as 1e-5 because the same literal gives the same double.
TEST(RepairOptions, CarriesTheCompiledInValues) {
  RepairOptions options;
  EXPECT_EQ(options.weldTolerance, 1e-5);
  EXPECT_EQ(options.secondaryTolerance, 0.002);
  EXPECT_EQ(options.boundsTolerance, 0.01);
  EXPECT_EQ(options.timeBudgetMs, 0.0);
  // The gate starts unset, so it has to be tested before it is called.
  EXPECT_FALSE(options.additionalFinalGate);
  EXPECT_TRUE(options.allowBestEffort);

  options.additionalFinalGate = [](const Mesh& mesh) {
    return AdditionalGateResult{mesh.faces.empty() ? 2 : 1, "checked"};
  };
  // An empty mesh has no faces, so the lambda takes its first branch and returns 2; a mesh with
  // faces would give 1.
  const AdditionalGateResult verdict = options.additionalFinalGate(Mesh{});
  EXPECT_EQ(verdict.status, 2);
  EXPECT_EQ(verdict.message, "checked");
}

}  // namespace
}  // namespace veltis
