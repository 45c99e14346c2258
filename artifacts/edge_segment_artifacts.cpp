/*
 * Builds the JSON documents of the boundary-edge and non-manifold-edge overlays of a mesh, each
 * with an optional float32 positions buffer. Boundary edges are first chained into walks and
 * emitted in walk order, while non-manifold edges keep the order they are given in. Positions and
 * bounds are collected before any text is written, because the display summary takes the finished
 * bounds. The document is completed in memory, then size-checked and published together with its
 * buffer.
 */
#include "artifacts/edge_segment_artifacts.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "artifacts/artifact_files.h"
#include "artifacts/artifact_publication.h"
#include "artifacts/triangle_mesh_artifact.h"

namespace veltis {

namespace {

// With any other topology state both publishers throw before they build anything.
constexpr std::uint8_t kValidTopology = 1;

// Adds the segment end to the bounds (its double coordinates) and appends it to the positions
// under the float32 rule.
void appendSegmentEnd(const Point3& p, FocusBounds& bounds, std::vector<float>& positions) {
  bounds.add(p.x, p.y, p.z);
  positions.push_back(checkFloat32(p.x));
  positions.push_back(checkFloat32(p.y));
  positions.push_back(checkFloat32(p.z));
}

// There is no range check here: a vertex must already have been tested against mesh.points.size(),
// as walkBoundaryEdges does for every edge it returns.
const Point3& pointAt(const Mesh& mesh, std::uint32_t vertex) {
  return mesh.points[static_cast<std::size_t>(vertex)];
}

void writeCoordinateTriple(std::ostream& out, double x, double y, double z) {
  out << '[' << x << ',' << y << ',' << z << ']';
}

// Leaves the JSON object open; the caller adds its members and the closing brace. artifactType and
// type are written unescaped, so they must be free of quotes and backslashes.
void writeEdgeHeader(std::ostream& out, bool buffered, const char* artifactType, const char* type,
                     std::size_t segmentCount) {
  out << "{\"schemaVersion\":" << (buffered ? 2 : 1) << ",\"artifactType\":\"" << artifactType
      << "\",\"payloadKind\":\"" << payload_kind::kEdgeSegments << "\",\"type\":\"" << type
      << "\",\"source\":\"post_cleanup_mesh\",\"sourceCoordinateSpace\":\"post_cleanup_mesh\","
         "\"coordinateSpace\":\"viewer_mesh\",\"renderable\":true,\"segmentCount\":"
      << segmentCount;
}

void writeMeshRef(std::ostream& out, const std::string& meshRef) {
  out << ",\"meshRef\":\"" << escapeJsonString(meshRef) << '"';
}

void writePositionsBuffers(std::ostream& out, const BufferSpec& geometry, std::uint64_t count) {
  out << ",\"buffers\":{";
  bool first = true;
  writeBufferDescriptor(out, "positions", geometry, "float32", count, first);
  out << '}';
}

// Checks the sizes, then publishes the document and, when requested, the positions buffer.
void publishEdgeDocument(const std::string& document, const std::vector<float>& positions,
                         const OverlayArtifactRequest& request) {
  const bool buffered = request.geometry.isSet();
  // An unrequested buffer counts as 0 values, since its positions are then part of the document
  // text.
  checkArtifactSizes(document.size(), {buffered ? positions.size() : 0u});
  std::vector<std::string> finalPaths = {request.path};
  if (buffered) finalPaths.push_back(request.geometry.path);
  // The staging indexes follow finalPaths: 0 is the document, and 1 exists only when a buffer was
  // requested.
  publishArtifactFiles(finalPaths, [&](const std::vector<std::string>& staging) {
    writeArtifactTextFile(staging[0], document);
    if (buffered) writeFloat32BufferFile(staging[1], positions);
  });
}

}  // namespace

// Every unvisited edge, in input order, starts a walk, and each step leaves the current vertex by
// its lowest-numbered unvisited edge until none is left. Each input edge yields exactly one
// segment, and a walk's segments are contiguous; its entry in `cycles` gives their start and
// count, for open chains too. Edges 0-1, 1-2, 0-2 give the segments 0 to 1, 1 to 2, 2 to 0 and one
// entry {0, 3}. An empty list gives an empty walk.
BoundaryWalk walkBoundaryEdges(const std::vector<std::uint64_t>& boundaryEdges,
                               std::uint64_t pointCount) {
  const std::size_t edgeCount = boundaryEdges.size();
  // Adjacency as counts, offsets and data; filling in edge order leaves every vertex's list
  // sorted ascending.
  std::vector<std::uint64_t> offsets(static_cast<std::size_t>(pointCount) + 1, 0);
  for (const std::uint64_t edge : boundaryEdges) {
    const std::uint32_t a = edgeFirstVertex(edge);
    const std::uint32_t b = edgeSecondVertex(edge);
    // Must come before the counting, which uses both vertices as indexes. An edge from a vertex to
    // itself would also enter that vertex's list twice.
    if (a >= pointCount || b >= pointCount || a == b) {
      throw std::runtime_error("boundary edge references an invalid display vertex");
    }
    // Counts go one slot up, so that after the running sum offsets[v] is where the list of v
    // starts and offsets[v + 1] where it ends. Edges 0-1 and 1-2 on three points give 0, 1, 2, 1
    // and then 0, 1, 3, 4.
    ++offsets[a + std::size_t{1}];
    ++offsets[b + std::size_t{1}];
  }
  for (std::size_t v = 1; v < offsets.size(); ++v) offsets[v] += offsets[v - 1];
  std::vector<std::uint64_t> fill(offsets.begin(), offsets.end() - 1);
  std::vector<std::uint64_t> incident(2 * edgeCount);
  for (std::size_t i = 0; i < edgeCount; ++i) {
    incident[static_cast<std::size_t>(fill[edgeFirstVertex(boundaryEdges[i])]++)] = i;
    incident[static_cast<std::size_t>(fill[edgeSecondVertex(boundaryEdges[i])]++)] = i;
  }
  auto degree = [&](std::uint32_t v) { return offsets[v + std::size_t{1}] - offsets[v]; };

  // Visited edges never become unvisited, so the first unvisited entry of a vertex's list only
  // moves forward: a cursor per vertex finds it without rescanning the visited prefix.
  std::vector<std::uint64_t>& cursor = fill;
  // Filling has moved every entry to the end of its list, so the starts are copied back before the
  // array serves as cursors.
  std::copy(offsets.begin(), offsets.end() - 1, cursor.begin());
  std::vector<bool> visited(edgeCount, false);

  BoundaryWalk walk;
  walk.segments.reserve(edgeCount);
  for (std::size_t i = 0; i < edgeCount; ++i) {
    if (visited[i]) continue;
    const std::uint32_t a = edgeFirstVertex(boundaryEdges[i]);
    const std::uint32_t b = edgeSecondVertex(boundaryEdges[i]);
    // A vertex whose degree is not 2 is an end or a branch, so starting there lets an open chain
    // run from its end. Only the two ends of the starting edge are looked at: for edges 1-2, 0-1,
    // 2-3 in that order, the first walk runs 1, 2, 3 and 0-1 becomes a second walk.
    std::uint32_t current = degree(a) != 2 ? a : (degree(b) != 2 ? b : std::min(a, b));
    const std::uint64_t start = walk.segments.size();
    std::size_t edge = i;
    // Every step visits one edge, so a walk ends after at most edgeCount steps.
    for (;;) {
      visited[edge] = true;
      const std::uint32_t first = edgeFirstVertex(boundaryEdges[edge]);
      // The stored order of an edge's vertices is not the walking direction, so the far end is
      // whichever vertex is not the current one.
      const std::uint32_t other = first == current ? edgeSecondVertex(boundaryEdges[edge]) : first;
      walk.segments.push_back({current, other});
      current = other;
      std::uint64_t& at = cursor[current];
      const std::uint64_t end = offsets[current + std::size_t{1}];
      while (at < end &&
             visited[static_cast<std::size_t>(incident[static_cast<std::size_t>(at)])]) {
        ++at;
      }
      // The walk has either closed on itself or run out at an open end; both are recorded alike.
      // Stopping here also keeps the lookup below inside this vertex's list.
      if (at == end) break;
      edge = static_cast<std::size_t>(incident[static_cast<std::size_t>(at)]);
    }
    // The count is at least 1, because a walk always visits its starting edge.
    walk.cycles.push_back({start, walk.segments.size() - start});
  }
  return walk;
}

void publishBoundaryEdgeArtifact(const Mesh& mesh, std::uint8_t topologyState,
                                 const std::vector<std::uint64_t>& boundaryEdges,
                                 const OverlayArtifactRequest& request) {
  checkArtifactMesh(mesh);
  request.geometry.validate("boundary edge positions");
  if (request.path.empty() || request.meshRef.empty() || topologyState != kValidTopology) {
    throw std::runtime_error("boundary edge artifact input is unavailable");
  }
  const BoundaryWalk walk = walkBoundaryEdges(boundaryEdges, mesh.points.size());

  FocusBounds bounds;
  std::vector<float> positions;
  positions.reserve(6 * walk.segments.size());
  // Inline documents need this pass too: it fills the bounds, and checkFloat32 refuses an unfit
  // coordinate before any file is touched.
  for (const EdgeSegment& s : walk.segments) {
    appendSegmentEnd(pointAt(mesh, s.from), bounds, positions);
    appendSegmentEnd(pointAt(mesh, s.to), bounds, positions);
  }

  const bool buffered = request.geometry.isSet();
  std::ostringstream out = newArtifactStream();
  writeEdgeHeader(out, buffered, "boundaryEdge", "boundaryEdges", walk.segments.size());
  writeMeshRef(out, request.meshRef);
  writeDisplaySummary(out, bounds, "boundaryEdge:0", "boundaryEdge:positions", walk.segments.size(),
                      true, false);
  // A buffered document carries no vertices or indices. Segment k occupies floats 6k to 6k + 5 of
  // the buffer, its start point first.
  if (buffered) {
    writePositionsBuffers(out, request.geometry, positions.size());
  } else {
    // Each distinct vertex once, in order of first appearance, from the mesh's doubles.
    constexpr std::uint64_t kUnlisted = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint64_t> listed(mesh.points.size(), kUnlisted);
    std::vector<std::uint64_t> indices;
    indices.reserve(2 * walk.segments.size());
    std::uint64_t vertexCount = 0;
    out << ",\"vertices\":[";
    for (const EdgeSegment& s : walk.segments) {
      for (const std::uint32_t v : {s.from, s.to}) {
        // Maps a mesh vertex to its place in the written list; being a reference, it records a new
        // place in the table. Segments 5 to 7 and 7 to 9 write the vertices 5, 7, 9 and the index
        // pairs [0,1] and [1,2].
        std::uint64_t& position = listed[v];
        if (position == kUnlisted) {
          if (vertexCount != 0) out << ',';
          const Point3& p = pointAt(mesh, v);
          writeCoordinateTriple(out, p.x, p.y, p.z);
          position = vertexCount++;
        }
        // Kept aside because the vertices array must be closed in the stream before the indices
        // can be written.
        indices.push_back(position);
      }
    }
    out << "],\"indices\":[";
    for (std::size_t k = 0; k < walk.segments.size(); ++k) {
      if (k != 0) out << ',';
      out << '[' << indices[2 * k] << ',' << indices[2 * k + 1] << ']';
    }
    out << ']';
  }
  // Start and count are in segments: a cycle with start 3 begins at float 18 of the buffer, or at
  // entry 3 of the inline indices.
  out << ",\"cycleCount\":" << walk.cycles.size() << ",\"cycles\":[";
  for (std::size_t c = 0; c < walk.cycles.size(); ++c) {
    if (c != 0) out << ',';
    out << "{\"start\":" << walk.cycles[c].start << ",\"count\":" << walk.cycles[c].count << '}';
  }
  out << "]}";
  publishEdgeDocument(out.str(), positions, request);
}

// Edges are neither joined nor reordered, and a vertex shared by several edges is repeated for
// each of them, so segment k is described by positions alone.
void publishNonManifoldEdgeArtifact(const Mesh& mesh, std::uint8_t topologyState,
                                    const std::vector<std::uint64_t>& nonManifoldEdges,
                                    const OverlayArtifactRequest& request) {
  checkArtifactMesh(mesh);
  request.geometry.validate("non-manifold edge positions");
  if (request.path.empty() || request.meshRef.empty() || topologyState != kValidTopology) {
    throw std::runtime_error("non-manifold edge artifact input is unavailable");
  }
  const std::uint64_t pointCount = mesh.points.size();
  FocusBounds bounds;
  std::vector<float> positions;
  positions.reserve(6 * nonManifoldEdges.size());
  for (const std::uint64_t edge : nonManifoldEdges) {
    const std::uint32_t a = edgeFirstVertex(edge);
    const std::uint32_t b = edgeSecondVertex(edge);
    // Tested before pointAt uses the vertices as indexes; one bad edge rejects the whole artifact.
    if (a >= pointCount || a == b || b >= pointCount) {
      throw std::runtime_error("non-manifold edge references an invalid display vertex");
    }
    appendSegmentEnd(pointAt(mesh, a), bounds, positions);
    appendSegmentEnd(pointAt(mesh, b), bounds, positions);
  }

  const bool buffered = request.geometry.isSet();
  std::ostringstream out = newArtifactStream();
  writeEdgeHeader(out, buffered, "nmEdge", "edges", nonManifoldEdges.size());
  // The summary precedes meshRef here, while the boundary document has them the other way round;
  // swapping them changes the document's bytes.
  writeDisplaySummary(out, bounds, "nmEdge:0", "nmEdge:positions", nonManifoldEdges.size(), false,
                      true);
  writeMeshRef(out, request.meshRef);
  if (buffered) {
    writePositionsBuffers(out, request.geometry, positions.size());
  } else {
    // One vertex per segment end, from the float32 values the buffer would hold.
    out << ",\"vertices\":[";
    // k counts floats, three to a vertex, so the step of 3 visits each segment end once.
    for (std::size_t k = 0; k < positions.size(); k += 3) {
      if (k != 0) out << ',';
      writeCoordinateTriple(out, static_cast<double>(positions[k]),
                            static_cast<double>(positions[k + 1]),
                            static_cast<double>(positions[k + 2]));
    }
    out << "],\"indices\":[";
    for (std::size_t k = 0; k < nonManifoldEdges.size(); ++k) {
      if (k != 0) out << ',';
      // Two edges give [0,1] and [2,3], matching the order in which their ends were appended.
      out << '[' << 2 * k << ',' << 2 * k + 1 << ']';
    }
    out << ']';
  }
  out << '}';
  publishEdgeDocument(out.str(), positions, request);
}

}  // namespace veltis
