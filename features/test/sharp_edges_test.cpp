/*
 * Checks the search for sharp convex edges on knife-shaped strips whose angle, length and number
 * of edges are chosen by each test. The expected results follow three steps: edges are picked by
 * angle, convexity and length, joined into chains through shared vertices, and the chains are then
 * kept or counted as short. Only kept chains give rows and a smallest angle.
 */
#include "features/sharp_edges.h"

#include <gtest/gtest.h>

#include <vector>

#include "features/test/corner_fixtures.h"
#include "features/test/feature_fixtures.h"
#include "testing/mesh_fixtures.h"

namespace veltis {
namespace {

// Expects success with an empty message, so it suits valid meshes only; the failure test calls
// findSharpEdges directly.
SharpEdges findOn(const Mesh& mesh, const SharpEdgeOptions& options = {}) {
  SharpEdges edges;
  StageOutcome outcome;
  (void)findSharpEdges(outcome, mesh.points, mesh.faces, testing::faceTableOf(mesh), options,
                       edges);
  EXPECT_TRUE(outcome.ok) << outcome.message;
  EXPECT_EQ(outcome.message, "");
  return edges;
}

// The expected fate of a strip: its chain is kept, its edges are found but the chain is too short,
// or no edge lies in the angle window.
enum class Verdict { kept, shortChain, none };

// Knife edges of one angle; just inside and just outside both ends of the 1 to 30 degree window.
TEST(SharpEdgesTest, KnifeAngleTable) {
  struct Case {
    double degrees;
    double length;
    std::uint32_t edges;
    Verdict verdict;
    // Not always zero for a short chain: two edges of total length 4 are too short but still set
    // it to 4, while a single edge of length 8 has too few edges and leaves it at 0.
    double maxChainLen;
  };
  const Case cases[] = {
      {10, 20, 4, Verdict::kept, 20},     {29.9, 20, 4, Verdict::kept, 20},
      {30.1, 20, 4, Verdict::none, 0},    {1.1, 20, 4, Verdict::kept, 20},
      {0.9, 20, 4, Verdict::none, 0},     {0.5, 20, 4, Verdict::none, 0},
      {15, 8, 1, Verdict::shortChain, 0}, {15, 4, 2, Verdict::shortChain, 4},
      {15, 5, 2, Verdict::kept, 5},       {45, 20, 4, Verdict::none, 0},
  };
  for (const Case& c : cases) {
    // The leading colons are needed because plain testing means veltis::testing inside this
    // namespace.
    SCOPED_TRACE(::testing::PrintToString(c.degrees) + " degrees, " +
                 ::testing::PrintToString(c.edges) + " edges");
    const SharpEdges e = findOn(testing::knifeStripMesh(c.degrees, c.length, c.edges));
    const bool found = c.verdict != Verdict::none;
    // Edges of short chains are counted here too, although they give no rows.
    EXPECT_EQ(e.edgeCount, found ? c.edges : 0u);
    EXPECT_NEAR(e.edgeLen, found ? c.length : 0.0, 1e-12);
    EXPECT_EQ(e.chainCount, c.verdict == Verdict::kept ? 1u : 0u);
    EXPECT_NEAR(e.chainLen, c.verdict == Verdict::kept ? c.length : 0.0, 1e-12);
    EXPECT_EQ(e.shortChainCount, c.verdict == Verdict::shortChain ? 1u : 0u);
    EXPECT_NEAR(e.shortChainLen, c.verdict == Verdict::shortChain ? c.length : 0.0, 1e-12);
    EXPECT_NEAR(e.maxChainLen, c.maxChainLen, 1e-12);
    if (c.verdict == Verdict::kept) {
      EXPECT_NEAR(e.minAngleDeg, c.degrees, 1e-9);
      ASSERT_EQ(e.rows.size(), c.edges);
      for (std::uint32_t i = 0; i < c.edges; ++i) {
        EXPECT_EQ(e.rows[i].lowVertex, i);
        EXPECT_EQ(e.rows[i].highVertex, i + 1);
        EXPECT_NEAR(e.rows[i].length, c.length / c.edges, 1e-12);
        EXPECT_NEAR(e.rows[i].angleDeg, c.degrees, 1e-9);
      }
    } else {
      EXPECT_EQ(e.minAngleDeg, 0.0);
      EXPECT_TRUE(e.rows.empty());
    }
  }
}

TEST(SharpEdgesTest, ConvexityChainingAndOptions) {
  // A concave knife is never sharp.
  const SharpEdges concave = findOn(testing::reversedMesh(testing::knifeStripMesh(10, 20, 4)));
  // The edge count itself is 0, so concave edges are left out before any chaining.
  EXPECT_EQ(concave.edgeCount, 0u);

  // Two knife edges meeting at a right angle at their common end form one chain, whatever
  // their directions; their rows come out in vertex order.
  Mesh corner = testing::knifeStripMesh(10, 5, 1);
  const Mesh turned = testing::rotatedAboutZ(testing::knifeStripMesh(10, 5, 1), 90);
  // The appended points follow the first knife's, so the turned knife's vertex 0 becomes number
  // base.
  const std::uint64_t base = corner.points.size();
  testing::appendMesh(corner, turned);
  // A knife of one edge has two faces, so the turned copy starts at face 2. Its start is
  // renumbered to 0 because chains join through equal vertex numbers, and equal positions would
  // not be enough.
  for (std::size_t f = 2; f < corner.faces.size(); ++f) {
    Face& face = corner.faces[f];
    for (std::uint64_t* v : {&face.a, &face.b, &face.c}) {
      if (*v == base) *v = 0;  // the turned edge starts at the first edge's start
    }
  }
  const SharpEdges joined = findOn(corner);
  EXPECT_EQ(joined.edgeCount, 2u);
  EXPECT_EQ(joined.chainCount, 1u);
  EXPECT_NEAR(joined.chainLen, 10.0, 1e-12);
  ASSERT_EQ(joined.rows.size(), 2u);
  EXPECT_EQ(joined.rows[0].lowVertex, 0u);
  EXPECT_EQ(joined.rows[0].highVertex, 1u);
  EXPECT_EQ(joined.rows[1].lowVertex, 0u);
  // Vertex 1 of the turned knife, which keeps its shifted number.
  EXPECT_EQ(joined.rows[1].highVertex, base + 1);

  // Two separate knives: each its own chain, the sums over both.
  Mesh two = testing::knifeStripMesh(10, 20, 4);
  // The shift by 50 keeps the knives apart. The sums are 20 + 6 = 26 in length and 4 + 3 = 7 rows,
  // while the smallest angle and the longest chain come from the first knife.
  testing::appendMesh(two, testing::translatedMesh(testing::knifeStripMesh(20, 6, 3), 0, 0, 50));
  const SharpEdges both = findOn(two);
  EXPECT_EQ(both.chainCount, 2u);
  EXPECT_NEAR(both.chainLen, 26.0, 1e-12);
  EXPECT_NEAR(both.minAngleDeg, 10.0, 1e-9);
  EXPECT_NEAR(both.maxChainLen, 20.0, 1e-12);
  EXPECT_EQ(both.rows.size(), 7u);

  // The options: short edges left out before chaining, fewer edges wanted, a wider window.
  SharpEdgeOptions options;
  // Each edge is 20 / 4 = 5 long and falls below this limit, although the chain of 20 would be
  // long enough.
  options.minEdgeLengthMm = 5.5;
  EXPECT_EQ(findOn(testing::knifeStripMesh(10, 20, 4), options).edgeCount, 0u);
  // Starting from the defaults again lets each case change one option alone.
  options = SharpEdgeOptions{};
  options.minChainEdges = 1;
  EXPECT_EQ(findOn(testing::knifeStripMesh(15, 8, 1), options).chainCount, 1u);
  options = SharpEdgeOptions{};
  options.maxCornerAngleDeg = 50;
  EXPECT_EQ(findOn(testing::knifeStripMesh(45, 20, 4), options).chainCount, 1u);
}

TEST(SharpEdgesTest, FailuresAndEmptyInput) {
  const Mesh knife = testing::knifeStripMesh(10, 20, 4);
  FaceGeometryTable table = testing::faceTableOf(knife);
  table.pop_back();
  SharpEdges edges;
  // Values left from earlier use must be gone even when the call fails.
  edges.chainCount = 3;
  edges.rows.resize(2);
  StageOutcome outcome;
  (void)findSharpEdges(outcome, knife.points, knife.faces, table, {}, edges);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, "triangles/faces size mismatch");
  EXPECT_EQ(edges.chainCount, 0u);
  EXPECT_TRUE(edges.rows.empty());

  edges.edgeCount = 3;
  (void)findSharpEdges(outcome, knife.points, {}, {}, {}, edges);
  // The message of the failed call above must not carry over: points without faces are valid input
  // and give an empty result.
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(edges.edgeCount, 0u);
}

}  // namespace
}  // namespace veltis
