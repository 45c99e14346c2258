/*
 * Checks the candidate pair test and the self and cross traversals against results known by hand
 * or computed in a simpler way. Small meshes pin the budgets, the witness and the contact flags to
 * exact values, while folded spheres are compared with a brute-force count and with a plain tree
 * walk. The traversals choose between a sweep and a tree, and the tests force the tree by raising
 * the plan's candidate count to its maximum or by passing no remaining candidates to the cross
 * traversal. Each run gets its own record and budget, because both accumulate.
 */
#include "topology/candidate_pairs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "testing/mesh_fixtures.h"
#include "topology/containment_search.h"
#include "topology/test/containment_test_meshes.h"
#include "topology/triangle_pair_kernel.h"

namespace veltis {
namespace {

using containment_test::noisySphere;
using containment_test::topologyOf;

// Entry f is the box of mesh face f; the traversals look boxes up by face number, so the order
// must not change.
std::vector<Box> boxesOf(const Mesh& mesh) {
  std::vector<Box> boxes;
  for (const Face& f : mesh.faces) {
    boxes.push_back(triangleBox(mesh.points[f.a], mesh.points[f.b], mesh.points[f.c]));
  }
  return boxes;
}

// Fills only the fields that the plan and the self traversal are given to work with here;
// everything else, including the closed flag, keeps its default.
ShellComponent shellOf(std::vector<std::uint32_t> faces) {
  ShellComponent shell;
  shell.valid = 1;
  shell.faceCount = static_cast<std::uint32_t>(faces.size());
  shell.faces = std::move(faces);
  return shell;
}

// Face 0: A in z = 0; 1: B crossing A; 2: A lifted by 5; 3: D sharing only A's corner 0, in A's
// plane.
Mesh pairMesh() {
  Mesh mesh;
  // B cuts the plane z = 0 from (1, 1, 0) to (1.5, 1.5, 0). Both points have x + y below 4, so the
  // cut lies strictly inside A and the verdict does not hang on a border case.
  mesh.points = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {1, 1, -1}, {1, 1, 1}, {2, 2, 1},
                 {0, 0, 5}, {4, 0, 5}, {0, 4, 5}, {-4, 0, 0}, {0, -4, 0}};
  mesh.faces = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {0, 9, 10}};
  return mesh;
}

