/*
 * Turns an analysis run into a list of artifact records. The two builders here first check whether
 * their data exists and has anything to show; if not, the record gets a status and a reason,
 * otherwise files go to the staging folder and the record is marked computed.
 * collectAnalysisArtifacts calls all the builders in a fixed order and fetches the accepted mesh's
 * topology once for the two edge artifacts.
 */
#include "report/analysis_artifacts.h"

#include <utility>

#include "artifacts/self_intersection_artifact.h"
#include "artifacts/tool_unreachable_artifact.h"
#include "report/accepted_mesh_topology.h"
#include "report/edge_feature_artifacts.h"
#include "report/edge_segment_records.h"
#include "report/thickness_gap_record.h"
#include "report/undercut_records.h"
#include "topology/self_intersection_scan.h"

namespace veltis {

namespace {

SelfIntersectionPairsInput writerPairs(SelfIntersectionPairs&& scan) {
  SelfIntersectionPairsInput pairs;
  // The pair list is moved out, so the caller must not rely on scan.pairs afterwards; the counts
  // and flags go along to tell how complete the list is.
  pairs.pairs = std::move(scan.pairs);
  pairs.totalPairCount = scan.totalPairCount;
  pairs.ambiguousPairCount = scan.ambiguousPairCount;
  pairs.limit = scan.collectionLimit;
  pairs.truncated = scan.truncated;
  pairs.exact = scan.exact;
  return pairs;
}

ArtifactRecord buildSelfIntersectionRecord(const AnalysisRun& run,
                                           const std::filesystem::path& stagingFilesDir) {
  ArtifactRecord record = newArtifactRecord("selfIntersectionFace", payload_kind::kFaceSet);
  const Mesh& accepted = run.meshModel.accepted;
  if (!hasMeshGeometry(accepted)) {
    record.setStatus("unavailable", "accepted_mesh_unavailable");
    return record;
  }
  StageOutcome outcome;
  SelfIntersectionPairs scan;
  // A scan the run already made is copied, because the run is const; otherwise the mesh is scanned
  // here, with kSelfIntersectionMaxPairs passed as the limit.
  if (run.selfIntersectionScanned) {
    outcome = run.selfIntersectionOutcome;
    scan = run.selfIntersectionScan;
  } else {
    (void)collectSelfIntersectionPairs(outcome, accepted, kSelfIntersectionMaxPairs, scan);
  }
  // Checked before the pairs, so that an empty list left by a failed scan is not reported as
  // no_self_intersection.
  if (!outcome.ok) {
    record.setStatus("unavailable", outcome.message);
    return record;
  }
  // Pairs the scan could not decide are no evidence of a clean mesh: the overlay is published with
  // no pairs, and its document says the count is a lower bound.
  if (scan.pairs.empty() && scan.ambiguousPairCount == 0) {
    record.setStatus("skipped", "no_self_intersection");
    return record;
  }
  const SelfIntersectionPairsInput pairs = writerPairs(std::move(scan));
  runArtifactWrite(record, [&] {
    // One name serves both the buffer spec and the buffer record, so the record points at the file
    // the writer was given.
    const std::string verticesFile = "selfIntersectionFace.vertices.f32.bin";
    OverlayArtifactRequest request;
    request.path = stagingFilePath(stagingFilesDir, "selfIntersectionFace.json");
    request.meshRef = bundleRef("acceptedMesh.json");
    request.geometry = makeBufferSpec(stagingFilesDir, verticesFile);
    publishSelfIntersectionArtifact(accepted, pairs, request);
    // Comes last, so a write that throws does not reach the computed status.
    record.setComputed(request.meshRef, {makeBufferRecord("vertices", verticesFile, "float32", 0)});
  });
  return record;
}

ArtifactRecord buildToolUnreachableRecord(const AnalysisRun& run,
                                          const std::filesystem::path& stagingFilesDir) {
  ArtifactRecord record = newArtifactRecord("toolUnreachable", payload_kind::kPointCloud);
  const VolumeGridAdoption& adoption = run.volumeGrid;
  // Tested first, so a volume run reports skipped even when its grid is absent.
  if (run.mode == AnalysisMode::volume) {
    record.setStatus("skipped", "profile_volume");
    return record;
  }
  // All three flags must hold before the grid is read below; the run's own message gives the
  // reason unless it is empty.
  if (!run.volumeGridAttempted || !adoption.available || !adoption.adopted) {
    record.setStatus("unavailable", run.volumeGridMessage.empty()
                                        ? std::string("volume_grid_unavailable")
                                        : run.volumeGridMessage);
    return record;
  }
  if (adoption.grid.openLineCount != 0) {
    record.setStatus("skipped", "open_mesh_boundary");
    return record;
  }
  // Negating the comparison also sends a NaN volume down the skipped path.
  if (!(adoption.grid.toolUnreachableVol > 0.0)) {
    record.setStatus("skipped", "no_unreachable_volume");
    return record;
  }
  runArtifactWrite(record, [&] {
    const std::string positionsFile = "toolUnreachable.positions.f32.bin";
    PointCloudArtifactRequest request;
    request.path = stagingFilePath(stagingFilesDir, "toolUnreachable.json");
    // Refers to the analysis mesh, whereas the self-intersection record refers to the accepted
    // one.
    request.meshRef = bundleRef("analysisMesh.json");
    request.positions = makeBufferSpec(stagingFilesDir, positionsFile);
    (void)publishToolUnreachableArtifact(adoption.grid, request);
    record.setComputed(request.meshRef,
                       {makeBufferRecord("positions", positionsFile, "float32", 0)});
  });
  return record;
}

}  // namespace

void collectAnalysisArtifacts(ArtifactCollection& collection, const ManifestSources& sources,
                              const std::filesystem::path& stagingFilesDir) {
  const AnalysisRun& run = sources.run;
  // The order of these calls is the order of the collection, so moving a call moves its artifact.
  collection.artifacts.push_back(buildThicknessGapArtifact(sources, stagingFilesDir));

  MeshTopology topology;
  std::string topologyMessage;
  // The run is read only; on a prepared session the topology stage has already run, so running
  // it again only answers its recorded outcome.
  AnalysisSession& session = const_cast<AnalysisSession&>(run.analysisSession);
  // A failure does not end the collection: the flag and message go to both edge builders, and the
  // later artifacts are still appended.
  const bool topologyOk = fetchAcceptedMeshTopology(session, run.meshModel, run.useAcceptedMesh,
                                                    topology, topologyMessage);
  collection.artifacts.push_back(buildEdgeSegmentArtifact(
      run, topology, topologyOk, topologyMessage, "boundaryEdge", false, stagingFilesDir));
  collection.artifacts.push_back(buildEdgeSegmentArtifact(
      run, topology, topologyOk, topologyMessage, "nmEdge", true, stagingFilesDir));

  collection.artifacts.push_back(buildSelfIntersectionRecord(run, stagingFilesDir));
  collectUndercutArtifacts(collection, sources, stagingFilesDir);
  collection.artifacts.push_back(buildToolUnreachableRecord(run, stagingFilesDir));
  buildEdgeFeatureArtifacts(collection, sources, stagingFilesDir);
}

}  // namespace veltis
