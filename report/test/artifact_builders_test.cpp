// Propagation tables of the artifact builders: a hand-filled run in, each row changing one
// prerequisite, the status and reason of the records it decides out.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "artifacts/face_ordinal_map.h"
#include "artifacts/undercut_artifacts.h"
#include "report/edge_segment_records.h"
#include "report/manifest.h"
#include "report/test/artifact_test_support.h"
#include "run/analysis_pipeline.h"
#include "testing/file_bytes.h"
#include "testing/mesh_fixtures.h"
#include "testing/stl_builder.h"

namespace veltis::artifact_test {
namespace {

using manifest_test::okAnalyseRun;
using manifest_test::okVolumeRun;

// Drives the artifact builders from two kinds of input and checks the records and staged files
// that come out. Most table tests build a fresh hand-filled run, change it, collect all artifacts
// into a new staging directory and compare status and reason per artifact type. The later tests
// analyse real STL input, alter the finished run and collect again, so that a fallback, a refused
// write or a dropped reference can be seen in isolation. A run must be changed before its
// artifacts are collected, since the records reflect its state at that moment.
struct Decision {
  std::string status;
  std::string reason;
};

bool operator==(const Decision& l, const Decision& r) {
  return l.status == r.status && l.reason == r.reason;
}

// EXPECT_EQ prints both sides through this operator when a row fails; without it the test library
// could only dump the bytes of the two strings.
std::ostream& operator<<(std::ostream& out, const Decision& d) {
  return out << "{" << d.status << ", " << d.reason << "}";
}

Decision decisionOf(const ArtifactRecord& record) { return {record.status, record.reason}; }

// A computed record carries an empty reason, so comparing against this value also rejects a
// leftover reason on a record that succeeded.
const Decision kComputed{"computed", ""};

// One table row. The run comes from a factory rather than a shared object, so a change made by one
// row cannot reach the next.
struct Row {
  const char* name;
  std::function<std::unique_ptr<HandRun>()> make;
  std::function<void(HandRun&)> change;
  // Holds only the types the row is about. The others are still built, but their decisions go
  // unchecked, so a side effect on them shows up only if they are added here.
  std::vector<std::pair<std::string, Decision>> expected;  // type and decision
};

// Builds, changes and collects each row in turn, each with a staging directory of its own. An
// ASSERT in here leaves only this function: later rows are skipped, but the calling test goes on
// after the call.
void runTable(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<HandRun> hand = row.make();
    row.change(*hand);
    const Staging staging;
    const ArtifactCollection collection = collectHand(*hand, staging);
    // The number of records is the same for each row, because an artifact that cannot be produced
    // still gets a record with its reason. A new artifact type means raising this number.
    ASSERT_EQ(collection.artifacts.size(), 14u);
    for (const auto& [type, decision] : row.expected) {
      SCOPED_TRACE(type);
      EXPECT_EQ(decisionOf(recordOf(collection, type)), decision);
    }
  }
}

const char kOwnership[] = "topology face ownership is unavailable";
// Shared by shellComponentIndex and thicknessGap, which both need faces of the accepted and the
// metric mesh matched one to one. The text is compared verbatim, so rewording it in a builder
// breaks these rows.
const char kMapping[] = "accepted-to-metric ordinal mapping is unavailable";

// Each row breaks one prerequisite and lists records that must fall together with some that must
// survive. For example, clearing the accepted faces takes down acceptedMesh and
// shellComponentIndex, yet topologyComponentIndex stays computed because it is drawn on the metric
// mesh.
TEST(MeshArtifacts, DecideEachRecordFromItsOwnPrerequisites) {
  // The inner lambda copies the state, because it is stored in the row and runs after this outer
  // call has returned.
  const auto setTopologyState = [](ValidityState state) {
    return [state](HandRun& h) { h.results.topology.state = state; };
  };
  const Decision ownership{"unavailable", kOwnership};
  runTable({
      {"every prerequisite present",
       okVolumeRun,
       [](HandRun&) {},
       {{"acceptedMesh", kComputed},
        {"analysisMesh", kComputed},
        {"topologyComponentIndex", kComputed},
        {"volumeIndex", kComputed},
        {"shellComponentIndex", kComputed}}},
      {"accepted mesh with points and no faces",
       okVolumeRun,
       [](HandRun& h) { h.run.meshModel.accepted.faces.clear(); },
       {{"acceptedMesh", {"unavailable", "accepted_mesh_unavailable"}},
        {"analysisMesh", kComputed},
        {"topologyComponentIndex", kComputed},
        {"shellComponentIndex", {"unavailable", kMapping}}}},
      {"topology failed",
       okVolumeRun,
       setTopologyState(ValidityState::invalid),
       {{"acceptedMesh", kComputed},
        {"topologyComponentIndex", ownership},
        {"volumeIndex", ownership},
        {"shellComponentIndex", ownership}}},
      {"topology unavailable",
       okVolumeRun,
       setTopologyState(ValidityState::unavailable),
       {{"topologyComponentIndex", ownership},
        {"volumeIndex", ownership},
        {"shellComponentIndex", ownership}}},
      {"topology never run",
       okVolumeRun,
       setTopologyState(ValidityState::notComputed),
       {{"analysisMesh", kComputed}, {"topologyComponentIndex", ownership}}},
      {"a face of a component past the last",
       okVolumeRun,
       [](HandRun& h) { h.results.topology.faceComponent[7] = 1; },
       {{"topologyComponentIndex",
         {"unavailable", "topology face references an invalid component"}},
        {"volumeIndex", {"unavailable", "topology face references an invalid component"}},
        {"shellComponentIndex", {"unavailable", "topology face references an invalid component"}}}},
      {"ownership missing without a message",
       okVolumeRun,
       [](HandRun& h) {
         // Clearing the message forces the builder onto its own fallback text. The next row sets a
         // message and expects exactly that text instead, so the two rows together fix which one
         // wins.
         h.run.ownershipOk = false;
         h.run.ownershipMessage.clear();
       },
       {{"topologyComponentIndex", kComputed},
        {"volumeIndex", {"unavailable", "material-body ownership is unavailable"}},
        {"shellComponentIndex", kComputed}}},
      {"ownership missing with a message",
       okVolumeRun,
       [](HandRun& h) {
         h.run.ownershipOk = false;
         h.run.ownershipMessage = "strict shell containment is unproven";
       },
       {{"volumeIndex", {"unavailable", "strict shell containment is unproven"}}}},
      {"metric mesh differs in one face",
       okVolumeRun,
       [](HandRun& h) { h.run.meshModel.metric.faces[3].c = 0; },
       {{"topologyComponentIndex", kComputed}, {"shellComponentIndex", {"unavailable", kMapping}}}},
      {"body list of the wrong length",
       okVolumeRun,
       [](HandRun& h) { h.run.ownership.faceBody.pop_back(); },
       {{"volumeIndex", {"failed", "face-index value count does not match metric mesh"}},
        {"shellComponentIndex", kComputed}}},
  });
}

// Checks the names a reader of the bundle relies on: which mesh document each index is drawn on,
// and the file, component type and value count of the buffers.
TEST(MeshArtifacts, NameTheirFilesAndReferences) {
  auto hand = okVolumeRun();
  // Puts all 12 faces into component 0, so the first value in the written file shows the shift to
  // 1-based ids.
  hand->results.topology.faceComponent.assign(12, 0);
  const Staging staging;
  const ArtifactCollection collection = collectHand(*hand, staging);
  const ArtifactRecord& accepted = recordOf(collection, "acceptedMesh");
  EXPECT_EQ(accepted.meshRef, "");
  EXPECT_EQ(accepted.coordinateSpace, "viewer_mesh");
  ASSERT_EQ(accepted.buffers.size(), 1u);
  EXPECT_EQ(accepted.buffers[0].ref, "files/acceptedMesh.positions.f32.bin");
  // 12 faces x 3 corners x 3 coordinates = 108 floats. Corners are written out per face; a list of
  // the cube's 8 shared points would give only 24.
  EXPECT_EQ(accepted.buffers[0].count, 108u);
  EXPECT_EQ(recordOf(collection, "topologyComponentIndex").meshRef, "files/analysisMesh.json");
  EXPECT_EQ(recordOf(collection, "volumeIndex").meshRef, "files/analysisMesh.json");
  const ArtifactRecord& shell = recordOf(collection, "shellComponentIndex");
  EXPECT_EQ(shell.meshRef, "files/acceptedMesh.json");
  ASSERT_EQ(shell.buffers.size(), 1u);
  EXPECT_EQ(shell.buffers[0].ref, "files/shellComponentIndex.faceValues.u32.bin");
  EXPECT_EQ(shell.buffers[0].componentType, "uint32");
  EXPECT_EQ(shell.buffers[0].count, 12u);
  // Component ids are 1-based.
  const std::string values =
      testing::readFileBytes(staging.files() / "topologyComponentIndex.faceValues.u32.bin");
  // 12 faces at 4 bytes each.
  ASSERT_EQ(values.size(), 48u);
  // The explicit length 4 is needed because the literal contains zero bytes, at which a plain C
  // string would end. The expected bytes are the value 1 as a little-endian 32-bit integer.
  EXPECT_EQ(values.substr(0, 4), std::string("\x01\0\0\0", 4));
  EXPECT_TRUE(staging.has("acceptedMesh.stl"));
  EXPECT_TRUE(staging.has("analysisMesh.stl"));

  // Reuses the run without its accepted faces, but collects into a second directory: in the first
  // one the files written above would still be there and hide a missing check.
  hand->run.meshModel.accepted.faces.clear();
  const Staging second;
  (void)collectHand(*hand, second);
  EXPECT_FALSE(second.has("acceptedMesh.stl"));
  EXPECT_FALSE(second.has("acceptedMesh.json"));
  EXPECT_TRUE(second.has("analysisMesh.stl"));
}

TEST(SelfIntersectionArtifact, ScansTheAcceptedMeshInBothModes) {
  // The uneven offsets keep the second cube's edges off the diagonals of the first. Its vertical
  // edge at x = 3.3, y = 4.1 crosses the face z = 10 away from both x = y and x + y = 10, so the
  // scan can decide the crossing.
  const auto twoCubes = [](HandRun& h) {
    Mesh mesh = testing::boxMesh({0, 0, 0}, {10, 10, 10});
    testing::appendMesh(mesh, testing::boxMesh({3.3, 4.1, 5.7}, {13.3, 14.1, 15.7}));
    h.run.meshModel.accepted = mesh;
  };
  // Offset by exactly half an edge. The second cube's edge at x = 5, y = 5 meets the face z = 10
  // in its centre, which lies on the diagonal splitting that square into two triangles. Such exact
  // contacts leave the scan undecided.
  const auto alignedCubes = [](HandRun& h) {
    Mesh mesh = testing::boxMesh({0, 0, 0}, {10, 10, 10});
    testing::appendMesh(mesh, testing::boxMesh({5, 5, 5}, {15, 15, 15}));
    h.run.meshModel.accepted = mesh;
  };
  // Adds a triangle whose three corners lie on one line, so its area is zero. The indices 8, 9 and
  // 10 rely on the cube having exactly 8 points, numbered 0 to 7, before these are appended.
  const auto degenerate = [](HandRun& h) {
    Mesh& mesh = h.run.meshModel.accepted;
    mesh.points.push_back({20, 0, 0});
    mesh.points.push_back({30, 0, 0});
    mesh.points.push_back({40, 0, 0});
    mesh.faces.push_back({8, 9, 10});
  };
  // The whole table runs once per mode, since this artifact must decide the same way in both,
  // unlike those that are skipped in volume mode.
  for (const auto& make : {okVolumeRun, okAnalyseRun}) {
    runTable({
        {"no faces",
         make,
         [](HandRun& h) { h.run.meshModel.accepted.faces.clear(); },
         {{"selfIntersectionFace", {"unavailable", "accepted_mesh_unavailable"}}}},
        {"a closed cube",
         make,
         [](HandRun&) {},
         {{"selfIntersectionFace", {"skipped", "no_self_intersection"}}}},
        {"a failed scan",
         make,
         degenerate,
         {{"selfIntersectionFace", {"unavailable", "self-intersection face is degenerate"}}}},
        {"two interpenetrating cubes", make, twoCubes, {{"selfIntersectionFace", kComputed}}},
        {"coplanar overlaps the scan cannot decide",
         make,
         alignedCubes,
         {{"selfIntersectionFace", kComputed}}},
    });
  }
  {
    // Undecided pairs alone: an overlay without pairs whose counts are lower bounds.
    auto hand = okAnalyseRun();
    // The row lambdas take any hand-filled run, so they can also be applied directly when a test
    // needs more than status and reason.
    alignedCubes(*hand);
    const Staging staging;
    const ArtifactCollection collection = collectHand(*hand, staging);
    const ArtifactRecord& record = recordOf(collection, "selfIntersectionFace");
    ASSERT_EQ(record.status, "computed");
    ASSERT_EQ(record.buffers.size(), 1u);
    // The record is computed although it has no pairs to draw. Reporting it as skipped would claim
    // that there is no self-intersection, which the scan did not establish.
    EXPECT_EQ(record.buffers[0].count, 0u);
    const std::string document =
        testing::readFileBytes(staging.files() / "selfIntersectionFace.json");
    EXPECT_NE(document.find("\"totalPairCountExact\":false"), std::string::npos);
    // The count is tied to this geometry and to how the box is split into triangles. Changing the
    // cubes or the fixture's diagonals changes the number.
    EXPECT_NE(document.find("\"ambiguousPairCountLowerBound\":18,"), std::string::npos);
    EXPECT_NE(document.find("\"exportedPairCount\":0,"), std::string::npos);
  }
  auto hand = okVolumeRun();
  twoCubes(*hand);
  const Staging staging;
  const ArtifactCollection collection = collectHand(*hand, staging);
  const ArtifactRecord& record = recordOf(collection, "selfIntersectionFace");
  EXPECT_EQ(record.meshRef, "files/acceptedMesh.json");
  ASSERT_EQ(record.buffers.size(), 1u);
  EXPECT_EQ(record.buffers[0].name, "vertices");
  EXPECT_EQ(record.buffers[0].ref, "files/selfIntersectionFace.vertices.f32.bin");
  EXPECT_GT(record.buffers[0].count, 0u);
}

// The conditions are tried in a fixed order, and rows that satisfy several at once show which
// comes first. With volume 2.0 in volume mode the mode decides, and with volume 2.0 and 3 open
// lines the open boundary decides.
TEST(ToolUnreachableArtifact, FirstMatchingRowDecides) {
  const auto volume = [](double value, std::uint64_t openLines) {
    return [value, openLines](HandRun& h) {
      h.run.volumeGrid.grid.toolUnreachableVol = value;
      h.run.volumeGrid.grid.openLineCount = openLines;
    };
  };
  runTable({
      {"volume mode",
       okVolumeRun,
       volume(2.0, 0),
       {{"toolUnreachable", {"skipped", "profile_volume"}}}},
      {"no face frame",
       okAnalyseRun,
       [](HandRun& h) {
         // Resets the whole adoption, not just its flag, so that no grid values from the prepared
         // run remain beside the message.
         h.run.volumeGridAttempted = false;
         h.run.volumeGrid = VolumeGridAdoption{};
         h.run.volumeGridMessage = "manufacturing face frame is unavailable";
       },
       {{"toolUnreachable", {"unavailable", "manufacturing face frame is unavailable"}}}},
      {"attempted, not adopted, no message",
       okAnalyseRun,
       [](HandRun& h) {
         // The attempt stays marked as made and the message is empty, so the builder has nothing
         // to pass on and must fall back to its own reason.
         h.run.volumeGrid.adopted = false;
         h.run.volumeGridMessage.clear();
       },
       {{"toolUnreachable", {"unavailable", "volume_grid_unavailable"}}}},
      {"open scanlines with a positive volume",
       okAnalyseRun,
       volume(2.0, 3),
       {{"toolUnreachable", {"skipped", "open_mesh_boundary"}}}},
      {"zero volume",
       okAnalyseRun,
       volume(0.0, 0),
       {{"toolUnreachable", {"skipped", "no_unreachable_volume"}}}},
      {"NaN volume",
       okAnalyseRun,
       volume(std::numeric_limits<double>::quiet_NaN(), 0),
       {{"toolUnreachable", {"skipped", "no_unreachable_volume"}}}},
  });
}

TEST(UndercutArtifacts, ChooseTheirGridOrPlaceholders) {
  // Takes away both possible sources of a grid and then sets how the volumes stage ended. Its
  // message becomes the reason of both undercut records, or their own text is used if it is empty.
  const auto notAdopted = [](StageStatus status, std::string message) {
    return [status, message](HandRun& h) {
      h.run.undercutGridBuilt = false;
      h.run.volumeGrid.adopted = false;
      // Stage slots are indexed by the numeric value of the stage id, hence the cast.
      StageSlot& slot = h.run.stages[static_cast<std::size_t>(StageId::volumes)];
      slot.ran = true;
      slot.status = status;
      slot.message = message;
    };
  };
  // One value for both rows without a message: a failed stage that says nothing and a successful
  // stage with undercut voxels switched off end in the same decision.
  const Decision notComputed{"unavailable", "undercut coordinates were not computed"};
  runTable({
      {"volume mode",
       okVolumeRun,
       [](HandRun&) {},
       {{"undercut", {"skipped", "profile_volume"}},
        {"undercutSurface", {"skipped", "profile_volume"}}}},
      {"volumes stage failed with a message",
       okAnalyseRun,
       notAdopted(StageStatus::failed, "face frame bounds unavailable"),
       {{"undercut", {"unavailable", "face frame bounds unavailable"}},
        {"undercutSurface", {"unavailable", "face frame bounds unavailable"}}}},
      {"volumes stage failed without a message",
       okAnalyseRun,
       notAdopted(StageStatus::failed, ""),
       {{"undercut", notComputed}, {"undercutSurface", notComputed}}},
      {"volumes stage succeeded without undercut voxels",
       okAnalyseRun,
       [&](HandRun& h) {
         // Calls the lambda that notAdopted returns at once, then adds the option. Here the stage
         // reports success, so the missing coordinates come from the option and not from a stage
         // failure.
         notAdopted(StageStatus::success, "")(h);
         h.run.analysisOptions.directionalVolumes.undercutVoxels = false;
       },
       {{"undercut", notComputed}, {"undercutSurface", notComputed}}},
  });
}

// The early checks must come before a fresh session is prepared, as that is costly and can fail
// for reasons of its own. The rows therefore tell a decision made early from an error raised by
// the preparation.
TEST(ThicknessGapArtifact, DecidesBeforeAnySessionWork) {
  const auto stage = [](StageStatus status, std::string message) {
    return [status, message](HandRun& h) {
      StageSlot& slot = h.run.stages[static_cast<std::size_t>(StageId::thicknessGap)];
      slot.status = status;
      slot.message = message;
    };
  };
  runTable({
      {"volume mode",
       okVolumeRun,
       [](HandRun&) {},
       {{"thicknessGap", {"skipped", "profile_volume"}}}},
      {"stage failed without a message",
       okAnalyseRun,
       stage(StageStatus::failed, ""),
       {{"thicknessGap", {"unavailable", "thickness_gap_stage_unavailable"}}}},
      {"stage failed with a message",
       okAnalyseRun,
       stage(StageStatus::unavailable, "thickness input is degenerate"),
       {{"thicknessGap", {"unavailable", "thickness input is degenerate"}}}},
      {"no accepted mesh",
       okAnalyseRun,
       [](HandRun& h) {
         // Without an accepted identity there is no mapping to the metric mesh. The shortened
         // source also makes the session's values unusable, so a builder that checked in the wrong
         // order would go on to prepare a session.
         h.run.meshModel.acceptedIdentity = {};
         h.run.useAcceptedMesh = false;
         h.run.meshModel.source.faces.pop_back();
         // A fresh session here would fail on these options: the record must decide first.
         h.run.analysisOptions.directionalVolumes.maxCellsPerAxis = 0;
       },
       {{"thicknessGap", {"unavailable", kMapping}}}},
      {"faces differing only in winding",
       okAnalyseRun,
       [](HandRun& h) {
         // Swapping b and c turns face (a, b, c) into (a, c, b): the same three points, the other
         // way round. The mapping must accept this, while a face with a different corner, as in
         // the mesh table above, breaks it.
         Face& f = h.run.meshModel.metric.faces[0];
         std::swap(f.b, f.c);
         // Four lists of 12 entries match the 12 metric faces, so the values are taken as they are
         // and no fresh session is needed.
         h.results.thicknessGap.faceThickness.assign(12, 10.0);
         h.results.thicknessGap.faceGap.assign(12, -1.0);
         h.results.thicknessGap.thicknessComponentIds.assign(12, 1);
         h.results.thicknessGap.gapComponentIds.assign(12, 0);
       },
       {{"thicknessGap", kComputed}}},
      {"source analysed with fewer faces, fresh prepare refused",
       okAnalyseRun,
       [](HandRun& h) {
         // The accepted identity stays intact here, so the mapping succeeds and a fresh session is
         // attempted. The zero cell limit makes its preparation fail, which gives a failed record
         // rather than an unavailable one.
         h.run.useAcceptedMesh = false;
         h.run.meshModel.source.faces.pop_back();
         h.run.analysisOptions.directionalVolumes.maxCellsPerAxis = 0;
       },
       {{"thicknessGap", {"failed", "invalid prepare input or options"}}}},
  });
}

// Covers the two ways to get values: those of the session when their length matches the metric
// mesh, otherwise a new measurement.
TEST(ThicknessGapArtifact, TakesValuesThatFitTheMetricMesh) {
  auto hand = okAnalyseRun();
  ThicknessGapResult& values = hand->results.thicknessGap;
  values.faceThickness.assign(12, 10.0);
  values.faceGap.assign(12, -1.0);
  values.thicknessComponentIds.assign(12, 1);
  values.gapComponentIds.assign(12, 0);
  {
    const Staging staging;
    const ArtifactCollection collection = collectHand(*hand, staging);
    const ArtifactRecord& record = recordOf(collection, "thicknessGap");
    EXPECT_EQ(record.status, "computed");
    EXPECT_EQ(record.meshRef, "files/analysisMesh.json");
    EXPECT_EQ(record.coordinateSpace, "viewer_mesh");
    // The order counts as well as the names, because the buffers are compared by position.
    const std::vector<std::string> names = {"thicknesses", "gaps", "thicknessComponentIds",
                                            "gapComponentIds"};
    ASSERT_EQ(record.buffers.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(record.buffers[i].name, names[i]);
      EXPECT_EQ(record.buffers[i].count, 12u);
    }
  }
  // The session analysed the source mesh of 10 faces: its values do not fit the 12 metric faces,
  // so a fresh session measures the accepted mesh.
  hand->run.useAcceptedMesh = false;
  // The open box has 10 faces, two fewer than the cube, so the session's source no longer matches
  // the metric mesh.
  hand->run.meshModel.source = testing::openBoxMesh();
  // Drops the values filled in above; otherwise their 12 entries would still fit and the test
  // would pass without a new measurement.
  hand->results.thicknessGap = ThicknessGapResult{};
  const Staging staging;
  const ArtifactCollection collection = collectHand(*hand, staging);
  const ArtifactRecord& record = recordOf(collection, "thicknessGap");
  EXPECT_EQ(decisionOf(record), kComputed);
  ASSERT_EQ(record.buffers.size(), 4u);
  EXPECT_EQ(record.buffers[0].count, 12u);
  const std::string thickness =
      testing::readFileBytes(staging.files() / "thicknessGap.thicknesses.f32.bin");
  ASSERT_EQ(thickness.size(), 48u);
  float first = 0;
  // Copies the first four bytes into a float, because reading them through a cast pointer would
  // break the aliasing rules. A cube of edge 10 has its opposite wall 10 away, with a small
  // tolerance for the measurement.
  std::memcpy(&first, thickness.data(), 4);
  EXPECT_NEAR(first, 10.0f, 1e-3f);
}

TEST(EdgeSegmentArtifacts, FollowTheAcceptedMeshAndItsTopology) {
  {
    // Fetch ok on a prepared session, but no faces: the geometry test comes first.
    auto hand = okVolumeRun();
    // The session is prepared while the faces are still there and they are removed only
    // afterwards. In the other order the preparation could be what fails, and the geometry test
    // would not be the one that decides.
    prepareSession(*hand);
    hand->run.meshModel.accepted.faces.clear();
    const Staging staging;
    const ArtifactCollection collection = collectHand(*hand, staging);
    for (const char* type : {"boundaryEdge", "nmEdge"}) {
      EXPECT_EQ(decisionOf(recordOf(collection, type)),
                (Decision{"unavailable", "accepted_mesh_unavailable"}));
    }
  }
  {
    auto hand = okVolumeRun();  // its session was never prepared
    const Staging staging;
    const ArtifactCollection collection = collectHand(*hand, staging);
    EXPECT_EQ(decisionOf(recordOf(collection, "boundaryEdge")),
              (Decision{"unavailable", "analysis session is not prepared"}));
  }
  {
    // An open box of 10 faces, analysed as the accepted mesh: its 4 open edges as segments.
    auto hand = okVolumeRun();
    const Mesh open = testing::openBoxMesh();
    // All three meshes are replaced before the session is prepared, so its topology describes the
    // same open box that the segments are drawn on.
    hand->run.meshModel.source = open;
    hand->run.meshModel.accepted = open;
    hand->run.meshModel.metric = open;
    prepareSession(*hand);
    const Staging staging;
    const ArtifactCollection collection = collectHand(*hand, staging);
    const ArtifactRecord& boundary = recordOf(collection, "boundaryEdge");
    EXPECT_EQ(decisionOf(boundary), kComputed);
    EXPECT_EQ(boundary.meshRef, "files/acceptedMesh.json");
    ASSERT_EQ(boundary.buffers.size(), 1u);
    // Each segment is two end points of three floats, so 4 open edges give 4 x 6 = 24. The first
    // check ties the count to the topology, the next one to the known shape.
    EXPECT_EQ(boundary.buffers[0].count,
              6 * hand->run.analysisSession.results().topology.boundaryEdges.size());
    EXPECT_EQ(boundary.buffers[0].count, 24u);
    const ArtifactRecord& nm = recordOf(collection, "nmEdge");
    EXPECT_EQ(decisionOf(nm), kComputed);
    // No such edges is still a computed result with an empty buffer, so a reader can tell it from
    // a topology that could not be examined.
    EXPECT_EQ(nm.buffers.at(0).count, 0u);
  }
  {
    // A fetch that succeeded with a topology that is not valid and no message.
    auto hand = okVolumeRun();
    // Calls the builder directly to reach a combination of arguments chosen by hand: a successful
    // fetch, an invalid state and an empty message.
    MeshTopology topology;
    topology.state = ValidityState::invalid;
    const Staging staging;
    const ArtifactRecord record = buildEdgeSegmentArtifact(hand->run, topology, true, "",
                                                           "boundaryEdge", false, staging.files());
    EXPECT_EQ(decisionOf(record), (Decision{"unavailable", "topology_unavailable"}));
  }
}

TEST(EdgeSegmentArtifacts, WriteTextFileNamesNoPath) {
  const Staging staging;
  try {
    // The parent directory does not exist and is not created, so opening the file fails. The exact
    // comparison below ensures that the message does not reveal where the staging directory is.
    writeTextFile(staging.files() / "missing" / "a.json", "{}");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "failed to open artifact output");
  }
  // Empty text must still leave a file of 0 bytes, since a listed file that is absent would make
  // the bundle incomplete.
  writeTextFile(staging.files() / "empty.json", "");
  EXPECT_TRUE(staging.has("empty.json"));
  EXPECT_EQ(std::filesystem::file_size(staging.files() / "empty.json"), 0u);
}

}  // namespace
}  // namespace veltis::artifact_test

