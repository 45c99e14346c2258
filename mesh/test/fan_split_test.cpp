#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "testing/repair_fixtures.h"

namespace veltis {
namespace {

using test::faceList;
using test::FaceList;

CompactMesh withPoints(std::size_t count, std::vector<CompactFace> faces) {
  CompactMesh mesh;
  for (std::size_t i = 0; i < count; ++i) {
    mesh.points.push_back(Point3{double(i), double(i * i), 0.5 * double(i)});
  }
  mesh.faces = std::move(faces);
  return mesh;
}

TEST(SplitNonManifoldVertexFans, GivesEveryFurtherFanItsOwnVertex) {
  struct Case {
    const char* name;
    CompactMesh mesh;
    std::uint64_t added;
    FaceList faces;
    std::vector<std::size_t> copiedFrom;  // the source point of every appended point
  };
  const Case cases[] = {
      {"bow-tie", withPoints(5, {{0, 1, 2}, {0, 3, 4}}), 1, {{0, 1, 2}, {5, 3, 4}}, {0}},
      {"umbrella",
       withPoints(5, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}}),
       0,
       {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}},
       {}},
      // Tetrahedra 0-1-2-3 and 0-4-5-6; the second is met first through its face at corner 1.
      {"two tetrahedra sharing a vertex",
       withPoints(7, {{4, 0, 5},
                      {0, 2, 1},
                      {0, 1, 3},
                      {0, 3, 2},
                      {1, 2, 3},
                      {0, 6, 5},
                      {0, 4, 6},
                      {4, 5, 6}}),
       1,
       {{4, 0, 5}, {7, 2, 1}, {7, 1, 3}, {7, 3, 2}, {1, 2, 3}, {0, 6, 5}, {0, 4, 6}, {4, 5, 6}},
       {0}},
      {"three fans",
       withPoints(7, {{1, 2, 0}, {0, 3, 4}, {5, 0, 6}}),
       2,
       {{1, 2, 0}, {7, 3, 4}, {5, 8, 6}},
       {0, 0}},
      // Faces 1 and 2 share no edge with each other but are one fan through the later face 3.
      {"fan joined by a later face",
       withPoints(7, {{0, 1, 2}, {0, 3, 4}, {0, 5, 6}, {0, 4, 5}}),
       1,
       {{0, 1, 2}, {7, 3, 4}, {7, 5, 6}, {7, 4, 5}},
       {0}},
      {"three faces on one edge",
       withPoints(5, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}),
       0,
       {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}},
       {}},
      // New vertices in the order their fans are met: 0 of face 3, then 1 and 6 of face 4.
      {"bow-ties at both ends of an edge with three faces",
       withPoints(8, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {0, 5, 6}, {1, 6, 7}}),
       3,
       {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {8, 5, 6}, {9, 10, 7}},
       {0, 1, 6}},
      {"no faces", withPoints(3, {}), 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompactMesh mesh = c.mesh;
    EXPECT_EQ(mesh.splitNonManifoldVertexFans(), c.added);
    EXPECT_EQ(faceList(mesh.faces), c.faces);
    ASSERT_EQ(mesh.points.size(), c.mesh.points.size() + c.copiedFrom.size());
    for (std::size_t i = 0; i < c.copiedFrom.size(); ++i) {
      const Point3& copy = mesh.points[c.mesh.points.size() + i];
      const Point3& source = c.mesh.points[c.copiedFrom[i]];
      EXPECT_EQ(copy.x, source.x);
      EXPECT_EQ(copy.y, source.y);
      EXPECT_EQ(copy.z, source.z);
    }
  }
}

}  // namespace
}  // namespace veltis
