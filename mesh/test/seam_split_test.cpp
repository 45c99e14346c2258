#include "mesh/seam_split.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "testing/mesh_checks.h"
#include "testing/repair_fixtures.h"

namespace veltis {
namespace {

using test::faceList;
using test::FaceList;

// a = 0, m1 = 1, m2 = 2, b = 3 along the x axis, r = 4 above the line and s = 5 behind it: a
// closed tetrahedron a-b-r-s whose face on the far side of a-b is split at m1 and m2, with the
// slivers (a, m1, b) and (m1, m2, b) already taken out.
struct Layout {
  Mesh mesh;
  std::vector<Face> slivers;
};

Layout twoVertexSeam() {
  Layout layout;
  layout.mesh.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {1.5, 1, 0}, {1.5, 0, 1}};
  layout.mesh.faces = {{3, 0, 4}, {0, 1, 5}, {1, 2, 5}, {2, 3, 5}, {0, 5, 4}, {3, 4, 5}};
  layout.slivers = {{0, 1, 3}, {1, 2, 3}};
  return layout;
}

// Inner vertices 4 .. n + 3 at x = 1 .. n on the long edge a = 0 (x = 0) to b = 1 (x = n + 1);
// r = 2 above, s = 3 behind; one sliver (a, m, b) per inner vertex.
Layout longSeam(std::uint64_t inner) {
  Layout layout;
  Mesh& mesh = layout.mesh;
  const double half = 0.5 * double(inner + 1);
  mesh.points = {{0, 0, 0}, {double(inner + 1), 0, 0}, {half, 1, 0}, {half, 0, 1}};
  for (std::uint64_t k = 1; k <= inner; ++k) mesh.points.push_back(Point3{double(k), 0, 0});
  mesh.faces = {{1, 0, 2}, {0, 3, 2}, {1, 2, 3}};
  std::uint64_t previous = 0;
  for (std::uint64_t k = 1; k <= inner + 1; ++k) {
    const std::uint64_t current = k <= inner ? k + 3 : 1;
    mesh.faces.push_back(Face{previous, current, 3});
    previous = current;
  }
  for (std::uint64_t k = 1; k <= inner; ++k) layout.slivers.push_back(Face{0, k + 3, 1});
  return layout;
}

TEST(SplitDegenerateSeams, FansTheLongEdgeOverItsSliverVertices) {
  Layout blocked = twoVertexSeam();
  blocked.mesh.points.push_back(Point3{1, 2, 0.5});
  blocked.mesh.faces.push_back(Face{1, 4, 6});
  Layout twoUses = twoVertexSeam();
  twoUses.mesh.points.push_back(Point3{1.5, -1, -1});
  twoUses.mesh.faces.push_back(Face{0, 3, 6});
  Layout oneSliver = twoVertexSeam();
  oneSliver.slivers.pop_back();
  // m1 and m2 coincide, and the remaining face runs from a to b: the fan triangle (m1, m2, r)
  // has no area although every edge of the chain has its one face across the crack.
  Layout degenerateFan;
  degenerateFan.mesh.points = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {3, 0, 0}, {1.5, 1, 0}, {1, 0, 1}};
  degenerateFan.mesh.faces = {{0, 3, 4}, {1, 0, 5}, {2, 1, 5}, {3, 2, 5}};
  degenerateFan.slivers = {{0, 1, 3}, {0, 2, 3}};
  Layout tooMany = longSeam(4096);
  tooMany.slivers.push_back(tooMany.slivers.front());

  struct Case {
    const char* name;
    Layout layout;
    std::uint64_t inserted;
    FaceList faces;  // empty: unchanged
    bool closed;
  };
  const Case cases[] = {
      {"two vertices on the long edge",
       twoVertexSeam(),
       2,
       {{3, 2, 4}, {0, 1, 5}, {1, 2, 5}, {2, 3, 5}, {0, 5, 4}, {3, 4, 5}, {2, 1, 4}, {1, 0, 4}},
       true},
      {"a face already uses (m1, r)", blocked, 0, {}, false},
      {"long edge with two remaining faces", twoUses, 0, {}, false},
      {"one sliver alone", oneSliver, 0, {}, false},
      {"fan with a degenerate triangle", degenerateFan, 0, {}, false},
      {"4096 seams", longSeam(4096), 4096, {}, true},
      {"4097 seams", tooMany, 0, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh mesh = c.layout.mesh;
    EXPECT_EQ(splitDegenerateSeams(mesh, c.layout.slivers), c.inserted);
    if (c.inserted == 0) {
      EXPECT_EQ(faceList(mesh.faces), faceList(c.layout.mesh.faces));
    } else {
      EXPECT_EQ(mesh.faces.size(), c.layout.mesh.faces.size() + c.inserted);
      if (!c.faces.empty()) {
        EXPECT_EQ(faceList(mesh.faces), c.faces);
      }
    }
    if (c.closed) testing::expectClosedManifold(mesh);
  }
}

}  // namespace
}  // namespace veltis
