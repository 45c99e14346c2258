#include "topology/self_intersection_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testing/mesh_fixtures.h"
#include "topology/candidate_pairs.h"
#include "topology/containment_search.h"
#include "topology/shell_containment.h"
#include "topology/test/containment_test_meshes.h"
#include "topology/triangle_pair_kernel.h"
#include "topology/triangle_separation.h"

namespace veltis {
namespace {

std::uint32_t lowFace(std::uint64_t pair) { return static_cast<std::uint32_t>(pair & 0xFFFFFFFFu); }
std::uint32_t highFace(std::uint64_t pair) { return static_cast<std::uint32_t>(pair >> 32); }

// Face 0 lies in z = 0; face 1 crosses it and starts further down x.
Mesh crossingFaces() {
  Mesh mesh;
  mesh.points = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {-1, 1, -1}, {-1, 1, 1}, {2, 2, 1}};
  mesh.faces = {{0, 1, 2}, {3, 4, 5}};
  return mesh;
}

struct Case {
  const char* name;
  Mesh mesh;
  std::uint32_t maxPairs;
  bool ok;
  std::string message;
  std::vector<std::uint64_t> pairs;
  std::uint32_t total;
  std::uint32_t ambiguous;
  std::uint8_t truncated;
  std::uint8_t exact;
};

TEST(SelfIntersectionScanTest, Cases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Mesh twoCrossings = crossingFaces();
  testing::appendMesh(twoCrossings, testing::translatedMesh(crossingFaces(), 50, 0, 0));
  // Two pairs of triangles that touch only at one corner point, by position, not by index.
  Mesh touchingPairs;
  touchingPairs.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {2, 0, 1}, {2, 1, 0}};
  touchingPairs.faces = {{0, 1, 2}, {3, 4, 5}};
  testing::appendMesh(touchingPairs, testing::translatedMesh(touchingPairs, 50, 0, 0));
  Mesh unusedNan = testing::cubeMesh();
  unusedNan.points.push_back({nan, 0, 0});
  Mesh usedNan = testing::cubeMesh();
  usedNan.points[6].y = nan;
  Mesh repeated = crossingFaces();
  testing::appendMesh(repeated, testing::cubeMesh());
  repeated.faces.back().c = repeated.faces.back().a;
  Mesh sliver = testing::cubeMesh();
  sliver.points.push_back({5, 0, 0});
  sliver.faces.push_back({0, 8, 1});
  Mesh outOfRange = testing::cubeMesh();
  outOfRange.faces[3].b = 8;

