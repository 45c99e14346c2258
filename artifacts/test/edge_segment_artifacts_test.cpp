/*
 * Checks the writers that turn boundary and non-manifold edges of a mesh into JSON documents with
 * optional float32 position files. Edges arrive as packed 64-bit keys; boundary edges are first
 * walked into directed segments grouped in cycles, while non-manifold edges are written in the
 * order given. The request selects the form: a filled geometry spec gives schema version 2 with a
 * buffer, an empty one gives version 1 with inline vertices and indices. The walk is tested alone
 * first, then whole documents, the order of the input checks and the size limits.
 */
#include "artifacts/edge_segment_artifacts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>

#include "artifacts/test/face_writer_test_support.h"
#include "testing/temp_dir.h"

namespace veltis {
namespace {

using face_writer_test::messageOf;
using face_writer_test::pathIn;
using face_writer_test::readFloat32s;
using face_writer_test::readText;
using face_writer_test::snapshot;
namespace fs = std::filesystem;

// Packs the first vertex in the low half and the second in the high half, so edge(0, 3) is 3 *
// 2^32. The invariant check compares the unpacked pairs with sorted ones, so the smaller vertex
// has to come first in edges given to it.
std::uint64_t edge(std::uint32_t a, std::uint32_t b) {
  return (static_cast<std::uint64_t>(b) << 32) | a;
}

// Every input edge in exactly one segment, the cycles tiling the segment list in order, and
// consecutive segments of a cycle meeting at a vertex.
void expectWalkInvariants(const std::vector<std::uint64_t>& edges, const BoundaryWalk& walk) {
  // ASSERT leaves only this helper, not the calling test, so the caller goes on to its own
  // comparisons after a size mismatch.
  ASSERT_EQ(walk.segments.size(), edges.size());
  std::multiset<std::pair<std::uint32_t, std::uint32_t>> expected;
  for (const std::uint64_t e : edges) expected.insert({edgeFirstVertex(e), edgeSecondVertex(e)});
  std::multiset<std::pair<std::uint32_t, std::uint32_t>> seen;
  for (const EdgeSegment& s : walk.segments) {
    // The walk may cross an edge against its key, as 3 to 0 for edge(0, 3), so direction is
    // removed before comparing. A multiset also shows an edge that was used twice.
    seen.insert({std::min(s.from, s.to), std::max(s.from, s.to)});
  }
  EXPECT_EQ(seen, expected);
  std::uint64_t next = 0;
  for (const BoundaryCycle& c : walk.cycles) {
    ASSERT_EQ(c.start, next);
    ASSERT_GE(c.count, 1u);
    // Starts at the second segment, so a cycle of one segment has nothing to compare. Whether the
    // last segment returns to the first vertex is not checked, because open chains are also stored
    // as cycles.
    for (std::uint64_t k = c.start + 1; k < c.start + c.count; ++k) {
      EXPECT_EQ(walk.segments[static_cast<std::size_t>(k - 1)].to,
                walk.segments[static_cast<std::size_t>(k)].from);
    }
    next = c.start + c.count;
  }
  // Together with the start check above, this leaves no gap, overlap or tail of segments outside
  // the cycles.
  EXPECT_EQ(next, walk.segments.size());
}

// Keeps the direction of each segment, which the invariant check ignores, so the tables below also
// fix which way the walk goes.
std::vector<std::pair<std::uint32_t, std::uint32_t>> segmentsOf(const BoundaryWalk& walk) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const EdgeSegment& s : walk.segments) out.push_back({s.from, s.to});
  return out;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> cyclesOf(const BoundaryWalk& walk) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const BoundaryCycle& c : walk.cycles) out.push_back({c.start, c.count});
  return out;
}

