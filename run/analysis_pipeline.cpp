#include "run/analysis_pipeline.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "features/face_metrics.h"
#include "mesh/gates/containment_final_gate.h"
#include "mesh/gates/repair_gates.h"
#include "mesh/source_loading.h"
#include "run/bundle/sha256.h"
#include "run/platform/utf8_path.h"
#include "session/frame_preparation.h"
#include "session/manufacturing_metrics.h"
#include "topology/self_intersection_scan.h"
#include "topology/shell_containment.h"
#include "volumegrid/volume_grid_adoption.h"

namespace veltis {

namespace {

// Whether the path names a regular file (links followed), and its size when it does.
bool regularFileSize(const std::filesystem::path& path, std::uint64_t& size) {
  size = 0;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || ec) return false;
  const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
  if (ec) return false;
  size = static_cast<std::uint64_t>(bytes);
  return true;
}

// The last containment proof of the repair's final gate: the run's own containment step checks
// the analysed mesh against the session's shells, which for an accepted mesh the orientation left
// alone are the very mesh and shells the gate has just proven. The proof is a function of those
// two alone, so it is taken over instead of computed twice.
struct GateProof {
  bool held = false;
  Mesh mesh;
  std::vector<ShellComponent> components;
  StageOutcome outcome;
  StrictShellContainment containment;
  SelfScanIndex selfScan;  // what the last proof kept for the self-intersection scan
  GateTopology topology;   // the topology of the last checked mesh, when its gate accepted it
};

template <typename T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

bool sameBits(const double* a, const double* b, std::size_t count) {
  return std::memcmp(a, b, count * sizeof(double)) == 0;
}

// Every field of the shells the containment proof reads, bit for bit.
bool sameShells(const std::vector<ShellComponent>& a, const std::vector<ShellComponent>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const ShellComponent& x = a[i];
    const ShellComponent& y = b[i];
    if (x.valid != y.valid || x.faceCount != y.faceCount || x.closed != y.closed ||
        x.bboxFinite != y.bboxFinite || x.defectEdges.empty() != y.defectEdges.empty() ||
        !x.defectEdges.empty() || x.nonManifoldVertices.empty() != y.nonManifoldVertices.empty() ||
        !x.nonManifoldVertices.empty() || !sameBits(x.bboxMin, y.bboxMin, 3) ||
        !sameBits(x.bboxMax, y.bboxMax, 3) || x.faces != y.faces) {
      return false;
    }
  }
  return true;
}

ContainmentCheck keepingGateProof(ContainmentCheck check, GateProof& proof) {
  return [check = std::move(check), &proof](
             StageOutcome& outcome, const Mesh& mesh, const std::vector<ShellComponent>& components,
             StrictShellContainment& containment) -> const StageOutcome& {
    // A topology kept before belongs to another mesh than the one checked now.
    proof.topology.held = false;
    (void)check(outcome, mesh, components, containment);
    proof.held = true;
    proof.mesh = mesh;
    proof.components = components;
    proof.outcome = outcome;
    proof.containment = containment;
    return outcome;
  };
}

}  // namespace