  const std::uint64_t crossing = (std::uint64_t{0} << 32) | 1;
  // name, mesh, maxPairs, ok, message, pairs, total, ambiguous, truncated, exact
  const std::string invalidInput = "invalid self-intersection collection input";
  const std::string invalidIndex = "self-intersection face index is invalid";
  const std::string degenerate = "self-intersection face is degenerate";
  // clang-format off
  const Case cases[] = {
      {"cube", testing::cubeMesh(), 5000, true, "", {}, 0, 0, 0, 1},
      {"nested", testing::nestedCubeMesh(), 5000, true, "", {}, 0, 0, 0, 1},
      {"ring", testing::ringMesh(), 5000, true, "", {}, 0, 0, 0, 1},
      {"crossing, sweep order first", crossingFaces(), 5000, true, "", {crossing}, 1, 0, 0, 1},
      {"truncated at maxPairs", twoCrossings, 1, true, "", {crossing}, 2, 0, 1, 0},
      {"ambiguous touches reach maxPairs + 1", touchingPairs, 1, true, "", {}, 0, 2, 1, 0},
      {"unused non-finite point", unusedNan, 5000, true, "", {}, 0, 0, 0, 1},
      {"maxPairs 0", testing::cubeMesh(), 0, false, invalidInput, {}, 0, 0, 0, 0},
      {"maxPairs at the uint32 limit", testing::cubeMesh(), 0xFFFFFFFFu, false, invalidInput, {},
       0, 0, 0, 0},
      {"no faces", Mesh{}, 5000, false, invalidInput, {}, 0, 0, 0, 0},
      {"used non-finite point", usedNan, 5000, false, invalidIndex, {}, 0, 0, 0, 0},
      {"index out of range", outOfRange, 5000, false, invalidIndex, {}, 0, 0, 0, 0},
      {"repeated index after a crossing", repeated, 5000, false, degenerate, {}, 0, 0, 0, 0},
      {"sliver face", sliver, 5000, false, degenerate, {}, 0, 0, 0, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelfIntersectionPairs result;
    result.pairs = {42};  // stale content the reset must clear
    result.totalPairCount = 9;
    StageOutcome outcome;
    (void)collectSelfIntersectionPairs(outcome, c.mesh, c.maxPairs, result);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(result.pairs, c.pairs);
    EXPECT_EQ(result.totalPairCount, c.total);
    EXPECT_EQ(result.ambiguousPairCount, c.ambiguous);
    EXPECT_EQ(result.truncated, c.truncated);
    EXPECT_EQ(result.exact, c.exact);
    EXPECT_EQ(result.collectionLimit, c.maxPairs + 1u);
  }
}

// The plain sweep the scan is defined by: every later face whose box starts on the sweep axis
// before the earlier one's ends is a candidate, counted, box-checked and tested in order.
void sweepReference(const Mesh& mesh, std::uint32_t maxPairs, StageOutcome& outcome,
                    SelfIntersectionPairs& result) {
  result = SelfIntersectionPairs{};
  result.collectionLimit = maxPairs + 1u;
  outcome = StageOutcome{};
  std::vector<Box> boxes;
  ShellComponent all;
  for (const Face& f : mesh.faces) {
    all.faces.push_back(static_cast<std::uint32_t>(boxes.size()));
    boxes.push_back(triangleBox(mesh.points[f.a], mesh.points[f.b], mesh.points[f.c]));
  }
  all.faceCount = static_cast<std::uint32_t>(boxes.size());
  const SweepAxisPlan plan = SweepAxisPlan::buildSelf(all, boxes);
  StrictShellContainment counters;
  counters.candidateBudget = containmentCandidateBudget(mesh.faces.size());
  const std::vector<std::uint32_t>& sorted = plan.firstTriangles;
  for (std::size_t p = 0; p < sorted.size(); ++p) {
    const std::uint32_t first = sorted[p];
    for (std::size_t q = p + 1;
         q < sorted.size() && boxes[sorted[q]].min[plan.axis] <= boxes[first].max[plan.axis]; ++q) {
      if (counters.candidatePairs >= counters.candidateBudget) {
        outcome.ok = false;
        outcome.message = containmentBudgetMessage(counters.candidatePairs, 0, 0, false);
        return;
      }
      ++counters.candidatePairs;
      const std::uint32_t second = sorted[q];
      if (!boxesOverlap(boxes[first], boxes[second])) continue;
      const TrianglePairCheck check = mesh.testTrianglePair(first, second, true, counters);
      if (!check.done) {
        outcome.ok = false;
        outcome.message = "self-intersection geometry budget exceeded";
        return;
      }
      if (check.verdict == kTrianglesAmbiguous) {
        if (++result.ambiguousPairCount >= result.collectionLimit) {
          result.truncated = 1;
          return;
        }
      } else if (check.verdict == kTrianglesIntersect) {
        ++result.totalPairCount;
        if (result.pairs.size() >= maxPairs) {
          result.truncated = 1;
          return;
        }
        result.pairs.push_back((static_cast<std::uint64_t>(second) << 32) | first);
      }
    }
  }
  result.exact = result.ambiguousPairCount == 0 ? 1 : 0;
}

// Parallel triangles in the planes x + y + z = s, each with the box [0, 1]^3: every pair is a
// candidate on every axis and is proven apart by the separating-axis test.
Mesh parallelPlates(std::uint32_t count) {
  Mesh mesh;
  for (std::uint32_t n = 0; n < count; ++n) {
    const double t = 0.2 + 0.6 * n / count;  // s - 1
    const std::uint64_t base = mesh.points.size();
    mesh.points.push_back({1, t, 0});
    mesh.points.push_back({0, 1, t});
    mesh.points.push_back({t, 0, 1});
    mesh.faces.push_back({base, base + 1, base + 2});
  }
  return mesh;
}

TEST(SelfIntersectionScanTest, CandidateBudgetStopsWithItsCount) {
  // Only the candidate budget (the larger of 2,000,000 and 1024 per face) can stop the scan of
  // the parallel plates.
  struct BudgetCase {
    std::uint32_t faces;
    bool ok;
    std::string message;
  };
  // 2000 faces: 1,999,000 pairs within 2,048,000; 2100 faces: 2,203,950 beyond 2,150,400.
  const BudgetCase cases[] = {{2000, true, ""},
                              {2100, false, "containment candidate pair budget exceeded: 2150400"}};
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.faces);
    SelfIntersectionPairs result;
    StageOutcome outcome;
    (void)collectSelfIntersectionPairs(outcome, parallelPlates(c.faces), 5000, result);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(result.exact, c.ok ? 1u : 0u);
    EXPECT_EQ(result.totalPairCount, 0u);
  }
}

