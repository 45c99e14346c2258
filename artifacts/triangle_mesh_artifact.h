#pragma once
// Triangle mesh documents of the accepted and metric meshes, and the mesh check every mesh-based
// writer applies first.

#include <string>

#include "artifacts/artifact_document.h"
#include "mesh/types/mesh_types.h"

namespace veltis {

inline constexpr std::size_t kArtifactMeshFaceLimit = 2000000;

// Throws "artifact mesh is empty", "artifact mesh face limit exceeded", "artifact mesh has
// non-finite point" or "artifact mesh face index out of range", tested in that order.
void checkArtifactMesh(const Mesh& mesh);

// Builds the document text (schemaVersion 2 with a positions buffer, 1 with inline positions).
std::string buildTriangleMeshDocument(const Mesh& mesh, const TriangleMeshArtifactRequest& request);

// Writes the document to `documentPath` and, when `positionsPath` is not empty, the positions
// buffer (9 float32 per face) to it.
void writeTriangleMeshDocument(const Mesh& mesh, const TriangleMeshArtifactRequest& request,
                               const std::string& documentPath, const std::string& positionsPath);

// Checks the mesh and the request, then publishes the document and its buffer as one set.
void publishTriangleMeshArtifact(const Mesh& mesh, const TriangleMeshArtifactRequest& request);

}  // namespace veltis