TEST(EdgeSegmentArtifacts, Walk) {
  using Segments = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  using Cycles = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  struct Case {
    const char* name;
    std::vector<std::uint64_t> edges;
    Segments segments;
    Cycles cycles;
  };
  // In the degree 3 case the walk starts at vertex 1, not 0, so that 1-0-2 comes out as one chain;
  // the other two edges at vertex 1 stay separate cycles and are not joined as 3-1-4. In the
  // figure eight, vertex 0 has four edges and the walk passes through it, giving one cycle of six
  // segments.
  const Case cases[] = {
      {"square hole",
       {edge(0, 1), edge(0, 3), edge(1, 2), edge(2, 3)},
       {{0, 1}, {1, 2}, {2, 3}, {3, 0}},
       {{0, 4}}},
      {"vertex of degree 3",
       {edge(0, 1), edge(0, 2), edge(1, 3), edge(1, 4)},
       {{1, 0}, {0, 2}, {1, 3}, {1, 4}},
       {{0, 2}, {2, 1}, {3, 1}}},
      {"open chain", {edge(0, 1), edge(1, 2)}, {{0, 1}, {1, 2}}, {{0, 2}}},
      {"open chain whose first edge is in its middle",
       {edge(0, 1), edge(0, 2)},
       {{1, 0}, {0, 2}},
       {{0, 2}}},
      {"chain followed across edge keys",
       {edge(0, 5), edge(1, 5), edge(1, 6)},
       {{0, 5}, {5, 1}, {1, 6}},
       {{0, 3}}},
      {"figure eight through vertex 0",
       {edge(0, 1), edge(0, 2), edge(0, 3), edge(0, 4), edge(1, 2), edge(3, 4)},
       {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {3, 4}, {4, 0}},
       {{0, 6}}},
      {"no edges", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The vertex count must exceed the largest index in the table, which is 6 in the chain across
    // edge keys.
    const BoundaryWalk walk = walkBoundaryEdges(c.edges, 7);
    expectWalkInvariants(c.edges, walk);
    EXPECT_EQ(segmentsOf(walk), c.segments);
    EXPECT_EQ(cyclesOf(walk), c.cycles);
  }
}

TEST(EdgeSegmentArtifacts, WalkInvariantsOnRandomEdgeSets) {
  // The standard fixes the output of mt19937 for a given seed, so a failing round can be repeated
  // from its number in the trace.
  std::mt19937 random(12345);
  for (int round = 0; round < 200; ++round) {
    // Gives 2 to 31 vertices with 0 to 59 attempted edges, so the rounds can range from empty sets
    // to dense graphs with many branches.
    const std::uint32_t vertices = 2 + static_cast<std::uint32_t>(random() % 30);
    // The set drops repeated edges and sorts by first vertex, then second, the same order as in
    // kSquareEdges.
    std::set<std::pair<std::uint32_t, std::uint32_t>> unique;
    const int wanted = static_cast<int>(random() % 60);
    for (int k = 0; k < wanted; ++k) {
      const std::uint32_t a = static_cast<std::uint32_t>(random() % vertices);
      const std::uint32_t b = static_cast<std::uint32_t>(random() % vertices);
      if (a != b) unique.insert({std::min(a, b), std::max(a, b)});
    }
    std::vector<std::uint64_t> edges;
    for (const auto& [a, b] : unique) edges.push_back(edge(a, b));
    SCOPED_TRACE(round);
    expectWalkInvariants(edges, walkBoundaryEdges(edges, vertices));
  }
}

// A unit-ish square of two faces whose boundary is the square hole of the walk test.
Mesh square() {
  Mesh m;
  // The z of 0.1234567 has seven significant digits, so the six-digit JSON shows 0.123457 while
  // the binary file holds the closest float32.
  m.points = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0.1234567}, {0, 2, 0}};
  m.faces = {{0, 1, 2}, {0, 2, 3}};
  return m;
}

const std::vector<std::uint64_t> kSquareEdges = {edge(0, 1), edge(0, 3), edge(1, 2), edge(2, 3)};

// The type only forms the file names here; the artifactType in the document comes from the writer
// called. Without buffered, the path and ref of geometry both stay empty, which is the valid way
// to ask for inline geometry.
OverlayArtifactRequest request(const fs::path& dir, const char* type, bool buffered) {
  OverlayArtifactRequest r;
  r.path = pathIn(dir, (std::string(type) + ".json").c_str());
  r.meshRef = "files/acceptedMesh.json";
  if (buffered) {
    const std::string name = std::string(type) + ".positions.f32.bin";
    r.geometry = {pathIn(dir, name.c_str()), "files/" + name};
  }
  return r;
}

// Leaves out schemaVersion, which the tests put in front because it differs between the buffered
// and inline forms.
const char* kHeaderBoundary =
    "\"artifactType\":\"boundaryEdge\",\"payloadKind\":\"edgeSegments\",\"type\":"
    "\"boundaryEdges\",\"source\":\"post_cleanup_mesh\",\"sourceCoordinateSpace\":"
    "\"post_cleanup_mesh\",\"coordinateSpace\":\"viewer_mesh\",\"renderable\":true,";

