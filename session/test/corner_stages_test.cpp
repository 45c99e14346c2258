// The innerCorners and sharpEdges stages as the session runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "session/analysis_session.h"
#include "testing/mesh_fixtures.h"
#include "testing/pocket_fixtures.h"

namespace veltis {
namespace {

// Returns the outcome by value, so a test can chain .ok onto the call. The return value of prepare
// is dropped because the same outcome is filled through out. Calling it again on the same session
// is a re-prepare, which the rerun test relies on.
StageOutcome prepareOn(AnalysisSession& session, const Mesh& mesh,
                       const AnalysisOptions& options = AnalysisOptions{}) {
  StageOutcome out;
  (void)session.prepare(out, mesh.points, mesh.faces, options);
  return out;
}

// Runs one stage on a session that prepareOn has already prepared. Results stay in the session and
// are read there afterwards; the outcome holds just success and message.
StageOutcome run(AnalysisSession& session, StageId id) {
  StageOutcome out;
  (void)session.runStage(out, id);
  return out;
}

TEST(CornerStagesTest, TheCubeHasNeitherInnerCornersNorSharpEdges) {
  AnalysisSession session;
  ASSERT_TRUE(prepareOn(session, testing::cubeMesh()).ok);
  const StageOutcome sharp = run(session, StageId::sharpEdges);
  EXPECT_TRUE(sharp.ok) << sharp.message;
  EXPECT_EQ(session.bvhBuildCount(), 0u);  // sharp edges cast no rays
  const StageOutcome corners = run(session, StageId::innerCorners);
  EXPECT_TRUE(corners.ok) << corners.message;
  // The count goes from 0 to 1 across this one run, so the BVH is built by the first stage that
  // needs it and not by prepare.
  EXPECT_EQ(session.bvhBuildCount(), 1u);
  EXPECT_TRUE(session.stageSucceeded(StageId::innerCorners));
  EXPECT_TRUE(session.stageSucceeded(StageId::sharpEdges));
  const AnalysisResults& r = session.results();
  EXPECT_EQ(r.innerCorners.warnedCount + r.innerCorners.relievedCount, 0u);
  EXPECT_EQ(r.innerCorners.countByAxis, (std::array<std::uint32_t, 3>{0, 0, 0}));
  EXPECT_TRUE(r.innerCorners.warnedRows.empty());
  EXPECT_EQ(r.sharpEdges.edgeCount, 0u);
  EXPECT_EQ(r.sharpEdges.chainCount, 0u);
  // The time is recorded even when the stage finds nothing.
  EXPECT_GT(r.msInnerCorners, 0.0);
}

// The hole edges of the ring and the cavity edges of the nested cube cannot escape: the rays
// cross the opening into the opposite wall.
TEST(CornerStagesTest, EnclosedCornersAreWarned) {
  // The expected figures tie together: the axis counts add up to warnedCount and the axis lengths
  // to warnedLen. The ring has 4 edges of 10 along z, giving 40. The nested cube has 4 edges of 5
  // on each axis, giving 20 per axis and 60 in total.
  struct Case {
    const char* name;
    Mesh mesh;
    std::uint32_t warnedCount;
    double warnedLen;
    std::array<std::uint32_t, 3> countByAxis;
    std::array<double, 3> lenByAxis;
  };
  const Case cases[] = {
      {"ring", testing::ringMesh(), 4, 40, {0, 0, 4}, {0, 0, 40}},
      {"nested", testing::nestedCubeMesh(), 12, 60, {4, 4, 4}, {20, 20, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisSession session;
    ASSERT_TRUE(prepareOn(session, c.mesh).ok);
    // A copy, not a reference: the stage may change the face metrics in place, and a reference
    // would then compare the new values with themselves.
    const FaceMetrics before = session.results().faceMetrics;
    const StageOutcome out = run(session, StageId::innerCorners);
    ASSERT_TRUE(out.ok) << out.message;
    const InnerCorners& ic = session.results().innerCorners;
    EXPECT_EQ(ic.warnedCount, c.warnedCount);
    EXPECT_NEAR(ic.warnedLen, c.warnedLen, 1e-9);
    EXPECT_NEAR(ic.minOpeningDeg, 90.0, 1e-9);
    EXPECT_EQ(ic.relievedCount, 0u);
    EXPECT_EQ(ic.droppedShortCount, 0u);
    EXPECT_EQ(ic.countByAxis, c.countByAxis);
    EXPECT_EQ(ic.lenByAxis, c.lenByAxis);
    // Stops here on a wrong size, since the loop below would pass without checking anything if the
    // rows were empty.
    ASSERT_EQ(ic.warnedRows.size(), c.warnedCount);
    for (std::size_t i = 0; i < ic.warnedRows.size(); ++i) {
      EXPECT_EQ(ic.warnedRows[i].escapeAxis, 255);
      if (i == 0) continue;
      const InnerCornerRow& a = ic.warnedRows[i - 1];
      const InnerCornerRow& b = ic.warnedRows[i];
      // Rows are strictly ordered by low vertex, then high vertex, which also rules out
      // duplicates: after (3, 7) may come (3, 9) or (4, 5), but not (3, 7) again.
      EXPECT_TRUE(a.lowVertex < b.lowVertex ||
                  (a.lowVertex == b.lowVertex && a.highVertex < b.highVertex));
    }
    // Nothing here is reachable: the axial figures stay as the face metrics found them.
    const FaceMetrics& after = session.results().faceMetrics;
    // Exact comparison is right even for the lengths, because with no relieved corner nothing may
    // be subtracted from them.
    EXPECT_EQ(after.axialCornerSharpCount, before.axialCornerSharpCount);
    EXPECT_EQ(after.axialCornerLenSharp, before.axialCornerLenSharp);
    EXPECT_EQ(after.relievedCornerCount, 0);
    EXPECT_EQ(after.axialCornerLenDia, before.axialCornerLenDia);
  }
}

TEST(CornerStagesTest, TheRingKeepsItsFourAxialCornerChains) {
  AnalysisSession session;
  ASSERT_TRUE(prepareOn(session, testing::ringMesh()).ok);
  ASSERT_TRUE(run(session, StageId::innerCorners).ok);
  const FaceMetrics& m = session.results().faceMetrics;
  EXPECT_EQ(m.axialCornerSharpCount, 4);
  EXPECT_NEAR(m.axialCornerLenSharp, 40.0, 1e-9);
  EXPECT_EQ(m.relievedCornerCount, 0);
  ASSERT_EQ(m.axialCornerChains.size(), 4u);
  for (const AxialCornerChain& chain : m.axialCornerChains) EXPECT_FALSE(chain.relieved);
}

// A re-prepare that resets only innerCorners (a new tool diameter) keeps the face metrics with
// their relief marks; the stage runs again and subtracts nothing twice.
TEST(CornerStagesTest, ARerunAfterANewToolDiameterRelievesNothingTwice) {
  AnalysisSession session;
  const Mesh step = testing::lStepMesh(2);
  ASSERT_TRUE(prepareOn(session, step).ok);
  // Snapshot taken before the stage runs; the expected counts and lengths after relief are derived
  // from it.
  const FaceMetrics fresh = session.results().faceMetrics;
  ASSERT_EQ(fresh.axialCornerChains.size(), 1u);
  ASSERT_TRUE(run(session, StageId::innerCorners).ok);
  // Run here so that the re-prepare below has a finished stage whose status it must preserve.
  ASSERT_TRUE(run(session, StageId::sharpEdges).ok);
  // Also a copy, because the second run works on the same session results.
  const FaceMetrics relieved = session.results().faceMetrics;
  EXPECT_TRUE(relieved.axialCornerChains[0].relieved);
  EXPECT_EQ(relieved.relievedCornerCount, 1);
  EXPECT_NEAR(relieved.relievedCornerLen, 10.0, 1e-9);
  EXPECT_EQ(relieved.axialCornerSharpCount, fresh.axialCornerSharpCount - 1);
  // The remaining length is clamped at zero: with 6 left and 10 relieved the result is 0, not -4.
  EXPECT_NEAR(relieved.axialCornerLenSharp, std::max(0.0, fresh.axialCornerLenSharp - 10.0), 1e-9);
  // The open step's corner escapes along a wall normal.
  EXPECT_EQ(session.results().innerCorners.relievedCount, 1u);
  EXPECT_EQ(session.results().innerCorners.warnedCount, 0u);

  AnalysisOptions options;
  options.innerCorners.toolDiameterMm = 4;
  ASSERT_TRUE(prepareOn(session, step, options).ok);
  EXPECT_EQ(session.stageStatus(StageId::innerCorners), StageStatus::pending);
  EXPECT_EQ(session.stageStatus(StageId::sharpEdges), StageStatus::success);
  ASSERT_TRUE(run(session, StageId::innerCorners).ok);
  // The run counter carries on across the re-prepare, so it reads 2 rather than starting again at
  // 1.
  EXPECT_EQ(session.stageRunCount(StageId::innerCorners), 2u);
  const FaceMetrics& again = session.results().faceMetrics;
  EXPECT_EQ(again.relievedCornerCount, 1);
  EXPECT_EQ(again.relievedCornerLen, relieved.relievedCornerLen);
  // A second subtraction would show here as two below the fresh count instead of one. The relief
  // mark kept on the chain goes with the unchanged totals.
  EXPECT_EQ(again.axialCornerSharpCount, relieved.axialCornerSharpCount);
  EXPECT_EQ(again.axialCornerLenSharp, relieved.axialCornerLenSharp);
  EXPECT_EQ(session.results().innerCorners.relievedCount, 1u);
  // The mesh is the same in both prepares, so the second innerCorners run uses the BVH built for
  // the first.
  EXPECT_EQ(session.bvhBuildCount(), 1u);
}

}  // namespace
}  // namespace veltis
