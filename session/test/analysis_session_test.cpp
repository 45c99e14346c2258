/*
 * Drives an AnalysisSession through prepares, stage runs, moves and resets, and checks status,
 * reason, message, counters and outputs after them. Many tests replace stage algorithms with
 * scripted ones that write a 7 into their output record, so an output that was kept can be told
 * from one that was cleared. In the same way some tests write "marked" into the axisSource of the
 * face metrics after a prepare; the text survives until the metrics are rebuilt. A stage runs only
 * after a successful prepare, so tests prepare first except where the refusal itself is under
 * test.
 */
#include "session/analysis_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "testing/mesh_fixtures.h"

namespace veltis {
namespace {

constexpr StageId kAllStages[] = {StageId::topology, StageId::innerCorners, StageId::sharpEdges,
                                  StageId::thicknessGap, StageId::volumes};
// One past volumes. The cast is well defined because StageId has a fixed underlying type, so it
// can hold values that have no enumerator.
constexpr StageId kInvalidStage = static_cast<StageId>(5);

// The outcome comes back through the out parameter and the return value of prepare is dropped, so
// tests read `ok` and `message` from one object.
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

std::size_t at(StageId id) { return static_cast<std::size_t>(id); }

// A stage algorithm that leaves a mark in the stage's output record, then answers as scripted
// or throws. Counts its calls.
struct Script {
  StageOutcome answer;
  std::function<void()> thrower;  // throws when set
  int calls = 0;
};

// Writes 7 into one field per stage, a value that a fresh record does not hold, so finding it
// later proves that the record was not reset.
void markOutput(StageId id, AnalysisResults& r) {
  switch (id) {
    case StageId::topology:
      r.topology.componentCount = 7;
      break;
    case StageId::innerCorners:
      r.innerCorners.warnedCount = 7;
      break;
    case StageId::sharpEdges:
      r.sharpEdges.chainCount = 7;
      break;
    case StageId::thicknessGap:
      r.thicknessGap.minGap = 7;
      break;
    case StageId::volumes:
      r.volumes.gridSize = 7;
      break;
  }
}

bool outputMarked(StageId id, const AnalysisResults& r) {
  switch (id) {
    case StageId::topology:
      return r.topology.componentCount == 7;
    case StageId::innerCorners:
      return r.innerCorners.warnedCount == 7;
    case StageId::sharpEdges:
      return r.sharpEdges.chainCount == 7;
    case StageId::thicknessGap:
      return r.thicknessGap.minGap == 7;
    case StageId::volumes:
      return r.volumes.gridSize == 7;
  }
  return false;
}

double stageMs(StageId id, const AnalysisResults& r) {
  switch (id) {
    case StageId::topology:
      return r.msTopology;
    case StageId::innerCorners:
      return r.msInnerCorners;
    case StageId::sharpEdges:
      return r.msSharpEdges;
    case StageId::thicknessGap:
      return r.msThicknessGap;
    case StageId::volumes:
      return r.msVolumes;
  }
  return -1;
}

// The test and the installed lambda share the script, so a test can change `answer` or set
// `thrower` after the installation and the next run follows it. The shared_ptr in the lambda also
// keeps the script alive when the caller drops the returned one.
std::shared_ptr<Script> install(AnalysisSession& session, StageId id, StageOutcome answer) {
  auto script = std::make_shared<Script>();
  script->answer = std::move(answer);
  session.setStageAlgorithm(id, [script, id](const StageInputs&, AnalysisResults& r) {
    // Counting and marking come before the throw, so a run that throws is still counted and has
    // already written to its output record. That lets tests prove that the session clears the
    // record after a failure.
    ++script->calls;
    markOutput(id, r);
    if (script->thrower) script->thrower();
    return script->answer;
  });
  return script;
}

// Every stage succeeds with a mark, so keeping and resetting show in the outputs.
std::array<std::shared_ptr<Script>, kStageCount> installAll(AnalysisSession& session) {
  std::array<std::shared_ptr<Script>, kStageCount> scripts;
  for (const StageId id : kAllStages) scripts[at(id)] = install(session, id, {true, ""});
  return scripts;
}

TEST(AnalysisSessionTest, AFreshSession) {
  AnalysisSession session;
  EXPECT_FALSE(session.isPrepared());
  for (const StageId id : kAllStages) {
    SCOPED_TRACE(stageName(id));
    EXPECT_EQ(session.stageStatus(id), StageStatus::pending);
    EXPECT_EQ(session.stageReason(id), StageReason::none);
    EXPECT_EQ(session.stageMessage(id), "");
    EXPECT_EQ(session.stageRunCount(id), 0u);
  }
  EXPECT_EQ(session.prepareGeneration(), 0u);
  EXPECT_EQ(session.prepareFailure(), StageReason::none);
  EXPECT_EQ(session.lastMessage(), "");
  EXPECT_EQ(session.bvhBuildCount(), 0u);
  EXPECT_EQ(session.results().faceMetrics.axisSource, "obb");
  EXPECT_EQ(session.results().volumes.processDirectionCount, 2u);

  // An id outside the enum gets fixed answers. The session is still unprepared here, yet the
  // message is "invalid stage", so the id is tested before the missing prepare.
  EXPECT_EQ(session.stageStatus(kInvalidStage), StageStatus::unavailable);
  EXPECT_EQ(session.stageReason(kInvalidStage), StageReason::invalidInput);
  EXPECT_EQ(session.stageMessage(kInvalidStage), "invalid stage");
  EXPECT_FALSE(session.stageSucceeded(kInvalidStage));
  EXPECT_EQ(session.stageRunCount(kInvalidStage), 0u);
  const StageOutcome invalid = run(session, kInvalidStage);
  EXPECT_FALSE(invalid.ok);
  EXPECT_EQ(invalid.message, "invalid stage");

  // The refusal is recorded in the reason and the message, while the status stays pending and the
  // run count stays 0 because no algorithm was started.
  const StageOutcome early = run(session, StageId::topology);
  EXPECT_FALSE(early.ok);
  EXPECT_EQ(early.message, "prepare() first");
  EXPECT_EQ(session.stageStatus(StageId::topology), StageStatus::pending);
  EXPECT_EQ(session.stageReason(StageId::topology), StageReason::notPrepared);
  EXPECT_EQ(session.stageMessage(StageId::topology), "prepare() first");
  EXPECT_EQ(session.stageRunCount(StageId::topology), 0u);
}

TEST(AnalysisSessionTest, PrepareOnTheCubeAndRunTopology) {
  AnalysisSession session;
  const StageOutcome prepared = prepareOn(session, testing::cubeMesh());
  ASSERT_TRUE(prepared.ok) << prepared.message;
  EXPECT_EQ(prepared.message, "");
  EXPECT_TRUE(session.isPrepared());
  EXPECT_EQ(session.prepareGeneration(), 1u);
  for (const StageId id : kAllStages) EXPECT_EQ(session.stageStatus(id), StageStatus::pending);
  // A reference into the session, so the checks on `r` after a stage run see what that stage
  // wrote.
  const AnalysisResults& r = session.results();
  EXPECT_EQ(r.pointBoxMin, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(r.pointBoxMax, (std::array<double, 3>{10, 10, 10}));
  EXPECT_EQ(r.faceMetrics.faceCount, 12u);
  EXPECT_EQ(r.faceMetrics.axisFaceClasses.size(), 36u);  // prepare always keeps the classes

  const StageOutcome first = run(session, StageId::topology);
  EXPECT_TRUE(first.ok) << first.message;
  EXPECT_EQ(first.message, "");
  EXPECT_EQ(session.stageStatus(StageId::topology), StageStatus::success);
  EXPECT_EQ(session.stageRunCount(StageId::topology), 1u);
  EXPECT_EQ(r.topology.componentCount, 1u);
  // A stage that has succeeded answers from its stored outcome: the call reports success again,
  // but the run count stays at 1.
  const StageOutcome second = run(session, StageId::topology);
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.message, "");
  EXPECT_EQ(session.stageRunCount(StageId::topology), 1u);
  EXPECT_EQ(session.bvhBuildCount(), 0u);
}

TEST(AnalysisSessionTest, PrepareFailures) {
  Mesh largest;
  // All points sit at the origin except two, which give the single face an area of 0.5, so the
  // mesh passes the total-area check and the point limit alone is under test.
  largest.points.assign(kMaxSessionPoints, Point3{});
  largest.points[1] = {1, 0, 0};
  largest.points[2] = {0, 1, 0};
  largest.faces = {{0, 1, 2}};
  Mesh tooMany = largest;
  tooMany.points.push_back({});
  Mesh outOfRange = testing::cubeMesh();
  // The first index past the end, so a bound check written with `>` instead of `>=` would miss it.
  outOfRange.faces[3].c = outOfRange.points.size();
  Mesh nan = testing::cubeMesh();
  nan.points[2].y = std::numeric_limits<double>::quiet_NaN();
  // Breaks two rules at once; the expected message shows that the points are checked before the
  // face indices.
  Mesh nanAndOutOfRange = outOfRange;
  nanAndOutOfRange.points[2].y = std::numeric_limits<double>::quiet_NaN();
  // Three points on one line. The input is valid in form, so prepare gets as far as the face
  // metrics, and the reason is stageFailed and not invalidInput.
  Mesh flat;
  flat.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  flat.faces = {{0, 1, 2}, {2, 1, 0}};
  AnalysisOptions refused;
  refused.thicknessGap.wallWindowTolerance = 1.0;

  // The largest accepted mesh first proves the size limit is inclusive.
  {
    AnalysisSession session;
    EXPECT_TRUE(prepareOn(session, largest).ok);
  }
  struct Case {
    const char* name;
    const Mesh* mesh;
    AnalysisOptions options;
    StageReason reason;
    const char* message;
  };
  const Mesh noFaces{testing::cubeMesh().points, {}};
  const Mesh noPoints{};
  const Case cases[] = {
      {"one point over the limit",
       &tooMany,
       {},
       StageReason::invalidInput,
       "invalid prepare input or options"},
      {"no faces", &noFaces, {}, StageReason::invalidInput, "invalid prepare input or options"},
      {"no points", &noPoints, {}, StageReason::invalidInput, "invalid prepare input or options"},
      {"refused options", &largest, refused, StageReason::invalidInput,
       "invalid prepare input or options"},
      {"face index equal to the point count",
       &outOfRange,
       {},
       StageReason::invalidInput,
       "face index out of range"},
      {"NaN coordinate", &nan, {}, StageReason::invalidInput, "non-finite point"},
      {"NaN before a bad index",
       &nanAndOutOfRange,
       {},
       StageReason::invalidInput,
       "non-finite point"},
      {"every face of zero area", &flat, {}, StageReason::stageFailed, "total area is zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisSession session;
    // The session first gets a successful prepare with a tool diameter other than the default, and
    // a finished stage, so the failing prepare has options, outputs and counters to wipe.
    AnalysisOptions other;
    other.innerCorners.toolDiameterMm = 3;
    ASSERT_TRUE(prepareOn(session, testing::cubeMesh(), other).ok);
    ASSERT_TRUE(run(session, StageId::topology).ok);
    const StageOutcome out = prepareOn(session, *c.mesh, c.options);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.message, c.message);
    EXPECT_FALSE(session.isPrepared());
    // The generation falls back from 1 to 0: a failed prepare discards the earlier one and does
    // not leave the session on its old mesh.
    EXPECT_EQ(session.prepareGeneration(), 0u);
    EXPECT_EQ(session.prepareFailure(), c.reason);
    EXPECT_EQ(session.lastMessage(), c.message);
    EXPECT_EQ(session.options().innerCorners.toolDiameterMm, 6.0);  // the defaults again
    EXPECT_EQ(session.stageStatus(StageId::topology), StageStatus::pending);
    EXPECT_EQ(session.results().topology.componentCount, 0u);
    EXPECT_EQ(session.stageRunCount(StageId::topology), 0u);
    EXPECT_EQ(run(session, StageId::topology).message, "prepare() first");
  }
}

// One row per line of the stage life cycle. The topology stage runs a scripted algorithm that
// marks its output, so every row can tell kept outputs from fresh ones.
TEST(AnalysisSessionTest, StageLifeCycle) {
  // `From` is the state the stage is brought into before the event. The rows named "any" start
  // from success, the state that has outputs to lose.
  enum class From { pending, success, failed, unavailable, skipped };
  enum class Event {
    freshState,
    prepareResets,
    prepareDisabled,
    prepareKeeps,
    run,
    runFails,
    runThrows,
    runUnprepared
  };
  struct Case {
    const char* name;
    From from;
    Event event;
    StageStatus status;
    StageReason reason;
    const char* message;
    // Whether the mark of 7 is in the output record afterwards; it is also true where the run
    // itself has just written it.
    bool outputsKept;
  };
  using S = StageStatus;
  using R = StageReason;
  const Case cases[] = {
      {"any, reset", From::success, Event::freshState, S::pending, R::none, "", false},
      {"any, prepare resets, enabled", From::success, Event::prepareResets, S::pending, R::none, "",
       false},
      {"failed, prepare resets", From::failed, Event::prepareKeeps, S::pending, R::none, "", false},
      {"unavailable, prepare resets", From::unavailable, Event::prepareKeeps, S::pending, R::none,
       "", false},
      {"any, prepare resets, disabled", From::success, Event::prepareDisabled, S::skipped,
       R::disabled, "stage disabled", false},
      {"success, prepare keeps", From::success, Event::prepareKeeps, S::success, R::none, "", true},
      {"pending, prepare keeps", From::pending, Event::prepareKeeps, S::pending, R::none, "",
       false},
      {"pending, run succeeds", From::pending, Event::run, S::success, R::none, "", true},
      {"pending, run fails", From::pending, Event::runFails, S::failed, R::stageFailed, "no faces",
       false},
      {"pending, run throws", From::pending, Event::runThrows, S::failed, R::exception, "boom",
       false},
      {"any, run before a successful prepare", From::success, Event::runUnprepared, S::pending,
       R::notPrepared, "prepare() first", false},
      {"success, run again", From::success, Event::run, S::success, R::none, "", true},
      {"failed, run again", From::failed, Event::run, S::failed, R::stageFailed, "no faces", false},
      {"skipped, run", From::skipped, Event::run, S::skipped, R::disabled, "stage disabled", false},
      {"unavailable, run again", From::unavailable, Event::run, S::unavailable, R::stageFailed,
       "grid size collapsed to zero", false},
  };
  const Mesh cube = testing::cubeMesh();
  const StageId id = StageId::topology;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisSession session;
    const auto script = install(session, id, {true, ""});
    AnalysisOptions options;
    if (c.from == From::skipped) options.stageEnabled[at(id)] = false;
    ASSERT_TRUE(prepareOn(session, cube, options).ok);
    // The scripted answer must be in place before the run that brings the stage into its starting
    // state. The word "collapsed" in the message is what turns a failure into unavailable.
    if (c.from == From::failed) script->answer = {false, "no faces"};
    if (c.from == From::unavailable) script->answer = {false, "grid size collapsed to zero"};
    if (c.from != From::pending && c.from != From::skipped) (void)run(session, id);
    const int callsBefore = script->calls;

    // Set back to success so that an unwanted repeat is exposed: if a failed stage ran again, it
    // would now succeed and the row's status would not match.
    script->answer = {true, ""};
    StageOutcome answered;
    switch (c.event) {
      case Event::freshState:
        session.reset();
        break;
      case Event::prepareResets: {
        AnalysisOptions other = options;
        other.stageEnabled[at(id)] = true;
        ASSERT_TRUE(prepareOn(session, testing::translatedMesh(cube, 1, 0, 0), other).ok);
        break;
      }
      // The mesh is the same and the flag differs, which is enough to drop a successful result and
      // its outputs.
      case Event::prepareDisabled: {
        AnalysisOptions other = options;
        other.stageEnabled[at(id)] = false;
        ASSERT_TRUE(prepareOn(session, cube, other).ok);
        break;
      }
      // An identical prepare keeps a success but returns a failed or unavailable stage to pending.
      // This gives such a stage another attempt, since a repeated run answers with the stored
      // failure.
      case Event::prepareKeeps:
        ASSERT_TRUE(prepareOn(session, cube, options).ok);
        break;
      case Event::run:
        answered = run(session, id);
        break;
      case Event::runFails:
        script->answer = {false, "no faces"};
        answered = run(session, id);
        break;
      case Event::runThrows:
        script->thrower = [] { throw std::runtime_error("boom"); };
        answered = run(session, id);
        break;
      // An empty mesh makes prepare fail, which also wipes the earlier success; the run after it
      // is then refused.
      case Event::runUnprepared:
        (void)prepareOn(session, Mesh{});
        answered = run(session, id);
        break;
    }
    EXPECT_EQ(session.stageStatus(id), c.status);
    EXPECT_EQ(session.stageReason(id), c.reason);
    EXPECT_EQ(session.stageMessage(id), c.message);
    EXPECT_EQ(outputMarked(id, session.results()), c.outputsKept);
    if (!c.outputsKept) {
      EXPECT_EQ(stageMs(id, session.results()), 0.0);
    }
    // From pending the algorithm does run, so that row is left out. In the others the stored
    // status decides the answer: `ok` is true for a kept success and false for failed, unavailable
    // and skipped stages.
    if (c.event == Event::run && c.from != From::pending) {
      EXPECT_EQ(script->calls, callsBefore);  // the stored outcome, nothing ran
      EXPECT_EQ(answered.ok, c.status == S::success);
      EXPECT_EQ(answered.message, c.message);
    }
  }
}

// Scripts the volumes stage so that each row ends in failure. A returned message with "degenerate"
// or "collapsed" gives unavailable, and the match is case-sensitive, so "Degenerate input" is a
// plain failure. Where a row throws, its answer is a success that must not be reached. An
// exception with empty text, or one that is no std::exception, gets a fixed message.
TEST(AnalysisSessionTest, AlgorithmOutcomesAndExceptions) {
  struct Case {
    const char* name;
    StageOutcome answer;
    std::function<void()> thrower;
    StageStatus status;
    StageReason reason;
    const char* message;
  };
  using S = StageStatus;
  using R = StageReason;
  const Case cases[] = {
      {"degenerate box",
       {false, "degenerate bounding box"},
       nullptr,
       S::unavailable,
       R::stageFailed,
       "degenerate bounding box"},
      {"collapsed grid",
       {false, "grid size collapsed to zero"},
       nullptr,
       S::unavailable,
       R::stageFailed,
       "grid size collapsed to zero"},
      {"no faces", {false, "no faces"}, nullptr, S::failed, R::stageFailed, "no faces"},
      {"capital Degenerate",
       {false, "Degenerate input"},
       nullptr,
       S::failed,
       R::stageFailed,
       "Degenerate input"},
      {"empty failure", {false, ""}, nullptr, S::failed, R::stageFailed, ""},
      {"standard exception",
       {true, ""},
       [] { throw std::runtime_error("ray budget"); },
       S::failed,
       R::exception,
       "ray budget"},
      {"exception without text",
       {true, ""},
       [] { throw std::runtime_error(""); },
       S::failed,
       R::exception,
       "unknown analysis exception"},
      {"an int",
       {true, ""},
       [] { throw 7; },
       S::failed,
       R::exception,
       "unknown analysis exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisSession session;
    const auto script = install(session, StageId::volumes, c.answer);
    script->thrower = c.thrower;
    ASSERT_TRUE(prepareOn(session, testing::cubeMesh()).ok);
    const StageOutcome out = run(session, StageId::volumes);
    EXPECT_EQ(script->calls, 1);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.message, c.message);
    EXPECT_EQ(session.stageStatus(StageId::volumes), c.status);
    EXPECT_EQ(session.stageReason(StageId::volumes), c.reason);
    EXPECT_EQ(session.stageMessage(StageId::volumes), c.message);
    // Failed attempts count too, unlike runs refused for a missing prepare or a disabled stage.
    EXPECT_EQ(session.stageRunCount(StageId::volumes), 1u);
    EXPECT_FALSE(outputMarked(StageId::volumes, session.results()));
    EXPECT_EQ(session.results().volumes.processDirectionCount, 2u);  // a fresh record
    EXPECT_EQ(stageMs(StageId::volumes, session.results()), 0.0);
    // The hierarchy is built even though the scripted algorithm casts no ray, as the need for it
    // goes with the stage and not with the algorithm installed.
    EXPECT_EQ(session.bvhBuildCount(), 1u);
  }
}

TEST(AnalysisSessionTest, VolumesNeedFiniteFrameBounds) {
  AnalysisSession session;
  const auto script = install(session, StageId::volumes, {true, ""});
  ASSERT_TRUE(prepareOn(session, testing::cubeMesh()).ok);
  // Written after the prepare, straight into the session's metrics. Every projection onto that
  // axis becomes NaN, since 0 times NaN is NaN too, so the stage fails before the algorithm is
  // called.
  session.faceMetrics().axes[1][2] = std::numeric_limits<double>::quiet_NaN();
  const StageOutcome out = run(session, StageId::volumes);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.message, "face frame bounds unavailable");
  EXPECT_EQ(session.stageStatus(StageId::volumes), StageStatus::failed);
  EXPECT_EQ(session.stageReason(StageId::volumes), StageReason::stageFailed);
  EXPECT_EQ(script->calls, 0);
}

