/*
 * Fills AnalysisRun records and their companion results by hand, without running any analysis, and
 * reads finished manifests back for checking. Runs are built in layers: loaded and repaired, then
 * prepared, then optionally an adopted grid and the analyse stages. Each public maker picks the
 * layers for one state, and whatever it leaves out keeps its default value. manifestOf turns such
 * a run into text under a fixed clock; parseManifest and normaliseVolatileMembers prepare that
 * text for comparison.
 */
#include "report/test/manifest_test_support.h"

#include <gtest/gtest.h>

#include "testing/mesh_fixtures.h"

namespace veltis::manifest_test {

namespace {

// Closed outward cube of edge `size` with its topology, one shell of 12 faces.
void fillCubeTopology(MeshTopology& topology, double size) {
  // Starts from an empty topology because the lists below are appended to; filling twice would
  // otherwise leave two shells.
  topology = MeshTopology{};
  topology.state = ValidityState::valid;
  ShellComponent shell;
  shell.valid = 1;
  shell.faceCount = 12;
  for (std::uint32_t f = 0; f < 12; ++f) shell.faces.push_back(f);
  for (int a = 0; a < 3; ++a) shell.bboxMax[a] = size;
  shell.bboxFinite = 1;
  shell.closed = 1;
  // The edge is in millimetres, and dividing by 1000 gives cubic centimetres: 10 gives 1, 116
  // gives 1560.896. Areas are divided by 100 for square centimetres, so the 10 mm cube has 6.
  shell.signedVolume = size * size * size / 1000.0;
  shell.volumeFinite = 1;
  topology.components.push_back(shell);
  topology.faceComponent.assign(12, 0);
  topology.componentArea = {6.0 * size * size / 100.0};
  topology.componentSignedVolume = {shell.signedVolume};
  topology.componentOrientation = {1};
  topology.componentCount = 1;
  topology.bodyCount = 1;
  topology.netVolume = shell.signedVolume;
}

void fillLoadedCube(HandRun& hand, AnalysisMode mode, double size) {
  AnalysisRun& run = hand.run;
  run.mode = mode;
  run.inputPath = "/in/cube.stl";
  run.fileName = "cube.stl";
  // The size of a binary STL of 12 triangles: an 80-byte header, a 4-byte count and 50 bytes for
  // each triangle, 84 + 600.
  run.bytes = 684;
  run.sha256 = std::string(64, 'a');
  const Mesh cube = testing::boxMesh({0, 0, 0}, {size, size, size});
  run.meshModel.source = cube;
  run.meshModel.accepted = cube;
  run.meshModel.metric = cube;
  // The three meshes have equal contents but distinct identities, 1 to 3 in the second number,
  // with nextSerial following at 4. The status fields below repeat the source and accepted pairs
  // and must be kept in step with them.
  run.meshModel.sourceIdentity = {1, 1};
  run.meshModel.acceptedIdentity = {1, 2};
  run.meshModel.metricIdentity = {1, 3};
  run.meshModel.nextSerial = 4;
  run.meshModel.status.sourceIdentity = {1, 1};
  run.meshModel.status.acceptedIdentity = {1, 2};
  run.meshModel.status.finalGateAccepted = true;
  run.meshModel.status.acceptedVolume = size * size * size / 1000.0;
  run.loaded = true;
  run.loadMessage = "source loaded";
  run.repairAttempted = true;
  run.repair.status = RepairStatus::unchanged;
  run.repair.resolver.action = ResolverAction::unchanged;
  // Counts before and after are equal, 8 corners and 12 triangles, to agree with the "unchanged"
  // action.
  run.repair.resolver.verticesBefore = 8;
  run.repair.resolver.trianglesBefore = 12;
  run.repair.resolver.verticesAfter = 8;
  run.repair.resolver.trianglesAfter = 12;
  run.repair.finalGateStatus = 1;
  run.repair.finalGate = "containment final gate accepted";
  run.repair.resolveMs = 0.25;
  run.repair.message = "mesh unchanged";
  run.useAcceptedMesh = true;
}

// Prepared, topology succeeded, containment and one material body, frame extents measured and
// the mesh brought into the face frame.
void fillPreparedCube(HandRun& hand, double size) {
  AnalysisRun& run = hand.run;
  run.prepared = true;
  run.faceFrame.ok = true;
  run.faceFrame.reason = "";
  hand.results.faceMetrics.axisSource = "normalCluster";
  hand.results.faceMetrics.totalArea = 6.0 * size * size / 100.0;
  hand.results.msFaceMetrics = 1.5;
  hand.results.msBvh = 0.5;
  hand.results.msTopology = 0.75;
  hand.prepareGeneration = 1;
  // The largest 64-bit unsigned value. Neither a signed 64-bit integer nor a double can hold it
  // exactly, so a digest narrowed on its way to the manifest would change visibly.
  hand.optionsDigest = 18446744073709551615ull;
  StageSlot& topology = run.stages[static_cast<std::size_t>(StageId::topology)];
  topology.ran = true;
  topology.status = StageStatus::success;
  fillCubeTopology(hand.results.topology, size);
  run.containmentRan = true;
  run.containmentOk = true;
  StrictShellContainment& containment = run.strictShellContainment;
  containment.state = ValidityState::valid;
  containment.checked = 1;
  containment.candidateBudget = 2000000;
  containment.componentContainment.push_back(ComponentContainment{1, 1, 0, {}});
  run.ownershipRan = true;
  run.ownershipOk = true;
  // The single body carries number 1 here, while the single component is index 0 in faceComponent.
  // The per-face list and the body record must use the same number.
  run.ownership.componentBody = {1};
  run.ownership.faceBody.assign(12, 1);
  run.ownership.bodies.push_back(MaterialBody{1, 12, 1, {1}});
  run.ownership.countedBodyCount = 1;
  run.faceFrameExtentsOk = true;
  run.faceFrameExtents = {size, size, size};
  // Set for every prepared run, including those whose grid is refused. What tells them apart is
  // whether adoptGrid follows or the maker sets a refusal reason.
  run.volumeGridAttempted = true;
  run.gridBboxExtents = {size, size, size};
  // Three rows of four numbers: the identity rotation with zero translation, so the cube already
  // lies in its face frame.
  run.frameTransform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
}

void adoptGrid(HandRun& hand, double size) {
  AnalysisRun& run = hand.run;
  run.volumeGrid.available = true;
  run.volumeGrid.adopted = true;
  VolumeGridResult& grid = run.volumeGrid.grid;
  grid.gridSize = 0.5;
  grid.cellSize = {0.5, 0.5, 0.5};
  // Fixed, not derived from `size`: 20 cells of 0.5 span the 10 mm edge. Only the solid volume
  // follows the argument, so calling this for another edge length needs other dimensions here.
  grid.gridDim = {20, 20, 20};
  grid.sampleOrigin = {0.25005, 0.25005, 0.25005};
  grid.processVol = {1, 1, 0, 0, 0, 0};
  grid.toolUnreachableVol = 0.0;
  grid.solidVol = size * size * size / 1000.0;
  grid.msRasterize = 1;
  grid.msSolidGrid = 2;
  grid.msProcess = 3;
  grid.msUndercut = 4;
  grid.msToolReach = 5;
  grid.msMesh = 6;
  run.undercutGridBuilt = true;
}

// Marks one stage as run and successful and clears its message, so no earlier text stays beside a
// success.
void succeed(AnalysisRun& run, StageId id) {
  StageSlot& slot = run.stages[static_cast<std::size_t>(id)];
  slot.ran = true;
  slot.status = StageStatus::success;
  slot.message.clear();
}

void fillAnalyseStages(HandRun& hand) {
  AnalysisRun& run = hand.run;
  // Topology is left out because fillPreparedCube has already marked it. The volumes stage is left
  // to the callers, since it decides the volume source when no grid is adopted.
  for (StageId id : {StageId::innerCorners, StageId::sharpEdges, StageId::thicknessGap}) {
    succeed(run, id);
  }
  ThicknessGapResult& thickness = hand.results.thicknessGap;
  thickness.minWallthickness = 10.0;
  thickness.minGap = -1.0;
  thickness.dominantWallThickness = -1.0;
  thickness.thinFaceAreaRatio = 0.0;
  thickness.narrowGapAreaRatio = 0.0;
  thickness.wallConsistency = 1.0;
  run.manufacturingRan = true;
  run.manufacturingOk = true;
  ManufacturingMetrics& m = hand.manufacturing;
  m.partStates = {ManufacturingPartState::computed, ManufacturingPartState::computed,
                  ManufacturingPartState::computed, ManufacturingPartState::computed};
  m.faceMetrics.axisSource = "source_face_normal";
  // Six cube faces of 1 square centimetre each, which add up to the planar and total area of 6.
  // The chain length of 120 is twelve edges of 10 mm. These are constants, whatever edge length
  // the run was filled with.
  m.faceMetrics.axisFaceArea = {1, 1, 1, 1, 1, 1};
  m.faceMetrics.planarFaceArea = 6;
  m.faceMetrics.maxPlaneArea = 1;
  m.faceMetrics.totalArea = 6;
  m.faceMetrics.faceCount = 12;
  m.faceMetrics.pointCount = 8;
  m.faceMetrics.closed = true;
  m.sharpEdges.chainCount = 1;
  m.sharpEdges.chainLen = 120;
}

}  // namespace

std::unique_ptr<HandRun> loadedCubeRun(AnalysisMode mode) {
  auto hand = std::make_unique<HandRun>();
  fillLoadedCube(*hand, mode, 10.0);
  return hand;
}

// Leaves the volumes stage unmarked, so the adopted grid is the only volume source of this state.
std::unique_ptr<HandRun> okVolumeRun() {
  auto hand = loadedCubeRun(AnalysisMode::volume);
  fillPreparedCube(*hand, 10.0);
  adoptGrid(*hand, 10.0);
  return hand;
}

std::unique_ptr<HandRun> okAnalyseRun() {
  auto hand = loadedCubeRun(AnalysisMode::analyse);
  fillPreparedCube(*hand, 10.0);
  adoptGrid(*hand, 10.0);
  fillAnalyseStages(*hand);
  // Both volume sources are present here, and the manifest has to prefer the adopted grid.
  succeed(hand->run, StageId::volumes);
  return hand;
}

std::unique_ptr<HandRun> fallbackRun() {
  auto hand = std::make_unique<HandRun>();
  fillLoadedCube(*hand, AnalysisMode::analyse, 116.0);
  fillPreparedCube(*hand, 116.0);
  fillAnalyseStages(*hand);
  // With this stage successful and adoptGrid not called, the volume source derives as the
  // directional fallback.
  succeed(hand->run, StageId::volumes);
  hand->results.msVolumes = 9.0;
  DirectionalVolumes& volumes = hand->results.volumes;
  volumes.gridSize = 1.0;
  volumes.gridDim = {116, 116, 116};
  volumes.gridCellSize = {1, 1, 1};
  // 116 cells of 1 mm along each axis make 1560896 cells, or 1560.896 cubic centimetres, the full
  // cube in each of the first two entries. gridDim, voxelTotal and these volumes depend on one
  // another.
  volumes.processVol = {1560.896, 1560.896, 0, 0, 0, 0};
  volumes.voxelTotal = 1560896;
  hand->run.volumeGrid.reason = "volume grid estimate exceeds its memory budget";
  hand->run.volumeGridMessage = hand->run.volumeGrid.reason;
  return hand;
}

// Differs from fallbackRun in its mode and in having neither analyse stages nor a volumes stage,
// so no volume source remains.
std::unique_ptr<HandRun> neitherRun() {
  auto hand = std::make_unique<HandRun>();
  fillLoadedCube(*hand, AnalysisMode::volume, 116.0);
  fillPreparedCube(*hand, 116.0);
  hand->run.volumeGrid.reason = "volume grid estimate exceeds its memory budget";
  hand->run.volumeGridMessage = hand->run.volumeGrid.reason;
  return hand;
}

CalendarClock fixedClock() {
  return [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1798362487)); };
}