TEST(SelfIntersectionScanTest, LargestPairLimitIsUsable) {
  SelfIntersectionPairs result;
  StageOutcome outcome;
  (void)collectSelfIntersectionPairs(outcome, crossingFaces(), 0xFFFFFFFEu, result);
  EXPECT_TRUE(outcome.ok) << outcome.message;
  EXPECT_EQ(result.pairs.size(), 1u);
  EXPECT_EQ(result.collectionLimit, 0xFFFFFFFFu);
}

// The per-pair rule of the scan, applied to every pair of faces.
int pairVerdict(const Mesh& mesh, std::uint32_t a, std::uint32_t b) {
  StrictShellContainment scratch;
  return mesh.testTrianglePair(a, b, true, scratch).verdict;
}

Mesh randomMesh(std::mt19937& random, std::uint32_t faceCount) {
  std::uniform_real_distribution<double> coord(0.0, 10.0);
  std::uniform_int_distribution<int> grid(0, 4);
  Mesh mesh;
  // A small lattice of shared points gives vertex-sharing and touching faces; free points give
  // crossings.
  for (int i = 0; i < 20; ++i) {
    mesh.points.push_back({2.5 * grid(random), 2.5 * grid(random), 2.5 * grid(random)});
  }
  while (mesh.faces.size() < faceCount) {
    Face f;
    for (std::uint64_t* slot : {&f.a, &f.b, &f.c}) {
      if (random() % 2 == 0) {
        *slot = random() % 20;
      } else {
        *slot = mesh.points.size();
        mesh.points.push_back({coord(random), coord(random), coord(random)});
      }
    }
    if (f.a == f.b || f.b == f.c || f.a == f.c) continue;
    if (isDegenerateTriangle(mesh.points[f.a], mesh.points[f.b], mesh.points[f.c])) continue;
    mesh.faces.push_back(f);
  }
  return mesh;
}

TEST(SelfIntersectionScanTest, MatchesBruteForceOnRandomMeshes) {
  std::mt19937 random(20261221);
  std::uint32_t pairsSeen = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const std::uint32_t faceCount = 20 + static_cast<std::uint32_t>(random() % 281);
    const Mesh mesh = randomMesh(random, faceCount);
    SelfIntersectionPairs result;
    StageOutcome outcome;
    (void)collectSelfIntersectionPairs(outcome, mesh, 1000000, result);
    ASSERT_TRUE(outcome.ok) << outcome.message;

    std::set<std::pair<std::uint32_t, std::uint32_t>> truth;
    std::uint32_t ambiguous = 0;
    for (std::uint32_t a = 0; a < faceCount; ++a) {
      for (std::uint32_t b = a + 1; b < faceCount; ++b) {
        const int verdict = pairVerdict(mesh, a, b);
        if (verdict == kTrianglesIntersect) truth.insert({a, b});
        if (verdict == kTrianglesAmbiguous) ++ambiguous;
      }
    }
    std::set<std::pair<std::uint32_t, std::uint32_t>> found;
    std::vector<Box> boxes;
    for (const Face& f : mesh.faces) {
      boxes.push_back(triangleBox(mesh.points[f.a], mesh.points[f.b], mesh.points[f.c]));
    }
    ShellComponent all;
    for (std::uint32_t f = 0; f < faceCount; ++f) all.faces.push_back(f);
    const std::uint64_t axis = SweepAxisPlan::buildSelf(all, boxes).axis;
    for (const std::uint64_t pair : result.pairs) {
      const std::uint32_t first = lowFace(pair);
      const std::uint32_t second = highFace(pair);
      const double firstMin = boxes[first].min[axis];
      const double secondMin = boxes[second].min[axis];
      EXPECT_TRUE(firstMin < secondMin || (firstMin == secondMin && first < second));
      found.insert({std::min(first, second), std::max(first, second)});
    }
    EXPECT_EQ(found.size(), result.pairs.size());
    EXPECT_EQ(found, truth);
    EXPECT_EQ(result.totalPairCount, truth.size());
    EXPECT_EQ(result.ambiguousPairCount, ambiguous);
    EXPECT_EQ(result.exact, ambiguous == 0 ? 1u : 0u);
    pairsSeen += static_cast<std::uint32_t>(truth.size());
  }
  EXPECT_GT(pairsSeen, 0u);
}