TEST(EdgeSegmentArtifacts, BoundaryDocuments) {
  testing::TempDir dir;
  const Mesh mesh = square();
  // The same summary is expected in both forms. Its pointCount is 8 because both ends of the 4
  // segments are added, so a shared vertex counts twice.
  const std::string summary =
      ",\"displaySummary\":{\"schemaVersion\":1,\"displayable\":true,\"defectCount\":4,"
      "\"focusTargets\":[{\"key\":\"boundaryEdge:0\",\"source\":\"boundaryEdge:positions\","
      "\"tone\":\"warning\",\"bounds\":{\"center\":{\"x\":1,\"y\":1,\"z\":0.0617284},\"min\":"
      "{\"x\":0,\"y\":0,\"z\":0},\"max\":{\"x\":2,\"y\":2,\"z\":0.123457},\"size\":{\"x\":2,"
      "\"y\":2,\"z\":0.123457},\"maxSize\":2,\"pointCount\":8}}]}";

  // The count of 24 is in float values: 4 segments of 2 ends with 3 coordinates.
  publishBoundaryEdgeArtifact(mesh, 1, kSquareEdges, request(dir.path(), "boundaryEdge", true));
  EXPECT_EQ(readText(dir.path() / "boundaryEdge.json"),
            std::string("{\"schemaVersion\":2,") + kHeaderBoundary +
                "\"segmentCount\":4,\"meshRef\":\"files/acceptedMesh.json\"" + summary +
                ",\"buffers\":{\"positions\":{\"ref\":\"files/boundaryEdge.positions.f32.bin\","
                "\"componentType\":\"float32\",\"count\":24}},\"cycleCount\":1,\"cycles\":"
                "[{\"start\":0,\"count\":4}]}");
  const float z = 0.1234567f;
  EXPECT_EQ(
      readFloat32s(dir.path() / "boundaryEdge.positions.f32.bin"),
      (std::vector<float>{0, 0, 0, 2, 0, 0, 2, 0, 0, 2, 2, z, 2, 2, z, 0, 2, 0, 0, 2, 0, 0, 0, 0}));

  // A directory of its own lets the file count below show that the inline form writes the document
  // and no position file.
  testing::TempDir inlineDir;
  publishBoundaryEdgeArtifact(mesh, 1, kSquareEdges,
                              request(inlineDir.path(), "boundaryEdge", false));
  EXPECT_EQ(readText(inlineDir.path() / "boundaryEdge.json"),
            std::string("{\"schemaVersion\":1,") + kHeaderBoundary +
                "\"segmentCount\":4,\"meshRef\":\"files/acceptedMesh.json\"" + summary +
                ",\"vertices\":[[0,0,0],[2,0,0],[2,2,0.123457],[0,2,0]],\"indices\":[[0,1],[1,2],"
                "[2,3],[3,0]],\"cycleCount\":1,\"cycles\":[{\"start\":0,\"count\":4}]}");
  EXPECT_EQ(snapshot(inlineDir.path()).size(), 1u);

  // Shared vertices of a degree-3 vertex are listed once in the inline form.
  Mesh star = mesh;
  // Vertex 4 belongs to no face; an edge may still use it, since only the point count limits the
  // index.
  star.points.push_back({5, 5, 5});
  publishBoundaryEdgeArtifact(star, 1, {edge(0, 1), edge(0, 2), edge(1, 3), edge(1, 4)},
                              request(inlineDir.path(), "boundaryEdge", false));
  // Inline vertices are numbered by first use along the walk. The segments 1-0, 0-2, 1-3, 1-4 meet
  // the mesh vertices in the order 1, 0, 2, 3, 4, so mesh vertex 1 becomes index 0 and segment 1-3
  // becomes [0,3].
  const std::string text = readText(inlineDir.path() / "boundaryEdge.json");
  EXPECT_NE(text.find("\"vertices\":[[2,0,0],[0,0,0],[2,2,0.123457],[0,2,0],[5,5,5]],"
                      "\"indices\":[[0,1],[1,2],[0,3],[0,4]],\"cycleCount\":3,\"cycles\":"
                      "[{\"start\":0,\"count\":2},{\"start\":2,\"count\":1},{\"start\":3,"
                      "\"count\":1}]}"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"segmentCount\":4,"), std::string::npos);
}

// The fields of the topology record the writers read.
struct TopologyLike {
  // The value 1 for valid matches the plain state number the other tests pass. A type defined in
  // the test is accepted, so the writers depend on these member names and not on one fixed record
  // type.
  enum class State : std::uint8_t { valid = 1, invalid = 2 } state = State::valid;
  std::vector<std::uint64_t> boundaryEdges;
  std::vector<std::uint64_t> nonManifoldEdges;
};

