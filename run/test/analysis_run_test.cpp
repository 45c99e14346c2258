/*
 * Checks first how a run record turns its flags into a volume source and a bundle status, then
 * what the pipeline records for small STL files written to a temporary directory. Most pipeline
 * tests go through runOn, which saves a mesh as binary STL and analyses it. Three of them repeat
 * the containment proof, the self-intersection scan or the topology on the mesh the run used and
 * demand the same result, so that work taken over from the repair gate cannot drift from a fresh
 * computation. The others pin down which stages a mode runs, what a failure leaves unset and when
 * the volume grid is adopted.
 */
#include "run/record/analysis_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "mesh/gates/repair_gates.h"
#include "run/analysis_pipeline.h"
#include "testing/file_bytes.h"
#include "testing/mesh_fixtures.h"
#include "testing/stl_builder.h"
#include "testing/temp_dir.h"
#include "topology/face_geometry_table.h"
#include "topology/mesh_topology.h"
#include "topology/self_intersection_scan.h"
#include "topology/shell_containment.h"
#include "topology/test/containment_test_meshes.h"

namespace veltis {
namespace {

// Records a stage as called with the given outcome. Both fields are needed: stageSucceeded asks
// for ran as well as for success, so a slot with only its status set would still count as not
// succeeded.
void setSlot(AnalysisRun& run, StageId id, StageStatus status) {
  StageSlot& slot = run.stages[static_cast<std::size_t>(id)];
  slot.ran = true;
  slot.status = status;
}

// A default record must already read as a failure, so that a run which stops early cannot pass for
// a good one. Since loaded starts false the status is rejected, and the repair report likewise
// starts as rejected with a failed resolver.
TEST(AnalysisRunTest, FreshRun) {
  const AnalysisRun run;
  EXPECT_EQ(run.bundleStatus(), BundleStatus::rejected);
  EXPECT_EQ(run.volumeSource(), VolumeSource::unavailable);
  for (std::size_t i = 0; i < kStageCount; ++i) {
    EXPECT_FALSE(run.stageSucceeded(static_cast<StageId>(i)));
  }
  EXPECT_EQ(run.repair.status, RepairStatus::rejected);
  EXPECT_EQ(run.repair.resolver.action, ResolverAction::failed);
}

// The flags are set by hand, without the pipeline, so each condition of bundleStatus can be turned
// off while the ones after it still hold. The first row does this for loaded: everything else has
// succeeded, yet the status is rejected. Its volume source is still the grid, because volumeSource
// does not look at loaded.
TEST(AnalysisRunTest, BundleStatusAndVolumeSource) {
  struct Case {
    const char* name;
    AnalysisMode mode;
    bool loaded, prepared;
    StageStatus topology, volumes, thicknessGap;
    bool gridAdopted, manufacturingOk;
    BundleStatus status;
    VolumeSource source;
  };
  using S = StageStatus;
  const S ok = S::success, fail = S::failed, none = S::pending;
  // The rows also fix the precedence between the sources. An adopted grid wins over the volumes
  // stage, so failed volumes still give ok beside it. Without the grid, analyse mode stays ok on
  // successful volumes, while volume mode, where that stage is left pending, has no source and
  // drops to partial.
  const Case cases[] = {
      {"nothing loaded", AnalysisMode::analyse, false, true, ok, ok, ok, true, true,
       BundleStatus::rejected, VolumeSource::volumeGrid},
      {"not prepared", AnalysisMode::volume, true, false, none, none, none, false, false,
       BundleStatus::partial, VolumeSource::unavailable},
      {"volume mode with the grid", AnalysisMode::volume, true, true, ok, none, none, true, false,
       BundleStatus::ok, VolumeSource::volumeGrid},
      {"volume mode without the grid", AnalysisMode::volume, true, true, ok, none, none, false,
       false, BundleStatus::partial, VolumeSource::unavailable},
      {"topology failed", AnalysisMode::volume, true, true, fail, none, none, true, false,
       BundleStatus::partial, VolumeSource::volumeGrid},
      {"analyse mode on the fallback", AnalysisMode::analyse, true, true, ok, ok, ok, false, true,
       BundleStatus::ok, VolumeSource::directionalFallback},
      {"analyse mode, manufacturing failed", AnalysisMode::analyse, true, true, ok, ok, ok, true,
       false, BundleStatus::partial, VolumeSource::volumeGrid},
      {"analyse mode, grid and failed volumes", AnalysisMode::analyse, true, true, ok, fail, ok,
       true, true, BundleStatus::ok, VolumeSource::volumeGrid},
      {"analyse mode, thickness failed", AnalysisMode::analyse, true, true, ok, ok, fail, true,
       true, BundleStatus::partial, VolumeSource::volumeGrid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisRun run;
    run.mode = c.mode;
    run.loaded = c.loaded;
    run.prepared = c.prepared;
    // A pending entry leaves its slot untouched, with ran false, which is how a stage that was not
    // called looks in a real record.
    if (c.topology != none) setSlot(run, StageId::topology, c.topology);
    if (c.volumes != none) setSlot(run, StageId::volumes, c.volumes);
    if (c.thicknessGap != none) setSlot(run, StageId::thicknessGap, c.thicknessGap);
    setSlot(run, StageId::innerCorners, fail);  // never consulted
    // volumeSource asks for both flags, so one column drives them together.
    run.volumeGrid.available = run.volumeGrid.adopted = c.gridAdopted;
    run.manufacturingOk = c.manufacturingOk;
    EXPECT_EQ(run.bundleStatus(), c.status);
    EXPECT_EQ(run.volumeSource(), c.source);
  }
}

TEST(AnalysisPipelineTest, NamesAndStages) {
  // Comparing vectors checks the order as well as the members; in analyse mode the volumes stage
  // comes last.
  EXPECT_EQ(stagesForMode(AnalysisMode::volume), std::vector<StageId>{StageId::topology});
  EXPECT_EQ(stagesForMode(AnalysisMode::analyse),
            (std::vector<StageId>{StageId::topology, StageId::innerCorners, StageId::sharpEdges,
                                  StageId::thicknessGap, StageId::volumes}));
  // Slash and backslash both separate components on every platform, and the last one of either
  // kind counts: x/y\a.stl and x\y/a.stl both give a.stl. A path that ends in a separator has an
  // empty file name.
  for (const auto& [path, name] :
       std::vector<std::pair<std::string, std::string>>{{"a.stl", "a.stl"},
                                                        {"x/y\\a.stl", "a.stl"},
                                                        {"x\\y/a.stl", "a.stl"},
                                                        {"dir/", ""},
                                                        {"dir\\", ""},
                                                        {"", ""}}) {
    EXPECT_EQ(fileNameOf(path), name) << path;
  }
}

// Follows the input from a missing file to a good one. The size is recorded even for a file that
// is refused for being too large, but such a file is not digested. A file within the limit is
// digested even when it then turns out to be malformed.
TEST(AnalysisPipelineTest, RecordsTheSourceAndRefusesWhatItCannotLoad) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    // Called inside the loop, so a case's file is written only when that case runs. The lambdas
    // hold dir by reference and must not outlive it.
    std::function<std::string()> make;  // returns the --input text
    std::uint64_t bytes;
    bool digested;
    bool loaded;
    const char* message;
  };
  const Case cases[] = {
      {"missing file", [&] { return (dir.path() / "none.stl").u8string(); }, 0, false, false,
       "failed to open STL"},
      {"one byte over the limit",
       [&] {
         const auto p = dir.path() / "big.stl";
         // Writing one byte at offset 52428800 makes the file 52428801 bytes long without writing
         // the 50 MiB before it. The stream is a temporary, so it is closed at the end of this
         // statement and the size is final before the path is returned.
         std::ofstream(p, std::ios::binary).seekp(52428800) << 'x';
         return p.u8string();
       },
       52428801, false, false, "source exceeds 50 MiB"},
      {"exactly the limit, zero bytes",
       [&] {
         const auto p = dir.path() / "limit.stl";
         // 50 * 1024 * 1024 = 52428800 bytes is still allowed, so this file gets past the size
         // test and fails on its content. Its triangle count reads as 0, which calls for a length
         // of 84 bytes.
         testing::writeFileBytes(p, std::string(52428800, '\0'));
         return p.u8string();
       },
       52428800, true, false, "malformed binary STL length"},
      {"a closed cube",
       [&] {
         const auto p = dir.path() / "cube.stl";
         // A binary STL takes 84 bytes plus 50 for each triangle, so the cube's 12 triangles make
         // 84 + 600 = 684 bytes.
         testing::writeFileBytes(p, testing::binaryStl(testing::cubeTriangles()));
         return p.u8string();
       },
       684, true, true, "source loaded; accepted and metric state await repair gates"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = c.make();
    const auto run = runAnalysis(AnalysisMode::analyse, input);
    EXPECT_EQ(run->bytes, c.bytes);
    EXPECT_EQ(run->sha256.size(), c.digested ? 64u : 0u);
    EXPECT_EQ(run->loaded, c.loaded);
    // The repair is attempted exactly when loading succeeded; a refused source must not reach it.
    EXPECT_EQ(run->repairAttempted, c.loaded);
    if (!c.loaded) {
      EXPECT_EQ(run->loadMessage, c.message);
    } else {
      // The closed cube passes the repair gates as it is.
      EXPECT_EQ(run->repair.status, RepairStatus::unchanged);
      EXPECT_TRUE(run->useAcceptedMesh);
      EXPECT_TRUE(run->prepared);
      EXPECT_EQ(run->prepareMessage, "");
      for (const StageSlot& slot : run->stages) EXPECT_TRUE(slot.ran);
      EXPECT_TRUE(run->manufacturingOk) << run->manufacturingMessage;
    }
    if (!c.loaded) {
      EXPECT_EQ(run->bundleStatus(), BundleStatus::rejected);
    }
  }
}

// Writes `mesh` as a binary STL in `dir` and runs the pipeline on it.
std::unique_ptr<AnalysisRun> runOn(const testing::TempDir& dir, const char* name, const Mesh& mesh,
                                   AnalysisMode mode) {
  const std::filesystem::path path = dir.path() / name;
  testing::writeFileBytes(path, testing::binaryStl(testing::stlTrianglesOf(mesh)));
  // runAnalysis takes its input as UTF-8 text, so the path is handed over with u8string and not in
  // the platform's narrow encoding.
  return runAnalysis(mode, path.u8string());
}

// Checks the state left when the containment step was not reached: both ran flags are false, the
// proof is not computed and the messages are empty. A containment check that ran and failed looks
// different, with both ran flags set and a message in each field.
void expectNoContainment(const AnalysisRun& run) {
  EXPECT_FALSE(run.containmentRan);
  EXPECT_FALSE(run.containmentOk);
  EXPECT_EQ(run.strictShellContainment.state, ValidityState::notComputed);
  EXPECT_EQ(run.containmentMessage, "");
  EXPECT_FALSE(run.ownershipRan);
  EXPECT_FALSE(run.ownershipOk);
  EXPECT_TRUE(run.ownership.bodies.empty());
  EXPECT_EQ(run.ownershipMessage, "");
}

// Volume mode must still prepare the session, prove how the shells nest and assign the bodies,
// although topology is the only stage it runs.
TEST(AnalysisPipelineTest, VolumeModePreparesRunsTopologyAndProvesTheBodies) {
  const testing::TempDir dir;
  const auto run = runOn(dir, "cube.stl", testing::cubeMesh(), AnalysisMode::volume);
  ASSERT_TRUE(run->loaded);
  ASSERT_TRUE(run->prepared) << run->prepareMessage;
  EXPECT_EQ(run->prepareMessage, "");
  EXPECT_TRUE(run->faceFrame.ok);
  EXPECT_EQ(run->analysisOptions.faceMetrics.axisAdoptMinDeg, 180.0);
  EXPECT_EQ(run->analysisSession.results().faceMetrics.axisSource, "source_face_normal");
  for (const StageId id : {StageId::topology, StageId::innerCorners, StageId::sharpEdges,
                           StageId::thicknessGap, StageId::volumes}) {
    SCOPED_TRACE(stageName(id));
    const StageSlot& slot = run->stageSlot(id);
    // Stages outside the mode must keep their default slot: not run, pending and without a
    // message. They must not show up as failed.
    EXPECT_EQ(slot.ran, id == StageId::topology);
    EXPECT_EQ(slot.status, id == StageId::topology ? StageStatus::success : StageStatus::pending);
    EXPECT_EQ(slot.message, "");
  }
  EXPECT_TRUE(run->containmentRan);
  EXPECT_TRUE(run->containmentOk) << run->containmentMessage;
  EXPECT_TRUE(run->ownershipRan);
  EXPECT_TRUE(run->ownershipOk) << run->ownershipMessage;
  EXPECT_EQ(run->ownership.countedBodyCount, 1u);
  EXPECT_TRUE(run->faceFrameExtentsOk);
  // Compared exactly and not within a tolerance: measuring the 10 mm cube in the face frame must
  // add no rounding error.
  EXPECT_EQ(run->faceFrameExtents, (std::array<double, 3>{10, 10, 10}));
  EXPECT_FALSE(run->manufacturingRan);
  // A volume-mode run has to manage without the session building a single BVH.
  EXPECT_EQ(run->analysisSession.bvhBuildCount(), 0u);
}

// The run takes the repair gate's containment proof over when it would check the same mesh and
// shells again; what it records must be exactly what its own check would find.
struct NamedMesh {
  const char* name;
  Mesh mesh;
};

// Meshes of several shells the gate and the run's own steps must agree on: nested (either
// winding), apart, crossing, and a ring.
std::vector<NamedMesh> shellCases() {
  Mesh twoCubes = testing::cubeMesh();
  // The 10 mm cubes are set 30 mm apart from start to start, which leaves a gap of 20 mm between
  // two separate shells.
  testing::appendMesh(twoCubes, testing::translatedMesh(testing::cubeMesh(), 30, 0, 0));
  Mesh crossing = testing::cubeMesh();
  // A shift of half an edge along each axis makes the cubes overlap in a 5 mm block, so their
  // surfaces cut each other and neither shell contains the other.
  testing::appendMesh(crossing, testing::translatedMesh(testing::cubeMesh(), 5, 5, 5));
  return {{"nested", testing::nestedCubeMesh()},
          {"nested-reversed", testing::reversedMesh(testing::nestedCubeMesh())},
          {"two-cubes", twoCubes},
          {"crossing", crossing},
          {"ring", testing::ringMesh()}};
}

TEST(AnalysisPipelineTest, TheRunsContainmentProofIsTheOneItsOwnCheckGives) {
  const testing::TempDir dir;
  for (const auto& c : shellCases()) {
    SCOPED_TRACE(c.name);
    const auto run = runOn(dir, "case.stl", c.mesh, AnalysisMode::volume);
    ASSERT_TRUE(run->loaded);
    // Without a containment step there is no recorded proof to compare, so such a case ends here.
    if (!run->containmentRan) continue;
    // The fresh check must see the mesh the stages worked on, which depends on how the repair
    // ended. It also takes the run's own shell components, so a difference found below lies in the
    // containment proof and not in the topology.
    const Mesh& analysed = analysisMeshOf(run->meshModel, run->repair.status);
    StrictShellContainment fresh;
    StageOutcome outcome;
    (void)checkStrictShellContainment(outcome, analysed,
                                      run->analysisSession.results().topology.components, fresh);
    const StrictShellContainment& kept = run->strictShellContainment;
    EXPECT_EQ(run->containmentOk, outcome.ok);
    EXPECT_EQ(run->containmentMessage, outcome.message);
    EXPECT_EQ(kept.state, fresh.state);
    EXPECT_EQ(kept.failureKind, fresh.failureKind);
    EXPECT_EQ(kept.checked, fresh.checked);
    EXPECT_EQ(kept.cavityCount, fresh.cavityCount);
    // The work counters are compared along with the verdict. A proof made on another mesh could
    // reach the same answer, but would hardly do so with the same number of pair, node and leaf
    // checks.
    EXPECT_EQ(kept.pairChecks, fresh.pairChecks);
    EXPECT_EQ(kept.candidatePairs, fresh.candidatePairs);
    EXPECT_EQ(kept.bvhNodeChecks, fresh.bvhNodeChecks);
    EXPECT_EQ(kept.bvhLeafChecks, fresh.bvhLeafChecks);
    EXPECT_EQ(kept.geometryInspections, fresh.geometryInspections);
    EXPECT_EQ(kept.pairCount, fresh.pairCount);
    EXPECT_EQ(kept.ambiguousPairCount, fresh.ambiguousPairCount);
    // This has to be an ASSERT because the loop below indexes both vectors with the size of the
    // first.
    ASSERT_EQ(kept.componentContainment.size(), fresh.componentContainment.size());
    for (std::size_t i = 0; i < kept.componentContainment.size(); ++i) {
      EXPECT_EQ(kept.componentContainment[i].classified, fresh.componentContainment[i].classified);
      EXPECT_EQ(kept.componentContainment[i].exact, fresh.componentContainment[i].exact);
      EXPECT_EQ(kept.componentContainment[i].depth, fresh.componentContainment[i].depth);
      EXPECT_EQ(kept.componentContainment[i].containers, fresh.componentContainment[i].containers);
    }
  }
}

// After the repair the run scans the accepted mesh for the overlay when the last containment proof
// left an index of a one-shell mesh (with its pair record when the proof ran on that very mesh);
// what it keeps must be exactly what a scan of its own gives.
TEST(AnalysisPipelineTest, TheRunsSelfIntersectionScanIsTheOneItsOwnScanGives) {
  Mesh folded = testing::cubeMesh();
  testing::appendMesh(folded, testing::translatedMesh(testing::cubeMesh(), 5, 5, 5));
  // The scanned column follows the number of shells: the four meshes made of one shell are scanned
  // right after the repair, while the nested and the crossing cubes have two shells and leave the
  // scan undone.
  const struct {
    const char* name;
    Mesh mesh;
    bool scanned;
  } cases[] = {{"cube", testing::cubeMesh(), true},
               {"ring", testing::ringMesh(), true},
               {"lattice cube", containment_test::gridCubeMesh(6, 12.0), true},
               {"perturbed sphere", containment_test::noisySphere(14, 18, 20.0, 0.01, 3), true},
               {"nested", testing::nestedCubeMesh(), false},
               {"crossing", folded, false}};
  const testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = runOn(dir, "case.stl", c.mesh, AnalysisMode::volume);
    ASSERT_TRUE(run->loaded);
    EXPECT_EQ(run->selfIntersectionScanned, c.scanned);
    if (!run->selfIntersectionScanned) continue;
    StageOutcome outcome;
    // The fresh scan reads the accepted mesh, as the run did, and uses the same pair limit. With
    // another limit the collected pairs, collectionLimit and truncated could differ even if both
    // scans were right.
    SelfIntersectionPairs fresh;
    (void)collectSelfIntersectionPairs(outcome, run->meshModel.accepted, kSelfIntersectionMaxPairs,
                                       fresh);
    const SelfIntersectionPairs& kept = run->selfIntersectionScan;
    EXPECT_EQ(run->selfIntersectionOutcome.ok, outcome.ok);
    EXPECT_EQ(run->selfIntersectionOutcome.message, outcome.message);
    EXPECT_EQ(kept.pairs, fresh.pairs);
    EXPECT_EQ(kept.totalPairCount, fresh.totalPairCount);
    EXPECT_EQ(kept.ambiguousPairCount, fresh.ambiguousPairCount);
    EXPECT_EQ(kept.collectionLimit, fresh.collectionLimit);
    EXPECT_EQ(kept.truncated, fresh.truncated);
    EXPECT_EQ(kept.exact, fresh.exact);
  }
}

// Compares the elements byte by byte, so T has to be a plain type whose padding, if it has any,
// does not vary. The test for empty comes before memcmp because data() of an empty vector may be
// null, which memcmp does not accept even for a length of 0.
template <typename T>
bool sameBitsOf(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Stricter than == in one way and more lenient in another: 0.0 and -0.0 count as different, while
// a NaN matches a NaN with the same bits. A result that was taken over must therefore be
// identical, not merely close, and values that are not finite can still be compared.
bool sameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

// Floating-point figures are compared by their bits and the rest with ==. A failed ASSERT_EQ on
// the component count leaves only this function, before the loop could index past the shorter
// vector, and the caller goes on with its next mesh.
void expectSameTopology(const MeshTopology& kept, const MeshTopology& fresh) {
  EXPECT_EQ(kept.state, fresh.state);
  ASSERT_EQ(kept.components.size(), fresh.components.size());
  for (std::size_t i = 0; i < kept.components.size(); ++i) {
    SCOPED_TRACE(i);
    const ShellComponent& x = kept.components[i];
    const ShellComponent& y = fresh.components[i];
    EXPECT_EQ(x.valid, y.valid);
    EXPECT_EQ(x.faceCount, y.faceCount);
    EXPECT_EQ(x.faces, y.faces);
    EXPECT_TRUE(sameBitsOf(x.defectEdges, y.defectEdges));
    EXPECT_TRUE(sameBitsOf(x.nonManifoldVertices, y.nonManifoldVertices));
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(sameDouble(x.bboxMin[k], y.bboxMin[k]));
      EXPECT_TRUE(sameDouble(x.bboxMax[k], y.bboxMax[k]));
    }
    EXPECT_EQ(x.bboxFinite, y.bboxFinite);
    EXPECT_EQ(x.closed, y.closed);
    EXPECT_TRUE(sameDouble(x.signedVolume, y.signedVolume));
    EXPECT_EQ(x.volumeFinite, y.volumeFinite);
  }
  EXPECT_EQ(kept.nonManifoldEdges, fresh.nonManifoldEdges);
  EXPECT_EQ(kept.boundaryEdges, fresh.boundaryEdges);
  EXPECT_EQ(kept.nonManifoldVertices, fresh.nonManifoldVertices);
  EXPECT_EQ(kept.faceComponent, fresh.faceComponent);
  EXPECT_TRUE(sameBitsOf(kept.componentArea, fresh.componentArea));
  EXPECT_TRUE(sameBitsOf(kept.componentSignedVolume, fresh.componentSignedVolume));
  EXPECT_EQ(kept.componentOrientation, fresh.componentOrientation);
  EXPECT_EQ(kept.componentCount, fresh.componentCount);
  EXPECT_EQ(kept.bodyCount, fresh.bodyCount);
  EXPECT_EQ(kept.trappedVolumeCount, fresh.trappedVolumeCount);
  EXPECT_TRUE(sameDouble(kept.netVolume, fresh.netVolume));
}

// The session's topology stage takes the final gate's topology over when the gate's candidate is
// the analysed mesh; whether it did or computed its own, the result must be what the computation
// on the analysed mesh gives (cavities the gate turned, rejected and open meshes included).
TEST(AnalysisPipelineTest, TheRunsTopologyIsTheOneItsOwnComputationGives) {
  std::vector<NamedMesh> cases = shellCases();
  cases.push_back({"cube", testing::cubeMesh()});
  cases.push_back({"reversed cube", testing::reversedMesh(testing::cubeMesh())});
  cases.push_back({"open box", testing::openBoxMesh()});
  cases.push_back({"lattice cube", containment_test::gridCubeMesh(6, 12.0)});
  cases.push_back({"perturbed sphere", containment_test::noisySphere(14, 18, 20.0, 0.01, 3)});
  const testing::TempDir dir;
  // The meshes go through both modes because their stage lists differ, and the recorded topology
  // must not depend on the stages that follow it.
  for (const AnalysisMode mode : {AnalysisMode::volume, AnalysisMode::analyse}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto run = runOn(dir, "case.stl", c.mesh, mode);
      ASSERT_TRUE(run->loaded);
      // A failed topology stage has no result to hold against a fresh one.
      if (!run->stageSucceeded(StageId::topology)) continue;
      const Mesh& analysed = analysisMeshOf(run->meshModel, run->repair.status);
      FaceGeometryTable table;
      StageOutcome outcome;
      // The face geometry table has to be built first, since the topology computation below takes
      // it as input.
      ASSERT_TRUE(buildFaceGeometryTable(outcome, analysed.points, analysed.faces, table).ok);
      MeshTopology fresh;
      (void)computeMeshTopology(outcome, analysed.points, analysed.faces, table, fresh,
                                kSessionComponentBudget);
      ASSERT_TRUE(outcome.ok);
      expectSameTopology(run->analysisSession.results().topology, fresh);
    }
  }
}