// The scan finds its pairs through a box hierarchy; it must give exactly what the plain sweep
// gives, pair order, truncation and budget stops included.
TEST(SelfIntersectionScanTest, MatchesThePlainSweep) {
  std::mt19937 random(7);
  std::vector<Mesh> meshes;
  for (int round = 0; round < 6; ++round) {
    meshes.push_back(randomMesh(random, 40 + static_cast<std::uint32_t>(random() % 200)));
  }
  // Crossing pairs met before and after the candidate budget runs out among the plates.
  for (const std::uint32_t plates : {2000u, 2100u}) {
    Mesh mesh = parallelPlates(plates);
    testing::appendMesh(mesh, testing::translatedMesh(crossingFaces(), -0.5, 0.2, 0.3));
    testing::appendMesh(mesh, testing::translatedMesh(crossingFaces(), 0.5, 0.5, 0.5));
    meshes.push_back(std::move(mesh));
  }
  int budgetStops = 0;
  int truncations = 0;
  for (std::size_t m = 0; m < meshes.size(); ++m) {
    for (const std::uint32_t maxPairs : {1u, 3u, 20u, 1000000u}) {
      SCOPED_TRACE("mesh " + std::to_string(m) + ", at most " + std::to_string(maxPairs));
      StageOutcome expectedOutcome;
      SelfIntersectionPairs expected;
      sweepReference(meshes[m], maxPairs, expectedOutcome, expected);
      StageOutcome outcome;
      SelfIntersectionPairs result;
      (void)collectSelfIntersectionPairs(outcome, meshes[m], maxPairs, result);
      EXPECT_EQ(outcome.ok, expectedOutcome.ok);
      EXPECT_EQ(outcome.message, expectedOutcome.message);
      budgetStops += outcome.ok ? 0 : 1;
      truncations += result.truncated;
      if (!outcome.ok) continue;
      EXPECT_EQ(result.pairs, expected.pairs);
      EXPECT_EQ(result.totalPairCount, expected.totalPairCount);
      EXPECT_EQ(result.ambiguousPairCount, expected.ambiguousPairCount);
      EXPECT_EQ(result.truncated, expected.truncated);
      EXPECT_EQ(result.exact, expected.exact);
    }
  }
  EXPECT_GT(budgetStops, 0);
  EXPECT_GT(truncations, 0);
}

// The containment proof's index of a one-shell mesh, kept as the proof's sweep left it (plan only)
// or with the tree its traversal builds when the plan is too costly to sweep.
SelfScanIndex proofIndex(const Mesh& mesh, bool withTree) {
  const MeshTopology topology = containment_test::topologyOf(mesh);
  EXPECT_EQ(topology.components.size(), 1u);
  StageOutcome outcome;
  StrictShellContainment containment;
  SelfScanIndex index;
  (void)checkStrictShellContainment(outcome, mesh, topology.components, containment, &index);
  EXPECT_TRUE(outcome.ok) << outcome.message;
  EXPECT_EQ(index.triangleBoxes.size(), mesh.faces.size());
  EXPECT_FALSE(index.hasTree);
  if (withTree) {
    SweepAxisPlan costly = index.plan;
    costly.candidateCount = std::numeric_limits<std::uint64_t>::max();
    StrictShellContainment record;
    record.candidateBudget = 100000000;
    TraversalBudget budget{100000000, 0, 0, 0};
    EXPECT_TRUE(traverseComponentSelf(0, topology.components[0], index.triangleBoxes, costly,
                                      budget, mesh, record, &index));
    EXPECT_TRUE(index.hasTree);
  }
  return index;
}

