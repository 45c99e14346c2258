/*
 * Tests the last gate before a commit: it builds the topology of the shells, asks a containment
 * check how deep each one lies, winds the metric mesh by those depths and derives the material
 * volume. The check is passed in as a function, so a test can run the real one and then alter its
 * record to reach a refusal. Shell volumes are signed, positive when wound outward, and are read
 * from face ranges, which relies on the metric mesh keeping the candidate's face order.
 */
#include "mesh/gates/containment_final_gate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "mesh/gates/test/gate_fixtures.h"
#include "testing/mesh_fixtures.h"

namespace veltis {
namespace {

// A containment check that reports a proof with `edit` applied to the real one's record.
ContainmentCheck editedCheck(std::function<void(StageOutcome&, StrictShellContainment&)> edit) {
  return
      [edit](StageOutcome& outcome, const Mesh& mesh, const std::vector<ShellComponent>& components,
             StrictShellContainment& containment) -> const StageOutcome& {
        (void)strictShellContainmentCheck()(outcome, mesh, components, containment);
        // Runs after the real check, so it overrides single fields of a filled record. The outcome
        // is the caller's own object, so changes to it also show through the returned reference.
        edit(outcome, containment);
        return outcome;
      };
}

// The input winding must not matter: all three hollow boxes end with +8000 outside and -1000
// inside, a net 7000 mm3 or 7 cm3.
TEST(ContainmentFinalGateTest, AcceptsAndWindsEveryShellByItsRole) {
  struct Case {
    const char* name;
    Mesh candidate;
    double materialVolume;  // cm3
    std::size_t outerFaces;
    double outerVolume, innerVolume;  // mm3 in the metric mesh
  };
  const Case cases[] = {
      {"cube", testing::cubeMesh(), 1.0, 12, 1000.0, 0.0},
      {"inside-out cube", testing::reversedMesh(testing::cubeMesh()), 1.0, 12, 1000.0, 0.0},
      {"cavity wound inward", test::hollowBox(true), 7.0, 12, 8000.0, -1000.0},
      {"cavity wound outward", test::hollowBox(false), 7.0, 12, 8000.0, -1000.0},
      {"both shells inside out", testing::reversedMesh(test::hollowBox(true)), 7.0, 12, 8000.0,
       -1000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh metric;
    const MeshCheckResult result = runContainmentFinalGate(c.candidate, metric);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, "containment final gate accepted");
    ASSERT_TRUE(result.materialVolume.has_value());
    EXPECT_NEAR(*result.materialVolume, c.materialVolume, 1e-9);
    ASSERT_EQ(metric.faces.size(), c.candidate.faces.size());
    EXPECT_NEAR(test::signedVolumeOf(metric, 0, c.outerFaces), c.outerVolume, 1e-6);
    // For a single cube this range is empty, so the expected inner volume is 0.
    EXPECT_NEAR(test::signedVolumeOf(metric, c.outerFaces, metric.faces.size()), c.innerVolume,
                1e-6);
  }
}

// Every rejection, in the order of the checks; none carries a material volume.
TEST(ContainmentFinalGateTest, Rejections) {
  struct Case {
    const char* name;
    Mesh candidate;
    ContainmentCheck check;
    std::string message;
  };
  const Case cases[] = {
      {"no faces", Mesh{}, strictShellContainmentCheck(), "empty mesh"},
      {"open shell", testing::openBoxMesh(), strictShellContainmentCheck(),
       "containment topology has an open or non-manifold component"},
      {"257 shells", test::repeatedMesh(testing::cubeMesh(), 257), strictShellContainmentCheck(),
       "containment topology rejected: component budget exceeded"},
      {"a cap", test::cappedCube(), strictShellContainmentCheck(),
       "containment final gate rejected: degenerate containment triangle"},
      {"proof not checked", testing::cubeMesh(),
       editedCheck([](StageOutcome&, StrictShellContainment& c) { c.checked = 0; }),
       "containment final gate rejected: "},
      {"proof not valid", testing::cubeMesh(),
       editedCheck([](StageOutcome& o, StrictShellContainment& c) {
         // The outcome's ok flag stays as the real check left it. The state alone must cause the
         // refusal, with the outcome's message as the reason given.
         c.state = ValidityState::unavailable;
         o.message = "why";
       }),
       "containment final gate rejected: why"},
      {"an entry missing", testing::cubeMesh(),
       editedCheck(
           [](StageOutcome&, StrictShellContainment& c) { c.componentContainment.clear(); }),
       "containment final gate rejected: "},
      {"an unclassified shell", test::hollowBox(true),
       editedCheck([](StageOutcome&, StrictShellContainment& c) {
         // Entry 1 is the cavity. The record is still checked, valid and complete, so the refusal
         // comes later, from the step that winds shells by their role.
         c.componentContainment[1].classified = 0;
       }),
       "material orientation requires classified non-zero closed shells"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh metric;
    const MeshCheckResult result = runContainmentFinalGate(c.candidate, metric, c.check);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, c.message);
    EXPECT_FALSE(result.materialVolume.has_value());
  }
}

// The depth decides the role: a shell reported one level deep is turned inward and counted
// negative, so the material volume is the absolute net sum.
TEST(ContainmentFinalGateTest, TheContainmentDepthDecidesTheRole) {
  const Mesh candidate = test::repeatedMesh(testing::cubeMesh(), 2);
  Mesh metric;
  const MeshCheckResult result = runContainmentFinalGate(
      candidate, metric, editedCheck([](StageOutcome&, StrictShellContainment& c) {
        c.componentContainment[1].depth = 1;
      }));
  ASSERT_TRUE(result.ok) << result.message;
  // +1000 and -1000 mm3 cancel out, and the gate accepts all the same: a net volume of zero is no
  // ground for refusal.
  EXPECT_NEAR(*result.materialVolume, 0.0, 1e-12);
  EXPECT_NEAR(test::signedVolumeOf(metric, 0, 12), 1000.0, 1e-9);
  EXPECT_NEAR(test::signedVolumeOf(metric, 12, 24), -1000.0, 1e-9);
}

// This step judges connectivity only, so even an accepted mesh has no material volume yet. Shells
// that share a vertex are refused, which is why the fan split has to come before the gate. The
// budget is inclusive: 256 shells pass here, 257 are refused above.
TEST(ContainmentFinalGateTest, PrepareContainmentTopology) {
  struct Case {
    const char* name;
    Mesh mesh;
    std::string message;  // empty: accepted
  };
  Mesh outOfRange = testing::cubeMesh();
  // The cube's points are 0 to 7, so 99 has to be caught before it is used to look up a point.
  outOfRange.faces[3].c = 99;
  const Case cases[] = {
      {"closed shells", test::hollowBox(true), ""},
      {"index out of range", outOfRange,
       "containment triangle preparation rejected: face references out-of-range vertex index"},
      {"no faces", Mesh{}, "containment topology rejected: no faces"},
      {"shells sharing a vertex", testing::touchingTetrahedraMesh(),
       "containment topology has an open or non-manifold component"},
      {"256 shells", test::repeatedMesh(testing::cubeMesh(), 256), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshTopology topology;
    const MeshCheckResult result = prepareContainmentTopology(c.mesh, topology);
    EXPECT_EQ(result.ok, c.message.empty());
    EXPECT_EQ(result.message, c.message);
    EXPECT_FALSE(result.materialVolume.has_value());
    if (result.ok) {
      EXPECT_EQ(topology.state, ValidityState::valid);
    }
  }
}

}  // namespace
}  // namespace veltis