TEST(EdgeSegmentArtifacts, TakesTheTopologyRecord) {
  testing::TempDir dir;
  TopologyLike topology;
  topology.boundaryEdges = kSquareEdges;
  topology.nonManifoldEdges = {edge(0, 2)};
  publishBoundaryEdgeArtifact(square(), topology, request(dir.path(), "boundaryEdge", true));
  publishNonManifoldEdgeArtifact(square(), topology, request(dir.path(), "nmEdge", true));
  // At 24 bytes a segment, four boundary edges give 96 bytes and one non-manifold edge gives 24,
  // which shows that each writer reads its own list.
  EXPECT_EQ(fs::file_size(dir.path() / "boundaryEdge.positions.f32.bin"), 96u);
  EXPECT_EQ(fs::file_size(dir.path() / "nmEdge.positions.f32.bin"), 24u);
  topology.state = TopologyLike::State::invalid;
  EXPECT_EQ(messageOf([&] {
              publishNonManifoldEdgeArtifact(square(), topology,
                                             request(dir.path(), "nmEdge", true));
            }),
            "non-manifold edge artifact input is unavailable");
}

// An empty edge list is a valid result and not an error: the document is still published, with no
// focus target and no cycles.
TEST(EdgeSegmentArtifacts, NoBoundaryEdges) {
  testing::TempDir dir;
  publishBoundaryEdgeArtifact(square(), 1, {}, request(dir.path(), "boundaryEdge", true));
  EXPECT_EQ(readText(dir.path() / "boundaryEdge.json"),
            std::string("{\"schemaVersion\":2,") + kHeaderBoundary +
                "\"segmentCount\":0,\"meshRef\":\"files/acceptedMesh.json\",\"displaySummary\":"
                "{\"schemaVersion\":1,\"displayable\":false,\"defectCount\":0,"
                "\"missingGeometryReason\":\"geometry_unavailable\",\"focusTargets\":[]},"
                "\"buffers\":{\"positions\":{\"ref\":\"files/boundaryEdge.positions.f32.bin\","
                "\"componentType\":\"float32\",\"count\":0}},\"cycleCount\":0,\"cycles\":[]}");
  // The position file must exist even with no values, because the document still refers to it.
  EXPECT_TRUE(fs::exists(dir.path() / "boundaryEdge.positions.f32.bin"));
  EXPECT_EQ(fs::file_size(dir.path() / "boundaryEdge.positions.f32.bin"), 0u);
}

// Unlike the boundary document, this one has no cycle fields, puts meshRef after the summary and
// uses the danger tone.
TEST(EdgeSegmentArtifacts, NonManifoldDocuments) {
  testing::TempDir dir;
  const Mesh mesh = square();
  const std::vector<std::uint64_t> edges = {edge(0, 2), edge(2, 3)};
  const std::string head =
      "\"artifactType\":\"nmEdge\",\"payloadKind\":\"edgeSegments\",\"type\":\"edges\","
      "\"source\":\"post_cleanup_mesh\",\"sourceCoordinateSpace\":\"post_cleanup_mesh\","
      "\"coordinateSpace\":\"viewer_mesh\",\"renderable\":true,\"segmentCount\":2,"
      "\"displaySummary\":{\"schemaVersion\":1,\"displayable\":true,\"defectCount\":2,"
      "\"focusTargets\":[{\"key\":\"nmEdge:0\",\"source\":\"nmEdge:positions\",\"tone\":"
      "\"danger\",\"bounds\":{\"center\":{\"x\":1,\"y\":1,\"z\":0.0617284},\"min\":{\"x\":0,"
      "\"y\":0,\"z\":0},\"max\":{\"x\":2,\"y\":2,\"z\":0.123457},\"size\":{\"x\":2,\"y\":2,"
      "\"z\":0.123457},\"maxSize\":2,\"pointCount\":4}}]},\"meshRef\":"
      "\"files/acceptedMesh.json\"";

  publishNonManifoldEdgeArtifact(mesh, 1, edges, request(dir.path(), "nmEdge", true));
  EXPECT_EQ(readText(dir.path() / "nmEdge.json"),
            "{\"schemaVersion\":2," + head +
                ",\"buffers\":{\"positions\":{\"ref\":\"files/nmEdge.positions.f32.bin\","
                "\"componentType\":\"float32\",\"count\":12}}}");
  const float z = 0.1234567f;
  EXPECT_EQ(readFloat32s(dir.path() / "nmEdge.positions.f32.bin"),
            (std::vector<float>{0, 0, 0, 2, 2, z, 2, 2, z, 0, 2, 0}));

  // Inline vertices are not shared here: mesh vertex 2 ends the first edge and starts the second,
  // so it is listed twice and the indices simply count up.
  publishNonManifoldEdgeArtifact(mesh, 1, edges, request(dir.path(), "nmEdgeInline", false));
  EXPECT_EQ(readText(dir.path() / "nmEdgeInline.json"),
            "{\"schemaVersion\":1," + head +
                ",\"vertices\":[[0,0,0],[2,2,0.123457],[2,2,0.123457],[0,2,0]],\"indices\":"
                "[[0,1],[2,3]]}");
}