std::string fileNameOf(const std::string& path) {
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

VolumeGridOptions volumeGridOptionsFor(AnalysisMode mode) {
  VolumeGridOptions options;  // the defaults are the programs' settings but for two switches
  options.toolUnreachableCells = mode == AnalysisMode::analyse;
  options.undercutSurface = mode == AnalysisMode::analyse;
  return options;
}

std::vector<StageId> stagesForMode(AnalysisMode mode) {
  if (mode == AnalysisMode::volume) return {StageId::topology};
  return {StageId::topology, StageId::innerCorners, StageId::sharpEdges, StageId::thicknessGap,
          StageId::volumes};
}

std::unique_ptr<AnalysisRun> runAnalysis(AnalysisMode mode, const std::string& inputPath) {
  auto owner = std::make_unique<AnalysisRun>();
  AnalysisRun& run = *owner;
  run.mode = mode;
  run.inputPath = inputPath;
  run.fileName = fileNameOf(inputPath);

  const std::filesystem::path path = pathFromUtf8(inputPath);
  const bool regular = regularFileSize(path, run.bytes);
  // Only a regular file within the limit is digested: an oversized file is refused unread, and a
  // device or pipe is never read to its (possibly missing) end.
  if (regular && run.bytes <= kSourceSizeLimit) {
    if (!sha256File(path, run.sha256)) run.sha256.clear();
  }
  if (run.bytes > kSourceSizeLimit) {
    run.loadMessage = "source exceeds 50 MiB";
    return owner;
  }

  const MeshLoadResult load = loadSourceMesh(run.meshModel, path, kSourceWeldEpsilon);
  run.loadMessage = load.message;
  if (load.status != MeshLoadStatus::loaded) return owner;
  run.loaded = true;

  RepairOptions repairOptions;  // the defaults are the programs' settings
  GateProof gateProof;
  RepairGateServices services = productionRepairGateServices();
  // The production check, keeping what its proof of a one-shell mesh built for the overlay.
  services.checkContainment =
      keepingGateProof(strictShellContainmentCheck(&gateProof.selfScan), gateProof);
  services.keptTopology = &gateProof.topology;
  run.repair = runRepairGates(run.meshModel, repairOptions, services);
  run.repairAttempted = true;
  // The scan checks the index's boxes against its own and builds its own plan and tree unless
  // they match; either way it gives what it would give without the index. The proof's record of
  // pair verdicts holds only for the mesh that proof ran on (the last one, like the index), so it
  // is dropped unless that is the scanned mesh bit for bit.
  const Mesh& accepted = run.meshModel.accepted;
  const bool proofOfAccepted = gateProof.held && sameBits(gateProof.mesh.points, accepted.points) &&
                               sameBits(gateProof.mesh.faces, accepted.faces);
  if (!proofOfAccepted) {
    gateProof.selfScan.hasPairs = false;
    std::vector<SelfScanPair>().swap(gateProof.selfScan.pairs);
  }
  if (!gateProof.selfScan.triangleBoxes.empty()) {
    run.selfIntersectionScanned = true;
    (void)collectSelfIntersectionPairs(run.selfIntersectionOutcome, run.meshModel.accepted,
                                       kSelfIntersectionMaxPairs, run.selfIntersectionScan,
                                       &gateProof.selfScan);
  }
  gateProof.selfScan = SelfScanIndex{};

  run.useAcceptedMesh = run.repair.status == RepairStatus::unchanged ||
                        run.repair.status == RepairStatus::repaired ||
                        run.repair.status == RepairStatus::bestEffort;
  const Mesh& analysed = analysisMeshOf(run.meshModel, run.repair.status);
  // Points and faces bit for bit: only then is the gate's proof the proof of this mesh.
  gateProof.held = gateProof.held && sameBits(gateProof.mesh.points, analysed.points) &&
                   sameBits(gateProof.mesh.faces, analysed.faces);
  gateProof.mesh = Mesh{};

  StageOutcome prepare;
  (void)prepareAnalysisSession(prepare, run.analysisSession, analysed, run.analysisOptions,
                               run.faceFrame);
  run.prepared = prepare.ok;
  run.prepareMessage = prepare.message;
  if (!run.prepared) return owner;

  // The session's topology stage computes the topology of the analysed mesh with the component
  // budget the gate used; when the gate's candidate is that mesh bit for bit, the gate's topology
  // is that very result (the face table it reads, areas only, is a function of the same points
  // and faces), so the stage takes it over instead of computing it again.
  static_assert(kSessionComponentBudget == static_cast<std::int32_t>(kContainmentComponentBudget),
                "the gate's topology is the session's only with the same component budget");
  const bool topologyOffered = gateProof.held && gateProof.topology.held;
  if (topologyOffered) {
    auto kept = std::make_shared<GateTopology>(std::move(gateProof.topology));
    const StageAlgorithm plain =
        defaultStageAlgorithms()[static_cast<std::size_t>(StageId::topology)];
    run.analysisSession.setStageAlgorithm(
        StageId::topology,
        [kept, plain, &analysed](const StageInputs& in, AnalysisResults& results) {
          if (kept->held && sameBits(in.mesh.points, analysed.points) &&
              sameBits(in.mesh.faces, analysed.faces)) {
            kept->held = false;
            results.topology = std::move(kept->topology);
            return StageOutcome{};
          }
          return plain(in, results);
        });
  }
  gateProof.topology = GateTopology{};

  // A failed stage does not stop the others: each records its own outcome.
  for (const StageId id : stagesForMode(mode)) {
    StageOutcome outcome;
    (void)run.analysisSession.runStage(outcome, id);
    StageSlot& slot = run.stages[static_cast<std::size_t>(id)];
    slot.ran = true;
    slot.status = run.analysisSession.stageStatus(id);
    slot.message = outcome.message;
  }
  // The session outlives this run's locals: back to the plain stage.
  if (topologyOffered) {
    run.analysisSession.setStageAlgorithm(
        StageId::topology, defaultStageAlgorithms()[static_cast<std::size_t>(StageId::topology)]);
  }

  if (run.stageSucceeded(StageId::topology)) {
    const MeshTopology& topology = run.analysisSession.results().topology;
    StageOutcome containment;
    run.containmentRan = true;
    if (gateProof.held && sameShells(gateProof.components, topology.components)) {
      containment = std::move(gateProof.outcome);
      run.strictShellContainment = std::move(gateProof.containment);
    } else {
      (void)checkStrictShellContainment(containment, analysed, topology.components,
                                        run.strictShellContainment);
    }
    gateProof = GateProof{};
    run.containmentOk = containment.ok;
    run.containmentMessage = containment.message;
    run.ownershipRan = true;
    if (run.containmentOk) {
      run.ownershipOk = topology.assignMaterialBodies(run.strictShellContainment, run.ownership,
                                                      run.ownershipMessage);
    } else {
      run.ownershipMessage = run.containmentMessage.empty()
                                 ? std::string("material-body ownership is unavailable")
                                 : run.containmentMessage;
    }
  }

  const FrameAxes& metricAxes = run.analysisSession.results().faceMetrics.axes;
  run.faceFrameExtentsOk = extentsAlongAxes(analysed.points, metricAxes, run.faceFrameExtents);

  // The manufacturing figures are measured in the source-face-normal frame: without its extents
  // they would be reported against a frame the bundle cannot describe.
  if (mode == AnalysisMode::analyse) {
    run.manufacturingRan = true;
    StageOutcome manufacturing;
    (void)runManufacturingCalculation(manufacturing, run.analysisSession, analysed.points,
                                      analysed.faces, run.analysisOptions,
                                      run.manufacturingMetrics);
    run.manufacturingOk = manufacturing.ok;
    run.manufacturingMessage = manufacturing.message;
    if (run.manufacturingOk && !run.faceFrameExtentsOk) {
      run.manufacturingOk = false;
      run.manufacturingMessage = "source-face-normal frame extents are unavailable";
    }
  }

  // The volume grid, in both modes, in the face frame's rotation (the identity when none was
  // found), with the faces turned outward when the analysed mesh is wound inward. The sign is
  // Mesh::signedVolume's, settled in double precision wherever its error bound allows.
  FrameAxes frameAxes;
  copyFrameAxes(frameAxes, run.faceFrame);
  Mesh frameMesh;
  Box frameBox;
  if (!transformMeshToFrame(analysed, frameAxes, frameMesh, frameBox, run.frameTransform,
                            signedVolumeIsNegative(analysed))) {
    run.volumeGridMessage = "manufacturing face frame is unavailable";
    return owner;
  }
  run.volumeGridAttempted = true;
  for (std::size_t a = 0; a < 3; ++a) run.gridBboxExtents[a] = frameBox.max[a] - frameBox.min[a];
  FrameMesh gridInput;
  gridInput.points = std::move(frameMesh.points);
  gridInput.faceIndices.reserve(3 * frameMesh.faces.size());
  for (const Face& f : frameMesh.faces) {
    gridInput.faceIndices.insert(gridInput.faceIndices.end(), {f.a, f.b, f.c});
  }
  StageOutcome grid;
  (void)adoptVolumeGrid(grid, gridInput, frameBox, run.frameTransform, true,
                        volumeGridOptionsFor(mode), run.volumeGrid);
  if (grid.ok && run.volumeGrid.available && run.volumeGrid.adopted) {
    run.undercutGrid = makeVolumeGrid(run.volumeGrid.grid);
    run.gridMesh = copyGridMesh(gridInput);
    run.undercutGridBuilt = true;
  } else {
    run.volumeGridMessage = run.volumeGrid.reason.empty() ? grid.message : run.volumeGrid.reason;
  }
  return owner;
}

}  // namespace veltis
