/*
 * Runs assignMaterialBodies over a table of meshes and compares the ownership it fills in, or the
 * error text it gives. Each case builds a topology, derives containment from it, may then edit
 * either one, and only then makes the call, so an edit can stage evidence that the mesh itself
 * would not produce. A shell at even depth starts a body, and a shell at odd depth is a cavity
 * that joins its deepest even container. Containment entries index components from 0, while shell
 * and body ids count from 1.
 */
#include "topology/material_bodies.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testing/mesh_fixtures.h"
#include "topology/shell_containment.h"
#include "topology/test/containment_test_meshes.h"

namespace veltis {
namespace {

using containment_test::topologyOf;

// An expected body. Its id is not stored because it follows from the position in Case::bodies:
// index 0 must come back as id 1.
struct Body {
  std::vector<std::int32_t> shells;
  std::uint64_t faceCount;
  // Either 1 or 0, since the test adds these up to get the expected countedBodyCount. The lone
  // tetrahedron has 0 and so must show up in smallBodyCount instead.
  std::uint8_t counted;
};

Mesh separateCubes(int count) {
  Mesh mesh;
  for (int n = 0; n < count; ++n) {
    // The cube has sides of 10, so steps of 20 leave a gap of 10 between neighbours and each cube
    // stays a component of its own at depth 0.
    testing::appendMesh(mesh, testing::translatedMesh(testing::cubeMesh(), 20.0 * n, 0, 0));
  }
  return mesh;
}

Mesh threeNestedCubes() {
  Mesh mesh = testing::cubeMesh();
  // The boxes span 0 to 10, 2 to 8 and 4 to 6, which gives depths 0, 1 and 2. The middle shell is
  // therefore a cavity of the first, and the innermost starts a second body.
  testing::appendMesh(mesh, testing::boxMesh({2, 2, 2}, {8, 8, 8}));
  testing::appendMesh(mesh, testing::boxMesh({4, 4, 4}, {6, 6, 6}));
  return mesh;
}

// Depth is taken as given and not derived from the containers, so a case can state pairs that
// disagree, such as depth 1 with no container.
ComponentContainment entry(std::uint32_t depth, std::vector<std::uint32_t> containers) {
  ComponentContainment e;
  e.classified = 1;
  e.exact = 1;
  e.depth = depth;
  e.containers = std::move(containers);
  return e;
}

using Edit = std::function<void(MeshTopology&, StrictShellContainment&)>;

struct Case {
  const char* name;
  Mesh mesh;
  Edit edit;  // applied to the topology and the checked containment; may be empty
  bool ok;
  // Compared only when ok is false; on success the caller's text must come back unchanged.
  std::string message;
  std::vector<Body> bodies;  // on success
};

TEST(MaterialBodiesTest, Assignments) {
  const Case cases[] = {
      {"cube", testing::cubeMesh(), {}, true, "", {{{1}, 12, 1}}},
      {"tetrahedron", testing::tetrahedronMesh(), {}, true, "", {{{1}, 4, 0}}},
      {"cube with a cavity", testing::nestedCubeMesh(), {}, true, "", {{{1, 2}, 24, 1}}},
      {"two separate cubes", separateCubes(2), {}, true, "", {{{1}, 12, 1}, {{2}, 12, 1}}},
      {"three nested cubes", threeNestedCubes(), {}, true, "", {{{1, 2}, 24, 1}, {{3}, 12, 1}}},
      {"a deeper container settles a tie",
       separateCubes(4),
       [](MeshTopology&, StrictShellContainment& c) {
         // Component 3 has containers of even depth 0, 0 and 2. The two at depth 0 tie, but depth
         // 2 is greater and unique, so shell 4 joins shell 3.
         c.componentContainment = {entry(0, {}), entry(0, {}), entry(2, {0, 1}),
                                   entry(3, {0, 1, 2})};
       },
       true,
       "",
       {{{1}, 12, 1}, {{2}, 12, 1}, {{3, 4}, 24, 1}}},
      {"open shell",
       [] {
         // The containment check itself still succeeds on this mesh; the open box, which has no
         // closed shell to classify, is refused by the assignment.
         Mesh mesh = testing::cubeMesh();
         testing::appendMesh(mesh, testing::translatedMesh(testing::openBoxMesh(), 20, 0, 0));
         return mesh;
       }(),
       {},
       false,
       "containment did not classify every closed component",
       {}},
      {"two containers of equal greatest even depth",
       separateCubes(3),
       [](MeshTopology&, StrictShellContainment& c) {
         // Component 2 is a cavity whose containers 0 and 1 both have depth 0, so neither can be
         // chosen.
         c.componentContainment = {entry(0, {}), entry(0, {}), entry(1, {0, 1})};
       },
       false,
       "cavity shell has no unique material-body owner",
       {}},
      {"container index out of range",
       separateCubes(2),
       [](MeshTopology&, StrictShellContainment& c) {
         c.componentContainment = {entry(0, {}), entry(1, {5})};
       },
       false,
       "cavity shell has no unique material-body owner",
       {}},
      {"cavity without an even container",
       separateCubes(2),
       [](MeshTopology&, StrictShellContainment& c) {
         // Component 1 names container 0, but that one has odd depth 1 and cannot own a cavity.
         c.componentContainment = {entry(1, {}), entry(1, {0})};
       },
       false,
       "cavity shell has no unique material-body owner",
       {}},
      {"one entry fewer than components",
       separateCubes(2),
       [](MeshTopology&, StrictShellContainment& c) { c.componentContainment.pop_back(); },
       false,
       "closed manifold containment evidence is required",
       {}},
      {"containment not valid",
       testing::cubeMesh(),
       [](MeshTopology&, StrictShellContainment& c) { c.state = ValidityState::unavailable; },
       false,
       "closed manifold containment evidence is required",
       {}},
      {"topology not valid",
       testing::cubeMesh(),
       [](MeshTopology& t, StrictShellContainment&) { t.state = ValidityState::invalid; },
       false,
       "closed manifold containment evidence is required",
       {}},
      {"face of an unknown component",
       testing::cubeMesh(),
       [](MeshTopology& t, StrictShellContainment&) { t.faceComponent[7] = 1; },
       false,
       "topology face references an invalid component",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshTopology topology = topologyOf(c.mesh);
    StrictShellContainment containment;
    StageOutcome outcome;
    (void)checkStrictShellContainment(outcome, c.mesh, topology.components, containment);
    // Checked before the edit, so a later failure comes from the assignment and not from the
    // containment stage.
    ASSERT_TRUE(outcome.ok) << outcome.message;
    if (c.edit) c.edit(topology, containment);

    MaterialBodyOwnership ownership;
    ownership.bodies.resize(3);  // stale content the call must clear
    ownership.countedBodyCount = 9;
    std::string message = "kept";
    const bool ok = topology.assignMaterialBodies(containment, ownership, message);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(message, c.ok ? "kept" : c.message);
    // After a failure only the return value and the message are compared, not the contents of
    // ownership.
    if (!c.ok) continue;

    ASSERT_EQ(ownership.bodies.size(), c.bodies.size());
    std::uint64_t counted = 0;
    for (std::size_t b = 0; b < c.bodies.size(); ++b) {
      SCOPED_TRACE(b);
      const MaterialBody& body = ownership.bodies[b];
      EXPECT_EQ(body.id, b + 1);
      EXPECT_EQ(body.shellComponentIds, c.bodies[b].shells);
      EXPECT_EQ(body.faceCount, c.bodies[b].faceCount);
      EXPECT_EQ(body.countedAsBody, c.bodies[b].counted);
      counted += c.bodies[b].counted;
      // Shell ids count from 1 and componentBody is indexed from 0, hence the subtraction.
      for (const std::int32_t shell : body.shellComponentIds) {
        EXPECT_EQ(ownership.componentBody[static_cast<std::size_t>(shell - 1)], body.id);
      }
    }
    EXPECT_EQ(ownership.countedBodyCount, counted);
    EXPECT_EQ(ownership.smallBodyCount, c.bodies.size() - counted);
    ASSERT_EQ(ownership.faceBody.size(), c.mesh.faces.size());
    for (std::size_t f = 0; f < c.mesh.faces.size(); ++f) {
      // Faces get their body through their component, so both maps must agree for each face.
      EXPECT_EQ(ownership.faceBody[f], ownership.componentBody[topology.faceComponent[f]]);
    }
  }
}

}  // namespace
}  // namespace veltis
