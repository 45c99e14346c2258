#include "mesh/face_vertex_sets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace veltis {
namespace {

TEST(FaceVertexSetsTest, EveryFaceNamesTheFirstEarlierFaceWithItsVertices) {
  const std::vector<Face> faces = {{0, 1, 2}, {2, 1, 0}, {1, 2, 3}, {1, 2, 0},
                                   {3, 2, 1}, {5, 6, 7}, {0, 1, 2}, {7, 6, 5}};
  const std::uint64_t none = kNoEarlierFace;
  EXPECT_EQ(firstFacesWithSameVertices(faces, nullptr),
            (std::vector<std::uint64_t>{none, 0, none, 0, 2, none, 0, 5}));
  // Faces left out neither match nor are matched: face 3 now finds face 1, face 7 nothing.
  const std::vector<char> considered = {0, 1, 1, 1, 1, 0, 1, 1};
  EXPECT_EQ(firstFacesWithSameVertices(faces, &considered),
            (std::vector<std::uint64_t>{none, none, none, 1, 2, none, 1, none}));
}

TEST(FaceVertexSetsTest, ALargeMeshFindsExactlyItsRepeats) {
  std::vector<Face> faces;
  for (std::uint64_t i = 0; i < 100000; ++i) faces.push_back({i, i + 1, i + 2});
  faces.push_back({99999, 99998, 100000});  // repeats face 99998
  const std::vector<std::uint64_t> first = firstFacesWithSameVertices(faces, nullptr);
  for (std::size_t i = 0; i + 1 < faces.size(); ++i) ASSERT_EQ(first[i], kNoEarlierFace) << i;
  EXPECT_EQ(first.back(), 99998u);
}

}  // namespace
}  // namespace veltis
