/*
 * Publishes face-index artifacts into a temporary directory and checks the JSON documents and
 * binary arrays that come out. request() turns three switches into a publish request, and the
 * tests vary it to cover inline and buffered data, with and without a separate reference mesh.
 * Values go in by metric face and come out by display face, with the ordinal map linking the two.
 * The failure tests need a publish that throws to leave the directory as it was. They expect a
 * permutation error, so the map validation behind them must check more than counts.
 */
#include "artifacts/face_index_artifact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "artifacts/test/face_writer_test_support.h"
#include "testing/temp_dir.h"

namespace veltis {
namespace {

using face_writer_test::messageOf;
using face_writer_test::pathIn;
using face_writer_test::readFloat32s;
using face_writer_test::readText;
using face_writer_test::readUint32s;
using face_writer_test::separateTriangles;
using face_writer_test::snapshot;
namespace fs = std::filesystem;

// Both identities have the same first number and differ in the second. The tests pass the same
// pair that identity() stores in the map, because a map whose identities differ from the ones
// passed is refused as stale.
const MeshIdentity kDisplay{6, 20};
const MeshIdentity kMetric{6, 21};

// Display face i shows metric face i, so published values keep their input order. Tests that need
// another order change the ordinals afterwards.
FaceOrdinalMap identity(std::size_t n) {
  FaceOrdinalMap map{kDisplay, kMetric, std::vector<std::int64_t>(n)};
  std::iota(map.ordinals.begin(), map.ordinals.end(), 0);
  return map;
}

// referenceBuffer makes sense only together with reference, because buffered positions without a
// reference mesh are refused. Parts that are not switched on stay empty, and the writer then puts
// that data inline or leaves the reference out.
FaceIndexArtifactRequest request(const fs::path& dir, bool reference, bool referenceBuffer,
                                 bool valuesBuffer) {
  FaceIndexArtifactRequest r;
  r.path = pathIn(dir, "shellComponentIndex.json");
  r.artifactType = "shellComponentIndex";
  r.source = "post_cleanup_mesh";
  r.available = true;
  if (reference) {
    // meshRef is the text written into the index document, while referenceMeshPath is where the
    // mesh document lands on disk. Both must be set or both left empty.
    r.meshRef = "files/acceptedMesh.json";
    r.referenceMeshPath = pathIn(dir, "acceptedMesh.json");
  }
  if (referenceBuffer) {
    // The disk path comes first and the ref shown in the document second. A half-filled pair is an
    // error and does not mean inline data.
    r.referencePositions = {pathIn(dir, "acceptedMesh.positions.f32.bin"),
                            "files/acceptedMesh.positions.f32.bin"};
  }
  if (valuesBuffer) {
    r.faceValues = {pathIn(dir, "shellComponentIndex.faceValues.u32.bin"),
                    "files/shellComponentIndex.faceValues.u32.bin"};
  }
  return r;
}

// Starts with a comma and ends without one, so it can follow the schemaVersion number directly and
// the next fragment brings its own comma.
const char* kCommon =
    ",\"artifactType\":\"shellComponentIndex\",\"payloadKind\":\"meshFaceScalars\",\"source\":"
    "\"post_cleanup_mesh\",\"sourceCoordinateSpace\":\"post_cleanup_mesh\",\"coordinateSpace\":"
    "\"viewer_mesh\"";
// Corners of separateTriangles(2), nine numbers per face. Face 1 is face 0 moved by one along x.
const char* kPositions = ",\"positions\":[0,0,0,1,0,0,0,1,0,1,0,0,2,0,0,1,1,0]";
// count is in elements, not bytes: two faces give 2, which takes 8 bytes in the file.
const char* kBuffers =
    ",\"buffers\":{\"faceValues\":{\"ref\":\"files/shellComponentIndex.faceValues.u32.bin\","
    "\"componentType\":\"uint32\",\"count\":2}}";

// The index document has schemaVersion 4 when its values are in a buffer, with or without a
// reference mesh. With inline values it is 3 with a reference mesh and 2 without. The reference
// document is numbered separately: 2 for buffered positions, 1 for inline ones. Whole texts are
// compared in the first four blocks, so member order and spacing count too.
TEST(FaceIndexArtifact, Documents) {
  const Mesh mesh = separateTriangles(2);
  const std::vector<std::uint32_t> values = {7, 9};
  {
    SCOPED_TRACE("reference mesh and buffer");
    testing::TempDir dir;
    publishFaceIndexArtifact(mesh, mesh, kDisplay, kMetric, identity(2), values,
                             request(dir.path(), true, true, true));
    EXPECT_EQ(readText(dir.path() / "shellComponentIndex.json"),
              std::string("{\"schemaVersion\":4") + kCommon +
                  ",\"meshRef\":\"files/acceptedMesh.json\"" + kBuffers + "}");
    EXPECT_EQ(readText(dir.path() / "acceptedMesh.json"),
              "{\"schemaVersion\":2,\"artifactType\":\"acceptedMesh\",\"payloadKind\":"
              "\"triangleMesh\",\"source\":\"post_cleanup_mesh\",\"sourceCoordinateSpace\":"
              "\"post_cleanup_mesh\",\"coordinateSpace\":\"viewer_mesh\",\"buffers\":{"
              "\"positions\":{\"ref\":\"files/acceptedMesh.positions.f32.bin\",\"componentType\":"
              "\"float32\",\"count\":18}}}");
    EXPECT_EQ(readFloat32s(dir.path() / "acceptedMesh.positions.f32.bin"),
              (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 2, 0, 0, 1, 1, 0}));
    EXPECT_EQ(readUint32s(dir.path() / "shellComponentIndex.faceValues.u32.bin"), values);
    // Two documents and two buffers. Counting the files also catches a temporary file left behind.
    EXPECT_EQ(snapshot(dir.path()).size(), 4u);
  }
  {
    SCOPED_TRACE("reference mesh with inline positions, values inline");
    testing::TempDir dir;
    publishFaceIndexArtifact(mesh, mesh, kDisplay, kMetric, identity(2), values,
                             request(dir.path(), true, false, false));
    EXPECT_EQ(readText(dir.path() / "shellComponentIndex.json"),
              std::string("{\"schemaVersion\":3") + kCommon +
                  ",\"meshRef\":\"files/acceptedMesh.json\",\"faceValues\":[7,9]}");
    EXPECT_EQ(readText(dir.path() / "acceptedMesh.json"),
              std::string("{\"schemaVersion\":1,\"artifactType\":\"acceptedMesh\","
                          "\"payloadKind\":\"triangleMesh\",\"source\":\"post_cleanup_mesh\","
                          "\"sourceCoordinateSpace\":\"post_cleanup_mesh\",\"coordinateSpace\":"
                          "\"viewer_mesh\"") +
                  kPositions + "}");
    EXPECT_EQ(snapshot(dir.path()).size(), 2u);
  }
  {
    SCOPED_TRACE("buffer, no reference mesh");
    testing::TempDir dir;
    publishFaceIndexArtifact(mesh, mesh, kDisplay, kMetric, identity(2), values,
                             request(dir.path(), false, false, true));
    // Without a reference mesh the index document has to carry the positions itself, after the
    // buffers member.
    EXPECT_EQ(readText(dir.path() / "shellComponentIndex.json"),
              std::string("{\"schemaVersion\":4") + kCommon + kBuffers + kPositions + "}");
    EXPECT_EQ(snapshot(dir.path()).size(), 2u);
  }
  {
    SCOPED_TRACE("neither");
    testing::TempDir dir;
    publishFaceIndexArtifact(mesh, mesh, kDisplay, kMetric, identity(2), values,
                             request(dir.path(), false, false, false));
    EXPECT_EQ(
        readText(dir.path() / "shellComponentIndex.json"),
        std::string("{\"schemaVersion\":2") + kCommon + kPositions + ",\"faceValues\":[7,9]}");
    EXPECT_EQ(snapshot(dir.path()).size(), 1u);
  }
  {
    SCOPED_TRACE("an analysis-mesh index takes the analysisMesh reference");
    testing::TempDir dir;
    // Type and source change together, because volumeIndex with the accepted source is refused.
    // The file name still comes from the request, so acceptedMesh.json holds a document of type
    // analysisMesh.
    FaceIndexArtifactRequest r = request(dir.path(), true, false, true);
    r.artifactType = "volumeIndex";
    r.source = "analysis_mesh";
    publishFaceIndexArtifact(mesh, mesh, kDisplay, kMetric, identity(2), values, r);
    const std::string reference = readText(dir.path() / "acceptedMesh.json");
    const std::string head =
        "{\"schemaVersion\":1,\"artifactType\":\"analysisMesh\",\"payloadKind\":"
        "\"triangleMesh\",\"source\":\"analysis_mesh\",\"sourceCoordinateSpace\":";
    EXPECT_EQ(reference.substr(0, head.size()), head);
  }
}

TEST(FaceIndexArtifact, PermutedDisplayMesh) {
  const std::size_t n = 33;
  const Mesh metric = separateTriangles(n);
  FaceOrdinalMap map = identity(n);
  std::mt19937 random(11);
  // The seed is fixed, but std::shuffle may produce another order with another standard library,
  // so the expected values have to be derived from the map and cannot be literals.
  std::shuffle(map.ordinals.begin(), map.ordinals.end(), random);
  Mesh display = metric;
  std::vector<std::uint32_t> values(n);
  std::vector<std::uint32_t> want(n);
  // All values differ, so one that lands on the wrong face cannot go unnoticed: metric face 4
  // holds 512 and face 5 holds 515.
  for (std::size_t f = 0; f < n; ++f) values[f] = static_cast<std::uint32_t>(500 + 3 * f);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t f = static_cast<std::size_t>(map.ordinals[i]);
    // Only the face list is reordered; the points stay in place, so the corner indices remain
    // valid. If ordinals[0] is 4, display face 0 is metric face 4 and want[0] is 512.
    display.faces[i] = metric.faces[f];
    want[i] = values[f];
  }
  testing::TempDir dir;
  publishFaceIndexArtifact(display, metric, kDisplay, kMetric, map, values,
                           request(dir.path(), true, true, true));
  EXPECT_EQ(readUint32s(dir.path() / "shellComponentIndex.faceValues.u32.bin"), want);

