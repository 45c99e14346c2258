#pragma once
// How the manifest describes one artifact: its type and status, the mesh document it is drawn
// on, and the buffer files that hold its data.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "artifacts/artifact_document.h"
#include "mesh/types/mesh_types.h"

namespace veltis {

struct BufferRecord {
  std::string name;           // the buffer's name in the artifact's document ("positions", ...)
  std::string ref;            // "files/" and the buffer's file name
  std::string componentType;  // "float32" or "uint32"
  std::uint64_t count = 0;    // 4-byte values in the file
};

struct ArtifactRecord {
  std::string type;             // the artifact type, also the stem of its file names
  std::string status;           // "unavailable", "skipped", "computed" or "failed"
  std::string reason;           // why it is not computed; empty once computed
  std::string meshRef;          // "files/" and the mesh document it is drawn on; may be empty
  std::string coordinateSpace;  // "viewer_mesh" once computed
  std::string payloadKind;
  std::vector<BufferRecord> buffers;
  std::string volumeMeshStatus;  // undercut only: "computed" or "omitted"
  std::string volumeMeshReason;  // undercut only
  std::string omittedReason;     // why a computed artifact's geometry file was left out

  // Status and reason only.
  void setStatus(std::string newStatus, std::string newReason);
  // "computed", no reason, coordinate space "viewer_mesh", the mesh reference and buffers given;
  // type, payload kind and the omission members stay.
  void setComputed(std::string newMeshRef, std::vector<BufferRecord> newBuffers);
  // "failed" with the exception's text; nothing else changes.
  void markFailed(const std::exception& error);
};

// A record that is "unavailable" with reason "not_written" until its builder decides it.
ArtifactRecord newArtifactRecord(const std::string& type, const std::string& payloadKind);

BufferRecord makeBufferRecord(const std::string& name, const std::string& fileName,
                              const std::string& componentType, std::uint64_t count);

// "files/" and the file name, with a forward slash on every platform.
std::string bundleRef(const std::string& fileName);

// The UTF-8 text of the file's path inside the staging files directory.
std::string stagingFilePath(const std::filesystem::path& stagingFilesDir,
                            const std::string& fileName);

// The staging path and the bundle reference of one buffer file.
BufferSpec makeBufferSpec(const std::filesystem::path& stagingFilesDir,
                          const std::string& fileName);

// At least one point and at least one face.
bool hasMeshGeometry(const Mesh& mesh);

// Runs an artifact's writing step. A writer refuses a document or buffer over the bundle's
// per-file limits before touching a file: the artifact is then left out for its size, as
// {"skipped", "artifact_too_large"} without files or buffers, so one large artifact never fails
// the whole bundle. A file the file system refuses (ArtifactWriteError) is let through: the
// bundle would lack files its manifest describes, so it ends the run. Any other standard exception
// fails the record with its text.
template <class WriteStep>
void runArtifactWrite(ArtifactRecord& record, WriteStep&& write) {
  try {
    write();
  } catch (const ArtifactWriteError&) {
    throw;
  } catch (const ArtifactTooLargeError&) {
    record.setStatus("skipped", "artifact_too_large");
    record.buffers.clear();
    record.volumeMeshStatus.clear();
    record.volumeMeshReason.clear();
  } catch (const std::exception& error) {
    record.markFailed(error);
  }
}

}  // namespace veltis