TEST(AnalysisPipelineTest, AnalyseModeRunsEveryStage) {
  const testing::TempDir dir;
  const auto run = runOn(dir, "nested.stl", testing::nestedCubeMesh(), AnalysisMode::analyse);
  ASSERT_TRUE(run->prepared) << run->prepareMessage;
  struct Expected {
    StageId id;
    StageStatus status;
    const char* message;
  };
  const Expected expected[] = {
      {StageId::topology, StageStatus::success, ""},
      {StageId::innerCorners, StageStatus::success, ""},
      {StageId::sharpEdges, StageStatus::success, ""},
      {StageId::thicknessGap, StageStatus::success, ""},
      {StageId::volumes, StageStatus::success, ""},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(stageName(e.id));
    const StageSlot& slot = run->stageSlot(e.id);
    EXPECT_TRUE(slot.ran);
    EXPECT_EQ(slot.status, e.status);
    EXPECT_EQ(slot.message, e.message);
    // Each stage must have run exactly once: any later step that needs its result has to reuse it
    // instead of starting the stage again.
    EXPECT_EQ(run->analysisSession.stageRunCount(e.id), 1u);
  }
  // The cavity and its outer surface make one body.
  ASSERT_TRUE(run->containmentOk) << run->containmentMessage;
  ASSERT_TRUE(run->ownershipOk) << run->ownershipMessage;
  EXPECT_EQ(run->strictShellContainment.cavityCount, 1u);
  ASSERT_EQ(run->ownership.bodies.size(), 1u);
  // Two shells but one body: the cavity belongs to the body of the shell around it and is not
  // counted on its own.
  EXPECT_EQ(run->ownership.bodies[0].shellComponentIds.size(), 2u);
  EXPECT_EQ(run->ownership.countedBodyCount, 1u);
  EXPECT_TRUE(run->faceFrameExtentsOk);
  // The outer cube alone sets the extents; the shell inside it adds nothing.
  EXPECT_EQ(run->faceFrameExtents, (std::array<double, 3>{10, 10, 10}));
}

