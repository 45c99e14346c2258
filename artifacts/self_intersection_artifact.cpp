/*
 * Writes pairs of intersecting faces as a JSON document in which all pairs share one table of
 * vertices. A single pass over the pairs checks the face ids, numbers each mesh vertex when it is
 * first met, and records the corners of both faces as positions in that table. The same pass
 * collects the float32 coordinates and the bounds. The text is then built from these lists, with
 * the vertices inline or described as a buffer, and publication starts only after the size check.
 */
#include "artifacts/self_intersection_artifact.h"

#include <array>
#include <limits>
#include <stdexcept>

#include "artifacts/artifact_files.h"
#include "artifacts/artifact_publication.h"
#include "artifacts/triangle_mesh_artifact.h"

namespace veltis {

namespace {

// The total may exceed the number of kept pairs, but never fall below it. A scan marked exact must
// also have kept every pair, left none ambiguous and not been truncated: 2 kept of 5 found passes
// with exact at 0 and fails with exact set.
void checkConsistency(const SelfIntersectionPairsInput& pairs,
                      const OverlayArtifactRequest& request) {
  const std::uint64_t kept = pairs.pairs.size();
  const bool inexactSummary =
      pairs.totalPairCount != kept || pairs.ambiguousPairCount != 0 || pairs.truncated != 0;
  if (request.path.empty() || request.meshRef.empty() || pairs.totalPairCount < kept ||
      (pairs.exact != 0 && inexactSummary)) {
    throw std::runtime_error("self-intersection artifact input is inconsistent");
  }
}

void writeFaceCorners(std::ostream& out, const std::array<std::uint64_t, 3>& corners) {
  out << '[' << corners[0] << ',' << corners[1] << ',' << corners[2] << ']';
}

}  // namespace

void publishSelfIntersectionArtifact(const Mesh& mesh, const SelfIntersectionPairsInput& pairs,
                                     const OverlayArtifactRequest& request) {
  checkArtifactMesh(mesh);
  request.geometry.validate("self-intersection vertices");
  checkConsistency(pairs, request);

  // The table lists mesh vertices in order of first appearance over the pairs.
  constexpr std::uint64_t kUnlisted = std::numeric_limits<std::uint64_t>::max();
  // Indexed by mesh vertex, this gives the vertex's place in the table, or the sentinel while it
  // has none. It makes the lookup constant time, at the cost of one entry per mesh point.
  std::vector<std::uint64_t> tablePosition(mesh.points.size(), kUnlisted);
  std::vector<std::uint64_t> tableVertices;
  std::vector<float> vertices;
  std::vector<std::array<std::uint64_t, 3>> corners;  // per pair: face A, then face B
  corners.reserve(2 * pairs.pairs.size());
  FocusBounds bounds;
  const std::uint64_t faceCount = mesh.faces.size();
  for (const std::uint64_t pair : pairs.pairs) {
    // The pair 0x0000000500000002 is face A = 2 and face B = 5.
    const std::uint64_t faceA = pair & 0xffffffffu;
    const std::uint64_t faceB = pair >> 32;
    if (faceA >= faceCount || faceB >= faceCount) {
      throw std::runtime_error("self-intersection pair references an invalid face");
    }
    // The order A then B matters: pair k ends up at entries 2k and 2k + 1 of the corner list,
    // where the output loop reads it.
    for (const std::uint64_t face : {faceA, faceB}) {
      const Face& f = mesh.faces[static_cast<std::size_t>(face)];
      std::array<std::uint64_t, 3> positions{};
      for (int corner = 0; corner < 3; ++corner) {
        const std::size_t vertex = static_cast<std::size_t>(f[corner]);
        // A reference, so that the assignment below also marks the vertex as listed for all later
        // faces.
        std::uint64_t& position = tablePosition[vertex];
        // Faces with corners (4, 7, 9) and (7, 4, 2) give the table 4, 7, 9, 2 and the corner
        // positions (0, 1, 2) and (1, 0, 3).
        if (position == kUnlisted) {
          position = tableVertices.size();
          tableVertices.push_back(vertex);
          const Point3& p = mesh.points[vertex];
          bounds.add(p.x, p.y, p.z);
          // The float32 check runs even when the vertices are later written inline, so the same
          // coordinates are refused in both forms. Vertices that no pair uses are not checked
          // here.
          vertices.push_back(checkFloat32(p.x));
          vertices.push_back(checkFloat32(p.y));
          vertices.push_back(checkFloat32(p.z));
        }
        positions[static_cast<std::size_t>(corner)] = position;
      }
      corners.push_back(positions);
    }
  }

  const bool buffered = request.geometry.isSet();
  std::ostringstream out = newArtifactStream();
  // The total is written both as the count and as its lower bound; totalPairCountExact tells
  // whether the first may be taken as final. Both scanTruncated and truncated come from the same
  // flag.
  out << "{\"schemaVersion\":" << (buffered ? 3 : 2)
      << ",\"artifactType\":\"selfIntersectionFace\",\"payloadKind\":\"" << payload_kind::kFaceSet
      << "\",\"type\":\"selfIntersectionFaces\",\"source\":\"post_cleanup_mesh\","
         "\"sourceCoordinateSpace\":\"post_cleanup_mesh\",\"coordinateSpace\":\"viewer_mesh\","
         "\"meshRef\":\""
      << escapeJsonString(request.meshRef) << "\",\"totalPairCount\":" << pairs.totalPairCount
      << ",\"totalPairCountExact\":" << (pairs.exact != 0 ? "true" : "false")
      << ",\"totalPairCountLowerBound\":" << pairs.totalPairCount
      << ",\"ambiguousPairCountLowerBound\":" << pairs.ambiguousPairCount
      << ",\"collectionLimit\":" << pairs.limit << ",\"exportedPairCount\":" << pairs.pairs.size()
      << ",\"scanTruncated\":" << (pairs.truncated != 0 ? "true" : "false")
      << ",\"truncated\":" << (pairs.truncated != 0 ? "true" : "false")
      << ",\"vertexCount\":" << tableVertices.size();
  writeDisplaySummary(out, bounds, "selfIntersectionFace:0", "selfIntersectionFace:vertices",
                      pairs.pairs.empty() ? 0u : 1u, false, true);
  if (buffered) {
    out << ",\"buffers\":{";
    bool first = true;
    // The element count is in floats, three per table vertex, while vertexCount above counts
    // vertices.
    writeBufferDescriptor(out, "vertices", request.geometry, "float32", vertices.size(), first);
    out << '}';
  } else {
    out << ",\"vertices\":[";
    for (std::size_t k = 0; k < tableVertices.size(); ++k) {
      if (k != 0) out << ',';
      // The inline form prints the mesh's double coordinates, not the float32 copies that go into
      // the buffer.
      const Point3& p = mesh.points[static_cast<std::size_t>(tableVertices[k])];
      out << '[' << p.x << ',' << p.y << ',' << p.z << ']';
    }
    out << ']';
  }
  out << ",\"pairs\":[";
  for (std::size_t k = 0; k < pairs.pairs.size(); ++k) {
    if (k != 0) out << ',';
    // The face ids refer to the mesh, but the corner triples that follow refer to the vertex
    // table, so a reader must not use them as mesh vertex indices.
    out << "{\"faceAId\":" << (pairs.pairs[k] & 0xffffffffu)
        << ",\"faceBId\":" << (pairs.pairs[k] >> 32) << ",\"faceA\":";
    writeFaceCorners(out, corners[2 * k]);
    out << ",\"faceB\":";
    writeFaceCorners(out, corners[2 * k + 1]);
    out << '}';
  }
  out << "]}";
  const std::string document = out.str();

  // Inline vertices are already part of the document size, so the buffer then counts as 0 values.
  checkArtifactSizes(document.size(), {buffered ? vertices.size() : 0u});
  std::vector<std::string> finalPaths = {request.path};
  // The buffer path is added under the same condition that guards the use of staging[1] below; the
  // two must change together.
  if (buffered) finalPaths.push_back(request.geometry.path);
  publishArtifactFiles(finalPaths, [&](const std::vector<std::string>& staging) {
    writeArtifactTextFile(staging[0], document);
    if (buffered) writeFloat32BufferFile(staging[1], vertices);
  });
}

}  // namespace veltis
