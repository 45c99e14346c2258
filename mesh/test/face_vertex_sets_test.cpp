#include "mesh/face_vertex_sets.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <random>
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

// The first earlier face of each vertex set as a plain map of first occurrences finds it.
std::vector<std::uint64_t> firstFacesByMap(const std::vector<Face>& faces,
                                           const std::vector<char>* considered) {
  std::map<std::array<std::uint64_t, 3>, std::uint64_t> firstOf;
  std::vector<std::uint64_t> first(faces.size(), kNoEarlierFace);
  for (std::size_t i = 0; i < faces.size(); ++i) {
    if (considered != nullptr && (*considered)[i] == 0) continue;
    const auto inserted = firstOf.emplace(sortedCorners(faces[i]), i);
    if (!inserted.second) first[i] = inserted.first->second;
  }
  return first;
}

TEST(FaceVertexSetsTest, RandomFacesMatchAMapOfFirstOccurrences) {
  // Few vertices, so vertex sets repeat often in every order; some faces repeat an index; large
  // indices use the high bits the hash mixes. Small vertex counts fill large buckets, larger ones
  // short buckets or none beside the faces.
  std::mt19937_64 random(77);
  for (const std::uint64_t vertices : {std::uint64_t{4}, std::uint64_t{12}, std::uint64_t{40},
                                       std::uint64_t{400}, std::uint64_t{30000}}) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{7}, std::size_t{3000}}) {
      SCOPED_TRACE(testing::Message() << vertices << " vertices, " << count << " faces");
      const std::uint64_t high = random() % 2 == 0 ? 0 : (std::uint64_t{1} << 40);
      std::vector<Face> faces;
      std::vector<char> considered;
      for (std::size_t i = 0; i < count; ++i) {
        faces.push_back(
            {high + random() % vertices, high + random() % vertices, high + random() % vertices});
        considered.push_back(random() % 5 == 0 ? 0 : 1);
      }
      EXPECT_EQ(firstFacesWithSameVertices(faces, nullptr), firstFacesByMap(faces, nullptr));
      EXPECT_EQ(firstFacesWithSameVertices(faces, &considered),
                firstFacesByMap(faces, &considered));
    }
  }
}

}  // namespace
}  // namespace veltis