void expectSameScan(const StageOutcome& outcome, const SelfIntersectionPairs& result,
                    const StageOutcome& expectedOutcome, const SelfIntersectionPairs& expected) {
  EXPECT_EQ(outcome.ok, expectedOutcome.ok);
  EXPECT_EQ(outcome.message, expectedOutcome.message);
  EXPECT_EQ(result.pairs, expected.pairs);
  EXPECT_EQ(result.totalPairCount, expected.totalPairCount);
  EXPECT_EQ(result.ambiguousPairCount, expected.ambiguousPairCount);
  EXPECT_EQ(result.collectionLimit, expected.collectionLimit);
  EXPECT_EQ(result.truncated, expected.truncated);
  EXPECT_EQ(result.exact, expected.exact);
}

void expectEmptied(const SelfScanIndex& index) {
  EXPECT_TRUE(index.triangleBoxes.empty());
  EXPECT_TRUE(index.plan.firstTriangles.empty());
  EXPECT_FALSE(index.hasTree);
  EXPECT_TRUE(index.treeOrder.empty());
  EXPECT_TRUE(index.treeNodes.empty());
}

// The plan and tree the containment proof built over the same faces are the ones the scan would
// build: taking them over changes nothing the scan reports, truncation included.
TEST(SelfIntersectionScanTest, TheProofsIndexGivesTheScansOwnResult) {
  std::uint32_t pairsSeen = 0;
  int truncations = 0;
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    const Mesh mesh = containment_test::noisySphere(8 + seed, 10 + seed, 20.0, 0.35, seed);
    for (const bool withTree : {false, true}) {
      const SelfScanIndex index = proofIndex(mesh, withTree);
      for (const std::uint32_t maxPairs : {1u, 3u, 1000000u}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + (withTree ? " tree" : " plan") +
                     ", at most " + std::to_string(maxPairs));
        StageOutcome expectedOutcome;
        SelfIntersectionPairs expected;
        (void)collectSelfIntersectionPairs(expectedOutcome, mesh, maxPairs, expected);
        SelfScanIndex offered = index;
        StageOutcome outcome;
        SelfIntersectionPairs result;
        (void)collectSelfIntersectionPairs(outcome, mesh, maxPairs, result, &offered);
        expectSameScan(outcome, result, expectedOutcome, expected);
        expectEmptied(offered);
        pairsSeen += result.totalPairCount;
        truncations += result.truncated;
      }
    }
  }
  EXPECT_GT(pairsSeen, 0u);
  EXPECT_GT(truncations, 0);
}

