#include "topology/shell_nesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "mesh/types/extended.h"
#include "testing/mesh_fixtures.h"

namespace veltis {
namespace {

// The shell of faces [first, first + count) of the mesh.
ShellComponent shellOf(std::uint32_t first, std::uint32_t count) {
  ShellComponent shell;
  shell.valid = 1;
  shell.closed = 1;
  shell.faceCount = count;
  for (std::uint32_t f = first; f < first + count; ++f) shell.faces.push_back(f);
  return shell;
}

Box boxOf(const Mesh& mesh, const ShellComponent& shell) {
  Box box;
  for (const std::uint32_t f : shell.faces) {
    for (int i = 0; i < 3; ++i) {
      const Point3& p = mesh.points[static_cast<std::size_t>(mesh.faces[f][i])];
      const double c[3] = {p.x, p.y, p.z};
      for (int axis = 0; axis < 3; ++axis) {
        box.min[axis] = std::min(box.min[axis], c[axis]);
        box.max[axis] = std::max(box.max[axis], c[axis]);
      }
    }
  }
  return box;
}

Point3 along(const Point3& p, const Point3& d, double s) {
  return {p.x + s * d.x, p.y + s * d.y, p.z + s * d.z};
}

// One ray against a shell, written out from the rule step by step: the answer and the number of
// faces it tested. No budget.
struct RayAnswer {
  int result;
  std::uint32_t tested;
};

RayAnswer referenceRay(const Point3& P, const Point3& d, const Mesh& mesh,
                       const ShellComponent& shell) {
  using E = Extended;
  const auto sub = [](const Point3& a, const Point3& b) {
    return Point3{a.x - b.x, a.y - b.y, a.z - b.z};
  };
  const auto cross = [](const Point3& a, const Point3& b) {
    return Point3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  };
  const auto dot = [](const Point3& a, const Point3& b) {
    return E{a.x} * E{b.x} + E{a.y} * E{b.y} + E{a.z} * E{b.z};
  };
  if (shell.faces.empty()) return {0, 0};
  std::vector<E> hits;
  std::uint32_t tested = 0;
  for (const std::uint32_t f : shell.faces) {
    ++tested;
    const Face& face = mesh.faces[f];
    const Point3& a = mesh.points[static_cast<std::size_t>(face.a)];
    const Point3 e1 = sub(mesh.points[static_cast<std::size_t>(face.b)], a);
    const Point3 e2 = sub(mesh.points[static_cast<std::size_t>(face.c)], a);
    const Point3 p = cross(d, e2);
    const E det = dot(e1, p);
    const E scale = dot(e1, e1) * dot(d, d) * dot(e2, e2);
    if (det == 0) {
      const Point3 n = cross(e1, e2);
      const Point3 w = sub(P, a);
      if (std::fabs(dot(n, w)) <= 1e-14L * std::sqrt(dot(n, n) * std::max(dot(w, w), E{1}))) {
        return {2, tested};
      }
      continue;
    }
    if (std::fabs(det) <= std::max(1e-14L * std::sqrt(scale), std::numeric_limits<E>::min())) {
      return {2, tested};
    }
    const E inv = 1 / det;
    const Point3 s = sub(P, a);
    const E u = inv * dot(s, p);
    if (u < -1e-12L) continue;
    const Point3 q = cross(s, e1);
    const E v = inv * dot(d, q);
    if (v < -1e-12L || u + v > 1.000000000001L) continue;
    const E t = inv * dot(e2, q);
    if (t < -1e-12L) continue;
    if (u <= 1e-12L || v <= 1e-12L || u + v >= 0.999999999999L || t <= 1e-12L) return {2, tested};
    hits.push_back(t);
  }
  if (hits.empty()) return {0, tested};
  std::sort(hits.begin(), hits.end());
  for (std::size_t k = 1; k < hits.size(); ++k) {
    if (std::max(std::fabs(hits[k - 1]), std::fabs(hits[k])) * 1e-12L >= hits[k] - hits[k - 1]) {
      return {2, tested};
    }
  }
  return {static_cast<int>(hits.size() % 2), tested};
}

// The 10 mm cube with its top side's two triangles doubled (faces 12 and 13).
Mesh cubeWithDoubledTop() {
  Mesh mesh = testing::cubeMesh();
  mesh.faces.push_back(mesh.faces[10]);
  mesh.faces.push_back(mesh.faces[11]);
  return mesh;
}

TEST(ClassifyPointInShell, EdgeRows) {
  const Mesh cube = testing::cubeMesh();
  const Mesh doubled = cubeWithDoubledTop();
  const Point3 d0 = kPointInShellRayDirections[0];
  const Point3 inside{3.1, 4.3, 2.7};  // ray 1 leaves through the middle of a top triangle
  struct Case {
    const char* name;
    const Mesh* mesh;
    Point3 point;
    Point3 direction;
    int expected;
  };
  const Case cases[] = {
      {"inside", &cube, inside, d0, 1},
      {"outside, the ray misses", &cube, {20.3, 4.1, 3.3}, d0, 0},
      {"outside, the ray crosses twice", &cube, {4.1, 3.3, -5.0}, d0, 0},
      {"on the top face, leaving", &cube, {3.3, 6.1, 10.0}, d0, 2},
      {"on the left face, entering", &cube, {0.0, 3.3, 6.1}, d0, 2},
      {"through an edge of the cube", &cube, along({10, 10, 5}, d0, -3), d0, 2},
      {"through a corner of the cube", &cube, along({10, 10, 10}, d0, -4), d0, 2},
      {"through a side's diagonal", &cube, along({4, 4, 10}, d0, -2), d0, 2},
      {"crossing a doubled face", &doubled, inside, d0, 2},
      // Parallel to the top and bottom: those faces are not hit when the point is off their
      // plane, and the ray is ambiguous when it runs in one of them.
      {"parallel to two sides", &cube, inside, {1, 0, 0}, 1},
      {"in the plane of a side", &cube, {3.3, 6.1, 10.0}, {1, 0, 0}, 2},
      {"in the plane of a side, beyond the shell", &cube, {20.0, 3.3, 10.0}, {1, 0, 0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShellComponent shell = shellOf(0, static_cast<std::uint32_t>(c.mesh->faces.size()));
    StrictShellContainment record;
    EXPECT_EQ(classifyPointInShell(c.point, c.direction, *c.mesh, shell, record), c.expected);
    EXPECT_EQ(record.geometryInspections,
              referenceRay(c.point, c.direction, *c.mesh, shell).tested);
    EXPECT_EQ(record.geometryBudgetExceeded, 0);
  }

  StrictShellContainment record;
  EXPECT_EQ(classifyPointInShell(inside, d0, cube, ShellComponent{}, record), 0);
  EXPECT_EQ(record.geometryInspections, 0u);
}

TEST(ClassifyPointInShell, TheFaceTestPastTheBudgetIsRefused) {
  const Mesh cube = testing::cubeMesh();
  const ShellComponent shell = shellOf(0, 12);
  const Point3 inside{3.1, 4.3, 2.7};
  StrictShellContainment exact;
  exact.geometryInspections = kContainmentGeometryBudget - 12;  // the last face is the last test
  EXPECT_EQ(classifyPointInShell(inside, kPointInShellRayDirections[0], cube, shell, exact), 1);
  EXPECT_EQ(exact.geometryInspections, kContainmentGeometryBudget);
  EXPECT_EQ(exact.geometryBudgetExceeded, 0);

  StrictShellContainment over;
  over.geometryInspections = kContainmentGeometryBudget - 5;
  EXPECT_EQ(classifyPointInShell(inside, kPointInShellRayDirections[0], cube, shell, over), 2);
  EXPECT_EQ(over.geometryInspections, kContainmentGeometryBudget);
  EXPECT_EQ(over.geometryBudgetExceeded, 1);
}

TEST(ClassifyPointInShell, MatchesTheRuleOnLatticePoints) {
  // Lattice points on and around each container, so that points on faces, edges, corners and
  // diagonals, and rays through them, come up with every direction.
  struct Container {
    const char* name;
    Mesh mesh;
  };
  const Container containers[] = {
      {"cube", testing::cubeMesh()},
      {"cube with a doubled top", cubeWithDoubledTop()},
      {"tetrahedron", testing::tetrahedronMesh(10.0)},
  };
  int answered[3] = {0, 0, 0};
  for (const Container& c : containers) {
    SCOPED_TRACE(c.name);
    const ShellComponent shell = shellOf(0, static_cast<std::uint32_t>(c.mesh.faces.size()));
    for (int i = -1; i <= 5; ++i) {
      for (int j = -1; j <= 5; ++j) {
        for (int k = -1; k <= 5; ++k) {
          const Point3 point{2.5 * i, 2.5 * j, 2.5 * k};
          for (const Point3& direction : kPointInShellRayDirections) {
            SCOPED_TRACE(::testing::Message() << point.x << " " << point.y << " " << point.z);
            const RayAnswer expected = referenceRay(point, direction, c.mesh, shell);
            StrictShellContainment record;
            ASSERT_EQ(classifyPointInShell(point, direction, c.mesh, shell, record),
                      expected.result);
            ASSERT_EQ(record.geometryInspections, expected.tested);
            ++answered[expected.result];
          }
        }
      }
    }
  }
  // The lattice reaches every answer often.
  for (const int count : answered) EXPECT_GT(count, 100);
}

// ---------------------------------------------------------------------------------------------

struct NestingCase {
  const char* name;
  Mesh mesh;
  std::vector<ShellComponent> shells;
  bool contact;
  std::uint32_t inspectionsBefore;
  ShellNestingResult result;
  std::uint32_t inspections;  // after the call
  std::vector<std::uint32_t> containersOfSecond;
};

Mesh twoShells(const Mesh& first, const Mesh& second) {
  Mesh mesh = first;
  testing::appendMesh(mesh, second);
  return mesh;
}

Mesh tetrahedronAt(const Point3 (&p)[4]) {
  Mesh mesh;
  mesh.points = {p[0], p[1], p[2], p[3]};
  mesh.faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  return mesh;
}

// The 10 mm cube without its right side (x = 10): its box is still the cube's.
Mesh cubeOpenAtTheRight() {
  Mesh mesh = testing::cubeMesh();
  mesh.faces.erase(mesh.faces.begin() + 8, mesh.faces.begin() + 10);
  return mesh;
}

// First vertex near the missing side, where rays 1 and 2 leave through it and ray 3 does not;
// the other three deep enough that every ray crosses a side.
const Point3 kNearTheOpening[4] = {{9, 5, 5}, {1, 5, 8}, {1.5, 4, 8.2}, {1, 4, 7.5}};
// First vertex inside the cube, the others outside it.
const Point3 kHalfOut[4] = {{3.1, 4.3, 2.7}, {15.3, 4.4, 2.2}, {16.1, 7.2, 3.3}, {14.2, 3.3, 6.6}};

// A triangle in z = 0 and, around each of its corners, a tetrahedron with a corner on rays 1, 3,
// 4 and 5 from that corner, so that only ray 2 answers clearly. The tetrahedra lie far apart.
Mesh cornersWithOneClearRay() {
  const Point3 corners[3] = {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}};
  Mesh mesh;
  mesh.points = {corners[0], corners[1], corners[2]};
  mesh.faces = {{0, 1, 2}};
  const auto& d = kPointInShellRayDirections;
  for (const Point3& p : corners) {
    testing::appendMesh(mesh, tetrahedronAt({along(p, d[0], 2), along(p, d[2], 3),
                                             along(p, d[3], 2.5), along(p, d[4], 3.5)}));
  }
  return mesh;
}

// A box beside the 10 mm cube, where no ray from a corner of either grazes the other.
Mesh besideBox() { return testing::boxMesh({12.37, 1.31, 1.73}, {14.11, 3.19, 3.47}); }

TEST(DecideShellNesting, EdgeRows) {
  using R = ShellNestingResult;
  const Mesh cube = testing::cubeMesh();
  const Mesh smallCube = testing::boxMesh({2.13, 3.27, 4.41}, {6.19, 7.03, 8.37});
  const std::vector<ShellComponent> cubes = {shellOf(0, 12), shellOf(12, 12)};
  const NestingCase cases[] = {
      // Inside with a margin: the first vertex decides alone (5 rays x 12 faces); the cube
      // inside the small one is not tried, its box is not within.
      {"small cube well inside", twoShells(cube, smallCube), cubes, false, 0, R::decided, 60, {0}},
      // With contact every vertex of both orientations is examined: 2 x 8 x 5 x 12.
      {"small cube inside, contact",
       twoShells(cube, smallCube),
       cubes,
       true,
       0,
       R::decided,
       960,
       {0}},
      {"beside, boxes overlapping, no contact",
       twoShells(cube, testing::boxMesh({8, 8, 8}, {12, 12, 12})),
       cubes,
       false,
       0,
       R::decided,
       0,
       {}},
      {"beside, contact", twoShells(cube, besideBox()), cubes, true, 0, R::decided, 960, {}},
      // The first vertex gives 0, 0, then 1 and is abandoned after three rays (3 x 10 faces);
      // the other three decide, and all of them are examined (3 x 5 x 10).
      {"a vertex whose rays disagree is skipped",
       twoShells(cubeOpenAtTheRight(), tetrahedronAt(kNearTheOpening)),
       {shellOf(0, 10), shellOf(10, 4)},
       false,
       0,
       R::decided,
       180,
       {0}},
      // Conclusive vertices saying inside and outside end the check.
      {"vertices disagree",
       twoShells(cube, tetrahedronAt(kHalfOut)),
       {shellOf(0, 12), shellOf(12, 4)},
       true,
       0,
       R::pointInShell,
       0,
       {}},
      // Every corner of the triangle has a single clear ray: none is conclusive.
      {"one clear ray per vertex",
       cornersWithOneClearRay(),
       {shellOf(0, 1), shellOf(1, 12)},
       true,
       0,
       R::pointInShell,
       0,
       {}},
      // Every corner of an identical copy lies on the container: every ray is ambiguous.
      {"every vertex on the container",
       twoShells(cube, cube),
       cubes,
       false,
       0,
       R::pointInShell,
       0,
       {}},
      {"geometry budget",
       twoShells(cube, smallCube),
       cubes,
       false,
       kContainmentGeometryBudget - 30,
       R::geometryBudget,
       kContainmentGeometryBudget,
       {}},
  };
  for (const NestingCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Box> boxes;
    for (const ShellComponent& shell : c.shells) boxes.push_back(boxOf(c.mesh, shell));
    StrictShellContainment record;
    record.componentContainment.resize(2);
    record.geometryInspections = c.inspectionsBefore;
    EXPECT_EQ(decideShellNesting(record, c.mesh, c.shells, boxes, 0, 1, c.contact), c.result);
    if (c.inspections != 0 || c.result == R::decided) {
      EXPECT_EQ(record.geometryInspections, c.inspections);
    }
    EXPECT_TRUE(record.componentContainment[0].containers.empty());
    EXPECT_EQ(record.componentContainment[1].containers, c.containersOfSecond);
    EXPECT_EQ(record.componentContainment[1].depth, c.containersOfSecond.size());
  }
}

TEST(DecideShellNesting, FixturesRayAsTheRowsSay) {
  // The rows above rest on these ray answers.
  const auto answers = [](const Mesh& mesh, const ShellComponent& shell, const Point3& point) {
    std::vector<int> out;
    for (const Point3& d : kPointInShellRayDirections) {
      StrictShellContainment record;
      out.push_back(classifyPointInShell(point, d, mesh, shell, record));
    }
    return out;
  };
  const Mesh open = cubeOpenAtTheRight();
  const ShellComponent openShell = shellOf(0, 10);
  EXPECT_EQ(answers(open, openShell, kNearTheOpening[0]), (std::vector<int>{0, 0, 1, 0, 1}));
  for (int v = 1; v < 4; ++v) {
    EXPECT_EQ(answers(open, openShell, kNearTheOpening[v]), std::vector<int>(5, 1)) << v;
  }
  const Mesh cube = testing::cubeMesh();
  const ShellComponent cubeShell = shellOf(0, 12);
  EXPECT_EQ(answers(cube, cubeShell, kHalfOut[0]), std::vector<int>(5, 1));
  for (int v = 1; v < 4; ++v) {
    EXPECT_EQ(answers(cube, cubeShell, kHalfOut[v]), std::vector<int>(5, 0)) << v;
  }
  const Mesh clear = cornersWithOneClearRay();
  for (std::size_t v = 0; v < 3; ++v) {
    const std::vector<int> a = answers(clear, shellOf(1, 12), clear.points[v]);
    EXPECT_EQ(std::count(a.begin(), a.end(), 2), 4) << v;
    EXPECT_NE(a[1], 2) << v;
  }
  const Mesh small = testing::boxMesh({2.13, 3.27, 4.41}, {6.19, 7.03, 8.37});
  const Mesh beside = besideBox();
  const ShellComponent boxShell = shellOf(0, 12);
  for (std::size_t v = 0; v < 8; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(answers(small, boxShell, cube.points[v]), std::vector<int>(5, 0));
    EXPECT_EQ(answers(cube, cubeShell, small.points[v]), std::vector<int>(5, 1));
    EXPECT_EQ(answers(beside, boxShell, cube.points[v]), std::vector<int>(5, 0));
    EXPECT_EQ(answers(cube, cubeShell, beside.points[v]), std::vector<int>(5, 0));
  }
}

}  // namespace
}  // namespace veltis
