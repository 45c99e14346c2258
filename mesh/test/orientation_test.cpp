/*
 * Checks that face windings are made consistent and outward, comparing the result with a plain
 * reference traversal on random meshes and with hand-written faces on small ones. The generators
 * supply closed boxes, open strips and a Moebius band; the random tests then shuffle, rotate and
 * flip the faces before handing identical copies to both sides. Further tests cover the input
 * limits, the oriented-manifold test, the call that orients and tests in one pass, and the wrapper
 * that writes its output only on success. The random engines have fixed seeds, so a failing trial
 * can be repeated from its trace.
 */
#include "mesh/orientation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mesh/compact_edge_groups.h"
#include "testing/mesh_checks.h"
#include "testing/repair_fixtures.h"

namespace veltis {
namespace {

using test::cubeMesh;
using test::faceList;
using test::FaceList;
using test::flippedMesh;
using test::toCompact;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Mesh tetrahedron(double shift) {
  Mesh mesh;
  mesh.points = {{shift, 0, 0}, {shift + 1, 0, 0}, {shift, 1, 0}, {shift, 0, 1}};
  // Wound outward: face {0, 2, 1} lies in z = 0 and its normal (0, 1, 0) x (1, 0, 0) = (0, 0, -1)
  // points away from the fourth corner.
  mesh.faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  return mesh;
}

// Two triangles on the plane z = height whose shared edge 1-2 runs the same way in both.
Mesh twoTrianglesSameWay(double height) {
  Mesh mesh;
  // Once the two faces agree, their signed volume from the origin is height / 3, so the sign of
  // height decides whether the outward step keeps or turns the strip.
  mesh.points = {{0, 0, height}, {1, 0, height}, {0, 1, height}, {1, 1, height}};
  mesh.faces = {{0, 1, 2}, {1, 2, 3}};
  return mesh;
}

// The five-vertex Moebius band: triangles {i, i+1, i+2} mod 5, no consistent orientation.
Mesh moebiusBand() {
  Mesh mesh;
  for (int i = 0; i < 5; ++i) {
    const double angle = 2.0 * 3.14159265358979 * i / 5.0;
    mesh.points.push_back(Point3{std::cos(angle), std::sin(angle), (i % 2) ? 0.3 : -0.3});
  }
  // Triangles i and i + 1 both run their shared edge from i + 1 to i + 2, so each step round the
  // ring calls for a flip. Five steps are an odd number, and the last triangle contradicts the
  // first.
  for (std::uint64_t i = 0; i < 5; ++i) mesh.faces.push_back({i, (i + 1) % 5, (i + 2) % 5});
  return mesh;
}

// The traversal and the outward turn written out rule by rule, with an ordered map for the edge
// table and a queue of its own: the reference the orientation is compared with. Valid input only.
bool referenceOrient(const std::vector<Point3>& points, std::vector<CompactFace>& faces) {
  if (faces.empty()) return true;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::size_t>> edgeFaces;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    const std::uint32_t v[3] = {faces[f].a, faces[f].b, faces[f].c};
    for (int i = 0; i < 3; ++i) {
      // Ordering the two ends gives both directions of an edge the same key. Faces enter in
      // ascending order, which fixes the order in which neighbours are visited and so which
      // winding wins in a conflict.
      edgeFaces[std::minmax(v[i], v[(i + 1) % 3])].push_back(f);
    }
  }
  // Corner a stays in place, as in the expected tables: {1, 2, 3} becomes {1, 3, 2}.
  const auto flip = [](CompactFace& face) { std::swap(face.b, face.c); };
  std::vector<int> component(faces.size(), -1);
  int k = 0;
  bool result = true;
  // The lowest face of each component is its seed and sets the winding for the rest until the
  // volume step.
  for (std::size_t s = 0; s < faces.size(); ++s) {
    if (component[s] != -1) continue;
    component[s] = k;
    std::deque<std::size_t> queue{s};
    while (!queue.empty()) {
      const std::size_t h = queue.front();
      queue.pop_front();
      // A face is flipped before it is queued, so the edge directions read here are settled and
      // neighbours can be measured against them.
      const CompactFace current = faces[h];
      const std::pair<std::uint32_t, std::uint32_t> edgesOfH[3] = {
          {current.a, current.b}, {current.b, current.c}, {current.c, current.a}};
      for (const auto& [t, u] : edgesOfH) {
        for (const std::size_t w : edgeFaces[std::minmax(t, u)]) {
          if (w == h) continue;
          const CompactFace& fw = faces[w];
          // Neighbours agree when they run their shared edge in opposite directions. {0, 1, 2} and
          // {1, 2, 3} both contain 1 to 2, so the second must become {1, 3, 2}, which runs 2 to 1.
          const bool same =
              (fw.a == t && fw.b == u) || (fw.b == t && fw.c == u) || (fw.c == t && fw.a == u);
          if (component[w] == -1) {
            component[w] = k;
            if (same) flip(faces[w]);
            queue.push_back(w);
          } else if (same) {
            // The neighbour already has its winding, and flipping it now could break edges settled
            // earlier. The conflict is only recorded, and the traversal goes on so that every face
            // still gets a component.
            result = false;
          }
        }
      }
    }
    ++k;
  }
  for (int c = 0; c < k; ++c) {
    // Adds up a . (b x c), six times the signed volume of the tetrahedron each face forms with the
    // origin. For a closed shell the total does not depend on where the origin lies; for an open
    // sheet it does.
    double sum = 0.0;
    for (std::size_t f = 0; f < faces.size(); ++f) {
      if (component[f] != c) continue;
      const Point3& pa = points[faces[f].a];
      const Point3& pb = points[faces[f].b];
      const Point3& pc = points[faces[f].c];
      sum += pa.x * (pb.y * pc.z - pb.z * pc.y) - pa.y * (pb.x * pc.z - pb.z * pc.x) +
             pa.z * (pb.x * pc.y - pb.y * pc.x);
    }
    // A zero volume keeps the winding. Because the comparison is negated, a NaN sum would count as
    // inward.
    if (!(sum / 6.0 >= 0.0)) {
      for (std::size_t f = 0; f < faces.size(); ++f) {
        if (component[f] == c) flip(faces[f]);
      }
    }
  }
  return result;
}

// The box [lo, lo + size] with every side cut into n x n squares of two triangles each, the grid
// points shared between sides, wound outward.
Mesh subdividedBox(const Point3& lo, double size, std::uint32_t n) {
  Mesh mesh;
  // Keyed by integer grid position, so a point on a box edge or corner, reached from two or three
  // sides, is found again without comparing rounded coordinates.
  std::map<std::array<std::uint32_t, 3>, std::uint64_t> index;
  const auto vertex = [&](std::array<std::uint32_t, 3> g) {
    const auto found = index.find(g);
    if (found != index.end()) return found->second;
    // n must be at least 1. With n = 1 the box has 8 points and 12 faces.
    const double step = size / n;
    mesh.points.push_back({lo.x + g[0] * step, lo.y + g[1] * step, lo.z + g[2] * step});
    index.emplace(g, mesh.points.size() - 1);
    return static_cast<std::uint64_t>(mesh.points.size() - 1);
  };
  for (int axis = 0; axis < 3; ++axis) {
    const int u = (axis + 1) % 3;
    const int v = (axis + 2) % 3;
    for (std::uint32_t side = 0; side < 2; ++side) {
      for (std::uint32_t i = 0; i < n; ++i) {
        for (std::uint32_t j = 0; j < n; ++j) {
          const auto at = [&](std::uint32_t di, std::uint32_t dj) {
            std::array<std::uint32_t, 3> g{};
            // The fixed coordinate is 0 on the low side and n on the high side, while i and j run
            // over the other two axes.
            g[static_cast<std::size_t>(axis)] = side * n;
            g[static_cast<std::size_t>(u)] = i + di;
            g[static_cast<std::size_t>(v)] = j + dj;
            return vertex(g);
          };
          // (u, v, axis) is right-handed: counter-clockwise in u, v faces along +axis.
          const std::uint64_t q[4] = {at(0, 0), at(1, 0), at(1, 1), at(0, 1)};
          if (side == 1) {
            mesh.faces.push_back({q[0], q[1], q[2]});
            mesh.faces.push_back({q[0], q[2], q[3]});
          } else {
            mesh.faces.push_back({q[0], q[2], q[1]});
            mesh.faces.push_back({q[0], q[3], q[2]});
          }
        }
      }
    }
  }
  return mesh;
}

TEST(OrientConsistently, MatchesTheTraversalRuleOnRandomFlips) {
  // Closed boxes (one or two shells, n x n squares per side), their faces shuffled, their corners
  // rotated and a random share of them flipped, so that flipped faces meet flipped neighbours on
  // every edge position; also an open sheet cut from a box. The rule orients every closed case.
  std::mt19937 random(2104);
  int cases = 0;
  for (std::uint32_t n = 1; n <= 4; ++n) {
    for (int shells = 1; shells <= 2; ++shells) {
      for (const bool open : {false, true}) {
        for (int trial = 0; trial < 60; ++trial) {
          SCOPED_TRACE(::testing::Message() << "n " << n << " shells " << shells << " open " << open
                                            << " trial " << trial);
          Mesh mesh = subdividedBox({0, 0, 0}, 20.0, n);
          // The second box starts at x = 30 and the first ends at 20, so the shells share nothing
          // and each needs its own outward turn.
          if (shells == 2) test::appendMesh(mesh, subdividedBox({30, -5, 2}, 7.0, n + 1));
          // Must come before the shuffle: with one shell the last 2n^2 faces are then exactly the
          // side at the top of z, which is generated last.
          if (open) mesh.faces.resize(mesh.faces.size() - 2 * n * n);
          std::shuffle(mesh.faces.begin(), mesh.faces.end(), random);
          const double share = std::uniform_real_distribution<double>(0.1, 0.9)(random);
          for (Face& f : mesh.faces) {
            // Rotating the corners keeps the winding but moves the shared edge to another position
            // in the face.
            for (auto r = random() % 3; r > 0; --r) f = Face{f.b, f.c, f.a};
            if (std::uniform_real_distribution<double>(0, 1)(random) < share) f = test::flipped(f);
          }
          CompactMesh code = toCompact(mesh);
          // Copied before the call below reorients the mesh in place, so both sides start from the
          // same faces.
          std::vector<CompactFace> expected = code.faces;
          const bool expectedResult = referenceOrient(code.points, expected);
          if (!open) {
            ASSERT_TRUE(expectedResult);
          }
          EXPECT_EQ(code.orientConsistently(), expectedResult);
          EXPECT_EQ(faceList(code.faces), faceList(expected));
          if (!open) {
            EXPECT_TRUE(code.isOrientedManifold());
          }
          ++cases;
        }
      }
    }
  }
  // 4 subdivisions x 2 shell counts x open or closed x 60 trials.
  EXPECT_EQ(cases, 960);
}

TEST(OrientConsistently, OrientsEveryComponentOutward) {
  Mesh cubeOneFlipped = cubeMesh();
  cubeOneFlipped.faces[7] = test::flipped(cubeOneFlipped.faces[7]);
  Mesh twoShells = cubeMesh();
  test::appendMesh(twoShells, flippedMesh(tetrahedron(3.0)));
  Mesh twoShellsOutward = cubeMesh();
  test::appendMesh(twoShellsOutward, tetrahedron(3.0));
  // A NaN point does no harm while there are no faces; with one face the call must answer false
  // and leave that face as it was.
  Mesh nanNoFaces;
  nanNoFaces.points = {{kNaN, 0, 0}};
  Mesh nanOneFace;
  nanOneFace.points = {{kNaN, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  nanOneFace.faces = {{0, 1, 2}};

  struct Case {
    const char* name;
    Mesh input;
    bool result;
    FaceList faces;
  };
  Mesh fan;
  // At z = 1 the three agreed faces have volume 3 / 6 = 0.5, so the outward step changes nothing
  // and the row shows the traversal alone.
  fan.points = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {2, 0, 1}};
  fan.faces = {{0, 1, 2}, {1, 2, 3}, {1, 3, 4}};

  const Case cases[] = {
      // The second face is reached through edge 1-2 and flipped; the third is then met through
      // the flipped face's edge 3-1, which was its edge 1-2 before the flip.
      {"three faces, second and third flipped", fan, true, {{0, 1, 2}, {1, 3, 2}, {1, 4, 3}}},
      // Above the origin the strip's volume is positive once the second face agrees...
      {"open strip, positive volume", twoTrianglesSameWay(1.0), true, {{0, 1, 2}, {1, 3, 2}}},
      // ...below it both faces turn.
      {"open strip, negative volume", twoTrianglesSameWay(-1.0), true, {{0, 2, 1}, {1, 2, 3}}},
      {"cube wound inward", flippedMesh(cubeMesh()), true, faceList(cubeMesh().faces)},
      {"cube with one face flipped", cubeOneFlipped, true, faceList(cubeMesh().faces)},
      {"outward cube and inward tetrahedron", twoShells, true, faceList(twoShellsOutward.faces)},
      {"no faces, NaN point", nanNoFaces, true, {}},
      {"one face, NaN point", nanOneFace, false, {{0, 1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompactMesh mesh = toCompact(c.input);
    EXPECT_EQ(mesh.orientConsistently(), c.result);
    EXPECT_EQ(faceList(mesh.faces), c.faces);
  }

  CompactMesh inward = toCompact(flippedMesh(cubeMesh()));
  ASSERT_TRUE(inward.orientConsistently());
  EXPECT_GT(test::signedVolume(test::toMesh(inward)), 0.0);
}

TEST(OrientConsistently, MoebiusBandConflicts) {
  CompactMesh band = toCompact(moebiusBand());
  EXPECT_FALSE(band.orientConsistently());
}

TEST(HasValidInput, RejectsWhatTheResolverGridCannotHold) {
  struct Case {
    const char* name;
    double coordinate;
    std::uint32_t index;
    bool valid;
  };
  const Case cases[] = {
      {"1e13 mm", 1e13, 2, true},
      {"1e14 mm, beyond the grid", 1e14, 2, false},
      {"-1e14 mm", -1e14, 2, false},
      {"beyond single precision", 1e300, 2, false},
      {"infinite", std::numeric_limits<double>::infinity(), 2, false},
      {"NaN", kNaN, 2, false},
      {"index out of range", 0.0, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompactMesh mesh;
    // Each row varies the y of point 2 or the last corner of the face. With three points, index 2
    // is the last valid one and 3 the first out of range.
    mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, c.coordinate, 0}};
    mesh.faces = {{0, 1, c.index}};
    EXPECT_EQ(mesh.hasValidInput(), c.valid);
  }
}

TEST(HasValidInput, HoldsTheMeshSizeLimits) {
  CompactMesh mesh;
  mesh.points.resize(3000000);
  mesh.faces = {{0, 1, 2}};
  EXPECT_TRUE(mesh.hasValidInput());
  mesh.points.emplace_back();
  EXPECT_FALSE(mesh.hasValidInput());
  // Back to a permitted point count, so that only the number of faces can fail the last check.
  // Three points still cover the indices 0 to 2.
  mesh.points.resize(3);
  mesh.faces.resize(1000000, CompactFace{0, 1, 2});
  EXPECT_TRUE(mesh.hasValidInput());
  mesh.faces.push_back(CompactFace{0, 1, 2});
  EXPECT_FALSE(mesh.hasValidInput());
}

TEST(IsOrientedManifold, CountsDirectedAndUndirectedEdges) {
  struct Case {
    const char* name;
    std::vector<CompactFace> faces;
    bool result;
  };
  // An edge may carry at most two faces, and each direction of it at most one; a boundary edge
  // with a single face is fine. In the second row 1 to 2 occurs twice, and {0, 1, 1} contains an
  // edge from 1 to itself.
  const Case cases[] = {
      {"shared edge in opposite directions", {{0, 1, 2}, {2, 1, 3}}, true},
      {"shared edge in the same direction", {{0, 1, 2}, {1, 2, 3}}, false},
      {"three faces on one edge", {{0, 1, 2}, {1, 0, 3}, {1, 0, 4}}, false},
      {"single triangle", {{0, 1, 2}}, true},
      {"face with two equal indices", {{0, 1, 1}}, false},
      {"no faces", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompactMesh mesh;
    // The points all keep their default position, since the answer depends on the indices alone;
    // five of them cover the highest index, 4.
    mesh.points.resize(5);
    mesh.faces = c.faces;
    EXPECT_EQ(mesh.isOrientedManifold(), c.result);
  }
  EXPECT_TRUE(toCompact(cubeMesh()).isOrientedManifold());
}

// Boxes damaged at random: faces shuffled, rotated and flipped, some removed (open), repeated
// as they are or turned, fins on an edge, faces that repeat an index, unused points, a Moebius
// band (a conflict), a point off the grid (invalid input). The one-pass form must leave the same
// faces and give the same answers as orienting and then testing on groups built afresh.
TEST(OrientAndTestOrientedManifold, AgreesWithOrientingThenTesting) {
  std::mt19937 random(3107);
  const auto chance = [&](double p) {
    return std::uniform_real_distribution<double>(0, 1)(random) < p;
  };
  // n must not be zero because of the modulo. The picks from the face list meet this: the smallest
  // box has 12 faces and at most three are removed.
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  int conflicts = 0;
  int manifold = 0;
  int notManifold = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    const std::uint32_t n = 1 + static_cast<std::uint32_t>(trial % 3);
    Mesh mesh = subdividedBox({0, 0, 0}, 20.0, n);
    if (chance(0.4)) test::appendMesh(mesh, subdividedBox({30, -5, 2}, 7.0, n + 1));
    if (chance(0.1)) test::appendMesh(mesh, moebiusBand());
    if (chance(0.1)) test::appendMesh(mesh, twoTrianglesSameWay(40.0));
    CompactMesh code = toCompact(mesh);
    if (chance(0.3)) {
      for (int k = 1 + static_cast<int>(pick(3)); k > 0; --k)
        code.faces.erase(code.faces.begin() + static_cast<std::ptrdiff_t>(pick(code.faces.size())));
    }
    if (chance(0.2)) {
      CompactFace again = code.faces[pick(code.faces.size())];
      if (chance(0.5)) std::swap(again.b, again.c);
      code.faces.push_back(again);
    }
    if (chance(0.15)) {
      const CompactFace on = code.faces[pick(code.faces.size())];
      // The new point makes a third corner that no other face uses, so the added face hangs on the
      // edge on.a to on.b alone.
      code.points.push_back({50, 50, 50});
      code.faces.push_back({on.a, on.b, static_cast<std::uint32_t>(code.points.size() - 1)});
    }
    if (chance(0.1)) {
      const CompactFace on = code.faces[pick(code.faces.size())];
      code.faces.push_back({on.a, on.a, on.b});
    }
    if (chance(0.3)) code.points.insert(code.points.end(), 1 + pick(4), Point3{-3, -3, -3});
    if (chance(0.05)) code.points.push_back({kNaN, 0, 0});
    // Shuffling after the damage lets an added or malformed face land anywhere, even first, where
    // it becomes the seed of a component.
    std::shuffle(code.faces.begin(), code.faces.end(), random);
    const double share = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    for (CompactFace& f : code.faces) {
      for (auto r = random() % 3; r > 0; --r) f = CompactFace{f.b, f.c, f.a};
      if (chance(share)) std::swap(f.b, f.c);
    }

    // The reference takes the two-step route on its own copy: orient first, then test the faces
    // that orienting left.
    CompactMesh reference = code;
    const bool consistent = reference.orientConsistently();
    const bool orientedManifold = reference.isOrientedManifold();
    // The edge groups are built from the faces as they stand before any flip, so the one-pass call
    // has to allow for the flips it makes itself.
    const OrientationOutcome outcome =
        orientAndTestOrientedManifold(code, buildCompactEdgeGroups(code.faces));
    EXPECT_EQ(outcome.consistent, consistent);
    EXPECT_EQ(outcome.orientedManifold, orientedManifold);
    ASSERT_EQ(faceList(code.faces), faceList(reference.faces));
    // Tallies each kind of answer, so that the minimums below fail if the random mix stops
    // producing one of them.
    conflicts += consistent ? 0 : 1;
    (orientedManifold ? manifold : notManifold) += 1;
  }
  // The table reaches every answer.
  EXPECT_GT(conflicts, 50);
  EXPECT_GT(manifold, 200);
  EXPECT_GT(notManifold, 200);
}

TEST(OrientMeshShells, OrientsOrLeavesTheOutputAlone) {
  Mesh repeated = cubeMesh();
  // The extra face also puts three faces on each edge of face 3, yet the expected message is about
  // the duplicate, so that check comes before the topology one.
  repeated.faces.push_back(test::flipped(repeated.faces[3]));
  Mesh threeOnEdge;
  threeOnEdge.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
  threeOnEdge.faces = {{0, 1, 2}, {1, 0, 3}, {1, 0, 4}};
  Mesh nanPoint = cubeMesh();
  nanPoint.points[2].y = kNaN;

  struct Case {
    const char* name;
    Mesh candidate;
    const char* message;
  };
  const Case failures[] = {
      {"repeated face", repeated, "duplicate mesh face"},
      {"non-finite point", nanPoint, "non-finite mesh point"},
      {"Moebius band", moebiusBand(), "mesh orientation topology rejected"},
      {"three faces on one edge", threeOnEdge, "mesh orientation topology rejected"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    // Filled with a mesh unlike any candidate, so a write to the output on a failed call would
    // show.
    Mesh output = tetrahedron(0.0);
    const MeshCheckResult result = orientMeshShells(c.candidate, output);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, c.message);
    EXPECT_FALSE(result.materialVolume.has_value());
    EXPECT_EQ(faceList(output.faces), faceList(tetrahedron(0.0).faces));
    EXPECT_EQ(output.points.size(), 4u);
  }

  // Starts from the tetrahedron again: on success its 4 points must be replaced by the cube's 8,
  // not added to.
  Mesh output = tetrahedron(0.0);
  const MeshCheckResult result = orientMeshShells(flippedMesh(cubeMesh()), output);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_TRUE(result.message.empty());
  EXPECT_EQ(faceList(output.faces), faceList(cubeMesh().faces));
  EXPECT_EQ(output.points.size(), 8u);
  testing::expectClosedManifold(output);
  EXPECT_GT(test::signedVolume(output), 0.0);
}

}  // namespace
}  // namespace veltis
