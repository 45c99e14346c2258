// The record operations, the manufacturing edge artifacts, the file check and the size rule of
// the artifact collection.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "artifacts/artifact_files.h"
#include "report/edge_feature_artifacts.h"
#include "report/mesh_artifacts.h"
#include "report/test/artifact_test_support.h"
#include "testing/file_bytes.h"
#include "testing/mesh_fixtures.h"

namespace veltis::artifact_test {
namespace {

using manifest_test::loadedCubeRun;
using manifest_test::okAnalyseRun;
using manifest_test::okVolumeRun;

// Each operation changes a fixed set of fields and leaves the others alone. One record goes
// through creation, setComputed, markFailed and setStatus in turn, and is checked against what the
// step before left behind.
TEST(ArtifactRecords, OperationsTouchOnlyTheirFields) {
  ArtifactRecord record = newArtifactRecord("undercut", "pointCloud");
  EXPECT_EQ(record.type, "undercut");
  EXPECT_EQ(record.status, "unavailable");
  EXPECT_EQ(record.reason, "not_written");
  EXPECT_EQ(record.payloadKind, "pointCloud");
  EXPECT_TRUE(record.meshRef.empty() && record.coordinateSpace.empty() && record.buffers.empty());

  // Filled in before setComputed so that the checks after it can tell kept values from defaults.
  // setComputed clears reason, which held not_written, but leaves omittedReason alone, because a
  // computed record may still have left its buffer out.
  record.volumeMeshStatus = "omitted";
  record.volumeMeshReason = "artifact_too_large";
  record.omittedReason = "kept";
  record.setComputed("files/analysisMesh.json",
                     {makeBufferRecord("positions", "undercut.positions.f32.bin", "float32", 9)});
  EXPECT_EQ(record.status, "computed");
  EXPECT_EQ(record.reason, "");
  EXPECT_EQ(record.coordinateSpace, "viewer_mesh");
  EXPECT_EQ(record.meshRef, "files/analysisMesh.json");
  ASSERT_EQ(record.buffers.size(), 1u);
  EXPECT_EQ(record.buffers[0].ref, "files/undercut.positions.f32.bin");
  EXPECT_EQ(record.volumeMeshStatus, "omitted");
  EXPECT_EQ(record.volumeMeshReason, "artifact_too_large");
  EXPECT_EQ(record.omittedReason, "kept");

  // The exception's text becomes the reason. The mesh reference and the buffer list stay, so a
  // failed record still tells what it pointed at.
  record.markFailed(std::runtime_error("artifact backup already exists"));
  EXPECT_EQ(record.status, "failed");
  EXPECT_EQ(record.reason, "artifact backup already exists");
  EXPECT_EQ(record.meshRef, "files/analysisMesh.json");
  EXPECT_EQ(record.buffers.size(), 1u);

  record.setStatus("skipped", "no_self_intersection");
  EXPECT_EQ(record.status, "skipped");
  EXPECT_EQ(record.reason, "no_self_intersection");
  EXPECT_EQ(record.coordinateSpace, "viewer_mesh");

  // The directory name is six bytes of UTF-8 outside ASCII. spec.path must start with the same six
  // bytes, which a conversion through a narrow code page could change, while spec.ref holds just
  // files/ and the file name.
  const std::filesystem::path dir = std::filesystem::u8path("\xEB\xB6\x80\xED\x92\x88") / "files";
  const BufferSpec spec = makeBufferSpec(dir, "a.f32.bin");
  EXPECT_EQ(spec.ref, "files/a.f32.bin");
  EXPECT_EQ(spec.path, (dir / "a.f32.bin").u8string());
  EXPECT_EQ(spec.path.substr(0, 6), "\xEB\xB6\x80\xED\x92\x88");

  // Points alone are not geometry; a face is needed too. The face added last repeats vertex 0
  // three times and has no area, yet it counts, so the answer does not say that the shape is
  // usable.
  Mesh mesh;
  EXPECT_FALSE(hasMeshGeometry(mesh));
  mesh.points.push_back({0, 0, 0});
  EXPECT_FALSE(hasMeshGeometry(mesh));
  mesh.faces.push_back({0, 0, 0});
  EXPECT_TRUE(hasMeshGeometry(mesh));
}

// The order does not depend on the mode: a record that does not apply is kept in its place and
// marked skipped. A run that was not loaded is different and gives no records and no files.
TEST(ArtifactCollection, LoadedRunHasFourteenRecordsInOrder) {
  const std::vector<std::string> order = {
      "acceptedMesh",         "analysisMesh", "topologyComponentIndex", "volumeIndex",
      "shellComponentIndex",  "thicknessGap", "boundaryEdge",           "nmEdge",
      "selfIntersectionFace", "undercut",     "undercutSurface",        "toolUnreachable",
      "innerCorner",          "sharpEdge"};
  for (const AnalysisMode mode : {AnalysisMode::volume, AnalysisMode::analyse}) {
    SCOPED_TRACE(static_cast<int>(mode));
    auto hand = loadedCubeRun(mode);
    const Staging staging;
    const ArtifactCollection collection = collectHand(*hand, staging);
    ASSERT_EQ(collection.artifacts.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(collection.artifacts[i].type, order[i]);
    }
    if (mode == AnalysisMode::volume) {
      for (const char* type : {"thicknessGap", "undercut", "undercutSurface", "toolUnreachable",
                               "innerCorner", "sharpEdge"}) {
        SCOPED_TRACE(type);
        const ArtifactRecord& record = recordOf(collection, type);
        EXPECT_EQ(record.status, "skipped");
        EXPECT_EQ(record.reason, "profile_volume");
        EXPECT_FALSE(staging.has(std::string(type) + ".json"));
      }
    }
  }
  // Just the loaded flag is turned off and the rest stays as loadedCubeRun made it, so the empty
  // result comes from the flag and not from a lack of data.
  auto notLoaded = loadedCubeRun(AnalysisMode::analyse);
  notLoaded->run.loaded = false;
  const Staging staging;
  const ArtifactCollection collection = collectHand(*notLoaded, staging);
  EXPECT_TRUE(collection.artifacts.empty());
  EXPECT_TRUE(collection.files.empty());
  EXPECT_TRUE(std::filesystem::is_empty(staging.files()));
}

// One writer's failure stays inside its own record. The collection goes on, so there are still
// fourteen records and the ones after it are computed.
TEST(ArtifactCollection, AWriterThatThrowsFailsOnlyItsRecord) {
  auto hand = okVolumeRun();
  const Staging staging;
  // A directory where the acceptedMesh document must go: that writer cannot publish it.
  std::filesystem::create_directories(staging.files() / "acceptedMesh.json");
  const ArtifactCollection collection = collectHand(*hand, staging);
  ASSERT_EQ(collection.artifacts.size(), 14u);
  const ArtifactRecord& accepted = recordOf(collection, "acceptedMesh");
  EXPECT_EQ(accepted.status, "failed");
  EXPECT_FALSE(accepted.reason.empty());
  EXPECT_EQ(recordOf(collection, "analysisMesh").status, "computed");
  EXPECT_EQ(recordOf(collection, "topologyComponentIndex").status, "computed");
}

// Manufacturing rows of the cube's 8 corners.
struct EdgeFixture {
  std::unique_ptr<HandRun> hand = okAnalyseRun();
  EdgeFixture() {
    hand->manufacturing.innerCorners.warnedRows.clear();
    hand->manufacturing.sharpEdges.rows.clear();
  }
  void addSharp(std::uint32_t a, std::uint32_t b) {
    SharpEdgeRow row;
    row.lowVertex = a;
    row.highVertex = b;
    hand->manufacturing.sharpEdges.rows.push_back(row);
  }
  void addCorner(std::uint32_t a, std::uint32_t b) {
    InnerCornerRow row;
    row.lowVertex = a;
    row.highVertex = b;
    hand->manufacturing.innerCorners.warnedRows.push_back(row);
  }
  // Calls the edge builder directly, without the rest of the collection. It appends two records,
  // innerCorner first and sharpEdge second, and the tests below reach them by index.
  ArtifactCollection collect(const Staging& staging) const {
    ArtifactCollection collection;
    buildEdgeFeatureArtifacts(collection, hand->sources(), staging.files());
    return collection;
  }
};

// Refused output does not become a failed record: ArtifactWriteError leaves the builder. Bad input
// data, by contrast, fails just the record, as the next test shows. Refusing either the buffer or
// the document must be enough to stop the work.
TEST(EdgeFeatureArtifacts, AFileTheFileSystemRefusesEndsTheCollection) {
  for (const char* refusedFile : {"sharpEdge.positions.f32.bin", "sharpEdge.json"}) {
    SCOPED_TRACE(refusedFile);
    EdgeFixture f;
    f.addSharp(0, 1);
    const Staging staging;
    // Must be in place before collect runs. It compares the file name alone, because the directory
    // in front of it is a temporary one.
    const ScopedArtifactOutputGate gate([&](const std::string& path) {
      return std::filesystem::u8path(path).filename().u8string() != refusedFile;
    });
    EXPECT_THROW(f.collect(staging), ArtifactWriteError);
  }
}

// The mode, the calculation flag and the state of the part are looked at before the rows. The
// first three cases all have an empty inner-corner list, and none of them reports
// no_inner_corners.
TEST(EdgeFeatureArtifacts, DecideByModeCalculationAndPart) {
  struct Case {
    const char* name;
    std::function<void(EdgeFixture&)> change;
    std::string innerStatus, innerReason, sharpStatus, sharpReason;
  };
  const Case cases[] = {
      {"volume mode", [](EdgeFixture& f) { f.hand->run.mode = AnalysisMode::volume; }, "skipped",
       "profile_volume", "skipped", "profile_volume"},
      {"calculation failed", [](EdgeFixture& f) { f.hand->run.manufacturingOk = false; },
       "unavailable", "manufacturing_metrics_unavailable", "unavailable",
       "manufacturing_metrics_unavailable"},
      {"inner-corner part failed",
       [](EdgeFixture& f) {
         f.hand->manufacturing.partStates[kPartInnerCorners] = ManufacturingPartState::failed;
       },
       "unavailable", "manufacturing_metrics_unavailable", "computed", ""},
      {"sharp-edge part not computed",
       [](EdgeFixture& f) {
         // The sharp-edge row added by the loop is still there, so the part state outweighs rows
         // left in the list. The corner gives the other record something to compute.
         f.hand->manufacturing.partStates[kPartSharpEdges] = ManufacturingPartState::notComputed;
         f.addCorner(0, 1);
       },
       "computed", "", "unavailable", "manufacturing_metrics_unavailable"},
      {"no warned corners", [](EdgeFixture&) {}, "skipped", "no_inner_corners", "computed", ""},
      {"a vertex index equal to the point count",
       [](EdgeFixture& f) { f.hand->manufacturing.sharpEdges.rows[0].highVertex = 8; }, "skipped",
       "no_inner_corners", "failed", "manufacturing edge references an invalid vertex"},
      {"a coordinate past the float32 range",
       [](EdgeFixture& f) { f.hand->run.meshModel.metric.points[1].x = 1e39; }, "skipped",
       "no_inner_corners", "failed", "manufacturing edge position exceeds float32 range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EdgeFixture f;
    f.addSharp(0, 1);
    // Runs after addSharp because one case edits rows[0], which must exist by then. With 8 points
    // the valid indices are 0 to 7, so 8 is the first to be refused. 1e39 is above the float32
    // maximum of about 3.4e38 and sits on point 1, which the edge uses.
    c.change(f);
    const Staging staging;
    const ArtifactCollection collection = f.collect(staging);
    ASSERT_EQ(collection.artifacts.size(), 2u);
    const ArtifactRecord& inner = collection.artifacts[0];
    const ArtifactRecord& sharp = collection.artifacts[1];
    EXPECT_EQ(inner.type, "innerCorner");
    EXPECT_EQ(inner.status, c.innerStatus);
    EXPECT_EQ(inner.reason, c.innerReason);
    EXPECT_EQ(sharp.status, c.sharpStatus);
    EXPECT_EQ(sharp.reason, c.sharpReason);
    for (const ArtifactRecord* record : {&inner, &sharp}) {
      if (record->status != "computed") {
        EXPECT_FALSE(staging.has(record->type + ".json"));
        EXPECT_FALSE(staging.has(record->type + ".positions.f32.bin"));
      }
    }
  }
}

// One edge has two end points of three floats each: 6 values, 24 bytes. The buffer count is in
// floats, not in points or bytes. meshRef stays empty, as the record carries its own positions.
TEST(EdgeFeatureArtifacts, WriteTheirOwnDocumentAndBuffer) {
  EdgeFixture f;
  f.addSharp(0, 6);
  const Staging staging;
  const ArtifactCollection collection = f.collect(staging);
  const ArtifactRecord& sharp = collection.artifacts[1];
  EXPECT_EQ(sharp.status, "computed");
  EXPECT_EQ(sharp.meshRef, "");
  EXPECT_EQ(sharp.coordinateSpace, "viewer_mesh");
  ASSERT_EQ(sharp.buffers.size(), 1u);
  EXPECT_EQ(sharp.buffers[0].count, 6u);
  EXPECT_EQ(testing::readFileBytes(staging.files() / "sharpEdge.json"),
            "{\"artifactType\":\"sharpEdge\",\"schemaVersion\":2,\"payloadKind\":\"edgeSegments\","
            "\"sourceCoordinateSpace\":\"post_cleanup_mesh\",\"coordinateSpace\":\"viewer_mesh\","
            "\"segmentCount\":1,\"buffers\":{\"positions\":{\"ref\":\"files/sharpEdge.positions."
            "f32.bin\",\"componentType\":\"float32\",\"count\":6}}}");
  const std::string bytes = testing::readFileBytes(staging.files() / "sharpEdge.positions.f32.bin");
  ASSERT_EQ(bytes.size(), 24u);
  float values[6];
  // The file holds raw float32 values with no header: the lowVertex end point in elements 0 to 2,
  // the highVertex end point in 3 to 5.
  std::memcpy(values, bytes.data(), 24);
  const Point3 a = f.hand->run.meshModel.metric.points[0];
  const Point3 b = f.hand->run.meshModel.metric.points[6];
  EXPECT_EQ(values[0], static_cast<float>(a.x));
  EXPECT_EQ(values[3], static_cast<float>(b.x));
  EXPECT_EQ(values[5], static_cast<float>(b.z));

  // The largest value float32 holds is still taken.
  Mesh mesh = testing::cubeMesh();
  mesh.points[0].x = 3.4028234663852886e38;
  SharpEdgeRow row;
  row.highVertex = 1;
  EXPECT_EQ(sharpEdgeSegmentPositions({row}, mesh)[0], std::numeric_limits<float>::max());
}

// The limit is 33554432 bytes and a segment takes 24. 1398101 segments need 33554424 bytes and
// fit; one more needs 33554448 and does not. Past the limit the record stays computed and the
// document keeps its segment count, but the buffer is left out and omittedReason says why.
TEST(EdgeFeatureArtifacts, LeaveOutPositionsPastThirtyTwoMebibytes) {
  for (const std::size_t segments : {std::size_t{1398101}, std::size_t{1398102}}) {
    SCOPED_TRACE(segments);
    EdgeFixture f;
    SharpEdgeRow row;
    row.lowVertex = 0;
    row.highVertex = 1;
    f.hand->manufacturing.sharpEdges.rows.assign(segments, row);
    const Staging staging;
    const ArtifactCollection collection = f.collect(staging);
    const ArtifactRecord& sharp = collection.artifacts[1];
    EXPECT_EQ(sharp.status, "computed");
    EXPECT_EQ(sharp.reason, "");
    EXPECT_EQ(sharp.meshRef, "");
    EXPECT_EQ(sharp.coordinateSpace, "viewer_mesh");
    const std::string document = testing::readFileBytes(staging.files() / "sharpEdge.json");
    EXPECT_NE(document.find("\"segmentCount\":" + std::to_string(segments)), std::string::npos);
    if (segments == 1398101) {
      ASSERT_EQ(sharp.buffers.size(), 1u);
      EXPECT_EQ(sharp.buffers[0].count, 8388606u);
      EXPECT_NE(document.find("\"count\":8388606"), std::string::npos);
      EXPECT_EQ(std::filesystem::file_size(staging.files() / "sharpEdge.positions.f32.bin"),
                33554424u);
      EXPECT_EQ(sharp.omittedReason, "");
    } else {
      EXPECT_TRUE(sharp.buffers.empty());
      EXPECT_EQ(sharp.omittedReason, "artifact_too_large");
      EXPECT_NE(document.find(",\"omittedReason\":\"artifact_too_large\"}"), std::string::npos);
      EXPECT_FALSE(staging.has("sharpEdge.positions.f32.bin"));
    }
  }
}

// The count in a buffer record is replaced by the file's size divided by 4. A computed record
// fails when its document or a buffer is missing, while a record that had already failed keeps its
// first reason.
TEST(CheckArtifactFiles, MeasuresEveryBufferAndFailsWhatIsMissing) {
  const Staging staging;
  const auto put = [&](const std::string& name, std::size_t bytes) {
    testing::writeFileBytes(staging.files() / name, std::string(bytes, 'x'));
  };
  const auto computed = [](const std::string& type, std::vector<std::string> buffers) {
    ArtifactRecord record = newArtifactRecord(type, "pointCloud");
    std::vector<BufferRecord> list;
    // 999 matches no file written here, so a count that was not measured shows up in the checks.
    for (const std::string& b : buffers)
      list.push_back(makeBufferRecord(b, type + "." + b, "float32", 999));
    record.setComputed("files/analysisMesh.json", std::move(list));
    return record;
  };
  ArtifactCollection collection;
  // The 12 bytes of the first buffer measure as 3 floats. An empty buffer file measures as 0 and
  // does not count as missing.
  put("whole.json", 2);
  put("whole.a", 12);
  put("whole.b", 0);
  collection.artifacts.push_back(computed("whole", {"a", "b"}));
  put("nodoc.a", 8);
  collection.artifacts.push_back(computed("nodoc", {"a"}));
  // 6 bytes are not a whole number of 4-byte floats, and the record fails with the same reason as
  // for an absent file.
  put("odd.json", 2);
  put("odd.a", 6);
  collection.artifacts.push_back(computed("odd", {"a"}));
  put("lost.json", 2);
  collection.artifacts.push_back(computed("lost", {"a", "b"}));
  put("bare.json", 2);
  collection.artifacts.push_back(computed("bare", {}));
  // No file exists for this record either, but its reason must stay the one set here and not
  // become binary_missing.
  ArtifactRecord failed = newArtifactRecord("gone", "faceSet");
  failed.setStatus("failed", "artifact backup already exists");
  collection.artifacts.push_back(failed);

  collection.files = listBundleFiles(staging.files());
  checkArtifactFiles(collection, staging.files());
  const std::vector<ArtifactRecord>& r = collection.artifacts;
  EXPECT_EQ(r[0].status, "computed");
  EXPECT_EQ(r[0].buffers[0].count, 3u);
  EXPECT_EQ(r[0].buffers[1].count, 0u);
  for (const std::size_t i : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    SCOPED_TRACE(r[i].type);
    EXPECT_EQ(r[i].status, "failed");
    EXPECT_EQ(r[i].reason, "binary_missing");
    EXPECT_EQ(r[i].meshRef, "files/analysisMesh.json");
    EXPECT_EQ(r[i].coordinateSpace, "viewer_mesh");
    EXPECT_FALSE(r[i].buffers.empty());
  }
  EXPECT_EQ(r[1].buffers[0].count, 2u);  // measured although the document is missing
  EXPECT_EQ(r[4].status, "computed");
  EXPECT_EQ(r[5].reason, "artifact backup already exists");
}

// Each face is written as three corners of three floats, 36 bytes, however few points the mesh
// has. 932067 faces need 33554412 bytes and fit under 33554432; 932068 need 33554448. Unlike the
// edge records, a mesh past the limit is skipped whole, without a document.
TEST(ArtifactSizeRule, LeavesOutAMeshPastTheBufferLimit) {
  for (const std::size_t faces : {std::size_t{932067}, std::size_t{932068}}) {
    SCOPED_TRACE(faces);
    Mesh mesh;
    mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.faces.assign(faces, Face{0, 1, 2});
    const Staging staging;
    const ArtifactRecord record = buildTriangleMeshArtifact(
        mesh, "acceptedMesh", "post_cleanup_mesh", staging.files(), "accepted_mesh_unavailable");
    if (faces == 932067) {
      EXPECT_EQ(record.status, "computed");
      ASSERT_EQ(record.buffers.size(), 1u);
      EXPECT_EQ(record.buffers[0].count, 8388603u);
      EXPECT_EQ(std::filesystem::file_size(staging.files() / "acceptedMesh.positions.f32.bin"),
                33554412u);
    } else {
      EXPECT_EQ(record.status, "skipped");
      EXPECT_EQ(record.reason, "artifact_too_large");
      EXPECT_TRUE(record.buffers.empty());
      EXPECT_TRUE(std::filesystem::is_empty(staging.files()));
    }
  }
}

}  // namespace
}  // namespace veltis::artifact_test
