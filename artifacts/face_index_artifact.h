#pragma once
// The per-face index artifacts (volumeIndex, topologyComponentIndex, shellComponentIndex): one
// uint32 per display face, reordered from metric face order, optionally published together with a
// reference triangle mesh document of the display mesh.

#include <cstdint>
#include <string>
#include <vector>

#include "artifacts/artifact_document.h"
#include "artifacts/face_ordinal_map.h"
#include "mesh/types/mesh_types.h"

namespace veltis {

// `values`: one uint32 per metric face. Every check runs and the whole document (and the reference
// mesh document) is built before a file is touched; failures throw std::runtime_error (an
// oversized document or buffer: ArtifactTooLargeError).
void publishFaceIndexArtifact(const Mesh& display, const Mesh& metric,
                              const MeshIdentity& displayIdentity,
                              const MeshIdentity& metricIdentity, const FaceOrdinalMap& map,
                              const std::vector<std::uint32_t>& values,
                              const FaceIndexArtifactRequest& request);

// The writing step of publishFaceIndexArtifact, over the staging paths in final-path order: the
// document; with a reference mesh (`reference` not null) its document and, when it has a positions
// buffer, that buffer; then the faceValues buffer when `faceValues` is set.
void writeFaceIndexStagingFiles(const std::vector<std::string>& stagingPaths,
                                const std::string& document, const Mesh& display,
                                const TriangleMeshArtifactRequest* reference,
                                const BufferSpec& faceValues,
                                const std::vector<std::uint32_t>& displayValues);

}  // namespace veltis
