/*
 * Runs the whole repair chain on small built meshes and on corpus files, then compares the report
 * and the model with the expected ending. A table varies the source, the best-effort option, the
 * additional gate and the resolver, and a shared check tells a committed model from one without
 * repaired meshes. Another test runs two chains side by side, one with a resolver that hands
 * nothing on. The others follow single faults in detail: identities, counts, winding and volumes.
 * Except where a missing source or an empty model is the point, the source is loaded first, which
 * sets the identities a commit builds on.
 */
#include "mesh/gates/repair_gates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "mesh/gates/test/gate_fixtures.h"
#include "mesh/source_loading.h"
#include "resolver/resolve_non_manifold.h"
#include "testing/mesh_fixtures.h"
#include "testing/repair_fixtures.h"

namespace veltis {
namespace {

using test::faceList;

// The cube with a double-sided fin hanging on its edge from point 0 to point 1.
Mesh finnedCube() {
  // The cube has points 0 to 7, so the fin's tip becomes point 8. Its two faces have the same
  // corners in opposite winding and enclose nothing.
  Mesh mesh = testing::cubeMesh();
  mesh.points.push_back({5, -5, 0});
  mesh.faces.push_back({0, 1, 8});
  mesh.faces.push_back({1, 0, 8});
  return mesh;
}

// What a chain must report and leave behind. The final gate fields stay 0 and empty where the
// chain ends before that gate. On the strict path an additional gate's own status replaces the 1
// of an accepting containment gate: a returned 7 is reported as 7.
struct Ending {
  RepairStatus status;
  std::string message;
  std::int32_t finalGateStatus;
  std::string finalGate;
  bool committed;
};

// `loaded` is the source identity the chain started from.
void expectModelAfter(const MeshModel& model, const MeshIdentity& loaded,
                      const RepairReport& report, bool committed) {
  if (!committed) {
    // Only the serial shows that no mesh is held: a load gives the accepted and metric identities
    // the source's new generation too, with serial 0.
    EXPECT_EQ(model.acceptedIdentity.serial, 0u);
    EXPECT_EQ(model.metricIdentity.serial, 0u);
    EXPECT_TRUE(model.accepted.faces.empty());
    // Cleared, unless a reload during the chain stored a status of its own.
    const MeshIdentity expected =
        model.sourceIdentity == loaded ? MeshIdentity{} : model.sourceIdentity;
    // Where the gate reloads the model, the status of that load must survive the failed chain, so
    // the new source identity is expected; otherwise it is {0, 0}.
    EXPECT_EQ(model.status.sourceIdentity, expected);
    EXPECT_TRUE(model.status.message.empty());
    return;
  }
  EXPECT_EQ(model.status.sourceIdentity, model.sourceIdentity);
  EXPECT_EQ(model.status.acceptedIdentity, model.acceptedIdentity);
  EXPECT_EQ(model.metricIdentity.generation, model.acceptedIdentity.generation);
  // A commit draws two serials at once, n for the accepted mesh and n + 1 for the metric one,
  // under one generation, so a holder can tell the two meshes apart.
  EXPECT_EQ(model.metricIdentity.serial, model.acceptedIdentity.serial + 1);
  // The metric mesh may wind a shell the other way, but it neither adds nor loses faces.
  EXPECT_EQ(model.accepted.faces.size(), model.metric.faces.size());
  // A best-effort commit has passed no final gate, so its status holds no volume, and its message
  // is the reason for the refusal.
  const bool strict = report.status != RepairStatus::bestEffort;
  EXPECT_EQ(model.status.finalGateAccepted, strict);
  EXPECT_EQ(model.status.acceptedVolume.has_value(), strict);
  EXPECT_EQ(model.status.message, report.finalGate);
}

// Every ending of the chain that one thread can reach, with what it leaves in the model.
TEST(RepairGatesTest, Endings) {
  // Prefix of the best-effort message; the reason of the step that refused the strict candidate
  // follows it.
  const std::string bestEffort = "topology best-effort analysis mesh accepted: ";
  const std::string budget = "containment topology rejected: component budget exceeded";
  // Model of the running case. The table is built before any model exists, so the reloading gate
  // captures this pointer by reference and reads it only when the chain calls it. The loop has to
  // set it before each run.
  MeshModel* current = nullptr;
  struct Case {
    const char* name;
    std::function<Mesh()> source;
    bool allowBestEffort;
    AdditionalFinalGate gate;
    ResolverCall resolve;  // empty: the real resolver
    Ending ending;
  };
  // A source the resolver gives up on: 4095 triangles leave 4095 + 2 = 4097 boundary edges, all in
  // one open outline.
  const auto strip = [] { return test::triangleStrip(4095); };
  const auto cube = [] { return testing::cubeMesh(); };
  // Each cube is closed and 10 mm from the next, so the resolver has nothing to object to; the 257
  // separate components are what the final gate refuses.
  const auto cubes257 = [] { return test::repeatedMesh(testing::cubeMesh(), 257); };
  // Builds a gate with a fixed answer. Status and message are captured by value, because the gate
  // runs long after this call has returned.
  const auto gate = [](std::int32_t status, std::string message) -> AdditionalFinalGate {
    return [status, message](const Mesh&) { return AdditionalGateResult{status, message}; };
  };
  const Case cases[] = {
      {"clean-up failed",
       [] {
         // With two equal corners in all 12 faces the clean-up leaves nothing. Best effort is
         // allowed here and still cannot help, as there is no mesh to accept.
         Mesh mesh = testing::cubeMesh();
         for (Face& f : mesh.faces) f.c = f.b;  // every face degenerate
         return mesh;
       },
       true,
       {},
       {},
       {RepairStatus::rejected, "empty mesh", 0, "", false}},
      {"resolver failed, best effort not allowed",
       strip,
       false,
       {},
       {},
       {RepairStatus::rejected, "resolver candidate rejected", 0, "", false}},
      {"strict validation failed",
       cube,
       true,
       {},
       [](CompactMesh& mesh, const RepairOptions&, CompactWithEdges*) {
         mesh.faces.push_back(mesh.faces[0]);  // a same-wound repeat the clean-up leaves
         ResolverReport report;
         // Claiming success sends the candidate on to the strict validation; a failed action would
         // end in the resolver's own rejection. The refusal stands although best effort is
         // allowed.
         report.action = ResolverAction::repaired;
         return report;
       },
       {RepairStatus::rejected, "duplicate mesh face", 0, "", false}},
      {"resolver failed, best effort",
       strip,
       true,
       {},
       {},
       {RepairStatus::bestEffort, bestEffort + "resolver candidate rejected", 2,
        "resolver candidate rejected", true}},
      {"resolver failed, best effort, additional gate refuses",
       strip,
       true,
       gate(3, "no"),
       {},
       {RepairStatus::rejected, "no", 2, "resolver candidate rejected", false}},
      {"final gate rejected, best effort",
       cubes257,
       true,
       {},
       {},
       {RepairStatus::bestEffort, bestEffort + budget, 2, budget, true}},
      {"final gate rejected, best effort not allowed",
       cubes257,
       false,
       {},
       {},
       {RepairStatus::rejected, budget, 2, budget, false}},
      {"additional gate returned 0",
       cube,
       true,
       gate(0, "pending"),
       {},
       {RepairStatus::rejected, "additional final gate is not integrated", 0, "pending", false}},
      {"additional gate returned 7",
       cube,
       true,
       gate(7, "too thin"),
       {},
       {RepairStatus::rejected, "too thin", 7, "too thin", false}},
      {"identities changed before the commit",
       cube,
       true,
       [&current](const Mesh&) {
         // Reloads the model while its chain is running and then accepts. The geometry is the same
         // cube, but the source identity moves from {1, 1} to {2, 2}, so the commit must be
         // refused on the identity alone.
         MeshModelStatus record;
         current->storeSourceMesh(testing::cubeMesh(), record);
         return AdditionalGateResult{1, ""};
       },
       {},
       {RepairStatus::rejected, "mesh identity changed before candidate commit", 1,
        "containment and additional final gates accepted", false}},
      {"committed, changed",
       finnedCube,
       true,
       {},
       {},
       {RepairStatus::repaired, "repaired and accepted by the containment final gate", 1,
        "containment final gate accepted", true}},
      {"committed, changed, through a seam repair",
       test::cappedCube,
       true,
       {},
       {},
       {RepairStatus::repaired, "repaired and accepted by the containment final gate", 1,
        "containment final gate accepted", true}},
      {"committed, not changed",
       cube,
       true,
       {},
       {},
       {RepairStatus::unchanged,
        "source required no resolver repair and passed the containment final gate", 1,
        "containment final gate accepted", true}},
      {"additional gate accepts silently",
       cube,
       true,
       gate(1, ""),
       {},
       {RepairStatus::unchanged,
        "source required no resolver repair and passed the containment final gate", 1,
        "containment and additional final gates accepted", true}},
      {"additional gate accepts with its text",
       cube,
       true,
       gate(1, "fine"),
       {},
       {RepairStatus::unchanged,
        "source required no resolver repair and passed the containment final gate", 1, "fine",
        true}},
      {"additional gate throws",
       cube,
       true,
       [](const Mesh&) -> AdditionalGateResult { throw std::runtime_error("boom"); },
       {},
       {RepairStatus::exception, "boom", 1, "containment final gate accepted", false}},
      {"something not an exception thrown",
       cube,
       true,
       [](const Mesh&) -> AdditionalGateResult { throw 42; },
       {},
       {RepairStatus::exception, "mesh repair exception", 1, "containment final gate accepted",
        false}},
      {"memory exhausted in the resolver",
       cube,
       true,
       {},
       [](CompactMesh&, const RepairOptions&, CompactWithEdges*) -> ResolverReport {
         // Thrown before any final gate has run, hence status 0. The expected text is taken from a
         // fresh bad_alloc, since the standard leaves its wording to the library.
         throw std::bad_alloc();
       },
       {RepairStatus::exception, std::bad_alloc().what(), 0, "", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshModel model;
    // Must precede the run: the reloading gate would otherwise reach the model of the previous
    // case, which is already destroyed.
    current = &model;
    MeshModelStatus loaded;
    model.storeSourceMesh(c.source(), loaded);
    const Mesh source = model.source;
    // Kept from before the run, because a gate may replace the source and with it the identity in
    // the model.
    const MeshIdentity loadedIdentity = model.sourceIdentity;
    RepairOptions options;
    options.allowBestEffort = c.allowBestEffort;
    options.additionalFinalGate = c.gate;
    RepairGateServices services = productionRepairGateServices();
    // An empty function keeps the production resolver; calling it would throw
    // std::bad_function_call.
    if (c.resolve) services.resolve = c.resolve;
    const RepairReport report = runRepairGates(model, options, services);
    EXPECT_EQ(report.status, c.ending.status);
    EXPECT_EQ(report.message, c.ending.message);
    EXPECT_EQ(report.finalGateStatus, c.ending.finalGateStatus);
    EXPECT_EQ(report.finalGate, c.ending.finalGate);
    expectModelAfter(model, loadedIdentity, report, c.ending.committed);
    // This holds for the reloading gate as well, since it stores the same cube again.
    EXPECT_EQ(faceList(model.source.faces), faceList(source.faces));  // never modified
  }
}

// Without a source the chain stops before the resolver, so no time is recorded. The old status
// must go all the same, or its message would be read as the outcome of this run.
TEST(RepairGatesTest, WithoutASource) {
  MeshModel model;
  model.status.message = "stale";
  const RepairReport report = runRepairGates(model, RepairOptions{});
  EXPECT_EQ(report.status, RepairStatus::rejected);
  EXPECT_EQ(report.message, "source mesh is not loaded");
  EXPECT_EQ(report.resolver.action, ResolverAction::failed);
  EXPECT_EQ(report.resolveMs, 0.0);
  EXPECT_TRUE(model.status.message.empty());
}

// Compares coordinates exactly and in order, without a tolerance: a point moved by the last bit or
// stored at another index counts as a difference. A NaN coordinate makes even equal lists differ.
bool samePoints(const std::vector<Point3>& x, const std::vector<Point3>& y) {
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i].x != y[i].x || x[i].y != y[i].y || x[i].z != y[i].z) return false;
  }
  return true;
}

// The chain hands the resolver's edge groups and orientation of its input to the fan split and
// the gate, and skips the second clean, only where the candidate is the resolver's input bit for
// bit. A resolver that hands nothing on makes the chain compute everything itself: both must end
// alike on clean, inside-out, partly turned, nested, cleaned, welded, open, bow-tie and capped
// sources.
TEST(RepairGatesTest, HandedOnFormsGiveTheChainsOwnAnswers) {
  Mesh partlyTurned = testing::nestedCubeMesh();
  // A linear congruential generator with a fixed seed, so the same faces are turned in each run;
  // the unsigned product wraps by definition. The high bits pick the faces, as the low bits of
  // such a generator repeat after short periods.
  std::uint64_t state = 7;
  for (Face& face : partlyTurned.faces) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Swapping two corners reverses the winding and keeps the same three points; about one face in
    // three is turned.
    if ((state >> 33) % 3 == 0) std::swap(face.b, face.c);
  }
  Mesh welded = testing::cubeMesh();  // a copy of point 0 a weld joins back
  welded.points.push_back({welded.points[0].x + 1e-7, welded.points[0].y, welded.points[0].z});
  // Only the corner of face 0 that names point 0 moves to the copy, point 8. The other faces keep
  // point 0, so the edges of face 0 at that corner are open until the weld.
  welded.faces[0].a = welded.faces[0].a == 0 ? 8 : welded.faces[0].a;
  welded.faces[0].b = welded.faces[0].b == 0 ? 8 : welded.faces[0].b;
  welded.faces[0].c = welded.faces[0].c == 0 ? 8 : welded.faces[0].c;
  // A failure is traced by index only: 0 is the clean cube, 3 the hollow box, 5 the cracked cube
  // and 8 the capped one.
  const Mesh sources[] = {testing::cubeMesh(),    testing::reversedMesh(testing::cubeMesh()),
                          partlyTurned,           test::hollowBox(true),
                          finnedCube(),           welded,
                          testing::openBoxMesh(), testing::touchingTetrahedraMesh(),
                          test::cappedCube()};
  RepairGateServices plain = productionRepairGateServices();
  // Runs the same resolver but leaves the third argument untouched, so the chain receives no edge
  // groups or orientation and has to derive them.
  plain.resolve = [](CompactMesh& mesh, const RepairOptions& options, CompactWithEdges*) {
    return resolveNonManifold(mesh, options);
  };
  for (std::size_t i = 0; i < std::size(sources); ++i) {
    SCOPED_TRACE("source " + std::to_string(i));
    RepairOptions options;
    // Lets a source the strict path refuses still commit meshes where it can, so that there is
    // more to compare than two messages.
    options.allowBestEffort = true;
    MeshModel handedModel;
    MeshModel plainModel;
    MeshModelStatus loaded;
    handedModel.storeSourceMesh(Mesh(sources[i]), loaded);
    plainModel.storeSourceMesh(Mesh(sources[i]), loaded);
    const RepairReport handed = runRepairGates(handedModel, options);
    const RepairReport own = runRepairGates(plainModel, options, plain);
    EXPECT_EQ(handed.status, own.status);
    EXPECT_EQ(handed.message, own.message);
    EXPECT_EQ(handed.finalGateStatus, own.finalGateStatus);
    EXPECT_EQ(handed.finalGate, own.finalGate);
    EXPECT_EQ(handed.seamRepairStatus, own.seamRepairStatus);
    EXPECT_EQ(handed.seamRepairMessage, own.seamRepairMessage);
    EXPECT_EQ(handed.productionFanVerticesAdded, own.productionFanVerticesAdded);
    EXPECT_EQ(handed.productionOpposingDuplicateFacesDropped,
              own.productionOpposingDuplicateFacesDropped);
    EXPECT_EQ(handed.productionDegenerateFacesDropped, own.productionDegenerateFacesDropped);
    EXPECT_EQ(handed.productionDegenerateSeamsSplit, own.productionDegenerateSeamsSplit);
    EXPECT_EQ(handed.productionOrphanVerticesRemoved, own.productionOrphanVerticesRemoved);
    EXPECT_EQ(handed.resolver.action, own.resolver.action);
    EXPECT_EQ(handed.resolver.components, own.resolver.components);
    // Exact on purpose: both chains should do the same arithmetic on the same mesh, and a
    // tolerance would hide a different order of faces or points.
    EXPECT_EQ(handed.resolver.volume, own.resolver.volume);
    // Two empty volumes compare equal, which covers endings without an accepted volume.
    EXPECT_EQ(handedModel.status.acceptedVolume, plainModel.status.acceptedVolume);
    EXPECT_EQ(handedModel.status.meshChanged, plainModel.status.meshChanged);
    EXPECT_EQ(faceList(handedModel.accepted.faces), faceList(plainModel.accepted.faces));
    EXPECT_EQ(faceList(handedModel.metric.faces), faceList(plainModel.metric.faces));
    EXPECT_TRUE(samePoints(handedModel.accepted.points, plainModel.accepted.points));
    EXPECT_TRUE(samePoints(handedModel.metric.points, plainModel.metric.points));
  }
}

