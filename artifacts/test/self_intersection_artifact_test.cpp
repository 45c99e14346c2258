/*
 * Publishes sets of intersecting face pairs and checks the JSON document and the optional vertex
 * buffer. fan() and exactPairs() supply a small mesh and a consistent input, and request() chooses
 * between inline and buffered vertices. The writer gathers the corners of the listed faces into
 * one vertex table and describes each pair by positions in that table. The tests cover both
 * layouts, an empty result, a scan that stopped early, and inputs that must be refused without
 * changing the directory.
 */
#include "artifacts/self_intersection_artifact.h"

#include <gtest/gtest.h>

#include <limits>

#include "artifacts/test/face_writer_test_support.h"
#include "testing/temp_dir.h"

namespace veltis {
namespace {

using face_writer_test::messageOf;
using face_writer_test::pathIn;
using face_writer_test::readFloat32s;
using face_writer_test::readText;
using face_writer_test::separateTriangles;
using face_writer_test::snapshot;
namespace fs = std::filesystem;

// Packs face B into the high 32 bits and face A into the low 32. pair(2, 0) is 2, while pair(0, 1)
// is 4294967296, so the order of the arguments matters. Widening before the shift is needed
// because shifting a 32-bit value by 32 is undefined.
std::uint64_t pair(std::uint32_t faceA, std::uint32_t faceB) {
  return (static_cast<std::uint64_t>(faceB) << 32) | faceA;
}

// Three faces around shared vertices, so pairs that share a face share table vertices.
Mesh fan() {
  Mesh m;
  // The coordinates are exact in float32, so the buffer can be compared for equality.
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.5, 0.5, 1}};
  m.faces = {{0, 1, 2}, {1, 3, 2}, {4, 0, 3}};
  return m;
}

SelfIntersectionPairsInput exactPairs(std::vector<std::uint64_t> pairs) {
  SelfIntersectionPairsInput in;
  // The count is taken before the vector is moved away in the next step; afterwards the size could
  // no longer be relied on.
  in.totalPairCount = static_cast<std::uint32_t>(pairs.size());
  in.pairs = std::move(pairs);
  in.limit = 5001;
  // An exact result requires a total equal to the number of pairs, no ambiguous pairs and no
  // truncation. The other fields keep their defaults, which meet this.
  in.exact = 1;
  return in;
}

OverlayArtifactRequest request(const fs::path& dir, bool buffered) {
  OverlayArtifactRequest r;
  r.path = pathIn(dir, "selfIntersectionFace.json");
  r.meshRef = "files/acceptedMesh.json";
  // An empty geometry pair makes the writer put the vertices into the document.
  if (buffered) {
    r.geometry = {pathIn(dir, "selfIntersectionFace.vertices.f32.bin"),
                  "files/selfIntersectionFace.vertices.f32.bin"};
  }
  return r;
}

// Unlike the counts and pairs that follow, this fragment has no leading comma but ends with one,
// so the text before it must supply the comma after schemaVersion.
const char* kHead =
    "\"artifactType\":\"selfIntersectionFace\",\"payloadKind\":\"faceSet\",\"type\":"
    "\"selfIntersectionFaces\",\"source\":\"post_cleanup_mesh\",\"sourceCoordinateSpace\":"
    "\"post_cleanup_mesh\",\"coordinateSpace\":\"viewer_mesh\",\"meshRef\":"
    "\"files/acceptedMesh.json\",";

