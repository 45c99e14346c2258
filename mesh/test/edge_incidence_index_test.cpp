/*
 * Checks the seam finder on a table of single faces, then the edge index twice: through a scripted
 * life of a few edges and through a long random run. The index works on the mesh it was built
 * from, and replaceFace changes that mesh's faces together with the recorded uses. The random run
 * can therefore compare each tracked edge with a fresh scan of the mesh after every replacement. A
 * use is a face and the corner where the edge starts.
 */
#include "mesh/edge_incidence_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "mesh/seam_detection.h"
#include "testing/repair_fixtures.h"

namespace veltis {
namespace {

TEST(FindDegenerateSeam, FindsTheVertexInsideTheStrictlyLongestEdge) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<Point3> points;
    Face face;
    // The ends follow corner order, not the edge's direction: face 0, 1, 2 runs its last edge from
    // 2 to 0, yet the seam expected there is 0, 1, 2.
    std::optional<std::array<std::uint64_t, 3>> seam;  // a, m, b
  };
  const Case cases[] = {
      {"thin sliver, longest edge first",
       {{0, 0, 0}, {2, 0, 0}, {1, 1e-9, 0}},
       {0, 1, 2},
       std::array<std::uint64_t, 3>{0, 2, 1}},
      {"longest edge between corners 1 and 2",
       {{1, 0, 0}, {0, 0, 0}, {3, 0, 0}},
       {0, 1, 2},
       std::array<std::uint64_t, 3>{1, 0, 2}},
      {"longest edge between corners 0 and 2",
       {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}},
       {0, 1, 2},
       std::array<std::uint64_t, 3>{0, 1, 2}},
      {"two equal longest edges", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}, {0, 1, 2}, std::nullopt},
      {"projects onto an end of the long edge",
       {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}},
       {0, 1, 2},
       std::nullopt},
      {"repeated index", {{0, 0, 0}, {2, 0, 0}, {1, 0, 0}}, {0, 1, 0}, std::nullopt},
      {"NaN point", {{0, 0, 0}, {2, 0, 0}, {nan, 0, 0}}, {0, 1, 2}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<DegenerateSeam> seam = findDegenerateSeam(c.points, c.face);
    ASSERT_EQ(seam.has_value(), c.seam.has_value());
    if (seam) {
      EXPECT_EQ((std::array<std::uint64_t, 3>{seam->a, seam->m, seam->b}), *c.seam);
    }
  }
}

// Every use of `edge` by the current faces, the way the index should hold them (any order).
std::vector<std::pair<std::uint64_t, std::int32_t>> countUses(const Mesh& mesh, VertexPair edge) {
  std::vector<std::pair<std::uint64_t, std::int32_t>> uses;
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    for (int c = 0; c < 3; ++c) {
      if (VertexPair::of(mesh.faces[f][c], mesh.faces[f][(c + 1) % 3]) == edge) {
        uses.emplace_back(f, c);
      }
    }
  }
  return uses;
}

// The edge must already be tracked, since find returns null otherwise. Only this side needs
// sorting: countUses scans by face and corner, so its list is in order as built.
std::vector<std::pair<std::uint64_t, std::int32_t>> indexUses(const EdgeIncidenceIndex& index,
                                                              VertexPair edge) {
  std::vector<std::pair<std::uint64_t, std::int32_t>> uses;
  for (const FaceCorner& use : *index.find(edge)) uses.emplace_back(use.face, use.corner);
  std::sort(uses.begin(), uses.end());
  return uses;
}

