/*
 * Checks how half-edges are grouped by undirected edge, first against tables worked out by hand,
 * then by comparing two runs on nearly the same faces. Half-edge h starts at corner h % 3 of face
 * h / 3. Group g holds the entries of halfEdges from groupStart[g] up to groupStart[g + 1].
 */
#include "mesh/compact_edge_groups.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace veltis {
namespace {

TEST(CompactEdgeGroupsTest, GroupsInFirstMetOrderWithAscendingHalfEdges) {
  // Two triangles on edge 1-2, a third on edge 0-2 reversed, a repeated edge 3-3.
  const std::vector<CompactFace> faces = {{0, 1, 2}, {2, 1, 3}, {2, 0, 4}, {3, 3, 4}};
  const CompactEdgeGroups groups = buildCompactEdgeGroups(faces);
  // Edges met in order: 0-1, 1-2, 0-2, 1-3, 2-3, 0-4, 2-4, 3-3, 3-4.
  EXPECT_EQ(groups.groupOf, (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 4, 2, 5, 6, 7, 8, 8}));
  // Edge 1-2, for example, is group 1: its slice [1, 3) holds half-edges 1 and 3.
  EXPECT_EQ(groups.groupStart, (std::vector<std::uint32_t>{0, 1, 3, 5, 6, 7, 8, 9, 10, 12}));
  EXPECT_EQ(groups.halfEdges, (std::vector<std::uint32_t>{0, 1, 3, 2, 6, 4, 5, 7, 8, 9, 10, 11}));
}

// Indices far beyond the half-edge count take the other numbering; both must agree.
TEST(CompactEdgeGroupsTest, AStrayLargeIndexLeavesTheOtherGroupsAsTheyWere) {
  std::vector<CompactFace> faces;
  std::uint64_t state = 5;
  for (int f = 0; f < 3000; ++f) {
    CompactFace face;
    for (std::uint32_t* corner : {&face.a, &face.b, &face.c}) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      *corner = static_cast<std::uint32_t>((state >> 33) % 800);
    }
    faces.push_back(face);
  }
  const CompactEdgeGroups plain = buildCompactEdgeGroups(faces);
  faces.push_back({4000000000u, 4000000001u, 4000000002u});
  const CompactEdgeGroups stray = buildCompactEdgeGroups(faces);
  const std::size_t groupCount = plain.groupStart.size() - 1;
  // The new face has three new edges, and groupStart has one closing entry beyond the groups:
  // groupCount + 1 + 3.
  ASSERT_EQ(stray.groupStart.size(), groupCount + 4);
  for (std::size_t h = 0; h < plain.groupOf.size(); ++h) {
    ASSERT_EQ(stray.groupOf[h], plain.groupOf[h]) << h;
  }
  // The bound is inclusive because the old closing offset, 9000, must become the start of the
  // first new group.
  for (std::size_t g = 0; g <= groupCount; ++g) ASSERT_EQ(stray.groupStart[g], plain.groupStart[g]);
  for (std::size_t i = 0; i < plain.halfEdges.size(); ++i) {
    ASSERT_EQ(stray.halfEdges[i], plain.halfEdges[i]);
  }
}

}  // namespace
}  // namespace veltis