TEST(RepairGatesTest, ACleanCubePassesUnchanged) {
  MeshModel model;
  MeshModelStatus loaded;
  model.storeSourceMesh(testing::cubeMesh(), loaded);
  const RepairReport report = runRepairGates(model, RepairOptions{});
  EXPECT_EQ(report.status, RepairStatus::unchanged);
  EXPECT_EQ(report.message,
            "source required no resolver repair and passed the containment final gate");
  EXPECT_EQ(report.resolver.action, ResolverAction::unchanged);
  EXPECT_EQ(report.finalGateStatus, 1);
  EXPECT_EQ(report.finalGate, "containment final gate accepted");
  EXPECT_EQ(report.seamRepairStatus, SeamRepairStatus::noSeam);
  // The resolver has run and been timed, although it found nothing to repair.
  EXPECT_GT(report.resolveMs, 0.0);
  EXPECT_TRUE(model.status.finalGateAccepted);
  ASSERT_TRUE(model.status.acceptedVolume.has_value());
  // A 10 mm cube holds 1000 mm3, which is 1 cm3.
  EXPECT_NEAR(*model.status.acceptedVolume, 1.0, 1e-9);
  EXPECT_FALSE(model.status.meshChanged);
  EXPECT_EQ(model.status.message, "containment final gate accepted");
  // The load gives generation 1 and serial 1. The commit raises the accepted generation from 1 to
  // 2 and draws serials 2 and 3, while the source keeps its identity.
  EXPECT_EQ(model.sourceIdentity, (MeshIdentity{1, 1}));
  EXPECT_EQ(model.acceptedIdentity, (MeshIdentity{2, 2}));
  EXPECT_EQ(model.metricIdentity, (MeshIdentity{2, 3}));
  EXPECT_EQ(faceList(model.accepted.faces), faceList(testing::cubeMesh().faces));
}

