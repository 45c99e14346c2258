/*
 * Produces two records about undercuts, a point cloud of cells and a set of mesh faces, and
 * appends both on each return path. The grid is chosen first: the run's own if it was built, else
 * the one of the volumes stage, else placeholders stand in. That grid then feeds both builders,
 * together with a flag, because each kind of grid needs a different mesh for the face test. An
 * error while writing stays in its own record, so one can fail while the other is computed.
 */
#include "report/undercut_records.h"

#include <utility>
#include <vector>

#include "artifacts/face_ordinal_map.h"
#include "artifacts/undercut_artifacts.h"

namespace veltis {

namespace {

// The metric mesh in the face-frame coordinates of the directional fallback grid, whose lattice
// lies in that frame: every point p becomes (axis0 . p, axis1 . p, axis2 . p), the axes being the
// columns of the grid-to-display rotation.
Mesh fallbackTestMesh(const Mesh& metric, const VolumeGrid& grid) {
  const auto& t = grid.gridToDisplayTransform;
  Mesh frame;
  // Faces and point order are kept, so a face ordinal names the same face in both meshes and the
  // ordinal map still applies.
  frame.faces = metric.faces;
  frame.points.reserve(metric.points.size());
  for (const Point3& p : metric.points) {
    // Column i of the row-major matrix is t[i], t[i + 4], t[i + 8]. Dotting with the columns
    // applies the transposed rotation, which undoes it; t[3], t[7] and t[11] take no part. With a
    // first column of (0, 1, 0), the point (5, 7, 2) gets 7 as its first coordinate.
    frame.points.push_back({t[0] * p.x + t[4] * p.y + t[8] * p.z,
                            t[1] * p.x + t[5] * p.y + t[9] * p.z,
                            t[2] * p.x + t[6] * p.y + t[10] * p.z});
  }
  return frame;
}

// `adoptedGrid` tells which mesh shares the frame of `grid`: the run's gridMesh, or the metric
// mesh turned by fallbackTestMesh. Without an ordinal map the record is returned as unavailable
// before anything is written.
ArtifactRecord buildUndercutSurfaceRecord(const AnalysisRun& run, const VolumeGrid& grid,
                                          bool adoptedGrid,
                                          const std::filesystem::path& stagingFilesDir) {
  const MeshModel& model = run.meshModel;
  ArtifactRecord record = newArtifactRecord("undercutSurface", payload_kind::kFaceSet);
  FaceOrdinalMap map;
  std::string mapError;
  if (!model.buildAcceptedToMetricOrdinalMap(map, mapError)) {
    record.setStatus("unavailable",
                     mapError.empty()
                         ? std::string("accepted-to-metric ordinal mapping is unavailable")
                         : mapError);
    return record;
  }
  runArtifactWrite(record, [&] {
    const std::string verticesFile = "undercutSurface.vertices.f32.bin";
    OverlayArtifactRequest request;
    request.path = stagingFilePath(stagingFilesDir, "undercutSurface.json");
    request.meshRef = bundleRef("analysisMesh.json");
    request.geometry = makeBufferSpec(stagingFilesDir, verticesFile);
    if (adoptedGrid) {
      publishUndercutSurfaceArtifact(model.accepted, run.gridMesh, model.acceptedIdentity,
                                     model.metricIdentity, map, grid, request);
    } else {
      // Built inside the guarded step, so a failed allocation is handled like a failed write.
      const Mesh testMesh = fallbackTestMesh(model.metric, grid);
      publishUndercutSurfaceArtifact(model.accepted, testMesh, model.acceptedIdentity,
                                     model.metricIdentity, map, grid, request);
    }
    record.setComputed(request.meshRef, {makeBufferRecord("vertices", verticesFile, "float32", 0)});
  });
  return record;
}

}  // namespace

void addUndercutPlaceholders(ArtifactCollection& collection, const std::string& status,
                             const std::string& reason) {
  ArtifactRecord undercut = newArtifactRecord("undercut", payload_kind::kPointCloud);
  undercut.setStatus(status, reason);
  collection.artifacts.push_back(std::move(undercut));
  ArtifactRecord surface = newArtifactRecord("undercutSurface", payload_kind::kFaceSet);
  surface.setStatus(status, reason);
  collection.artifacts.push_back(std::move(surface));
}

void buildUndercutArtifact(ArtifactRecord& record, const VolumeGrid& grid, bool includeVolumeMesh,
                           const std::string& omittedReason,
                           const std::filesystem::path& stagingFilesDir) {
  // A fresh record replaces whatever the caller passed in, so no old buffers or status survive.
  record = newArtifactRecord("undercut", payload_kind::kPointCloud);
  runArtifactWrite(record, [&] {
    const std::string positionsFile = "undercut.positions.f32.bin";
    const std::string volumePositionsFile = "undercut.volumePositions.f32.bin";
    const std::string volumeIndicesFile = "undercut.volumeIndices.u32.bin";
    PointCloudArtifactRequest request;
    request.path = stagingFilePath(stagingFilesDir, "undercut.json");
    request.meshRef = bundleRef("analysisMesh.json");
    request.positions = makeBufferSpec(stagingFilesDir, positionsFile);
    // The same flag guards these specs and the buffer records below; if they differed, the record
    // would list files that were never requested.
    if (includeVolumeMesh) {
      request.volumePositions = makeBufferSpec(stagingFilesDir, volumePositionsFile);
      request.volumeIndices = makeBufferSpec(stagingFilesDir, volumeIndicesFile);
    }
    publishUndercutArtifact(grid, request);
    // Three floats per cell, so 5 cells give 15 values. The cast comes before the product, which
    // is therefore computed in 64 bits.
    std::vector<BufferRecord> buffers = {
        makeBufferRecord("positions", positionsFile, "float32",
                         3 * static_cast<std::uint64_t>(grid.undercutCellCount))};
    if (includeVolumeMesh) {
      buffers.push_back(makeBufferRecord("volumePositions", volumePositionsFile, "float32",
                                         grid.volumeMeshPositions.size()));
      buffers.push_back(makeBufferRecord("volumeIndices", volumeIndicesFile, "uint32",
                                         grid.volumeMeshIndices.size()));
    }
    record.setComputed(request.meshRef, std::move(buffers));
    if (includeVolumeMesh) {
      record.volumeMeshStatus = "computed";
    } else {
      record.volumeMeshStatus = "omitted";
      record.volumeMeshReason = omittedReason;
    }
  });
  // An exception can come after the volume mesh fields were set, for instance while the reason is
  // copied. A failed record must not also report a volume mesh as computed or omitted.
  if (record.status == "failed") {
    record.volumeMeshStatus.clear();
    record.volumeMeshReason.clear();
  }
}

void collectUndercutArtifacts(ArtifactCollection& collection, const ManifestSources& sources,
                              const std::filesystem::path& stagingFilesDir) {
  const AnalysisRun& run = sources.run;
  if (run.mode == AnalysisMode::volume) {
    addUndercutPlaceholders(collection, "skipped", "profile_volume");
    return;
  }
  const StageSlot& volumes = run.stageSlot(StageId::volumes);
  // Success alone is not enough: without the undercutVoxels option the stage's grid is not used.
  const bool stageUsable = run.analysisOptions.directionalVolumes.undercutVoxels && volumes.ran &&
                           volumes.status == StageStatus::success;
  const VolumeGrid* grid = nullptr;
  // The run's own grid wins even when the stage is usable too.
  if (run.undercutGridBuilt) {
    grid = &run.undercutGrid;
  } else if (stageUsable) {
    grid = &sources.results.volumes;
  } else {
    addUndercutPlaceholders(collection, "unavailable",
                            volumes.message.empty()
                                ? std::string("undercut coordinates were not computed")
                                : volumes.message);
    return;
  }

  const bool includeVolumeMesh = grid->hasVolumeMesh();
  std::string omittedReason;
  if (!includeVolumeMesh) {
    // The order matters: a grid with both flags set reports artifact_too_large.
    if (grid->undercutBoundaryOversized) {
      omittedReason = "artifact_too_large";
    } else if (grid->displayPrecisionExceeded) {
      omittedReason = "display_precision_budget_exceeded";
    } else {
      omittedReason = "volume_grid_boundary_unavailable";
    }
  }
  ArtifactRecord undercut;
  buildUndercutArtifact(undercut, *grid, includeVolumeMesh, omittedReason, stagingFilesDir);
  collection.artifacts.push_back(std::move(undercut));
  // Passes the very condition that chose the grid, which keeps grid and test mesh in the same
  // frame.
  collection.artifacts.push_back(
      buildUndercutSurfaceRecord(run, *grid, run.undercutGridBuilt, stagingFilesDir));
}

}  // namespace veltis