// Runs three inputs: a cube whose calculation counts, a flat square whose calculation does not
// count, and the same cube in volume mode, where nothing is calculated.
TEST(AnalysisPipelineTest, TheManufacturingCalculationRunsInAnalyseModeOnly) {
  const testing::TempDir dir;
  using State = ManufacturingPartState;

  const auto cube = runOn(dir, "cube.stl", testing::cubeMesh(), AnalysisMode::analyse);
  ASSERT_TRUE(cube->prepared) << cube->prepareMessage;
  EXPECT_TRUE(cube->manufacturingRan);
  EXPECT_TRUE(cube->manufacturingOk) << cube->manufacturingMessage;
  EXPECT_EQ(cube->manufacturingMessage, "");
  const ManufacturingMetrics& m = cube->manufacturingMetrics;
  EXPECT_EQ(m.partStates, (std::array<State, 4>{State::computed, State::computed, State::computed,
                                                State::computed}));
  // Two triangles on each of the six sides.
  EXPECT_EQ(m.faceMetrics.faceCount, 12u);
  EXPECT_EQ(m.faceMetrics.axisSource, "source_face_normal");
  // The wall between opposite sides of the solid cube is its full edge of 10 mm.
  EXPECT_EQ(m.dominantWall.thickness, 10.0);
  EXPECT_EQ(cube->analysisSession.stageRunCount(StageId::innerCorners), 1u);
  EXPECT_EQ(cube->analysisSession.stageRunCount(StageId::thicknessGap), 1u);

  // A flat square has no extent across itself: the calculation succeeds, the run does not
  // count it.
  Mesh square;
  // All four corners lie in the plane z = 0, so the extent along the face normal is 0 and the
  // frame extents are not accepted.
  square.points = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  square.faces = {{0, 1, 2}, {0, 2, 3}};
  const auto flat = runOn(dir, "square.stl", square, AnalysisMode::analyse);
  ASSERT_TRUE(flat->prepared) << flat->prepareMessage;
  EXPECT_FALSE(flat->faceFrameExtentsOk);
  EXPECT_TRUE(flat->manufacturingRan);
  EXPECT_FALSE(flat->manufacturingOk);
  EXPECT_EQ(flat->manufacturingMessage, "source-face-normal frame extents are unavailable");
  // The face metrics stay filled in although manufacturingOk is false. Code that reads them must
  // go by that flag and not by the state of a part.
  EXPECT_EQ(flat->manufacturingMetrics.partStates[kPartFaceMetrics], State::computed);

  const auto volume = runOn(dir, "cube-volume.stl", testing::cubeMesh(), AnalysisMode::volume);
  ASSERT_TRUE(volume->prepared) << volume->prepareMessage;
  EXPECT_FALSE(volume->manufacturingRan);
  EXPECT_FALSE(volume->manufacturingOk);
  EXPECT_EQ(volume->manufacturingMessage, "");
  // Metrics that were not calculated do not read the same throughout: the first three parts start
  // as notComputed, the fourth as unavailable.
  EXPECT_EQ(volume->manufacturingMetrics.partStates,
            (std::array<State, 4>{State::notComputed, State::notComputed, State::notComputed,
                                  State::unavailable}));
  EXPECT_EQ(volume->manufacturingMetrics.faceMetrics.faceCount, 0u);
}

