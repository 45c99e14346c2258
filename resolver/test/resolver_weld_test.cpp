#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "resolver/test/resolver_fixtures.h"

namespace veltis {
namespace {

using resolver_test::faceList;
using resolver_test::FaceList;

TEST(ResolverWeld, JoinsPointsOnTheSingleSprecisionGridCells) {
  struct Case {
    const char* name;
    double first;
    double second;
    std::size_t points;
  };
  const Case cases[] = {
      {"2e-6 apart across a cell boundary", 4e-6, 6e-6, 2},
      {"nearly 1e-5 apart in one cell", 5.1e-6, 1.49e-5, 1},
      {"equal in single precision", 1.0, 1.00000001, 1},
      {"one cell apart", 1.0, 1.00002, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompactMesh mesh;
    mesh.points = {{c.first, 0.0, 0.0}, {c.second, 0.0, 0.0}, {0.0, 3.0, 0.0}, {0.0, 0.0, 3.0}};
    mesh.faces = {{0, 2, 3}, {1, 3, 2}};
    const CompactMesh welded = mesh.weldVertices(true);
    ASSERT_EQ(welded.points.size(), c.points + 2);
    // The first point of a cell survives with its own coordinates.
    EXPECT_EQ(welded.points[0].x, c.first);
    EXPECT_EQ(welded.faces.size(), c.points == 1 ? 1u : 2u);  // the joined pair is a duplicate
  }
}

TEST(ResolverWeld, DropsRepeatedAndCollapsedFaces) {
  CompactMesh mesh;
  mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1e-7, 0, 0}};
  mesh.faces = {{0, 1, 2}, {2, 1, 0}, {0, 4, 3}, {1, 2, 3}};

  const CompactMesh all = mesh.weldVertices(false);
  EXPECT_EQ(all.points.size(), 4u);  // point 4 joins point 0
  // Both orientations survive without the duplicate test; the face whose corners joined never.
  EXPECT_EQ(faceList(all), (FaceList{{0, 1, 2}, {2, 1, 0}, {1, 2, 3}}));

  const CompactMesh unique = mesh.weldVertices(true);
  EXPECT_EQ(faceList(unique), (FaceList{{0, 1, 2}, {1, 2, 3}}));
}

// The duplicate rule written literally: a face goes when an earlier face that the weld kept has
// the same three vertices in any order. Random faces on few points (many repeats, some joined
// points, collapsed faces), a vertex on most faces so that its bucket is large, and repeats
// turned and rotated.
TEST(ResolverWeld, DropsExactlyTheLaterFacesOfARepeatedVertexSet) {
  std::mt19937 random(3109);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    CompactMesh mesh;
    const std::uint32_t pointCount = 3 + static_cast<std::uint32_t>(random() % 40);
    for (std::uint32_t i = 0; i < pointCount; ++i) {
      if (i > 0 && random() % 6 == 0) {
        const Point3 near = mesh.points[random() % i];
        mesh.points.push_back({near.x + 1e-7, near.y, near.z});  // joins that point
      } else {
        mesh.points.push_back({static_cast<double>(random() % 50),
                               static_cast<double>(random() % 50), static_cast<double>(i)});
      }
    }
    const std::uint32_t hub = static_cast<std::uint32_t>(random() % pointCount);
    const bool hubbed = trial % 2 == 0;
    const int faceCount = 1 + static_cast<int>(random() % 400);
    for (int f = 0; f < faceCount; ++f) {
      if (!mesh.faces.empty() && random() % 4 == 0) {
        CompactFace again = mesh.faces[random() % mesh.faces.size()];
        if (random() % 2 == 0) std::swap(again.b, again.c);
        if (random() % 2 == 0) again = CompactFace{again.b, again.c, again.a};
        mesh.faces.push_back(again);
        continue;
      }
      CompactFace face{static_cast<std::uint32_t>(random() % pointCount),
                       static_cast<std::uint32_t>(random() % pointCount),
                       static_cast<std::uint32_t>(random() % pointCount)};
      if (hubbed && random() % 4 != 0) face.a = hub;
      mesh.faces.push_back(face);
    }

    const CompactMesh all = mesh.weldVertices(false);
    CompactMesh expected;
    expected.points = all.points;
    std::set<std::array<std::uint32_t, 3>> seen;
    for (const CompactFace& f : all.faces) {
      std::array<std::uint32_t, 3> set{f.a, f.b, f.c};
      std::sort(set.begin(), set.end());
      if (seen.insert(set).second) expected.faces.push_back(f);
    }
    const CompactMesh unique = mesh.weldVertices(true);
    EXPECT_TRUE(resolver_test::sameBytes(unique, expected));
  }
}

TEST(ResolverWeld, LeavesACleanMeshAsItWas) {
  const CompactMesh mesh = resolver_test::cube(10.0, Point3{-3.25, 7.5, 1e-3});
  const CompactMesh welded = mesh.weldVertices(true);
  EXPECT_TRUE(resolver_test::sameBytes(welded, mesh));
}

}  // namespace
}  // namespace veltis
