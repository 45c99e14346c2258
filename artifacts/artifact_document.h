#pragma once
// What every artifact document shares: the document stream and its digit rules, the float32
// rule, number lists, buffer descriptors, points and the display summary; and the request
// records the collection fills for the writers.

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mesh/types/mesh_types.h"

namespace veltis {

// One requested binary buffer file of an artifact. Set when `path` is non-empty; both fields
// empty means "write the values inline"; exactly one empty is invalid.
struct BufferSpec {
  std::string path;  // staging files directory path
  std::string ref;   // bundle-relative name written into the document

  bool isSet() const { return !path.empty(); }
  // Throws "<name> binary path/ref pair is invalid" when exactly one field is empty.
  void validate(const std::string& name) const;
};

struct TriangleMeshArtifactRequest {
  std::string path;
  std::string artifactType;     // "analysisMesh" or "acceptedMesh"
  std::string source;           // "analysis_mesh" or "post_cleanup_mesh"
  std::string coordinateSpace;  // "viewer_mesh"
  BufferSpec positions;

  // Throws unless type, source and coordinate space form a supported contract.
  void checkContract() const;
};

struct OverlayArtifactRequest {
  std::string path;
  std::string meshRef;
  BufferSpec geometry;  // "positions" of edge overlays, "vertices" of face sets
};

struct PointCloudArtifactRequest {
  std::string path;
  std::string meshRef;
  BufferSpec positions;
  BufferSpec volumePositions;  // set together with volumeIndices, or neither
  BufferSpec volumeIndices;
};

struct ThicknessGapArtifactRequest {
  std::string path;
  std::string meshRef;
  BufferSpec thicknesses;
  BufferSpec gaps;
  BufferSpec thicknessComponentIds;
  BufferSpec gapComponentIds;
};

struct FaceIndexArtifactRequest {
  std::string path;
  std::string artifactType;  // "volumeIndex", "topologyComponentIndex" or "shellComponentIndex"
  std::string source;
  std::string meshRef;
  std::string referenceMeshPath;
  BufferSpec referencePositions;
  BufferSpec faceValues;
  bool available = false;
};

// The "payloadKind" texts.
namespace payload_kind {
inline constexpr const char* kTriangleMesh = "triangleMesh";
inline constexpr const char* kEdgeSegments = "edgeSegments";
inline constexpr const char* kFaceSet = "faceSet";
inline constexpr const char* kPointCloud = "pointCloud";
inline constexpr const char* kMeshFaceScalars = "meshFaceScalars";
}  // namespace payload_kind
using PayloadKind = const char*;

// Running bounds of the points a writer emits (their double values, before float32 rounding).
struct FocusBounds {
  bool any = false;
  double min[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::infinity()};
  double max[3] = {-std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()};
  std::uint64_t pointCount = 0;

  void add(double x, double y, double z);
};

// Thrown by a writer whose document or buffer would exceed the bundle's per-file limits; the
// collection records the artifact as skipped for this reason.
class ArtifactTooLargeError : public std::runtime_error {
 public:
  ArtifactTooLargeError() : std::runtime_error("artifact_too_large") {}
};

// Thrown when the file system refuses an artifact file: it cannot be created, written, closed,
// renamed or inspected (no space, quota, file too large, an I/O error, a staging path that is
// gone). Unlike a writer's refusal of its own values, such a failure leaves the bundle incomplete,
// so the collection does not turn it into a failed record: it ends the run.
class ArtifactWriteError : public std::runtime_error {
 public:
  explicit ArtifactWriteError(const std::string& message) : std::runtime_error(message) {}
};

// A fresh document stream: classic locale, default notation, 6 significant digits.
std::ostringstream newArtifactStream();

[[noreturn]] void failFloat32();

// The double as float32 when it is finite and within the float32 range; throws
// "artifact float32 value is non-finite or overflows" otherwise. Inline: the mesh writers call it
// for every coordinate, twice (once before a file is opened).
inline float checkFloat32(double value) {
  constexpr double kLargestFloat32 = 3.4028234663852886e38;
  const double magnitude = std::fabs(value);
  if (!(magnitude <= 1.7976931348623157e308) || magnitude > kLargestFloat32) failFloat32();
  return static_cast<float>(value);
}

std::string escapeJsonString(const std::string& text);

// Number lists without brackets, elements separated by a comma. Position and float32 lists set
// the stream to 9 significant digits, which stays for the rest of the document.
void writePositionList(std::ostream& out, const Mesh& mesh);
void writeFloat32List(std::ostream& out, const std::vector<float>& values);
void writeUint32List(std::ostream& out, const std::vector<std::uint32_t>& values);

void writePoint(std::ostream& out, double x, double y, double z);

// One member of a "buffers" object; nothing when the buffer is not requested. `count` is the number
// of scalars in the buffer file.
void writeBufferDescriptor(std::ostream& out, const std::string& name, const BufferSpec& spec,
                           const char* componentType, std::uint64_t count, bool& first);

// Appends the ",\"displaySummary\":{...}" member.
void writeDisplaySummary(std::ostream& out, const FocusBounds& bounds, const std::string& key,
                         const std::string& source, std::uint64_t defectCount, bool warning,
                         bool danger);

// Throws ArtifactTooLargeError when the document text or one of the buffers (given by their
// value counts, 4 bytes each) would exceed the bundle's per-file limits. Called after the
// document is built and before any file is touched.
void checkArtifactSizes(std::uint64_t documentBytes,
                        std::initializer_list<std::uint64_t> bufferValueCounts);

}  // namespace veltis