// The cube spans z from -4 to 6 after the move. Projected onto the axis (0, 0, -1), z = 6 becomes
// -6 and z = -4 becomes 4, so the third pair is -6 and 4. Negating the two ends without swapping
// them would put the minimum above the maximum.
TEST(AnalysisSessionTest, TheVolumesStageHandsTheFrameBoundsOn) {
  AnalysisSession session;
  std::array<double, 3> minima = {};
  std::array<double, 3> maxima = {};
  session.setStageAlgorithm(StageId::volumes, [&](const StageInputs& in, AnalysisResults&) {
    minima = in.minima;
    maxima = in.maxima;
    return StageOutcome{};
  });
  ASSERT_TRUE(prepareOn(session, testing::translatedMesh(testing::cubeMesh(), 0, 0, -4)).ok);
  // The metric axes are the reference axes; turn the third one over by hand.
  session.faceMetrics().axes[2] = {0, 0, -1};
  ASSERT_TRUE(run(session, StageId::volumes).ok);
  EXPECT_EQ(minima, (std::array<double, 3>{0, 0, -6}));
  EXPECT_EQ(maxima, (std::array<double, 3>{10, 10, 4}));
}

TEST(AnalysisSessionTest, TheBuiltInStagesOnTheCube) {
  AnalysisSession session;
  ASSERT_TRUE(prepareOn(session, testing::cubeMesh()).ok);
  struct Expected {
    StageId id;
    StageStatus status;
    const char* message;
  };
  // The order matters: sharpEdges runs before innerCorners, so the build count can be seen at 0
  // after the two stages without rays and at 1 from innerCorners on.
  const Expected expected[] = {
      {StageId::topology, StageStatus::success, ""},
      {StageId::sharpEdges, StageStatus::success, ""},
      {StageId::innerCorners, StageStatus::success, ""},
      {StageId::thicknessGap, StageStatus::success, ""},
      {StageId::volumes, StageStatus::success, ""},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(stageName(e.id));
    const StageOutcome out = run(session, e.id);
    EXPECT_EQ(out.message, e.message);
    EXPECT_EQ(session.stageStatus(e.id), e.status);
    // Only the stages that cast rays build the hierarchy, once.
    EXPECT_EQ(session.bvhBuildCount(),
              e.id == StageId::topology || e.id == StageId::sharpEdges ? 0u : 1u);
  }
  const AnalysisResults& r = session.results();
  // Opposite walls of the cube are 10 mm apart; the tolerance allows for rounding.
  EXPECT_NEAR(r.thicknessGap.minWallthickness, 10.0, 1e-9);
  EXPECT_GT(r.msThicknessGap, 0.0);
  EXPECT_GT(r.volumes.gridSize, 0.0);
  EXPECT_GT(r.msBvh, 0.0);
  EXPECT_GT(r.msFaceMetrics, 0.0);
}

