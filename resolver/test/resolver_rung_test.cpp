#include "resolver/resolver_rung.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "resolver/test/resolver_fixtures.h"
#include "testing/mesh_checks.h"

namespace veltis {
namespace {

using resolver_test::append;
using resolver_test::cube;
using resolver_test::hexBytes;
using resolver_test::withoutFace;

// Everything a rung reads, owned here so the context's references stay valid.
struct RungInput {
  CompactMesh unwelded;
  CompactMesh welded;
  RepairOptions options;
  MonotonicClock clock = [] { return 0.0; };

  explicit RungInput(CompactMesh input, bool weld = true)
      : unwelded(input), welded(weld ? input.weldVertices(true) : input) {}

  std::optional<RungCandidate> run(std::size_t rung, ResolverReport& report) const {
    const MeshExtents e = meshExtents(unwelded);
    const double diagonal = std::max(std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z), 1e-9);
    const ResolverContext context{unwelded, welded, options, 1e9, e, diagonal, clock};
    return runResolverRung(resolverRungTable[rung], context, report);
  }
};

// Two tetrahedra on either side of the plane x = 0 that share their top edge (0, -1, 10) to
// (0, 1, 10), the highest points of the mesh: one non-manifold edge.
CompactMesh tetrahedraSharingTheTopEdge() {
  CompactMesh mesh;
  mesh.points = {{0, -1, 10}, {0, 1, 10}, {-4, 0, 0}, {-2, 0, -3}, {4, 0, 0}, {2, 0, -3}};
  mesh.faces = {{0, 3, 2}, {0, 2, 1}, {0, 1, 3}, {2, 3, 1}};
  const CompactFace mirrored[] = {{0, 4, 5}, {0, 1, 4}, {0, 5, 1}, {4, 1, 5}};
  for (const CompactFace& f : mirrored) mesh.faces.push_back(f);
  return mesh;
}

TEST(ResolverRungTable, HoldsTheSeventeenRungsInOrder) {
  ASSERT_EQ(resolverRungTable.size(), 17u);
  EXPECT_EQ(hexBytes(resolverRungTable[0].name), "ec 9b 90 eb b3 b8");  // 원본
  EXPECT_EQ(hexBytes(resolverRungTable[1].name), "ea b5 ac eb a9 8d");  // 구멍
  EXPECT_EQ(std::string(resolverRungTable[12].name), "쪼개기+봉합+구멍+뒤병합");
  const ResolverRung& r12 = resolverRungTable[12];
  EXPECT_TRUE(!r12.piece && r12.split && r12.seal && r12.hole && r12.mergeMode == 3 && !r12.stitch);
  const ResolverRung& r16 = resolverRungTable[16];
  EXPECT_TRUE(r16.hole && r16.stitch && r16.mergeMode == 0 && !r16.split);
  std::size_t mergeFirst = 0;
  for (const ResolverRung& r : resolverRungTable)
    mergeFirst += r.mergeMode == 1 || r.mergeMode == 2;
  EXPECT_EQ(mergeFirst, 5u);
}

TEST(ResolverRung, RecordsOneReasonPerFailedRung) {
  // A double-sided triangle: closed, oriented, and of volume 0.
  CompactMesh sheet;
  sheet.points = {{0, 0, 0}, {5, 0, 0}, {0, 5, 0}};
  sheet.faces = {{0, 1, 2}, {0, 2, 1}};
  // A loose triangle far from a cube: filled, then dropped as a shell without volume, which
  // shrinks the bounding box.
  CompactMesh faraway = cube();
  CompactMesh triangle;
  triangle.points = {{100, 0, 0}, {101, 0, 0}, {100, 1, 0}};
  triangle.faces = {{0, 1, 2}};
  append(faraway, triangle);

  struct Case {
    const char* name;
    CompactMesh mesh;
    bool weld;
    std::size_t rung;
    double boundsTolerance;
    const char* entry;
    const char* entryHex;  // checked too when not empty
  };
  const Case cases[] = {
      {"open mesh without a hole step", withoutFace(cube(), 0), true, 0, 0.01,
       "원본:안닫힘(열린 3 비다양체 0 고리 0 메움 0 엉킴 0 미완 0 큰것 0 분할 0)",
       "ec 9b 90 eb b3 b8 3a ec 95 88 eb 8b ab ed 9e 98 28 ec 97 b4 eb a6 b0 20 33 20 eb b9 84 eb "
       "8b a4 ec 96 91 ec b2 b4 20 30 20 ea b3 a0 eb a6 ac 20 30 20 eb a9 94 ec 9b 80 20 30 20 ec "
       "97 89 ed 82 b4 20 30 20 eb af b8 ec 99 84 20 30 20 ed 81 b0 ea b2 83 20 30 20 eb b6 84 ed "
       "95 a0 20 30 29"},
      {"a non-manifold edge", resolver_test::cubesSharingAnEdge(), true, 0, 0.01,
       "원본:안닫힘(열린 0 비다양체 1)",
       "ec 9b 90 eb b3 b8 3a ec 95 88 eb 8b ab ed 9e 98 28 ec 97 b4 eb a6 b0 20 30 20 eb b9 84 eb "
       "8b a4 ec 96 91 ec b2 b4 20 31 29"},
      {"a large loop stays open", resolver_test::strip(8), true, 1, 0.01,
       "구멍:안닫힘(열린 10 비다양체 0 고리 1 메움 0 엉킴 0 미완 0 큰것 1 분할 0)", ""},
      {"volume 0", sheet, false, 0, 0.01, "원본:부피<=0",
       "ec 9b 90 eb b3 b8 3a eb b6 80 ed 94 bc 3c 3d 30"},
      {"bounding box shrinks", faraway, true, 1, 0.01, "구멍:경계상자 89.23%", ""},
      {"opening moves the top edge", tetrahedraSharingTheTopEdge(), true, 10, 1e-7,
       "쪼개기+구멍:벌린 뒤:경계상자 0.00%",
       "ec aa bc ea b0 9c ea b8 b0 2b ea b5 ac eb a9 8d 3a eb b2 8c eb a6 b0 20 eb 92 a4 3a ea b2 "
       "bd ea b3 84 ec 83 81 ec 9e 90 20 30 2e 30 30 25"},
      {"merge step", cube(), true, 4, 0.01, "병합:병합 Manifold 미연결", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RungInput input(c.mesh, c.weld);
    input.options.boundsTolerance = c.boundsTolerance;
    ResolverReport report;
    EXPECT_FALSE(input.run(c.rung, report).has_value());
    ASSERT_EQ(report.skipped.size(), 1u);
    EXPECT_EQ(report.skipped[0], c.entry);
    if (*c.entryHex != '\0') {
      EXPECT_EQ(hexBytes(report.skipped[0]), c.entryHex);
    }
  }
}

TEST(ResolverRung, SplitCandidateSurvivesTheReweldOnceOpened) {
  RungInput input(resolver_test::cubesSharingAnEdge());
  ResolverReport report;
  const std::optional<RungCandidate> candidate = input.run(10, report);  // 쪼개기+구멍
  ASSERT_TRUE(candidate.has_value());
  EXPECT_TRUE(report.skipped.empty());
  EXPECT_EQ(candidate->statistics.verticesSplit, 2u);
  EXPECT_EQ(candidate->closure.components, 2u);
  EXPECT_NEAR(candidate->closure.volume, 2000.0, 0.1);  // the opened copies moved inward
  // Both edge vertices have two copies each, all four in shared cells; coordinates below 30 mm
  // give the smallest step.
  EXPECT_EQ(candidate->statistics.openedVertices, 4u);
  EXPECT_EQ(candidate->statistics.openingDistance, 3.0000000000000004e-05);
  const EdgeDefectCounts rewelded = countEdgeDefects(candidate->mesh.weldVertices(false));
  EXPECT_EQ(rewelded.nonManifoldEdges + rewelded.openEdges, 0u);
  testing::expectClosedManifold(resolver_test::toMesh(candidate->mesh));

  // Without the re-weld test the copies stay where they are.
  input.options.weldTolerance = 0.0;
  const std::optional<RungCandidate> unopened = input.run(10, report);
  ASSERT_TRUE(unopened.has_value());
  EXPECT_EQ(unopened->statistics.openedVertices, 0u);
  EXPECT_EQ(unopened->statistics.openingDistance, 0.0);
  EXPECT_EQ(unopened->mesh.points.size(), candidate->mesh.points.size());
}

TEST(ResolverRung, SmallShellsGoWhenALargerOneStays) {
  struct Case {
    const char* name;
    double smallEdge;  // edge of the tetrahedron beside a 10 mm cube; 0 for none
    double cubeEdge;
    std::uint64_t dropped;
  };
  const Case cases[] = {
      // 1,000 mm3 beside 0.0005 mm3 (a tetrahedron of edge 0.1442...): threshold 0.001.
      {"negligible beside a cube", std::cbrt(0.003), 10.0, 1},
      {"every shell at most 1e-6 mm3", 0.01, 0.005, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompactMesh mesh = cube(c.cubeEdge);
    append(mesh, resolver_test::tetrahedron(c.smallEdge, Point3{50, 50, 50}));
    RungInput input(mesh);
    input.options.weldTolerance = 0.0;
    input.options.boundsTolerance = 100.0;  // dropping the far shell changes the box on purpose
    ResolverReport report;
    const std::optional<RungCandidate> candidate = input.run(0, report);
    if (c.dropped == 0) {
      // Nothing dropped: the two shells stay and the rung judges them as they are.
      ASSERT_TRUE(candidate.has_value()) << (report.skipped.empty() ? "" : report.skipped[0]);
      EXPECT_EQ(candidate->statistics.smallShellsDropped, 0u);
      EXPECT_EQ(candidate->closure.components, 2u);
      continue;
    }
    ASSERT_TRUE(candidate.has_value());
    EXPECT_EQ(candidate->statistics.smallShellsDropped, 1u);
    EXPECT_EQ(candidate->mesh.faces.size(), 12u);
    EXPECT_EQ(candidate->mesh.points.size(), 12u);  // every point stays
  }
}

TEST(ResolverRung, FillHolesAddsToTheStatistics) {
  CompactMesh mesh = withoutFace(cube(), 0);
  RungStatistics statistics;
  statistics.holes.loops = 5;
  const MonotonicClock clock = [] { return 100.0; };
  EXPECT_EQ(fillHoles(mesh, statistics, 50.0, false, clock), 0u);  // deadline passed: budget 0
  EXPECT_EQ(statistics.holes.loops, 6u);
  EXPECT_EQ(statistics.holes.filled, 1u);  // the first loop is always triangulated
  EXPECT_EQ(mesh.faces.size(), 12u);
}

}  // namespace
}  // namespace veltis