namespace veltis::artifact_test {
namespace {

// A 10 mm cube with a 6 mm cavity, analysed for real: its adopted grid carries undercut cells and
// their volume mesh.
std::unique_ptr<AnalysisRun> hollowCubeRun(const Staging& staging) {
  Mesh mesh = testing::boxMesh({0, 0, 0}, {10, 10, 10});
  // The inner box is reversed so that its faces point into the cavity, which makes it a hole and
  // not a second solid inside the first.
  testing::appendMesh(mesh, testing::reversedMesh(testing::boxMesh({2, 2, 2}, {8, 8, 8})));
  const std::filesystem::path input = staging.temp.path() / "hollow.stl";
  testing::writeBytes(input, testing::binaryStl(testing::stlTrianglesOf(mesh)));
  return runAnalysis(AnalysisMode::analyse, input.u8string());
}

TEST(UndercutArtifacts, VolumeMeshFollowsTheGrid) {
  struct Case {
    const char* name;
    std::function<void(AnalysisRun&)> change;
    std::string volumeMeshStatus;
    std::string volumeMeshReason;
    // Number of buffers on the undercut record: 3 when the volume mesh is written along with the
    // cell positions, 1 when only the positions are.
    std::size_t buffers;
  };
  // Empties both lists, because positions without indices, or the reverse, would be an
  // inconsistent mesh. The flag that the row sets next to this supplies the reason for the
  // omission.
  const auto dropMesh = [](VolumeGrid& grid) {
    grid.volumeMeshPositions.clear();
    grid.volumeMeshIndices.clear();
  };
  const Case cases[] = {
      {"adopted grid with its volume mesh", [](AnalysisRun&) {}, "computed", "", 3},
      {"undercut class surface too large",
       [&](AnalysisRun& run) {
         dropMesh(run.undercutGrid);
         run.undercutGrid.undercutBoundaryOversized = true;
       },
       "omitted", "artifact_too_large", 1},
      {"display precision exceeded",
       [&](AnalysisRun& run) {
         dropMesh(run.undercutGrid);
         run.undercutGrid.displayPrecisionExceeded = true;
       },
       "omitted", "display_precision_budget_exceeded", 1},
      {"directional fallback grid", [](AnalysisRun& run) { run.undercutGridBuilt = false; },
       "omitted", "volume_grid_boundary_unavailable", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Staging staging;
    std::unique_ptr<AnalysisRun> run = hollowCubeRun(staging);
    // Checked before the change is applied, so that a case cannot pass just because the analysis
    // never built the grid it is meant to alter.
    ASSERT_TRUE(run->undercutGridBuilt);
    ASSERT_TRUE(run->stageSucceeded(StageId::volumes));
    c.change(*run);
    const ArtifactCollection collection = collectArtifacts(*run, staging.files());
    const ArtifactRecord& undercut = recordOf(collection, "undercut");
    // Leaving out the volume mesh does not lower the record's own status; the omission is reported
    // only in the separate volume mesh status and reason.
    EXPECT_EQ(undercut.status, "computed") << undercut.reason;
    EXPECT_EQ(undercut.meshRef, "files/analysisMesh.json");
    EXPECT_EQ(undercut.volumeMeshStatus, c.volumeMeshStatus);
    EXPECT_EQ(undercut.volumeMeshReason, c.volumeMeshReason);
    ASSERT_EQ(undercut.buffers.size(), c.buffers);
    EXPECT_EQ(undercut.buffers[0].name, "positions");
    EXPECT_GT(undercut.buffers[0].count, 0u);
    EXPECT_EQ(staging.has("undercut.volumeIndices.u32.bin"), c.buffers == 3);
    const ArtifactRecord& surface = recordOf(collection, "undercutSurface");
    EXPECT_EQ(surface.status, "computed") << surface.reason;
    EXPECT_EQ(surface.meshRef, "files/analysisMesh.json");
  }
}

// The hollow cube turned about z and x: its face frame is a rotation that is not symmetric.
Mesh rotatedHollowCube() {
  Mesh mesh = testing::boxMesh({0, 0, 0}, {10, 10, 10});
  testing::appendMesh(mesh, testing::reversedMesh(testing::boxMesh({2, 2, 2}, {8, 8, 8})));
  const double a = 0.5235987755982988;  // 30 degrees
  const double b = 0.3490658503988659;  // 20 degrees
  for (Point3& p : mesh.points) {
    // The result of the first turn needs its own variable, as both new coordinates use the old x
    // and y. The point (10, 0, 0) becomes about (8.66, 5, 0), and the second turn makes it about
    // (8.66, 4.70, 1.71).
    const Point3 z{std::cos(a) * p.x - std::sin(a) * p.y, std::sin(a) * p.x + std::cos(a) * p.y,
                   p.z};
    p = {z.x, std::cos(b) * z.y - std::sin(b) * z.z, std::sin(b) * z.y + std::cos(b) * z.z};
  }
  return mesh;
}

// Rebuilds the expected document independently, with the metric mesh turned into the face frame by
// hand, and compares it byte for byte with the collected one.
TEST(UndercutArtifacts, FallbackSurfaceTestsTheMetricMeshInTheFaceFrame) {
  const Staging staging;
  const std::filesystem::path input = staging.temp.path() / "turned.stl";
  testing::writeBytes(input, testing::binaryStl(testing::stlTrianglesOf(rotatedHollowCube())));
  std::unique_ptr<AnalysisRun> run = runAnalysis(AnalysisMode::analyse, input.u8string());
  ASSERT_TRUE(run->stageSucceeded(StageId::volumes));
  const auto& rotation = run->faceFrame.rotation;
  // A symmetric rotation equals its transpose, so code that applied the rotation the wrong way
  // round would give the same points and the test would not notice.
  ASSERT_GT(std::abs(rotation[0][1] - rotation[1][0]), 0.1) << "the frame must not be symmetric";
  run->undercutGridBuilt = false;  // the session's directional grid serves
  const VolumeGrid& grid = run->analysisSession.results().volumes;
  // With no undercut cells there would be nothing to mark, and two empty documents would match
  // whatever frame was used.
  ASSERT_GT(grid.undercutCellCount, 0u);

  const ArtifactCollection collection = collectArtifacts(*run, staging.files());
  const ArtifactRecord& surface = recordOf(collection, "undercutSurface");
  ASSERT_EQ(surface.status, "computed") << surface.reason;

  // The frame coordinates of a model point p are (axis0 . p, axis1 . p, axis2 . p).
  const Mesh& metric = run->meshModel.metric;
  Mesh frameMesh;
  // Faces are copied unchanged and points are added in their old order, so face numbers stay the
  // same and the ordinal map of the metric mesh also fits this one.
  frameMesh.faces = metric.faces;
  for (const Point3& p : metric.points) {
    double q[3];
    for (std::size_t i = 0; i < 3; ++i) {
      q[i] = rotation[i][0] * p.x + rotation[i][1] * p.y + rotation[i][2] * p.z;
    }
    frameMesh.points.push_back({q[0], q[1], q[2]});
  }
  FaceOrdinalMap map;
  std::string mapError;
  ASSERT_TRUE(run->meshModel.buildAcceptedToMetricOrdinalMap(map, mapError)) << mapError;
  // A separate directory with the same file names: the references inside the two documents agree,
  // and neither overwrites the other.
  const Staging reference;
  OverlayArtifactRequest request;
  request.path = stagingFilePath(reference.files(), "undercutSurface.json");
  request.meshRef = bundleRef("analysisMesh.json");
  request.geometry = makeBufferSpec(reference.files(), "undercutSurface.vertices.f32.bin");
  // Passes the identity of the original metric mesh together with the turned points, because the
  // published document has to name the mesh of the bundle and not this temporary copy.
  publishUndercutSurfaceArtifact(run->meshModel.accepted, frameMesh,
                                 run->meshModel.acceptedIdentity, run->meshModel.metricIdentity,
                                 map, grid, request);
  const std::string expected = testing::readFileBytes(reference.files() / "undercutSurface.json");
  EXPECT_EQ(testing::readFileBytes(staging.files() / "undercutSurface.json"), expected);
  EXPECT_EQ(expected.find("\"totalFaceCount\":0,"), std::string::npos) << "no face was marked";
}

TEST(UndercutArtifacts, AWriterRefusalFailsOnlyItsRecord) {
  const Staging staging;
  std::unique_ptr<AnalysisRun> run = hollowCubeRun(staging);
  ASSERT_TRUE(run->undercutGridBuilt);
  // Valid indices stop below the number of vertices, so an index equal to the size of the
  // positions list is out of range, while the rest of the mesh stays intact.
  run->undercutGrid.volumeMeshIndices.back() =
      static_cast<std::uint32_t>(run->undercutGrid.volumeMeshPositions.size());
  const ArtifactCollection collection = collectArtifacts(*run, staging.files());
  const ArtifactRecord& undercut = recordOf(collection, "undercut");
  EXPECT_EQ(decisionOf(undercut),
            (Decision{"failed", "undercut volume mesh index is out of range"}));
  EXPECT_EQ(undercut.volumeMeshStatus, "");
  EXPECT_EQ(undercut.volumeMeshReason, "");
  EXPECT_FALSE(staging.has("undercut.json"));
  // The positions by themselves were valid, but a failed record must leave none of its files
  // behind. The surface record uses the same grid and is still computed, so the refusal stays with
  // one artifact.
  EXPECT_FALSE(staging.has("undercut.positions.f32.bin"));
  EXPECT_EQ(decisionOf(recordOf(collection, "undercutSurface")), kComputed);
}

// A mesh document that is not published takes the records drawn on it along: each becomes
// unavailable for the mesh's own reason, and its files leave the staging directory and the list.
TEST(ArtifactCollection, RecordsOnAMeshThatIsNotPublishedBecomeUnavailable) {
  const struct {
    const char* mesh;
    const char* reason;
  } cases[] = {{"acceptedMesh", "accepted_mesh_unavailable"},
               {"analysisMesh", "analysis_mesh_unavailable"}};
  for (const auto& c : cases) {
    {
      SCOPED_TRACE(c.mesh);
      const Staging input;
      const std::unique_ptr<AnalysisRun> run = hollowCubeRun(input);
      const Staging baselineStaging;
      // The undisturbed collection of the same run shows which records are drawn on the mesh, so
      // the test needs no list of types that would have to be kept up to date.
      const ArtifactCollection baseline = collectArtifacts(*run, baselineStaging.files());
      const Staging staging;
      // A directory where the mesh document must go: that writer cannot publish it.
      std::filesystem::create_directories(staging.files() / (std::string(c.mesh) + ".json"));
      const ArtifactCollection collection = collectArtifacts(*run, staging.files());
      ASSERT_EQ(recordOf(collection, c.mesh).status, "failed");

      // Counts the records that really were withdrawn. Without the check after the loop, the test
      // would also pass if no record referred to the mesh.
      std::size_t dropped = 0;
      for (const ArtifactRecord& before : baseline.artifacts) {
        if (before.status != "computed" ||
            before.meshRef != bundleRef(std::string(c.mesh) + ".json")) {
          continue;
        }
        SCOPED_TRACE(before.type);
        const ArtifactRecord& after = recordOf(collection, before.type);
        // A writer that reads the mesh document itself fails on its own and stays failed.
        EXPECT_NE(after.status, "computed");
        if (after.status == "failed") continue;
        ++dropped;
        EXPECT_EQ(after.status, "unavailable");
        EXPECT_EQ(after.reason, c.reason);
        EXPECT_EQ(after.meshRef, "");
        EXPECT_TRUE(after.buffers.empty());
        EXPECT_EQ(after.volumeMeshStatus, "");
        EXPECT_FALSE(staging.has(before.type + ".json"));
        for (const BufferRecord& buffer : before.buffers) {
          // References start with "files/", which is 6 characters long; the staging directory is
          // asked for the name after it.
          EXPECT_FALSE(staging.has(buffer.ref.substr(6))) << buffer.ref;
        }
      }
      EXPECT_GT(dropped, 0u);
      // What is left is whole: every listed file is there, every computed record's mesh too.
      for (const BundleFileEntry& entry : collection.files) {
        EXPECT_TRUE(staging.has(entry.path.substr(6))) << entry.path;
      }
      for (const ArtifactRecord& record : collection.artifacts) {
        if (record.status != "computed" || record.meshRef.empty()) continue;
        // Cuts the type out of the reference by removing "files/" (6) in front and ".json" (5)
        // behind, 11 in all. "files/acceptedMesh.json" has 23 characters, which leaves the 12 of
        // "acceptedMesh".
        const std::string meshType = record.meshRef.substr(6, record.meshRef.size() - 11);
        EXPECT_EQ(recordOf(collection, meshType).status, "computed") << record.type;
      }
    }
  }
}

// A cavity wound like its outer shell: the metric mesh turns it inward, so the analysed mesh
// differs from the accepted one and the manifest names the one that was analysed.
TEST(AnalysisMesh, TheManifestNamesTheMeshThatWasAnalysed) {
  const Staging staging;
  Mesh mesh = testing::boxMesh({0, 0, 0}, {10, 10, 10});
  // The inner cube has edge 4, so the solid holds 1000 - 64 = 936 cubic millimetres. That fits the
  // volume starting with 0.93 checked at the end; counting the inner box as solid would give more
  // than the full cube.
  testing::appendMesh(mesh, testing::boxMesh({3, 3, 3}, {7, 7, 7}));
  const std::filesystem::path input = staging.temp.path() / "cavity.stl";
  testing::writeBytes(input, testing::binaryStl(testing::stlTrianglesOf(mesh)));
  std::unique_ptr<AnalysisRun> run = runAnalysis(AnalysisMode::analyse, input.u8string());
  ASSERT_TRUE(run->repair.status == RepairStatus::unchanged ||
              run->repair.status == RepairStatus::repaired);
  const MeshModel& model = run->meshModel;
  // The two identities must differ, or the manifest check below could not tell which of the meshes
  // was named.
  ASSERT_NE(meshIdentityText(model.metric), meshIdentityText(model.accepted));

  const ArtifactCollection collection = collectArtifacts(*run, staging.files());
  EXPECT_NE(testing::readFileBytes(staging.files() / "analysisMesh.stl"),
            testing::readFileBytes(staging.files() / "acceptedMesh.stl"));
  const std::string manifest = buildManifest(*run, "quisk-cli", collection);
  // The expected text combines the metric mesh's identity and counts with the label
  // "accepted_mesh", so that label does not mean that the identity is the accepted mesh's own.
  const std::string analysis =
      "\"analysis\":{\"identity\":\"" + meshIdentityText(model.metric) +
      "\",\"mesh\":\"accepted_mesh\",\"pointCount\":" + std::to_string(model.metric.points.size()) +
      ",\"faceCount\":" + std::to_string(model.metric.faces.size()) + "}";
  EXPECT_NE(manifest.find(analysis), std::string::npos) << manifest.substr(0, 1200);
  // The figures stay those of the analysed mesh: the cavity is taken out of the volume.
  EXPECT_NE(manifest.find("\"volume\":{\"status\":\"computed\",\"value\":0.93"), std::string::npos);
}

// An accepted mesh whose bytes are the source's takes the source's identity without a second
// digest; one that equals it only under == (a zero turned to -0.0) keeps a digest of its own.
TEST(AnalysisMesh, TheAcceptedIdentityIsTheDigestOfItsOwnBytes) {
  const Staging staging;
  const Mesh mesh = testing::boxMesh({0, 0, 0}, {10, 10, 10});
  const std::filesystem::path input = staging.temp.path() / "box.stl";
  testing::writeBytes(input, testing::binaryStl(testing::stlTrianglesOf(mesh)));
  std::unique_ptr<AnalysisRun> run = runAnalysis(AnalysisMode::analyse, input.u8string());
  ASSERT_EQ(run->repair.status, RepairStatus::unchanged);
  MeshModel& model = run->meshModel;
  const ArtifactCollection collection = collectArtifacts(*run, staging.files());
  // Captures the model by reference and computes the identity on each call, so the second use
  // below expects the text for the changed mesh.
  auto acceptedText = [&model] {
    return "\"accepted\":{\"identity\":\"" + meshIdentityText(model.accepted) + "\"";
  };
  ASSERT_EQ(meshIdentityText(model.accepted), meshIdentityText(model.source));
  EXPECT_NE(buildManifest(*run, "tarvo-cli", collection).find(acceptedText()), std::string::npos);

  // Looks for a point with x equal to zero, whose sign can be flipped without changing its value
  // under ==. The assertion after the loop stops the test before an index past the end is used.
  std::size_t zero = 0;
  while (zero < model.accepted.points.size() && model.accepted.points[zero].x != 0.0) ++zero;
  ASSERT_LT(zero, model.accepted.points.size());
  model.accepted.points[zero].x = -0.0;
  // Confirms that the identity depends on the bytes: 0.0 and -0.0 compare equal but differ in the
  // sign bit. A manifest that reused the source identity on the strength of == would then fail the
  // last check.
  ASSERT_NE(meshIdentityText(model.accepted), meshIdentityText(model.source));
  EXPECT_NE(buildManifest(*run, "tarvo-cli", collection).find(acceptedText()), std::string::npos);
}

}  // namespace
}  // namespace veltis::artifact_test