// The algorithm hands the ray answers out through a captured vector. From (5, 5, 5) along +x the
// ray meets the wall at x = 10; from (20, 5, 5) it misses along +x and hits the cube along -x,
// which gives false, true, false.
TEST(AnalysisSessionTest, TheRayEscapeTestAnswersOnTheSessionMesh) {
  AnalysisSession session;
  std::vector<bool> answers;
  session.setStageAlgorithm(StageId::innerCorners, [&](const StageInputs& in, AnalysisResults&) {
    answers.push_back(in.rayEscape({{5, 5, 5}}, {{1, 0, 0}}));    // from inside: a wall
    answers.push_back(in.rayEscape({{20, 5, 5}}, {{1, 0, 0}}));   // away from the cube
    answers.push_back(in.rayEscape({{20, 5, 5}}, {{-1, 0, 0}}));  // towards it
    return StageOutcome{};
  });
  ASSERT_TRUE(prepareOn(session, testing::cubeMesh()).ok);
  // A moved handle keeps the mesh copy the hierarchy refers to.
  AnalysisSession moved(std::move(session));
  // The stage first runs, and the hierarchy is first needed, after the move, so the algorithm, the
  // mesh and the metrics must all have travelled with the handle.
  ASSERT_TRUE(run(moved, StageId::innerCorners).ok);
  EXPECT_EQ(answers, (std::vector<bool>{false, true, false}));
  AnalysisSession assigned;
  assigned = std::move(moved);
  EXPECT_TRUE(assigned.stageSucceeded(StageId::innerCorners));
}