// Stops the pipeline at three successive points, which are preparation, topology and containment,
// and checks that the steps behind each point keep their defaults while those that do not depend
// on it still deliver.
TEST(AnalysisPipelineTest, WhatEachFailureLeavesBehind) {
  const testing::TempDir dir;

  // Every face of zero area: the loaded mesh cannot be prepared.
  Mesh flat;
  // The points lie on one line, so both triangles have no area. Loading still accepts them; only
  // preparing the session fails.
  flat.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  flat.faces = {{0, 1, 2}, {1, 2, 3}};
  const auto unprepared = runOn(dir, "flat.stl", flat, AnalysisMode::analyse);
  ASSERT_TRUE(unprepared->loaded) << unprepared->loadMessage;
  EXPECT_FALSE(unprepared->prepared);
  EXPECT_NE(unprepared->prepareMessage, "");
  for (const StageSlot& slot : unprepared->stages) {
    EXPECT_FALSE(slot.ran);
    EXPECT_EQ(slot.status, StageStatus::pending);
  }
  expectNoContainment(*unprepared);
  EXPECT_FALSE(unprepared->faceFrameExtentsOk);

  // More shells than the topology budget: no containment, yet the extents are measured.
  Mesh many;
  for (int i = 0; i < 257; ++i) {
    // The tetrahedra stand in rows of 16, 3 mm apart. With edges of 1 mm they do not touch, so
    // each stays a shell of its own.
    testing::appendMesh(many, testing::translatedMesh(testing::tetrahedronMesh(1.0), 3.0 * (i % 16),
                                                      3.0 * (i / 16), 0));
  }
  const auto split = runOn(dir, "many.stl", many, AnalysisMode::volume);
  ASSERT_TRUE(split->prepared) << split->prepareMessage;
  EXPECT_TRUE(split->stageSlot(StageId::topology).ran);
  EXPECT_EQ(split->stageSlot(StageId::topology).status, StageStatus::failed);
  EXPECT_NE(split->stageSlot(StageId::topology).message, "");
  expectNoContainment(*split);
  EXPECT_TRUE(split->faceFrameExtentsOk);
  // The last column starts at 15 * 3 = 45 mm and its tetrahedra reach 1 mm further, which makes
  // 46. The extents come from the points and do not need the failed topology.
  EXPECT_EQ(split->faceFrameExtents[0], 46.0);

  // Two crossing cubes: the containment check fails and ownership carries its message.
  Mesh crossing = testing::cubeMesh();
  testing::appendMesh(crossing, testing::translatedMesh(testing::cubeMesh(), 5, 5, 5));
  const auto crossed = runOn(dir, "crossing.stl", crossing, AnalysisMode::volume);
  // Topology succeeds because the cubes share no vertex or edge; that they cut through each other
  // shows only in the containment check.
  ASSERT_TRUE(crossed->stageSucceeded(StageId::topology));
  EXPECT_TRUE(crossed->containmentRan);
  EXPECT_FALSE(crossed->containmentOk);
  EXPECT_NE(crossed->containmentMessage, "");
  // ownershipRan says only that the step was reached, so it is true here beside a failed
  // containment, whereas it stayed false in the two cases above.
  EXPECT_TRUE(crossed->ownershipRan);
  EXPECT_FALSE(crossed->ownershipOk);
  EXPECT_EQ(crossed->ownershipMessage, crossed->containmentMessage);
  EXPECT_TRUE(crossed->faceFrameExtentsOk);
}