// An offer is taken only when its box table has the scan's own bits. The offers below carry a
// tree over the mesh moved far away, which finds no pair at all when taken, so a wrongly taken
// offer shows in the result.
TEST(SelfIntersectionScanTest, AMismatchingOfferIsIgnored) {
  const Mesh mesh = containment_test::noisySphere(11, 13, 20.0, 0.35, 3);
  const std::size_t faceCount = mesh.faces.size();
  StageOutcome ownOutcome;
  SelfIntersectionPairs own;
  (void)collectSelfIntersectionPairs(ownOutcome, mesh, 1000000, own);
  ASSERT_TRUE(ownOutcome.ok) << ownOutcome.message;
  ASSERT_GT(own.totalPairCount, 0u);

  const Mesh far = testing::translatedMesh(mesh, 1000, 0, 0);
  std::vector<Box> farBoxes;
  ShellComponent all;
  for (const Face& f : far.faces) {
    all.faces.push_back(static_cast<std::uint32_t>(farBoxes.size()));
    farBoxes.push_back(triangleBox(far.points[f.a], far.points[f.b], far.points[f.c]));
  }
  ContainmentBvh farTree = ContainmentBvh::build(all, farBoxes);
  SelfScanIndex poisoned = proofIndex(mesh, false);
  // Without the proof's pair record, so that a taken offer is queried through its tree.
  poisoned.hasPairs = false;
  poisoned.pairs.clear();
  poisoned.hasTree = true;
  poisoned.treeOrder = std::move(farTree.order);
  poisoned.treeNodes = std::move(farTree.nodes);

  struct OfferCase {
    const char* name;
    void (*change)(SelfScanIndex& index, std::size_t faceCount);
    bool taken;
  };
  const OfferCase cases[] = {
      {"the same boxes", [](SelfScanIndex&, std::size_t) {}, true},
      {"one box minimum one ulp lower",
       [](SelfScanIndex& index, std::size_t count) {
         double& v = index.triangleBoxes[count / 2].min[1];
         v = std::nextafter(v, -std::numeric_limits<double>::infinity());
       },
       false},
      {"one box maximum one ulp higher",
       [](SelfScanIndex& index, std::size_t count) {
         double& v = index.triangleBoxes[count - 1].max[2];
         v = std::nextafter(v, std::numeric_limits<double>::infinity());
       },
       false},
      {"one face fewer",
       [](SelfScanIndex& index, std::size_t) {
         index.triangleBoxes.pop_back();
         index.plan.firstTriangles.pop_back();
         index.treeOrder.pop_back();
       },
       false},
  };
  for (const OfferCase& c : cases) {
    SCOPED_TRACE(c.name);
    SelfScanIndex offered = poisoned;
    c.change(offered, faceCount);
    StageOutcome outcome;
    SelfIntersectionPairs result;
    (void)collectSelfIntersectionPairs(outcome, mesh, 1000000, result, &offered);
    expectEmptied(offered);
    if (c.taken) {
      EXPECT_TRUE(outcome.ok);
      EXPECT_EQ(result.totalPairCount, 0u);
    } else {
      expectSameScan(outcome, result, ownOutcome, own);
    }
  }

  // A mesh the scan refuses is refused with or without an offer, and the offer is still emptied.
  Mesh degenerate = mesh;
  degenerate.faces[faceCount / 2].c = degenerate.faces[faceCount / 2].b;
  SelfScanIndex offered = poisoned;
  StageOutcome outcome;
  SelfIntersectionPairs result;
  (void)collectSelfIntersectionPairs(outcome, degenerate, 1000000, result, &offered);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, "self-intersection face is degenerate");
  expectEmptied(offered);
}

// The proof keeps an index only for one shell listing every face in order: the scan's face list.
TEST(SelfIntersectionScanTest, TheProofKeepsAnIndexOnlyForOneShellInFaceOrder) {
  const Mesh sphere = containment_test::noisySphere(9, 11, 20.0, 0.35, 2);
  Mesh twoShells = sphere;
  testing::appendMesh(twoShells, testing::translatedMesh(sphere, 100, 0, 0));
  struct GateCase {
    const char* name;
    Mesh mesh;
    bool reversed;  // the one shell's face list in descending order
    bool kept;
  };
  const GateCase cases[] = {{"one shell", sphere, false, true},
                            {"one shell listed out of order", sphere, true, false},
                            {"two shells", twoShells, false, false}};
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    MeshTopology topology = containment_test::topologyOf(c.mesh);
    if (c.reversed) {
      std::reverse(topology.components[0].faces.begin(), topology.components[0].faces.end());
    }
    StageOutcome plainOutcome;
    StrictShellContainment plain;
    (void)checkStrictShellContainment(plainOutcome, c.mesh, topology.components, plain);
    StageOutcome outcome;
    StrictShellContainment containment;
    SelfScanIndex index;
    index.triangleBoxes.resize(3);  // whatever it held before is dropped
    (void)checkStrictShellContainment(outcome, c.mesh, topology.components, containment, &index);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(outcome.message, plainOutcome.message);
    EXPECT_EQ(containment.candidatePairs, plain.candidatePairs);
    EXPECT_EQ(containment.pairCount, plain.pairCount);
    EXPECT_EQ(containment.ambiguousPairCount, plain.ambiguousPairCount);
    EXPECT_EQ(containment.state, plain.state);
    EXPECT_EQ(index.triangleBoxes.size(), c.kept ? c.mesh.faces.size() : 0u);
    EXPECT_EQ(index.plan.firstTriangles.size(), c.kept ? c.mesh.faces.size() : 0u);
    EXPECT_FALSE(index.hasTree);
  }
}

}  // namespace
}  // namespace veltis
