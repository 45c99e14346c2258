#pragma once
// The analysis session: one mesh with everything derived from it (options, face metrics, face
// table, triangle BVH, the outputs of the five stages) and a small state machine per stage.
// Prepared on a mesh, then asked for its stages; each stage runs at most once per prepare.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "features/face_metrics.h"
#include "features/inner_corners.h"
#include "features/sharp_edges.h"
#include "mesh/types/mesh_types.h"
#include "session/model/analysis_options.h"
#include "session/model/stage_model.h"
#include "session/types/stage_outcome.h"
#include "thickness/thickness_gap.h"
#include "topology/face_geometry_table.h"
#include "topology/mesh_topology.h"
#include "topology/triangle_bvh.h"
#include "volumegrid/directional_volumes.h"
#include "volumegrid/volume_grid_records.h"

namespace veltis {

inline constexpr std::size_t kMaxSessionPoints = 3000000;
inline constexpr std::size_t kMaxSessionFaces = 3000000;
inline constexpr std::int32_t kSessionComponentBudget = 256;

// The outputs that the rest of the system reads. Durations in ms from the monotonic clock.
struct AnalysisResults {
  FaceMetrics faceMetrics;  // by prepare; changed in place by the corner relief and narrow slots
  InnerCorners innerCorners;
  SharpEdges sharpEdges;
  MeshTopology topology;
  ThicknessGapResult thicknessGap;
  DirectionalVolumes volumes;
  std::array<double, 3> pointBoxMin = {0.0, 0.0, 0.0};  // mm, smallest x, y, z of the points
  std::array<double, 3> pointBoxMax = {0.0, 0.0, 0.0};  // mm
  double msFaceMetrics = 0.0;
  double msInnerCorners = 0.0;  // every inner-corner step that ran
  double msSharpEdges = 0.0;
  double msBvh = 0.0;  // the last BVH build
  double msTopology = 0.0;
  double msThicknessGap = 0.0;  // the thickness-and-gap call only
  double msVolumes = 0.0;       // the frame bounds and the directional-volume call
};

// The state behind a session handle. A fresh state holds the default options, fresh results,
// no mesh, every stage pending with reason none, zero digests and counts, and both flags false.
struct AnalysisSessionState {
  AnalysisOptions options;  // of the last successful prepare
  AnalysisResults results;
  Mesh mesh;  // the session's own copy, taken when a prepare brought a changed mesh
  FaceGeometryTable faceTable;  // normals negated when the face metrics flipped the orientation
  TriangleBvh bvh;              // over `mesh`, built by the first stage that needs it
  std::array<StageStatus, kStageCount> stageStatus = {};
  std::array<StageReason, kStageCount> stageReason = {};
  std::array<std::string, kStageCount> stageMessage;
  std::array<std::uint64_t, kStageCount> stageDigest = {};  // recorded by the last prepare
  std::array<std::uint64_t, kStageCount> stageRunCount = {};
  StageReason prepareFailure = StageReason::none;  // of the last failed prepare
  std::string lastMessage;                         // of the last failed prepare
  std::uint64_t meshDigest = 0;                    // of `mesh`, valid when meshDigestKnown
  std::uint64_t faceMetricsOptionsDigest = 0;
  std::uint64_t optionsDigest = 0;      // over the five stage digests
  std::uint64_t prepareGeneration = 0;  // successful prepares since the state was created
  std::uint64_t bvhBuildCount = 0;
  bool prepared = false;         // a prepare succeeded and none failed since
  bool bvhBuilt = false;         // `bvh` is built over the current `mesh`
  bool meshDigestKnown = false;  // the digest of `mesh` is worked out only once it is compared