enum class Keep { kept, reset, skipped };

// What a second prepare keeps: every stage first succeeds with a marked output, and the face
// metrics carry a mark that only a rebuild removes.
TEST(AnalysisSessionTest, WhatASecondPrepareKeeps) {
  using K = Keep;
  struct Case {
    const char* name;
    std::function<void(AnalysisOptions&)> change;
    bool otherMesh;
    std::array<Keep, kStageCount> stages;
    bool metricsRebuilt;
  };
  // `stages` is in StageId order. flipNegativeVolume resets sharpEdges while smoothToleranceDeg
  // does not, because the flag is the one face-metrics option in that stage's digest. Topology
  // depends on none of the options changed here, so the new mesh alone resets it. Options that
  // belong to a single stage leave the metrics in place.
  const Case cases[] = {
      {"nothing",
       [](AnalysisOptions&) {},
       false,
       {K::kept, K::kept, K::kept, K::kept, K::kept},
       false},
      {"the mesh",
       [](AnalysisOptions&) {},
       true,
       {K::reset, K::reset, K::reset, K::reset, K::reset},
       true},
      {"toolDiameterMm",
       [](AnalysisOptions& o) { o.innerCorners.toolDiameterMm = 4; },
       false,
       {K::kept, K::reset, K::kept, K::kept, K::kept},
       false},
      {"minChainEdges",
       [](AnalysisOptions& o) { o.sharpEdges.minChainEdges = 3; },
       false,
       {K::kept, K::kept, K::reset, K::kept, K::kept},
       false},
      {"flipNegativeVolume",
       [](AnalysisOptions& o) { o.faceMetrics.flipNegativeVolume = false; },
       false,
       {K::kept, K::reset, K::reset, K::reset, K::reset},
       true},
      {"smoothToleranceDeg",
       [](AnalysisOptions& o) { o.faceMetrics.smoothToleranceDeg = 30; },
       false,
       {K::kept, K::reset, K::kept, K::reset, K::reset},
       true},
      {"sampleLimit",
       [](AnalysisOptions& o) { o.thicknessGap.sampleLimit = 5; },
       false,
       {K::kept, K::kept, K::kept, K::reset, K::kept},
       false},
      {"cellSize",
       [](AnalysisOptions& o) { o.directionalVolumes.cellSize = 0.5; },
       false,
       {K::kept, K::kept, K::kept, K::kept, K::reset},
       false},
      {"sharpEdges disabled",
       [](AnalysisOptions& o) { o.stageEnabled[2] = false; },
       false,
       {K::kept, K::kept, K::skipped, K::kept, K::kept},
       false},
      // The surface-feature thresholds outside the face-metrics digest rebuild the metrics and
      // reset the stages built on them all the same.
      {"filletMinLengthMm",
       [](AnalysisOptions& o) { o.faceMetrics.filletMinLengthMm = 2; },
       false,
       {K::kept, K::reset, K::kept, K::reset, K::reset},
       true},
      {"holeWrapDeg",
       [](AnalysisOptions& o) { o.faceMetrics.holeWrapDeg = 200; },
       false,
       {K::kept, K::reset, K::kept, K::reset, K::reset},
       true},
      {"holeMinDiameterMm",
       [](AnalysisOptions& o) { o.faceMetrics.holeMinDiameterMm = 2; },
       false,
       {K::kept, K::reset, K::kept, K::reset, K::reset},
       true},
      {"deepFilletRatio -0.0 for 0.0",
       [](AnalysisOptions& o) { o.faceMetrics.deepFilletRatio = -0.0; },
       false,
       {K::kept, K::reset, K::kept, K::reset, K::reset},
       true},
  };
  const Mesh cube = testing::cubeMesh();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisSession session;
    const auto scripts = installAll(session);
    AnalysisOptions options;
    options.faceMetrics.deepFilletRatio = 0.0;  // so -0.0 differs only in its bits
    ASSERT_TRUE(prepareOn(session, cube, options).ok);
    for (const StageId id : kAllStages) ASSERT_TRUE(run(session, id).ok);
    ASSERT_EQ(session.bvhBuildCount(), 1u);
    session.faceMetrics().axisSource = "marked";
    const double msFaceMetrics = session.results().msFaceMetrics;

    // Changes the options of the first prepare in place, so the two prepares differ in the row's
    // one option or in the mesh.
    c.change(options);
    const Mesh next = c.otherMesh ? testing::translatedMesh(cube, 0, 0, 1) : cube;
    ASSERT_TRUE(prepareOn(session, next, options).ok);
    EXPECT_EQ(session.prepareGeneration(), 2u);
    EXPECT_EQ(session.results().faceMetrics.axisSource == "marked", !c.metricsRebuilt);
    if (!c.metricsRebuilt) {
      EXPECT_EQ(session.results().msFaceMetrics, msFaceMetrics);
    }
    for (const StageId id : kAllStages) {
      SCOPED_TRACE(stageName(id));
      const Keep keep = c.stages[at(id)];
      const StageStatus expected = keep == K::kept    ? StageStatus::success
                                   : keep == K::reset ? StageStatus::pending
                                                      : StageStatus::skipped;
      EXPECT_EQ(session.stageStatus(id), expected);
      EXPECT_EQ(outputMarked(id, session.results()), keep == K::kept);
      // Every stage has run once before the second prepare. A reset stage runs again and reaches 2
      // calls; a kept one answers from its stored outcome and a skipped one is refused, so both
      // stay at 1.
      const StageOutcome out = run(session, id);
      EXPECT_EQ(scripts[at(id)]->calls, keep == K::reset ? 2 : 1);
      if (keep == K::skipped) {
        EXPECT_EQ(out.message, "stage disabled");
      }
    }
    // The hierarchy depends on the mesh and not on the options, so stages that were reset by an
    // option use the one already built.
    EXPECT_EQ(session.bvhBuildCount(), c.otherMesh ? 2u : 1u);
  }
}

