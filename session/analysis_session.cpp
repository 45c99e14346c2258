/*
 * Holds one mesh with the data derived from it and runs analysis stages on demand, redoing work
 * according to what changed. prepare checks and copies the input, measures the face metrics and
 * decides by digests which stages start over; runStage then runs a pending stage once and answers
 * later calls from the record. Stages read common inputs and write into one results object. The
 * corner and slot steps also write into the face metrics, so these are shared state that has to be
 * handled together with those stages. A failed prepare empties the state, and runStage refuses to
 * work until a prepare has succeeded.
 */
#include "session/analysis_session.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

#include "features/corner_relief.h"
#include "session/session_digests.h"
#include "thickness/narrow_slots.h"

namespace veltis {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

std::size_t indexOf(StageId id) { return static_cast<std::size_t>(id); }

// An enum can carry a value outside its list after a cast. A negative one would become a huge
// size_t, so this single comparison covers both ends.
bool validStage(StageId id) { return indexOf(id) < kStageCount; }

// stageMessage returns a reference, so the text needs storage that outlives the call.
const std::string& invalidStageText() {
  static const std::string text = "invalid stage";
  return text;
}

// Uses the steady clock, so a change of the system time during a stage cannot distort its
// duration.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double elapsedMs() const {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count();
    // Nanoseconds to milliseconds with the fraction kept: 1500000 ns gives 1.5.
    return static_cast<double>(ns) / 1e6;
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// The stages whose digests take in the face-metrics options: they read or change the metrics.
bool stageReadsFaceMetrics(StageId id) {
  return id == StageId::innerCorners || id == StageId::thicknessGap || id == StageId::volumes;
}

// Compares bits, not numbers: 0.0 and -0.0 count as different, and a NaN equals another NaN with
// the same bits.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The records are compared as the digest reads them, member by member, so equal bytes here give
// equal digests.
bool sameMeshBytes(const Mesh& mesh, const std::vector<Point3>& points,
                   const std::vector<Face>& faces) {
  static_assert(sizeof(Point3) == 3 * sizeof(double) && sizeof(Face) == 3 * sizeof(std::uint64_t),
                "no padding bytes in the records the digest reads member by member");
  // The sizes are compared first, so memcmp never reads past the shorter vector. The empty checks
  // are there because data() of an empty vector may be null, which memcmp does not allow even for
  // a length of 0.
  return mesh.points.size() == points.size() && mesh.faces.size() == faces.size() &&
         (points.empty() ||
          std::memcmp(mesh.points.data(), points.data(), points.size() * sizeof(Point3)) == 0) &&
         (faces.empty() ||
          std::memcmp(mesh.faces.data(), faces.data(), faces.size() * sizeof(Face)) == 0);
}

// The hole and fillet thresholds of the surface features stay out of the face-metrics digest,
// yet the features are measured with them: a change must rebuild the metrics all the same.
bool featureThresholdsDiffer(const FaceMetricsOptions& a, const FaceMetricsOptions& b) {
  return !sameBits(a.filletMinLengthMm, b.filletMinLengthMm) ||
         !sameBits(a.holeWrapDeg, b.holeWrapDeg) ||
         !sameBits(a.holeMinDiameterMm, b.holeMinDiameterMm) ||
         !sameBits(a.deepFilletRatio, b.deepFilletRatio);
}

bool isFinite(const Point3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

std::string exceptionText(const std::exception& e, const char* fallback) {
  const char* what = e.what();
  // An exception may carry an empty text, and the fallback keeps the recorded message from being
  // blank.
  return what != nullptr && what[0] != '\0' ? std::string(what) : std::string(fallback);
}

// The smallest and largest dot products of the points with each axis; false when there are no
// points or an axis or a bound is not finite.
bool frameBounds(const std::vector<Point3>& points, const FrameAxes& axes,
                 std::array<double, 3>& minima, std::array<double, 3>& maxima) {
  if (points.empty()) return false;
  for (const auto& axis : axes) {
    for (const double v : axis) {
      if (!std::isfinite(v)) return false;
    }
  }
  // Starting from the opposite infinities lets the first point set both bounds. With the
  // coordinate axes and points at x = 0 and x = 20, the first pair ends as 0 and 20.
  minima = {kInfinity, kInfinity, kInfinity};
  maxima = {-kInfinity, -kInfinity, -kInfinity};
  for (const Point3& p : points) {
    for (std::size_t k = 0; k < 3; ++k) {
      const double d = axes[k][0] * p.x + axes[k][1] * p.y + axes[k][2] * p.z;
      minima[k] = std::min(minima[k], d);
      maxima[k] = std::max(maxima[k], d);
    }
  }
  // Finite points and axes can still overflow in the products, so the bounds are checked as well
  // as the input.
  for (std::size_t k = 0; k < 3; ++k) {
    if (!std::isfinite(minima[k]) || !std::isfinite(maxima[k])) return false;
  }
  return true;
}

StageOutcome runTopology(const StageInputs& in, AnalysisResults& results) {
  StageOutcome outcome;
  (void)computeMeshTopology(outcome, in.mesh.points, in.mesh.faces, in.faceTable, results.topology,
                            kSessionComponentBudget);
  return outcome;
}

// The corner search, then the relief of what a tool reaches; each step runs only when the one
// before it succeeded, and the stage answers the last step that ran.
StageOutcome runInnerCorners(const StageInputs& in, AnalysisResults& results) {
  StageOutcome outcome;
  (void)findInnerCorners(outcome, in.mesh.points, in.mesh.faces, in.faceTable, in.axes,
                         in.options.innerCorners, in.rayEscape, results.innerCorners);
  // A failed search leaves the face metrics without any relief from this run, since both relief
  // steps write there.
  if (!outcome.ok) return outcome;
  (void)relieveAxialCorners(outcome, in.mesh.points, in.faceTable, in.axes, in.options.innerCorners,
                            in.rayEscape, results.faceMetrics);
  if (!outcome.ok) return outcome;
  (void)relieveAxialFillets(outcome, in.faceTable, in.axes, in.options.innerCorners, in.rayEscape,
                            results.faceMetrics);
  return outcome;
}

StageOutcome runSharpEdges(const StageInputs& in, AnalysisResults& results) {
  StageOutcome outcome;
  (void)findSharpEdges(outcome, in.mesh.points, in.mesh.faces, in.faceTable, in.options.sharpEdges,
                       results.sharpEdges);
  return outcome;
}

// Built for every call, so the end-facing angle follows the face-metrics options.
NarrowSlotOptions narrowSlotOptionsFor(const AnalysisOptions& options) {
  NarrowSlotOptions slots;
  slots.wallAngleDeg = 10;
  slots.endFacingDeg = options.faceMetrics.cornerEndFacingDeg;
  slots.slotAreaShare = 0.45;
  slots.probeMinHalfAreaMm2 = 0.5;
  return slots;
}

StageOutcome runThicknessGap(const StageInputs& in, AnalysisResults& results) {
  // The scale is the longest side of the box around the points: a box of 20 by 30 by 10 gives 30.
  double scale = 0.0;
  for (std::size_t k = 0; k < 3; ++k) {
    scale = std::max(scale, results.pointBoxMax[k] - results.pointBoxMin[k]);
  }
  const FaceMetrics& metrics = results.faceMetrics;
  // The share of the total area that lies in the axis face areas: areas summing to 60 out of 80
  // give 0.75. With no area at all it stays 0 instead of dividing by zero.
  double axisAligned = 0.0;
  if (metrics.totalArea > 0.0) {
    double sum = 0.0;
    for (const double a : metrics.axisFaceArea) sum += a;
    axisAligned = sum / metrics.totalArea;
  }
  StageOutcome outcome;
  (void)calThicknessAndGap(outcome, in.bvh, in.mesh.points, in.mesh.faces, in.faceTable, scale,
                           metrics.curvedFaces, axisAligned, in.options.thicknessGap,
                           results.thicknessGap);
  return outcome;
}

// Slots need a gap for every face: a sampled pass would leave slot walls unmeasured and the
// figures too small.
bool slotsWanted(const StageInputs& in, const ThicknessGapResult& gaps) {
  // A limit of 0 counts as no sampling. For 12 faces a limit of 12 still qualifies, while a limit
  // of 5 rules the slots out. The size checks also guard against a thickness step that filled only
  // part of its result.
  const std::size_t faceCount = in.mesh.faces.size();
  const std::uint64_t sampleLimit = in.options.thicknessGap.sampleLimit;
  return gaps.faceGap.size() == faceCount && gaps.gapComputed.size() == faceCount &&
         (sampleLimit == 0 || sampleLimit >= faceCount);
}

// Runs as an extra step of the thickness stage on that stage's fresh gaps. A failed outcome goes
// no further, but an exception fails the whole thickness stage, because runStage makes the call
// inside its try block.
StageOutcome runNarrowSlots(const StageInputs& in, AnalysisResults& results) {
  const ThicknessGapResult& gaps = results.thicknessGap;
  StageOutcome outcome;
  (void)calNarrowSlots(outcome, in.mesh.points, in.mesh.faces, in.faceTable, gaps.faceGap,
                       gaps.gapComputed, in.rayEscape, narrowSlotOptionsFor(in.options),
                       results.faceMetrics);
  return outcome;
}

// The bounds in `in` are those of the points along the face frame; runStage computes them just
// before this stage and does not call it when they are unavailable.
StageOutcome runVolumes(const StageInputs& in, AnalysisResults& results) {
  StageOutcome outcome;
  (void)computeDirectionalVolumes(outcome, in.bvh, in.mesh.points, in.mesh.faces, in.axes,
                                  in.minima, in.maxima, in.options.directionalVolumes,
                                  results.volumes);
  return outcome;
}

}  // namespace

// --- State operations ---------------------------------------------------------------------

void AnalysisSessionState::resetStage(StageId id) {
  const std::size_t i = indexOf(id);
  assert(i < kStageCount);
  if (options.stageEnabled[i]) {
    stageStatus[i] = StageStatus::pending;
    stageReason[i] = StageReason::none;
    setStageMessage(id, std::string());
  } else {
    stageStatus[i] = StageStatus::skipped;
    stageReason[i] = StageReason::disabled;
    setStageMessage(id, "stage disabled");
  }
  clearStageOutputs(id);
}

// Drops the outputs together with the old status, so results of a stage that did not succeed
// cannot be read as valid. The message ends up empty; a caller with a text sets it afterwards.
void AnalysisSessionState::setStageState(StageId id, StageStatus status, StageReason reason) {
  const std::size_t i = indexOf(id);
  assert(i < kStageCount);
  clearStageOutputs(id);
  stageStatus[i] = status;
  stageReason[i] = reason;
  stageMessage[i].clear();
}

void AnalysisSessionState::setStageMessage(StageId id, const std::string& text) {
  std::string& message = stageMessage[indexOf(id)];
  // Called from the exception handlers of runStage, where a second exception would escape. If the
  // text cannot be allocated, the message becomes empty and the status still tells the outcome.
  try {
    message = text;
  } catch (...) {
    message.clear();
  }
}

void AnalysisSessionState::setLastMessage(const std::string& text) {
  try {
    lastMessage = text;
  } catch (...) {
    lastMessage.clear();
  }
}

// Turns an algorithm's answer into the stage's record and the caller's outcome. A failure clears
// whatever the algorithm had already written.
const StageOutcome& AnalysisSessionState::recordStageOutcome(StageOutcome& out, StageId id,
                                                             const StageOutcome& algorithm) {
  const std::size_t i = indexOf(id);
  assert(i < kStageCount);
  if (algorithm.ok) {
    stageStatus[i] = StageStatus::success;
    stageReason[i] = StageReason::none;
    stageMessage[i].clear();
    out.ok = true;
    out.message.clear();
    return out;
  }
  const std::string& m = algorithm.message;
  // The wording of the message selects the status: a text containing "degenerate" or "collapsed"
  // makes the stage unavailable, any other text makes it failed. Rewording an algorithm's message
  // can therefore change the status.
  const bool collapsed =
      m.find("degenerate") != std::string::npos || m.find("collapsed") != std::string::npos;
  setStageState(id, collapsed ? StageStatus::unavailable : StageStatus::failed,
                StageReason::stageFailed);
  setStageMessage(id, m);
  out.ok = false;
  out.message = stageMessage[i];
  return out;
}

// Replaces the whole state, including counters and results of earlier successful prepares. The
// reason is set after the replacement, which would otherwise erase it.
void AnalysisSessionState::failPrepare(StageReason reason) {
  *this = AnalysisSessionState{};
  prepareFailure = reason;
}

// The duration goes with the result, so a cleared stage reports 0 ms.
void AnalysisSessionState::clearStageOutputs(StageId id) {
  switch (id) {
    case StageId::topology:
      results.topology = MeshTopology{};
      results.msTopology = 0.0;
      break;
    case StageId::innerCorners:
      results.innerCorners = InnerCorners{};
      results.msInnerCorners = 0.0;
      break;
    case StageId::sharpEdges:
      results.sharpEdges = SharpEdges{};
      results.msSharpEdges = 0.0;
      break;
    case StageId::thicknessGap:
      results.thicknessGap = ThicknessGapResult{};
      results.msThicknessGap = 0.0;
      // The slot step writes into the face metrics, which other stages use too, so its marks are
      // taken back in place instead of discarding the metrics.
      revertStageMarks(results.faceMetrics);
      break;
    case StageId::volumes:
      results.volumes = DirectionalVolumes{};
      results.msVolumes = 0.0;
      break;
  }
}

// Takes the slot step's changes out of the face metrics: lengths and counts moved away from marked
// fillets are added back, then the slot figures are emptied. Clearing each mark as it is handled
// makes a second call harmless, since no length can be added twice.
void revertStageMarks(FaceMetrics& metrics) {
  bool cleared = false;
  for (AxialFilletRow& row : metrics.axialFilletRows) {
    if (!row.slotMarked) continue;
    row.slotMarked = false;
    cleared = true;
    if (row.diameterClass >= 0 && row.diameterClass <= 3) {
      metrics.axialCornerLenDia[static_cast<std::size_t>(row.diameterClass)] += row.length;
    }
    if (row.deep) {
      metrics.axialCornerDeepLen += row.length;
      metrics.axialFilletDeepCount += 1;
    }
  }
  if (cleared) {
    const std::size_t rowCount = metrics.axialFilletRows.size();
    for (AxialFeatureRow& feature : metrics.axialFeatureRows) {
      // A feature with class -3 gets its class back from the fillet row it points to. This works
      // because a marked row keeps its own diameterClass. An index outside the rows leaves the
      // feature as it is.
      if (feature.diameterClass != -3 || feature.filletRowIndex < 0 ||
          static_cast<std::size_t>(feature.filletRowIndex) >= rowCount) {
        continue;
      }
      feature.diameterClass =
          metrics.axialFilletRows[static_cast<std::size_t>(feature.filletRowIndex)].diameterClass;
    }
    // The maximum is rebuilt from the rows, as restored fillets may now hold it. It goes by ratio,
    // not depth: depth 6 at diameter 3 (ratio 2) beats depth 10 at diameter 10 (ratio 1), and 6 is
    // stored as the depth. Equal ratios keep the earlier row.
    metrics.axialFilletMaxDepthRatio = 0.0;
    metrics.axialFilletMaxDepthMm = 0.0;
    for (const AxialFilletRow& row : metrics.axialFilletRows) {
      // Written as a negated comparison so that a NaN diameter is skipped along with zero and
      // negative ones.
      if (row.relieved || !(row.diameter > 0.0)) continue;
      const double ratio = row.depth / row.diameter;
      if (ratio > metrics.axialFilletMaxDepthRatio) {
        metrics.axialFilletMaxDepthRatio = ratio;
        metrics.axialFilletMaxDepthMm = row.depth;
      }
    }
  }
  metrics.slotWallAreaDia = {0.0, 0.0, 0.0, 0.0};
  metrics.slotMaxDepthDia = {0.0, 0.0, 0.0, 0.0};
  metrics.slotFilletCount = 0;
  metrics.slotUnmeasuredArea = 0.0;
  metrics.slotsComputed = false;
  metrics.slotFaces.clear();
}

std::array<StageAlgorithm, kStageCount> defaultStageAlgorithms() {
  // runStage picks the entry by the numeric value of the StageId, so this order must match the
  // enum's.
  return {runTopology, runInnerCorners, runSharpEdges, runThicknessGap, runVolumes};
}

StageAlgorithm defaultSlotStep() { return runNarrowSlots; }

// --- Handle -------------------------------------------------------------------------------

AnalysisSession::AnalysisSession()
    : state_(std::make_unique<AnalysisSessionState>()),
      algorithms_(defaultStageAlgorithms()),
      slotStep_(defaultSlotStep()) {}

AnalysisSession::~AnalysisSession() = default;
// Moving takes the state pointer along. The source is then left without a state, so it may only be
// destroyed or assigned to; its other members would dereference null.
AnalysisSession::AnalysisSession(AnalysisSession&& other) noexcept = default;
AnalysisSession& AnalysisSession::operator=(AnalysisSession&& other) noexcept = default;

// Replaced algorithms and a replaced slot step survive, because they belong to the handle and not
// to the state.
void AnalysisSession::reset() { *state_ = AnalysisSessionState{}; }

bool AnalysisSession::isPrepared() const { return state_->prepared; }

StageStatus AnalysisSession::stageStatus(StageId id) const {
  // An id out of range gets a fixed answer here and in the accessors below, never an index into
  // the arrays.
  return validStage(id) ? state_->stageStatus[indexOf(id)] : StageStatus::unavailable;
}

StageReason AnalysisSession::stageReason(StageId id) const {
  return validStage(id) ? state_->stageReason[indexOf(id)] : StageReason::invalidInput;
}

const std::string& AnalysisSession::stageMessage(StageId id) const {
  return validStage(id) ? state_->stageMessage[indexOf(id)] : invalidStageText();
}

bool AnalysisSession::stageSucceeded(StageId id) const {
  return validStage(id) && state_->stageStatus[indexOf(id)] == StageStatus::success;
}

std::uint64_t AnalysisSession::stageRunCount(StageId id) const {
  return validStage(id) ? state_->stageRunCount[indexOf(id)] : 0;
}

std::uint64_t AnalysisSession::prepareGeneration() const { return state_->prepareGeneration; }
std::uint64_t AnalysisSession::optionsDigest() const { return state_->optionsDigest; }
std::uint64_t AnalysisSession::bvhBuildCount() const { return state_->bvhBuildCount; }
StageReason AnalysisSession::prepareFailure() const { return state_->prepareFailure; }
const std::string& AnalysisSession::lastMessage() const { return state_->lastMessage; }
const AnalysisOptions& AnalysisSession::options() const { return state_->options; }
const AnalysisResults& AnalysisSession::results() const { return state_->results; }
// Changes made through this reference enter no digest. They last until the metrics are rebuilt or
// the state is replaced.
FaceMetrics& AnalysisSession::faceMetrics() { return state_->results.faceMetrics; }

// A stage that has already been settled keeps its recorded outcome; the new algorithm is used the
// next time the stage runs from pending.
void AnalysisSession::setStageAlgorithm(StageId id, StageAlgorithm algorithm) {
  assert(validStage(id));
  algorithms_[indexOf(id)] = std::move(algorithm);
}

void AnalysisSession::setSlotStep(StageAlgorithm step) { slotStep_ = std::move(step); }

// --- Prepare ------------------------------------------------------------------------------

const StageOutcome& AnalysisSession::prepare(StageOutcome& out, const std::vector<Point3>& points,
                                             const std::vector<Face>& faces,
                                             const AnalysisOptions& options) {
  AnalysisSessionState& s = *state_;
  const auto fail = [&](StageReason reason, const std::string& message) -> const StageOutcome& {
    // A rejected input costs the session its previous mesh and results too, so a single non-finite
    // point leaves it unprepared. The message is stored after the wipe, which would clear it.
    s.failPrepare(reason);
    s.setLastMessage(message);
    out.ok = false;
    out.message = s.lastMessage;
    return out;
  };
  try {
    if (points.empty() || faces.empty() || points.size() > kMaxSessionPoints ||
        faces.size() > kMaxSessionFaces || !validateAnalysisOptions(options)) {
      return fail(StageReason::invalidInput, "invalid prepare input or options");
    }
    for (const Point3& p : points) {
      if (!isFinite(p)) return fail(StageReason::invalidInput, "non-finite point");
    }
    const std::uint64_t pointCount = points.size();
    for (const Face& f : faces) {
      // Valid indices run from 0 to pointCount - 1: with 8 points, index 8 is refused. The stages
      // index the points through these faces, so this has to hold before anything is computed.
      if (f.a >= pointCount || f.b >= pointCount || f.c >= pointCount) {
        return fail(StageReason::invalidInput, "face index out of range");
      }
    }

    // Whether the mesh changed is decided on its digest. The first prepare has nothing to
    // compare with, so the digest waits until a later prepare asks: it is then taken from the
    // session's copy, which holds the digested bytes. Equal bytes give equal digests, so such a
    // prepare needs none.
    bool meshChanged = true;
    bool digestKnown = false;
    std::uint64_t newMeshDigest = 0;
    if (s.prepared) {
      if (sameMeshBytes(s.mesh, points, faces)) {
        meshChanged = false;
        digestKnown = s.meshDigestKnown;
        newMeshDigest = s.meshDigest;
      } else {
        // Different bytes need both digests. The old one is taken from the record if it is known
        // and otherwise computed from the session's own copy, which has not been replaced yet.
        newMeshDigest = veltis::meshDigest(points, faces);
        digestKnown = true;
        const std::uint64_t oldMeshDigest =
            s.meshDigestKnown ? s.meshDigest : veltis::meshDigest(s.mesh.points, s.mesh.faces);
        meshChanged = oldMeshDigest != newMeshDigest;
      }
    }
    const std::uint64_t newMetricsDigest = veltis::faceMetricsOptionsDigest(options.faceMetrics);
    std::array<std::uint64_t, kStageCount> digests = {};
    for (std::size_t i = 0; i < kStageCount; ++i) {
      digests[i] = stageOptionsDigest(static_cast<StageId>(i), options);
    }

    // Has to be decided while s.options still holds the previous options. With a changed mesh the
    // question does not matter, as the metrics are rebuilt anyway.
    const bool thresholdsChanged =
        !meshChanged && featureThresholdsDiffer(s.options.faceMetrics, options.faceMetrics);
    const bool rebuildMetrics =
        meshChanged || s.faceMetricsOptionsDigest != newMetricsDigest || thresholdsChanged;

    // Only a changed mesh discards the triangle tree; after a mere change of options the existing
    // tree is used again. The new one is not built here but by the first stage that needs it.
    if (meshChanged) {
      s.results = AnalysisResults{};
      s.mesh.points = points;
      s.mesh.faces = faces;
      s.bvh = TriangleBvh{};
      s.bvhBuilt = false;
      s.results.msBvh = 0.0;
    }
    if (rebuildMetrics) {
      s.faceTable.clear();
      FaceMetricsOptions metricsOptions = options.faceMetrics;
      // Set on a copy, so the stored options and the digest taken above keep the caller's own
      // value.
      metricsOptions.keepAxisFaceClasses = true;
      StageOutcome step;
      const Stopwatch watch;
      // The metrics were measured on the session's face table, flipped as the session keeps it.
      (void)computeFaceMetrics(step, s.mesh, metricsOptions, s.results.faceMetrics, &s.faceTable);
      s.results.msFaceMetrics = watch.elapsedMs();
      // The mesh and the face table may already be replaced at this point. Wiping the state in
      // `fail` prevents a session that mixes new data with old results.
      if (!step.ok) return fail(StageReason::stageFailed, step.message);
      std::array<double, 3> lo = {kInfinity, kInfinity, kInfinity};
      std::array<double, 3> hi = {-kInfinity, -kInfinity, -kInfinity};
      for (const Point3& p : s.mesh.points) {
        const double c[3] = {p.x, p.y, p.z};
        for (std::size_t k = 0; k < 3; ++k) {
          lo[k] = std::min(lo[k], c[k]);
          hi[k] = std::max(hi[k], c[k]);
        }
      }
      s.results.pointBoxMin = lo;
      s.results.pointBoxMax = hi;
    }

    // Stored before the loop because resetStage looks up in them whether a stage is enabled.
    s.options = options;
    for (std::size_t i = 0; i < kStageCount; ++i) {
      const StageId id = static_cast<StageId>(i);
      // A stage that failed or was unavailable gets another try with every successful prepare,
      // even if nothing changed. A successful stage keeps its result as long as the mesh, its
      // digest and the thresholds it depends on stay the same.
      const bool settled =
          s.stageStatus[i] == StageStatus::failed || s.stageStatus[i] == StageStatus::unavailable;
      if (settled || meshChanged || s.stageDigest[i] != digests[i] || !options.stageEnabled[i] ||
          (thresholdsChanged && stageReadsFaceMetrics(id))) {
        // Runs after the metrics were rebuilt, so resetting the thickness stage finds no slot
        // marks on fresh metrics and takes them back on kept ones.
        s.resetStage(id);
      }
      s.stageDigest[i] = digests[i];
    }

    s.meshDigest = newMeshDigest;
    s.meshDigestKnown = digestKnown;
    s.faceMetricsOptionsDigest = newMetricsDigest;
    s.optionsDigest = optionsDigestOf(digests);
    s.prepareFailure = StageReason::none;
    s.lastMessage.clear();
    // Counts successful prepares, including those that changed nothing. A failed prepare or a
    // reset starts the count over.
    ++s.prepareGeneration;
    s.prepared = true;
    out.ok = true;
    out.message.clear();
    return out;
  } catch (const std::exception& e) {
    // Copying the mesh can run out of memory, for example. Such an exception becomes an ordinary
    // failed outcome with an emptied state.
    return fail(StageReason::exception, exceptionText(e, "prepare exception: unknown"));
  } catch (...) {
    return fail(StageReason::exception, "prepare exception: unknown");
  }
}

// --- Stage execution ----------------------------------------------------------------------

const StageOutcome& AnalysisSession::runStage(StageOutcome& out, StageId id) {
  if (!validStage(id)) {
    out.ok = false;
    out.message = invalidStageText();
    return out;
  }
  AnalysisSessionState& s = *state_;
  const std::size_t i = indexOf(id);
  if (!s.prepared) {
    // Only the reason and the message are written; the status and the run count stay as they were.
    s.stageReason[i] = StageReason::notPrepared;
    s.setStageMessage(id, "prepare() first");
    out.ok = false;
    out.message = "prepare() first";
    return out;
  }
  // Each stage runs at most once until it is reset. Later calls repeat the recorded outcome, and a
  // disabled stage answers false with "stage disabled".
  if (s.stageStatus[i] != StageStatus::pending) {
    out.ok = s.stageStatus[i] == StageStatus::success;
    out.message = s.stageMessage[i];
    return out;
  }
  try {
    // Counted before the work starts, so a run that ends in an exception counts as well.
    ++s.stageRunCount[i];
    // Built at most once for a mesh and shared by the stages that need it. Its time is kept apart,
    // because the stage's own stopwatch starts later. If the build throws, bvhBuilt stays false
    // and a later stage tries again.
    if (stageNeedsBvh(id) && !s.bvhBuilt) {
      const Stopwatch watch;
      s.bvh.build(s.mesh.points, s.mesh.faces);
      s.results.msBvh = watch.elapsedMs();
      s.bvhBuilt = true;
      ++s.bvhBuildCount;
    }
    const TriangleBvh* bvh = &s.bvh;
    const RayEscapeTest rayEscape = [bvh](const std::array<double, 3>& origin,
                                          const std::array<double, 3>& direction) {
      // A negative answer from the ray cast means that nothing was hit, so the ray escapes the
      // mesh.
      return bvh->raycastFirst(origin, direction, kNoHitFace, 0.0) < 0.0;
    };
    // A local copy, because stages may write to the face metrics while they use the axes.
    const FrameAxes axes = s.results.faceMetrics.axes;
    std::array<double, 3> minima = {0.0, 0.0, 0.0};
    std::array<double, 3> maxima = {0.0, 0.0, 0.0};
    const StageInputs inputs{s.mesh,    s.faceTable, s.bvh,  s.options,
                             rayEscape, axes,        minima, maxima};

    StageOutcome algorithm;
    const Stopwatch watch;
    if (id == StageId::volumes && !frameBounds(s.mesh.points, axes, minima, maxima)) {
      // This text contains neither of the words recordStageOutcome looks for, so the stage is
      // recorded as failed and not as unavailable.
      algorithm = {false, "face frame bounds unavailable"};
    } else {
      algorithm = algorithms_[i](inputs, s.results);
    }
    const double ms = watch.elapsedMs();
    // The slots belong to the stage but not to its duration; their outcome is dropped.
    if (id == StageId::thicknessGap && algorithm.ok &&
        slotsWanted(inputs, s.results.thicknessGap)) {
      (void)slotStep_(inputs, s.results);
    }
    // Stored before the outcome is recorded: if the stage failed, recording it clears the time
    // together with the outputs.
    switch (id) {
      case StageId::topology:
        s.results.msTopology = ms;
        break;
      case StageId::innerCorners:
        s.results.msInnerCorners = ms;
        break;
      case StageId::sharpEdges:
        s.results.msSharpEdges = ms;
        break;
      case StageId::thicknessGap:
        s.results.msThicknessGap = ms;
        break;
      case StageId::volumes:
        s.results.msVolumes = ms;
        break;
    }
    return s.recordStageOutcome(out, id, algorithm);
  } catch (const std::exception& e) {
    // Clears partial outputs and the message first, so the exception's text has to be set after
    // it.
    s.setStageState(id, StageStatus::failed, StageReason::exception);
    s.setStageMessage(id, exceptionText(e, "unknown analysis exception"));
  } catch (...) {
    s.setStageState(id, StageStatus::failed, StageReason::exception);
    s.setStageMessage(id, "unknown analysis exception");
  }
  out.ok = false;
  out.message = s.stageMessage[i];
  return out;
}

}  // namespace veltis