// The budget is 1,000,000 inspections, and each case starts just below or exactly at it. A pair
// settled by a cheaper test must still pass at the limit and leave the count alone; only a pair
// that needs the full test is refused.
TEST(CandidatePairsTest, TestTrianglePairCountsOnlyFullTestsAgainstTheGeometryBudget) {
  const Mesh mesh = pairMesh();
  struct Case {
    const char* name;
    std::uint32_t preset;
    std::uint32_t first, second;
    bool checkShared;
    bool done;
    int verdict;
    std::uint32_t inspectionsAfter;
    std::uint8_t exceeded;
  };
  // The last two cases use the same faces, 0 and 3. With the shared-vertex test allowed the pair
  // is settled without an inspection; without it the full test is needed and the spent budget
  // refuses it.
  const Case cases[] = {
      {"last full test", 999999, 0, 1, false, true, kTrianglesIntersect, 1000000, 0},
      {"full test refused", 1000000, 0, 1, false, false, 0, 1000000, 1},
      {"separated pair passes", 1000000, 0, 2, false, true, kTrianglesDisjoint, 1000000, 0},
      {"shared vertex passes", 1000000, 0, 3, true, true, kTrianglesDisjoint, 1000000, 0},
      {"cross pair never takes the shared test", 1000000, 0, 3, false, false, 0, 1000000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StrictShellContainment record;
    record.geometryInspections = c.preset;
    const TrianglePairCheck check = mesh.testTrianglePair(c.first, c.second, c.checkShared, record);
    EXPECT_EQ(check.done, c.done);
    // A refused pair has no verdict, so the 0 in those rows is only a filler and is not compared.
    if (c.done) {
      EXPECT_EQ(check.verdict, c.verdict);
    }
    EXPECT_EQ(record.geometryInspections, c.inspectionsAfter);
    EXPECT_EQ(record.geometryBudgetExceeded, c.exceeded);
  }
}

// Faces 0 and 2 lie at z = 0 and z = 5, so their boxes never overlap. This separates the candidate
// count, which must rise anyway, from the inspection count, which must stay at 0.
TEST(CandidatePairsTest, CheckCandidatePairCountsBeforeTheBoxTestAndRefusesAtTheBudget) {
  const Mesh mesh = pairMesh();
  const std::vector<Box> boxes = boxesOf(mesh);
  ContainmentCandidate candidate{0, 2, ContainmentWitnessKind::selfPair, 0, 0};

  StrictShellContainment record;
  // One candidate is left: the first call takes the count from 4 to 5, and the second is refused
  // before it counts, so 5 stays.
  record.candidateBudget = 5;
  record.candidatePairs = 4;
  TrianglePairCheck check = checkCandidatePair(mesh, boxes, candidate, record);
  EXPECT_TRUE(check.done);
  EXPECT_EQ(check.verdict, kTrianglesDisjoint);
  EXPECT_EQ(record.candidatePairs, 5u);  // counted although the boxes are apart
  EXPECT_EQ(record.geometryInspections, 0u);

  check = checkCandidatePair(mesh, boxes, candidate, record);
  EXPECT_FALSE(check.done);
  EXPECT_EQ(record.candidatePairs, 5u);
  EXPECT_EQ(record.candidateBudgetExceeded, 1u);
}

TEST(CandidatePairsTest, FirstHitBecomesTheWitnessAndIsNeverReplaced) {
  // Faces 0 (9, 4, 0) and 1 (4, 9, 1) fold onto each other across their shared edge 4-9;
  // faces 2 and 3 cross without sharing a vertex.
  Mesh mesh;
  // Points not set below stay at the origin and belong to no face. The gaps allow vertex numbers
  // such as 4 and 9, which face 0 lists in descending order although the witness must report them
  // ascending.
  mesh.points.assign(16, Point3{});
  mesh.points[0] = {0, 0, 0};
  mesh.points[4] = {1, 0, 0};
  mesh.points[9] = {0, 1, 0};
  // Lies in the plane of face 0 and, with x + y = 0.4, on the same side of the edge x + y = 1 as
  // the origin. The two faces therefore overlap beyond the edge they share.
  mesh.points[1] = {0.2, 0.2, 0};
  mesh.points[10] = {10, 0, 0};
  mesh.points[11] = {14, 0, 0};
  mesh.points[12] = {10, 4, 0};
  mesh.points[13] = {11, 1, -1};
  mesh.points[14] = {11, 1, 1};
  mesh.points[15] = {12, 2, 1};
  mesh.faces = {{9, 4, 0}, {4, 9, 1}, {10, 11, 12}, {13, 14, 15}};
  const std::vector<Box> boxes = boxesOf(mesh);

  StrictShellContainment record;
  record.candidateBudget = 100;
  const TrianglePairCheck folded =
      checkCandidatePair(mesh, boxes, {0, 1, ContainmentWitnessKind::selfPair, 3, 3}, record);
  ASSERT_TRUE(folded.done);
  // Either an intersecting or an ambiguous verdict creates a witness, so the test accepts both and
  // ties the witness's flag to the one it got.
  ASSERT_NE(folded.verdict, kTrianglesDisjoint);
  const TrianglePairCheck crossing =
      checkCandidatePair(mesh, boxes, {2, 3, ContainmentWitnessKind::crossPair, 5, 7}, record);
  // The components 5 and 7 and the faces 2 and 3 all differ from the first hit, so any overwritten
  // field would show below.
  ASSERT_TRUE(crossing.done);
  EXPECT_EQ(crossing.verdict, kTrianglesIntersect);

  const ContainmentWitness& w = record.witness;
  EXPECT_EQ(w.kind, ContainmentWitnessKind::selfPair);
  EXPECT_EQ(w.ambiguous, folded.verdict == kTrianglesAmbiguous ? 1u : 0u);
  EXPECT_EQ(w.firstComponent, 3u);
  EXPECT_EQ(w.secondComponent, 3u);
  EXPECT_EQ(w.firstFace, 0u);
  EXPECT_EQ(w.secondFace, 1u);
  EXPECT_FALSE(w.vertex.has_value());
  EXPECT_EQ(w.sharedVertexIndices, (std::vector<std::uint32_t>{4, 9}));
  // Only the self pair is counted; the cross pair changes neither count.
  EXPECT_EQ(record.pairCount + record.ambiguousPairCount, 1u);
  // Both pairs cost a candidate, although only the self pair entered a pair count.
  EXPECT_EQ(record.candidatePairs, 2u);
}

// Face 1 crosses face 0 and starts further down x, so the sweep meets it first.
Mesh crossingPairMesh() {
  Mesh mesh;
  // The smallest x is 0 for face 0 and -1 for face 1. The edge from point 3 to point 5 passes z =
  // 0 at (0.5, 1.5, 0), inside face 0.
  mesh.points = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {-1, 1, -1}, {-1, 1, 1}, {2, 2, 1}};
  mesh.faces = {{0, 1, 2}, {3, 4, 5}};
  return mesh;
}

