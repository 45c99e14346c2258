#pragma once
// How the manifest describes one artifact: its type and status, the mesh document it is drawn
// on, and the buffer files that hold its data.

#include <cstdint>
#include <string>
#include <vector>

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
};

}  // namespace veltis