// Each prepare of a chain compares its mesh with the one the session holds: equal bytes keep
// everything, other bytes (a zero's sign included) rebuild, whichever prepares came before.
TEST(AnalysisSessionTest, AChainOfPreparesRebuildsOnEachChangedMesh) {
  const Mesh cube = testing::cubeMesh();
  const Mesh moved = testing::translatedMesh(cube, 0, 0, 1);
  // Differs from the cube in the sign bit of one x coordinate. 0.0 == -0.0 holds, so a comparison
  // by value would take the two meshes for equal.
  Mesh signedZero = cube;
  bool flipped = false;
  for (Point3& p : signedZero.points) {
    if (!flipped && p.x == 0.0) {
      p.x = -0.0;
      flipped = true;
    }
  }
  // Without a zero to flip, signedZero would equal the cube and its rows would expect a rebuild
  // that has no cause.
  ASSERT_TRUE(flipped);
  // Going back to the cube counts as a change, because a mesh from before the current one is not
  // remembered. Five of the nine rows rebuild, so topology ends at 5 calls.
  const struct {
    const Mesh* mesh;
    bool rebuilt;
  } chain[] = {{&cube, true},       {&cube, false},       {&cube, false},
               {&moved, true},      {&moved, false},      {&cube, true},
               {&signedZero, true}, {&signedZero, false}, {&cube, true}};
  AnalysisSession session;
  const auto scripts = installAll(session);
  const AnalysisOptions options;
  int topologyRuns = 0;
  for (std::size_t i = 0; i < std::size(chain); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(prepareOn(session, *chain[i].mesh, options).ok);
    EXPECT_EQ(session.results().faceMetrics.axisSource == "marked", !chain[i].rebuilt);
    EXPECT_EQ(session.stageStatus(StageId::topology),
              chain[i].rebuilt ? StageStatus::pending : StageStatus::success);
    ASSERT_TRUE(run(session, StageId::topology).ok);
    if (chain[i].rebuilt) ++topologyRuns;
    EXPECT_EQ(scripts[at(StageId::topology)]->calls, topologyRuns);
    // Marked again after every step, because a rebuild removes the text and the next row needs it
    // to tell keeping from rebuilding.
    session.faceMetrics().axisSource = "marked";
  }
}