// The fin's two faces cancel each other and point 8, used by no other face, goes with them. The
// resolver then sees a plain cube and reports unchanged, yet the whole run counts as repaired
// because the clean-up altered the mesh.
TEST(RepairGatesTest, AFinIsCleanedAwayBeforeTheResolver) {
  MeshModel model;
  MeshModelStatus loaded;
  model.storeSourceMesh(finnedCube(), loaded);
  const RepairReport report = runRepairGates(model, RepairOptions{});
  EXPECT_EQ(report.status, RepairStatus::repaired);
  EXPECT_EQ(report.productionOpposingDuplicateFacesDropped, 2u);
  EXPECT_EQ(report.productionOrphanVerticesRemoved, 1u);
  EXPECT_EQ(report.resolver.action, ResolverAction::unchanged);
  EXPECT_TRUE(model.status.meshChanged);
  EXPECT_EQ(model.accepted.faces.size(), 12u);
}

// The default options allow best effort. The failed resolver ends the strict path before the seam
// repair, and the source's faces are committed as they were, so the mesh does not count as
// changed.
TEST(RepairGatesTest, AnUnresolvableStripIsAcceptedBestEffort) {
  MeshModel model;
  MeshModelStatus loaded;
  model.storeSourceMesh(test::triangleStrip(4095), loaded);
  const RepairReport report = runRepairGates(model, RepairOptions{});
  EXPECT_EQ(report.status, RepairStatus::bestEffort);
  EXPECT_EQ(report.resolver.action, ResolverAction::failed);
  EXPECT_TRUE(report.bestEffort);
  EXPECT_FALSE(report.bestEffortFaceDeduplication);
  EXPECT_EQ(report.seamRepairStatus, SeamRepairStatus::notRun);
  EXPECT_EQ(report.seamRepairCount, 0u);
  EXPECT_FALSE(model.status.finalGateAccepted);
  EXPECT_FALSE(model.status.acceptedVolume.has_value());
  EXPECT_FALSE(model.status.meshChanged);
  EXPECT_EQ(faceList(model.accepted.faces), faceList(model.metric.faces));
  ASSERT_EQ(model.accepted.points.size(), model.metric.points.size());
  EXPECT_EQ(faceList(model.accepted.faces), faceList(model.source.faces));
}

