/*
 * Writes the mesh files of a bundle into the staging directory and appends one record per mesh
 * document to the collection. Two triangle meshes and their STL copies come first, then three
 * per-face index artifacts that refer to those meshes by file name. The component ids are worked
 * out once and gate all three index artifacts: without them each is recorded as unavailable with
 * the same reason. Records are appended in a fixed order whether or not their data exists.
 */
#include "report/mesh_artifacts.h"

#include <utility>

#include "artifacts/face_index_artifact.h"
#include "artifacts/stl_artifact.h"
#include "artifacts/triangle_mesh_artifact.h"

namespace veltis {

namespace {

// The 1-based shell component of every metric face, from the session's topology. False with the
// reason the three face-index artifacts then carry.
bool componentIdsOf(const MeshTopology& topology, const Mesh& metric,
                    std::vector<std::uint32_t>& ids, std::string& message) {
  // Entry i of faceComponent is taken as the component of metric face i, which holds only when the
  // sizes agree; a topology of another face count is refused before ids is touched.
  if (topology.state != ValidityState::valid ||
      topology.faceComponent.size() != metric.faces.size()) {
    message = "topology face ownership is unavailable";
    return false;
  }
  ids.clear();
  ids.reserve(topology.faceComponent.size());
  for (const std::uint32_t component : topology.faceComponent) {
    // Checked before the shift to 1-based: with two components, indices 0 and 1 become 1 and 2,
    // while index 2 fails. A failure here leaves ids partly filled, so the caller must go by the
    // return value.
    if (component >= topology.components.size()) {
      message = "topology face references an invalid component";
      return false;
    }
    ids.push_back(component + 1);
  }
  return true;
}

}  // namespace

// A mesh without geometry writes no file and yields a record with the given reason. The type also
// names the files: "acceptedMesh" gives acceptedMesh.json and acceptedMesh.positions.f32.bin,
// names the face-index artifacts rely on.
ArtifactRecord buildTriangleMeshArtifact(const Mesh& mesh, const std::string& type,
                                         const std::string& source,
                                         const std::filesystem::path& stagingFilesDir,
                                         const std::string& unavailableReason) {
  ArtifactRecord record = newArtifactRecord(type, payload_kind::kTriangleMesh);
  if (!hasMeshGeometry(mesh)) {
    record.setStatus("unavailable", unavailableReason);
    return record;
  }
  runArtifactWrite(record, [&] {
    const std::string positionsFile = type + ".positions.f32.bin";
    TriangleMeshArtifactRequest request;
    request.path = stagingFilePath(stagingFilesDir, type + ".json");
    request.artifactType = type;
    request.source = source;
    request.coordinateSpace = "viewer_mesh";
    request.positions = makeBufferSpec(stagingFilesDir, positionsFile);
    publishTriangleMeshArtifact(mesh, request);
    // Comes after the publish, so a write that throws never reaches the computed status. The
    // element count is three corners of three coordinates per face, without shared vertices: 2
    // faces give 18 floats.
    record.setComputed(std::string(),
                       {makeBufferRecord("positions", positionsFile, "float32",
                                         9 * static_cast<std::uint64_t>(mesh.faces.size()))});
  });
  return record;
}

// Publishes one value per face to be shown on `display`, with `map` linking its faces to those of
// `metric`. The identities passed on come from the map itself, so a map built for other meshes
// carries their identities along.
ArtifactRecord buildFaceScalarArtifact(const Mesh& display, const Mesh& metric,
                                       const FaceOrdinalMap& map,
                                       const std::vector<std::uint32_t>& values,
                                       const std::string& type, const std::string& source,
                                       const std::string& referenceMeshType,
                                       const std::filesystem::path& stagingFilesDir) {
  ArtifactRecord record = newArtifactRecord(type, payload_kind::kMeshFaceScalars);
  runArtifactWrite(record, [&] {
    const std::string faceValuesFile = type + ".faceValues.u32.bin";
    FaceIndexArtifactRequest request;
    request.path = stagingFilePath(stagingFilesDir, type + ".json");
    request.artifactType = type;
    request.source = source;
    request.meshRef = bundleRef(referenceMeshType + ".json");
    request.referenceMeshPath = stagingFilePath(stagingFilesDir, referenceMeshType + ".json");
    // Rebuilds the file name that buildTriangleMeshArtifact gives its positions, so
    // referenceMeshType must be a type written by that function into the same directory; changing
    // the suffix in one place breaks the link.
    request.referencePositions =
        makeBufferSpec(stagingFilesDir, referenceMeshType + ".positions.f32.bin");
    request.faceValues = makeBufferSpec(stagingFilesDir, faceValuesFile);
    request.available = true;
    publishFaceIndexArtifact(display, metric, map.displayIdentity, map.metricIdentity, map, values,
                             request);
    record.setComputed(request.meshRef,
                       {makeBufferRecord("faceValues", faceValuesFile, "uint32", values.size())});
  });
  return record;
}

void writeMeshStlCopy(const Mesh& mesh, const std::string& fileName,
                      const std::filesystem::path& stagingFilesDir) {
  if (!hasMeshGeometry(mesh)) return;
  // Handlers are tried in order, so the one for write errors must stay ahead of the general one,
  // which swallows what it catches.
  try {
    publishStlArtifact(mesh, stagingFilePath(stagingFilesDir, fileName));
  } catch (const ArtifactWriteError&) {
    // The file system refused the copy: the documents beside it are no safer.
    throw;
  } catch (const std::exception&) {
    // A mesh the copy cannot hold (a value outside float32): the copy is a convenience beside the
    // documents, and without it the bundle merely lists no such file.
  }
}

// The identity map, for artifacts that display the metric mesh itself: both sides carry the metric
// identity and face i maps to i, so three faces give 0, 1, 2.
FaceOrdinalMap analysisFaceOrdinalMap(const MeshModel& meshModel) {
  FaceOrdinalMap map;
  map.displayIdentity = meshModel.metricIdentity;
  map.metricIdentity = meshModel.metricIdentity;
  const std::size_t n = meshModel.metric.faces.size();
  map.ordinals.resize(n);
  for (std::size_t i = 0; i < n; ++i) map.ordinals[i] = static_cast<std::int64_t>(i);
  return map;
}

// Appends five records in order: accepted mesh, analysis mesh, topology index, volume index, shell
// index. The STL copies get no record here. The meshes are built before the index artifacts, whose
// requests name the mesh files.
void collectMeshArtifacts(ArtifactCollection& collection, const ManifestSources& sources,
                          const std::filesystem::path& stagingFilesDir) {
  const AnalysisRun& run = sources.run;
  const MeshModel& model = run.meshModel;
  const Mesh& accepted = model.accepted;
  const Mesh& metric = model.metric;

  collection.artifacts.push_back(buildTriangleMeshArtifact(
      accepted, "acceptedMesh", "post_cleanup_mesh", stagingFilesDir, "accepted_mesh_unavailable"));
  collection.artifacts.push_back(buildTriangleMeshArtifact(
      metric, "analysisMesh", "analysis_mesh", stagingFilesDir, "analysis_mesh_unavailable"));
  writeMeshStlCopy(accepted, "acceptedMesh.stl", stagingFilesDir);
  writeMeshStlCopy(metric, "analysisMesh.stl", stagingFilesDir);

  std::vector<std::uint32_t> ids;
  std::string ownershipMessage;
  const bool idsOk = componentIdsOf(sources.results.topology, metric, ids, ownershipMessage);

  // Starts as an empty record of the right type and kind; it is then either replaced by the built
  // one or marked unavailable, so an entry is appended in both cases.
  ArtifactRecord topologyIndex =
      newArtifactRecord("topologyComponentIndex", payload_kind::kMeshFaceScalars);
  if (idsOk) {
    topologyIndex = buildFaceScalarArtifact(metric, metric, analysisFaceOrdinalMap(model), ids,
                                            "topologyComponentIndex", "analysis_mesh",
                                            "analysisMesh", stagingFilesDir);
  } else {
    topologyIndex.setStatus("unavailable", ownershipMessage);
  }
  collection.artifacts.push_back(std::move(topologyIndex));

  ArtifactRecord volumeIndex = newArtifactRecord("volumeIndex", payload_kind::kMeshFaceScalars);
  // The values come from the body ownership, not from ids, yet valid component ids are still
  // required first. When both are missing, the topology reason is the one reported.
  if (!idsOk) {
    volumeIndex.setStatus("unavailable", ownershipMessage);
  } else if (!run.ownershipOk) {
    volumeIndex.setStatus("unavailable", run.ownershipMessage.empty()
                                             ? std::string("material-body ownership is unavailable")
                                             : run.ownershipMessage);
  } else {
    volumeIndex = buildFaceScalarArtifact(metric, metric, analysisFaceOrdinalMap(model),
                                          run.ownership.faceBody, "volumeIndex", "analysis_mesh",
                                          "analysisMesh", stagingFilesDir);
  }
  collection.artifacts.push_back(std::move(volumeIndex));

  ArtifactRecord shellIndex =
      newArtifactRecord("shellComponentIndex", payload_kind::kMeshFaceScalars);
  if (!idsOk) {
    shellIndex.setStatus("unavailable", ownershipMessage);
  } else {
    FaceOrdinalMap map;
    std::string mapError;
    // The ids belong to metric faces but are shown on the accepted mesh, so a real ordinal map is
    // needed instead of the identity map. An accepted mesh without geometry skips the map
    // building, leaves mapError empty and gets the general reason below.
    if (hasMeshGeometry(accepted) && model.buildAcceptedToMetricOrdinalMap(map, mapError)) {
      shellIndex = buildFaceScalarArtifact(accepted, metric, map, ids, "shellComponentIndex",
                                           "post_cleanup_mesh", "acceptedMesh", stagingFilesDir);
    } else {
      shellIndex.setStatus("unavailable",
                           mapError.empty()
                               ? std::string("accepted-to-metric ordinal mapping is unavailable")
                               : mapError);
    }
  }
  collection.artifacts.push_back(std::move(shellIndex));
}

}  // namespace veltis
