/*
 * Exercises checkStrictShellContainment, which decides which closed shells of a mesh lie inside
 * which others. Each test builds a mesh, derives its components with topologyOf, runs the check
 * and compares the StageOutcome with the StrictShellContainment record. The first test is a table
 * of small scenarios, many of which alter the mesh or its components after the topology is
 * computed, so that the two disagree. The others cover a self-intersecting shell, the component
 * and pair budgets, and real STL parts. Where the budget and corpus cases succeed, the record is
 * also passed to assignMaterialBodies, so the shell nesting is checked against the resulting
 * bodies.
 */
#include "topology/shell_containment.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "mesh/stl_reader.h"
#include "testing/mesh_fixtures.h"
#include "topology/material_bodies.h"
#include "topology/test/containment_test_meshes.h"

namespace veltis {
namespace {

using containment_test::concentricCubes;
using containment_test::noisySphere;
using containment_test::topologyOf;

// Expected containment of one component, matched by index. A shell at depth 2 inside components 0
// and 1 is {1, 2, {0, 1}}. The containers are compared as vectors, so their order counts. An open
// shell is {0, 0, {}}: not classified, with no depth or container.
struct Entry {
  std::uint8_t classified;
  std::uint32_t depth;
  std::vector<std::uint32_t> containers;
};

using Mutation = std::function<void(Mesh&, std::vector<ShellComponent>&)>;

// One row of the scenario table. Rows are filled by position, so a new or moved field means
// editing every row.
struct Scenario {
  const char* name;
  Mesh mesh;
  Mutation mutate;  // applied after the topology was computed; may be empty
  bool ok;
  ValidityState state;
  ContainmentFailureKind kind;
  std::string message;
  std::vector<Entry> entries;  // checked when not empty
  // Counts shells at odd depth: three nested cubes give 1, because the innermost, at depth 2, is
  // material again.
  std::uint32_t cavityCount;
  std::uint32_t pairChecks;
  ContainmentWitnessKind witness;
};

// Boxes spanning 0 to 10, 2 to 8 and 4 to 6 on each axis, so no surfaces touch. They are appended
// from the outside in, which is the component order the expected containers {0} and {0, 1} rely
// on.
Mesh cubesNestedThree() {
  Mesh mesh = testing::cubeMesh();
  testing::appendMesh(mesh, testing::boxMesh({2, 2, 2}, {8, 8, 8}));
  testing::appendMesh(mesh, testing::boxMesh({4, 4, 4}, {6, 6, 6}));
  return mesh;
}

// Takes the first mesh by value and appends to that copy, so the shared cube in the table stays
// unchanged from row to row.
Mesh withMesh(Mesh mesh, const Mesh& part) {
  testing::appendMesh(mesh, part);
  return mesh;
}

// The octahedron with its corners at the centres of CUBE's faces: its box is CUBE's.
Mesh inscribedOctahedron() {
  Mesh mesh;
  // Indices 0 and 1 are the x corners, 2 and 3 the y corners, 4 and 5 the z corners.
  mesh.points = {{10, 5, 5}, {0, 5, 5}, {5, 10, 5}, {5, 0, 5}, {5, 5, 10}, {5, 5, 0}};
  // Wound counter-clockwise seen from outside: corners 0, 2, 4 lie at +x, +y, +z of the centre,
  // and their normal points along (1, 1, 1). A reversed face would make the shell inconsistently
  // oriented and test something else.
  mesh.faces = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  return mesh;
}

// Comparisons with NaN are false, so a plain range or min/max test can let it through; the rows
// using it need a real finiteness check.
const double kNan = std::numeric_limits<double>::quiet_NaN();

// Runs one row. It is a separate function so that a failed ASSERT leaves only this scenario and
// the loop goes on to the next.
void runScenario(const Scenario& s) {
  SCOPED_TRACE(s.name);
  // The row is const, so the mutation works on a copy.
  Mesh mesh = s.mesh;
  // A mesh without faces skips topologyOf and hands the check an empty component list.
  std::vector<ShellComponent> components =
      mesh.faces.empty() ? std::vector<ShellComponent>{} : topologyOf(mesh, 300).components;
  // Must come after topologyOf: an edit made earlier would be reflected in the components, and
  // mesh and evidence would agree again. An empty std::function would throw if called, hence the
  // test.
  if (s.mutate) s.mutate(mesh, components);
  StrictShellContainment record;
  record.pairCount = 77;  // a stale value the reset must clear
  StageOutcome outcome;
  (void)checkStrictShellContainment(outcome, mesh, components, record);
  EXPECT_EQ(outcome.ok, s.ok);
  EXPECT_EQ(outcome.message, s.message);
  EXPECT_EQ(record.state, s.state);
  EXPECT_EQ(record.failureKind, s.kind);
  EXPECT_EQ(record.checked, s.ok ? 1u : 0u);
  EXPECT_EQ(record.cavityCount, s.cavityCount);
  EXPECT_EQ(record.pairChecks, s.pairChecks);
  EXPECT_EQ(record.witness.kind, s.witness);
  // Holds for failed checks too: the record has one slot per component whatever the outcome.
  // ASSERT is needed because the loop below indexes by component.
  ASSERT_EQ(record.componentContainment.size(), components.size());
  EXPECT_EQ(record.candidateBudget, containmentCandidateBudget(mesh.faces.size()));
  // A row with an empty list makes no claim about the per-component results.
  if (s.entries.empty()) return;
  ASSERT_EQ(s.entries.size(), components.size());
  for (std::size_t c = 0; c < components.size(); ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(record.componentContainment[c].classified, s.entries[c].classified);
    EXPECT_EQ(record.componentContainment[c].depth, s.entries[c].depth);
    EXPECT_EQ(record.componentContainment[c].containers, s.entries[c].containers);
  }
}

TEST(ShellContainmentTest, Scenarios) {
  const ValidityState valid = ValidityState::valid;
  const ValidityState invalid = ValidityState::invalid;
  // The failing rows separate two states. Evidence that contradicts the mesh, such as bad indices,
  // wrong face counts or non-finite values, is invalid; input that is consistent but cannot be
  // decided, such as degenerate triangles, non-manifold closed shells, unproven contact or an
  // exceeded budget, is unavailable.
  const ValidityState unavailable = ValidityState::unavailable;
  using Kind = ContainmentFailureKind;
  using Witness = ContainmentWitnessKind;
  const Mesh cube = testing::cubeMesh();
  const Mesh openBeside = withMesh(cube, testing::translatedMesh(testing::openBoxMesh(), 20, 0, 0));

  // Geometric arrangements come first, then damaged input. A pairChecks of 0 for two cubes 20
  // apart, against 1 for nested ones, shows that shells with separate boxes are not compared in
  // detail. Stacked blocks share the plane z = 1 and still pass, while cubes offset by 5 cross and
  // fail; both leave a crossPair witness.
  const Scenario scenarios[] = {
      {"cube", cube, {}, true, valid, Kind::none, "", {{1, 0, {}}}, 0, 0, Witness::none},
      {"nested", testing::nestedCubeMesh(), {}, true, valid, Kind::none, "",
       {{1, 0, {}}, {1, 1, {0}}}, 1, 1, Witness::none},
      {"three nested", cubesNestedThree(), {}, true, valid, Kind::none, "",
       {{1, 0, {}}, {1, 1, {0}}, {1, 2, {0, 1}}}, 1, 3, Witness::none},
      {"ring", testing::ringMesh(), {}, true, valid, Kind::none, "", {{1, 0, {}}}, 0, 0,
       Witness::none},
      {"two separate cubes", withMesh(cube, testing::translatedMesh(cube, 20, 0, 0)), {}, true,
       valid, Kind::none, "", {{1, 0, {}}, {1, 0, {}}}, 0, 0, Witness::none},
      {"open shell beside a closed one", openBeside, {}, true, valid, Kind::none, "",
       {{1, 0, {}}, {0, 0, {}}}, 0, 0, Witness::none},
      {"open shell inside a closed one",
       withMesh(cube, testing::boxMesh({2, 2, 2}, {8, 8, 8})),
       [](Mesh& mesh, std::vector<ShellComponent>& components) {
         (void)mesh;
         // The inner box is really closed; only the flag makes it open. With the flag cleared it
         // is neither classified nor paired, so pairChecks stays 0, where the nested cubes give 1.
         components[1].closed = 0;
       },
       true, valid, Kind::none, "", {{1, 0, {}}, {0, 0, {}}}, 0, 0, Witness::none},
      {"stacked blocks",
       withMesh(testing::boxMesh({0, 0, 0}, {1, 1, 1}), testing::boxMesh({0, 0, 1}, {1, 1, 2})),
       {}, true, valid, Kind::none, "", {{1, 0, {}}, {1, 0, {}}}, 0, 1, Witness::crossPair},
      {"crossing cubes", withMesh(cube, testing::translatedMesh(cube, 5, 5, 5)), {}, false,
       unavailable, Kind::unprovenContact, "cross-shell contact lacks a no-crossing proof",
       {{1, 0, {}}, {1, 0, {}}}, 0, 1, Witness::crossPair},
      {"inscribed octahedron", withMesh(cube, inscribedOctahedron()), {}, false, unavailable,
       Kind::pointInShell, "point-in-shell samples are ambiguous or conflicting", {}, 0, 1,
       Witness::crossPair},
      {"no faces, no components", Mesh{}, {}, true, valid, Kind::none, "", {}, 0, 0,
       Witness::none},
      {"faces without a component", cube,
       [](Mesh&, std::vector<ShellComponent>& components) { components.clear(); }, false,
       invalid, Kind::invalidInput, "component face evidence does not cover the input mesh", {},
       0, 0, Witness::none},
      {"257 components before any point",
       [] {
         // The row carries two faults, 257 components and a NaN point. Expecting the budget
         // failure fixes the order: components are counted before coordinates are read.
         Mesh mesh;
         for (int n = 0; n < 257; ++n) {
           testing::appendMesh(mesh, testing::translatedMesh(testing::tetrahedronMesh(),
                                                             2.0 * n, 0, 0));
         }
         return mesh;
       }(),
       [](Mesh& mesh, std::vector<ShellComponent>&) { mesh.points[0].x = kNan; }, false,
       unavailable, Kind::componentBudget, "containment component budget exceeded", {}, 0, 0,
       Witness::none},
      {"unused non-finite point", cube,
       [](Mesh& mesh, std::vector<ShellComponent>&) { mesh.points.push_back({0, kNan, 0}); },
       false, invalid, Kind::invalidInput, "non-finite vertex coordinate", {{0, 0, {}}}, 0, 0,
       Witness::none},
      {"component not valid", cube,
       [](Mesh&, std::vector<ShellComponent>& components) { components[0].valid = 0; }, false,
       invalid, Kind::invalidInput, "invalid topology component evidence", {}, 0, 0,
       Witness::none},
      {"component face count differs", cube,
       [](Mesh&, std::vector<ShellComponent>& components) { components[0].faceCount = 11; },
       false, invalid, Kind::invalidInput, "invalid topology component evidence", {}, 0, 0,
       Witness::none},
      {"component box not finite", cube,
       [](Mesh&, std::vector<ShellComponent>& components) { components[0].bboxMax[2] = kNan; },
       false, invalid, Kind::invalidInput, "invalid topology component evidence", {}, 0, 0,
       Witness::none},
      {"component without faces", cube,
       [](Mesh&, std::vector<ShellComponent>& components) {
         // The copy keeps its flags and box, and the face count is set to match the empty list, so
         // that emptiness is the only thing left to reject.
         ShellComponent empty = components[0];
         empty.faces.clear();
         empty.faceCount = 0;
         components.push_back(empty);
       },
       false, invalid, Kind::invalidInput, "empty topology component evidence", {}, 0, 0,
       Witness::none},
      {"face in two components", withMesh(cube, testing::translatedMesh(cube, 20, 0, 0)),
       [](Mesh&, std::vector<ShellComponent>& components) {
         // Face 3 belongs to the first cube, whose faces are 0 to 11. The first component is
         // already classified when the duplicate turns up in the second, hence the entries 1 and
         // 0.
         components[1].faces[5] = 3;
       },
       false, invalid, Kind::invalidInput, "component face evidence is not a partition",
       {{1, 0, {}}, {0, 0, {}}}, 0, 0, Witness::none},
      {"face index equal to the face count", cube,
       [](Mesh&, std::vector<ShellComponent>& components) { components[0].faces[11] = 12; },
       false, invalid, Kind::invalidInput, "component face evidence is not a partition", {}, 0,
       0, Witness::none},
      {"vertex index out of range", cube,
       [](Mesh& mesh, std::vector<ShellComponent>&) { mesh.faces[4].c = 8; }, false, invalid,
       Kind::invalidInput, "face vertex index out of range", {}, 0, 0, Witness::none},
      {"repeated vertex index", cube,
       [](Mesh& mesh, std::vector<ShellComponent>&) { mesh.faces[7].c = mesh.faces[7].a; },
       false, unavailable, Kind::invalidInput, "degenerate containment triangle", {}, 0, 0,
       Witness::none},
      {"collinear face", cube,
       [](Mesh& mesh, std::vector<ShellComponent>&) {
         // The cube has 8 points, so the new one gets index 8. It lies on the line through points
         // 0 and 1, giving a face with three distinct indices but no area, unlike the
         // repeated-index row above.
         mesh.points.push_back({5, 0, 0});
         mesh.faces[0] = {0, 8, 1};
       },
       false, unavailable, Kind::invalidInput, "degenerate containment triangle", {}, 0, 0,
       Witness::none},
      {"closed shell with a non-manifold vertex", cube,
       [](Mesh&, std::vector<ShellComponent>& components) {
         components[0].nonManifoldVertices.push_back({3, 2});
       },
       false, unavailable, Kind::invalidInput,
       "closed component has non-manifold topology evidence", {{0, 0, {}}}, 0, 0, Witness::none},
      {"closed shell with a defect edge", cube,
       [](Mesh&, std::vector<ShellComponent>& components) {
         components[0].defectEdges.push_back({0, 1, 3});
       },
       false, unavailable, Kind::invalidInput,
       "closed component has non-manifold topology evidence", {{0, 0, {}}}, 0, 0, Witness::none},
      {"open shell with a non-manifold vertex", testing::openBoxMesh(),
       [](Mesh&, std::vector<ShellComponent>& components) {
         // The same evidence that stops a closed shell is accepted here, because an open shell is
         // not classified.
         components[0].nonManifoldVertices.push_back({3, 2});
       },
       true, valid, Kind::none, "", {{0, 0, {}}}, 0, 0, Witness::none},
  };
  for (const Scenario& s : scenarios) runScenario(s);
}

// Self-intersection must not fail the check: it is recorded as pairs and a selfPair witness on
// component 0, the sphere, which is appended first.
TEST(ShellContainmentTest, SelfIntersectingShellIsCountedNotFailed) {
  // A sphere folded through itself, with a clean cube far away.
  Mesh mesh = noisySphere(12, 16, 10.0, 0.35, 3);
  testing::appendMesh(mesh, testing::translatedMesh(testing::cubeMesh(), 100, 0, 0));
  const MeshTopology topology = topologyOf(mesh);
  ASSERT_EQ(topology.components.size(), 2u);
  StrictShellContainment record;
  StageOutcome outcome;
  (void)checkStrictShellContainment(outcome, mesh, topology.components, record);
  EXPECT_TRUE(outcome.ok) << outcome.message;
  EXPECT_EQ(record.state, ValidityState::valid);
  EXPECT_GT(record.pairCount, 0u);
  EXPECT_EQ(record.witness.kind, ContainmentWitnessKind::selfPair);
  EXPECT_EQ(record.witness.firstComponent, 0u);
  EXPECT_EQ(record.componentContainment[1].exact, 1u);
  // The sphere may come out exact or not, but the flag has to agree with the number of ambiguous
  // pairs.
  EXPECT_EQ(record.componentContainment[0].exact, record.ambiguousPairCount == 0 ? 1u : 0u);
}

struct BudgetCase {
  const char* name;
  std::function<Mesh()> build;
  bool ok;
  ContainmentFailureKind kind;
  std::string message;
  std::uint32_t cavityCount;
  std::uint64_t bodies;       // material bodies on success
  std::uint32_t inspections;  // geometry inspections, checked when not 0
};

// Each budget is tested just inside and just outside its limit.
TEST(ShellContainmentTest, BudgetsEndTheCheckWithTheirKind) {
  auto cubes = [](int count) {
    return [count] {
      Mesh mesh;
      for (int n = 0; n < count; ++n) {
        // Lays the tetrahedra out in rows of 16, two units apart: n = 17 lands at (2, 2, 0). They
        // stay separate, so 256 shells give 256 bodies and no cavities.
        testing::appendMesh(mesh, testing::translatedMesh(testing::tetrahedronMesh(),
                                                          2.0 * (n % 16), 2.0 * (n / 16), 0));
      }
      return mesh;
    };
  };
  // Concentric cubes all pair up: 91 make 91 * 90 / 2 = 4095 pairs and pass, 92 make 4186 and
  // fail. The 91 cubes have depths 0 to 90, of which 45 are odd, the cavities, and 46 even, one
  // body each.
  const BudgetCase cases[] = {
      {"256 components", cubes(256), true, ContainmentFailureKind::none, "", 0, 256, 0},
      {"257 components", cubes(257), false, ContainmentFailureKind::componentBudget,
       "containment component budget exceeded", 0, 0, 0},
      {"91 concentric cubes", [] { return concentricCubes(91); }, true,
       ContainmentFailureKind::none, "", 45, 46, 0},
      {"92 concentric cubes", [] { return concentricCubes(92); }, false,
       ContainmentFailureKind::componentPairBudget, "containment component-pair budget exceeded", 0,
       0, 0},
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh mesh = c.build();
    const MeshTopology topology = topologyOf(mesh, 300);
    StrictShellContainment record;
    StageOutcome outcome;
    (void)checkStrictShellContainment(outcome, mesh, topology.components, record);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(record.failureKind, c.kind);
    EXPECT_EQ(record.state, c.ok ? ValidityState::valid : ValidityState::unavailable);
    EXPECT_EQ(record.cavityCount, c.cavityCount);
    EXPECT_EQ(record.componentContainment.size(), topology.components.size());
    EXPECT_LE(record.geometryInspections, kContainmentGeometryBudget);
    if (c.inspections != 0) {
      EXPECT_EQ(record.geometryInspections, c.inspections);
    }
    if (c.kind == ContainmentFailureKind::componentPairBudget) {
      // The count stops exactly at the budget instead of running on to the full number of pairs.
      EXPECT_EQ(record.pairChecks, kContainmentPairBudget);
    }
    // Bodies are only derived from a record whose check succeeded.
    if (!c.ok) continue;
    MaterialBodyOwnership ownership;
    std::string message;
    ASSERT_TRUE(topology.assignMaterialBodies(record, ownership, message)) << message;
    EXPECT_EQ(ownership.bodies.size(), c.bodies);
  }
}

// The shared corpus of real files, when it is present beside the repository.
std::filesystem::path corpusDir() {
  // Climbs from the source directory towards the root and takes the first match. The error_code
  // overload keeps an unreadable directory from throwing.
  for (std::filesystem::path p = VELTIS_SOURCE_DIR; !p.empty(); p = p.parent_path()) {
    const std::filesystem::path candidate = p / "shared" / "corpus";
    std::error_code ec;
    if (std::filesystem::is_directory(candidate, ec)) return candidate;
    // The root is its own parent and never becomes empty, so without this the loop would not end.
    if (p == p.parent_path()) break;
  }
  return {};
}

TEST(ShellContainmentTest, CorpusParts) {
  // The cover's two crossing shells hold sliver faces, which the check refuses before any search
  // (the repair chain removes them first); the idler holds ten closed cavities in one body.
  struct Case {
    const char* file;
    bool ok;
    ContainmentFailureKind kind;
    std::string message;
    std::uint32_t cavityCount;
  };
  const Case cases[] = {
      {"prusa_PSU-cover-MK3.stl", false, ContainmentFailureKind::invalidInput,
       "degenerate containment triangle", 0},
      {"prusa_y-belt-idler.stl", true, ContainmentFailureKind::none, "", 10},
  };
  const std::filesystem::path dir = corpusDir();
  // A missing corpus skips the test, so a checkout without it still passes.
  if (dir.empty()) GTEST_SKIP() << "shared STL corpus not found beside the source tree";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Mesh mesh;
    const StageOutcome read = readStl(dir / c.file, 0.0, mesh.points, mesh.faces);
    ASSERT_TRUE(read.ok) << read.message;
    const MeshTopology topology = topologyOf(mesh);
    StrictShellContainment record;
    StageOutcome outcome;
    (void)checkStrictShellContainment(outcome, mesh, topology.components, record);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(record.failureKind, c.kind);
    EXPECT_EQ(record.cavityCount, c.cavityCount);
    if (!c.ok) continue;
    MaterialBodyOwnership ownership;
    std::string message;
    ASSERT_TRUE(topology.assignMaterialBodies(record, ownership, message)) << message;
    // Guards the access to bodies[0] below.
    ASSERT_EQ(ownership.bodies.size(), 1u);
    // Ten cavities plus the outer shell make 11 shells in the one body, which must then own every
    // face of the mesh.
    EXPECT_EQ(ownership.bodies[0].shellComponentIds.size(), 11u);
    EXPECT_EQ(ownership.bodies[0].faceCount, mesh.faces.size());
  }
}

}  // namespace
}  // namespace veltis
