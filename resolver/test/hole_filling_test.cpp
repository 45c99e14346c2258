#include "resolver/hole_filling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "resolver/candidate_acceptance.h"
#include "resolver/test/resolver_fixtures.h"

namespace veltis {
namespace {

using resolver_test::append;
using resolver_test::cube;
using resolver_test::faceList;
using resolver_test::FaceList;
using resolver_test::withoutFace;

// An open box: a cube without its top faces, with the top corner (0,1,1) raised to z = 2, so the
// two diagonals of the square hole give different areas.
CompactMesh openBox() {
  CompactMesh box = withoutFace(withoutFace(cube(1.0), 3), 2);
  box.points[6].z = 2.0;
  return box;
}

// A closed tetrahedron on vertices a and b of `mesh` (and two new points): makes the edge (a, b)
// an existing edge without adding an open one.
void addEdge(CompactMesh& mesh, std::uint32_t a, std::uint32_t b, double x) {
  const auto p = static_cast<std::uint32_t>(mesh.points.size());
  mesh.points.push_back(Point3{x, 5, 0});
  mesh.points.push_back(Point3{x, 5, 1});
  mesh.faces.push_back({a, b, p});
  mesh.faces.push_back({b, a, p + 1});
  mesh.faces.push_back({a, p, p + 1});
  mesh.faces.push_back({b, p + 1, p});
}

// A disc of `n` triangles around a centre: one boundary loop of n vertices.
CompactMesh disc(std::uint32_t n) {
  CompactMesh mesh;
  mesh.points.push_back(Point3{0, 0, 0});
  for (std::uint32_t i = 0; i < n; ++i) {
    const double angle = 6.283185307179586 * double(i) / double(n);
    mesh.points.push_back(Point3{std::cos(angle), std::sin(angle), 0});
  }
  for (std::uint32_t i = 0; i < n; ++i) mesh.faces.push_back({0, 1 + i, 1 + (i + 1) % n});
  return mesh;
}

// A 10 mm cube whose bottom face (0, 3, 1) is cut at a new vertex 8 on the diagonal 0-3 at
// (10t, 10t, 0), while (0, 2, 3) keeps the whole diagonal: a T-junction crack, the loop 0, 8, 3.
// t = 0 puts vertex 8 onto vertex 0.
CompactMesh cubeWithCrack(double t) {
  CompactMesh mesh = cube();
  mesh.points.push_back(Point3{10 * t, 10 * t, 0});
  mesh.faces[1] = CompactFace{0, 8, 1};
  mesh.faces.push_back(CompactFace{8, 3, 1});
  return mesh;
}

double area(const CompactMesh& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  const Point3& p = mesh.points[a];
  const Point3& q = mesh.points[b];
  const Point3& r = mesh.points[c];
  const double ux = q.x - p.x, uy = q.y - p.y, uz = q.z - p.z;
  const double vx = r.x - p.x, vy = r.y - p.y, vz = r.z - p.z;
  const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
  return 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz);
}

bool usesEdge(const FaceList& faces, std::uint32_t a, std::uint32_t b) {
  for (const auto& f : faces) {
    for (std::size_t i = 0; i < 3; ++i) {
      if (edgeKey(f[i], f[(i + 1) % 3]) == edgeKey(a, b)) return true;
    }
  }
  return false;
}

TEST(FillHoleLoops, CountsEveryLoopOnce) {
  // The top hole of the open box runs 4 -> 6 -> 7 -> 5 (against the missing faces' winding).
  const CompactMesh box = openBox();
  const bool shortFirst =
      area(box, 4, 5, 7) + area(box, 4, 7, 6) < area(box, 5, 6, 4) + area(box, 5, 7, 6);
  const std::uint32_t small[2] = {shortFirst ? 4u : 5u, shortFirst ? 7u : 6u};
  const std::uint32_t other[2] = {shortFirst ? 5u : 4u, shortFirst ? 6u : 7u};
  CompactMesh oneForbidden = box;
  addEdge(oneForbidden, small[0], small[1], 10);
  CompactMesh bothForbidden = oneForbidden;
  addEdge(bothForbidden, other[0], other[1], 20);

  CompactMesh twoHoles = withoutFace(withoutFace(cube(), 2), 0);  // (0,2,3) and (4,5,7)
  CompactMesh pinch = withoutFace(withoutFace(cube(), 8), 0);     // (0,2,3) and (0,4,6)
  CompactMesh twoCubes = withoutFace(cube(), 0);
  append(twoCubes, withoutFace(cube(1.0, Point3{20, 0, 0}), 5));
  const CompactMesh collinearDegenerate = cubeWithCrack(0.0);

  struct Case {
    const char* name;
    CompactMesh mesh;
    double budget;
    bool allowDegenerate;
    HoleFillCounters expected;
    std::uint64_t collinear;
    std::uint32_t diagonal[2];  // an edge the fill must use, {0, 0} for none
  };
  const Case cases[] = {
      {"one missing triangle", withoutFace(cube(), 0), 1e9, false, {1, 1, 0, 0, 0, 0, 1}, 0, {}},
      {"square hole, smaller diagonal",
       box,
       1e9,
       false,
       {1, 1, 0, 0, 0, 0, 2},
       0,
       {small[0], small[1]}},
      {"square hole, diagonal in use",
       oneForbidden,
       1e9,
       false,
       {1, 1, 0, 0, 0, 0, 2},
       0,
       {other[0], other[1]}},
      {"square hole, both diagonals in use",
       bothForbidden,
       1e9,
       false,
       {1, 0, 0, 1, 0, 0, 0},
       0,
       {}},
      {"nine vertices", disc(9), 1e9, false, {1, 0, 0, 0, 1, 0, 0}, 0, {}},
      {"eight vertices", disc(8), 1e9, false, {1, 1, 0, 0, 0, 0, 6}, 0, {}},
      {"collinear crack", cubeWithCrack(0.5), 1e9, false, {0, 0, 0, 0, 0, 0, 0}, 1, {}},
      {"degenerate crack", collinearDegenerate, 1e9, false, {1, 0, 0, 1, 0, 0, 0}, 0, {}},
      {"degenerate crack allowed", collinearDegenerate, 1e9, true, {1, 1, 0, 0, 0, 0, 1}, 0, {}},
      {"two holes", twoHoles, 1e9, false, {2, 2, 0, 0, 0, 0, 2}, 0, {}},
      {"budget 0: fans after the first fill", twoCubes, 0.0, false, {2, 2, 1, 0, 0, 0, 4}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HoleFillCounters counters;
    std::uint64_t collinear = 99;
    const CompactMesh out =
        fillHoleLoops(c.mesh, c.budget, &counters, &collinear, c.allowDegenerate);
    const HoleFillCounters& e = c.expected;
    EXPECT_EQ(counters.loops, e.loops);
    EXPECT_EQ(counters.filled, e.filled);
    EXPECT_EQ(counters.fanFilled, e.fanFilled);
    EXPECT_EQ(counters.failed, e.failed);
    EXPECT_EQ(counters.large, e.large);
    EXPECT_EQ(counters.unfinished, e.unfinished);
    EXPECT_EQ(counters.trianglesAdded, e.trianglesAdded);
    EXPECT_EQ(collinear, c.collinear);
    EXPECT_EQ(out.faces.size(), c.mesh.faces.size() + collinear + counters.trianglesAdded);
    EXPECT_EQ(out.points.size(), c.mesh.points.size() + counters.fanFilled);
    if (c.diagonal[0] != c.diagonal[1]) {
      const FaceList all = faceList(out);
      const FaceList added(all.begin() + static_cast<std::ptrdiff_t>(c.mesh.faces.size()),
                           all.end());
      EXPECT_TRUE(usesEdge(added, c.diagonal[0], c.diagonal[1]));
    }
  }

  // A pinch vertex: whatever the walks make of it, every loop is counted exactly once.
  HoleFillCounters counters;
  const CompactMesh out = fillHoleLoops(pinch, 1e9, &counters, nullptr, false);
  EXPECT_EQ(counters.filled + counters.failed + counters.large, counters.loops);
  EXPECT_EQ(out.faces.size(), pinch.faces.size() + counters.trianglesAdded);
}

TEST(FillHoleLoops, ClosesAMissingTriangleAgainstTheWalk) {
  const CompactMesh open = withoutFace(cube(), 0);  // (0, 2, 3) is missing
  const BoundaryLoops loops = findBoundaryLoops(open);
  ASSERT_EQ(loops.loops.size(), 1u);
  const std::vector<std::uint32_t>& s = loops.loops[0];
  EXPECT_EQ(s[0], 0u);  // walks start at the smallest vertex
  HoleFillCounters counters;
  const CompactMesh filled = triangulateHoleLoops(open, 1e9, &counters, false);
  ASSERT_EQ(filled.faces.size(), 12u);
  const CompactFace& f = filled.faces.back();
  EXPECT_EQ((std::array<std::uint32_t, 3>{f.a, f.b, f.c}),
            (std::array<std::uint32_t, 3>{s[0], s[2], s[1]}));
  ShellClosure closure;
  CompactMesh copy = filled;
  EXPECT_TRUE(acceptClosedShells(copy, closure));
  EXPECT_NEAR(closure.volume, 1000.0, 1e-9);
}

TEST(FillHoleLoops, SplitsTheLongSideOfACollinearCrack) {
  const CollinearSplit split = splitCollinearBoundaryEdges(cubeWithCrack(0.5));
  EXPECT_EQ(split.splits, 1u);
  const FaceList faces = faceList(split.mesh);
  ASSERT_EQ(faces.size(), 14u);
  // (0, 2, 3) has the open edge from corner 2 (3 -> 0): it becomes (3, 8, 2) and (8, 0, 2).
  EXPECT_EQ(faces[0], (std::array<std::uint32_t, 3>{3, 8, 2}));
  EXPECT_EQ(faces[13], (std::array<std::uint32_t, 3>{8, 0, 2}));
  EXPECT_EQ(countEdgeDefects(split.mesh).openEdges, 0u);
  EXPECT_EQ(splitCollinearBoundaryEdges(cubeWithCrack(0.0)).splits, 0u);
}

}  // namespace
}  // namespace veltis
