/*
 * Writes pieces of artifact JSON to a stream the caller owns: number lists, buffer descriptors,
 * points, and a display summary drawn from the bounds that FocusBounds gathers point by point. The
 * writers set no locale themselves, so they rely on a stream like the one newArtifactStream
 * returns. Broken contracts, bad face indices and oversized output are reported by throwing, and
 * text written before a throw stays in the stream.
 */
#include "artifacts/artifact_document.h"

#include <algorithm>
#include <cmath>
#include <locale>

#include "run/text/bundle_limits.h"
#include "run/text/json_text.h"

namespace veltis {

namespace {

// Nine significant digits bring any float32 back exactly from decimal text; 0.1f is written as
// 0.100000001.
constexpr std::streamsize kListDigits = 9;

}  // namespace

void BufferSpec::validate(const std::string& name) const {
  if (path.empty() != ref.empty()) {
    throw std::runtime_error(name + " binary path/ref pair is invalid");
  }
}

void TriangleMeshArtifactRequest::checkContract() const {
  const char* expectedSource = nullptr;
  if (artifactType == "analysisMesh") {
    expectedSource = "analysis_mesh";
  } else if (artifactType == "acceptedMesh") {
    expectedSource = "post_cleanup_mesh";
  } else {
    throw std::runtime_error("unsupported triangle mesh artifact type");
  }
  // expectedSource is not null here, since any other artifact type has already thrown.
  if (source != expectedSource || coordinateSpace != "viewer_mesh") {
    throw std::runtime_error("triangle mesh artifact coordinate contract is invalid");
  }
}

void FocusBounds::add(double x, double y, double z) {
  any = true;
  // Counts calls, not distinct positions, so a repeated point counts again. A NaN coordinate
  // compares false and leaves the limits of its axis as they were.
  ++pointCount;
  const double p[3] = {x, y, z};
  for (int a = 0; a < 3; ++a) {
    min[a] = std::min(min[a], p[a]);
    max[a] = std::max(max[a], p[a]);
  }
}

std::ostringstream newArtifactStream() {
  std::ostringstream out;
  // A new stream takes the global locale, under which 1234.5 might come out as "1.234,5" and break
  // the JSON.
  out.imbue(std::locale::classic());
  return out;
}

void failFloat32() {
  throw std::runtime_error("artifact float32 value is non-finite or overflows");
}

// Artifact texts are escaped exactly as the manifest's, so both stay valid JSON text.
std::string escapeJsonString(const std::string& text) { return escapeJson(text); }

// Writes the corners face by face without sharing vertices, nine numbers per face, so 12 faces
// give 108.
void writePositionList(std::ostream& out, const Mesh& mesh) {
  bool first = true;
  const std::size_t points = mesh.points.size();
  for (const Face& face : mesh.faces) {
    for (int corner = 0; corner < 3; ++corner) {
      const std::uint64_t index = face[corner];
      if (index >= points) throw std::runtime_error("artifact mesh face index out of range");
      const Point3& p = mesh.points[static_cast<std::size_t>(index)];
      for (const double v : {p.x, p.y, p.z}) {
        const float f = checkFloat32(v);
        if (!first) out << ',';
        first = false;
        out.precision(kListDigits);
        out << static_cast<double>(f);
      }
    }
  }
}

void writeFloat32List(std::ostream& out, const std::vector<float>& values) {
  bool first = true;
  for (const float v : values) {
    if (!first) out << ',';
    first = false;
    out.precision(kListDigits);
    // JSON has no NaN, so a quoted space takes its place: 1, NaN, 2 becomes 1," ",2.
    if (std::isnan(v)) {
      out << "\" \"";
    } else {
      out << static_cast<double>(v);
    }
  }
}

void writeUint32List(std::ostream& out, const std::vector<std::uint32_t>& values) {
  bool first = true;
  for (const std::uint32_t v : values) {
    if (!first) out << ',';
    first = false;
    out << v;
  }
}

// Uses the precision the stream already has: 6 digits by default, or 9 once a list writer has
// written a value to it.
void writePoint(std::ostream& out, double x, double y, double z) {
  out << "{\"x\":" << x << ",\"y\":" << y << ",\"z\":" << z << '}';
}

void writeBufferDescriptor(std::ostream& out, const std::string& name, const BufferSpec& spec,
                           const char* componentType, std::uint64_t count, bool& first) {
  // An unset buffer leaves first untouched, so the next one that is set still gets no leading
  // comma.
  if (!spec.isSet()) return;
  if (!first) out << ',';
  out << '"' << name << "\":{\"ref\":\"" << escapeJsonString(spec.ref) << "\",\"componentType\":\""
      << componentType << "\",\"count\":" << count << '}';
  first = false;
}

void writeDisplaySummary(std::ostream& out, const FocusBounds& bounds, const std::string& key,
                         const std::string& source, std::uint64_t defectCount, bool warning,
                         bool danger) {
  // Begins with a comma, so it must follow another member of an object that is still open.
  out << ",\"displaySummary\":{\"schemaVersion\":1,\"displayable\":"
      << (bounds.any ? "true" : "false") << ",\"defectCount\":" << defectCount;
  if (!bounds.any) {
    out << ",\"missingGeometryReason\":\"geometry_unavailable\",\"focusTargets\":[]}";
    return;
  }
  double center[3];
  double size[3];
  for (int a = 0; a < 3; ++a) {
    center[a] = (bounds.max[a] + bounds.min[a]) * 0.5;
    size[a] = bounds.max[a] - bounds.min[a];
  }
  const double maxSize = std::max(size[2], std::max(size[1], size[0]));
  out << ",\"focusTargets\":[{\"key\":\"" << escapeJsonString(key) << "\",\"source\":\""
      << escapeJsonString(source) << '"';
  // Warning wins when both flags are set; with neither, the tone key is left out.
  if (warning) {
    out << ",\"tone\":\"warning\"";
  } else if (danger) {
    out << ",\"tone\":\"danger\"";
  }
  out << ",\"bounds\":{\"center\":";
  writePoint(out, center[0], center[1], center[2]);
  out << ",\"min\":";
  writePoint(out, bounds.min[0], bounds.min[1], bounds.min[2]);
  out << ",\"max\":";
  writePoint(out, bounds.max[0], bounds.max[1], bounds.max[2]);
  out << ",\"size\":";
  writePoint(out, size[0], size[1], size[2]);
  out << ",\"maxSize\":" << maxSize << ",\"pointCount\":" << bounds.pointCount << "}}]}";
}

void checkArtifactSizes(std::uint64_t documentBytes,
                        std::initializer_list<std::uint64_t> bufferValueCounts) {
  if (documentBytes > kMaxArtifactJsonBytes) throw ArtifactTooLargeError();
  for (const std::uint64_t values : bufferValueCounts) {
    // Four bytes per value. Dividing the limit avoids overflow: 2^62 values times 4 would wrap to
    // 0 and pass.
    if (values > kMaxArtifactBufferBytes / 4) throw ArtifactTooLargeError();
  }
}

}  // namespace veltis