// The cap is 10 mm long and 1e-14 mm high, an area of 5e-14 mm2: tiny, but not zero. Flipping
// replaces two triangles with two others, so the 12 + 2 = 14 faces remain.
TEST(RepairGatesTest, ACapIsFlippedAndAdopted) {
  MeshModel model;
  MeshModelStatus loaded;
  model.storeSourceMesh(test::cappedCube(), loaded);
  const RepairReport report = runRepairGates(model, RepairOptions{});
  EXPECT_EQ(report.status, RepairStatus::repaired);
  EXPECT_EQ(report.seamRepairStatus, SeamRepairStatus::adopted);
  EXPECT_EQ(report.seamRepairCount, 1u);
  EXPECT_EQ(report.seamRepairMessage, "containment final gate accepted");
  EXPECT_EQ(report.productionDegenerateSeamsSplit, 1u);
  EXPECT_EQ(model.accepted.faces.size(), 14u);
}

// The material is 20^3 - 10^3 = 7000 mm3, or 7 cm3, however the source winds the cavity.
TEST(RepairGatesTest, HollowSolidsKeepTheirMaterialVolume) {
  for (const bool inward : {true, false}) {
    SCOPED_TRACE(inward ? "cavity wound inward" : "cavity wound outward");
    MeshModel model;
    MeshModelStatus loaded;
    model.storeSourceMesh(test::hollowBox(inward), loaded);
    const RepairReport report = runRepairGates(model, RepairOptions{});
    ASSERT_EQ(report.finalGateStatus, 1) << report.message;
    ASSERT_TRUE(model.status.acceptedVolume.has_value());
    EXPECT_NEAR(*model.status.acceptedVolume, 7.0, 1e-9);
    // Faces 0 to 11 are the outer box and 12 to 23 the cavity, in the order hollowBox appended
    // them; the ranges rely on the chain keeping that order.
    EXPECT_GT(test::signedVolumeOf(model.metric, 0, 12), 0.0);
    EXPECT_LT(test::signedVolumeOf(model.metric, 12, 24), 0.0);
  }
}