TEST(AnalysisSessionTest, ADisabledStageStaysSkippedUntilEnabled) {
  AnalysisSession session;
  const auto scripts = installAll(session);
  AnalysisOptions options;
  options.stageEnabled[at(StageId::thicknessGap)] = false;
  // The second pass repeats the same prepare, which must leave the stage skipped with the same
  // reason and message.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(prepareOn(session, testing::cubeMesh(), options).ok);
    EXPECT_EQ(session.stageStatus(StageId::thicknessGap), StageStatus::skipped);
    EXPECT_EQ(session.stageReason(StageId::thicknessGap), StageReason::disabled);
    const StageOutcome out = run(session, StageId::thicknessGap);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.message, "stage disabled");
    EXPECT_EQ(session.stageRunCount(StageId::thicknessGap), 0u);
  }
  // thicknessGap is a stage that casts rays, but a refused run stops before the hierarchy is
  // built.
  EXPECT_EQ(session.bvhBuildCount(), 0u);
  // The flag is part of the stage's digest, so enabling the stage makes it pending and ready to
  // run.
  options.stageEnabled[at(StageId::thicknessGap)] = true;
  ASSERT_TRUE(prepareOn(session, testing::cubeMesh(), options).ok);
  EXPECT_EQ(session.stageStatus(StageId::thicknessGap), StageStatus::pending);
  EXPECT_TRUE(run(session, StageId::thicknessGap).ok);
  EXPECT_EQ(scripts[at(StageId::thicknessGap)]->calls, 1);
}

