/*
 * Checks how the results of an analysis session become one ManufacturingMetrics record with four
 * parts, each carrying its own state. Two routes lead there: Analysis prepares a real session,
 * runs the stages and hands the session to runManufacturingCalculation, while Call builds the
 * input by hand and goes straight to computeManufacturingMetrics. The session route needs its
 * order: configure, prepare, run the stages, calculate. A failed corner or thickness stage changes
 * the state of one part and the calculation still succeeds, whereas refused input or an exception
 * fails the whole call and puts the record back to fresh.
 */
#include "session/manufacturing_metrics.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "session/frame_preparation.h"
#include "testing/mesh_fixtures.h"

namespace veltis {
namespace {

using State = ManufacturingPartState;
using States = std::array<State, 4>;

// The slots stand for face metrics, inner corners, sharp edges and dominant wall, in that order.
// The wall starts as unavailable, not as notComputed like the others.
constexpr States kFreshStates = {State::notComputed, State::notComputed, State::notComputed,
                                 State::unavailable};

// Compares against the defaults of a new record, including each field that usedRecord sets, so one
// leftover value is enough to fail. A thickness of -1 means there is no wall, and "obb" is the
// axis source before any face metrics are stored.
void expectFresh(const ManufacturingMetrics& m) {
  EXPECT_EQ(m.partStates, kFreshStates);
  EXPECT_EQ(m.faceMetrics.faceCount, 0u);
  EXPECT_EQ(m.faceMetrics.axisSource, "obb");
  EXPECT_TRUE(m.innerCorners.warnedRows.empty());
  EXPECT_EQ(m.innerCorners.warnedCount, 0u);
  EXPECT_TRUE(m.sharpEdges.rows.empty());
  EXPECT_EQ(m.dominantWall.thickness, -1.0);
  EXPECT_EQ(m.basis, "source_face_normal");
  EXPECT_EQ(m.dimensionOrder, "face_xyz");
}

// A record that is plainly not fresh, so a test sees it being reset.
ManufacturingMetrics usedRecord() {
  ManufacturingMetrics m;
  m.partStates = {State::computed, State::computed, State::computed, State::computed};
  // Each of these differs from its default, and expectFresh looks at all of them.
  m.faceMetrics.faceCount = 7;
  m.innerCorners.warnedCount = 3;
  m.dominantWall.thickness = 4;
  return m;
}

// The run's analysis: the session prepared on the face frame, then the stages of the analyse
// mode in order. `configure` may replace stage algorithms or change options first.
struct Analysis {
  Mesh mesh;
  AnalysisOptions options;
  FaceFrame frame;
  AnalysisSession session;
  StageOutcome prepared;
};

// Returns void because ASSERT_TRUE can be used only in a function that does, so the results go
// back through `a`. A failed assertion leaves this helper but not the calling test, which carries
// on with a session whose stages have not run.
void analyse(Analysis& a, const Mesh& mesh,
             const std::function<void(Analysis&)>& configure = nullptr) {
  a.mesh = mesh;
  // This has to come before the prepare step, which reads the options, and before the stage loop,
  // which runs the replaced algorithms. The default nullptr makes an empty function, which tests
  // as false.
  if (configure) configure(a);
  (void)prepareAnalysisSession(a.prepared, a.session, a.mesh, a.options, a.frame);
  ASSERT_TRUE(a.prepared.ok) << a.prepared.message;
  for (const StageId id : {StageId::topology, StageId::innerCorners, StageId::sharpEdges,
                           StageId::thicknessGap, StageId::volumes}) {
    // The outcome is dropped, so a failed stage does not end the loop and the later ones still
    // run. Tests see the failure through stageSucceeded or through the part states.
    StageOutcome out;
    (void)a.session.runStage(out, id);
  }
}

// The record is written in place, so a caller can pass a used one and see what the calculation
// overwrites.
StageOutcome manufacture(Analysis& a, ManufacturingMetrics& m) {
  StageOutcome out;
  (void)runManufacturingCalculation(out, a.session, a.mesh.points, a.mesh.faces, a.options, m);
  return out;
}

// Ties the default constructor to the check that the failure tests use, so a reset record and a
// new one mean the same thing.
TEST(ManufacturingMetricsTest, FreshRecord) { expectFresh(ManufacturingMetrics{}); }

TEST(ManufacturingMetricsTest, ThePlateAfterTheAnalyseStages) {
  Analysis a;
  analyse(a, testing::plateMesh());
  // The used record already claims four computed parts, so the state check below would pass even
  // if nothing were written. The face count, the corner count and the thickness are what show that
  // the old values were replaced.
  ManufacturingMetrics m = usedRecord();
  const StageOutcome out = manufacture(a, m);
  ASSERT_TRUE(out.ok) << out.message;
  EXPECT_TRUE(out.message.empty());
  EXPECT_EQ(m.partStates,
            (States{State::computed, State::computed, State::computed, State::computed}));
  EXPECT_EQ(m.basis, "source_face_normal");
  EXPECT_EQ(m.dimensionOrder, "face_xyz");
  const AnalysisResults& r = a.session.results();
  EXPECT_EQ(m.faceMetrics.faceCount, r.faceMetrics.faceCount);
  // The session was prepared on the face frame, so the source is no longer the default "obb".
  EXPECT_EQ(m.faceMetrics.axisSource, "source_face_normal");
  EXPECT_EQ(m.faceMetrics.axes, r.faceMetrics.axes);
  EXPECT_EQ(m.innerCorners.warnedCount, r.innerCorners.warnedCount);
  EXPECT_EQ(m.innerCorners.warnedRows.size(), r.innerCorners.warnedRows.size());
  EXPECT_EQ(m.sharpEdges.chainCount, r.sharpEdges.chainCount);
  EXPECT_EQ(m.sharpEdges.edgeCount, r.sharpEdges.edgeCount);
  // The used record held 4 here, so 2.0 has to come from the thickness stage.
  EXPECT_EQ(m.dominantWall.thickness, 2.0);
  // The stages ran once each: the calculation only read what they recorded.
  EXPECT_EQ(a.session.stageRunCount(StageId::innerCorners), 1u);
  EXPECT_EQ(a.session.stageRunCount(StageId::thicknessGap), 1u);
}

TEST(ManufacturingMetricsTest, TheAnalyseModeOnTheSmallFixtures) {
  struct Case {
    const char* name;
    Mesh mesh;
    std::uint32_t warnedCorners;
  };
  const Case cases[] = {
      {"CUBE", testing::cubeMesh(), 0},   {"NESTED", testing::nestedCubeMesh(), 12},
      {"RING", testing::ringMesh(), 4},   {"OPENBOX", testing::openBoxMesh(), 0},
      {"PLATE", testing::plateMesh(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Analysis a;
    analyse(a, c.mesh);
    // The volumes stage has been run too, but its success is not checked here.
    for (const StageId id :
         {StageId::topology, StageId::innerCorners, StageId::sharpEdges, StageId::thicknessGap}) {
      EXPECT_TRUE(a.session.stageSucceeded(id))
          << stageName(id) << ": " << a.session.stageMessage(id);
    }
    const FaceMetrics& fm = a.session.results().faceMetrics;
    // True together with zero figures means that slots were looked for and none found, which
    // differs from a pass that skipped the search.
    EXPECT_TRUE(fm.slotsComputed);
    EXPECT_EQ(fm.slotWallAreaDia, (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_EQ(fm.slotMaxDepthDia, (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_EQ(fm.slotUnmeasuredArea, 0.0);
    EXPECT_TRUE(fm.slotFaces.empty());
    EXPECT_EQ(a.session.results().innerCorners.warnedCount, c.warnedCorners);

    ManufacturingMetrics m;
    const StageOutcome out = manufacture(a, m);
    ASSERT_TRUE(out.ok) << out.message;
    // These two parts must be computed for each fixture. The state of the wall is left open.
    EXPECT_EQ(m.partStates[kPartFaceMetrics], State::computed);
    EXPECT_EQ(m.partStates[kPartSharpEdges], State::computed);
    EXPECT_EQ(m.innerCorners.warnedCount, c.warnedCorners);
    EXPECT_TRUE(m.faceMetrics.slotsComputed);
  }
}

// Makes an algorithm that records nothing and fails with the given text. The text matters, because
// PartStatesFollowTheStages expects some messages to give failed and others unavailable. The
// pointer is captured, not the characters, so the text must outlive the algorithm; string literals
// do.
StageAlgorithm failing(const char* message) {
  return [message](const StageInputs&, AnalysisResults&) { return StageOutcome{false, message}; };
}

// The return type has to be spelled out: the body has no return statement, so it would be deduced
// as void and the lambda would not convert to a StageAlgorithm.
StageAlgorithm throwing() {
  return [](const StageInputs&, AnalysisResults&) -> StageOutcome { throw std::bad_alloc(); };
}

// A thickness pass that succeeds without a single reading.
StageOutcome noThickness(const StageInputs& in, AnalysisResults& results) {
  // The lists keep one entry per face, so the pass is complete in size and differs from a normal
  // one just in having no values: -1 for a missing reading and 0 for a gap not computed.
  results.thicknessGap.faceThickness.assign(in.mesh.faces.size(), -1.0);
  results.thicknessGap.faceGap.assign(in.mesh.faces.size(), -1.0);
  results.thicknessGap.gapComputed.assign(in.mesh.faces.size(), 0);
  return {true, ""};
}

// Each row changes one or two stages and leaves the rest real. The calculation succeeds in every
// row; what changes is the state of the part fed by that stage, and the thickness is -1 wherever
// the wall is not computed.
TEST(ManufacturingMetricsTest, PartStatesFollowTheStages) {
  struct Case {
    const char* name;
    std::function<void(Analysis&)> configure;
    States states;
    double wallThickness;
  };
  // Turns a stage and an algorithm into a configure function for analyse. Both are captured by
  // value because the returned function is called after this one has ended.
  const auto stage = [](StageId id, StageAlgorithm algorithm) {
    return [id, algorithm](Analysis& a) { a.session.setStageAlgorithm(id, algorithm); };
  };
  // Failed and unavailable are told apart by the message: "no corners" and "no rays" give failed,
  // while "degenerate frame" and "collapsed scale" give unavailable, though the same helper makes
  // all four. A thrown bad_alloc counts as failed and a disabled stage as unavailable. A thickness
  // pass that succeeds without a reading also leaves the wall unavailable.
  const Case cases[] = {
      {"every stage ok", nullptr,
       States{State::computed, State::computed, State::computed, State::computed}, 2.0},
      {"innerCorners failed", stage(StageId::innerCorners, failing("no corners")),
       States{State::computed, State::failed, State::computed, State::computed}, 2.0},
      {"innerCorners out of memory", stage(StageId::innerCorners, throwing()),
       States{State::computed, State::failed, State::computed, State::computed}, 2.0},
      {"innerCorners unavailable", stage(StageId::innerCorners, failing("degenerate frame")),
       States{State::computed, State::unavailable, State::computed, State::computed}, 2.0},
      {"innerCorners disabled", [](Analysis& a) { a.options.stageEnabled[1] = false; },
       States{State::computed, State::unavailable, State::computed, State::computed}, 2.0},
      {"thicknessGap failed", stage(StageId::thicknessGap, failing("no rays")),
       States{State::computed, State::computed, State::computed, State::failed}, -1.0},
      {"thicknessGap unavailable", stage(StageId::thicknessGap, failing("collapsed scale")),
       States{State::computed, State::computed, State::computed, State::unavailable}, -1.0},
      {"both failed",
       [stage](Analysis& a) {
         // Each call makes a configure function and applies it at once to the same session, so
         // both replacements are in place before the stages run.
         stage(StageId::innerCorners, failing("no corners"))(a);
         stage(StageId::thicknessGap, failing("no rays"))(a);
       },
       States{State::computed, State::failed, State::computed, State::failed}, -1.0},
      {"every thickness -1", stage(StageId::thicknessGap, noThickness),
       States{State::computed, State::computed, State::computed, State::unavailable}, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Analysis a;
    analyse(a, testing::plateMesh(), c.configure);
    ManufacturingMetrics m = usedRecord();
    const StageOutcome out = manufacture(a, m);
    // A failed stage is not a failed calculation.
    ASSERT_TRUE(out.ok) << out.message;
    EXPECT_EQ(m.partStates, c.states);
    EXPECT_EQ(m.dominantWall.thickness, c.wallThickness);
    // The used record held a corner count of 3, so this shows that a part without a result is
    // emptied and does not keep old figures beside its new state.
    if (m.partStates[kPartInnerCorners] != State::computed) {
      EXPECT_TRUE(m.innerCorners.warnedRows.empty());
      EXPECT_EQ(m.innerCorners.warnedCount, 0u);
    }
  }
}

// The plate with one more face whose three points lie on a line: the only face with a reading.
TEST(ManufacturingMetricsTest, ACollinearFaceGivesNoWallSample) {
  Mesh mesh = testing::plateMesh();
  mesh.points.push_back({6, 0, 0});  // on the edge from (0, 0, 0) to (12, 0, 0)
  // The new point is the last one, and the face runs from point 0 to it and on to point 1. Its
  // edge vectors (6, 0, 0) and (12, 0, 0) are parallel, so their cross product and the area are
  // zero.
  mesh.faces.push_back({0, mesh.points.size() - 1, 1});
  const std::size_t collinear = mesh.faces.size() - 1;
  Analysis a;
  analyse(a, mesh, [collinear](Analysis& s) {
    s.session.setStageAlgorithm(StageId::thicknessGap,
                                [collinear](const StageInputs& in, AnalysisResults& results) {
                                  (void)noThickness(in, results);
                                  // A valid reading on a face without area. If it were taken as a
                                  // sample, the wall would come out as computed with thickness 2.
                                  results.thicknessGap.faceThickness[collinear] = 2.0;
                                  return StageOutcome{true, ""};
                                });
  });
  ManufacturingMetrics m;
  ASSERT_TRUE(manufacture(a, m).ok);
  // With no usable sample left the wall is unavailable, the same result as for a pass with no
  // readings.
  EXPECT_EQ(m.partStates[kPartDominantWall], State::unavailable);
  EXPECT_EQ(m.dominantWall.thickness, -1.0);
}

// A valid call on the plate: supplied face metrics and corners, two wall samples.
struct Call {
  Mesh mesh = testing::plateMesh();
  std::array<std::array<double, 3>, 3> axes = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  ManufacturingInput input;
  FaceMetricsOptions faceMetricsOptions;
  SharpEdgeOptions sharpEdgeOptions;
  DominantWallOptions dominantWallOptions;

  Call() {
    // The face metrics are measured here, from the plate and the default options. A test that
    // changes the mesh or the options afterwards still holds these figures unless it measures
    // again.
    StageOutcome out;
    (void)computeFaceMetrics(out, mesh, faceMetricsOptions, input.faceMetrics);
    input.faceMetricsSupplied = true;
    input.faceMetricsWanted = true;
    input.sharpEdgesWanted = true;
    input.innerCornerState = State::computed;
    InnerCornerRow row;
    row.lowVertex = 0;
    row.highVertex = 1;
    row.length = 12;
    row.direction = {1, 0, 0};
    row.openingDeg = 90;
    row.axis = 0;
    // Accepted although it lies outside the axis numbers 0 to 2. ValidationBounds shows that 3 is
    // refused, so the check is not a plain upper limit.
    row.escapeAxis = 255;
    input.innerCorners.warnedRows = {row};
    // The count has to agree with the number of rows; ValidationBounds breaks the match in both
    // directions. The lengths below repeat the single row, 12 in total and all of it on axis 0.
    input.innerCorners.warnedCount = 1;
    input.innerCorners.warnedLen = 12;
    input.innerCorners.minOpeningDeg = 90;
    input.innerCorners.lenByAxis = {12, 0, 0};
    input.wallSampleState = State::computed;
    // Each sample is a thickness and a weight. The weight is an area in mm2: 12 x 12 = 144 for
    // each large face of the plate.
    input.wallSamples = {{2, 144}, {2, 144}};
  }

  // Const, so a run leaves the call as it was set up; what it finds goes into `m` and the returned
  // outcome.
  StageOutcome run(ManufacturingMetrics& m) const {
    StageOutcome out;
    (void)computeManufacturingMetrics(out, mesh.points, mesh.faces, axes, input, faceMetricsOptions,
                                      sharpEdgeOptions, dominantWallOptions, m);
    return out;
  }
};

// Each row spoils or moves one thing in a valid Call, so a refusal can be traced to that change.
// Many limits are tried on both sides, which also shows whether the limit itself is allowed:
// smoothToleranceDeg may be 180, but axisToleranceDeg may not be 45.
TEST(ManufacturingMetricsTest, ValidationBounds) {
  // Mesh, frame and option errors share this text, while corner payload and wall samples have
  // their own, so the message tells which group of checks refused the call.
  const char* const invalid = "invalid manufacturing input, frame, or options";
  const char* const corners = "invalid inner-corner success payload";
  const char* const samples = "dominant-wall success requires valid samples";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::function<void(Call&)> change;
    const char* message;  // nullptr: ok
  };
  const Case cases[] = {
      {"valid", [](Call&) {}, nullptr},
      // Mesh.
      {"no points", [](Call& c) { c.mesh.points.clear(); }, invalid},
      {"no faces", [](Call& c) { c.mesh.faces.clear(); }, invalid},
      {"coordinate 1e70", [](Call& c) { c.mesh.points[7].x = 1e70; }, nullptr},
      {"coordinate 2e70", [](Call& c) { c.mesh.points[7].x = 2e70; }, invalid},
      {"coordinate NaN", [nan](Call& c) { c.mesh.points[0].z = nan; }, invalid},
      {"index at the point count", [](Call& c) { c.mesh.faces[3].b = c.mesh.points.size(); },
       invalid},
      // Frame.
      {"mirrored frame",
       [](Call& c) {
         // Unit lengths and right angles still hold here. Just the handedness is wrong, as the
         // determinant becomes -1.
         c.axes[2] = {0, 0, -1};
       },
       invalid},
      {"axis length 1 + 5e-7",
       [](Call& c) {
         // Together with the next row this brackets the length tolerance: 5e-7 off is accepted and
         // 2e-6 off is refused.
         c.axes[0] = {1 + 5e-7, 0, 0};
       },
       nullptr},
      {"axis length 1 + 2e-6",
       [](Call& c) {
         c.axes[0] = {1 + 2e-6, 0, 0};
       },
       invalid},
      {"axes 1e-5 off square",
       [](Call& c) {
         // The length stays 1, since 1e-10 + (1 - 1e-10) = 1. What fails is the dot product with
         // the first axis, which is 1e-5 where it should be 0.
         c.axes[1] = {1e-5, std::sqrt(1 - 1e-10), 0};
       },
       invalid},
      {"axis NaN", [nan](Call& c) { c.axes[1][2] = nan; }, invalid},
      // Face-metrics options.
      {"axisToleranceDeg 0", [](Call& c) { c.faceMetricsOptions.axisToleranceDeg = 0; }, nullptr},
      {"axisToleranceDeg -0.1", [](Call& c) { c.faceMetricsOptions.axisToleranceDeg = -0.1; },
       invalid},
      {"axisToleranceDeg 44.9", [](Call& c) { c.faceMetricsOptions.axisToleranceDeg = 44.9; },
       nullptr},
      {"axisToleranceDeg 45", [](Call& c) { c.faceMetricsOptions.axisToleranceDeg = 45; }, invalid},
      {"planarToleranceDeg 45", [](Call& c) { c.faceMetricsOptions.planarToleranceDeg = 45; },
       invalid},
      {"smoothToleranceDeg 180", [](Call& c) { c.faceMetricsOptions.smoothToleranceDeg = 180; },
       nullptr},
      {"smoothToleranceDeg 180.1", [](Call& c) { c.faceMetricsOptions.smoothToleranceDeg = 180.1; },
       invalid},
      {"clusterAngleDeg 0", [](Call& c) { c.faceMetricsOptions.clusterAngleDeg = 0; }, invalid},
      {"clusterAngleDeg 44.9", [](Call& c) { c.faceMetricsOptions.clusterAngleDeg = 44.9; },
       nullptr},
      {"clusterAngleDeg 45", [](Call& c) { c.faceMetricsOptions.clusterAngleDeg = 45; }, invalid},
      {"clusterMinAreaShare 1", [](Call& c) { c.faceMetricsOptions.clusterMinAreaShare = 1; },
       nullptr},
      {"clusterMinAreaShare 1.01", [](Call& c) { c.faceMetricsOptions.clusterMinAreaShare = 1.01; },
       invalid},
      {"axisAdoptMinDeg 180", [](Call& c) { c.faceMetricsOptions.axisAdoptMinDeg = 180; }, nullptr},
      {"axisAdoptMinDeg 181", [](Call& c) { c.faceMetricsOptions.axisAdoptMinDeg = 181; }, invalid},
      {"minPlaneAreaCm2 -0.1", [](Call& c) { c.faceMetricsOptions.minPlaneAreaCm2 = -0.1; },
       invalid},
      {"innerRadiusGateMm infinite",
       [inf](Call& c) { c.faceMetricsOptions.innerRadiusGateMm = inf; }, invalid},
      {"closureTolerance NaN", [nan](Call& c) { c.faceMetricsOptions.closureTolerance = nan; },
       invalid},
      // Sharp-edge options.
      {"corner angles 0 to 180",
       [](Call& c) {
         // Both ends of the range are allowed values; the row after this one goes past the upper
         // end.
         c.sharpEdgeOptions.minCornerAngleDeg = 0;
         c.sharpEdgeOptions.maxCornerAngleDeg = 180;
       },
       nullptr},
      {"maxCornerAngleDeg 180.5", [](Call& c) { c.sharpEdgeOptions.maxCornerAngleDeg = 180.5; },
       invalid},
      {"min above max", [](Call& c) { c.sharpEdgeOptions.minCornerAngleDeg = 31; }, invalid},
      {"minChainLengthMm -1", [](Call& c) { c.sharpEdgeOptions.minChainLengthMm = -1; }, invalid},
      {"minEdgeLengthMm infinite", [inf](Call& c) { c.sharpEdgeOptions.minEdgeLengthMm = inf; },
       invalid},
      {"minChainEdges 0", [](Call& c) { c.sharpEdgeOptions.minChainEdges = 0; }, invalid},
      // Dominant-wall options.
      {"windowTolerance 0.99", [](Call& c) { c.dominantWallOptions.windowTolerance = 0.99; },
       nullptr},
      {"windowTolerance 1", [](Call& c) { c.dominantWallOptions.windowTolerance = 1; }, invalid},
      {"minAxisAlignedRatio 1", [](Call& c) { c.dominantWallOptions.minAxisAlignedRatio = 1; },
       nullptr},
      {"minAxisAlignedRatio 1.01",
       [](Call& c) { c.dominantWallOptions.minAxisAlignedRatio = 1.01; }, invalid},
      {"minWallConsistency -0.01",
       [](Call& c) { c.dominantWallOptions.minWallConsistency = -0.01; }, invalid},
      {"minWallAreaRatio 1.5", [](Call& c) { c.dominantWallOptions.minWallAreaRatio = 1.5; },
       invalid},
      {"minThicknessMm 0", [](Call& c) { c.dominantWallOptions.minThicknessMm = 0; }, invalid},
      {"maxThicknessMm equal to min",
       [](Call& c) { c.dominantWallOptions.maxThicknessMm = c.dominantWallOptions.minThicknessMm; },
       nullptr},
      {"maxThicknessMm below min", [](Call& c) { c.dominantWallOptions.maxThicknessMm = 0.4; },
       invalid},
      {"minPlateAspect -1", [](Call& c) { c.dominantWallOptions.minPlateAspect = -1; }, invalid},
      {"tailFactor 0", [](Call& c) { c.dominantWallOptions.tailFactor = 0; }, nullptr},
      // Inner-corner payload.
      {"warnedCount 0 with a row", [](Call& c) { c.input.innerCorners.warnedCount = 0; }, corners},
      {"warnedCount 1 without a row", [](Call& c) { c.input.innerCorners.warnedRows.clear(); },
       corners},
      {"escapeAxis 3", [](Call& c) { c.input.innerCorners.warnedRows[0].escapeAxis = 3; }, corners},
      {"escapeAxis 2", [](Call& c) { c.input.innerCorners.warnedRows[0].escapeAxis = 2; }, nullptr},
      {"axis 3", [](Call& c) { c.input.innerCorners.warnedRows[0].axis = 3; }, corners},
      {"row vertex at the point count",
       [](Call& c) { c.input.innerCorners.warnedRows[0].highVertex = 8; }, corners},
      {"openingDeg 181", [](Call& c) { c.input.innerCorners.warnedRows[0].openingDeg = 181; },
       corners},
      {"row length -1", [](Call& c) { c.input.innerCorners.warnedRows[0].length = -1; }, corners},
      {"row direction NaN",
       [nan](Call& c) { c.input.innerCorners.warnedRows[0].direction[1] = nan; }, corners},
      {"minOpeningDeg 181", [](Call& c) { c.input.innerCorners.minOpeningDeg = 181; }, corners},
      {"lenByAxis -1", [](Call& c) { c.input.innerCorners.lenByAxis[2] = -1; }, corners},
      {"relievedLen without a relieved chain",
       [](Call& c) { c.input.innerCorners.relievedLen = 2; }, corners},
      {"bad payload of a failed stage",
       [](Call& c) {
         // The payload is checked only for a computed state. The same escapeAxis of 3 is refused
         // in a row above, where the stage counts as successful.
         c.input.innerCornerState = State::failed;
         c.input.innerCorners.warnedRows[0].escapeAxis = 3;
       },
       nullptr},
      // Wall samples.
      {"no samples", [](Call& c) { c.input.wallSamples.clear(); }, samples},
      {"thickness 0", [](Call& c) { c.input.wallSamples[0].thickness = 0; }, samples},
      {"weight NaN", [nan](Call& c) { c.input.wallSamples[1].weight = nan; }, samples},
      {"thickness 1e70", [](Call& c) { c.input.wallSamples[1].thickness = 1e70; }, nullptr},
      {"thickness 2e70", [](Call& c) { c.input.wallSamples[1].thickness = 2e70; }, samples},
      {"bad samples of an unavailable stage",
       [](Call& c) {
         // As with the corners, the samples are not looked at unless their stage succeeded, so an
         // empty list is accepted here and refused above.
         c.input.wallSampleState = State::unavailable;
         c.input.wallSamples.clear();
       },
       nullptr},
      {"samples without face metrics",
       [](Call& c) {
         // With both flags off there are no face metrics at all, yet the samples are still marked
         // computed. The wall needs the surface area from the face metrics, so the call is refused
         // with a message of its own.
         c.input.faceMetricsSupplied = false;
         c.input.faceMetricsWanted = false;
       },
       "dominant-wall requires selected face metrics"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Call for each row keeps one change from reaching the next.
    Call call;
    c.change(call);
    ManufacturingMetrics m = usedRecord();
    const StageOutcome out = call.run(m);
    if (c.message == nullptr) {
      EXPECT_TRUE(out.ok) << out.message;
      EXPECT_TRUE(out.message.empty());
      // The other parts are not checked, because some accepted rows mark the corners as failed or
      // the wall as unavailable.
      EXPECT_EQ(m.partStates[kPartFaceMetrics], State::computed);
    } else {
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.message, c.message);
      // A refused call must not leave the old record or a half-filled one behind.
      expectFresh(m);
    }
  }
}

// Follows each flag and state of the input to the part it controls, in three separate calls.
TEST(ManufacturingMetricsTest, WhatTheCallFills) {
  {
    SCOPED_TRACE("supplied face metrics are used as they are");
    Call call;
    // Serves as a marker: had the metrics been computed again, the source would read
    // "source_face_normal", as in the next block.
    call.input.faceMetrics.axisSource = "normalCluster";
    ManufacturingMetrics m;
    ASSERT_TRUE(call.run(m).ok);
    EXPECT_EQ(m.faceMetrics.axisSource, "normalCluster");
    EXPECT_EQ(m.innerCorners.warnedCount, 1u);
    EXPECT_EQ(m.innerCorners.warnedRows.size(), 1u);
    EXPECT_EQ(m.dominantWall.thickness, 2.0);
    EXPECT_EQ(m.partStates,
              (States{State::computed, State::computed, State::computed, State::computed}));
  }
  {
    SCOPED_TRACE("face metrics computed in a rotated frame");
    Call call;
    // The metrics are still wanted but no longer supplied, so the call has to compute them itself
    // in the frame given below.
    call.input.faceMetricsSupplied = false;
    // The rows are y, z and x. This is a cyclic shift, so the frame stays right-handed and passes
    // the check that refuses a mirrored one. World z becomes axis 1, whose two directions fill
    // area slots 2 and 3: 2 x 144 mm2 = 2.88 cm2.
    call.axes = {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}};
    ManufacturingMetrics m;
    const StageOutcome out = call.run(m);
    ASSERT_TRUE(out.ok) << out.message;
    EXPECT_EQ(m.faceMetrics.axisSource, "source_face_normal");
    EXPECT_EQ(m.faceMetrics.axes, call.axes);
    EXPECT_EQ(m.faceMetrics.faceCount, 12u);
    // The plate's two 12 x 12 faces look along z, the second axis of this frame.
    EXPECT_NEAR(m.faceMetrics.axisFaceArea[2] + m.faceMetrics.axisFaceArea[3], 2.88, 1e-9);
    EXPECT_EQ(m.partStates[kPartFaceMetrics], State::computed);
  }
  {
    SCOPED_TRACE("nothing wanted and no samples");
    Call call;
    call.input.faceMetricsSupplied = false;
    call.input.faceMetricsWanted = false;
    call.input.sharpEdgesWanted = false;
    // Without this the call would be refused, since samples marked computed need face metrics.
    call.input.wallSampleState = State::failed;
    ManufacturingMetrics m;
    ASSERT_TRUE(call.run(m).ok);
    // Parts that are not wanted stay notComputed, while the corner and wall states are carried
    // over from the input.
    EXPECT_EQ(m.partStates,
              (States{State::notComputed, State::computed, State::notComputed, State::failed}));
  }
}

// The dominant wall's share of the surface divides by the surface in mm2 taken from the cm2 of
// the face metrics; x / 0.01 and x * 100 differ in the last bit for many areas, this one among
// them (465 mm2).
TEST(ManufacturingMetricsTest, TheWallAreaShareOfABox) {
  Call call;
  // The surface is 2 x (10 x 16.6 + 10 x 2.5 + 16.6 x 2.5) = 465 mm2.
  call.mesh = testing::boxMesh({0, 0, 0}, {10, 16.6, 2.5});
  // The constructor measured the plate, so the face metrics must be taken again for this mesh or
  // the share would divide by the wrong surface.
  StageOutcome measured;
  (void)computeFaceMetrics(measured, call.mesh, call.faceMetricsOptions, call.input.faceMetrics);
  ASSERT_TRUE(measured.ok) << measured.message;
  // One sample per face: the box's extent along the face's normal, weighted by its area.
  const double extent[3] = {10, 16.6, 2.5};
  call.input.wallSamples.clear();
  for (const Face& f : call.mesh.faces) {
    const Point3& p0 = call.mesh.points[f.a];
    const Point3& p1 = call.mesh.points[f.b];
    const Point3& p2 = call.mesh.points[f.c];
    const double u[3] = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    const double v[3] = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
    // The cross product of two edges points along the face's normal and is twice as long as the
    // triangle's area, hence the factor 0.5 in the weight below.
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                         u[0] * v[1] - u[1] * v[0]};
    std::size_t axis = 0;
    for (std::size_t k = 1; k < 3; ++k) {
      // On a box aligned with the axes one component is non-zero, and its index picks the extent
      // to use as thickness.
      if (std::abs(n[k]) > std::abs(n[axis])) axis = k;
    }
    call.input.wallSamples.push_back(
        {extent[axis], 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2])});
  }
  // Six sides of two triangles each.
  ASSERT_EQ(call.input.wallSamples.size(), 12u);
  ManufacturingMetrics m;
  const StageOutcome out = call.run(m);
  ASSERT_TRUE(out.ok) << out.message;
  // The samples of 2.5 carry a weight of 332, against 83 for those of 10 and 50 for those of 16.6.
  EXPECT_EQ(m.dominantWall.thickness, 2.5);
  const double wallArea = 2 * 10 * 16.6;
  // The comparison is exact, so the expected value has to divide by 0.01 just as the calculation
  // does. Multiplying by 100 can differ in the last bit.
  EXPECT_EQ(m.dominantWall.wallAreaRatio, wallArea / (m.faceMetrics.totalArea / 0.01));
  // 332 / 465 written out, so the result stays pinned even if the expression above and the
  // calculation were changed in the same way.
  EXPECT_EQ(m.dominantWall.wallAreaRatio, 0.71397849462365592);
}

// An exception that brings no text of its own, for the row where the guard has to supply the
// message.
struct SilentException : std::exception {
  const char* what() const noexcept override { return ""; }
};

// The guard turns whatever the work throws into a failed outcome. It passes on the text of a
// standard exception and uses a general message when there is no text to take, as with a thrown
// int.
TEST(ManufacturingMetricsTest, ExceptionBoundary) {
  struct Case {
    const char* name;
    std::function<void()> work;
    const char* message;
  };
  const Case cases[] = {
      {"with a text", [] { throw std::runtime_error("out of patience"); }, "out of patience"},
      {"without a text", [] { throw SilentException(); }, "manufacturing calculation exception"},
      {"not an exception", [] { throw 7; }, "manufacturing calculation exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The work does not touch this record, so the reset seen at the end is done by the guard.
    ManufacturingMetrics m = usedRecord();
    StageOutcome out;
    (void)guardManufacturingWork(out, m, c.work);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.message, c.message);
    expectFresh(m);
  }
}

}  // namespace
}  // namespace veltis