TEST(EdgeIncidenceIndex, TracksOnlyWhatItIsAskedAbout) {
  Mesh mesh = test::cubeMesh();
  EdgeIncidenceIndex index(mesh);
  EXPECT_EQ(index.find(VertexPair::of(0, 3)), nullptr);

  index.track({VertexPair::of(0, 3), VertexPair::of(3, 0), VertexPair::of(0, 7)});
  // One pass over the faces serves the whole batch, in which 0-3 and 3-0 are the same edge.
  EXPECT_EQ(index.facePasses(), 1u);
  ASSERT_NE(index.find(VertexPair::of(3, 0)), nullptr);
  EXPECT_EQ(indexUses(index, VertexPair::of(0, 3)),
            (std::vector<std::pair<std::uint64_t, std::int32_t>>{{0, 2}, {1, 0}}));
  ASSERT_NE(index.find(VertexPair::of(0, 7)), nullptr);
  // A tracked edge that no face uses has an empty list; null means the edge is not tracked.
  EXPECT_TRUE(index.find(VertexPair::of(0, 7))->empty());
  EXPECT_EQ(index.find(VertexPair::of(0, 1)), nullptr);

  // Tracking known edges again is free and duplicates nothing.
  index.track({VertexPair::of(0, 3), VertexPair::of(7, 0)});
  EXPECT_EQ(index.facePasses(), 1u);
  EXPECT_EQ(index.find(VertexPair::of(0, 3))->size(), 2u);

  // Face 0 (0, 2, 3) becomes (0, 2, 7) and (2, 3, 7): edge 0-3 loses it, the new faces register.
  index.replaceFace(0, {Face{0, 2, 7}, Face{2, 3, 7}});
  // The first triangle takes over slot 0 and the second is appended, so 12 faces become 13.
  EXPECT_EQ(mesh.faces.size(), 13u);
  EXPECT_EQ(indexUses(index, VertexPair::of(0, 3)),
            (std::vector<std::pair<std::uint64_t, std::int32_t>>{{1, 0}}));
  EXPECT_EQ(indexUses(index, VertexPair::of(0, 7)),
            (std::vector<std::pair<std::uint64_t, std::int32_t>>{{0, 2}}));

  index.replaceFace(1, {Face{1, 2, 4}});
  // Face 1 was the last user of edge 0-3, but losing every use does not end the tracking.
  ASSERT_NE(index.find(VertexPair::of(0, 3)), nullptr);
  EXPECT_TRUE(index.find(VertexPair::of(0, 3))->empty());

  index.clear();
  EXPECT_EQ(index.find(VertexPair::of(0, 7)), nullptr);
}

TEST(EdgeIncidenceIndex, StaysEqualToARecountUnderRandomReplacements) {
  Mesh mesh = test::cubeMesh();
  EdgeIncidenceIndex index(mesh);
  std::vector<VertexPair> tracked;
  std::mt19937_64 random(20240611);
  auto vertex = [&random]() { return random() % 8; };
  auto trackSome = [&](int count) {
    std::vector<VertexPair> edges;
    // Both ends may be the same vertex and an edge may be drawn twice, so loops and repeated
    // requests are covered too.
    for (int i = 0; i < count; ++i) edges.push_back(VertexPair::of(vertex(), vertex()));
    index.track(edges);
    tracked.insert(tracked.end(), edges.begin(), edges.end());
  };
  trackSome(12);
  for (int step = 0; step < 400; ++step) {
    // Steps 25, 75 and so on up to 375 add edges when the faces are no longer the cube's, so
    // tracking must read the mesh as it is now.
    if (step % 50 == 25) trackSome(4);
    std::vector<Face> triangles(1 + random() % 3);
    // A triangle may repeat a vertex: (v, v, w) uses edge v-w at corners 1 and 2, and both uses
    // must be recorded.
    for (Face& t : triangles) t = Face{vertex(), vertex(), vertex()};
    const std::uint64_t face = random() % mesh.faces.size();
    index.replaceFace(face, triangles);
    for (const VertexPair& edge : tracked) {
      ASSERT_NE(index.find(edge), nullptr);
      ASSERT_EQ(indexUses(index, edge), countUses(mesh, edge))
          << "step " << step << ", edge " << edge.low << "-" << edge.high;
    }
  }
}

}  // namespace
}  // namespace veltis
