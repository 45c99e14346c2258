#include "resolver/boundary_stitching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "resolver/candidate_acceptance.h"
#include "resolver/resolver_rung.h"
#include "resolver/test/resolver_fixtures.h"
#include "testing/mesh_checks.h"

namespace veltis {
namespace {

using resolver_test::append;
using resolver_test::cube;
using resolver_test::FaceList;
using resolver_test::faceList;
using resolver_test::sameBytes;

constexpr double kFarDeadline = 1e18;

double noClock() { return 0.0; }

// The text of the runtime error `call` throws, or "" when it throws none.
template <typename Call>
std::string thrownText(Call call) {
  try {
    call();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

// A square sheet of side 6 at height z on its own four points, two faces facing down (or up).
CompactMesh sheet(double x0, double x1, double z, bool facingDown) {
  CompactMesh mesh;
  mesh.points = {{x0, 2, z}, {x1, 2, z}, {x1, 8, z}, {x0, 8, z}};
  mesh.faces = {{0, 1, 2}, {0, 2, 3}};
  return facingDown ? resolver_test::inverted(mesh) : mesh;
}

TEST(DropCoveredOpenPatches, DropsOpenSheetsLyingOnAnOppositeFace) {
  CompactMesh downOnBox = cube();
  append(downOnBox, sheet(2, 8, 10, true));
  CompactMesh upOnBox = cube();
  append(upOnBox, sheet(2, 8, 10, false));
  CompactMesh overhanging = cube();  // half of the sheet's area lies beyond the top face
  append(overhanging, sheet(5, 15, 10, true));
  CompactMesh stacked = sheet(2, 8, 20, false);
  append(stacked, sheet(2, 8, 20, true));
  CompactMesh sharedPoints = sheet(2, 8, 20, false);  // both sides on one set of points
  for (const CompactFace& f : sheet(2, 8, 20, true).faces) sharedPoints.faces.push_back(f);

  struct Case {
    const char* name;
    CompactMesh mesh;
    std::uint64_t dropped;
    FaceList kept;  // empty: all faces kept
  };
  const Case cases[] = {
      {"sheet facing down on the top face", downOnBox, 2, faceList(cube())},
      {"sheet facing up on the top face", upOnBox, 0, {}},
      {"sheet reaching beyond the face", overhanging, 0, {}},
      {"two sheets on each other: the first goes", stacked, 2, {{4, 6, 5}, {4, 7, 6}}},
      {"two sheets on the same points have no open edge", sharedPoints, 0, {}},
      {"closed box", cube(), 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t dropped = 99;
    const CompactMesh result = dropCoveredOpenPatches(c.mesh, &dropped, kFarDeadline, noClock);
    EXPECT_EQ(dropped, c.dropped);
    if (c.kept.empty()) {
      EXPECT_TRUE(sameBytes(result, c.mesh));
    } else {
      EXPECT_EQ(faceList(result), c.kept);
      EXPECT_EQ(result.points.size(), c.mesh.points.size());  // points stay as they are
    }
  }
}

// One triangle with the open edge (0, 0, 0) -> (1, 0, 0) and, beside it, an open triangle with
// the boundary vertex `p` whose own edges lead away from the first one.
CompactMesh edgeAndVertex(Point3 p) {
  CompactMesh mesh;
  mesh.points = {{0, 0, 0}, {1, 0, 0}, {0.5, -1, 0}, p, {p.x + 0.5, 1, 0}, {p.x - 0.5, 1, 0}};
  mesh.faces = {{0, 2, 1}, {3, 4, 5}};
  return mesh;
}

TEST(StitchBoundaries, SplitsOpenEdgesAtNearbyBoundaryVertices) {
  // The T-junction: two triangles meet at V = 4 in the middle of the crack 0-1, one triangle
  // spans the whole crack from the other side.
  CompactMesh junction;
  junction.points = {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, -1, 0}, {1, 0, 0}};
  junction.faces = {{0, 4, 2}, {4, 1, 2}, {0, 3, 1}};
  // A lone sliver: its apex lies 0.001 mm from its own open base.
  CompactMesh sliver;
  sliver.points = {{0, 0, 0}, {1, 0, 0}, {0.5, 0.001, 0}};
  sliver.faces = {{0, 1, 2}};

  struct Case {
    const char* name;
    CompactMesh mesh;
    std::uint64_t splits;
    std::uint64_t openEdgesAfter;
  };
  const Case cases[] = {
      {"T-junction closes", junction, 1, 4},
      {"vertex 0.005 mm away is used", edgeAndVertex({0.5, 0.005, 0}), 1, 7},
      {"vertex 0.02 mm away is not", edgeAndVertex({0.5, 0.02, 0}), 0, 6},
      {"projection at t = 1e-6 is not", edgeAndVertex({1e-6, 0.001, 0}), 0, 6},
      {"projection at t = 0.999999 is not", edgeAndVertex({0.999999, 0.001, 0}), 0, 6},
      {"projection at t = 2e-6 is", edgeAndVertex({2e-6, 0.001, 0}), 1, 7},
      {"projection at t = 0.999998 is", edgeAndVertex({0.999998, 0.001, 0}), 1, 7},
      {"a face's own apex is not used", sliver, 0, 3},
      {"closed box", cube(), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t splits = 99;
    const CompactMesh result = stitchBoundaries(c.mesh, &splits, kFarDeadline, noClock);
    EXPECT_EQ(splits, c.splits);
    EXPECT_EQ(result.faces.size(), c.mesh.faces.size() + c.splits);
    EXPECT_EQ(countEdgeDefects(result).openEdges, c.openEdgesAfter);
    EXPECT_EQ(countEdgeDefects(result).nonManifoldEdges, 0u);
    if (c.splits == 0) {
      EXPECT_TRUE(sameBytes(result, c.mesh));
    }
  }
  // The spanning face becomes the two halves, both wound as it was.
  const CompactMesh stitched = stitchBoundaries(junction, nullptr, kFarDeadline, noClock);
  EXPECT_EQ(faceList(stitched), (FaceList{{0, 4, 2}, {4, 1, 2}, {1, 4, 3}, {4, 0, 3}}));
}

TEST(StitchBoundaries, SplitsOneOpenEdgePerFaceAndPass) {
  // Face 0 has two open edges, each with a boundary vertex of the other side in its middle.
  CompactMesh mesh;
  mesh.points = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 0, 0}, {0, 1, 0}, {1, -1, 0}, {-1, 1, 0}};
  mesh.faces = {{0, 1, 2}, {0, 5, 3}, {3, 5, 1}, {0, 4, 6}, {4, 2, 6}};
  std::uint64_t splits = 0;
  const CompactMesh result = stitchBoundaries(mesh, &splits, kFarDeadline, noClock);
  EXPECT_EQ(splits, 2u);
  // The first pass splits the edge 0-1 at 3; the edge 2-0 waits for the second pass, which
  // splits it on the face the first one left.
  EXPECT_EQ(
      faceList(result),
      (FaceList{{2, 4, 3}, {0, 5, 3}, {3, 5, 1}, {0, 4, 6}, {4, 2, 6}, {3, 1, 2}, {4, 0, 3}}));
  EXPECT_EQ(countEdgeDefects(result).openEdges, 5u);  // the outline
  EXPECT_EQ(countEdgeDefects(result).nonManifoldEdges, 0u);
}

// The open edge (0, 0, 0) -> (n + 1, 0, 0) of one triangle, and below it a fan whose open edges
// run through n vertices, each a little lower than the one before: every pass can only split
// the edge left over by the last split at the next vertex.
CompactMesh creepingCrack(std::uint32_t n) {
  const double length = double(n) + 1.0;
  CompactMesh mesh;
  mesh.points = {{0, 0, 0}, {length, 0, 0}, {length / 2, 5, 0}, {length / 2, -5, 0}};
  for (std::uint32_t k = 1; k <= n; ++k) {
    mesh.points.push_back(Point3{double(k), -0.0002 * double(k - 1), 0});
  }
  mesh.faces = {{0, 1, 2}};
  std::uint32_t previous = 0;
  for (std::uint32_t k = 1; k <= n + 1; ++k) {
    const std::uint32_t next = k <= n ? 3 + k : 1;
    mesh.faces.push_back(CompactFace{next, previous, 3});
    previous = next;
  }
  return mesh;
}

TEST(StitchBoundaries, StopsAfterThirtyTwoPassesThatSplit) {
  struct Case {
    const char* name;
    std::uint32_t vertices;
    std::uint64_t splits;
    std::uint64_t openEdgesAfter;
  };
  const Case cases[] = {
      {"five passes close the crack", 5, 5, 4},
      // The outline, the edge to vertex 33 and the nine fan edges behind it stay open.
      {"forty vertices: thirty-two passes", 40, 32, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CompactMesh mesh = creepingCrack(c.vertices);
    ASSERT_EQ(countEdgeDefects(mesh).openEdges, 4u + c.vertices + 2);
    std::uint64_t splits = 0;
    const CompactMesh result = stitchBoundaries(mesh, &splits, kFarDeadline, noClock);
    EXPECT_EQ(splits, c.splits);
    EXPECT_EQ(countEdgeDefects(result).openEdges, c.openEdgesAfter);
  }
}

TEST(StitchingBudgets, PastDeadlineAndLongScansThrow) {
  int readings = 0;
  const MonotonicClock late = [&readings] {
    ++readings;
    return 100.0;
  };
  const CompactMesh open = resolver_test::withoutFace(cube(), 0);

  // The deadline is checked before the first step: the first face, the first open edge.
  EXPECT_EQ(thrownText([&] { dropCoveredOpenPatches(open, nullptr, 100.0, late); }),
            "time budget exceeded");
  EXPECT_EQ(readings, 1);
  readings = 0;
  EXPECT_EQ(thrownText([&] { stitchBoundaries(open, nullptr, 100.0, late); }),
            "time budget exceeded");
  EXPECT_EQ(readings, 1);
  // No step, no reading: a mesh without faces, a mesh without open edges.
  readings = 0;
  EXPECT_EQ(thrownText([&] { dropCoveredOpenPatches(CompactMesh{}, nullptr, 0.0, late); }), "");
  EXPECT_EQ(thrownText([&] { stitchBoundaries(cube(), nullptr, 0.0, late); }), "");
  EXPECT_EQ(readings, 0);

  // The diagonal open edge scans 202 x 202 x 202 cells of 0.5 mm: the 8,000,001st step throws,
  // after the clock was read before every 256th step (8,000,000 / 256 + 1 readings).
  CompactMesh diagonal;
  diagonal.points = {{0, 0, 0}, {100, 100, 100}, {0, 0, 1}};
  diagonal.faces = {{0, 1, 2}};
  readings = 0;
  const MonotonicClock early = [&readings] {
    ++readings;
    return 0.0;
  };
  EXPECT_EQ(thrownText([&] { stitchBoundaries(diagonal, nullptr, 1.0, early); }),
            "work budget exceeded");
  EXPECT_EQ(readings, 31251);
  // The patch step on the same triangle stays within the budget.
  EXPECT_EQ(thrownText([&] { dropCoveredOpenPatches(diagonal, nullptr, 1.0, early); }), "");
}

TEST(StitchRung, RecordsTheBudgetAndStitchesTJunctions) {
  // A cube whose top face meets the front face at an extra vertex in the middle of their edge.
  CompactMesh junction = cube();
  junction.points.push_back(Point3{5, 0, 10});
  junction.faces[2] = CompactFace{4, 8, 7};
  junction.faces.push_back(CompactFace{8, 5, 7});
  CompactMesh diagonal;
  diagonal.points = {{0, 0, 0}, {100, 100, 100}, {0, 0, 1}};
  diagonal.faces = {{0, 1, 2}};

  struct Case {
    const char* name;
    CompactMesh mesh;
    std::size_t rung;
    double deadline;
    const char* entry;  // "" for a candidate
  };
  const Case cases[] = {
      {"deadline passed", junction, 15, 0.0, "꿰매기:꿰매기 중단 time budget exceeded"},
      {"deadline passed, with holes", junction, 16, 0.0,
       "꿰매기+구멍:꿰매기 중단 time budget exceeded"},
      {"long diagonal edge", diagonal, 15, 1e9, "꿰매기:꿰매기 중단 work budget exceeded"},
      {"T-junction stitched", junction, 15, 1e9, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CompactMesh welded = c.mesh.weldVertices(true);
    const RepairOptions options;
    const MeshExtents e = meshExtents(c.mesh);
    const MonotonicClock clock = noClock;
    const ResolverContext context{c.mesh,     welded, options,
                                  c.deadline, e,      std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z),
                                  clock};
    ResolverReport report;
    const std::optional<RungCandidate> candidate =
        runResolverRung(resolverRungTable[c.rung], context, report);
    if (*c.entry != '\0') {
      EXPECT_FALSE(candidate.has_value());
      EXPECT_EQ(report.skipped, std::vector<std::string>{c.entry});
      continue;
    }
    ASSERT_TRUE(candidate.has_value()) << (report.skipped.empty() ? "" : report.skipped[0]);
    EXPECT_EQ(candidate->mesh.faces.size(), 14u);
    EXPECT_NEAR(candidate->closure.volume, 1000.0, 1e-9);
    testing::expectClosedManifold(resolver_test::toMesh(candidate->mesh));
  }
}

}  // namespace
}  // namespace veltis
