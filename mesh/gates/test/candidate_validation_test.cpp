/*
 * Tests the steps a mesh candidate passes before it is committed: dropping repeated faces, strict
 * validation with the split of bow-tie vertices, seam repair with the containment gate, and the
 * best-effort commit of a candidate that carries a refusal. The tests are tables of cases, and the
 * steps change the mesh, the report or the model in place, so each case works on its own objects.
 * Some report counters start at a non-zero value, which tells setting, adding and leaving alone
 * apart.
 */
#include "mesh/gates/candidate_validation.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "mesh/compact_edge_groups.h"
#include "mesh/gates/test/gate_fixtures.h"
#include "testing/mesh_fixtures.h"
#include "testing/repair_fixtures.h"

namespace veltis {
namespace {

using test::faceList;
using test::FaceList;

// A repeat is a face with the same three vertices in any rotation or winding. The first one stays
// with its own corner order: of (2, 1, 0) and (1, 2, 0), the result is (2, 1, 0) and not a sorted
// (0, 1, 2).
TEST(DeduplicateFacesTest, KeepsTheFirstFaceOfEveryVertexTriple) {
  struct Case {
    const char* name;
    FaceList faces;
    bool dropped;
    FaceList kept;
  };
  const Case cases[] = {
      {"repeats in either winding",
       {{0, 1, 2}, {2, 1, 0}, {0, 1, 2}, {1, 2, 3}},
       true,
       {{0, 1, 2}, {1, 2, 3}}},
      {"the reverse comes first", {{2, 1, 0}, {1, 2, 0}}, true, {{2, 1, 0}}},
      {"all distinct", {{0, 1, 2}, {1, 2, 3}, {0, 1, 3}}, false, {{0, 1, 2}, {1, 2, 3}, {0, 1, 3}}},
      {"no faces", {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh mesh;
    // Faces are compared by index, so the points need no distinct coordinates. All four must
    // remain even where no face uses them, since dropping one would shift the indices of the
    // others.
    mesh.points.resize(4);
    for (const auto& f : c.faces) mesh.faces.push_back({f[0], f[1], f[2]});
    EXPECT_EQ(deduplicateFaces(mesh), c.dropped);
    EXPECT_EQ(faceList(mesh.faces), c.kept);
    EXPECT_EQ(mesh.points.size(), 4u);
  }
}

// Validation comes before the split: the duplicate face ends the call with the counter still at
// 99, while a mesh that passes has it overwritten, with 0 for the cube and 1 for the two
// tetrahedra.
TEST(ValidateAndSplitFansTest, Rows) {
  struct Case {
    const char* name;
    Mesh candidate;
    std::string message;  // empty: passes
    std::uint64_t fanVertices;
    std::size_t points;
  };
  Mesh shared = testing::touchingTetrahedraMesh();
  // Two tetrahedra sharing a corner have 4 + 4 - 1 = 7 points. The row below expects 8 after the
  // split, which proves one added vertex only if the fixture starts at 7.
  ASSERT_EQ(shared.points.size(), 7u);
  const Case cases[] = {
      {"no bow-tie vertex", testing::cubeMesh(), "", 0, 8},
      {"a duplicate face", testing::duplicateFaceMesh(), "duplicate mesh face", 99, 4},
      {"two shells sharing one corner", shared, "", 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh candidate = c.candidate;
    RepairReport report;
    report.productionFanVerticesAdded = 99;  // set, not added to; untouched on a first failure
    const MeshCheckResult result = validateAndSplitFans(candidate, report);
    EXPECT_EQ(result.ok, c.message.empty());
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(report.productionFanVerticesAdded, c.fanVertices);
    EXPECT_EQ(candidate.points.size(), c.points);
    EXPECT_EQ(candidate.faces.size(), c.candidate.faces.size());
  }
}

TEST(RunSeamRepairAndFinalGateTest, Rows) {
  // Refuses every mesh, so both the repaired candidate and the one that came in are turned down.
  // The returned reference is the caller's own outcome object and so stays valid.
  const ContainmentCheck refuse = [](StageOutcome& outcome, const Mesh&,
                                     const std::vector<ShellComponent>&,
                                     StrictShellContainment&) -> const StageOutcome& {
    outcome = {false, "refused"};
    return outcome;
  };
  struct Case {
    const char* name;
    Mesh candidate;
    ContainmentCheck check;
    bool ok;
    std::string message;
    SeamRepairStatus seamStatus;
    std::uint64_t seamCount;
    std::string seamMessage;
    std::uint64_t seamsSplit;  // starts at 5
  };
  // The gate's verdict on a capped cube as it came in. A failed seam repair does not replace this
  // text; its own reason is appended to it.
  const std::string degenerate = "containment final gate rejected: degenerate containment triangle";
  const Case cases[] = {
      {"no seam, gate accepts", testing::cubeMesh(), strictShellContainmentCheck(), true,
       "containment final gate accepted", SeamRepairStatus::noSeam, 0, "", 5},
      {"no seam, gate rejects", testing::openBoxMesh(), strictShellContainmentCheck(), false,
       "containment topology has an open or non-manifold component", SeamRepairStatus::noSeam, 0,
       "", 5},
      {"seam candidate adopted", test::cappedCube(), strictShellContainmentCheck(), true,
       "containment final gate accepted", SeamRepairStatus::adopted, 1,
       "containment final gate accepted", 6},
      {"seam repair failed by itself", test::repeatedMesh(test::cappedCube(), 65),
       strictShellContainmentCheck(), false,
       degenerate + "; seam repair rejected: containment seam cap budget exceeded",
       SeamRepairStatus::failed, 65, "containment seam cap budget exceeded", 5},
      {"seam candidate rejected by the gate", test::cappedCube(), refuse, false,
       "containment final gate rejected: refused; seam repair rejected: containment final gate "
       "rejected: refused",
       SeamRepairStatus::failed, 1, "containment final gate rejected: refused", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh candidate = c.candidate;
    Mesh metric;
    RepairReport report;
    report.productionDegenerateSeamsSplit = 5;
    // Seam repair goes first, and its result must pass the gate too. If either fails, the gate
    // judges the candidate as it came in, which is why the row with the refusing check expects the
    // refusal twice in one message.
    const MeshCheckResult result = runSeamRepairAndFinalGate(candidate, metric, report, c.check);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(report.seamRepairStatus, c.seamStatus);
    EXPECT_EQ(report.seamRepairCount, c.seamCount);
    EXPECT_EQ(report.seamRepairMessage, c.seamMessage);
    // Added to, and only on adoption: 5 + 1 = 6 for the capped cube, but still 5 where 65 caps
    // were counted and none was split.
    EXPECT_EQ(report.productionDegenerateSeamsSplit, c.seamsSplit);
    // Only an adopted repair replaces the candidate.
    const bool adopted = c.seamStatus == SeamRepairStatus::adopted;
    EXPECT_EQ(faceList(candidate.faces) == faceList(c.candidate.faces), !adopted);
    if (c.ok) {
      EXPECT_EQ(metric.faces.size(), candidate.faces.size());
    }
  }
}

bool sameCoordinates(const std::vector<Point3>& x, const std::vector<Point3>& y) {
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i].x != y[i].x || x[i].y != y[i].y || x[i].z != y[i].z) return false;
  }
  return true;
}

// The fan split hands its compact form on only while the candidate is as it came in, and the gate
// given that form answers as the gate that builds its own: same verdict, text, volume and metric
// mesh, on clean, inside-out, partly turned, nested, open, non-manifold and bow-tie candidates.
TEST(RunSeamRepairAndFinalGateTest, AHandedCompactFormGivesTheSameVerdict) {
  Mesh partlyTurned = testing::nestedCubeMesh();
  // The fixed seed turns the same faces on each run. Unsigned overflow wraps by definition, and
  // the shift picks high bits because the low bits of such a generator repeat after short periods.
  std::uint64_t state = 99;
  for (Face& face : partlyTurned.faces) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    if ((state >> 33) % 3 == 0) std::swap(face.b, face.c);
  }
  // A cube is 10 wide, so the shift of 30 leaves a gap of 20 and neither shell lies inside the
  // other.
  Mesh twoApart = testing::cubeMesh();
  testing::appendMesh(
      twoApart, testing::reversedMesh(testing::translatedMesh(testing::cubeMesh(), 30, 0, 0)));
  struct Case {
    const char* name;
    Mesh candidate;
    bool held;  // strict check passed and no fan was split
  };
  const Case cases[] = {
      {"cube", testing::cubeMesh(), true},
      {"inside-out cube", testing::reversedMesh(testing::cubeMesh()), true},
      {"partly turned nested cubes", partlyTurned, true},
      {"hollow box", test::hollowBox(true), true},
      {"two apart, one inside out", twoApart, true},
      {"ring", testing::ringMesh(), true},
      {"open box", testing::openBoxMesh(), true},
      {"edge fan", testing::edgeFanMesh(4), true},
      {"a cap the seam repair flips", test::cappedCube(), true},
      {"bow-tie vertex", testing::touchingTetrahedraMesh(), false},
      {"duplicate face", testing::duplicateFaceMesh(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh handed = c.candidate;
    RepairReport handedReport;
    CompactWithEdges compact;
    const MeshCheckResult validated = validateAndSplitFans(handed, handedReport, &compact);
    // Holding the form says that it matches the mesh, not that the gate will accept it: the open
    // box is held here and refused later.
    EXPECT_EQ(compact.held, c.held);
    if (compact.held) {
      CompactMesh expected;
      ASSERT_TRUE(toCompactMesh(handed, expected));
      EXPECT_EQ(faceList(compact.mesh.faces), faceList(expected.faces));
      EXPECT_TRUE(sameCoordinates(compact.mesh.points, expected.points));
      const CompactEdgeGroups groups = buildCompactEdgeGroups(expected.faces);
      EXPECT_EQ(compact.edges.halfEdges, groups.halfEdges);
      EXPECT_EQ(compact.edges.groupStart, groups.groupStart);
      EXPECT_EQ(compact.edges.groupOf, groups.groupOf);
    }
    // The duplicate-face row ends here, since the gate expects a validated candidate. The bow-tie
    // row goes on with a form that is not held, and the gate must then build its own.
    if (!validated.ok) continue;

    // Copied after the fan split but before either gate call, because an adopted seam repair
    // rewrites its candidate and both calls must start from the same mesh.
    Mesh own = handed;
    Mesh handedMetric;
    Mesh ownMetric;
    RepairReport ownReport;
    const MeshCheckResult withForm = runSeamRepairAndFinalGate(
        handed, handedMetric, handedReport, strictShellContainmentCheck(), true, &compact);
    const MeshCheckResult withoutForm =
        runSeamRepairAndFinalGate(own, ownMetric, ownReport, strictShellContainmentCheck());
    // Used up by the candidate's own gate, which an adopted seam repair never reaches.
    EXPECT_EQ(compact.held, handedReport.seamRepairStatus == SeamRepairStatus::adopted);
    EXPECT_EQ(withForm.ok, withoutForm.ok);
    EXPECT_EQ(withForm.message, withoutForm.message);
    // Compared exactly, without a tolerance. After a refusal both volumes are empty, which also
    // counts as equal.
    EXPECT_EQ(withForm.materialVolume, withoutForm.materialVolume);
    EXPECT_EQ(handedReport.seamRepairStatus, ownReport.seamRepairStatus);
    EXPECT_EQ(faceList(handed.faces), faceList(own.faces));
    if (withoutForm.ok) {
      EXPECT_EQ(faceList(handedMetric.faces), faceList(ownMetric.faces));
      EXPECT_TRUE(sameCoordinates(handedMetric.points, ownMetric.points));
    }
  }
}

// The open box cannot pass the gate, so the commit keeps the refusal text in the report and in the
// model's status, leaves the volume unset and does not claim the gate's acceptance. No shell is
// rewound by role, so the metric mesh has the accepted mesh's faces as they are.
TEST(AcceptTopologyBestEffortTest, CommitsTheCandidateAsBothMeshes) {
  struct Case {
    const char* name;
    bool dedup;
    ResolverAction action;
    std::uint64_t orphans;
    bool changed;
  };
  // One sign of change is enough to mark the mesh as changed, so each of the last three rows
  // switches on just one: deduplication, a non-zero production counter or a resolver repair.
  const Case cases[] = {
      {"nothing changed", false, ResolverAction::failed, 0, false},
      {"deduplicated", true, ResolverAction::failed, 0, true},
      {"a production counter", false, ResolverAction::failed, 3, true},
      {"resolver repaired", false, ResolverAction::repaired, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshModel model;
    MeshModelStatus loaded;
    model.storeSourceMesh(testing::openBoxMesh(), loaded);
    const MeshIdentity source = model.sourceIdentity, accepted = model.acceptedIdentity;
    RepairReport working;
    working.resolver.action = c.action;
    working.productionOrphanVerticesRemoved = c.orphans;
    working.finalGateStatus = 2;
    working.finalGate = "resolver candidate rejected";
    const RepairReport report =
        acceptTopologyBestEffort(RepairOptions{}, working, model, source, accepted,
                                 testing::openBoxMesh(), "resolver candidate rejected", c.dedup);
    EXPECT_EQ(report.status, RepairStatus::bestEffort);
    EXPECT_EQ(report.message,
              "topology best-effort analysis mesh accepted: resolver candidate "
              "rejected");
    EXPECT_TRUE(report.bestEffort);
    EXPECT_EQ(report.bestEffortFaceDeduplication, c.dedup);
    EXPECT_EQ(report.finalGateStatus, 2);
    EXPECT_EQ(report.finalGate, "resolver candidate rejected");
    EXPECT_EQ(model.status.meshChanged, c.changed);
    EXPECT_FALSE(model.status.finalGateAccepted);
    EXPECT_FALSE(model.status.acceptedVolume.has_value());
    EXPECT_EQ(model.status.message, "resolver candidate rejected");
    EXPECT_EQ(faceList(model.accepted.faces), faceList(testing::openBoxMesh().faces));
    EXPECT_EQ(faceList(model.metric.faces), faceList(model.accepted.faces));
    EXPECT_EQ(model.metric.points.size(), model.accepted.points.size());
  }
}

TEST(AcceptTopologyBestEffortTest, RefusalsCommitNothing) {
  struct Case {
    const char* name;
    AdditionalFinalGate gate;
    bool reload;
    std::string message;
  };
  const Case cases[] = {
      {"additional gate not integrated",
       [](const Mesh&) {
         // Status 0 stands for a gate that is not integrated, so a fixed message is used and the
         // gate's own "x" is dropped. With status 5 in the next row the gate's text becomes the
         // message.
         return AdditionalGateResult{0, "x"};
       },
       false, "additional final gate is not integrated"},
      {"additional gate refuses",
       [](const Mesh&) {
         return AdditionalGateResult{5, "too thin"};
       },
       false, "too thin"},
      {"source reloaded", {}, true, "mesh identity changed before candidate commit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshModel model;
    MeshModelStatus loaded;
    model.storeSourceMesh(testing::cubeMesh(), loaded);
    const MeshIdentity source = model.sourceIdentity, accepted = model.acceptedIdentity;
    // Stores an equal cube again. The geometry is the same but the identity is not, and that alone
    // must stop the commit. This row sets no additional gate, so none can refuse first.
    if (c.reload) {
      MeshModelStatus again;
      model.storeSourceMesh(testing::cubeMesh(), again);
    }
    // Starts from a cleared status, as a run of the chain does, so the serial 0 checked below
    // shows that the refused call recorded no accepted identity.
    model.clearStatus();
    RepairOptions options;
    options.additionalFinalGate = c.gate;
    RepairReport working;
    working.finalGate = "why";
    const RepairReport report = acceptTopologyBestEffort(options, working, model, source, accepted,
                                                         testing::cubeMesh(), "why", false);
    EXPECT_EQ(report.status, RepairStatus::rejected);
    EXPECT_EQ(report.message, c.message);
    EXPECT_FALSE(report.bestEffort);
    EXPECT_EQ(report.finalGate, "why");
    EXPECT_TRUE(model.accepted.faces.empty());
    EXPECT_EQ(model.status.acceptedIdentity.serial, 0u);
  }
}

}  // namespace
}  // namespace veltis