TEST(SelfIntersectionArtifact, Documents) {
  testing::TempDir dir;
  // Faces 2 and 1 each intersect face 0: face 0's corners are listed once and named alike.
  const SelfIntersectionPairsInput in = exactPairs({pair(2, 0), pair(1, 0)});
  // Two pairs still make one defect with a single focus target. Its bounds enclose the whole
  // vertex table: min (0,0,0) and max (1,1,1) give a center of 0.5 on each axis.
  const std::string counts =
      "\"totalPairCount\":2,\"totalPairCountExact\":true,\"totalPairCountLowerBound\":2,"
      "\"ambiguousPairCountLowerBound\":0,\"collectionLimit\":5001,\"exportedPairCount\":2,"
      "\"scanTruncated\":false,\"truncated\":false,\"vertexCount\":5,\"displaySummary\":"
      "{\"schemaVersion\":1,\"displayable\":true,\"defectCount\":1,\"focusTargets\":[{\"key\":"
      "\"selfIntersectionFace:0\",\"source\":\"selfIntersectionFace:vertices\",\"tone\":"
      "\"danger\",\"bounds\":{\"center\":{\"x\":0.5,\"y\":0.5,\"z\":0.5},\"min\":{\"x\":0,\"y\":0,"
      "\"z\":0},\"max\":{\"x\":1,\"y\":1,\"z\":1},\"size\":{\"x\":1,\"y\":1,\"z\":1},\"maxSize\":1,"
      "\"pointCount\":5}}]}";
  // faceA and faceB hold table positions, not mesh vertices. Pair (2, 0) comes first, so face 2's
  // corners 4, 0, 3 become entries 0, 1, 2. Face 0's corners 0, 1, 2 then reuse entry 1 and add 3
  // and 4, giving [1,3,4]. Face 1's corners 1, 3, 2 are all known by then and become [3,2,4].
  const std::string pairs =
      ",\"pairs\":[{\"faceAId\":2,\"faceBId\":0,\"faceA\":[0,1,2],\"faceB\":[1,3,4]},"
      "{\"faceAId\":1,\"faceBId\":0,\"faceA\":[3,2,4],\"faceB\":[1,3,4]}]}";

  publishSelfIntersectionArtifact(fan(), in, request(dir.path(), false));
  EXPECT_EQ(readText(dir.path() / "selfIntersectionFace.json"),
            std::string("{\"schemaVersion\":2,") + kHead + counts +
                ",\"vertices\":[[0.5,0.5,1],[0,0,0],[1,1,0],[1,0,0],[0,1,0]]" + pairs);

  // Publishes over the inline document in the same directory. Only the vertices move to the
  // buffer, the pairs stay in the JSON, and count is 5 vertices x 3 = 15 floats.
  publishSelfIntersectionArtifact(fan(), in, request(dir.path(), true));
  EXPECT_EQ(readText(dir.path() / "selfIntersectionFace.json"),
            std::string("{\"schemaVersion\":3,") + kHead + counts +
                ",\"buffers\":{\"vertices\":{\"ref\":\"files/selfIntersectionFace.vertices.f32.bin"
                "\",\"componentType\":\"float32\",\"count\":15}}" +
                pairs);
  EXPECT_EQ(readFloat32s(dir.path() / "selfIntersectionFace.vertices.f32.bin"),
            (std::vector<float>{0.5f, 0.5f, 1, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1, 0}));
}

TEST(SelfIntersectionArtifact, NoPairs) {
  testing::TempDir dir;
  // No pairs is a valid result and not an error: the document is still written, marked as not
  // displayable, with an empty focus list.
  publishSelfIntersectionArtifact(fan(), exactPairs({}), request(dir.path(), true));
  EXPECT_EQ(readText(dir.path() / "selfIntersectionFace.json"),
            std::string("{\"schemaVersion\":3,") + kHead +
                "\"totalPairCount\":0,\"totalPairCountExact\":true,\"totalPairCountLowerBound\":0,"
                "\"ambiguousPairCountLowerBound\":0,\"collectionLimit\":5001,"
                "\"exportedPairCount\":0,\"scanTruncated\":false,\"truncated\":false,"
                "\"vertexCount\":0,\"displaySummary\":{\"schemaVersion\":1,\"displayable\":false,"
                "\"defectCount\":0,\"missingGeometryReason\":\"geometry_unavailable\","
                "\"focusTargets\":[]},\"buffers\":{\"vertices\":{\"ref\":"
                "\"files/selfIntersectionFace.vertices.f32.bin\",\"componentType\":\"float32\","
                "\"count\":0}},\"pairs\":[]}");
  // The buffer file must exist even with nothing in it, because the document refers to it.
  EXPECT_EQ(fs::file_size(dir.path() / "selfIntersectionFace.vertices.f32.bin"), 0u);
}

TEST(SelfIntersectionArtifact, TruncatedScanIsALowerBound) {
  testing::TempDir dir;
  SelfIntersectionPairsInput in;
  // The same pair 5000 times adds no vertices after the first, so vertexCount stays at 6. Point 1
  // and point 3 of this mesh both lie at (1, 0, 0) and are still counted apart, so sharing goes by
  // vertex index and not by position.
  in.pairs.assign(5000, pair(0, 1));
  // An inexact total may exceed the number of pairs kept, here 5001 against 5000. It may not fall
  // below it.
  in.totalPairCount = 5001;
  in.ambiguousPairCount = 2;
  in.limit = 5001;
  in.truncated = 1;
  in.exact = 0;
  publishSelfIntersectionArtifact(separateTriangles(2), in, request(dir.path(), true));
  const std::string text = readText(dir.path() / "selfIntersectionFace.json");
  EXPECT_NE(text.find("\"totalPairCount\":5001,\"totalPairCountExact\":false,"
                      "\"totalPairCountLowerBound\":5001,\"ambiguousPairCountLowerBound\":2,"
                      "\"collectionLimit\":5001,\"exportedPairCount\":5000,\"scanTruncated\":true,"
                      "\"truncated\":true,\"vertexCount\":6,"),
            std::string::npos)
      << text.substr(0, 600);
}