TEST(AnalysisPipelineTest, TheSampleBlockIsAnalysedAsTheAcceptedMesh) {
  // Three steps up from run/test/analysis_run_test.cpp lead to the directory that holds run and
  // examples. The path is fixed when the test is compiled, so a test binary used away from its
  // sources skips this test instead of failing.
  const std::filesystem::path sample =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "examples" /
      "sample_block.stl";
  if (!std::filesystem::exists(sample)) GTEST_SKIP() << "no sample beside the sources";
  const auto run = runAnalysis(AnalysisMode::volume, sample.u8string());
  ASSERT_TRUE(run->loaded) << run->loadMessage;
  EXPECT_TRUE(run->repairAttempted);
  EXPECT_EQ(run->repair.status, RepairStatus::unchanged) << run->repair.message;
  EXPECT_TRUE(run->useAcceptedMesh);
  const MeshModel& model = run->meshModel;
  // An unchanged repair must not drop or add faces, neither in the accepted mesh nor in the metric
  // one.
  EXPECT_EQ(model.accepted.faces.size(), model.source.faces.size());
  EXPECT_EQ(model.metric.faces.size(), model.source.faces.size());
  EXPECT_NE(model.acceptedIdentity.serial, 0u);
  EXPECT_NE(model.metricIdentity.serial, 0u);
}

