/*
 * Publishes one uint32 per display face, given values measured per metric face, as a JSON document
 * with optional side files. The publisher checks the map, the request and the value count,
 * reorders the values through the map, and builds the document text in memory. Sizes are then
 * checked, and only after that are the final paths handed to publishArtifactFiles, whose callback
 * writes the staging files. The list of final paths and the staging writer must agree on one
 * order, because files are matched by position alone.
 */
#include "artifacts/face_index_artifact.h"

#include <stdexcept>

#include "artifacts/artifact_files.h"
#include "artifacts/artifact_publication.h"
#include "artifacts/triangle_mesh_artifact.h"

namespace veltis {

namespace {

struct FaceIndexContract {
  const char* artifactType;
  const char* referenceType;
  const char* source;
};

// Each row ties an artifact type to the one source a request may name and to the type given to its
// reference mesh document. For example, shellComponentIndex is accepted only with source
// post_cleanup_mesh, and its reference is then an acceptedMesh.
constexpr FaceIndexContract kContracts[] = {
    {"volumeIndex", "analysisMesh", "analysis_mesh"},
    {"topologyComponentIndex", "analysisMesh", "analysis_mesh"},
    {"shellComponentIndex", "acceptedMesh", "post_cleanup_mesh"},
};

// Returns null for a type outside the table, which the publisher turns into an error. Otherwise
// the pointer refers to the constant table and stays valid.
const FaceIndexContract* findContract(const std::string& artifactType) {
  for (const FaceIndexContract& c : kContracts) {
    if (artifactType == c.artifactType) return &c;
  }
  return nullptr;
}

}  // namespace

void writeFaceIndexStagingFiles(const std::vector<std::string>& stagingPaths,
                                const std::string& document, const Mesh& display,
                                const TriangleMeshArtifactRequest* reference,
                                const BufferSpec& faceValues,
                                const std::vector<std::uint32_t>& displayValues) {
  writeArtifactTextFile(stagingPaths.at(0), document);
  // Index 0 is the document, so the cursor starts at 1. Optional files take the next index only
  // when present: with a reference mesh but no positions buffer, faceValues is at index 2; with
  // both it is at index 3.
  BufferCursor cursor{stagingPaths, 1};
  if (reference != nullptr) {
    const std::string& referenceDocument = stagingPaths.at(static_cast<std::size_t>(cursor.next++));
    // An empty path stands for a reference mesh without a positions buffer.
    std::string referencePositions;
    if (reference->positions.isSet()) {
      referencePositions = stagingPaths.at(static_cast<std::size_t>(cursor.next++));
    }
    writeTriangleMeshDocument(display, *reference, referenceDocument, referencePositions);
  }
  cursor.writeUint32Buffer(faceValues, displayValues);
}

void publishFaceIndexArtifact(const Mesh& display, const Mesh& metric,
                              const MeshIdentity& displayIdentity,
                              const MeshIdentity& metricIdentity, const FaceOrdinalMap& map,
                              const std::vector<std::uint32_t>& values,
                              const FaceIndexArtifactRequest& request) {
  // This must come before the gathering below, which uses the ordinals as indices without checking
  // them again.
  validateFaceOrdinalMap(display, metric, displayIdentity, metricIdentity, map);
  if (!request.available) throw std::runtime_error("face-index artifact is unavailable");
  const FaceIndexContract* contract = findContract(request.artifactType);
  if (contract == nullptr) throw std::runtime_error("unsupported face-index artifact type");
  if (request.source != contract->source || request.path.empty()) {
    throw std::runtime_error("face-index artifact source contract is invalid");
  }
  request.referencePositions.validate("reference positions");
  request.faceValues.validate("face values");
  const bool hasReference = !request.referenceMeshPath.empty();
  // Both sides are equal exactly when one of the two is given without the other: a path with an
  // empty meshRef gives true == true, and a meshRef without a path gives false == false. Both
  // present or both absent passes.
  if (hasReference == request.meshRef.empty()) {
    throw std::runtime_error("face-index artifact meshRef/reference path pair is invalid");
  }
  if (!hasReference && request.referencePositions.isSet()) {
    throw std::runtime_error("face-index reference positions require an external reference mesh");
  }
  // The map check has already made the metric and display face counts equal, so this also
  // guarantees one value per display face and per map entry.
  if (metric.faces.size() != values.size()) {
    throw std::runtime_error("face-index value count does not match metric mesh");
  }

  const std::vector<std::uint32_t> displayValues = gatherDisplayFaceIds(values, map);
  TriangleMeshArtifactRequest reference;
  if (hasReference) {
    reference.path = request.referenceMeshPath;
    reference.artifactType = contract->referenceType;
    reference.source = contract->source;
    reference.coordinateSpace = "viewer_mesh";
    reference.positions = request.referencePositions;
    reference.checkContract();
  }

  const bool buffered = request.faceValues.isSet();
  const std::uint64_t count = display.faces.size();
  std::ostringstream out = newArtifactStream();
  // A faceValues buffer gives version 4 with or without a reference mesh; inline values give 3
  // with a reference and 2 without. A reader therefore has to look for meshRef or positions itself
  // in version 4.
  out << "{\"schemaVersion\":" << (buffered ? 4 : (hasReference ? 3 : 2)) << ",\"artifactType\":\""
      << escapeJsonString(request.artifactType) << "\",\"payloadKind\":\""
      << payload_kind::kMeshFaceScalars << "\",\"source\":\"" << escapeJsonString(request.source)
      << "\",\"sourceCoordinateSpace\":\"" << escapeJsonString(request.source)
      << "\",\"coordinateSpace\":\"viewer_mesh\"";
  if (hasReference) out << ",\"meshRef\":\"" << escapeJsonString(request.meshRef) << '"';
  if (buffered) {
    out << ",\"buffers\":{";
    bool first = true;
    writeBufferDescriptor(out, "faceValues", request.faceValues, "uint32", count, first);
    out << '}';
  }
  // The positions are written here only when no reference mesh carries them, so the document has
  // either meshRef or positions, never both.
  if (!hasReference) {
    out << ",\"positions\":[";
    writePositionList(out, display);
    out << ']';
  }
  if (!buffered) {
    out << ",\"faceValues\":[";
    writeUint32List(out, displayValues);
    out << ']';
  }
  out << '}';
  const std::string document = out.str();

  // The reference mesh document is a file of this artifact too: it and its positions buffer
  // (36 bytes per face) are held to the same limits before anything is written.
  std::uint64_t referenceDocumentBytes = 0;
  // Built here only for its size; the staging step produces the reference document again from the
  // same mesh and request.
  if (hasReference) referenceDocumentBytes = buildTriangleMeshDocument(display, reference).size();
  checkArtifactSizes(document.size(), {buffered ? count : 0u});
  // Nine floats per face, three corners of three coordinates: 100 faces count as 900 values, or
  // 3600 bytes.
  checkArtifactSizes(referenceDocumentBytes, {request.referencePositions.isSet() ? 9 * count : 0u});

  // The order here has to match the order in which writeFaceIndexStagingFiles takes its paths:
  // document, reference document, reference positions, face values.
  std::vector<std::string> finalPaths = {request.path};
  if (hasReference) finalPaths.push_back(request.referenceMeshPath);
  if (request.referencePositions.isSet()) finalPaths.push_back(request.referencePositions.path);
  if (buffered) finalPaths.push_back(request.faceValues.path);
  publishArtifactFiles(finalPaths, [&](const std::vector<std::string>& staging) {
    writeFaceIndexStagingFiles(staging, document, display, hasReference ? &reference : nullptr,
                               request.faceValues, displayValues);
  });
}

}  // namespace veltis