// The witness keeps the order in which the search presents a pair: the sweep puts the face that
// starts first along x in front, the tree the lower face number. Changing either order changes the
// reported witness, though not the count.
TEST(CandidatePairsTest, SelfWitnessFollowsTheSearchOrderOfEachMode) {
  const Mesh mesh = crossingPairMesh();
  const std::vector<Box> boxes = boxesOf(mesh);
  const ShellComponent shell = shellOf({0, 1});
  SweepAxisPlan plan = SweepAxisPlan::buildSelf(shell, boxes);
  struct Case {
    const char* name;
    bool forceBvh;
    std::uint32_t first, second;
  };
  for (const Case& c : {Case{"sweep", false, 1, 0}, Case{"bvh", true, 0, 1}}) {
    SCOPED_TRACE(c.name);
    SweepAxisPlan used = plan;
    // More candidates than any budget can cover, so the traversal gives up the sweep and takes the
    // tree.
    if (c.forceBvh) used.candidateCount = std::numeric_limits<std::uint64_t>::max();
    StrictShellContainment record;
    record.candidateBudget = 1000;
    // The values are the limit, the node checks, the leaf checks and the exceeded flag.
    TraversalBudget budget{1000, 0, 0, 0};
    EXPECT_TRUE(traverseComponentSelf(2, shell, boxes, used, budget, mesh, record));
    EXPECT_EQ(record.pairCount, 1u);
    EXPECT_EQ(record.witness.kind, ContainmentWitnessKind::selfPair);
    EXPECT_EQ(record.witness.firstComponent, 2u);
    EXPECT_EQ(record.witness.firstFace, c.first);
    EXPECT_EQ(record.witness.secondFace, c.second);
    // Node checks happen only in the tree, which makes them proof of the mode that ran.
    EXPECT_EQ(budget.nodeChecks > 0, c.forceBvh);
  }
}

// Two budgets can stop a tree traversal, and each must raise its own flag: the traversal limit on
// node and leaf checks together, and the candidate budget in the record.
TEST(CandidatePairsTest, BudgetsStopTraversalsWithTheirFlag) {
  const Mesh sphere = noisySphere(10, 16, 10.0, 0.0, 1);
  const MeshTopology topology = topologyOf(sphere);
  ASSERT_EQ(topology.components.size(), 1u);
  const ShellComponent& shell = topology.components[0];
  const std::vector<Box> boxes = boxesOf(sphere);
  const SweepAxisPlan plan = SweepAxisPlan::buildSelf(shell, boxes);
  // Makes sure that the candidate budget of 3 used further down really lies below the plan's
  // count.
  ASSERT_GT(plan.candidateCount, 10u);

  // A traversal that made 6 node and 4 leaf checks stops before the next node pair.
  {
    SweepAxisPlan bvhPlan = plan;
    bvhPlan.candidateCount = std::numeric_limits<std::uint64_t>::max();
    StrictShellContainment record;
    record.candidateBudget = 1000000;
    // 6 + 4 already equals the limit of 10, so the walk must stop without another check and
    // without a candidate.
    TraversalBudget budget{10, 6, 4, 0};
    EXPECT_FALSE(traverseComponentSelf(0, shell, boxes, bvhPlan, budget, sphere, record));
    EXPECT_EQ(budget.exceeded, 1u);
    EXPECT_EQ(budget.nodeChecks, 6u);
    EXPECT_EQ(budget.leafChecks, 4u);
    EXPECT_EQ(record.candidatePairs, 0u);
  }
  // From zero counts the same limit runs out inside the walk, exactly at 10.
  {
    SweepAxisPlan bvhPlan = plan;
    bvhPlan.candidateCount = std::numeric_limits<std::uint64_t>::max();
    StrictShellContainment record;
    record.candidateBudget = 1000000;
    TraversalBudget budget{10, 0, 0, 0};
    EXPECT_FALSE(traverseComponentSelf(0, shell, boxes, bvhPlan, budget, sphere, record));
    EXPECT_EQ(budget.exceeded, 1u);
    EXPECT_EQ(budget.nodeChecks + budget.leafChecks, 10u);
  }
  // A candidate budget below the plan's count forces the tree, whose candidates then run out.
  {
    StrictShellContainment record;
    record.candidateBudget = 3;
    TraversalBudget budget{1000000, 0, 0, 0};
    EXPECT_FALSE(traverseComponentSelf(0, shell, boxes, plan, budget, sphere, record));
    EXPECT_GT(budget.nodeChecks, 0u);
    // The traversal limit was far from reached; the fourth candidate was refused by the record, so
    // only the record's flag is set.
    EXPECT_EQ(budget.exceeded, 0u);
    EXPECT_EQ(record.candidatePairs, 3u);
    EXPECT_EQ(record.candidateBudgetExceeded, 1u);
  }
}

