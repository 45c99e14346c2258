/*
 * Checks computeMeshTopology on fixtures with known figures, on inputs it must refuse, and on
 * rewound copies measured through computeRewoundMeshTopology. The helpers build the face geometry
 * table first, because the topology call takes it beside the points and faces. Two comparisons
 * carry most of the tests: one checks the invariants of a single result against its mesh, the
 * other checks two results field by field. The latter also shows that a record used before ends up
 * the same as a fresh one, after success as well as after failure.
 */
#include "topology/mesh_topology.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "testing/mesh_fixtures.h"

namespace veltis {
namespace {

using namespace veltis::testing;

// Highest component count the tests allow by default: 256 separate triangles pass and 257 fail.
constexpr std::int32_t kBudget = 256;

// Uses an outcome of its own, so the caller's outcome reflects the topology call alone. Pass only
// meshes whose table can be built, as a failure here is reported against the running test.
FaceGeometryTable tableOf(const Mesh& mesh) {
  StageOutcome outcome;
  FaceGeometryTable table;
  EXPECT_TRUE(buildFaceGeometryTable(outcome, mesh.points, mesh.faces, table).ok);
  return table;
}

// Returns the record even when the call fails, so the caller has to look at outcome before relying
// on the contents.
MeshTopology topologyOf(const Mesh& mesh, StageOutcome& outcome, std::int32_t budget = kBudget) {
  MeshTopology topology;
  (void)computeMeshTopology(outcome, mesh.points, mesh.faces, tableOf(mesh), topology, budget);
  return topology;
}

// Doubles are compared exactly, which suits results that should come from the same arithmetic. A
// NaN in either record would count as a difference.
void expectSameComponent(const ShellComponent& a, const ShellComponent& b) {
  EXPECT_EQ(a.valid, b.valid);
  EXPECT_EQ(a.faceCount, b.faceCount);
  EXPECT_EQ(a.faces, b.faces);
  // Sizes are asserted before the loop indexes both lists. A failed assertion leaves this helper
  // only, and the calling test goes on.
  ASSERT_EQ(a.defectEdges.size(), b.defectEdges.size());
  for (std::size_t i = 0; i < a.defectEdges.size(); ++i) {
    EXPECT_EQ(a.defectEdges[i].smallerVertex, b.defectEdges[i].smallerVertex);
    EXPECT_EQ(a.defectEdges[i].largerVertex, b.defectEdges[i].largerVertex);
    EXPECT_EQ(a.defectEdges[i].faceCount, b.defectEdges[i].faceCount);
  }
  ASSERT_EQ(a.nonManifoldVertices.size(), b.nonManifoldVertices.size());
  for (std::size_t i = 0; i < a.nonManifoldVertices.size(); ++i) {
    EXPECT_EQ(a.nonManifoldVertices[i].vertex, b.nonManifoldVertices[i].vertex);
    EXPECT_EQ(a.nonManifoldVertices[i].fanCount, b.nonManifoldVertices[i].fanCount);
  }
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(a.bboxMin[k], b.bboxMin[k]);
    EXPECT_EQ(a.bboxMax[k], b.bboxMax[k]);
  }
  EXPECT_EQ(a.bboxFinite, b.bboxFinite);
  EXPECT_EQ(a.closed, b.closed);
  EXPECT_EQ(a.signedVolume, b.signedVolume);
  EXPECT_EQ(a.volumeFinite, b.volumeFinite);
}

// Every field, exactly: a failed or repeated call must leave no trace of an earlier one.
void expectSameTopology(const MeshTopology& a, const MeshTopology& b) {
  EXPECT_EQ(a.state, b.state);
  ASSERT_EQ(a.components.size(), b.components.size());
  for (std::size_t c = 0; c < a.components.size(); ++c) {
    SCOPED_TRACE("component " + std::to_string(c));
    expectSameComponent(a.components[c], b.components[c]);
  }
  EXPECT_EQ(a.nonManifoldEdges, b.nonManifoldEdges);
  EXPECT_EQ(a.boundaryEdges, b.boundaryEdges);
  EXPECT_EQ(a.nonManifoldVertices, b.nonManifoldVertices);
  EXPECT_EQ(a.faceComponent, b.faceComponent);
  EXPECT_EQ(a.componentArea, b.componentArea);
  EXPECT_EQ(a.componentSignedVolume, b.componentSignedVolume);
  EXPECT_EQ(a.componentOrientation, b.componentOrientation);
  EXPECT_EQ(a.componentCount, b.componentCount);
  EXPECT_EQ(a.bodyCount, b.bodyCount);
  EXPECT_EQ(a.trappedVolumeCount, b.trappedVolumeCount);
  EXPECT_EQ(a.netVolume, b.netVolume);
}

// Unpacks an edge stored with its smaller vertex in the low 32 bits and its larger one in the high
// 32 bits. The order of the edge lists is defined by edgeOrderKey and not by the packed number, so
// the checks convert first.
std::uint64_t keyOfPair(std::uint64_t pair) {
  return edgeOrderKey(static_cast<std::uint32_t>(pair), static_cast<std::uint32_t>(pair >> 32));
}

// The invariants every successful topology holds, whatever the mesh.
void expectConsistentTopology(const Mesh& mesh, const MeshTopology& t) {
  ASSERT_EQ(t.state, ValidityState::valid);
  ASSERT_EQ(t.components.size(), t.componentCount);
  // Each component counts as a body here, cavities included: the nested cubes give 2.
  EXPECT_EQ(t.bodyCount, t.componentCount);
  ASSERT_EQ(t.faceComponent.size(), mesh.faces.size());
  ASSERT_EQ(t.componentArea.size(), t.componentCount);
  ASSERT_EQ(t.componentSignedVolume.size(), t.componentCount);
  ASSERT_EQ(t.componentOrientation.size(), t.componentCount);
  std::size_t faceTotal = 0;
  std::uint32_t trapped = 0;
  double net = 0.0;
  for (std::uint32_t c = 0; c < t.componentCount; ++c) {
    const ShellComponent& s = t.components[c];
    EXPECT_EQ(s.valid, 1);
    ASSERT_EQ(s.faces.size(), s.faceCount);
    ASSERT_FALSE(s.faces.empty());
    // Components are numbered by their lowest face. Since each face list ascends, its front is
    // that lowest face.
    if (c > 0) {
      EXPECT_LT(t.components[c - 1].faces.front(), s.faces.front());
    }
    for (std::size_t i = 0; i < s.faces.size(); ++i) {
      if (i > 0) {
        EXPECT_LT(s.faces[i - 1], s.faces[i]);
      }
      // Together with the strictly ascending lists and the total checked after the loop, this
      // proves a partition: no face appears twice in a list, none appears in two lists, and the
      // sum leaves none out.
      EXPECT_EQ(t.faceComponent[s.faces[i]], c);
    }
    faceTotal += s.faces.size();
    for (std::size_t i = 1; i < s.defectEdges.size(); ++i) {
      EXPECT_LT(edgeOrderKey(s.defectEdges[i - 1].smallerVertex, s.defectEdges[i - 1].largerVertex),
                edgeOrderKey(s.defectEdges[i].smallerVertex, s.defectEdges[i].largerVertex));
    }
    for (const DefectEdge& e : s.defectEdges) {
      EXPECT_LT(e.smallerVertex, e.largerVertex);
      // An edge with two faces is sound, so defects have one face (boundary) or three and more
      // (non-manifold).
      EXPECT_NE(e.faceCount, 2u);
    }
    // Closedness depends on edges alone. A component with a non-manifold vertex can still be
    // closed, as the touching tetrahedra are.
    EXPECT_EQ(s.closed, s.defectEdges.empty() ? 1 : 0);
    EXPECT_EQ(s.volumeFinite, 1);
    EXPECT_EQ(s.bboxFinite, 1);
    EXPECT_EQ(t.componentSignedVolume[c], s.signedVolume);
    // Zero volume counts as positive orientation, which is what flat meshes such as two coplanar
    // triangles get.
    EXPECT_EQ(t.componentOrientation[c], s.signedVolume < 0 ? -1 : 1);
    // Trapped means negative signed volume and nothing about enclosure: a single reversed cube
    // gives 1.
    if (s.signedVolume < 0) ++trapped;
    net += s.signedVolume;
  }
  EXPECT_EQ(faceTotal, mesh.faces.size());
  EXPECT_EQ(t.trappedVolumeCount, trapped);
  // The absolute value is taken once, after summing, so a cavity subtracts: 1.0 - 0.125 = 0.875.
  // The comparison is exact, so the sum above adds in component order; another order could round
  // differently.
  EXPECT_EQ(t.netVolume, std::fabs(net));
  for (const auto* list : {&t.boundaryEdges, &t.nonManifoldEdges}) {
    for (std::size_t i = 1; i < list->size(); ++i) {
      EXPECT_LT(keyOfPair((*list)[i - 1]), keyOfPair((*list)[i]));
    }
    for (const std::uint64_t pair : *list) {
      // The low half must be strictly smaller, which also rules out an edge from a vertex to
      // itself.
      EXPECT_LT(static_cast<std::uint32_t>(pair), static_cast<std::uint32_t>(pair >> 32));
    }
  }
  // Strictly ascending, so a vertex recorded by several components appears once in this list.
  for (std::size_t i = 1; i < t.nonManifoldVertices.size(); ++i) {
    EXPECT_LT(t.nonManifoldVertices[i - 1], t.nonManifoldVertices[i]);
  }
}

// The shared edge runs from 1 to 2 in the first face and from 2 to 1 in the second, so the
// windings agree. The other edges, 0-1, 0-2, 1-3 and 2-3, are the four boundary edges.
Mesh twoTrianglesOnOneEdge() {
  return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}}};
}

