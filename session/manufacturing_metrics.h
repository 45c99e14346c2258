#pragma once
// The manufacturing calculation of the analyse mode: the face metrics, the inner corners, the
// sharp edges and the dominant wall of the analysis mesh in the source-face-normal frame, each
// with a state that tells whether this calculation filled it.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "features/face_metrics.h"
#include "features/inner_corners.h"
#include "features/sharp_edges.h"
#include "mesh/types/mesh_types.h"
#include "session/analysis_session.h"
#include "session/model/analysis_options.h"
#include "session/types/stage_outcome.h"
#include "thickness/dominant_wall.h"

namespace veltis {

enum class ManufacturingPartState : std::uint32_t {
  computed = 0,     // filled by this calculation
  failed = 1,       // the session stage that supplies the part failed
  notComputed = 2,  // not filled (the fresh state of face metrics, inner corners, sharp edges)
  unavailable = 3,  // the supplying stage did not succeed otherwise, or left nothing usable
};

// Positions in `partStates`.
inline constexpr std::size_t kPartFaceMetrics = 0;
inline constexpr std::size_t kPartInnerCorners = 1;
inline constexpr std::size_t kPartSharpEdges = 2;
inline constexpr std::size_t kPartDominantWall = 3;

// A fresh record: fresh parts, states {2, 2, 2, 3}, the two frame texts.
struct ManufacturingMetrics {
  FaceMetrics faceMetrics;
  InnerCorners innerCorners;
  SharpEdges sharpEdges;
  DominantWall dominantWall;
  std::array<ManufacturingPartState, 4> partStates = {
      ManufacturingPartState::notComputed, ManufacturingPartState::notComputed,
      ManufacturingPartState::notComputed, ManufacturingPartState::unavailable};
  std::string basis = "source_face_normal";
  std::string dimensionOrder = "face_xyz";
};

// What the session supplies to the calculation.
struct ManufacturingInput {
  ManufacturingPartState innerCornerState = ManufacturingPartState::notComputed;  // 0, 1 or 3
  InnerCorners innerCorners;  // the session's, when innerCornerState is computed
  ManufacturingPartState wallSampleState = ManufacturingPartState::unavailable;  // 0, 1 or 3
  std::vector<WallSample> wallSamples;  // {thickness mm, area mm2} per usable face
  bool faceMetricsWanted = false;       // compute the face metrics when none are supplied
  bool sharpEdgesWanted = false;        // recompute the sharp edges
  bool faceMetricsSupplied = false;     // `faceMetrics` is used as it is
  FaceMetrics faceMetrics;
};

// Gathers from the prepared session the inner corners (running the innerCorners stage, which in
// analyse mode answers its recorded outcome), the wall samples of the thicknessGap stage and a
// copy of the face metrics, then calls computeManufacturingMetrics on the points and faces of the
// mesh the session was prepared on, in the face metrics' axes. A stage that did not succeed only
// sets its part's state. Any exception leaves `metrics` fresh and `out` holding its text, or
// "manufacturing calculation exception". Returns `out`.
const StageOutcome& runManufacturingCalculation(StageOutcome& out, AnalysisSession& session,
                                                const std::vector<Point3>& points,
                                                const std::vector<Face>& faces,
                                                const AnalysisOptions& options,
                                                ManufacturingMetrics& metrics);

// Validates the mesh, the frame (unit, orthogonal rows of determinant 1), the options and the
// input, then fills a fresh record: the inner corners as supplied, the face metrics as supplied
// or computed in the frame, the sharp edges recomputed on the mesh, and the dominant wall from
// the samples. Only success replaces `metrics`; every failure leaves it fresh. Failures: "invalid
// manufacturing input, frame, or options", "invalid inner-corner success payload",
// "dominant-wall success requires valid samples", "dominant-wall requires selected face
// metrics", the message of a failing face-metrics, face-table or sharp-edge step, or an
// exception's text ("manufacturing calculation exception" when it has none). Returns `out`.
const StageOutcome& computeManufacturingMetrics(
    StageOutcome& out, const std::vector<Point3>& points, const std::vector<Face>& faces,
    const std::array<std::array<double, 3>, 3>& frameAxes, const ManufacturingInput& input,
    const FaceMetricsOptions& faceMetricsOptions, const SharpEdgeOptions& sharpEdgeOptions,
    const DominantWallOptions& dominantWallOptions, ManufacturingMetrics& metrics);

// The exception boundary of both calls: runs `work`, and when it throws sets `metrics` fresh and
// `out` to {false, the exception's text, or "manufacturing calculation exception" when it has
// none}. Returns `out`.
const StageOutcome& guardManufacturingWork(StageOutcome& out, ManufacturingMetrics& metrics,
                                           const std::function<void()>& work);

}  // namespace veltis
