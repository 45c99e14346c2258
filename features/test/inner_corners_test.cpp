/*
 * Checks the search for inward corners between walls, the ray probes it makes, the edge keys and
 * the collection of edges used by two faces. Most tests send a mesh through findOn with a callback
 * that says whether a ray escapes: a real ray test on the mesh, a scripted answer, or none. Edges
 * are joined into chains, and the expected results warn a chain when one of its edges has no
 * escaping direction and relieve it otherwise, unless it is dropped as short. The last test
 * compares collectTwoFaceEdges with a simple sorted reference on random faces.
 */
#include "features/inner_corners.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "features/sharp_edges.h"
#include "features/test/corner_fixtures.h"
#include "testing/mesh_fixtures.h"

namespace veltis {
namespace {

// The position in this list is the axis number in the results: an escape along x is escapeAxis 0,
// and an edge along z has axis 2.
const CornerFrameAxes kWorldAxes = {{{{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}}};

// Runs the search against the world axes and builds the face table from the same mesh, so the
// table and the face list agree in size. A failed outcome is reported without stopping the test,
// and the corners are still returned.
InnerCorners findOn(const Mesh& mesh, const RayEscapeTest& escape,
                    const InnerCornerOptions& options = {}) {
  InnerCorners corners;
  StageOutcome outcome;
  (void)findInnerCorners(outcome, mesh.points, mesh.faces, testing::faceTableOf(mesh), kWorldAxes,
                         options, escape, corners);
  EXPECT_TRUE(outcome.ok) << outcome.message;
  return corners;
}

// The order is strict by low vertex and then high vertex, so a repeated edge fails as well: (1,4)
// before (2,3) passes, (2,3) twice does not. Lists of no or one row pass.
void expectAscending(const std::vector<InnerCornerRow>& rows) {
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const InnerCornerRow& a = rows[i - 1];
    const InnerCornerRow& b = rows[i];
    EXPECT_TRUE(a.lowVertex < b.lowVertex ||
                (a.lowVertex == b.lowVertex && a.highVertex < b.highVertex))
        << "row " << i;
  }
}

// The closed fixtures with the ray test on their own hierarchy: both searches at once.
TEST(InnerCornersTest, FixtureTable) {
  // The warned and relieved counts are chains, while countByAxis counts edges. In the corner case
  // the edges of 4 and 6 form one relieved chain of length 10, but add 2 to the count of the z
  // axis.
  struct Case {
    const char* name;
    Mesh mesh;
    std::uint32_t warnedCount;
    double warnedLen;
    std::uint32_t relievedCount;
    double minOpeningDeg;
    std::array<std::uint32_t, 3> countByAxis;
    std::array<double, 3> lenByAxis;
    std::uint32_t sharpChains;
    double sharpLen;
    double sharpMinAngle;
    std::uint32_t sharpShort;
    double sharpMaxChain;
    std::uint32_t sharpEdgeCount;
  };
  const Case cases[] = {
      {"cube", testing::cubeMesh(), 0, 0, 0, 0, {0, 0, 0}, {0, 0, 0}, 0, 0, 0, 0, 0, 0},
      {"ring", testing::ringMesh(), 4, 40, 0, 90, {0, 0, 4}, {0, 0, 40}, 0, 0, 0, 0, 0, 0},
      {"nested",
       testing::nestedCubeMesh(),
       12,
       60,
       0,
       90,
       {4, 4, 4},
       {20, 20, 20},
       0,
       0,
       0,
       0,
       0,
       0},
      // Open surfaces: every admitted probe escapes.
      {"wedge",
       testing::knifeStripMesh(10, 20, 4),
       0,
       0,
       0,
       0,
       {0, 0, 0},
       {0, 0, 0},
       1,
       20,
       10,
       0,
       20,
       4},
      {"corner",
       testing::cornerStripMesh({0, 4, 10}),
       0,
       0,
       1,
       0,
       {0, 0, 2},
       {0, 0, 10},
       0,
       0,
       0,
       0,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InnerCorners corners = findOn(c.mesh, testing::bvhEscapeTest(c.mesh));
    EXPECT_EQ(corners.warnedCount, c.warnedCount);
    EXPECT_NEAR(corners.warnedLen, c.warnedLen, 1e-9);
    EXPECT_EQ(corners.relievedCount, c.relievedCount);
    EXPECT_NEAR(corners.minOpeningDeg, c.minOpeningDeg, 1e-9);
    EXPECT_EQ(corners.droppedShortCount, 0u);
    EXPECT_EQ(corners.countByAxis, c.countByAxis);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(corners.lenByAxis[k], c.lenByAxis[k], 1e-9);
    // With no short chains dropped, each edge counted by axis must appear in exactly one of the
    // two row lists, so the warned rows are the total less the relieved ones. The corner case
    // gives 0 + 0 + 2 - 2 = 0.
    EXPECT_EQ(corners.warnedRows.size(),
              c.countByAxis[0] + c.countByAxis[1] + c.countByAxis[2] - corners.relievedRows.size());
    expectAscending(corners.warnedRows);
    expectAscending(corners.relievedRows);

    // The same mesh also goes through the sharp edge search, so a fixture with inward corners
    // only, such as the ring, must give no sharp chain, and the wedge no inward corner.
    SharpEdges sharp;
    StageOutcome outcome;
    (void)findSharpEdges(outcome, c.mesh.points, c.mesh.faces, testing::faceTableOf(c.mesh),
                         SharpEdgeOptions{}, sharp);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(sharp.chainCount, c.sharpChains);
    EXPECT_NEAR(sharp.chainLen, c.sharpLen, 1e-9);
    EXPECT_NEAR(sharp.minAngleDeg, c.sharpMinAngle, 1e-9);
    EXPECT_EQ(sharp.shortChainCount, c.sharpShort);
    EXPECT_NEAR(sharp.maxChainLen, c.sharpMaxChain, 1e-9);
    EXPECT_EQ(sharp.edgeCount, c.sharpEdgeCount);
    EXPECT_EQ(sharp.rows.size(), c.sharpChains == 0 ? 0u : c.sharpEdgeCount);
  }
}

// Each hole edge of the ring admits only the two directions along its wall normals, and both
// rays cross the hole into the opposite wall.
TEST(InnerCornersTest, RingHoleEdgesAdmitTheirTwoWallNormals) {
  const Mesh ring = testing::ringMesh();
  const RayEscapeTest onRing = testing::bvhEscapeTest(ring);
  std::vector<testing::RayQuery> asked;
  // Passes each ray on to the real test and keeps a copy, so the results stay those of the mesh
  // while the probes can be checked afterwards.
  const RayEscapeTest recorded = [&](const std::array<double, 3>& o,
                                     const std::array<double, 3>& d) {
    asked.push_back({o, d});
    return onRing(o, d);
  };
  const InnerCorners corners = findOn(ring, recorded);
  ASSERT_EQ(corners.warnedRows.size(), 4u);
  // Four edges with two directions each. A search stops at the first direction that escapes, so
  // all 8 rays are seen only because each one is blocked.
  ASSERT_EQ(asked.size(), 8u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const InnerCornerRow& row = corners.warnedRows[i];
    EXPECT_LT(row.lowVertex, row.highVertex);
    EXPECT_EQ(row.axis, 2);
    // 255 stands for no escaping direction.
    EXPECT_EQ(row.escapeAxis, 255);
    EXPECT_NEAR(row.openingDeg, 90.0, 1e-9);
    EXPECT_NEAR(row.length, 10.0, 1e-12);
    EXPECT_NEAR(std::fabs(row.direction[2]), 1.0, 1e-12);
  }
  // Every probe lies on an axis through the hole, away from the corner by the offset.
  for (const testing::RayQuery& q : asked) {
    // A unit vector in the xy plane has |x| + |y| = 1 only when it lies along x or y; a diagonal
    // one would give about 1.41. The tolerance of 0 asks for exact axis directions.
    EXPECT_NEAR(std::fabs(q.direction[0]) + std::fabs(q.direction[1]), 1.0, 0.0);
    EXPECT_EQ(q.direction[2], 0.0);
    // The probe starts level with the middle of the edge, which is 10 long.
    EXPECT_NEAR(q.origin[2], 5.0, 1e-12);
    // The bounds are strict, so an origin left on a wall at x = 10 or x = 20 would fail.
    EXPECT_GT(q.origin[0], 10.0);
    EXPECT_LT(q.origin[0], 20.0);
  }
}

// The corner between the walls x = 0 and y = 0: probe order and origin.
TEST(InnerCornersTest, ProbeOrderAndOrigin) {
  const Mesh corner = testing::cornerStripMesh({0, 10});
  std::vector<testing::RayQuery> asked;
  std::function<bool(std::size_t)> answer;
  // The answer depends only on the number of the call, counted from 0 in the current case. It
  // reads asked and answer by reference, so each case must clear the one and set the other before
  // the search runs.
  const RayEscapeTest scripted = [&](const std::array<double, 3>& o,
                                     const std::array<double, 3>& d) {
    asked.push_back({o, d});
    return answer(asked.size() - 1);
  };
  // The origin is the middle of the edge moved 0.01 along the bisector of the two walls, which is
  // 0.01 / sqrt(2), about 0.00707, in both x and y.
  const double off = 0.01 / std::sqrt(2.0);
  const std::array<double, 3> origin = {off, off, 5.0};
  struct Case {
    const char* name;
    std::function<bool(std::size_t)> answer;
    std::size_t queries;
    std::uint8_t escapeAxis;
  };
  const Case cases[] = {
      {"all blocked", [](std::size_t) { return false; }, 2, 255},
      {"first open", [](std::size_t) { return true; }, 1, 0},
      {"second open", [](std::size_t i) { return i == 1; }, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    answer = c.answer;
    const InnerCorners corners = findOn(corner, scripted);
    // The number of calls shows that the search stops early: an open first direction leaves the
    // second unasked. This must be an ASSERT, since the loop below indexes directions by the same
    // count.
    ASSERT_EQ(asked.size(), c.queries);
    const std::array<std::array<double, 3>, 2> directions = {{{{1, 0, 0}}, {{0, 1, 0}}}};
    for (std::size_t i = 0; i < asked.size(); ++i) {
      EXPECT_EQ(asked[i].direction, directions[i]);
      for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(asked[i].origin[k], origin[k], 1e-15);
    }
    // An edge that found an escape is looked up among the relieved rows, a fully blocked one among
    // the warned rows.
    const std::vector<InnerCornerRow>& rows =
        c.escapeAxis == 255 ? corners.warnedRows : corners.relievedRows;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].escapeAxis, c.escapeAxis);
    EXPECT_EQ(rows[0].lowVertex, 0u);
    EXPECT_EQ(rows[0].highVertex, 1u);
    EXPECT_EQ(rows[0].direction, (std::array<double, 3>{0, 0, 1}));
  }
  // Without a test every admitted direction escapes: the first one is +x.
  const InnerCorners unasked = findOn(corner, RayEscapeTest{});
  ASSERT_EQ(unasked.relievedRows.size(), 1u);
  EXPECT_EQ(unasked.relievedRows[0].escapeAxis, 0);
  EXPECT_EQ(unasked.warnedCount, 0u);
}

// The strips have one corner along z, and turning them about x tilts that edge by the same angle,
// so the tilt can be set against the axis tolerance. An edge outside the tolerance is missing from
// the axis counts and from the chains.
TEST(InnerCornersTest, AxisToleranceChainsAndShortChains) {
  const auto axis2 = [](const InnerCorners& c) { return c.countByAxis[2]; };
  struct Case {
    const char* name;
    Mesh mesh;
    InnerCornerOptions options;
    std::uint32_t countByAxis2;
    double lenByAxis2;
    std::uint32_t relievedCount;
    std::size_t relievedRows;
    // A dropped chain still counts by axis: the 0.8 mm edge gives countByAxis2 = 1 and lenByAxis2
    // = 0.8 with no relieved chain and no rows.
    std::uint32_t droppedShortCount;
  };
  InnerCornerOptions looser;
  // Half of the 1 degree named in the cases with default options; an edge tilted by 0.4 degree
  // still lies within it.
  looser.edgeAxisToleranceDeg = 0.5;
  const Case cases[] = {
      {"2 degrees off, tolerance 1",
       testing::rotatedAboutX(testing::cornerStripMesh({0, 10}), 2),
       {},
       0,
       0,
       0,
       0,
       0},
      {"0.5 degree off, tolerance 1",
       testing::rotatedAboutX(testing::cornerStripMesh({0, 10}), 0.5),
       {},
       1,
       10,
       1,
       1,
       0},
      {"0.4 degree off, tolerance 0.5",
       testing::rotatedAboutX(testing::cornerStripMesh({0, 10}), 0.4), looser, 1, 10, 1, 1, 0},
      {"collinear edges", testing::cornerStripMesh({0, 5, 10}), {}, 2, 10, 1, 2, 0},
      {"0.8 mm edge", testing::cornerStripMesh({0, 0.8}), {}, 1, 0.8, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With an empty escape test each admitted direction counts as open, so no chain can be warned
    // and minOpeningDeg, which covers warned chains, stays 0.
    const InnerCorners corners = findOn(c.mesh, RayEscapeTest{}, c.options);
    EXPECT_EQ(axis2(corners), c.countByAxis2);
    EXPECT_NEAR(corners.lenByAxis[2], c.lenByAxis2, 1e-9);
    EXPECT_EQ(corners.countByAxis[0] + corners.countByAxis[1], 0u);
    EXPECT_EQ(corners.relievedCount, c.relievedCount);
    EXPECT_NEAR(corners.relievedLen, c.relievedCount == 0 ? 0.0 : c.lenByAxis2, 1e-9);
    EXPECT_EQ(corners.relievedRows.size(), c.relievedRows);
    EXPECT_EQ(corners.droppedShortCount, c.droppedShortCount);
    EXPECT_EQ(corners.warnedCount, 0u);
    EXPECT_EQ(corners.minOpeningDeg, 0.0);
  }
}

// One blocked edge warns the whole chain; the rows that escaped keep their axis.
TEST(InnerCornersTest, ABlockedEdgeWarnsItsWholeChain) {
  const Mesh corner = testing::cornerStripMesh({0, 3, 6, 10});
  const RayEscapeTest blockedInTheMiddle = [](const std::array<double, 3>& o,
                                              const std::array<double, 3>&) {
    // Probes start at the middle of each edge, so the heights are 1.5, 4.5 and 8, and only the
    // edge from 3 to 6 is blocked.
    return !(o[2] > 3 && o[2] < 6);
  };
  const InnerCorners corners = findOn(corner, blockedInTheMiddle);
  EXPECT_EQ(corners.warnedCount, 1u);
  // The length is that of the whole chain, 3 + 3 + 4, and not the 3 of the blocked edge.
  EXPECT_NEAR(corners.warnedLen, 10.0, 1e-12);
  EXPECT_EQ(corners.relievedCount, 0u);
  EXPECT_TRUE(corners.relievedRows.empty());
  EXPECT_NEAR(corners.minOpeningDeg, 90.0, 1e-9);
  ASSERT_EQ(corners.warnedRows.size(), 3u);
  EXPECT_EQ(corners.warnedRows[0].escapeAxis, 0);
  EXPECT_EQ(corners.warnedRows[1].escapeAxis, 255);
  EXPECT_EQ(corners.warnedRows[2].escapeAxis, 0);
  EXPECT_EQ(corners.warnedRows[1].lowVertex, 1u);
  EXPECT_EQ(corners.warnedRows[1].highVertex, 2u);
}

TEST(InnerCornersTest, FailuresAndEmptyInput) {
  const Mesh ring = testing::ringMesh();
  FaceGeometryTable table = testing::faceTableOf(ring);
  table.pop_back();
  InnerCorners corners;
  // Old values are put in first, so the checks below show that a failing call also clears its
  // result.
  corners.warnedCount = 7;
  corners.warnedRows.resize(2);
  StageOutcome outcome;
  (void)findInnerCorners(outcome, ring.points, ring.faces, table, kWorldAxes, {}, {}, corners);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, "triangles/faces size mismatch");
  EXPECT_EQ(corners.warnedCount, 0u);
  EXPECT_TRUE(corners.warnedRows.empty());

  // The outcome still holds the failure from the call above, so this also shows that a call resets
  // the status and the message. An empty face list is a success with an empty result.
  corners.warnedCount = 7;
  (void)findInnerCorners(outcome, ring.points, {}, {}, kWorldAxes, {}, {}, corners);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.message, "");
  EXPECT_EQ(corners.warnedCount, 0u);