TEST(EdgeSegmentArtifacts, FailuresTouchNothing) {
  enum class Writer { boundary, nonManifold };
  // The fault changes valid inputs in place before the call. Where a case plants two faults, the
  // expected message shows which check comes first.
  struct Case {
    const char* name;
    Writer writer;
    std::function<void(Mesh&, std::uint8_t&, std::vector<std::uint64_t>&, OverlayArtifactRequest&)>
        fault;
    const char* message;
  };
  using E = std::vector<std::uint64_t>;
  using R = OverlayArtifactRequest;
  // The boundary cases fix the order mesh, buffer spec, state, vertex indices, coordinates.
  // Changing that order in the writer changes which message a caller gets for input with several
  // faults.
  const Case cases[] = {
      {"mesh before buffer spec", Writer::boundary,
       [](Mesh& m, std::uint8_t&, E&, R& r) {
         m.faces.clear();
         r.geometry.ref.clear();
       },
       "artifact mesh is empty"},
      {"buffer spec before input", Writer::boundary,
       [](Mesh&, std::uint8_t& s, E&, R& r) {
         r.geometry.ref.clear();
         s = 2;
       },
       "boundary edge positions binary path/ref pair is invalid"},
      {"invalid topology before an invalid vertex", Writer::boundary,
       [](Mesh&, std::uint8_t& s, E& e, R&) {
         // The square has points 0 to 3, so index 4 is the first one out of range.
         s = 2;
         e.push_back(edge(3, 4));
       },
       "boundary edge artifact input is unavailable"},
      {"unavailable topology", Writer::boundary, [](Mesh&, std::uint8_t& s, E&, R&) { s = 3; },
       "boundary edge artifact input is unavailable"},
      {"empty meshRef", Writer::boundary, [](Mesh&, std::uint8_t&, E&, R& r) { r.meshRef.clear(); },
       "boundary edge artifact input is unavailable"},
      {"empty path", Writer::boundary, [](Mesh&, std::uint8_t&, E&, R& r) { r.path.clear(); },
       "boundary edge artifact input is unavailable"},
      {"vertex equal to the point count", Writer::boundary,
       [](Mesh&, std::uint8_t&, E& e, R&) { e.push_back(edge(3, 4)); },
       "boundary edge references an invalid display vertex"},
      {"equal vertices", Writer::boundary, [](Mesh&, std::uint8_t&, E& e, R&) { e = {edge(1, 1)}; },
       "boundary edge references an invalid display vertex"},
      {"vertices checked before any coordinate", Writer::boundary,
       [](Mesh& m, std::uint8_t&, E& e, R&) {
         m.points[0].x = 1e39;
         e.push_back(edge(3, 4));
       },
       "boundary edge references an invalid display vertex"},
      {"coordinate beyond float32 on an edge", Writer::boundary,
       [](Mesh& m, std::uint8_t&, E&, R&) { m.points[2].y = 1e39; },
       "artifact float32 value is non-finite or overflows"},
      {"nm: buffer spec", Writer::nonManifold,
       [](Mesh&, std::uint8_t&, E&, R& r) { r.geometry.path.clear(); },
       "non-manifold edge positions binary path/ref pair is invalid"},
      {"nm: invalid topology", Writer::nonManifold, [](Mesh&, std::uint8_t& s, E&, R&) { s = 0; },
       "non-manifold edge artifact input is unavailable"},
      {"nm: vertex equal to the point count", Writer::nonManifold,
       [](Mesh&, std::uint8_t&, E& e, R&) { e.push_back(edge(1, 4)); },
       "non-manifold edge references an invalid display vertex"},
      {"nm: equal vertices", Writer::nonManifold,
       [](Mesh&, std::uint8_t&, E& e, R&) { e.push_back(edge(2, 2)); },
       "non-manifold edge references an invalid display vertex"},
      {"nm: edges checked one by one with their coordinates", Writer::nonManifold,
       [](Mesh& m, std::uint8_t&, E& e, R&) {
         // The bad coordinate is on edge(0, 2), which comes before the bad edge(3, 4), so the
         // coordinate error wins. The boundary writer reports the vertex in the same situation
         // because it checks the indices of the whole list first.
         m.points[0].z = 1e39;
         e.push_back(edge(3, 4));
       },
       "artifact float32 value is non-finite or overflows"},
  };
  testing::TempDir dir;
  // An earlier publication stays as it was through every failure.
  publishBoundaryEdgeArtifact(square(), 1, kSquareEdges, request(dir.path(), "boundaryEdge", true));
  publishNonManifoldEdgeArtifact(square(), 1, {edge(0, 2)}, request(dir.path(), "nmEdge", true));
  const auto before = snapshot(dir.path());
  // Two documents and their two position files; a smaller number would weaken the comparisons in
  // the loop.
  ASSERT_EQ(before.size(), 4u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Inputs are rebuilt for each case, since the fault changes them and must not carry over to
    // the next one.
    Mesh mesh = square();
    std::uint8_t state = 1;
    const bool nm = c.writer == Writer::nonManifold;
    std::vector<std::uint64_t> edges = nm ? std::vector<std::uint64_t>{edge(0, 2)} : kSquareEdges;
    // Targets the files published above, so a writer that failed only after replacing one of them
    // would change the snapshot.
    OverlayArtifactRequest r = request(dir.path(), nm ? "nmEdge" : "boundaryEdge", true);
    c.fault(mesh, state, edges, r);
    EXPECT_EQ(messageOf([&] {
                if (nm) {
                  publishNonManifoldEdgeArtifact(mesh, state, edges, r);
                } else {
                  publishBoundaryEdgeArtifact(mesh, state, edges, r);
                }
              }),
              c.message);
    EXPECT_EQ(snapshot(dir.path()), before);
  }

  // A huge coordinate on a vertex no defect edge touches is not this writer's concern.
  Mesh mesh = square();
  mesh.points.push_back({1e39, 0, 0});
  EXPECT_NO_THROW(publishBoundaryEdgeArtifact(mesh, 1, kSquareEdges,
                                              request(dir.path(), "boundaryEdge", true)));
}