#ifndef _WIN32
TEST(AnalysisPipelineTest, ADeviceIsNotReadToItsEnd) {
  // /dev/zero has no end, so a pipeline that tried to read or digest it would not come back. The
  // device exists only on POSIX systems, hence the guard around this test.
  const auto run = runAnalysis(AnalysisMode::volume, "/dev/zero");
  EXPECT_EQ(run->bytes, 0u);
  EXPECT_TRUE(run->sha256.empty());
  EXPECT_FALSE(run->loaded);
  // Not even opened: only a regular file is read as STL.
  EXPECT_EQ(run->loadMessage, "failed to open STL");
}
#endif

}  // namespace
}  // namespace veltis

namespace veltis {
namespace {

TEST(AnalysisPipelineTest, VolumeGridOfTheRun) {
  const testing::TempDir dir;
  struct Case {
    const char* name;
    double size;
    AnalysisMode mode;
    bool adopted;
    const char* message;
    VolumeSource source;
    BundleStatus status;
  };
  // The two sizes lie on either side of the grid's cell limit. The 116 mm cube exceeds it in both
  // modes, but only analyse mode runs the volumes stage and so has another source to fall back on;
  // volume mode ends as partial.
  const Case cases[] = {
      {"10 mm cube, volume mode", 10, AnalysisMode::volume, true, "", VolumeSource::volumeGrid,
       BundleStatus::ok},
      {"116 mm cube, volume mode", 116, AnalysisMode::volume, false,
       "volume grid cell count exceeds limit", VolumeSource::unavailable, BundleStatus::partial},
      {"116 mm cube, analyse mode", 116, AnalysisMode::analyse, false,
       "volume grid cell count exceeds limit", VolumeSource::directionalFallback,
       BundleStatus::ok},  // the session's volumes stand in, and the manufacturing figures exist
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run =
        runOn(dir, "cube.stl", testing::boxMesh({0, 0, 0}, {c.size, c.size, c.size}), c.mode);
    ASSERT_TRUE(run->prepared) << run->prepareMessage;
    // The attempt is recorded even when the grid is refused, and the box extents below are
    // measured in either case. The flag alone therefore does not tell whether a grid exists.
    EXPECT_TRUE(run->volumeGridAttempted);
    EXPECT_EQ(run->gridBboxExtents, (std::array<double, 3>{c.size, c.size, c.size}));
    EXPECT_EQ(run->volumeGrid.adopted, c.adopted);
    EXPECT_EQ(run->undercutGridBuilt, c.adopted);
    EXPECT_EQ(run->volumeGridMessage, c.message);
    EXPECT_EQ(run->volumeSource(), c.source);
    EXPECT_EQ(run->bundleStatus(), c.status);
    if (c.adopted) {
      EXPECT_TRUE(run->undercutGrid.faceFrameGrid);
      // Moving the mesh into face-frame coordinates keeps its triangles: two for each of the box's
      // six sides.
      EXPECT_EQ(run->gridMesh.faces.size(), 12u);
      // The cube holds 10 * 10 * 10 = 1000 cubic millimetres and the grid gives 1.0, so solidVol
      // is in cubic centimetres. The small tolerance leaves room only for rounding, not for an
      // error of a whole cell.
      EXPECT_NEAR(run->volumeGrid.grid.solidVol, 1.0, 1e-9);
    }
  }
}

}  // namespace
}  // namespace veltis