// The reference counts for one shell; pairs whose boxes are apart appear in none of them.
struct BruteForce {
  std::uint64_t overlapping = 0;
  std::uint32_t intersecting = 0;
  std::uint32_t ambiguous = 0;
};

// Tries each unordered pair of the shell's faces once, with the same shared-vertex handling as a
// self traversal. The scratch record only serves the call, and its counts are not compared.
BruteForce bruteForceSelf(const Mesh& mesh, const ShellComponent& shell,
                          const std::vector<Box>& boxes) {
  BruteForce result;
  StrictShellContainment scratch;
  for (std::size_t i = 0; i < shell.faces.size(); ++i) {
    for (std::size_t j = i + 1; j < shell.faces.size(); ++j) {
      if (!boxesOverlap(boxes[shell.faces[i]], boxes[shell.faces[j]])) continue;
      ++result.overlapping;
      const int verdict =
          mesh.testTrianglePair(shell.faces[i], shell.faces[j], true, scratch).verdict;
      if (verdict == kTrianglesIntersect) ++result.intersecting;
      if (verdict == kTrianglesAmbiguous) ++result.ambiguous;
    }
  }
  return result;
}

// Both modes must find what brute force finds, but they may spend different numbers of candidates
// and name different witnesses. Counts are therefore compared with the truth, and a witness is
// only required to be a real hit.
TEST(CandidatePairsTest, SweepAndBvhModesFindTheSameSelfPairs) {
  std::vector<Mesh> meshes = {testing::cubeMesh(), testing::nestedCubeMesh(), testing::ringMesh()};
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    meshes.push_back(noisySphere(8 + seed, 10 + seed, 20.0, 0.35, seed));
  }
  std::uint32_t intersectingSeen = 0;
  for (std::size_t m = 0; m < meshes.size(); ++m) {
    const Mesh& mesh = meshes[m];
    const MeshTopology topology = topologyOf(mesh);
    const std::vector<Box> boxes = boxesOf(mesh);
    for (std::size_t c = 0; c < topology.components.size(); ++c) {
      SCOPED_TRACE("mesh " + std::to_string(m) + " component " + std::to_string(c));
      const ShellComponent& shell = topology.components[c];
      const BruteForce truth = bruteForceSelf(mesh, shell, boxes);
      const SweepAxisPlan plan = SweepAxisPlan::buildSelf(shell, boxes);
      SweepAxisPlan bvhPlan = plan;
      bvhPlan.candidateCount = std::numeric_limits<std::uint64_t>::max();

      StrictShellContainment sweep;
      // Budgets far above the need, so that neither mode is cut short and the counts are complete.
      sweep.candidateBudget = 100000000;
      TraversalBudget sweepBudget{100000000, 0, 0, 0};
      ASSERT_TRUE(traverseComponentSelf(c, shell, boxes, plan, sweepBudget, mesh, sweep));
      StrictShellContainment bvh;
      bvh.candidateBudget = 100000000;
      TraversalBudget bvhBudget{100000000, 0, 0, 0};
      ASSERT_TRUE(traverseComponentSelf(c, shell, boxes, bvhPlan, bvhBudget, mesh, bvh));

      // The sweep spends a candidate on each pair its plan lists, including pairs whose boxes turn
      // out to be apart. The tree tests the boxes first, so its candidates equal the overlapping
      // pairs.
      EXPECT_EQ(sweep.candidatePairs, plan.candidateCount);
      EXPECT_EQ(sweepBudget.nodeChecks, 0u);
      EXPECT_EQ(bvh.candidatePairs, truth.overlapping);
      EXPECT_EQ(sweep.pairCount, truth.intersecting);
      EXPECT_EQ(bvh.pairCount, truth.intersecting);
      EXPECT_EQ(sweep.ambiguousPairCount, truth.ambiguous);
      EXPECT_EQ(bvh.ambiguousPairCount, truth.ambiguous);
      for (const StrictShellContainment* record : {&sweep, &bvh}) {
        const ContainmentWitness& w = record->witness;
        if (truth.intersecting + truth.ambiguous == 0) {
          EXPECT_EQ(w.kind, ContainmentWitnessKind::none);
          continue;
        }
        ASSERT_EQ(w.kind, ContainmentWitnessKind::selfPair);
        StrictShellContainment scratch;
        // Runs the pair test again on the reported faces, which holds for either mode whatever
        // pair it met first.
        EXPECT_NE(mesh.testTrianglePair(*w.firstFace, *w.secondFace, true, scratch).verdict,
                  kTrianglesDisjoint);
      }
      intersectingSeen += truth.intersecting;
    }
  }
  EXPECT_GT(intersectingSeen, 0u);  // the noisy spheres do fold through themselves
}