// Narrow slots as they would leave the face metrics: two fillet rows marked (one deep), their
// lengths taken from the corner figures, and their feature rows turned into slot wall rows.
void markSlots(FaceMetrics& m) {
  m.axialFilletRows.clear();
  // Depth over diameter is 3 / 2 = 1.5 for this row and 8 / 1 = 8 for the deep one. The relieved
  // row would give 50 and must be passed over, so a revert has to arrive at a ratio of 8 and a
  // depth of 8.
  AxialFilletRow shallow;
  shallow.length = 4;
  shallow.diameter = 2;
  shallow.depth = 3;
  shallow.diameterClass = 2;
  AxialFilletRow deep = shallow;
  deep.length = 6;
  deep.diameter = 1;
  deep.depth = 8;
  deep.diameterClass = 1;
  deep.deep = true;
  AxialFilletRow relieved = deep;
  relieved.depth = 50;  // relieved rows do not count for the deepest fillet
  relieved.relieved = true;
  relieved.deep = false;
  AxialFilletRow wide = shallow;
  wide.diameterClass = 4;  // beyond the corner classes
  wide.length = 100;
  m.axialFilletRows = {shallow, deep, relieved, wide};
  // The totals before the marks, which a revert must restore. The two maxima below start at 0, so
  // the expected 8 has to come from working them out again over the rows.
  m.axialCornerLenDia = {1, 10, 20, 0};
  m.axialCornerDeepLen = 5;
  m.axialFilletDeepCount = 1;
  m.axialFilletMaxDepthRatio = 0;
  m.axialFilletMaxDepthMm = 0;
  // Marks shallow, deep and wide, then takes lengths away as marking would: class 2 drops from 20
  // to 16, class 1 from 10 to 4, the deep length from 5 to -1 and the deep count from 1 to 0.
  // Class 4 of the wide row has no place in the four-entry array, so its 100 is neither taken away
  // nor to be given back.
  for (std::size_t i : {0u, 1u, 3u}) m.axialFilletRows[i].slotMarked = true;
  m.axialCornerLenDia[2] -= 4;
  m.axialCornerLenDia[1] -= 6;
  m.axialCornerDeepLen -= 6;
  m.axialFilletDeepCount -= 1;
  AxialFeatureRow slotWall;
  slotWall.diameterClass = -3;
  // Row 1 is the deep fillet of class 1, so reverting turns -3 back into 1.
  slotWall.filletRowIndex = 1;
  AxialFeatureRow stray = slotWall;
  stray.filletRowIndex = 9;  // no such fillet row: left alone
  AxialFeatureRow chain;
  // Negative as well, but tied to a corner chain and not to a fillet row, so a revert must leave
  // it at -1.
  chain.diameterClass = -1;
  chain.cornerChainIndex = 0;
  m.axialFeatureRows = {slotWall, stray, chain};
  m.slotWallAreaDia = {1, 2, 3, 4};
  m.slotMaxDepthDia = {5, 6, 7, 8};
  m.slotFilletCount = 3;
  m.slotUnmeasuredArea = 2.5;
  m.slotsComputed = true;
  m.slotFaces = {{1, 2}, {4, 0}};
}