// The resolver's candidate has every shell turned outward, cavities included; only the metric
// mesh winds the cavity inward, so that is the mesh to analyse after the final gate accepted.
TEST(RepairGatesTest, TheAnalysedMeshHasItsCavityWoundInward) {
  Mesh source = test::hollowBox(true);
  source.faces.erase(source.faces.begin());  // a hole in the outer shell for the resolver
  MeshModel model;
  MeshModelStatus loaded;
  model.storeSourceMesh(std::move(source), loaded);
  const RepairReport report = runRepairGates(model, RepairOptions{});
  ASSERT_EQ(report.status, RepairStatus::repaired) << report.message;
  EXPECT_EQ(report.resolver.action, ResolverAction::repaired);
  EXPECT_EQ(report.resolver.rung, "구멍");
  // The cavity's faces are those whose corners all lie in [5, 15]^3.
  const auto cavityVolume = [](const Mesh& mesh) {
    Mesh cavity;
    // All points are copied, so the corner indices of the chosen faces stay valid.
    cavity.points = mesh.points;
    for (const Face& f : mesh.faces) {
      bool inside = true;
      for (int i = 0; i < 3; ++i) {
        const Point3& p = mesh.points[f[i]];
        // The outer box has coordinates of 0 or 20 only, so none of its faces qualifies. Choosing
        // by position avoids relying on where the face that fills the hole is stored.
        inside = inside && p.x >= 5 && p.x <= 15 && p.y >= 5 && p.y <= 15 && p.z >= 5 && p.z <= 15;
      }
      if (inside) cavity.faces.push_back(f);
    }
    EXPECT_EQ(cavity.faces.size(), 12u);
    return cavity.signedVolume();
  };
  EXPECT_GT(cavityVolume(model.accepted), 0.0);
  EXPECT_NEAR(cavityVolume(model.metric), -1000.0, 1e-9);
  // Compares addresses: the function must return the model's own mesh, not an equal one.
  EXPECT_EQ(&analysisMeshOf(model, report.status), &model.metric);
  // 8000 - 1000 = 7000 mm3. The accepted mesh, with its cavity turned outward, would give 8000 +
  // 1000 = 9000.
  EXPECT_NEAR(analysisMeshOf(model, report.status).signedVolume(), 7000.0, 1e-9);
}

