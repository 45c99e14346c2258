/*
 * Checks the merge of a triangle mesh into closed solids at three levels, from the bare call up to
 * the whole repair ladder. runManifoldMerge gets points and faces directly; it rewrites both in
 * place on success and must leave them byte for byte alone on failure. RungRun then builds a
 * context and runs one rung of resolverRungTable, so that a failure can be read from the report as
 * rung, step and note. The last test lets resolveNonManifold climb the rungs by itself and
 * compares the full list of those it skipped.
 */
#include "resolver/manifold_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "resolver/resolve_non_manifold.h"
#include "resolver/resolver_rung.h"
#include "resolver/test/resolver_fixtures.h"
#include "testing/mesh_checks.h"

namespace veltis {
namespace {

using resolver_test::append;
using resolver_test::crackedCube;
using resolver_test::cube;
using resolver_test::FaceList;
using resolver_test::faceList;
using resolver_test::hexBytes;
using resolver_test::sameBytes;

using Skipped = std::vector<std::string>;

// The 10 mm cube with vertex x + 2y + 4z triangulated as the Manifold layer's reference cube,
// whose merged output order is known.
CompactMesh referenceCube() {
  // Only the corner points of cube() are kept. The face list is replaced whole, because the order
  // of the merged output is compared exactly and depends on this triangulation.
  CompactMesh mesh = cube(10.0);
  mesh.faces = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  return mesh;
}

// Every face on its own three points.
CompactMesh unwelded(const CompactMesh& mesh) {
  CompactMesh soup;
  for (const CompactFace& f : mesh.faces) {
    // Taken before the three points are added, so face k gets the indices 3k, 3k + 1 and 3k + 2.
    // The twelve faces of a cube become 36 points with no shared index.
    const auto base = static_cast<std::uint32_t>(soup.points.size());
    soup.points.push_back(mesh.points[f.a]);
    soup.points.push_back(mesh.points[f.b]);
    soup.points.push_back(mesh.points[f.c]);
    soup.faces.push_back(CompactFace{base, base + 1, base + 2});
  }
  return soup;
}

// Two cubes sharing an edge with the first cube's face that runs 3 -> 7 moved to the end: the
// four faces on that edge no longer pair up shell by shell.
CompactMesh cubesSharingAnEdgeCrossed() {
  CompactMesh mesh = resolver_test::cubesSharingAnEdge();
  // Copied before the erase, which shifts the later faces down by one. The face then returns as
  // the last of the 24, behind the faces of the second cube.
  const CompactFace moved = mesh.faces[10];  // (1, 3, 7)
  mesh.faces.erase(mesh.faces.begin() + 10);
  mesh.faces.push_back(moved);
  return mesh;
}

// `count` closed unit tetrahedra, 3 mm apart along x and y.
CompactMesh disjointTetrahedra(std::uint32_t count) {
  CompactMesh mesh;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Both the remainder and the quotient are integers, so the shells fill rows of 16: i = 17
    // lands at (3, 3, 0) and i = 256 at (0, 48, 0). The gaps keep the shells from touching, so the
    // part count equals `count`.
    append(mesh, resolver_test::tetrahedron(1.0, Point3{3.0 * (i % 16), 3.0 * (i / 16), 0.0}));
  }
  return mesh;
}

TEST(RunManifoldMerge, NotesEveryFailureAndLeavesTheMeshAlone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  CompactMesh noFaces = cube();
  noFaces.faces.clear();
  CompactMesh manyFaces;
  manyFaces.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // One face above the limit. The same triangle repeated would not form a solid either, so the
  // expected note also shows that the size is tested before the shape.
  manyFaces.faces.assign(1000001, CompactFace{0, 1, 2});
  CompactMesh manyPoints = resolver_test::tetrahedron();
  // The four faces stay valid and only the number of points is over the limit, by one.
  manyPoints.points.resize(3000001);
  CompactMesh notANumber = cube();
  notANumber.points[5].y = nan;
  CompactMesh infinite = cube();
  infinite.points[7].z = std::numeric_limits<double>::infinity();
  CompactMesh badIndex = cube();
  // The cube has the points 0 to 7, so 8 is the smallest index out of range and catches a bound
  // tested with > instead of >=.
  badIndex.faces[11].c = 8;
  CompactMesh nanAndBadIndex = badIndex;  // the coordinates are checked first
  nanAndBadIndex.points[0].x = nan;
  CompactMesh repeatedIndices;
  repeatedIndices.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // A face such as (0, 0, 1) holds both 0 -> 1 and 1 -> 0, so its edges pair up although it has no
  // area.
  repeatedIndices.faces = {{0, 0, 1}, {1, 1, 2}, {2, 2, 3}, {3, 3, 0}};
  CompactMesh opposedPairs;
  opposedPairs.points = repeatedIndices.points;
  // Each triangle appears in both windings, so every directed edge has its opposite, yet nothing
  // is enclosed. The merge itself reports no error here; the empty result is what counts as the
  // failure.
  opposedPairs.faces = {{0, 1, 2}, {0, 2, 1}, {0, 1, 3}, {0, 3, 1}};

  struct Case {
    const char* name;
    CompactMesh mesh;
    const char* note;
  };
  const Case cases[] = {
      {"no points and no faces", CompactMesh{}, "빈 입력"},
      {"points without faces", noFaces, "빈 입력"},
      {"more than 1,000,000 faces", manyFaces, "입력 상한 초과"},
      {"more than 3,000,000 points", manyPoints, "입력 상한 초과"},
      {"a NaN coordinate", notANumber, "유한하지 않은 좌표"},
      {"an infinite coordinate", infinite, "유한하지 않은 좌표"},
      {"an index equal to the point count", badIndex, "잘못된 정점 번호"},
      {"a NaN and a bad index", nanAndBadIndex, "유한하지 않은 좌표"},
      {"a 1e-7 mm crack stays open", crackedCube(), "Manifold 오류 2"},
      {"every face repeats an index", repeatedIndices, "Manifold 오류 1"},
      {"opposed pairs cancel to nothing", opposedPairs, "빈 출력"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The merge works in place, so it gets a copy and c.mesh remains the reference for the byte
    // comparison.
    CompactMesh mesh = c.mesh;
    // Neither start value is a valid result: a failure has to set the count to 0 and replace the
    // earlier text, not append to it.
    std::uint64_t parts = 99;
    std::string note = "earlier text";
    EXPECT_FALSE(runManifoldMerge(mesh.points, mesh.faces, &parts, &note));
    EXPECT_EQ(note, c.note);
    EXPECT_EQ(parts, 0u);
    EXPECT_TRUE(sameBytes(mesh, c.mesh));
  }
  // Both outputs are optional.
  CompactMesh mesh = crackedCube();
  EXPECT_FALSE(runManifoldMerge(mesh.points, mesh.faces, nullptr, nullptr));
  // The comparisons above set one literal against another and would still pass if both sides were
  // built with the same wrong character set. The bytes pin the text to UTF-8: each Hangul syllable
  // takes three, the space 20 and the digit 32.
  EXPECT_EQ(hexBytes("Manifold 오류 2"), "4d 61 6e 69 66 6f 6c 64 20 ec 98 a4 eb a5 98 20 32");
}

TEST(RunManifoldMerge, TakesTheMergedSolidBack) {
  // In the merged order z changes fastest and x slowest, so a corner has the number 4x + 2y + z.
  // The input counts x + 2y + 4z: its vertex 1, (10, 0, 0), comes back as vertex 4.
  const std::vector<Point3> cubeOrder = {{0, 0, 0},  {0, 0, 10},  {0, 10, 0},  {0, 10, 10},
                                         {10, 0, 0}, {10, 0, 10}, {10, 10, 0}, {10, 10, 10}};
  // These indices refer to cubeOrder, not to the numbering of the input cube.
  const FaceList cubeFaces = {{0, 1, 2}, {0, 4, 1}, {0, 2, 4}, {1, 5, 3}, {2, 3, 6}, {2, 1, 3},
                              {4, 6, 5}, {4, 5, 1}, {4, 2, 6}, {5, 7, 3}, {6, 3, 7}, {6, 7, 5}};
  CompactMesh twoCubes = cube();
  append(twoCubes, cube(10.0, Point3{30.0, 0.0, 0.0}));

  struct Case {
    const char* name;
    CompactMesh mesh;
    std::uint64_t parts;
    std::size_t points;
    std::size_t faces;
    bool referenceOrder;  // the points and faces of the reference cube's merge
  };
  // The cubes on a common edge come in with 14 points and leave with 16, since each part gets its
  // own copy of the two edge vertices. Separate points for every face make no difference: 36
  // points still give the 8 of the closed cube.
  const Case cases[] = {
      {"closed cube", referenceCube(), 1, 8, 12, true},
      {"the same faces on separate points", unwelded(referenceCube()), 1, 8, 12, true},
      {"two separate cubes", twoCubes, 2, 16, 24, false},
      {"two cubes sharing an edge", resolver_test::cubesSharingAnEdge(), 2, 16, 24, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompactMesh mesh = c.mesh;
    std::uint64_t parts = 0;
    std::string note = "untouched";
    ASSERT_TRUE(runManifoldMerge(mesh.points, mesh.faces, &parts, &note));
    // A success does not write the note, so a caller can't tell success from an empty text and has
    // to use the return value.
    EXPECT_EQ(note, "untouched");
    EXPECT_EQ(parts, c.parts);
    EXPECT_EQ(mesh.points.size(), c.points);
    EXPECT_EQ(mesh.faces.size(), c.faces);
    testing::expectClosedManifold(resolver_test::toMesh(mesh));
    EXPECT_NEAR(mesh.signedVolume(), 1000.0 * double(c.parts), 1e-9);
    if (c.referenceOrder) {
      ASSERT_EQ(mesh.points.size(), cubeOrder.size());
      for (std::size_t i = 0; i < cubeOrder.size(); ++i) {
        // Compared without a tolerance: the corners must come back with the very coordinates that
        // went in.
        EXPECT_EQ(mesh.points[i].x, cubeOrder[i].x) << i;
        EXPECT_EQ(mesh.points[i].y, cubeOrder[i].y) << i;
        EXPECT_EQ(mesh.points[i].z, cubeOrder[i].z) << i;
      }
      EXPECT_EQ(faceList(mesh), cubeFaces);
    }
  }
}

// What a rung reads, owned here so the context's references stay valid.
struct RungRun {
  CompactMesh unwelded;
  CompactMesh welded;
  RepairOptions options;
  // The clock stands still, so a rung that reads it sees no time pass and the results don't depend
  // on the speed of the machine.
  MonotonicClock clock = [] { return 0.0; };

  explicit RungRun(const CompactMesh& input) : unwelded(input), welded(input.weldVertices(true)) {}

  std::optional<RungCandidate> run(std::size_t rung, ResolverReport& report) const {
    const MeshExtents e = meshExtents(unwelded);
    // An empty mesh or a single point has no extent. The floor keeps the diagonal above zero for
    // such input; the 10 mm cube gives about 17.32.
    const double diagonal = std::max(std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z), 1e-9);
    // The context refers to members of this object and to the locals above, so it must not outlive
    // this call.
    const ResolverContext context{unwelded, welded, options, 1e9, e, diagonal, clock};
    return runResolverRung(resolverRungTable[rung], context, report);
  }
};

TEST(MergeThroughManifold, FailedMergesNameTheRungAndTheStep) {
  struct Case {
    const char* name;
    CompactMesh mesh;
    std::size_t rung;
    const char* entry;
  };
  // The strip of 8 triangles has one boundary of 8 + 2 = 10 edges. The hole filling stops at 8
  // vertices, so the boundary is still open when the late merge gets it.
  const Case cases[] = {
      {"empty input", CompactMesh{}, 4, "병합:병합 빈 입력"},
      {"late merge of a boundary too long to fill", resolver_test::strip(8), 9,
       "쪼개기+구멍+뒤병합:뒤병합 Manifold 오류 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RungRun input(c.mesh);
    ResolverReport report;
    EXPECT_FALSE(input.run(c.rung, report).has_value());
    // The entry is put together as rung name, colon, step name, space and the note of the merge.
    // Comparing the whole list also shows that nothing else was recorded.
    EXPECT_EQ(report.skipped, Skipped{c.entry});
  }
  EXPECT_EQ(hexBytes("병합:병합 빈 입력"),
            "eb b3 91 ed 95 a9 3a eb b3 91 ed 95 a9 20 eb b9 88 20 ec 9e 85 eb a0 a5");
  EXPECT_EQ(hexBytes("뒤병합"), "eb 92 a4 eb b3 91 ed 95 a9");
}

TEST(MergeThroughManifold, MergeRungsJoinCoincidentCopies) {
  struct Case {
    const char* name;
    CompactMesh mesh;
    std::size_t rung;
    std::size_t points;
    std::size_t faces;
    std::uint64_t holesFilled;
  };
  // A closed surface without handles has 2V - 4 triangles, which ties the two counts together: 8
  // points give 12 faces and 9 points give 14.
  const Case cases[] = {
      {"a cube on separate points per face", unwelded(referenceCube()), 4, 8, 12, 0},
      // The fill closes the crack with two slivers first; the merge keeps them, since the
      // crack is far wider than the coincidence it cleans up.
      {"a crack filled before the merge", crackedCube(), 7, 9, 14, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RungRun input(c.mesh);
    ResolverReport report;
    const std::optional<RungCandidate> merged = input.run(c.rung, report);
    ASSERT_TRUE(merged.has_value()) << (report.skipped.empty() ? "" : report.skipped[0]);
    EXPECT_EQ(merged->mesh.points.size(), c.points);
    EXPECT_EQ(merged->mesh.faces.size(), c.faces);
    EXPECT_EQ(merged->statistics.mergeParts, 1u);
    EXPECT_EQ(merged->statistics.holes.filled, c.holesFilled);
    EXPECT_NEAR(merged->closure.volume, 1000.0, 1e-9);
    testing::expectClosedManifold(resolver_test::toMesh(merged->mesh));
  }

  // The merge of 257 disjoint shells has too many parts for a merge rung; without a merge the
  // same shells pass.
  RungRun many(disjointTetrahedra(257));
  ResolverReport report;
  // 257 parts are one more than the limit named in the entry.
  EXPECT_FALSE(many.run(4, report).has_value());
  EXPECT_EQ(report.skipped, Skipped{"병합:덩어리과다(257, 상한 256)"});
  // Rung 0 gets a fresh report; otherwise the failure message below could show the entry left by
  // rung 4.
  report = ResolverReport{};
  const std::optional<RungCandidate> unmerged = many.run(0, report);
  ASSERT_TRUE(unmerged.has_value()) << (report.skipped.empty() ? "" : report.skipped[0]);
  EXPECT_EQ(unmerged->closure.components, 257u);
}

TEST(ResolveNonManifold, MergeClosesCubesSharingAnEdge) {
  // The four rungs tried before the first merge. None of them has an open edge to close, and the
  // edge with four faces stays as it is.
  const Skipped unclosed = {"원본:안닫힘(열린 0 비다양체 1)", "구멍:안닫힘(열린 0 비다양체 1)",
                            "조각:안닫힘(열린 0 비다양체 1)",
                            "조각+구멍:안닫힘(열린 0 비다양체 1)"};
  struct Case {
    const char* name;
    CompactMesh mesh;
    const char* rung;
    Skipped skipped;
    std::uint64_t verticesSplit;
  };
  Skipped crossed = unclosed;
  // Listed in ladder order, because the skipped entries are compared as a sequence. With the four
  // above this makes nine failures before the split rung succeeds.
  for (const char* name : {"병합", "병합+구멍", "조각+병합+구멍", "메움+병합", "메움+병합+구멍"}) {
    crossed.push_back(std::string(name) + ":병합 Manifold 오류 2");
  }
  // The first input closes at the first merge rung without a split. The second needs the two ends
  // of the common edge doubled beforehand, which takes it from 14 to 16 vertices.
  const Case cases[] = {
      {"written cube by cube", resolver_test::cubesSharingAnEdge(), "병합", unclosed, 0},
      {"faces crossing between the cubes", cubesSharingAnEdgeCrossed(), "쪼개기+구멍+뒤병합",
       crossed, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.mesh.points.size(), 14u);
    ASSERT_EQ(c.mesh.faces.size(), 24u);
    CompactMesh mesh = c.mesh;
    const ResolverReport report = resolveNonManifold(mesh, RepairOptions{});
    EXPECT_EQ(report.action, ResolverAction::repaired);
    EXPECT_EQ(report.rung, c.rung);
    EXPECT_EQ(report.skipped, c.skipped);
    EXPECT_EQ(report.mergeParts, 2u);
    EXPECT_EQ(report.verticesSplit, c.verticesSplit);
    EXPECT_EQ(report.verticesAfter, 16u);
    EXPECT_EQ(report.trianglesAfter, 24u);
    EXPECT_EQ(report.components, 2u);
    // The re-weld joins the edge's copies again, so the opening pass moves all four inward.
    EXPECT_EQ(report.openedVertices, 4u);
    // An exact comparison: the value is the double just beside 3e-05, so a change in the order of
    // the arithmetic would show up here.
    EXPECT_EQ(report.openingDistance, 3.0000000000000004e-05);
    // Moving the edge vertices inward costs a little volume, so the result must lie strictly below
    // two full cubes but lose less than 0.01.
    EXPECT_LT(report.volume, 2000.0);
    EXPECT_GT(report.volume, 1999.99);
    EXPECT_EQ(mesh.points.size(), 16u);
    testing::expectClosedManifold(resolver_test::toMesh(mesh));
  }
}

}  // namespace
}  // namespace veltis