// Contact is harmless to the proof only where the shells meet on a plane that bounds both. The
// stacked boxes share the plane z = 1, the crossing ones push a corner into each other, and the
// inner box touches nothing although the shell boxes overlap.
TEST(CandidatePairsTest, CrossTraversalTellsBoundingPlaneContactFromCrossing) {
  struct Case {
    const char* name;
    Point3 lo, hi;
    std::uint8_t contact, unproven;
  };
  const Case cases[] = {
      {"stacked", {0, 0, 1}, {1, 1, 2}, 1, 0},
      {"crossing", {0.5, 0.5, 0.5}, {1.5, 1.5, 1.5}, 1, 1},
      {"apart inside the box", {0.25, 0.25, 0.25}, {0.75, 0.75, 0.75}, 0, 0},
  };
  for (const Case& c : cases) {
    for (const bool forceBvh : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (forceBvh ? " bvh" : " sweep"));
      Mesh mesh = testing::boxMesh({0, 0, 0}, {1, 1, 1});
      testing::appendMesh(mesh, testing::boxMesh(c.lo, c.hi));
      const MeshTopology topology = topologyOf(mesh);
      ASSERT_EQ(topology.components.size(), 2u);
      const std::vector<Box> boxes = boxesOf(mesh);
      Box first;
      Box second;
      // Each box mesh has 12 triangles, and the appended one follows, so faces 0 to 11 belong to
      // the first shell and 12 to 23 to the second.
      for (std::uint32_t f = 0; f < 12; ++f) {
        for (int a = 0; a < 3; ++a) {
          first.min[a] = std::min(first.min[a], boxes[f].min[a]);
          first.max[a] = std::max(first.max[a], boxes[f].max[a]);
          second.min[a] = std::min(second.min[a], boxes[f + 12].min[a]);
          second.max[a] = std::max(second.max[a], boxes[f + 12].max[a]);
        }
      }
      const SweepAxisPlan plan =
          SweepAxisPlan::buildCross(topology.components[0], topology.components[1], boxes);
      StrictShellContainment record;
      record.candidateBudget = 100000;
      TraversalBudget budget{100000, 0, 0, 0};
      ContactFlags flags;
      EXPECT_TRUE(traverseComponentPair(0, topology.components[0], 1, topology.components[1], boxes,
                                        plan, forceBvh ? 0 : 100000, flags, first, second, budget,
                                        mesh, record));
      EXPECT_EQ(flags.contact, c.contact);
      EXPECT_EQ(flags.unprovenContact, c.unproven);
      // Contact between shells shows in the flags and the witness only; the pair count is kept for
      // pairs within one shell.
      EXPECT_EQ(record.pairCount, 0u);
      EXPECT_EQ(record.witness.kind,
                c.contact ? ContainmentWitnessKind::crossPair : ContainmentWitnessKind::none);
      if (c.contact != 0) {
        // The first face must come from the first shell, in both modes and whichever face the
        // search met first.
        EXPECT_LT(*record.witness.firstFace, 12u);
        EXPECT_GE(*record.witness.secondFace, 12u);
        EXPECT_EQ(record.witness.secondComponent, 1u);
      }
      if (!forceBvh) {
        EXPECT_EQ(record.candidatePairs, plan.candidateCount);
      }
    }
  }
}

