// Narrow slots as the thicknessGap stage runs them.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "session/analysis_session.h"
#include "testing/slot_fixtures.h"

namespace veltis {
namespace {

constexpr double kTol = 1e-9;
// Indices of the faces that line the slot in the standard block. They are in ascending order,
// which is also the order expected in slotFaces.
constexpr std::uint32_t kSlotWalls[] = {6, 7, 10, 11};
constexpr double kSlotMs = 300;  // how long the slowed slot step takes

// Can be called again on the same session with other options, as the reset test below does.
StageOutcome prepareOn(AnalysisSession& session, const Mesh& mesh,
                       const AnalysisOptions& options = AnalysisOptions{}) {
  StageOutcome out;
  (void)session.prepare(out, mesh.points, mesh.faces, options);
  return out;
}

StageOutcome run(AnalysisSession& session, StageId id) {
  StageOutcome out;
  (void)session.runStage(out, id);
  return out;
}

// Runs the thicknessGap stage straight after the prepare step, with the real thickness pass and
// the real slot step, and no other stage before it.
TEST(SlotStageTest, TheSlotBlockThroughTheStage) {
  const Mesh block = testing::standardSlotBlockMesh();
  AnalysisSession session;
  ASSERT_TRUE(prepareOn(session, block).ok);
  const StageOutcome out = run(session, StageId::thicknessGap);
  ASSERT_TRUE(out.ok) << out.message;
  const AnalysisResults& r = session.results();
  ASSERT_EQ(r.thicknessGap.faceGap.size(), block.faces.size());
  for (const std::uint32_t f : kSlotWalls) {
    SCOPED_TRACE(f);
    EXPECT_NEAR(r.thicknessGap.faceGap[f], 0.8, kTol);
    EXPECT_EQ(r.thicknessGap.gapComputed[f], 1);
  }
  // The gaps are stored with the stage's own results, but the slot figures derived from them go
  // into the face metrics.
  const FaceMetrics& m = r.faceMetrics;
  EXPECT_TRUE(m.slotsComputed);
  for (std::size_t k = 0; k < 4; ++k) {
    // All four walls have a gap of 0.8 and fall into class 1, so the other three classes must stay
    // at zero.
    EXPECT_NEAR(m.slotWallAreaDia[k], k == 1 ? 2.0 : 0.0, kTol) << k;
    EXPECT_NEAR(m.slotMaxDepthDia[k], k == 1 ? 10.0 : 0.0, kTol) << k;
  }
  EXPECT_EQ(m.slotUnmeasuredArea, 0.0);
  // Stops the test on a wrong size, because the loop below indexes four entries.
  ASSERT_EQ(m.slotFaces.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(m.slotFaces[k].face, kSlotWalls[k]);
    EXPECT_EQ(m.slotFaces[k].widthClass, 1);
  }
}

TEST(SlotStageTest, ASampledPassFindsNoSlots) {
  const Mesh block = testing::standardSlotBlockMesh();
  struct Case {
    std::uint64_t sampleLimit;
    bool slots;
  };
  // The block has 28 faces. A limit of 27 leaves one out and no slots are reported, 28 covers them
  // all, and 0 sets no limit.
  const Case cases[] = {{1, false}, {27, false}, {28, true}, {0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sampleLimit);
    AnalysisOptions options;
    options.thicknessGap.sampleLimit = c.sampleLimit;
    AnalysisSession session;
    ASSERT_TRUE(prepareOn(session, block, options).ok);
    ASSERT_TRUE(run(session, StageId::thicknessGap).ok);
    const FaceMetrics& m = session.results().faceMetrics;
    EXPECT_EQ(m.slotsComputed, c.slots);
    EXPECT_EQ(m.slotFaces.size(), c.slots ? 4u : 0u);
    EXPECT_NEAR(m.slotWallAreaDia[1], c.slots ? 2.0 : 0.0, kTol);
    EXPECT_NEAR(m.slotMaxDepthDia[1], c.slots ? 10.0 : 0.0, kTol);
  }
}

// The stage's duration is the thickness-and-gap call's alone: a slot step that takes its time
// shows in the slot figures, never in msThicknessGap.
TEST(SlotStageTest, TheStageDurationLeavesTheSlotsOut) {
  AnalysisSession session;
  int slotCalls = 0;
  // Wraps the default step and adds a delay, so the slot results stay real and only the time
  // changes. The default step is captured by value and kept for the later call.
  session.setSlotStep(
      [&slotCalls, slots = defaultSlotStep()](const StageInputs& in, AnalysisResults& results) {
        ++slotCalls;
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(kSlotMs));
        return slots(in, results);
      });
  ASSERT_TRUE(prepareOn(session, testing::standardSlotBlockMesh()).ok);
  ASSERT_TRUE(run(session, StageId::thicknessGap).ok);
  const AnalysisResults& r = session.results();
  // Without this the time limit below could pass simply because the slow step had not run.
  EXPECT_EQ(slotCalls, 1);
  EXPECT_TRUE(r.faceMetrics.slotsComputed);
  EXPECT_EQ(r.faceMetrics.slotFaces.size(), 4u);
  EXPECT_GT(r.msThicknessGap, 0.0);
  // The sleep lasts at least kSlotMs, so a duration that included the slot step could not be below
  // it. The check relies on the thickness pass itself taking less than that on this small block.
  EXPECT_LT(r.msThicknessGap, kSlotMs);
}

// The slot step runs only after a successful gap pass with a gap for every face. A slot failure
// leaves the stage successful; an exception fails it as any other would.
TEST(SlotStageTest, WhenTheSlotStepRuns) {
  const Mesh block = testing::standardSlotBlockMesh();
  // The limits 27 and 28 in the table are meant as one below the face count and equal to it, so
  // the count is fixed first.
  ASSERT_EQ(block.faces.size(), 28u);
  enum class Slots { succeed, fail, raise };
  struct Case {
    const char* name;
    bool gapOk;
    bool shortLists;  // the gap pass leaves one face out
    std::uint64_t sampleLimit;
    Slots slots;
    int calls;
    const char* failure;  // nullptr: the stage succeeds
  };
  const Case cases[] = {
      {"full pass", true, false, 0, Slots::succeed, 1, nullptr},
      {"slots fail", true, false, 0, Slots::fail, 1, nullptr},
      {"slots throw", true, false, 0, Slots::raise, 1, "slot exception"},
      {"gap failed", false, false, 0, Slots::succeed, 0, "no rays"},
      {"short lists", true, true, 0, Slots::succeed, 0, nullptr},
      {"sampled", true, false, 27, Slots::succeed, 0, nullptr},
      {"limit at the count", true, false, 28, Slots::succeed, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisSession session;
    // Stands in for the gap pass and fills its lists whatever the sample limit is. In the
    // "sampled" row the lists are therefore complete, and it is the limit of 27 against 28 faces
    // that keeps the slot step from running.
    session.setStageAlgorithm(
        StageId::thicknessGap, [&c](const StageInputs& in, AnalysisResults& results) {
          // With shortLists set, 27 entries are written for 28 faces.
          const std::size_t n = in.mesh.faces.size() - (c.shortLists ? 1 : 0);
          results.thicknessGap.faceGap.assign(n, 1.0);
          results.thicknessGap.gapComputed.assign(n, 1);
          return c.gapOk ? StageOutcome{true, ""} : StageOutcome{false, "no rays"};
        });
    int calls = 0;
    session.setSlotStep([&c, &calls](const StageInputs&, AnalysisResults&) {
      // Counted before the throw, so the row that raises still shows one call.
      ++calls;
      if (c.slots == Slots::raise) throw std::runtime_error("slot exception");
      return c.slots == Slots::succeed ? StageOutcome{true, ""} : StageOutcome{false, "no slot"};
    });
    AnalysisOptions options;
    options.thicknessGap.sampleLimit = c.sampleLimit;
    ASSERT_TRUE(prepareOn(session, block, options).ok);
    const StageOutcome out = run(session, StageId::thicknessGap);
    EXPECT_EQ(calls, c.calls);
    // A slot step that returns a failure still leaves the stage at success, while one that throws
    // makes it fail.
    EXPECT_EQ(session.stageStatus(StageId::thicknessGap),
              c.failure == nullptr ? StageStatus::success : StageStatus::failed);
    // For the "slots fail" row this expects no message, so the text "no slot" is not passed on.
    EXPECT_EQ(out.message, c.failure == nullptr ? "" : c.failure);
  }
}

// A fillet row lying on a slot wall is taken out of the corner figures by the stage, and a
// prepare that resets the stage gives everything back.
TEST(SlotStageTest, AResetRestoresTheFilletFigures) {
  const Mesh block = testing::standardSlotBlockMesh();
  AnalysisSession session;
  ASSERT_TRUE(prepareOn(session, block).ok);
  // The rows are planted after the prepare step and before the stage runs, so the stage finds them
  // as if they had been measured.
  FaceMetrics& m = session.faceMetrics();
  AxialFilletRow row;
  row.length = 5;
  row.diameter = 1;
  row.depth = 10;
  row.diameterClass = 1;
  row.deep = true;
  // Two of the slot walls, which is what makes the stage treat this row as part of the slot.
  row.faces = {6, 7};
  m.axialFilletRows = {row};
  AxialFeatureRow segment;
  segment.diameterClass = 1;
  // Links the segment to the row above, so marking the row changes the segment as well.
  segment.filletRowIndex = 0;
  m.axialFeatureRows = {segment};
  // The totals are larger than the row's length of 5, so a subtraction can be told from a reset to
  // zero.
  m.axialCornerLenDia = {0, 8, 0, 0};
  m.axialCornerDeepLen = 6;
  m.axialFilletDeepCount = 1;
  m.axialFilletMaxDepthRatio = 10;
  m.axialFilletMaxDepthMm = 10;

  ASSERT_TRUE(run(session, StageId::thicknessGap).ok);
  const FaceMetrics& after = session.results().faceMetrics;
  EXPECT_EQ(after.slotFilletCount, 1u);
  EXPECT_TRUE(after.axialFilletRows[0].slotMarked);
  // 8 - 5 = 3 in the row's diameter class, and below it 6 - 5 = 1 for the deep length, because the
  // row is marked deep.
  EXPECT_EQ(after.axialCornerLenDia[1], 3.0);
  EXPECT_EQ(after.axialCornerDeepLen, 1.0);
  EXPECT_EQ(after.axialFilletDeepCount, 0);
  // The segment's class 1 is replaced by -3 once its row belongs to a slot.
  EXPECT_EQ(after.axialFeatureRows[0].diameterClass, -3);
  // The maximum is taken over the rows that still count. The only row is marked, so nothing
  // remains and it falls to 0.
  EXPECT_EQ(after.axialFilletMaxDepthRatio, 0.0);

  AnalysisOptions changed;
  changed.thicknessGap.scalarMinimumPatchAreaMm2 = 9;  // resets only the thicknessGap stage
  // The same mesh with one changed thickness option. The planted rows survive this prepare, so the
  // checks below see the old figures being restored and not new ones being measured.
  ASSERT_TRUE(prepareOn(session, block, changed).ok);
  const FaceMetrics& reverted = session.results().faceMetrics;
  EXPECT_EQ(session.stageStatus(StageId::thicknessGap), StageStatus::pending);
  EXPECT_FALSE(reverted.axialFilletRows[0].slotMarked);
  // The row's length is added back: 3 + 5 = 8, and 1 + 5 = 6 for the deep length.
  EXPECT_EQ(reverted.axialCornerLenDia[1], 8.0);
  EXPECT_EQ(reverted.axialCornerDeepLen, 6.0);
  EXPECT_EQ(reverted.axialFilletDeepCount, 1);
  EXPECT_EQ(reverted.axialFeatureRows[0].diameterClass, 1);
  EXPECT_EQ(reverted.axialFilletMaxDepthRatio, 10.0);  // recomputed with the row again
  EXPECT_EQ(reverted.axialFilletMaxDepthMm, 10.0);
  EXPECT_TRUE(reverted.slotFaces.empty());
  // The slot results go back to their unset state too, so stale figures cannot be read while the
  // stage is pending.
  EXPECT_FALSE(reverted.slotsComputed);
  EXPECT_EQ(reverted.slotWallAreaDia, (std::array<double, 4>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace veltis