// Expects the totals that markSlots started from. They are small whole numbers, so subtracting the
// lengths and adding them back is exact and EXPECT_EQ on doubles holds.
void expectSlotsReverted(const FaceMetrics& m) {
  EXPECT_EQ(m.axialCornerLenDia, (std::array<double, 4>{1, 10, 20, 0}));
  EXPECT_EQ(m.axialCornerDeepLen, 5.0);
  EXPECT_EQ(m.axialFilletDeepCount, 1);
  for (const AxialFilletRow& row : m.axialFilletRows) EXPECT_FALSE(row.slotMarked);
  EXPECT_EQ(m.axialFeatureRows[0].diameterClass, 1);
  EXPECT_EQ(m.axialFeatureRows[1].diameterClass, -3);
  EXPECT_EQ(m.axialFeatureRows[2].diameterClass, -1);
  EXPECT_EQ(m.axialFilletMaxDepthRatio, 8.0);
  EXPECT_EQ(m.axialFilletMaxDepthMm, 8.0);
  EXPECT_EQ(m.slotWallAreaDia, (std::array<double, 4>{0, 0, 0, 0}));
  EXPECT_EQ(m.slotMaxDepthDia, (std::array<double, 4>{0, 0, 0, 0}));
  EXPECT_EQ(m.slotFilletCount, 0u);
  EXPECT_EQ(m.slotUnmeasuredArea, 0.0);
  EXPECT_FALSE(m.slotsComputed);
  EXPECT_TRUE(m.slotFaces.empty());
}

TEST(AnalysisSessionTest, RevertStageMarks) {
  FaceMetrics metrics;
  markSlots(metrics);
  revertStageMarks(metrics);
  expectSlotsReverted(metrics);

  // Without a marked row only the slot figures are cleared.
  FaceMetrics unmarked;
  markSlots(unmarked);
  // The same figures but no marked row. The ratio of 1.5 shows whether the maxima are left alone,
  // as working them out again would give 8; likewise the slot wall row must stay at -3.
  for (AxialFilletRow& row : unmarked.axialFilletRows) row.slotMarked = false;
  unmarked.axialFilletMaxDepthRatio = 1.5;
  revertStageMarks(unmarked);
  EXPECT_EQ(unmarked.axialFeatureRows[0].diameterClass, -3);
  EXPECT_EQ(unmarked.axialFilletMaxDepthRatio, 1.5);
  EXPECT_TRUE(unmarked.slotFaces.empty());
}

// The scripted stages leave the face metrics alone, so the marks are put in by hand. A new
// toolDiameterMm resets innerCorners and must leave them; a new sampleLimit resets thicknessGap,
// which has to take the marks out of metrics that are otherwise kept.
TEST(AnalysisSessionTest, AThicknessResetUndoesTheSlotMarksAndNothingElseTouchesThem) {
  AnalysisSession session;
  (void)installAll(session);
  AnalysisOptions options;
  ASSERT_TRUE(prepareOn(session, testing::cubeMesh(), options).ok);
  for (const StageId id : kAllStages) ASSERT_TRUE(run(session, id).ok);
  markSlots(session.faceMetrics());
  // A copy, while `after` further down refers to the session's own metrics; with two references
  // the comparison would be of an object with itself.
  const FaceMetrics before = session.results().faceMetrics;

  // An innerCorners reset leaves the face metrics as they were, bit for bit.
  options.innerCorners.toolDiameterMm = 4;
  ASSERT_TRUE(prepareOn(session, testing::cubeMesh(), options).ok);
  ASSERT_EQ(session.stageStatus(StageId::innerCorners), StageStatus::pending);
  const FaceMetrics& after = session.results().faceMetrics;
  // Comparing bytes is stricter than ==, which would accept a zero whose sign had changed.
  EXPECT_EQ(std::memcmp(after.axialCornerLenDia.data(), before.axialCornerLenDia.data(),
                        sizeof before.axialCornerLenDia),
            0);
  EXPECT_EQ(std::memcmp(&after.axialCornerDeepLen, &before.axialCornerDeepLen, sizeof(double)), 0);
  EXPECT_EQ(after.slotFaces.size(), 2u);
  EXPECT_TRUE(after.slotsComputed);
  EXPECT_TRUE(after.axialFilletRows[0].slotMarked);
  EXPECT_EQ(after.axialFeatureRows[0].diameterClass, -3);

  options.thicknessGap.sampleLimit = 3;
  ASSERT_TRUE(prepareOn(session, testing::cubeMesh(), options).ok);
  ASSERT_EQ(session.stageStatus(StageId::thicknessGap), StageStatus::pending);
  expectSlotsReverted(session.results().faceMetrics);
}

// The failed prepare first leaves a reason and a message behind, which a reset has to clear as
// well. The generation then counts from 1 again, as in a new session.
TEST(AnalysisSessionTest, ResetGivesAFreshState) {
  AnalysisSession session;
  ASSERT_TRUE(prepareOn(session, testing::cubeMesh()).ok);
  ASSERT_TRUE(run(session, StageId::topology).ok);
  (void)prepareOn(session, Mesh{});
  ASSERT_EQ(session.prepareFailure(), StageReason::invalidInput);
  session.reset();
  EXPECT_FALSE(session.isPrepared());
  EXPECT_EQ(session.prepareFailure(), StageReason::none);
  EXPECT_EQ(session.lastMessage(), "");
  EXPECT_EQ(session.stageStatus(StageId::topology), StageStatus::pending);
  EXPECT_EQ(session.results().topology.componentCount, 0u);
  ASSERT_TRUE(prepareOn(session, testing::cubeMesh()).ok);
  EXPECT_EQ(session.prepareGeneration(), 1u);
}

}  // namespace
}  // namespace veltis