// The dual-tree walk written plainly: before each node pair and each face pair of two leaves the
// limit test, then its count; faces of two leaves whose boxes overlap go to `check`.
template <typename Check>
bool plainWalk(const ContainmentBvh& treeA, const ContainmentBvh& treeB, bool self,
               TraversalBudget& budget, const std::vector<Box>& boxes, Check check) {
  // Tested before a check is counted, so the counts can reach the limit but not pass it. The sum
  // is taken in 64 bits because two 32-bit counts could wrap.
  auto limitReached = [&] {
    if (static_cast<std::uint64_t>(budget.nodeChecks) + budget.leafChecks >= budget.limit) {
      budget.exceeded = 1;
      return true;
    }
    return false;
  };
  // Returns whether the walk may go on. A pair with separate boxes costs a leaf check but never
  // reaches `check`.
  auto visit = [&](std::uint32_t fa, std::uint32_t fb) {
    if (limitReached()) return false;
    ++budget.leafChecks;
    return !boxesOverlap(boxes[fa], boxes[fb]) || check(fa, fb);
  };
  const auto leaf = [](const ContainmentBvhNode& n) { return n.left == kContainmentBvhNoChild; };
  // The stack hands back the last entry first, so children are pushed in reverse of the order in
  // which they are to be visited.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stack = {{0, 0}};
  while (!stack.empty()) {
    if (limitReached()) return false;
    ++budget.nodeChecks;
    const auto [a, b] = stack.back();
    stack.pop_back();
    const ContainmentBvhNode& na = treeA.nodes[a];
    const ContainmentBvhNode& nb = treeB.nodes[b];
    if (!boxesOverlap(na.bounds, nb.bounds)) continue;
    if (self && a == b) {
      if (leaf(na)) {
        for (std::uint64_t i = na.begin; i < na.end; ++i) {
          // Starting at i + 1 leaves out a face paired with itself and the mirrored pairs: a leaf
          // of 4 faces gives 6 visits.
          for (std::uint64_t j = i + 1; j < na.end; ++j) {
            if (!visit(treeA.order[i], treeA.order[j])) return false;
          }
        }
      } else {
        // Popped as left-left, left-right, right-right. Right-left is left out, since it would
        // repeat the pairs of left-right.
        stack.push_back({na.right, na.right});
        stack.push_back({na.left, na.right});
        stack.push_back({na.left, na.left});
      }
    } else if (leaf(na) && leaf(nb)) {
      for (std::uint64_t i = na.begin; i < na.end; ++i) {
        for (std::uint64_t j = nb.begin; j < nb.end; ++j) {
          if (!visit(treeA.order[i], treeB.order[j])) return false;
        }
      }
    } else if (leaf(nb) || na.end - na.begin >= nb.end - nb.begin) {
      // Splits the first node when the second is a leaf or holds no more faces: 8 against 5 splits
      // the first, 5 against 8 the second. The order of visits, and so the witness, depends on
      // this rule.
      stack.push_back({na.right, b});
      stack.push_back({na.left, b});
    } else {
      stack.push_back({a, nb.right});
      stack.push_back({a, nb.left});
    }
  }
  return true;
}

// A walk that stops one pair early or late shows in the counts, and one that visits pairs in
// another order shows in the witness.
void expectSameRecord(const StrictShellContainment& got, const StrictShellContainment& want) {
  EXPECT_EQ(got.candidatePairs, want.candidatePairs);
  EXPECT_EQ(got.candidateBudgetExceeded, want.candidateBudgetExceeded);
  EXPECT_EQ(got.geometryInspections, want.geometryInspections);
  EXPECT_EQ(got.pairCount, want.pairCount);
  EXPECT_EQ(got.ambiguousPairCount, want.ambiguousPairCount);
  EXPECT_EQ(got.witness.kind, want.witness.kind);
  EXPECT_EQ(got.witness.ambiguous, want.witness.ambiguous);
  EXPECT_EQ(got.witness.firstFace, want.witness.firstFace);
  EXPECT_EQ(got.witness.secondFace, want.witness.secondFace);
  EXPECT_EQ(got.witness.sharedVertexIndices, want.witness.sharedVertexIndices);
}

// The return value is compared too, since a walk may also stop because of the candidate budget,
// which leaves the exceeded flag at 0.
void expectSameBudget(bool got, const TraversalBudget& gotBudget, bool want,
                      const TraversalBudget& wantBudget) {
  EXPECT_EQ(got, want);
  EXPECT_EQ(gotBudget.nodeChecks, wantBudget.nodeChecks);
  EXPECT_EQ(gotBudget.leafChecks, wantBudget.leafChecks);
  EXPECT_EQ(gotBudget.exceeded, wantBudget.exceeded);
}

