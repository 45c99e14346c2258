#pragma once
// The record of one analysis run: every figure and outcome the bundle is built from.

#include <array>
#include <cstdint>
#include <string>

#include "features/face_frame.h"
#include "mesh/mesh_model.h"
#include "mesh/repair_report.h"
#include "mesh/types/mesh_types.h"
#include "run/text/analysis_mode.h"
#include "session/analysis_session.h"
#include "session/manufacturing_metrics.h"
#include "session/model/analysis_options.h"
#include "session/model/stage_model.h"
#include "session/types/frame_transform.h"
#include "topology/containment_record.h"
#include "topology/material_bodies.h"
#include "topology/self_intersection_scan.h"
#include "volumegrid/volume_grid_adoption.h"
#include "volumegrid/volume_grid_records.h"

namespace veltis {

// What a finished run can publish. The values double as the process exit codes of those outcomes;
// 1 is never used.
enum class BundleStatus : std::int32_t {
  ok = 0,        // complete
  rejected = 2,  // nothing was loaded: no bundle is written
  partial = 3,
};

// Where the run's volume figures come from.
enum class VolumeSource : std::int32_t {
  volumeGrid = 0,           // the adopted voxel grid
  directionalFallback = 1,  // the directional volumes of the volumes stage
  unavailable = 2,
};

// What runAnalysis recorded of one stage.
struct StageSlot {
  bool ran = false;                           // runStage was called for it
  StageStatus status = StageStatus::pending;  // the session's status right after that call
  std::string message;                        // the outcome's message, empty on success
};

// Everything one run learns about its input, filled in pipeline order by `runAnalysis` and only
// read afterwards. Owned by `runCommandLine` for the rest of the run; not copyable, because the
// record owns the heavy per-run state (meshes, session) that must exist exactly once.
// The most self-intersecting face pairs the overlay lists.
constexpr std::uint32_t kSelfIntersectionMaxPairs = 5000;

struct AnalysisRun {
  AnalysisRun() = default;
  AnalysisRun(const AnalysisRun&) = delete;
  AnalysisRun& operator=(const AnalysisRun&) = delete;

  AnalysisMode mode = AnalysisMode::analyse;
  std::string inputPath;    // the --input text, unchanged (UTF-8)
  std::string fileName;     // the last component of inputPath
  std::uint64_t bytes = 0;  // size of the source file; 0 when it is not a readable regular file
  std::string sha256;       // 64 lower-case hex digits, empty when not computed
  MeshModel meshModel;
  bool loaded = false;      // the source mesh was loaded and accepted
  std::string loadMessage;  // the load result's message, or why loading was refused
  bool repairAttempted = false;
  RepairReport repair;
  bool prepared = false;  // the analysis session was prepared
  std::string prepareMessage;
  FaceFrame faceFrame;  // the manufacturing face frame computed while preparing
  AnalysisOptions analysisOptions;
  AnalysisSession analysisSession;
  bool useAcceptedMesh = false;  // the accepted mesh was analysed, else the source mesh
  std::array<StageSlot, kStageCount> stages;
  bool containmentRan = false;
  bool containmentOk = false;
  StrictShellContainment strictShellContainment;  // the proof of how the closed shells nest
  // The self-intersection overlay's scan of the accepted mesh, made right after the repair when
  // its last containment proof left an index of a one-shell mesh: the scan takes the index over
  // then, instead of the index being held through the stages until the report. When not made
  // here, the report makes it.
  bool selfIntersectionScanned = false;
  StageOutcome selfIntersectionOutcome;
  SelfIntersectionPairs selfIntersectionScan;
  std::string containmentMessage;
  bool ownershipRan = false;  // set together with containmentRan
  bool ownershipOk = false;   // material bodies were assigned
  MaterialBodyOwnership ownership;
  std::string ownershipMessage;   // why ownership is missing
  bool manufacturingRan = false;  // analyse mode only
  bool manufacturingOk = false;
  ManufacturingMetrics manufacturingMetrics;  // fresh unless the calculation succeeded
  std::string manufacturingMessage;
  std::array<double, 3> faceFrameExtents = {0, 0, 0};  // mm, along the face-metrics axes
  bool faceFrameExtentsOk = false;
  bool volumeGridAttempted = false;
  VolumeGridAdoption volumeGrid;
  std::string volumeGridMessage;                      // why no volume grid is available
  std::array<double, 3> gridBboxExtents = {0, 0, 0};  // mm, the frame box of the analysed mesh
  FrameTransform frameTransform = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  bool undercutGridBuilt = false;  // undercutGrid and gridMesh hold the adopted grid
  VolumeGrid undercutGrid;
  Mesh gridMesh;  // the analysed mesh in face-frame coordinates, with an adopted grid

  const StageSlot& stageSlot(StageId id) const;
  bool stageSucceeded(StageId id) const;
  VolumeSource volumeSource() const;
  BundleStatus bundleStatus() const;
};

}  // namespace veltis
