#pragma once
// The first five artifacts of a bundle: the accepted and metric meshes with their STL copies, and
// the three per-face index artifacts drawn on them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "artifacts/face_ordinal_map.h"
#include "report/artifact_collection.h"
#include "report/manifest_sources.h"

namespace veltis {

// Appends acceptedMesh, analysisMesh, topologyComponentIndex, volumeIndex and shellComponentIndex
// and writes their files and the two STL copies.
void collectMeshArtifacts(ArtifactCollection& collection, const ManifestSources& sources,
                          const std::filesystem::path& stagingFilesDir);

ArtifactRecord buildTriangleMeshArtifact(const Mesh& mesh, const std::string& type,
                                         const std::string& source,
                                         const std::filesystem::path& stagingFilesDir,
                                         const std::string& unavailableReason);

// `values`: one per metric face; `referenceMeshType` names the mesh document the artifact is drawn
// on ("analysisMesh" or "acceptedMesh").
ArtifactRecord buildFaceScalarArtifact(const Mesh& display, const Mesh& metric,
                                       const FaceOrdinalMap& map,
                                       const std::vector<std::uint32_t>& values,
                                       const std::string& type, const std::string& source,
                                       const std::string& referenceMeshType,
                                       const std::filesystem::path& stagingFilesDir);

// A binary STL copy of a mesh with geometry; a copy the mesh's values cannot fill is simply
// absent. Throws ArtifactWriteError when the file system refuses the copy.
void writeMeshStlCopy(const Mesh& mesh, const std::string& fileName,
                      const std::filesystem::path& stagingFilesDir);

// The identity map of the metric mesh onto itself.
FaceOrdinalMap analysisFaceOrdinalMap(const MeshModel& meshModel);

}  // namespace veltis