// A chain of n boundary edges (k, k + 1): one walk, a small document, 24 bytes per segment.
Mesh chainMesh(std::size_t n, std::vector<std::uint64_t>& edges) {
  Mesh m;
  m.points.resize(n + 1);
  for (std::size_t k = 0; k <= n; ++k) m.points[k] = {static_cast<double>(k), 0, 0};
  // One face is enough to keep the mesh from being refused as empty; it uses points 0 to 2, so n
  // must be at least 2.
  m.faces = {{0, 1, 2}};
  edges.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    edges[k] = edge(static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(k + 1));
  }
  return m;
}

TEST(EdgeSegmentArtifacts, OversizedPositionsWriteNothing) {
  std::vector<std::uint64_t> edges;
  // Two ends with three coordinates make 6 values a segment, so 1,398,102 segments need 8,388,612
  // values, just over the 8,388,608 that the size limit test accepts.
  const Mesh over = chainMesh(1398102, edges);  // 33,554,448 bytes of positions
  testing::TempDir dir;
  EXPECT_THROW(
      publishBoundaryEdgeArtifact(over, 1, edges, request(dir.path(), "boundaryEdge", true)),
      ArtifactTooLargeError);
  // An empty directory also rules out a staging file left behind by the refused publication.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // Inline, the same segments make a document over its limit.
  EXPECT_THROW(
      publishBoundaryEdgeArtifact(over, 1, edges, request(dir.path(), "boundaryEdge", false)),
      ArtifactTooLargeError);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(messageOf([&] {
              publishNonManifoldEdgeArtifact(over, 1, edges, request(dir.path(), "nmEdge", true));
            }),
            "artifact_too_large");
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // One segment fewer needs 8,388,606 values, or 33,554,424 bytes, which fits. The last point of
  // the mesh is then simply unused.
  edges.pop_back();
  publishBoundaryEdgeArtifact(over, 1, edges, request(dir.path(), "boundaryEdge", true));
  EXPECT_EQ(fs::file_size(dir.path() / "boundaryEdge.positions.f32.bin"), 33554424u);
}

}  // namespace
}  // namespace veltis