std::string manifestOf(const HandRun& hand, const ArtifactCollection& collection) {
  // The tool name is the same for runs of both modes, so golden files of hand-filled volume runs
  // name it too.
  return buildManifestText(hand.sources(), "quisk-cli", collection, fixedClock());
}

ParsedManifest parseManifest(const std::string& text) {
  ParsedManifest parsed;
  // A stack with one key list for each object still open; the last one belongs to the innermost.
  // For {"a":{"b":1},"a":2} the inner list [b] is closed first, then the second "a" is found in
  // the outer list and reported, and [a, a] is closed last. The same name in a nested or
  // neighbouring object is no duplicate.
  std::vector<std::vector<std::string>> open;
  auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& value) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case Json::parse_event_t::key: {
        const std::string key = value.get<std::string>();
        for (const std::string& seen : open.back()) {
          if (seen == key) parsed.duplicateKeys.push_back(key);
        }
        open.back().push_back(key);
        break;
      }
      case Json::parse_event_t::object_end:
        // The list is moved out before its slot is popped, which is why inner objects come before
        // the ones around them.
        parsed.objectKeys.push_back(std::move(open.back()));
        open.pop_back();
        break;
      default:
        break;
    }
    // Returning true keeps the value; false would drop it from the parsed document.
    return true;
  };
  try {
    parsed.document = Json::parse(text, callback);
  } catch (const std::exception& e) {
    // Turns the parser's exception into a test failure and carries on, so the caller gets a null
    // document along with the keys read up to the error.
    ADD_FAILURE() << "manifest is not JSON: " << e.what();
  }
  return parsed;
}

