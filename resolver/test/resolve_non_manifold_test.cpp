/*
 * Runs the repair ladder from end to end and checks both the mesh and the report it leaves behind.
 * resolveNonManifold first refuses input it can't handle, then judges the mesh as it is, and only
 * for an open or non-manifold mesh goes through the rungs until one gives an accepted result. The
 * mesh is rewritten only when the action is `repaired`; refusal, timeout, an exception and already
 * closed input must all leave its bytes alone. Clocks passed in by the tests make the timeout and
 * the exception happen at a fixed point.
 */
#include "resolver/resolve_non_manifold.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "resolver/candidate_acceptance.h"
#include "resolver/test/corpus_mesh.h"
#include "resolver/test/resolver_fixtures.h"
#include "testing/mesh_checks.h"

namespace veltis {
namespace {

using resolver_test::append;
using resolver_test::cube;
using resolver_test::hexBytes;
using resolver_test::sameBytes;
using resolver_test::withoutFace;

using Skipped = std::vector<std::string>;

// A clock that moves one millisecond per reading.
MonotonicClock ticking() {
  // The counter is shared, since a std::function may be copied and each copy must go on from the
  // same time. The first reading is 0, the second 1.
  auto now = std::make_shared<double>(0.0);
  return [now] { return (*now)++; };
}

TEST(ResolveNonManifold, LadderOutcomes) {
  // The higher index is removed first; removing face 0 first would move face 2 to index 1.
  CompactMesh twoHoles = withoutFace(withoutFace(cube(), 2), 0);
  CompactMesh litter = cube();
  CompactMesh triangle;
  // The triangle lies wholly inside the cube. The fill gives it a back face, and the flat shell of
  // two faces is then dropped: 12 + 1 + 1 - 2 = 12 triangles.
  triangle.points = {{2, 2, 2}, {6, 2, 2}, {2, 6, 2}};
  triangle.faces = {{0, 1, 2}};
  append(litter, triangle);

  struct Case {
    const char* name;
    CompactMesh mesh;
    ResolverAction action;
    const char* rung;
    Skipped skipped;
    std::uint64_t holesFilled;
    std::uint64_t smallShellsDropped;
    std::uint64_t trianglesAfter;
  };
  // The entry for the first rung carries hole counters that are all 0, because that rung only
  // judges the mesh and fills nothing. A missing triangle shows up as three open edges, so two
  // separate holes give six.
  const Case cases[] = {
      {"closed cube", cube(), ResolverAction::unchanged, "", {}, 0, 0, 12},
      {"cube minus one triangle",
       withoutFace(cube(), 0),
       ResolverAction::repaired,
       "구멍",
       {"원본:안닫힘(열린 3 비다양체 0 고리 0 메움 0 엉킴 0 미완 0 큰것 0 분할 0)"},
       1,
       0,
       12},
      {"two separate holes",
       twoHoles,
       ResolverAction::repaired,
       "구멍",
       {"원본:안닫힘(열린 6 비다양체 0 고리 0 메움 0 엉킴 0 미완 0 큰것 0 분할 0)"},
       2,
       0,
       12},
      {"loose open triangle inside a cube",
       litter,
       ResolverAction::repaired,
       "구멍",
       {"원본:안닫힘(열린 3 비다양체 0 고리 0 메움 0 엉킴 0 미완 0 큰것 0 분할 0)"},
       1,
       1,
       12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompactMesh mesh = c.mesh;
    const ResolverReport report = resolveNonManifold(mesh, RepairOptions{});
    EXPECT_EQ(report.action, c.action);
    EXPECT_EQ(report.rung, c.rung);
    EXPECT_EQ(report.skipped, c.skipped);
    EXPECT_EQ(report.holesFilled, c.holesFilled);
    // Every loop found was also filled; none was left over as failed or too large.
    EXPECT_EQ(report.holeLoops, c.holesFilled);
    EXPECT_EQ(report.smallShellsDropped, c.smallShellsDropped);
    EXPECT_EQ(report.trianglesAfter, c.trianglesAfter);
    EXPECT_EQ(report.verticesBefore, c.mesh.points.size());
    EXPECT_EQ(report.trianglesBefore, c.mesh.faces.size());
    // This holds for the cube with the loose triangle too, as components are counted after the
    // small shell is gone.
    EXPECT_EQ(report.components, 1u);
    EXPECT_NEAR(report.volume, 1000.0, 1e-9);
    EXPECT_FALSE(report.timedOut);
    if (c.action == ResolverAction::unchanged) {
      EXPECT_TRUE(report.inputAlreadyClosed);
      EXPECT_NEAR(report.inputVolume, 1000.0, 1e-9);
      EXPECT_TRUE(sameBytes(mesh, c.mesh));
    } else {
      EXPECT_FALSE(report.inputAlreadyClosed);
      // An open mesh has no volume to report, so the field keeps its zero.
      EXPECT_EQ(report.inputVolume, 0.0);
      EXPECT_EQ(report.openEdgesBefore, 3 * c.holesFilled + (c.smallShellsDropped ? 0 : 0));
      // The holes here have three sides, and one triangle closes each of them.
      EXPECT_EQ(report.holeTrianglesAdded, c.holesFilled);
      EXPECT_EQ(mesh.faces.size(), report.trianglesAfter);
      EXPECT_EQ(mesh.points.size(), report.verticesAfter);
      testing::expectClosedManifold(resolver_test::toMesh(mesh));
    }
  }
}

TEST(ResolveNonManifold, ReasonTextsAreUtf8Bytes) {
  CompactMesh mesh = withoutFace(cube(), 0);
  RepairOptions options;
  // The clock gives 0 at the start and 1 at the next reading, which is past a budget of 1e-9 ms.
  // The run ends after the first rung whatever the speed of the machine.
  options.timeBudgetMs = 1e-9;
  const ResolverReport report = resolveNonManifold(mesh, options, ticking());
  EXPECT_EQ(report.action, ResolverAction::failed);
  EXPECT_TRUE(report.timedOut);
  ASSERT_EQ(report.skipped.size(), 2u);
  // Six bytes are exactly the two syllables of the rung name, at three bytes each; another length
  // could cut a character in half.
  EXPECT_EQ(hexBytes(report.skipped[0].substr(0, 6)), "ec 9b 90 eb b3 b8");       // 원본
  EXPECT_EQ(hexBytes(report.skipped[1]), "ec 8b 9c ea b0 84 ec b4 88 ea b3 bc");  // 시간초과
  EXPECT_TRUE(sameBytes(mesh, withoutFace(cube(), 0)));
}

TEST(ResolveNonManifold, RefusesInputsItCannotHandle) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    CompactMesh mesh;
    RepairOptions options;
    bool refused;
  };
  // One coordinate is changed and the topology stays closed, so a refusal can only come from the
  // value.
  const auto withCoordinate = [](double x) {
    CompactMesh mesh = resolver_test::tetrahedron(1.0);
    mesh.points[1].x = x;
    return mesh;
  };
  // The pointer to member lets one helper set whichever double option a case is about, with the
  // others left at their defaults.
  const auto withOption = [](double RepairOptions::*field, double value) {
    RepairOptions options;
    options.*field = value;
    return options;
  };
  CompactMesh outOfRange = cube();
  outOfRange.faces[5].c = 8;
  CompactMesh noFaces = cube();
  noFaces.faces.clear();
  // A strip of n triangles has n + 2 open edges, so 4094 and 4095 triangles fall on either side of
  // the limit of 4,096. The coordinates 9e13 and 1e14 enclose the size limit in the same way, with
  // 1e14 itself already refused.
  const Case cases[] = {
      {"4,096 open edges", resolver_test::strip(4094), {}, false},
      {"4,097 open edges", resolver_test::strip(4095), {}, true},
      {"coordinate 1e300", withCoordinate(1e300), {}, true},
      {"coordinate 1e14", withCoordinate(1e14), {}, true},
      {"coordinate 9e13", withCoordinate(9e13), {}, false},
      {"coordinate NaN", withCoordinate(nan), {}, true},
      {"no faces", noFaces, {}, true},
      {"no points", CompactMesh{}, {}, true},
      {"index out of range", outOfRange, {}, true},
      {"NaN weldTolerance", cube(), withOption(&RepairOptions::weldTolerance, nan), true},
      {"negative weldTolerance", cube(), withOption(&RepairOptions::weldTolerance, -1e-5), true},
      {"NaN secondaryTolerance", cube(), withOption(&RepairOptions::secondaryTolerance, nan), true},
      {"negative secondaryTolerance", cube(),
       withOption(&RepairOptions::secondaryTolerance, -0.002), true},
      {"NaN boundsTolerance", cube(), withOption(&RepairOptions::boundsTolerance, nan), true},
      {"negative boundsTolerance", cube(), withOption(&RepairOptions::boundsTolerance, -0.01),
       true},
      {"NaN timeBudgetMs", cube(), withOption(&RepairOptions::timeBudgetMs, nan), true},
      {"negative timeBudgetMs", cube(), withOption(&RepairOptions::timeBudgetMs, -1.0), true},
      {"infinite timeBudgetMs", cube(),
       withOption(&RepairOptions::timeBudgetMs, std::numeric_limits<double>::infinity()), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompactMesh mesh = c.mesh;
    const ResolverReport r = resolveNonManifold(mesh, c.options);
    // Tested before the cases part, since the accepted ones must not change the mesh either: the
    // strip fails on every rung and the tetrahedron is closed already.
    EXPECT_TRUE(sameBytes(mesh, c.mesh));
    if (!c.refused) {
      // Accepted inputs get their edges counted (a strip never closes; the tetrahedron is closed).
      EXPECT_EQ(r.openEdgesBefore, c.mesh.faces.size() > 100 ? 4096u : 0u);
      // An accepted mesh either passes unchanged or has at least one rung that says why it failed.
      // That tells it from a refusal, where the list stays empty.
      EXPECT_TRUE(r.action == ResolverAction::unchanged || !r.skipped.empty());
      continue;
    }
    EXPECT_EQ(r.action, ResolverAction::failed);
    EXPECT_EQ(r.verticesBefore, c.mesh.points.size());
    EXPECT_EQ(r.verticesAfter, c.mesh.points.size());
    EXPECT_EQ(r.trianglesBefore, c.mesh.faces.size());
    EXPECT_EQ(r.trianglesAfter, c.mesh.faces.size());
    // The counters are unsigned, so a sum of 0 stands for a 0 in each of them. A refused input is
    // not even measured.
    EXPECT_EQ(r.nonManifoldEdgesBefore + r.openEdgesBefore + r.nonManifoldEdgesWelded +
                  r.openEdgesWelded + r.components + r.holeLoops + r.openedVertices,
              0u);
    EXPECT_EQ(r.volume, 0.0);
    EXPECT_FALSE(r.inputAlreadyClosed);
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(r.skipped.empty());
    EXPECT_TRUE(r.rung.empty());
  }
}

TEST(ResolveNonManifold, TimeOutAndExceptionsLeaveTheMeshUntouched) {
  const CompactMesh open = withoutFace(cube(), 0);
  const std::string rung0 =
      "원본:안닫힘(열린 3 비다양체 0 고리 0 메움 0 엉킴 0 미완 0 큰것 0 분할 0)";

  // The deadline is past after rung 0: the ladder stops there.
  CompactMesh mesh = open;
  RepairOptions options;
  options.timeBudgetMs = 1e-9;
  ResolverReport report = resolveNonManifold(mesh, options, ticking());
  EXPECT_EQ(report.skipped, (Skipped{rung0, "시간초과"}));
  EXPECT_TRUE(report.timedOut);
  EXPECT_EQ(report.action, ResolverAction::failed);
  // What was measured before the stop stays in the report, although the call failed.
  EXPECT_EQ(report.openEdgesBefore, 3u);
  EXPECT_EQ(report.openEdgesWelded, 3u);
  EXPECT_TRUE(sameBytes(mesh, open));

  // An exception after rung 0 (here from the clock) fails the call with what the report held.
  int readings = 0;
  // The first reading is the start time and the second comes after the first rung, so the
  // exception strikes once the report already holds an entry.
  const MonotonicClock failing = [&readings]() -> double {
    if (++readings == 2) throw std::runtime_error("clock failed");
    return 0.0;
  };
  // The exception must not reach the caller; it turns into a failed action, and no timeout entry
  // is added.
  report = resolveNonManifold(mesh, RepairOptions{}, failing);
  EXPECT_EQ(report.action, ResolverAction::failed);
  EXPECT_EQ(report.skipped, (Skipped{rung0}));
  EXPECT_FALSE(report.timedOut);
  EXPECT_TRUE(sameBytes(mesh, open));
}

TEST(ResolveNonManifold, ClosedInputIsJudgedOnACopy) {
  // Duplicate vertices weld away and the shell is wound inward: still unchanged, mesh as given.
  CompactMesh doubled = resolver_test::inverted(cube());
  doubled.points.push_back(doubled.points[0]);
  // Only one corner moves to the copy. The two edges of face 0 at that corner lose their partners,
  // which leaves four open edges until the weld joins points 0 and 8.
  doubled.faces[0].a = 8;
  CompactMesh mesh = doubled;
  const ResolverReport report = resolveNonManifold(mesh, RepairOptions{});
  EXPECT_EQ(report.action, ResolverAction::unchanged);
  EXPECT_TRUE(report.inputAlreadyClosed);
  EXPECT_EQ(report.openEdgesBefore, 4u);  // the copy's two edges and the two it left
  EXPECT_EQ(report.openEdgesWelded, 0u);
  // Positive although the shell is wound inward, because the copy is oriented before its volume is
  // taken.
  EXPECT_NEAR(report.volume, 1000.0, 1e-9);
  EXPECT_TRUE(sameBytes(mesh, doubled));
}

// The form handed on for an input passed unchanged is what the fan split and the gate would
// build for that input: its own edge groups and its orientation; an input the weld changes, or
// one the ladder works on, hands nothing on.
TEST(ResolveNonManifold, TheInputFormIsTheInputsOwn) {
  // A cube with a cavity: the inner shell is wound the other way round. The inner faces start at
  // index 12, so the two swaps turn one face in each shell.
  CompactMesh partlyTurned = cube();
  append(partlyTurned, resolver_test::inverted(cube(4.0, {3, 3, 3})));
  std::swap(partlyTurned.faces[1].b, partlyTurned.faces[1].c);
  std::swap(partlyTurned.faces[14].b, partlyTurned.faces[14].c);
  CompactMesh doubled = cube();
  doubled.points.push_back(doubled.points[0]);
  doubled.faces[0].a = 8;
  struct Case {
    const char* name;
    CompactMesh input;
    // Whether the call is expected to fill in `form`.
    bool handed;
  };
  const Case cases[] = {
      {"cube", cube(), true},
      {"inside-out cube", resolver_test::inverted(cube()), true},
      {"nested, partly turned", partlyTurned, true},
      {"touching at an edge", resolver_test::cubesSharingAnEdge(), false},
      {"a point the weld joins", doubled, false},
      {"open", withoutFace(cube(), 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompactMesh mesh = c.input;
    CompactWithEdges form;
    (void)resolveNonManifold(mesh, RepairOptions{}, MonotonicClock(steadyClockMs), &form);
    // Holds for all cases: even when a form is handed on, it has edge groups and oriented faces
    // but no mesh of its own.
    EXPECT_FALSE(form.held);
    EXPECT_TRUE(form.mesh.faces.empty());
    EXPECT_EQ(form.oriented, c.handed);
    EXPECT_EQ(!form.edges.groupStart.empty(), c.handed);
    if (!c.handed) continue;
    // Built from the faces as given, before any are turned, since the orientation step below takes
    // these groups along with the mesh.
    const CompactEdgeGroups groups = buildCompactEdgeGroups(c.input.faces);
    EXPECT_EQ(form.edges.halfEdges, groups.halfEdges);
    EXPECT_EQ(form.edges.groupStart, groups.groupStart);
    EXPECT_EQ(form.edges.groupOf, groups.groupOf);
    CompactMesh oriented = c.input;
    const OrientationOutcome outcome = orientAndTestOrientedManifold(oriented, groups);
    EXPECT_EQ(form.orientation.consistent, outcome.consistent);
    EXPECT_EQ(form.orientation.orientedManifold, outcome.orientedManifold);
    // faceList takes a mesh, so the bare faces are wrapped in one without points.
    EXPECT_EQ(resolver_test::faceList(CompactMesh{{}, form.orientedFaces}),
              resolver_test::faceList(oriented));
  }
}

TEST(ResolveNonManifold, ReportMovesItsTexts) {
  ResolverReport report;
  report.rung = "구멍";
  report.skipped = {"원본:안닫힘(열린 0 비다양체 1)"};
  report.holesFilled = 3;
  // The standard leaves a moved-from string in an unspecified state, and a text this short may be
  // held inside the string object itself. That the source ends up empty is therefore a property of
  // the report type, which this test pins down.
  ResolverReport moved = std::move(report);
  EXPECT_EQ(moved.rung, "구멍");
  EXPECT_EQ(moved.skipped.size(), 1u);
  EXPECT_EQ(moved.holesFilled, 3u);
  EXPECT_TRUE(report.rung.empty());     // NOLINT(bugprone-use-after-move): the promise tested
  EXPECT_TRUE(report.skipped.empty());  // NOLINT(bugprone-use-after-move)
}

TEST(ResolveNonManifold, CorpusFilesWithRealFaults) {
  const std::filesystem::path corpus = resolver_test::corpusDirectory();
  // Without the folder the test is skipped and not failed, so the suite also runs where the corpus
  // is absent.
  if (corpus.empty()) GTEST_SKIP() << "corpus folder ../shared/corpus not found";
  struct Case {
    const char* file;
    ResolverAction action;
    const char* rung;
    std::uint64_t components;
  };
  const Case cases[] = {
      {"admesh_hourglass_fill-holes-bad.stl", ResolverAction::repaired, "구멍", 1},
      {"openscad_cubes-touching.stl", ResolverAction::repaired, "병합", 2},
      // Two closed blocks, six faces wound against their neighbours: no rung runs, and the
      // oriented copy is accepted as two shells.
      {"trimesh_multibody.stl", ResolverAction::unchanged, "", 2},
      // Every loose triangle gets its back face; the sum of the 100 cancelling pairs leaves a
      // rounding residue above 0, so the volume test lets the sheets through.
      {"trimesh_soup.stl", ResolverAction::repaired, "구멍", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CompactMesh input;
    // Has to stop here on failure, as an unread file would leave an empty mesh for the checks
    // below.
    ASSERT_TRUE(resolver_test::readCorpusStl(corpus / c.file, input));
    CompactMesh mesh = input;
    const ResolverReport report = resolveNonManifold(mesh, RepairOptions{});
    EXPECT_EQ(report.action, c.action);
    EXPECT_EQ(report.rung, c.rung);
    EXPECT_EQ(report.components, c.components);
    if (report.action == ResolverAction::repaired) {
      testing::expectClosedManifold(resolver_test::toMesh(mesh));
      EXPECT_GT(report.volume, 0.0);
    } else {
      EXPECT_TRUE(sameBytes(mesh, input));
    }
  }
}

}  // namespace
}  // namespace veltis