TEST(MeshTopology, FixtureTable) {
  const struct {
    const char* name;
    Mesh mesh;
    std::uint32_t componentCount;
    // One flag per component. The single face (0, 0, 1) is expected to be closed, as its sides 0-1
    // and 1-0 fall on the same edge and leave no boundary.
    std::vector<std::uint8_t> closed;
    // Mesh coordinates are ten times finer than these figures: a cube with sides of 10 has volume
    // 1.0, so 1000 cubic units make one.
    std::vector<double> volumes;  // cm3
    std::uint32_t trapped;
    double netVolume;  // cm3
    std::size_t boundaryEdges;
    std::size_t nonManifoldEdges;
    std::vector<std::uint32_t> nonManifoldVertices;
  } cases[] = {
      {"CUBE", cubeMesh(), 1, {1}, {1.0}, 0, 1.0, 0, 0, {}},
      {"NESTED", nestedCubeMesh(), 2, {1, 1}, {1.0, -0.125}, 1, 0.875, 0, 0, {}},
      {"OPENBOX", openBoxMesh(), 1, {0}, {2.0 / 3.0}, 0, 2.0 / 3.0, 4, 0, {}},
      {"RING", ringMesh(), 1, {1}, {8.0}, 0, 8.0, 0, 0, {}},
      {"PLATE", plateMesh(), 1, {1}, {0.288}, 0, 0.288, 0, 0, {}},
      {"reversed CUBE", reversedMesh(cubeMesh()), 1, {1}, {-1.0}, 1, 1.0, 0, 0, {}},
      {"tetrahedron", tetrahedronMesh(), 1, {1}, {1.0 / 6000.0}, 0, 1.0 / 6000.0, 0, 0, {}},
      {"two triangles on one edge", twoTrianglesOnOneEdge(), 1, {0}, {0.0}, 0, 0.0, 4, 0, {}},
      {"three triangles on one edge", edgeFanMesh(3), 1, {0}, {0.0}, 0, 0.0, 6, 1, {}},
      {"touching tetrahedra",
       touchingTetrahedraMesh(),
       2,
       {1, 1},
       {1.0 / 6000.0, 1.0 / 6000.0},
       0,
       2.0 / 6000.0,
       0,
       0,
       {1}},
      {"duplicate face", duplicateFaceMesh(), 1, {0}, {1.0 / 6000.0}, 0, 1.0 / 6000.0, 0, 3, {}},
      {"face (a, a, b)", {{{0, 0, 0}, {1, 0, 0}}, {{0, 0, 1}}}, 1, {1}, {0.0}, 0, 0.0, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as a failure with text, so the checks below show that a successful call resets both
    // fields.
    StageOutcome outcome{false, "stale"};
    const MeshTopology t = topologyOf(c.mesh, outcome);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_TRUE(outcome.message.empty());
    expectConsistentTopology(c.mesh, t);
    // Must hold before the loop, which indexes the expected lists by component.
    ASSERT_EQ(t.componentCount, c.componentCount);
    for (std::uint32_t k = 0; k < t.componentCount; ++k) {
      EXPECT_EQ(t.components[k].closed, c.closed[k]);
      // Values such as 1/6000 have no exact binary form, hence a tolerance.
      EXPECT_NEAR(t.components[k].signedVolume, c.volumes[k], 1e-15);
    }
    EXPECT_EQ(t.trappedVolumeCount, c.trapped);
    EXPECT_NEAR(t.netVolume, c.netVolume, 1e-15);
    EXPECT_EQ(t.boundaryEdges.size(), c.boundaryEdges);
    EXPECT_EQ(t.nonManifoldEdges.size(), c.nonManifoldEdges);
    EXPECT_EQ(t.nonManifoldVertices, c.nonManifoldVertices);

    // A second call on a used record gives the same as a fresh one.
    StageOutcome again;
    // The touching tetrahedra leave two components and a non-manifold vertex in the record, so
    // leftovers would show against most of the smaller fixtures.
    MeshTopology reused = topologyOf(touchingTetrahedraMesh(), again);
    (void)computeMeshTopology(again, c.mesh.points, c.mesh.faces, tableOf(c.mesh), reused, kBudget);
    expectSameTopology(reused, t);
  }
}

// The volumes 1.0, -0.125 and 0.875 are exact in binary, so they are compared without the
// tolerance used in the fixture table.
TEST(MeshTopology, CubeAndNestedFiguresAreExact) {
  StageOutcome outcome;
  const MeshTopology cube = topologyOf(cubeMesh(), outcome);
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(cube.components[0].signedVolume, 1.0);
  // Six sides of 10 by 10 make 600 square units, given as 6.0.
  EXPECT_EQ(cube.componentArea, std::vector<double>{6.0});
  EXPECT_EQ(cube.componentOrientation, std::vector<std::int32_t>{1});
  EXPECT_TRUE(cube.components[0].defectEdges.empty());
  EXPECT_EQ(cube.components[0].bboxMin[0], 0.0);
  EXPECT_EQ(cube.components[0].bboxMax[2], 10.0);

  const MeshTopology nested = topologyOf(nestedCubeMesh(), outcome);
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(nested.componentSignedVolume, (std::vector<double>{1.0, -0.125}));
  EXPECT_EQ(nested.componentOrientation, (std::vector<std::int32_t>{1, -1}));
  EXPECT_EQ(nested.trappedVolumeCount, 1u);
  EXPECT_EQ(nested.netVolume, 0.875);
  EXPECT_EQ(nested.bodyCount, 2u);
  // The outer cube owns faces 0 to 11, so the inner one starts at 12.
  EXPECT_EQ(nested.components[1].faces.front(), 12u);
  // The inner cube has sides of 5, and 5 x 5 x 5 / 1000 = 0.125; its volume is negative because it
  // is wound inwards.
  EXPECT_EQ(nested.components[1].bboxMin[1], 2.5);
}

TEST(MeshTopology, DefectEdgesAndNonManifoldVertices) {
  StageOutcome outcome;
  const MeshTopology open = topologyOf(openBoxMesh(), outcome);
  ASSERT_TRUE(outcome.ok);
  // The top rim 4-5, 4-6, 5-7, 6-7 in edge-key order, as vertex pairs with the smaller index low.
  const std::vector<std::uint64_t> rim = {edgeVertexPair(4, 5), edgeVertexPair(4, 6),
                                          edgeVertexPair(5, 7), edgeVertexPair(6, 7)};
  EXPECT_EQ(open.boundaryEdges, rim);
  // The arguments may come in either order; the larger vertex goes to the high half.
  EXPECT_EQ(edgeVertexPair(5, 4), (std::uint64_t{5} << 32) | 4);
  ASSERT_EQ(open.components[0].defectEdges.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const DefectEdge& e = open.components[0].defectEdges[i];
    // The component's own defect list follows the same edge order as the list for the whole mesh.
    EXPECT_EQ(edgeVertexPair(e.smallerVertex, e.largerVertex), rim[i]);
    EXPECT_EQ(e.faceCount, 1u);
  }

  // Three faces on one edge; a separate component placed first, so the edge must go to the
  // component of the lowest of the three faces.
  Mesh fan = tetrahedronMesh();
  // The tetrahedron takes vertices 0 to 3, so the common edge of the fan becomes 4-5 and the fan
  // becomes component 1.
  appendMesh(fan, translatedMesh(edgeFanMesh(3), 5, 0, 0));
  const MeshTopology fanTopology = topologyOf(fan, outcome);
  ASSERT_TRUE(outcome.ok);
  ASSERT_EQ(fanTopology.componentCount, 2u);
  EXPECT_EQ(fanTopology.nonManifoldEdges, std::vector<std::uint64_t>{edgeVertexPair(4, 5)});
  // Component 1 also holds the outer edges of the fan, each with one face, so the edge with three
  // faces is picked out and counted.
  std::size_t tripleEdges = 0;
  for (const DefectEdge& e : fanTopology.components[1].defectEdges) {
    if (e.faceCount == 3) {
      ++tripleEdges;
      EXPECT_EQ(e.smallerVertex, 4u);
      EXPECT_EQ(e.largerVertex, 5u);
    }
  }
  EXPECT_EQ(tripleEdges, 1u);
  EXPECT_TRUE(fanTopology.components[0].defectEdges.empty());

  const MeshTopology touching = topologyOf(touchingTetrahedraMesh(), outcome);
  ASSERT_TRUE(outcome.ok);
  // Vertex 1 is listed once for the mesh, yet both components record it. Each gives a fan count of
  // 2, so fans are counted across components and not within one.
  EXPECT_EQ(touching.nonManifoldVertices, std::vector<std::uint32_t>{1});
  for (const ShellComponent& s : touching.components) {
    EXPECT_EQ(s.closed, 1);
    ASSERT_EQ(s.nonManifoldVertices.size(), 1u);
    EXPECT_EQ(s.nonManifoldVertices[0].vertex, 1u);
    EXPECT_EQ(s.nonManifoldVertices[0].fanCount, 2u);
  }
}

// Triangles are one unit wide, stand 3 apart and share no vertex, so n triangles give n components
// and 3n boundary edges.
Mesh separateTriangles(std::uint32_t count) {
  Mesh mesh;
  for (std::uint32_t i = 0; i < count; ++i) {
    const double x = 3.0 * i;
    const std::uint64_t base = mesh.points.size();
    mesh.points.push_back({x, 0, 0});
    mesh.points.push_back({x + 1, 0, 0});
    mesh.points.push_back({x, 1, 0});
    mesh.faces.push_back({base, base + 1, base + 2});
  }
  return mesh;
}

TEST(MeshTopology, ComponentBudgetAllowsExactlyItsCount) {
  StageOutcome outcome;
  const MeshTopology within = topologyOf(separateTriangles(256), outcome);
  ASSERT_TRUE(outcome.ok) << outcome.message;
  EXPECT_EQ(within.componentCount, 256u);
  // 256 triangles with three free edges each.
  EXPECT_EQ(within.boundaryEdges.size(), 768u);
}

// Bad input must give the state invalid, and too many components the state unavailable. In both
// cases the record has to end up empty apart from that state.
TEST(MeshTopology, FailureTable) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    Mesh mesh;
    FaceGeometryTable table;
    std::int32_t budget;
    ValidityState state;
    const char* message;
  };
  std::vector<Case> cases;
  const auto withTable = [](const Mesh& mesh) { return tableOf(mesh); };
  {
    // The points stay and the table is empty, which matches zero faces, so the missing faces are
    // the only thing to report.
    Mesh mesh = cubeMesh();
    mesh.faces.clear();
    cases.push_back({"no faces", mesh, {}, kBudget, ValidityState::invalid, "no faces"});
  }
  {
    const Mesh mesh = cubeMesh();
    FaceGeometryTable shortTable = withTable(mesh);
    shortTable.pop_back();
    cases.push_back({"table one entry short", mesh, shortTable, kBudget, ValidityState::invalid,
                     "face/triangle count mismatch"});
  }
  {
    Mesh mesh = cubeMesh();
    mesh.points.push_back({0, inf, 0});  // used by no face
    // The table comes from the intact cube, so the infinite coordinate is the only bad input. A
    // point counts even though no face uses it.
    cases.push_back({"unused point at infinity", mesh, withTable(cubeMesh()), kBudget,
                     ValidityState::invalid, "non-finite vertex coordinate"});
  }
  {
    Mesh mesh = cubeMesh();
    mesh.points[3].z = nan;
    cases.push_back({"NaN coordinate", mesh, withTable(cubeMesh()), kBudget, ValidityState::invalid,
                     "non-finite vertex coordinate"});
  }
  // A negative area is refused with the same message as NaN and infinity.
  for (const double area : {nan, inf, -1.0}) {
    const Mesh mesh = cubeMesh();
    FaceGeometryTable table = withTable(mesh);
    table[7].area = area;
    cases.push_back({"triangle area " + std::to_string(area), mesh, table, kBudget,
                     ValidityState::invalid, "non-finite triangle area"});
  }
  {
    Mesh mesh = cubeMesh();
    // The cube's valid indices end one below the point count, so this is the smallest one out of
    // range. The table is default-made, as none can be built from such a face.
    mesh.faces[4].b = mesh.points.size();
    cases.push_back({"index equal to the point count", mesh, FaceGeometryTable(12), kBudget,
                     ValidityState::invalid, "face vertex index out of range"});
  }
  {
    // The first offending face decides between the two per-face messages.
    Mesh mesh = cubeMesh();
    // Face 4 has the bad index and face 5 the bad area, so the index is met first.
    mesh.faces[4].b = 1000;
    FaceGeometryTable table(12);
    table[5].area = nan;
    cases.push_back({"bad index before bad area", mesh, table, kBudget, ValidityState::invalid,
                     "face vertex index out of range"});
    // Now face 3 comes before face 4, so the area is met first. The earlier case keeps its own
    // copy of the table and is not changed by this.
    table[3].area = nan;
    cases.push_back({"bad area before bad index", mesh, table, kBudget, ValidityState::invalid,
                     "non-finite triangle area"});
  }
  {
    const Mesh mesh = separateTriangles(257);
    cases.push_back({"257 triangles, budget 256", mesh, withTable(mesh), kBudget,
                     ValidityState::unavailable, "component budget exceeded"});
  }
  {
    const Mesh mesh = cubeMesh();
    // Even the cube's single component is over a budget of zero.
    cases.push_back({"budget 0", mesh, withTable(mesh), 0, ValidityState::unavailable,
                     "component budget exceeded"});
  }
  {
    // Finite coordinates whose volume leaves the double range (the table is the caller's).
    const Mesh mesh = testing::boxMesh({0, 0, 0}, {1e110, 1e110, 1e110});
    // The sides multiply to 1e330, beyond the double limit of about 1.8e308, although each
    // coordinate is finite and passes the earlier check.
    cases.push_back({"volume beyond the double range", mesh, FaceGeometryTable(12), kBudget,
                     ValidityState::invalid, "non-finite signed volume"});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StageOutcome outcome;
    // The nested cubes fill the record with two components, areas, volumes and a trapped count, so
    // anything the failing call leaves behind differs from the fresh record below.
    MeshTopology topology = topologyOf(nestedCubeMesh(), outcome);  // a used record
    ASSERT_TRUE(outcome.ok);
    EXPECT_FALSE(
        computeMeshTopology(outcome, c.mesh.points, c.mesh.faces, c.table, topology, c.budget).ok);
    EXPECT_EQ(outcome.message, c.message);
    MeshTopology fresh;
    fresh.state = c.state;
    expectSameTopology(topology, fresh);
  }
}

