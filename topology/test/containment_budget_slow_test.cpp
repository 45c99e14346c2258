// The geometry inspection budget at its edge: meshes of about a million face tests.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/mesh_fixtures.h"
#include "topology/containment_record.h"
#include "topology/self_intersection_scan.h"
#include "topology/shell_containment.h"
#include "topology/test/containment_test_meshes.h"

namespace veltis {
namespace {

using containment_test::gridCubeMesh;
using containment_test::topologyOf;

TEST(ContainmentBudgetSlowTest, GridContainerGeometryBudget) {
  // The cube [3.3, 6.9]^3, whose rays meet no grid line, inside a 10 mm cube of 12 k^2 faces:
  // its first vertex casts five rays against every face of the grid. The grid's self pass needs
  // no full test (its box-overlapping pairs share a vertex or are separated).
  struct Case {
    std::uint32_t k;
    bool ok;
    std::string message;
    std::uint32_t inspections;
  };
  const Case cases[] = {
      {129, true, "", 5u * 199692},
      {130, false, "containment geometry inspection budget exceeded", kContainmentGeometryBudget},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    Mesh mesh = gridCubeMesh(c.k, 10.0);
    ASSERT_EQ(mesh.faces.size(), 12u * c.k * c.k);
    testing::appendMesh(mesh, testing::boxMesh({3.3, 3.3, 3.3}, {6.9, 6.9, 6.9}));
    const MeshTopology topology = topologyOf(mesh);
    ASSERT_EQ(topology.components.size(), 2u);
    StrictShellContainment record;
    StageOutcome outcome;
    (void)checkStrictShellContainment(outcome, mesh, topology.components, record);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(record.geometryInspections, c.inspections);
    EXPECT_GT(record.bvhNodeChecks, 0u);  // the grid's sweep exceeds the budget: tree mode
    EXPECT_EQ(record.pairCount, 0u);
    if (c.ok) {
      EXPECT_EQ(record.state, ValidityState::valid);
      EXPECT_EQ(record.componentContainment[1].depth, 1u);
      EXPECT_EQ(record.componentContainment[1].containers, (std::vector<std::uint32_t>{0}));
      EXPECT_EQ(record.cavityCount, 1u);
    } else {
      EXPECT_EQ(record.state, ValidityState::unavailable);
      EXPECT_EQ(record.failureKind, ContainmentFailureKind::geometryBudget);
      EXPECT_EQ(record.geometryBudgetExceeded, 1u);
      EXPECT_EQ(record.componentContainment[1].depth, 0u);
    }
  }
}

TEST(ContainmentBudgetSlowTest, ScanGeometryBudget) {
  // 1420 vertical triangles through the z axis at different angles: every pair crosses, so each
  // of the 1,007,490 pairs needs a full test and the 1,000,001st is refused.
  Mesh star;
  const double pi = std::acos(-1.0);
  for (std::uint64_t n = 0; n < 1420; ++n) {
    const double angle = pi * static_cast<double>(n) / 1420.0;
    star.points.push_back({std::cos(angle), std::sin(angle), 0});
    star.points.push_back({-std::cos(angle), -std::sin(angle), 0});
    star.points.push_back({0.5 * std::cos(angle), 0.5 * std::sin(angle), 1});
    star.faces.push_back({3 * n, 3 * n + 1, 3 * n + 2});
  }
  SelfIntersectionPairs result;
  StageOutcome outcome;
  (void)collectSelfIntersectionPairs(outcome, star, 0xFFFFFFFEu, result);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, "self-intersection geometry budget exceeded");
  EXPECT_EQ(result.totalPairCount + result.ambiguousPairCount, kContainmentGeometryBudget);
  EXPECT_EQ(result.pairs.size(), result.totalPairCount);
  EXPECT_EQ(result.exact, 0u);
  EXPECT_EQ(result.collectionLimit, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace veltis