  // Pending with reason none when the stage is enabled, else skipped with reason disabled and
  // "stage disabled"; then the stage's outputs are cleared. Ids 0 to 4 only.
  void resetStage(StageId id);
  // Clears the stage's outputs, sets status and reason and empties the message.
  void setStageState(StageId id, StageStatus status, StageReason reason);
  void setStageMessage(StageId id, const std::string& text);
  void setLastMessage(const std::string& text);
  // Success keeps the outputs; a failure becomes unavailable when its message contains
  // "degenerate" or "collapsed", failed otherwise, with reason stageFailed and cleared outputs.
  const StageOutcome& recordStageOutcome(StageOutcome& out, StageId id,
                                         const StageOutcome& algorithm);
  // Replaces the whole state by a fresh one that records `reason` as the prepare failure.
  void failPrepare(StageReason reason);
  // The stage's output record replaced by a fresh one and its duration zeroed; a thicknessGap
  // reset also undoes the slot marks in the face metrics.
  void clearStageOutputs(StageId id);
};

// Undoes what narrow slots did to the face metrics: marked fillet rows give their lengths back
// to the corner classes and the deep figures, slot wall rows take their fillet class again, the
// deepest-fillet figures are recomputed, and the slot figures are cleared.
void revertStageMarks(FaceMetrics& metrics);

// What a stage algorithm reads. `minima` and `maxima` are the frame bounds of the points along
// `axes` (filled for the volumes stage only).
struct StageInputs {
  const Mesh& mesh;
  const FaceGeometryTable& faceTable;
  const TriangleBvh& bvh;  // built for the stages that need it
  const AnalysisOptions& options;
  const RayEscapeTest& rayEscape;  // answers on `bvh`
  const FrameAxes& axes;           // the face metrics' axes
  const std::array<double, 3>& minima;
  const std::array<double, 3>& maxima;
};

// One stage's algorithm: writes its output record (and, for the corner relief and narrow slots,
// the face metrics) into the results. May throw; the session turns that into a failed stage.
using StageAlgorithm = std::function<StageOutcome(const StageInputs&, AnalysisResults&)>;

// The algorithms the session runs and times for each stage, in StageId order. The thicknessGap
// entry is the thickness-and-gap call alone: its duration is the stage's figure.
std::array<StageAlgorithm, kStageCount> defaultStageAlgorithms();

// The narrow-slot step of the thicknessGap stage, run after the timed algorithm when that
// succeeded with a gap list and a computed-flag list of one entry per face and `sampleLimit` is
// 0 or at least the face count. It changes the face metrics; its outcome is dropped, since a
// slot failure is no failure of the stage.
StageAlgorithm defaultSlotStep();

// The owning handle of one session state. Move-only; a moved-from handle may only be destroyed
// or assigned to.
class AnalysisSession {
 public:
  AnalysisSession();
  ~AnalysisSession();
  AnalysisSession(AnalysisSession&& other) noexcept;
  AnalysisSession& operator=(AnalysisSession&& other) noexcept;
  AnalysisSession(const AnalysisSession&) = delete;
  AnalysisSession& operator=(const AnalysisSession&) = delete;

  // Validates the mesh (1 to 3,000,000 points and faces, finite coordinates, indices in range)
  // and the options, keeps what the digests show unchanged, recomputes the rest and keeps or
  // resets each stage. On failure the state is fresh with prepareFailure and lastMessage set,
  // and `out` = {false, lastMessage}. Returns `out`.
  const StageOutcome& prepare(StageOutcome& out, const std::vector<Point3>& points,
                              const std::vector<Face>& faces, const AnalysisOptions& options);

  // Runs a pending stage of a prepared session (the BVH built first when the stage needs it)
  // and records its outcome; a stage that left pending answers its stored outcome. Fails with
  // "invalid stage" for an id above 4 and "prepare() first" before a successful prepare.
  const StageOutcome& runStage(StageOutcome& out, StageId id);

  // Replaces the whole state by a fresh one.
  void reset();

  bool isPrepared() const;
  // For an id above 4: unavailable, invalidInput, "invalid stage", false and 0.
  StageStatus stageStatus(StageId id) const;
  StageReason stageReason(StageId id) const;
  const std::string& stageMessage(StageId id) const;
  bool stageSucceeded(StageId id) const;
  std::uint64_t stageRunCount(StageId id) const;
  std::uint64_t prepareGeneration() const;
  std::uint64_t optionsDigest() const;
  std::uint64_t bvhBuildCount() const;
  StageReason prepareFailure() const;
  const std::string& lastMessage() const;
  const AnalysisOptions& options() const;
  const AnalysisResults& results() const;
  FaceMetrics& faceMetrics();

  // Replaces the algorithm of one stage (id 0 to 4), so a caller can inject faults.
  void setStageAlgorithm(StageId id, StageAlgorithm algorithm);
  // Replaces the narrow-slot step of the thicknessGap stage, so a caller can watch or slow it.
  void setSlotStep(StageAlgorithm step);

 private:
  std::unique_ptr<AnalysisSessionState> state_;
  std::array<StageAlgorithm, kStageCount> algorithms_;
  StageAlgorithm slotStep_;
};

}  // namespace veltis