  // Sides with an index past the points take no part instead of being read.
  Mesh broken = testing::cornerStripMesh({0, 10});
  // The table is built before the bad face is added, so faceTableOf does not meet index 99. The
  // default row appended below keeps both lists the same size, without which the search would stop
  // at the size mismatch.
  FaceGeometryTable brokenTable = testing::faceTableOf(broken);
  broken.faces.push_back({2, 3, 99});
  brokenTable.emplace_back();
  (void)findInnerCorners(outcome, broken.points, broken.faces, brokenTable, kWorldAxes, {}, {},
                         corners);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(corners.relievedCount, 1u);
}

TEST(InnerCornersTest, EdgeKeyPutsTheLowVertexInTheLowBits) {
  InnerCornerRow row;
  row.lowVertex = 3;
  // The top bit of the 32-bit index is set, so a key shifted before widening to 64 bits, or
  // widened with a sign, would come out wrong.
  row.highVertex = 0x80000001u;
  EXPECT_EQ(edgeKey(row), 0x8000000100000003ull);
  SharpEdgeRow sharp;
  sharp.lowVertex = 5;
  sharp.highVertex = 6;
  EXPECT_EQ(edgeKey(sharp), 0x0000000600000005ull);
}

// The edge list against the comparison sort of every side by (edge key, face), on faces drawn
// from small vertex pools: edges of one, two and three or more uses, repeated and degenerate
// faces, and indices at and past the point count, in lists short and long enough for either sort.
TEST(InnerCornersTest, TwoFaceEdgesMatchTheSortedSideList) {
  // Lists each side with its face, sorts, and keeps the runs of exactly two equal keys. The result
  // is ordered by low vertex, then high vertex, with face0 not above face1.
  const auto reference = [](const std::vector<Face>& faces, std::size_t pointCount) {
    struct Side {
      std::uint64_t key;
      std::uint64_t face;
    };
    std::vector<Side> sides;
    for (std::size_t f = 0; f < faces.size(); ++f) {
      for (int m = 0; m < 3; ++m) {
        const std::uint64_t a = faces[f][m];
        const std::uint64_t b = faces[f][(m + 1) % 3];
        // A side with equal ends or an end at or past the point count is skipped on its own; the
        // other sides of that face still count.
        if (a == b || a >= pointCount || b >= pointCount) continue;
        // The low vertex sits in the high bits here, the reverse of edgeKey, so that sorting by
        // key sorts by low vertex first. Edge (3,7) becomes 0x0000000300000007.
        sides.push_back({(std::min(a, b) << 32) | std::max(a, b), f});
      }
    }
    std::sort(sides.begin(), sides.end(), [](const Side& x, const Side& y) {
      return x.key < y.key || (x.key == y.key && x.face < y.face);
    });
    std::vector<TwoFaceEdge> edges;
    for (std::size_t i = 0; i < sides.size();) {
      std::size_t j = i + 1;
      while (j < sides.size() && sides[j].key == sides[i].key) ++j;
      // One use is a border and three or more are ambiguous, so both are left out. The two uses
      // may come from one face: {4, 1, 4} has the sides 4-1 and 1-4, which gives an edge with
      // face0 equal to face1.
      if (j - i == 2) {
        edges.push_back({static_cast<std::uint32_t>(sides[i].key >> 32),
                         static_cast<std::uint32_t>(sides[i].key), sides[i].face,
                         sides[i + 1].face});
      }
      i = j;
    }
    return edges;
  };
  // The seed is fixed and the standard defines this engine's output, so the same faces are drawn
  // on each run and platform.
  std::mt19937_64 rng(0xed6e5);
  // A pool of 4 has only 6 possible edges, so they are used many times over, while 70000 needs
  // indices of more than 16 bits.
  for (const std::uint64_t pool : {4ull, 30ull, 3000ull, 70000ull}) {
    for (const std::size_t faceCount : {std::size_t{7}, std::size_t{150}, std::size_t{20000}}) {
      SCOPED_TRACE("pool " + std::to_string(pool) + ", faces " + std::to_string(faceCount));
      std::vector<Face> faces;
      for (std::size_t f = 0; f < faceCount; ++f) {
        const std::uint64_t a = rng() % (pool + 2);  // the last two lie past the point count
        if (rng() % 8 == 0 && !faces.empty()) {
          faces.push_back(faces[rng() % faces.size()]);  // a repeated face
        } else if (rng() % 16 == 0) {
          faces.push_back({a, rng() % pool, a});  // a degenerate face
        } else {
          // The second vertex lies 1 to 5 steps after the first, which makes shared edges likely
          // even in large pools. In the pool of 4 a step of 4 returns to the same vertex, as (2 +
          // 4) % 4 = 2, and adds more degenerate sides.
          faces.push_back({a, (a + 1 + rng() % 5) % pool, rng() % pool});
        }
      }
      std::vector<TwoFaceEdge> edges;
      collectTwoFaceEdges(faces, pool, edges);
      const std::vector<TwoFaceEdge> expected = reference(faces, pool);
      ASSERT_EQ(edges.size(), expected.size());
      for (std::size_t i = 0; i < edges.size(); ++i) {
        ASSERT_EQ(edges[i].lowVertex, expected[i].lowVertex) << i;
        ASSERT_EQ(edges[i].highVertex, expected[i].highVertex) << i;
        ASSERT_EQ(edges[i].face0, expected[i].face0) << i;
        ASSERT_EQ(edges[i].face1, expected[i].face1) << i;
      }
    }
  }
}

}  // namespace
}  // namespace veltis
