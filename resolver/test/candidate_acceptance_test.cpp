/*
 * Checks how a repaired mesh is judged: edges are counted by the number of faces on them, closed
 * shells are turned outward and measured, and volume and extents are then compared with the input.
 * Handwritten meshes pin the exact counts, volumes and reason texts. A randomized test runs the
 * overloads that take prebuilt edge groups beside those that work from the mesh alone and beside a
 * local reference, and expects equal results down to the bits of the volume. There the groups are
 * built once, after the last shuffle, and stay in use while faces are turned, because turning a
 * face keeps its edges.
 */
#include "resolver/candidate_acceptance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mesh/compact_edge_groups.h"
#include "resolver/face_components.h"
#include "resolver/test/resolver_fixtures.h"

namespace veltis {
namespace {

using resolver_test::append;
using resolver_test::cube;
using resolver_test::faceList;
using resolver_test::hexBytes;
using resolver_test::inverted;
using resolver_test::tetrahedron;

TEST(EdgeKey, PutsTheSmallerIndexHigh) {
  EXPECT_EQ(edgeKey(7, 3), (std::uint64_t{3} << 32) | 7u);
  EXPECT_EQ(edgeKey(3, 7), edgeKey(7, 3));
  // The smaller index 0 leaves the high half empty, so the key equals the larger index; with the
  // halves swapped it would be 0xffffffff00000000.
  EXPECT_EQ(edgeKey(0xffffffffu, 0), 0xffffffffu);
}

TEST(CountEdgeDefects, CountsOpenAndNonManifoldEdges) {
  struct Case {
    const char* name;
    CompactMesh mesh;
    std::uint64_t nonManifold;
    std::uint64_t open;
    std::uint64_t components;
  };
  // Both faces use edge 1-2, so of their six sides two coincide and four stay open.
  CompactMesh pair;
  pair.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  pair.faces = {{0, 1, 2}, {2, 1, 3}};
  // All three faces use edge 0-1. It counts once as non-manifold and not as open, which leaves 9 -
  // 3 = 6 open edges, and it still joins the faces into one component.
  CompactMesh fin;
  fin.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
  fin.faces = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
  const Case cases[] = {
      {"no faces", CompactMesh{}, 0, 0, 0},
      {"two triangles on one edge", pair, 0, 4, 1},
      {"three triangles on one edge", fin, 1, 6, 1},
      {"closed cube", cube(), 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EdgeDefectCounts counts = countEdgeDefects(c.mesh);
    EXPECT_EQ(counts.nonManifoldEdges, c.nonManifold);
    EXPECT_EQ(counts.openEdges, c.open);
    EXPECT_EQ(counts.triangles, c.mesh.faces.size());
    EXPECT_EQ(c.mesh.componentCount(), c.components);
  }
}

TEST(ComponentCount, FacesSharingOnlyAVertexStayApart) {
  CompactMesh bowTie = tetrahedron();
  append(bowTie, tetrahedron(1.0, Point3{-1.0, -1.0, -1.0}));
  // After this both shells use point 0, yet no edge has a face from each. Joining faces over
  // vertices would give 1 component instead of 2.
  for (CompactFace& f : bowTie.faces) {
    for (std::uint32_t* v : {&f.a, &f.b, &f.c}) {
      if (*v == 7) *v = 0;  // the second apex is the first origin
    }
  }
  EXPECT_EQ(bowTie.componentCount(), 2u);
}

TEST(SignedVolume, SumsFaceTermsOutwardPositive) {
  EXPECT_NEAR(cube(10.0).signedVolume(), 1000.0, 1e-9);
  EXPECT_NEAR(inverted(cube(10.0)).signedVolume(), -1000.0, 1e-9);
  EXPECT_EQ(CompactMesh{}.signedVolume(), 0.0);
}

TEST(AcceptClosedShells, TurnsClosedShellsOutward) {
  CompactMesh inward = inverted(tetrahedron(6.0));
  ShellClosure closure;
  ASSERT_TRUE(acceptClosedShells(inward, closure));
  EXPECT_TRUE(closure.closed);
  EXPECT_EQ(closure.components, 1u);
  EXPECT_NEAR(closure.volume, 36.0, 1e-12);
  // The call turns the faces of the mesh it is given, so the caller's own mesh must now have a
  // positive volume too.
  EXPECT_GT(inward.signedVolume(), 0.0);

  CompactMesh two = tetrahedron(6.0);
  append(two, tetrahedron(3.0, Point3{10.0, 0.0, 0.0}));
  ShellClosure both;
  ASSERT_TRUE(acceptClosedShells(two, both));
  EXPECT_EQ(both.components, 2u);
  // The volume goes with the cube of the size over six: 6 * 6 * 6 / 6 = 36 and 3 * 3 * 3 / 6 =
  // 4.5, added up over the shells.
  EXPECT_NEAR(both.volume, 36.0 + 4.5, 1e-12);
}

TEST(AcceptClosedShells, RefusesOpenEmptyAndNonManifoldMeshes) {
  CompactMesh open = resolver_test::withoutFace(inverted(cube()), 0);
  const auto before = faceList(open);
  ShellClosure closure;
  EXPECT_FALSE(acceptClosedShells(open, closure));
  // Each side of the removed triangle keeps one face, hence three open edges.
  EXPECT_EQ(closure.openEdges, 3u);
  EXPECT_FALSE(closure.closed);
  EXPECT_EQ(faceList(open), before);  // refused at the first count, nothing turned

  // A mesh without faces has no edge defects either, so the counts alone would let it through; it
  // has to be refused for being empty.
  CompactMesh empty;
  ShellClosure none;
  EXPECT_FALSE(acceptClosedShells(empty, none));
  EXPECT_FALSE(none.closed);

  CompactMesh touching = resolver_test::cubesSharingAnEdge();
  ShellClosure fin;
  EXPECT_FALSE(acceptClosedShells(touching, fin));
  EXPECT_EQ(fin.nonManifoldEdges, 1u);
  EXPECT_EQ(fin.openEdges, 0u);
}

// acceptClosedShells as it was written before the edge groups were shared: the sorted count,
// orienting, the oriented-manifold test and the component count each on their own.
bool referenceAcceptClosedShells(CompactMesh& mesh, ShellClosure& closure) {
  const EdgeDefectCounts counts = countEdgeDefects(mesh);
  closure.nonManifoldEdges = counts.nonManifoldEdges;
  closure.openEdges = counts.openEdges;
  if (counts.nonManifoldEdges != 0 || counts.openEdges != 0 || mesh.faces.empty()) return false;
  // Orienting has to come before the manifold test and the volume, which both depend on the
  // winding. Its result is dropped because the next line decides.
  static_cast<void>(mesh.orientConsistently());
  if (!mesh.isOrientedManifold()) return false;
  closure.closed = true;
  double volume = mesh.signedVolume();
  // This has to precede the sign test: NaN < 0.0 is false, so a NaN volume would otherwise be
  // accepted. On this exit closed is already true, while volume and components are not yet set.
  if (!std::isfinite(volume)) return false;
  if (volume < 0.0) {
    // Swapping two corners of every face reverses all windings at once, which only changes the
    // sign of the summed volume.
    for (CompactFace& f : mesh.faces) std::swap(f.b, f.c);
    volume = -volume;
  }
  closure.volume = volume;
  closure.components = mesh.componentCount();
  return true;
}

// Closed, open and non-manifold meshes with faces shuffled, turned and repeated, shells joined at
// a vertex and unused points: the counts, the closure and the components taken on groups built
// once agree with the sort and with groups built afresh after every turn.
TEST(SharedEdgeGroups, GiveTheSameCountsClosureAndComponents) {
  // The fixed seed repeats the engine's numbers on every run, but the distributions and
  // std::shuffle may use them differently in another standard library.
  std::mt19937 random(3108);
  const auto chance = [&](double p) {
    return std::uniform_real_distribution<double>(0, 1)(random) < p;
  };
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  CompactMesh twoCubes = cube(4.0);
  append(twoCubes, cube(2.0, Point3{10.0, 0.0, 0.0}));
  CompactMesh cubeAndTetrahedron = inverted(cube(3.0));
  append(cubeAndTetrahedron, tetrahedron(2.0, Point3{-5.0, 1.0, 0.0}));
  const CompactMesh bases[] = {cube(),
                               twoCubes,
                               cubeAndTetrahedron,
                               tetrahedron(3.0),
                               resolver_test::cubesSharingAnEdge(),
                               resolver_test::crackedCube(),
                               resolver_test::strip(6)};
  int accepted = 0;
  int refused = 0;
  // Seven bases taken in turn get 200 trials each.
  for (int trial = 0; trial < 1400; ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    CompactMesh mesh = bases[static_cast<std::size_t>(trial) % std::size(bases)];
    if (chance(0.15))
      mesh.faces.erase(mesh.faces.begin() + static_cast<std::ptrdiff_t>(pick(mesh.faces.size())));
    if (chance(0.15)) {
      // A copy, not a reference: push_back may move the vector's storage. In a closed manifold
      // mesh the repeated face raises its three edges from two faces to three.
      CompactFace again = mesh.faces[pick(mesh.faces.size())];
      if (chance(0.5)) std::swap(again.b, again.c);
      mesh.faces.push_back(again);
    }
    if (chance(0.15)) {
      // A second shell whose first corner is an existing point: joined at a vertex only.
      const std::uint32_t shared = mesh.faces[pick(mesh.faces.size())].a;
      // Taken before the append, so it is the index of the new shell's first point; the loop
      // redirects that index in the four faces just added.
      const std::uint32_t base = static_cast<std::uint32_t>(mesh.points.size());
      append(mesh, tetrahedron(1.0, Point3{-20.0, -20.0, -20.0}));
      for (std::size_t f = mesh.faces.size() - 4; f < mesh.faces.size(); ++f) {
        for (std::uint32_t* v : {&mesh.faces[f].a, &mesh.faces[f].b, &mesh.faces[f].c}) {
          if (*v == base) *v = shared;
        }
      }
    }
    if (chance(0.3)) mesh.points.insert(mesh.points.end(), 1 + pick(3), Point3{7.0, 7.0, 7.0});
    std::shuffle(mesh.faces.begin(), mesh.faces.end(), random);
    const double share = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    for (CompactFace& f : mesh.faces) {
      // Rotating the corners by 0 to 2 places keeps the winding; the swap below reverses it. The
      // share is drawn once per mesh, so some meshes have few reversed faces and others nearly
      // all.
      for (auto r = random() % 3; r > 0; --r) f = CompactFace{f.b, f.c, f.a};
      if (chance(share)) std::swap(f.b, f.c);
    }

    const CompactEdgeGroups edges = buildCompactEdgeGroups(mesh.faces);
    const EdgeDefectCounts sorted = countEdgeDefects(mesh);
    const EdgeDefectCounts grouped = countEdgeDefects(mesh, edges);
    EXPECT_EQ(grouped.openEdges, sorted.openEdges);
    EXPECT_EQ(grouped.nonManifoldEdges, sorted.nonManifoldEdges);
    EXPECT_EQ(grouped.triangles, sorted.triangles);

    CompactMesh reference = mesh;
    ShellClosure expected;
    const bool expectedResult = referenceAcceptClosedShells(reference, expected);
    // Each side works on its own copy, since acceptance turns faces in place.
    CompactMesh shared = mesh;
    ShellClosure closure;
    EXPECT_EQ(acceptClosedShells(shared, grouped, edges, closure), expectedResult);
    EXPECT_EQ(faceList(shared), faceList(reference));
    EXPECT_EQ(closure.closed, expected.closed);
    EXPECT_EQ(closure.openEdges, expected.openEdges);
    EXPECT_EQ(closure.nonManifoldEdges, expected.nonManifoldEdges);
    EXPECT_EQ(closure.components, expected.components);
    // Comparing the eight bytes of each double makes even a last-bit rounding difference fail.
    EXPECT_EQ(hexBytes(std::string(reinterpret_cast<const char*>(&closure.volume), 8)),
              hexBytes(std::string(reinterpret_cast<const char*>(&expected.volume), 8)));
    (expectedResult ? accepted : refused) += 1;

    // Components on the groups of the faces before a further random turn of some of them.
    CompactMesh turned = mesh;
    for (CompactFace& f : turned.faces) {
      if (chance(0.5)) std::swap(f.b, f.c);
    }
    const FaceComponents fresh = findFaceComponents(turned);
    const FaceComponents kept = findFaceComponents(turned, edges);
    EXPECT_EQ(kept.count, fresh.count);
    // The component numbers themselves must match, not just the partition of the faces.
    EXPECT_EQ(kept.componentOf, fresh.componentOf);
  }
  // Guards the test itself: if nearly all meshes were accepted or refused, the other outcome would
  // go almost unchecked.
  EXPECT_GT(accepted, 200);
  EXPECT_GT(refused, 200);
}

TEST(MeshExtents, CountsOnlyUsedPoints) {
  CompactMesh mesh = cube(2.0, Point3{1.0, 1.0, 1.0});
  // No face uses this point; counting it would stretch x and y to about 100 instead of 2.
  mesh.points.push_back(Point3{100.0, -100.0, 0.0});
  const MeshExtents e = meshExtents(mesh);
  EXPECT_EQ(e.x, 2.0);
  EXPECT_EQ(e.y, 2.0);
  EXPECT_EQ(e.z, 2.0);
  const MeshExtents none = meshExtents(CompactMesh{});
  EXPECT_EQ(none.x + none.y + none.z, 0.0);
}

TEST(CheckCandidateBounds, RefusesMovedBoundsAndEmptyVolume) {
  // The candidate is a cube of edge 10 at the origin; the input extents are set per case.
  const CompactMesh candidate = cube(10.0);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    MeshExtents input;
    double volume;
    bool passes;
    const char* reasonHex;  // expected reason as UTF-8 bytes, empty when it passes
  };
  // The call below passes 100.0 and 0.01, which allows a change of 1 per axis: 10 - 9 = 1 still
  // passes, 10 - 8.5 = 1.5 is refused as 1.50%, and 10 - 7.5 = 2.5 on z outweighs 0.5 on y and
  // gives 2.50%.
  const Case cases[] = {
      // ":경계상자 1.50%"
      {"1.5 larger",
       {8.5, 10.0, 10.0},
       1000.0,
       false,
       "3a ea b2 bd ea b3 84 ec 83 81 ec 9e 90 20 31 2e 35 30 25"},
      {"exactly at the tolerance", {9.0, 10.0, 10.0}, 1000.0, true, ""},
      {"largest change on z",
       {10.0, 9.5, 7.5},
       1000.0,
       false,
       "3a ea b2 bd ea b3 84 ec 83 81 ec 9e 90 20 32 2e 35 30 25"},
      // ":부피<=0"
      {"zero volume", {10.0, 10.0, 10.0}, 0.0, false, "3a eb b6 80 ed 94 bc 3c 3d 30"},
      {"non-finite input extents", {kInf, 10.0, 10.0}, 1000.0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellClosure closure;
    closure.closed = true;
    closure.volume = c.volume;
    // A marker text: a passing check must leave the reason as it was.
    std::string reason = "kept";
    EXPECT_EQ(checkCandidateBounds(candidate, closure, c.input, 100.0, 0.01, reason), c.passes);
    if (c.passes) {
      EXPECT_EQ(reason, "kept");
    } else if (*c.reasonHex != '\0') {
      EXPECT_EQ(hexBytes(reason), c.reasonHex);
    } else {
      // Searching backwards from position 0 can only match at the start, so this tests the prefix
      // and leaves the figure printed for an infinite change open.
      EXPECT_EQ(reason.rfind(":경계상자 ", 0), 0u) << reason;
    }
  }

  // Non-finite candidate extents fail on the bounds whatever the volume.
  CompactMesh far = candidate;
  // The moved point must be one that faces use, since unused points do not enter the extents.
  far.points[7].x = kInf;
  ShellClosure closure;
  closure.volume = 1000.0;
  std::string reason;
  EXPECT_FALSE(checkCandidateBounds(far, closure, MeshExtents{10, 10, 10}, 100.0, 0.01, reason));
  EXPECT_EQ(reason.rfind(":경계상자 ", 0), 0u) << reason;
}

}  // namespace
}  // namespace veltis