// Folded spheres, alone and two of them through each other; in the second set one box has a NaN
// bound, which overlaps every box in the face box test.
std::vector<Mesh> foldedMeshes() {
  std::vector<Mesh> meshes;
  for (std::uint32_t seed = 1; seed <= 2; ++seed) {
    Mesh mesh = noisySphere(5 + seed, 6 + seed, 20.0, 0.4, seed);
    Mesh other = noisySphere(6, 7, 18.0, 0.3, seed + 10);
    for (Point3& p : other.points) p.x += 12.0;
    testing::appendMesh(mesh, other);
    meshes.push_back(mesh);
  }
  return meshes;
}

// Every limit over the first 300 checks and the last 40, every seventh one between.
std::uint64_t nextLimit(std::uint64_t limit, std::uint64_t start, std::uint64_t checks) {
  // Measured from the start count, not from 0. With 1000 checks the offsets go 0, 1, ... 300, then
  // 307, 314, ... 958, 965, and from there one by one, so the stop at the very end is not stepped
  // over.
  const std::uint64_t k = limit - start;
  return limit + (k < 300 || k + 40 > checks ? 1 : 7);
}

// Compares the tree traversals with plainWalk under many limits. At each stop the counts, flags
// and witness must match exactly, so a faster walk may not change the order of visits or the
// moment a budget is tested.
TEST(CandidatePairsTest, TreeWalksStopAndRecordAsThePlainWalkAtEveryLimit) {
  const std::vector<Mesh> meshes = foldedMeshes();
  // The second half of the rounds repeats the same meshes with the NaN bound: of four rounds, 2
  // and 3 have it.
  for (std::size_t m = 0; m < meshes.size() * 2; ++m) {
    const Mesh& mesh = meshes[m % meshes.size()];
    const MeshTopology topology = topologyOf(mesh);
    ASSERT_EQ(topology.components.size(), 2u);
    const ShellComponent& first = topology.components[0];
    const ShellComponent& second = topology.components[1];
    std::vector<Box> boxes = boxesOf(mesh);
    // Set before the plans and trees are built, so the traversal and the plain walk see the same
    // bound.
    if (m >= meshes.size()) boxes[first.faces[first.faces.size() / 2]].max[1] = std::nan("");
    const SweepAxisPlan selfPlan = SweepAxisPlan::buildSelf(first, boxes);
    const SweepAxisPlan crossPlan = SweepAxisPlan::buildCross(first, second, boxes);
    const ContainmentBvh selfTree = ContainmentBvh::build(first, boxes);
    const ContainmentBvh treeFirst = ContainmentBvh::build(first, boxes);
    const ContainmentBvh treeSecond = ContainmentBvh::build(second, boxes);
    Box firstBox;
    Box secondBox;
    firstBox.max[0] = 1;  // only the contact flags read them; any two boxes serve
    secondBox.min[0] = 2;

    // The walk's length, so the limits below cover every stop and the complete run.
    std::uint64_t selfChecks = 0;
    std::uint64_t crossChecks = 0;
    {
      // The callback accepts each pair and the limit is out of reach, so the counts give the full
      // length of the walk.
      TraversalBudget budget{std::numeric_limits<std::uint32_t>::max(), 0, 0, 0};
      plainWalk(selfTree, selfTree, true, budget, boxes, [](auto, auto) { return true; });
      selfChecks = budget.nodeChecks + budget.leafChecks;
      budget = {std::numeric_limits<std::uint32_t>::max(), 0, 0, 0};
      plainWalk(treeFirst, treeSecond, false, budget, boxes, [](auto, auto) { return true; });
      crossChecks = budget.nodeChecks + budget.leafChecks;
    }
    // Long enough that the self limits also use the stride of seven between the dense ranges at
    // both ends.
    ASSERT_GT(selfChecks, 500u);
    ASSERT_GT(crossChecks, 200u);

    // Each walk from `start` node checks made by earlier walks, under the traversal limit and
    // the candidate budget: every stop of either, and the complete walk.
    struct Run {
      std::uint32_t start;
      std::uint64_t limit;
      std::uint32_t candidates;
    };
    auto runsOf = [](std::uint64_t checks) {
      std::vector<Run> runs;
      for (const std::uint32_t start : {0u, 37u}) {
        // A limit equal to the start stops before the first check. Start plus checks is just
        // enough for the whole walk, and one more leaves a check unused.
        for (std::uint64_t limit = start; limit <= start + checks + 1;
             limit = nextLimit(limit, start, checks)) {
          runs.push_back({start, limit, 1000000});
        }
      }
      // Here the traversal limit is set high, so the candidate budget decides where the walk
      // stops, from the first overlapping pair on.
      for (std::uint32_t candidates = 0; candidates <= 400; ++candidates) {
        runs.push_back({5, 1000000, candidates});
      }
      return runs;
    };
    for (const Run& run : runsOf(selfChecks)) {
      SCOPED_TRACE("mesh " + std::to_string(m) + " self limit " + std::to_string(run.limit) +
                   " candidates " + std::to_string(run.candidates));
      SweepAxisPlan bvhPlan = selfPlan;
      bvhPlan.candidateCount = std::numeric_limits<std::uint64_t>::max();
      StrictShellContainment got;
      got.candidateBudget = run.candidates;
      // The start value stands for node checks of earlier walks and uses up part of the limit from
      // the outset.
      TraversalBudget gotBudget{static_cast<std::uint32_t>(run.limit), run.start, 0, 0};
      const bool gotDone = traverseComponentSelf(0, first, boxes, bvhPlan, gotBudget, mesh, got);
      StrictShellContainment want;
      want.candidateBudget = run.candidates;
      TraversalBudget wantBudget{static_cast<std::uint32_t>(run.limit), run.start, 0, 0};
      ContainmentCandidate candidate;
      const bool wantDone = plainWalk(
          selfTree, selfTree, true, wantBudget, boxes, [&](std::uint32_t a, std::uint32_t b) {
            // The tree reports a self pair with the lower face number first, whatever order its
            // leaves hold; without this the witness faces would differ.
            candidate.firstFace = std::min(a, b);
            candidate.secondFace = std::max(a, b);
            return checkCandidatePair(mesh, boxes, candidate, want).done;
          });
      expectSameBudget(gotDone, gotBudget, wantDone, wantBudget);
      expectSameRecord(got, want);
      // Ends at the first mismatch, since the remaining limits would mostly repeat the same
      // failure.
      if (HasFailure()) return;
    }
    for (const Run& run : runsOf(crossChecks)) {
      SCOPED_TRACE("mesh " + std::to_string(m) + " cross limit " + std::to_string(run.limit) +
                   " candidates " + std::to_string(run.candidates));
      StrictShellContainment got;
      got.candidateBudget = run.candidates;
      TraversalBudget gotBudget{static_cast<std::uint32_t>(run.limit), run.start, 0, 0};
      ContactFlags gotFlags;
      // The 0 leaves no candidates for a sweep, so the tree is taken, as in the self runs.
      const bool gotDone = traverseComponentPair(0, first, 1, second, boxes, crossPlan, 0, gotFlags,
                                                 firstBox, secondBox, gotBudget, mesh, got);
      StrictShellContainment want;
      want.candidateBudget = run.candidates;
      TraversalBudget wantBudget{static_cast<std::uint32_t>(run.limit), run.start, 0, 0};
      ContactFlags wantFlags;
      ContainmentCandidate candidate;
      candidate.kind = ContainmentWitnessKind::crossPair;
      candidate.secondComponent = 1;
      const bool wantDone = plainWalk(
          treeFirst, treeSecond, false, wantBudget, boxes, [&](std::uint32_t a, std::uint32_t b) {
            candidate.firstFace = a;
            candidate.secondFace = b;
            const TrianglePairCheck check = checkCandidatePair(mesh, boxes, candidate, want);
            // Ambiguous pairs count as contact as well, because a contact that cannot be excluded
            // must not pass as none.
            if (check.done && check.verdict != kTrianglesDisjoint) {
              wantFlags.contact = 1;
              if (!contactOnBoundingPlane(boxes[a], boxes[b], firstBox, secondBox)) {
                wantFlags.unprovenContact = 1;
              }
            }
            // Contact does not end the walk; only a refused pair does, so later pairs can still
            // raise the unproven flag.
            return check.done;
          });
      expectSameBudget(gotDone, gotBudget, wantDone, wantBudget);
      expectSameRecord(got, want);
      EXPECT_EQ(gotFlags.contact, wantFlags.contact);
      EXPECT_EQ(gotFlags.unprovenContact, wantFlags.unprovenContact);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace veltis
