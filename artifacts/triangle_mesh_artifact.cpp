/*
 * Turns a mesh into a JSON document whose triangle corners sit either inline or in a separate
 * float32 file, depending on whether request.positions is set. publishTriangleMeshArtifact takes
 * the full path: it checks mesh and request, builds the text in memory, checks the sizes, and then
 * stages the document and its buffer in one publication. writeTriangleMeshDocument goes straight
 * to the given paths without these checks, so its caller must have checked the mesh already.
 */
#include "artifacts/triangle_mesh_artifact.h"

#include <cmath>
#include <stdexcept>

#include "artifacts/artifact_files.h"
#include "artifacts/artifact_publication.h"

namespace veltis {

void checkArtifactMesh(const Mesh& mesh) {
  if (mesh.points.empty() || mesh.faces.empty()) {
    throw std::runtime_error("artifact mesh is empty");
  }
  if (mesh.faces.size() > kArtifactMeshFaceLimit) {
    throw std::runtime_error("artifact mesh face limit exceeded");
  }
  for (const Point3& p : mesh.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      throw std::runtime_error("artifact mesh has non-finite point");
    }
  }
  const std::uint64_t count = mesh.points.size();
  // The indices are unsigned, so one upper comparison per corner is enough: with 8 points, 7
  // passes and 8 throws. writePositionsBuffer indexes mesh.points without a test of its own and
  // relies on this.
  for (const Face& f : mesh.faces) {
    if (f.a >= count || f.b >= count || f.c >= count) {
      throw std::runtime_error("artifact mesh face index out of range");
    }
  }
}

std::string buildTriangleMeshDocument(const Mesh& mesh,
                                      const TriangleMeshArtifactRequest& request) {
  std::ostringstream out = newArtifactStream();
  const bool buffered = request.positions.isSet();
  out << "{\"schemaVersion\":" << (buffered ? 2 : 1) << ",\"artifactType\":\""
      << escapeJsonString(request.artifactType) << "\",\"payloadKind\":\""
      << payload_kind::kTriangleMesh << "\",\"source\":\"" << escapeJsonString(request.source)
      << "\",\"sourceCoordinateSpace\":\"" << escapeJsonString(request.source)
      << "\",\"coordinateSpace\":\"" << escapeJsonString(request.coordinateSpace) << '"';
  if (buffered) {
    out << ",\"buffers\":{";
    bool first = true;
    writeBufferDescriptor(out, "positions", request.positions, "float32",
                          9u * static_cast<std::uint64_t>(mesh.faces.size()), first);
    out << '}';
  } else {
    out << ",\"positions\":[";
    writePositionList(out, mesh);
    out << ']';
  }
  out << '}';
  return out.str();
}

namespace {

void writePositionsBuffer(const Mesh& mesh, const std::string& path) {
  BinaryOutput out;
  out.open(path);
  // A run of faces at a time in a local buffer, handed over in one append: the same bytes and
  // block writes as value-by-value appends.
  constexpr std::size_t kFaceBytes = 36;
  constexpr std::size_t kRunFaces = 1024;
  unsigned char run[kRunFaces * kFaceBytes];
  std::size_t used = 0;
  for (const Face& f : mesh.faces) {
    for (int corner = 0; corner < 3; ++corner) {
      const Point3& p = mesh.points[static_cast<std::size_t>(f[corner])];
      putFloat32LittleEndian(run + used, checkFloat32(p.x));
      putFloat32LittleEndian(run + used + 4, checkFloat32(p.y));
      putFloat32LittleEndian(run + used + 8, checkFloat32(p.z));
      used += 12;
    }
    // The buffer holds a whole number of faces and grows by 36 bytes per face, so it meets its end
    // exactly. For 2500 faces, two runs of 36864 bytes go out here and the last 452 faces, 16272
    // bytes, go out after the loop.
    if (used == sizeof run) {
      out.append(run, used);
      used = 0;
    }
  }
  if (used > 0) out.append(run, used);
  out.close();
}

}  // namespace

void writeTriangleMeshDocument(const Mesh& mesh, const TriangleMeshArtifactRequest& request,
                               const std::string& documentPath, const std::string& positionsPath) {
  writeArtifactTextFile(documentPath, buildTriangleMeshDocument(mesh, request));
  // The path decides whether the buffer is written, while request.positions decides whether the
  // document describes one, so callers must keep the two in step.
  if (!positionsPath.empty()) writePositionsBuffer(mesh, positionsPath);
}

void publishTriangleMeshArtifact(const Mesh& mesh, const TriangleMeshArtifactRequest& request) {
  checkArtifactMesh(mesh);
  request.positions.validate("positions");
  if (request.path.empty() || request.artifactType.empty() || request.source.empty() ||
      request.coordinateSpace.empty()) {
    throw std::runtime_error("triangle mesh artifact metadata is incomplete");
  }
  request.checkContract();

  // The document is built before any file is touched, so an oversized artifact writes nothing.
  const std::string document = buildTriangleMeshDocument(mesh, request);
  const bool buffered = request.positions.isSet();
  checkArtifactSizes(document.size(),
                     {buffered ? 9u * static_cast<std::uint64_t>(mesh.faces.size()) : 0u});

  // The order of this list fixes the staging indices used below: the document at 0, the buffer at
  // 1.
  std::vector<std::string> finalPaths = {request.path};
  if (buffered) finalPaths.push_back(request.positions.path);
  publishArtifactFiles(finalPaths, [&](const std::vector<std::string>& staging) {
    writeArtifactTextFile(staging[0], document);
    if (buffered) writePositionsBuffer(mesh, staging[1]);
  });
}

}  // namespace veltis