void normaliseVolatileMembers(Json& manifest) {
  manifest["createdAt"] = "2000-01-01T00:00:00Z";
  for (const char* key : {"version", "target", "kernelSourceDigest", "buildId", "compiler"}) {
    manifest["producer"][key] = "build";
  }
  // Leaves early because operator[] on a mutable object would create the missing section, and the
  // dump would then show evidence the manifest never had.
  if (!manifest.contains("evidence")) return;
  Json& evidence = manifest["evidence"];
  for (auto& [name, stage] : evidence["stages"].items()) {
    // Overwrites a time only where one exists, so a stage written without "ms" still differs from
    // one that has it.
    if (stage.contains("ms")) stage["ms"] = 0;
  }
  evidence["session"]["msFaceMetrics"] = 0;
  evidence["session"]["msBvh"] = 0;
  evidence["repair"]["loadModelResolveNonManifoldMs"] = 0;
  if (evidence["volumeGrid"].contains("ms")) {
    for (auto& [name, ms] : evidence["volumeGrid"]["ms"].items()) ms = 0;
  }
}

// True for a non-negative integer written without a fraction; the parser stores -1 as signed and
// 684.0 as floating point.
bool isUnsigned(const Json& value) { return value.is_number_unsigned(); }

}  // namespace veltis::manifest_test