  publishFaceIndexArtifact(display, metric, kDisplay, kMetric, map, values,
                           request(dir.path(), true, true, false));
  std::ostringstream list;
  writeUint32List(list, want);
  const std::string text = readText(dir.path() / "shellComponentIndex.json");
  // The closing brace in the searched text requires faceValues to be the last member.
  // writeUint32List formats the expected list, so this check is about order and placement.
  EXPECT_NE(text.find(",\"faceValues\":[" + list.str() + "]}"), std::string::npos) << text;
}

// Some cases plant two faults, and the message must be that of the one checked first. Together
// they fix the order: meshes, map, availability, type and source contract, then the buffer pairs
// with reference positions before face values.
TEST(FaceIndexArtifact, FailuresTouchNothing) {
  using R = FaceIndexArtifactRequest;
  struct Case {
    const char* name;
    std::function<void(Mesh&, FaceOrdinalMap&, std::vector<std::uint32_t>&, R&)> fault;
    const char* message;
  };
  using V = std::vector<std::uint32_t>;
  using M = FaceOrdinalMap;
  const Case cases[] = {
      {"map before availability",
       [](Mesh&, M& m, V&, R& r) {
         // 9 is in range for ten faces but is already the ordinal of face 9, so it now occurs
         // twice and 0 is missing.
         m.ordinals[0] = 9;
         r.available = false;
       },
       "artifact face ordinal map is not a permutation"},
      {"mesh before the map",
       [](Mesh& d, M& m, V&, R&) {
         // Ten separate triangles have points 0 to 29, so 99 is out of range. The emptied map
         // would give a count error if it were looked at first.
         d.faces[0].a = 99;
         m.ordinals.clear();
       },
       "artifact mesh face index out of range"},
      {"unavailable before the type",
       [](Mesh&, M&, V&, R& r) {
         r.available = false;
         r.artifactType = "x";
       },
       "face-index artifact is unavailable"},
      {"type in another case", [](Mesh&, M&, V&, R& r) { r.artifactType = "ShellComponentIndex"; },
       "unsupported face-index artifact type"},
      {"shell index with the analysis source",
       [](Mesh&, M&, V&, R& r) { r.source = "analysis_mesh"; },
       "face-index artifact source contract is invalid"},
      {"volume index with the accepted source",
       [](Mesh&, M&, V&, R& r) { r.artifactType = "volumeIndex"; },
       "face-index artifact source contract is invalid"},
      {"empty path before buffer specs",
       [](Mesh&, M&, V&, R& r) {
         r.path.clear();
         r.faceValues.ref.clear();
       },
       "face-index artifact source contract is invalid"},
      {"reference positions spec first",
       [](Mesh&, M&, V&, R& r) {
         r.referencePositions.ref.clear();
         r.faceValues.path.clear();
       },
       "reference positions binary path/ref pair is invalid"},
      {"face values spec", [](Mesh&, M&, V&, R& r) { r.faceValues.path.clear(); },
       "face values binary path/ref pair is invalid"},
      {"meshRef without a reference path",
       [](Mesh&, M&, V&, R& r) {
         // The positions pair is dropped as well, which leaves the unpaired meshRef as the single
         // fault.
         r.referenceMeshPath.clear();
         r.referencePositions = {};
       },
       "face-index artifact meshRef/reference path pair is invalid"},
      {"reference path without a meshRef", [](Mesh&, M&, V&, R& r) { r.meshRef.clear(); },
       "face-index artifact meshRef/reference path pair is invalid"},
      {"reference positions without a reference mesh",
       [](Mesh&, M&, V&, R& r) {
         // With both halves empty the meshRef/path pair is consistent again, so the check on
         // buffered positions is the one reached.
         r.referenceMeshPath.clear();
         r.meshRef.clear();
       },
       "face-index reference positions require an external reference mesh"},
      {"12 values for 10 metric faces", [](Mesh&, M&, V& v, R&) { v.resize(12); },
       "face-index value count does not match metric mesh"},
      {"inline display coordinate beyond float32",
       [](Mesh& d, M&, V&, R& r) {
         // 1e39 is finite as a double but above the float32 maximum of about 3.4e38. Point 7 is a
         // corner of face 2, and without a reference mesh its position goes into the index
         // document.
         d.points[7].z = 1e39;
         r.referenceMeshPath.clear();
         r.meshRef.clear();
         r.referencePositions = {};
       },
       "artifact float32 value is non-finite or overflows"},
      {"reference buffer coordinate beyond float32, rolled back",
       [](Mesh& d, M&, V&, R&) { d.points[7].z = 1e39; },
       "artifact float32 value is non-finite or overflows"},
      {"inline reference coordinate beyond float32",
       [](Mesh& d, M&, V&, R& r) {
         d.points[7].z = 1e39;
         r.referencePositions = {};
       },
       "artifact float32 value is non-finite or overflows"},
  };
  testing::TempDir dir;
  const Mesh metric = separateTriangles(10);
  // The baseline values are 1 and the cases publish 2, so a rewritten values file would differ
  // from the snapshot even with the same name and size.
  publishFaceIndexArtifact(metric, metric, kDisplay, kMetric, identity(10), V(10, 1),
                           request(dir.path(), true, true, true));
  const auto before = snapshot(dir.path());
  ASSERT_EQ(before.size(), 4u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh display = metric;
    FaceOrdinalMap map = identity(10);
    V values(10, 2);
    R r = request(dir.path(), true, true, true);
    c.fault(display, map, values, r);
    EXPECT_EQ(messageOf([&] {
                publishFaceIndexArtifact(display, metric, kDisplay, kMetric, map, values, r);
              }),
              c.message);
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// n faces over n + 2 points.
Mesh strip(std::size_t n) {
  // Neighbouring faces share two points, which keeps a mesh of nearly a million faces small. The
  // points zigzag between y = 0 and y = 1: point 5 is at (2, 1), and face 5 uses points 5, 6 and
  // 7.
  Mesh m;
  m.points.resize(n + 2);
  for (std::size_t i = 0; i < n + 2; ++i) {
    m.points[i] = {static_cast<double>(i / 2), static_cast<double>(i % 2), 0};
  }
  m.faces.resize(n);
  for (std::size_t i = 0; i < n; ++i) m.faces[i] = {i, i + 1, i + 2};
  return m;
}

TEST(FaceIndexArtifact, OversizedReferencePositionsWriteNothing) {
  // Positions are written per corner even where points are shared: 3 corners x 3 floats x 4 bytes
  // = 36 bytes a face. This count passes 32 MiB (33,554,432 bytes) by 16.
  const Mesh over = strip(932068);  // 33,554,448 bytes of reference positions
  testing::TempDir dir;
  EXPECT_THROW(publishFaceIndexArtifact(over, over, kDisplay, kMetric, identity(over.faces.size()),
                                        std::vector<std::uint32_t>(over.faces.size(), 1),
                                        request(dir.path(), true, true, true)),
               ArtifactTooLargeError);
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // One face fewer gives 932,067 x 36 = 33,554,412 bytes, 20 below 32 MiB, and has to publish. The
  // two meshes enclose the limit from both sides.
  const Mesh fits = strip(932067);
  publishFaceIndexArtifact(fits, fits, kDisplay, kMetric, identity(fits.faces.size()),
                           std::vector<std::uint32_t>(fits.faces.size(), 1),
                           request(dir.path(), true, true, true));
  EXPECT_EQ(fs::file_size(dir.path() / "acceptedMesh.positions.f32.bin"), 33554412u);
}

}  // namespace
}  // namespace veltis
