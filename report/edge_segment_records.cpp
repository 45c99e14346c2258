/*
 * Builds the record for one kind of defect edge on the accepted mesh and holds the file writer
 * used for documents made in the report code. The record passes two gates, mesh then topology,
 * before the publishing step writes anything, and its status names the first gate that stopped it.
 */
#include "report/edge_segment_records.h"

#include <fstream>
#include <stdexcept>

#include "artifacts/artifact_files.h"
#include "artifacts/edge_segment_artifacts.h"

namespace veltis {

ArtifactRecord buildEdgeSegmentArtifact(const AnalysisRun& run, const MeshTopology& topology,
                                        bool topologyOk, const std::string& topologyMessage,
                                        const std::string& type, bool nonManifold,
                                        const std::filesystem::path& stagingFilesDir) {
  ArtifactRecord record = newArtifactRecord(type, payload_kind::kEdgeSegments);
  const Mesh& accepted = run.meshModel.accepted;
  // Tested before the topology so that a missing mesh is reported as such and not as a topology
  // problem.
  if (!hasMeshGeometry(accepted)) {
    record.setStatus("unavailable", "accepted_mesh_unavailable");
    return record;
  }
  if (!topologyOk || topology.state != ValidityState::valid) {
    // The fetch's own message is preferred as the reason; the fixed text keeps the reason from
    // being empty.
    record.setStatus("unavailable", topologyMessage.empty() ? std::string("topology_unavailable")
                                                            : topologyMessage);
    return record;
  }
  runArtifactWrite(record, [&] {
    const std::string positionsFile = type + ".positions.f32.bin";
    OverlayArtifactRequest request;
    request.path = stagingFilePath(stagingFilesDir, type + ".json");
    request.meshRef = bundleRef("acceptedMesh.json");
    request.geometry = makeBufferSpec(stagingFilesDir, positionsFile);
    if (nonManifold) {
      publishNonManifoldEdgeArtifact(accepted, topology, request);
    } else {
      publishBoundaryEdgeArtifact(accepted, topology, request);
    }
    // Reached only when publishing did not throw, so a failed write never leaves a computed
    // record. The count of 0 is provisional: checkArtifactFiles sets it from the file size.
    record.setComputed(request.meshRef,
                       {makeBufferRecord("positions", positionsFile, "float32", 0)});
  });
  return record;
}

void writeTextFile(const std::filesystem::path& path, const std::string& text) {
  // Binary mode keeps line feeds and float bytes unchanged on every platform, and truncation
  // removes any longer earlier content.
  std::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!file.is_open()) throw ArtifactWriteError("failed to open artifact output");
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffered bytes, so a late failure such as a full disk shows in the stream
  // state tested next.
  file.close();
  if (!file || !artifactOutputAllowed(path.u8string())) {
    throw ArtifactWriteError("failed to write artifact output");
  }
}

}  // namespace veltis