// Calls fail directly on a filled record: it has to clear the cube's results as well as set the
// state and the message.
TEST(MeshTopology, FailRecordsStateAndMessage) {
  StageOutcome outcome;
  MeshTopology topology = topologyOf(cubeMesh(), outcome);
  MeshTopology::fail(outcome, topology, ValidityState::unavailable, "some reason");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, "some reason");
  MeshTopology fresh;
  fresh.state = ValidityState::unavailable;
  expectSameTopology(topology, fresh);
}

// A rewound copy (faces turned over or their corners rotated, chosen at random) measured from the
// original's partition is the topology computed afresh on the copy, field for field, on closed,
// nested, open and non-manifold fixtures, including faces that name a vertex twice.
TEST(MeshTopology, RewoundTopologyIsTheFreshOne) {
  Mesh repeated = twoTrianglesOnOneEdge();
  // Names vertex 1 twice, so rewinding is also tried on a face with only two distinct corners.
  repeated.faces.push_back({1, 1, 3});
  const std::vector<Mesh> meshes = {cubeMesh(),          nestedCubeMesh(), openBoxMesh(),
                                    ringMesh(),          edgeFanMesh(5),   touchingTetrahedraMesh(),
                                    duplicateFaceMesh(), repeated};
  // Fixed seed, carried on from mesh to mesh and round to round, so each round draws a new pattern
  // and a failure can be repeated.
  std::uint64_t state = 12345;
  for (std::size_t m = 0; m < meshes.size(); ++m) {
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE("mesh " + std::to_string(m) + " round " + std::to_string(round));
      const Mesh& original = meshes[m];
      StageOutcome outcome;
      const MeshTopology base = topologyOf(original, outcome);
      ASSERT_EQ(base.state, ValidityState::valid);
      Mesh rewound = original;
      for (Face& face : rewound.faces) {
        // A linear congruential step; unsigned arithmetic wraps modulo 2^64, which the generator
        // relies on.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Takes the choice from bits 33 and 34, because the lowest bits of such a generator repeat
        // after very few steps.
        switch ((state >> 33) % 4) {
          case 0:
            // An exchange of two corners turns the face over and flips its share of the signed
            // volume.
            std::swap(face.b, face.c);
            break;
          case 1:
            // A rotation keeps the orientation and changes only which corner comes first.
            face = {face.b, face.c, face.a};
            break;
          case 2:
            // Turns the face over as well, but starts from another corner than the first choice
            // does.
            face = {face.c, face.b, face.a};
            break;
          default:
            break;
        }
      }
      // Vertices and face order are untouched, so the partition and the edge counts match the
      // base. Volumes, orientations and the trapped count may differ and have to be measured
      // again.
      const MeshTopology fresh = topologyOf(rewound, outcome);
      MeshTopology taken;
      StageOutcome takenOutcome;
      (void)computeRewoundMeshTopology(takenOutcome, base, rewound.points, rewound.faces,
                                       tableOf(rewound), taken);
      // Outcomes are compared too, so both routes must agree on success and on the message as well
      // as on the record.
      EXPECT_EQ(takenOutcome.ok, outcome.ok);
      EXPECT_EQ(takenOutcome.message, outcome.message);
      expectSameTopology(taken, fresh);
    }
  }
}

}  // namespace
}  // namespace veltis