// An empty model is enough, because the choice depends on the status alone and only addresses are
// compared. Where nothing was committed, the source is what remains to analyse.
TEST(RepairGatesTest, AnalysisMeshOfEveryStatus) {
  const MeshModel model;
  EXPECT_EQ(&analysisMeshOf(model, RepairStatus::unchanged), &model.metric);
  EXPECT_EQ(&analysisMeshOf(model, RepairStatus::repaired), &model.metric);
  EXPECT_EQ(&analysisMeshOf(model, RepairStatus::bestEffort), &model.accepted);
  EXPECT_EQ(&analysisMeshOf(model, RepairStatus::rejected), &model.source);
  EXPECT_EQ(&analysisMeshOf(model, RepairStatus::exception), &model.source);
}

// Real faults from the shared corpus, each through the whole chain.
TEST(RepairGatesTest, CorpusFaults) {
  std::filesystem::path corpus;
  // Climbs from the source tree towards the root and takes the nearest directory that holds the
  // corpus. The error_code overload turns an unreadable directory into a plain no instead of an
  // exception.
  for (std::filesystem::path p = VELTIS_SOURCE_DIR; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (std::filesystem::is_directory(p / "shared" / "corpus", ec)) {
      corpus = p / "shared" / "corpus";
      break;
    }
    // The root is its own parent, so without this the climb would never end.
    if (p == p.parent_path()) break;
  }
  if (corpus.empty()) GTEST_SKIP() << "shared STL corpus not found beside the source tree";
  struct Case {
    const char* file;
    RepairStatus status;
    const char* rung;
    double volume;  // cm3
    // Serves two comparisons in cm3, so it has to suit the size of the part: 1e-6 would be about
    // 29 times the hourglass's whole volume and would accept zero.
    double tolerance;
    std::uint64_t degenerateFacesDropped, seamsSplit;
    std::size_t cavities;
  };
  const Case cases[] = {
      // Three facets missing: one hole, filled; metre-scale, so a tiny volume in mm units.
      {"admesh_hourglass_fill-holes-bad.stl", RepairStatus::repaired, "구멍", 3.4294e-08, 1e-10, 0,
       0, 0},
      // Two 1 mm cubes sharing an edge: the merge takes them apart into two closed parts.
      {"openscad_cubes-touching.stl", RepairStatus::repaired, "병합", 0.002, 1e-6, 0, 0, 0},
      // A closed cube carrying a zero-area triangle: dropped and its crack closed.
      {"openscad_issue1580-zero-area-triangle.stl", RepairStatus::repaired, "", 1.0, 1e-9, 1, 1, 0},
      // A body with ten enclosed cavities, accepted as it is.
      {"prusa_y-belt-idler.stl", RepairStatus::unchanged, "", 11.11229693, 1e-6, 0, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::filesystem::path path = corpus / std::filesystem::u8path(c.file);
    // A missing corpus skips the test, but one missing file in a corpus that was found is a
    // failure; the other files are still checked.
    if (!std::filesystem::exists(path)) {
      ADD_FAILURE() << "missing from the corpus";
      continue;
    }
    MeshModel model;
    const MeshLoadResult load = loadSourceMesh(model, path, 1e-5);
    // An ASSERT leaves the whole test, so the files after this one are not run.
    ASSERT_EQ(load.status, MeshLoadStatus::loaded) << load.message;
    const RepairReport report = runRepairGates(model, RepairOptions{});
    EXPECT_EQ(report.status, c.status) << report.message;
    EXPECT_EQ(report.resolver.rung, c.rung);
    EXPECT_EQ(report.productionDegenerateFacesDropped, c.degenerateFacesDropped);
    EXPECT_EQ(report.productionDegenerateSeamsSplit, c.seamsSplit);
    ASSERT_TRUE(model.status.acceptedVolume.has_value());
    EXPECT_NEAR(*model.status.acceptedVolume, c.volume, c.tolerance);
    // With the cavities wound inward the metric mesh's own volume is the material volume.
    EXPECT_NEAR(model.metric.signedVolume() / 1000.0, *model.status.acceptedVolume, c.tolerance);
    MeshTopology topology;
    ASSERT_TRUE(prepareContainmentTopology(model.metric, topology).ok);
    std::size_t inward = 0;
    // Adds 1 for each shell with negative signed volume. The count also catches a cavity too small
    // for its winding to show in the volume comparison above.
    for (const ShellComponent& shell : topology.components) inward += shell.signedVolume < 0;
    EXPECT_EQ(inward, c.cavities);
  }
}

}  // namespace
}  // namespace veltis
