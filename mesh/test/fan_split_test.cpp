#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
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

// The fans of every vertex by brute force: corners at one vertex whose half-edges name the same
// undirected edge are one fan, and so are the two ends of a half-edge from a vertex to itself.
// Each further fan of a vertex is one point the split appends.
std::uint64_t furtherFansByPairs(const CompactMesh& mesh) {
  const std::size_t corners = mesh.faces.size() * 3;
  std::vector<std::size_t> parent(corners);
  for (std::size_t c = 0; c < corners; ++c) parent[c] = c;
  const auto root = [&parent](std::size_t c) {
    while (parent[c] != c) c = parent[c];
    return c;
  };
  const auto join = [&](std::size_t x, std::size_t y) { parent[root(x)] = root(y); };
  const auto vertexOf = [&mesh](std::size_t c) { return mesh.faces[c / 3][int(c % 3)]; };
  const auto endsOf = [](std::size_t h) {
    return std::array<std::size_t, 2>{h, 3 * (h / 3) + (h % 3 + 1) % 3};
  };
  for (std::size_t h = 0; h < corners; ++h) {
    const auto e = endsOf(h);
    if (vertexOf(e[0]) == vertexOf(e[1])) join(e[0], e[1]);
    for (std::size_t g = 0; g < h; ++g) {
      const auto d = endsOf(g);
      const bool same = (vertexOf(e[0]) == vertexOf(d[0]) && vertexOf(e[1]) == vertexOf(d[1])) ||
                        (vertexOf(e[0]) == vertexOf(d[1]) && vertexOf(e[1]) == vertexOf(d[0]));
      if (!same) continue;
      for (const std::size_t x : e) {
        for (const std::size_t y : d) {
          if (vertexOf(x) == vertexOf(y)) join(x, y);
        }
      }
    }
  }
  std::vector<std::vector<std::size_t>> roots(mesh.points.size());
  for (std::size_t c = 0; c < corners; ++c) {
    std::vector<std::size_t>& list = roots[vertexOf(c)];
    if (std::find(list.begin(), list.end(), root(c)) == list.end()) list.push_back(root(c));
  }
  std::uint64_t further = 0;
  for (const auto& list : roots) further += list.empty() ? 0 : list.size() - 1;
  return further;
}

// Random face lists on few vertices, faces repeating an index among them: the split appends one
// point per further fan, and a mesh with none is left exactly as it was.
TEST(SplitNonManifoldVertexFans, AppendsOnePointPerFurtherFanOnRandomMeshes) {
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const auto vertices = static_cast<std::uint32_t>(4 + random() % 12);
    std::vector<CompactFace> faces(1 + random() % 14);
    for (CompactFace& f : faces) {
      f = {static_cast<std::uint32_t>(random() % vertices),
           static_cast<std::uint32_t>(random() % vertices),
           static_cast<std::uint32_t>(random() % vertices)};
      if (random() % 4 != 0) {  // mostly proper triangles
        while (f.b == f.a) f.b = static_cast<std::uint32_t>(random() % vertices);
        while (f.c == f.a || f.c == f.b) f.c = static_cast<std::uint32_t>(random() % vertices);
      }
    }
    const CompactMesh original = withPoints(vertices, faces);
    CompactMesh mesh = original;
    const std::uint64_t added = mesh.splitNonManifoldVertexFans();
    EXPECT_EQ(added, furtherFansByPairs(original));
    EXPECT_EQ(mesh.points.size(), original.points.size() + added);
    if (added == 0) {
      EXPECT_EQ(faceList(mesh.faces), faceList(original.faces));
    }
  }
}

}  // namespace
}  // namespace veltis
