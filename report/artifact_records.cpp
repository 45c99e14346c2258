/*
 * Fills in artifact records and builds the names they use. A builder starts with
 * newArtifactRecord, changes the status once the outcome is known, and takes its file names
 * through bundleRef for the manifest and stagingFilePath for the disk, so both sides name the same
 * file.
 */
#include "report/artifact_records.h"

#include <utility>

#include "run/platform/utf8_path.h"

namespace veltis {

void ArtifactRecord::setStatus(std::string newStatus, std::string newReason) {
  status = std::move(newStatus);
  reason = std::move(newReason);
}

// The reason is cleared so that the one set by newArtifactRecord does not survive on a computed
// record.
void ArtifactRecord::setComputed(std::string newMeshRef, std::vector<BufferRecord> newBuffers) {
  status = "computed";
  reason.clear();
  meshRef = std::move(newMeshRef);
  coordinateSpace = "viewer_mesh";
  buffers = std::move(newBuffers);
}

void ArtifactRecord::markFailed(const std::exception& error) {
  status = "failed";
  // The text is copied into the record, so it outlives the exception.
  reason = error.what();
}

ArtifactRecord newArtifactRecord(const std::string& type, const std::string& payloadKind) {
  ArtifactRecord record;
  record.type = type;
  record.status = "unavailable";
  record.reason = "not_written";
  record.payloadKind = payloadKind;
  return record;
}

// `fileName` is the bare name; the "files/" prefix is added here and must not be passed in.
BufferRecord makeBufferRecord(const std::string& name, const std::string& fileName,
                              const std::string& componentType, std::uint64_t count) {
  return BufferRecord{name, bundleRef(fileName), componentType, count};
}

// Joined as text rather than as a path, which keeps the platform's own separator out of the
// manifest.
std::string bundleRef(const std::string& fileName) { return "files/" + fileName; }

std::string stagingFilePath(const std::filesystem::path& stagingFilesDir,
                            const std::string& fileName) {
  return utf8FromPath(stagingFilesDir / pathFromUtf8(fileName));
}

BufferSpec makeBufferSpec(const std::filesystem::path& stagingFilesDir,
                          const std::string& fileName) {
  return BufferSpec{stagingFilePath(stagingFilesDir, fileName), bundleRef(fileName)};
}

bool hasMeshGeometry(const Mesh& mesh) { return !mesh.points.empty() && !mesh.faces.empty(); }

}  // namespace veltis