// Cases with two faults fix the order of the checks: mesh, buffer pair, consistency of the counts,
// and then the pairs one by one.
TEST(SelfIntersectionArtifact, FailuresTouchNothing) {
  using In = SelfIntersectionPairsInput;
  using R = OverlayArtifactRequest;
  struct Case {
    const char* name;
    std::function<void(Mesh&, In&, R&)> fault;
    const char* message;
  };
  const Case cases[] = {
      {"mesh before buffer spec",
       [](Mesh& m, In&, R& r) {
         // The faces still refer to the removed points, yet the mesh is reported as empty and not
         // as having bad indices.
         m.points.clear();
         r.geometry.path.clear();
       },
       "artifact mesh is empty"},
      {"buffer spec before consistency",
       [](Mesh&, In& in, R& r) {
         r.geometry.path.clear();
         in.totalPairCount = 0;
       },
       "self-intersection vertices binary path/ref pair is invalid"},
      {"empty path", [](Mesh&, In&, R& r) { r.path.clear(); },
       "self-intersection artifact input is inconsistent"},
      {"empty meshRef", [](Mesh&, In&, R& r) { r.meshRef.clear(); },
       "self-intersection artifact input is inconsistent"},
      {"total below the kept pairs, inexact",
       [](Mesh&, In& in, R&) {
         // exact is switched off so that the total of 1 for two pairs is wrong in itself and not
         // merely unequal to an exact count.
         in.exact = 0;
         in.totalPairCount = 1;
       },
       "self-intersection artifact input is inconsistent"},
      {"exact with an ambiguous pair", [](Mesh&, In& in, R&) { in.ambiguousPairCount = 1; },
       "self-intersection artifact input is inconsistent"},
      {"exact and truncated", [](Mesh&, In& in, R&) { in.truncated = 1; },
       "self-intersection artifact input is inconsistent"},
      {"exact with a larger total", [](Mesh&, In& in, R&) { in.totalPairCount = 3; },
       "self-intersection artifact input is inconsistent"},
      {"consistency before faces",
       [](Mesh&, In& in, R&) {
         // Face 3 is one past the last face of the fan, but it is not reported because the counts
         // are checked before the pairs.
         in.truncated = 1;
         in.pairs[0] = pair(0, 3);
       },
       "self-intersection artifact input is inconsistent"},
      {"face A equal to the face count", [](Mesh&, In& in, R&) { in.pairs[1] = pair(3, 0); },
       "self-intersection pair references an invalid face"},
      {"face B equal to the face count", [](Mesh&, In& in, R&) { in.pairs[0] = pair(2, 3); },
       "self-intersection pair references an invalid face"},
      {"coordinate beyond float32", [](Mesh& m, In&, R&) { m.points[3].x = 1e39; },
       "artifact float32 value is non-finite or overflows"},
      {"an earlier pair's coordinate before a later bad face",
       [](Mesh& m, In& in, R&) {
         // Point 4 belongs to face 2 in the first pair, and the invalid face 7 is in the second.
         // The coordinate error must win, so each pair's vertices are converted before the next
         // pair is looked at.
         m.points[4].z = -1e39;
         in.pairs[1] = pair(1, 7);
       },
       "artifact float32 value is non-finite or overflows"},
  };
  testing::TempDir dir;
  // The baseline holds another pair than the cases use, so output written by a failing publish
  // would show up in the comparison.
  publishSelfIntersectionArtifact(fan(), exactPairs({pair(0, 1)}), request(dir.path(), true));
  const auto before = snapshot(dir.path());
  ASSERT_EQ(before.size(), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh mesh = fan();
    In in = exactPairs({pair(2, 0), pair(1, 0)});
    R r = request(dir.path(), true);
    c.fault(mesh, in, r);
    EXPECT_EQ(messageOf([&] { publishSelfIntersectionArtifact(mesh, in, r); }), c.message);
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

}  // namespace
}  // namespace veltis
