#include "topology/self_intersection_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mesh/types/vec3.h"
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

// A torus about the z axis, each point moved by up to `noise` x the tube radius on each axis.
Mesh torusMesh(std::uint32_t around, std::uint32_t tube, double noise, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> jitter(-noise, noise);
  const double pi = std::acos(-1.0);
  const double major = 10.0;
  const double minor = 3.0;
  Mesh mesh;
  for (std::uint32_t i = 0; i < around; ++i) {
    for (std::uint32_t j = 0; j < tube; ++j) {
      const double u = 2 * pi * i / around;
      const double v = 2 * pi * j / tube;
      const double w = major + minor * std::cos(v);
      mesh.points.push_back({w * std::cos(u) + minor * jitter(random),
                             w * std::sin(u) + minor * jitter(random),
                             minor * std::sin(v) + minor * jitter(random)});
    }
  }
  auto at = [&](std::uint32_t i, std::uint32_t j) {
    return static_cast<std::uint64_t>(i % around) * tube + (j % tube);
  };
  for (std::uint32_t i = 0; i < around; ++i) {
    for (std::uint32_t j = 0; j < tube; ++j) {
      mesh.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      mesh.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  return mesh;
}

// Every point turned about an oblique axis: the flat sides of a lattice mesh stay flat only to
// within rounding, so their coplanar tests fall on either side of the distance tolerance.
Mesh rotatedMesh(Mesh mesh, double jitter, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> noise(-jitter, jitter);
  const double c = std::cos(0.7);
  const double s = std::sin(0.7);
  for (Point3& p : mesh.points) {
    const Point3 q{c * p.x - s * p.y, s * p.x + c * p.y, p.z};
    p = {q.x + noise(random), c * q.y - s * q.z + noise(random), s * q.y + c * q.z + noise(random)};
  }
  return mesh;
}

// Thin triangles in three families, each as long as the 100 mm cube along its own axis and placed
// at random across the other two: on every axis a third of the faces overlap all the others, so
// the sweep's candidates exceed the budget, while few boxes overlap in space.
Mesh needleSoup(std::uint32_t perFamily, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> across(0.0, 100.0);
  Mesh mesh;
  for (int axis = 0; axis < 3; ++axis) {
    for (std::uint32_t n = 0; n < perFamily; ++n) {
      double corner[3][3];
      const double u = across(random);
      const double v = across(random);
      for (int k = 0; k < 3; ++k) {
        corner[k][axis] = k == 0 ? 0.0 : (k == 1 ? 100.0 : 50.0);
        corner[k][(axis + 1) % 3] = u + (k == 2 ? 0.3 : 0.0);
        corner[k][(axis + 2) % 3] = v + (k == 1 ? 0.3 : 0.0);
      }
      const std::uint64_t base = mesh.points.size();
      for (const auto& p : corner) mesh.points.push_back({p[0], p[1], p[2]});
      mesh.faces.push_back({base, base + 1, base + 2});
    }
  }
  return mesh;
}

// A shell of every face in order as the containment proof takes it (closed or not, the proof
// reads only this evidence).
ShellComponent wholeMeshShell(const Mesh& mesh) {
  ShellComponent shell;
  shell.valid = 1;
  shell.closed = 1;
  shell.bboxFinite = 1;
  shell.faceCount = static_cast<std::uint32_t>(mesh.faces.size());
  for (std::uint32_t f = 0; f < shell.faceCount; ++f) shell.faces.push_back(f);
  for (int axis = 0; axis < 3; ++axis) {
    shell.bboxMin[axis] = std::numeric_limits<double>::infinity();
    shell.bboxMax[axis] = -std::numeric_limits<double>::infinity();
  }
  for (const Point3& p : mesh.points) {
    const double c[3] = {p.x, p.y, p.z};
    for (int axis = 0; axis < 3; ++axis) {
      shell.bboxMin[axis] = std::min(shell.bboxMin[axis], c[axis]);
      shell.bboxMax[axis] = std::max(shell.bboxMax[axis], c[axis]);
    }
  }
  return shell;
}

// The proof's index of `shell` with its pair record, from its own traversal or from a traversal
// of the tree it builds when the plan is too costly to sweep.
SelfScanIndex recordedIndex(const Mesh& mesh, const ShellComponent& shell, bool withTree) {
  StageOutcome outcome;
  StrictShellContainment containment;
  SelfScanIndex index;
  (void)checkStrictShellContainment(outcome, mesh, {shell}, containment, &index);
  EXPECT_TRUE(outcome.ok) << outcome.message;
  if (withTree && !index.hasTree) {
    SweepAxisPlan costly = index.plan;
    costly.candidateCount = std::numeric_limits<std::uint64_t>::max();
    StrictShellContainment record;
    record.candidateBudget = 100000000;
    TraversalBudget budget{100000000, 0, 0, 0};
    EXPECT_TRUE(
        traverseComponentSelf(0, shell, index.triangleBoxes, costly, budget, mesh, record, &index));
  }
  EXPECT_EQ(index.hasTree, withTree);
  EXPECT_TRUE(index.hasPairs);
  return index;
}

// Two faces with one or two common corners, A's corners anywhere or on a lattice (at scales from
// 1e-3 to 1e4 mm, near the origin or far from it), B's others in A's plane, lifted off it by
// about the distance tolerance, tilting it by about the angle tolerance, or anywhere. False when
// the draw gave a degenerate face.
struct SharedCornerPair {
  Mesh mesh;
  Face a;
  Face b;
};

bool drawSharedCornerPair(std::mt19937_64& random, SharedCornerPair& pair) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double near[] = {0.0, 0.5, 0.999999, 1.0, 1.000001, 2.0, 1e3, 1e7, -1.0};
  const double scale = std::pow(10.0, static_cast<double>(random() % 8) - 3.0);
  const double shift = random() % 3 == 0 ? std::pow(10.0, static_cast<double>(random() % 6)) : 0;
  const bool lattice = random() % 3 == 0;
  auto point = [&]() {
    if (lattice) {
      return Point3{static_cast<double>(random() % 9) * scale + shift,
                    static_cast<double>(random() % 9) * scale, 0.0};
    }
    return Point3{unit(random) * scale + shift, unit(random) * scale, unit(random) * scale};
  };
  Mesh& mesh = pair.mesh;
  mesh = Mesh{};
  mesh.points = {point(), point(), point()};
  const Point3 a0 = mesh.points[0];
  const Point3 e1 = pointSub(mesh.points[1], a0);
  const Point3 e2 = pointSub(mesh.points[2], a0);
  const Point3 n = cross(e1, e2);
  const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  if (!(length > 0)) return false;
  const double k = near[random() % std::size(near)] * 1e-14;
  auto inPlane = [&](double lift) {
    const double u = lattice ? static_cast<double>(random() % 5) - 2.0 : 2.0 * unit(random);
    const double v = lattice ? static_cast<double>(random() % 5) - 2.0 : 2.0 * unit(random);
    return Point3{a0.x + u * e1.x + v * e2.x + lift * n.x / length,
                  a0.y + u * e1.y + v * e2.y + lift * n.y / length,
                  a0.z + u * e1.z + v * e2.z + lift * n.z / length};
  };
  const std::uint64_t kept = random() % 3;  // a common corner of A
  Face& faceA = pair.a;
  Face& faceB = pair.b;
  faceA = {0, 1, 2};
  faceB = {kept, 3, 4};
  const int placement = static_cast<int>(random() % 4);
  const double lift = placement == 3 ? 0.0 : k * std::max(1.0, scale + shift);
  mesh.points.push_back(placement == 0 ? point() : inPlane(lift));
  mesh.points.push_back(placement == 2 ? inPlane(0.0) : inPlane(placement == 1 ? lift : 0.0));
  if (random() % 3 == 0) faceB.b = (kept + 1) % 3;  // a common edge
  if (random() % 2 == 0) std::swap(faceB.a, faceB.c);
  if (random() % 2 == 0) faceA = {1, 2, 0};
  return !isDegenerateTriangle(mesh.points[faceB.a], mesh.points[faceB.b], mesh.points[faceB.c]);
}

// A soup of shared-corner pairs whose verdict changes when the faces are swapped, each in a random
// face order, so that some are tested by the proof in the other order than the scan's.
Mesh orderDependentSoup(std::uint32_t count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  Mesh soup;
  SharedCornerPair pair;
  while (count > 0) {
    if (!drawSharedCornerPair(random, pair)) continue;
    Mesh part = pair.mesh;
    if (isDegenerateTriangle(part.points[0], part.points[1], part.points[2])) continue;
    part.faces = {pair.a, pair.b};
    if (pairVerdict(part, 0, 1) == pairVerdict(part, 1, 0)) continue;
    if (random() % 2 == 0) std::swap(part.faces[0], part.faces[1]);
    testing::appendMesh(soup, part);
    --count;
  }
  return soup;
}

// The scan from the proof's pair record must be the scan without it in every field: on clean,
// perturbed and folded spheres and tori, on lattice cubes whose flat sides hold many coplanar
// neighbours (exact, and turned so that they are coplanar only within rounding), on soups whose
// faces share, touch and cross each other, and on one whose sweep runs out of candidate budget;
// pair limits that truncate early and late.
TEST(SelfIntersectionScanTest, TheProofsPairRecordGivesThePlainScansResult) {
  struct RecordCase {
    const char* name;
    Mesh mesh;
    bool ownShell;  // the shell is the mesh's own topology, not the whole-mesh evidence
  };
  std::mt19937 soupRandom(11);
  const RecordCase cases[] = {
      {"sphere", containment_test::noisySphere(14, 17, 20.0, 0.0, 1), true},
      {"perturbed sphere", containment_test::noisySphere(12, 19, 20.0, 0.01, 2), true},
      {"folded sphere", containment_test::noisySphere(12, 15, 20.0, 0.35, 5), true},
      {"torus", torusMesh(48, 20, 0.0, 1), true},
      {"perturbed torus", torusMesh(40, 18, 0.002, 3), true},
      {"folded torus", torusMesh(30, 16, 0.4, 4), true},
      {"lattice cube", containment_test::gridCubeMesh(7, 16.0), true},
      {"lattice cube in tenths", containment_test::gridCubeMesh(6, 0.3), true},
      {"turned lattice cube", rotatedMesh(containment_test::gridCubeMesh(6, 12.0), 0.0, 1), true},
      {"turned lattice cube, jittered",
       rotatedMesh(containment_test::gridCubeMesh(5, 12.0), 1e-14, 2), true},
      {"needles past the candidate budget", needleSoup(1500, 6), false},
      {"soup on a lattice of shared corners", randomMesh(soupRandom, 150), false},
      {"larger soup on a lattice of shared corners", randomMesh(soupRandom, 320), false},
      {"soup of order-dependent shared-corner pairs", orderDependentSoup(60, 3), false},
  };
  int budgetStops = 0;
  int truncations = 0;
  std::uint32_t pairsSeen = 0;
  std::size_t kinds[3] = {0, 0, 0};
  for (const RecordCase& c : cases) {
    const ShellComponent shell =
        c.ownShell ? containment_test::topologyOf(c.mesh).components.at(0) : wholeMeshShell(c.mesh);
    for (const bool withTree : {false, true}) {
      if (!withTree && c.mesh.faces.size() > 4000) continue;  // too many candidates to sweep
      SCOPED_TRACE(std::string(c.name) + (withTree ? ", tree" : ", plan"));
      const SelfScanIndex index = recordedIndex(c.mesh, shell, withTree);
      for (const SelfScanPair& pair : index.pairs) ++kinds[static_cast<int>(pair.kind)];
      for (const std::uint32_t maxPairs : {1u, 4u, 60u, 1000000u}) {
        SCOPED_TRACE(maxPairs);
        StageOutcome expectedOutcome;
        SelfIntersectionPairs expected;
        (void)collectSelfIntersectionPairs(expectedOutcome, c.mesh, maxPairs, expected);
        SelfScanIndex offered = index;
        StageOutcome outcome;
        SelfIntersectionPairs result;
        (void)collectSelfIntersectionPairs(outcome, c.mesh, maxPairs, result, &offered);
        expectSameScan(outcome, result, expectedOutcome, expected);
        EXPECT_TRUE(offered.pairs.empty());
        budgetStops += outcome.ok ? 0 : 1;
        truncations += result.truncated;
        pairsSeen += result.totalPairCount;
      }
    }
  }
  EXPECT_GT(budgetStops, 0);
  EXPECT_GT(truncations, 0);
  EXPECT_GT(pairsSeen, 0u);
  for (const std::size_t count : kinds) EXPECT_GT(count, 0u);
}

// Thin triangles from the origin into the positive octant, so that every box starts at 0 on every
// axis and the sweep keeps the face order: `sparse` in random directions, which seldom meet, then
// `dense` around the diagonal in planes through it, each of which crosses every other one.
Mesh originFan(std::uint32_t sparse, std::uint32_t dense, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double pi = std::acos(-1.0);
  Mesh mesh;
  mesh.points.push_back({0, 0, 0});
  auto add = [&](const Point3& d, const Point3& side, double width) {
    const double r = 5.0 + 5.0 * unit(random);
    const double q = 5.0 + 5.0 * unit(random);
    const std::uint64_t base = mesh.points.size();
    mesh.points.push_back(
        {r * (d.x + width * side.x), r * (d.y + width * side.y), r * (d.z + width * side.z)});
    mesh.points.push_back(
        {q * (d.x - width * side.x), q * (d.y - width * side.y), q * (d.z - width * side.z)});
    mesh.faces.push_back({0, base, base + 1});
  };
  auto normalised = [](const Point3& v) {
    const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return Point3{v.x / length, v.y / length, v.z / length};
  };
  for (std::uint32_t n = 0; n < sparse; ++n) {
    const Point3 d = normalised({0.2 + unit(random), 0.2 + unit(random), 0.2 + unit(random)});
    add(d, normalised(cross(d, {unit(random), unit(random), unit(random)})), 0.01);
  }
  const Point3 diagonal = normalised({1, 1, 1});
  const Point3 u = normalised({1, -1, 0});
  const Point3 v = cross(diagonal, u);
  for (std::uint32_t n = 0; n < dense; ++n) {
    const double angle = pi * unit(random);
    add(diagonal,
        {std::cos(angle) * u.x + std::sin(angle) * v.x,
         std::cos(angle) * u.y + std::sin(angle) * v.y,
         std::cos(angle) * u.z + std::sin(angle) * v.z},
        0.05);
  }
  return mesh;
}

// Every pair of the fan is a candidate: 2,203,950 of them, beyond the budget of 2,150,400, so the
// plain sweep stops at a face among the dense ones after testing part of its pairs. The record
// must be cut at that very pair: one pair more or fewer changes the counts.
TEST(SelfIntersectionScanTest, TheRecordIsCutWhereThePlainSweepRunsOutOfCandidates) {
  const Mesh mesh = originFan(1740, 360, 8);
  const ShellComponent shell = wholeMeshShell(mesh);
  SelfScanIndex index;
  for (const Face& f : mesh.faces) {
    index.triangleBoxes.push_back(
        triangleBox(mesh.points[f.a], mesh.points[f.b], mesh.points[f.c]));
  }
  index.plan = SweepAxisPlan::buildSelf(shell, index.triangleBoxes);
  ASSERT_EQ(index.plan.candidateCount, 2203950u);
  // The proof's own budgets would stop its traversal of so many pairs; the record is the same
  // for any traversal that completes.
  SweepAxisPlan costly = index.plan;
  costly.candidateCount = std::numeric_limits<std::uint64_t>::max();
  StrictShellContainment record;
  record.candidateBudget = 100000000;
  TraversalBudget budget{100000000, 0, 0, 0};
  ASSERT_TRUE(
      traverseComponentSelf(0, shell, index.triangleBoxes, costly, budget, mesh, record, &index));
  ASSERT_TRUE(index.hasPairs);
  for (const std::uint32_t maxPairs : {1000u, 1000000u}) {
    SCOPED_TRACE(maxPairs);
    StageOutcome expectedOutcome;
    SelfIntersectionPairs expected;
    (void)collectSelfIntersectionPairs(expectedOutcome, mesh, maxPairs, expected);
    SelfScanIndex offered = index;
    StageOutcome outcome;
    SelfIntersectionPairs result;
    (void)collectSelfIntersectionPairs(outcome, mesh, maxPairs, result, &offered);
    expectSameScan(outcome, result, expectedOutcome, expected);
    EXPECT_GT(result.totalPairCount, 1000u);
    if (maxPairs == 1000000u) {
      EXPECT_EQ(outcome.message, "containment candidate pair budget exceeded: 2150400");
    }
  }
}

// The order-free flags the record relies on, against the rule written out: a shared-corner test
// is order-free when it ends before the coplanar test or when the normals are not parallel,
// |nA x nB|^2 above 1e-28 |nA|^2 |nB|^2 in extended precision; then the swapped call gives the
// same verdict.
TEST(SelfIntersectionScanTest, OrderFreeSharedCornerVerdictsDoNotDependOnTheOrder) {
  std::mt19937_64 random(0x5ca9);
  SharedCornerPair pair;
  std::size_t orderFree[2] = {0, 0};
  std::size_t swappedDiffers = 0;
  for (int round = 0; round < 40000; ++round) {
    SCOPED_TRACE(round);
    if (!drawSharedCornerPair(random, pair)) continue;
    const Mesh& mesh = pair.mesh;
    const Face& faceA = pair.a;
    const Face& faceB = pair.b;
    const Point3& b0 = mesh.points[faceB.a];
    const Point3& b1 = mesh.points[faceB.b];
    const Point3& b2 = mesh.points[faceB.c];
    const Point3& p0 = mesh.points[faceA.a];
    const Point3 nA = cross(pointSub(mesh.points[faceA.b], p0), pointSub(mesh.points[faceA.c], p0));
    const Point3 nB = cross(pointSub(b1, b0), pointSub(b2, b0));
    const Point3 c = cross(nA, nB);
    auto squared = [](const Point3& v) {
      return static_cast<Extended>(v.x) * v.x + static_cast<Extended>(v.y) * v.y +
             static_cast<Extended>(v.z) * v.z;
    };
    const Extended root = std::sqrt(squared(nA) * squared(nB));
    const bool notParallel = squared(c) > 1e-28L * (root * root);

    bool forward = false;
    bool backward = false;
    const int verdict = mesh.intersectTrianglesSharingVertices(faceA, faceB, forward);
    const int swapped = mesh.intersectTrianglesSharingVertices(faceB, faceA, backward);
    ASSERT_EQ(verdict, mesh.intersectTrianglesSharingVertices(faceA, faceB));
    ASSERT_EQ(forward, notParallel);
    ASSERT_EQ(backward, notParallel);
    bool byNormals = false;
    ASSERT_EQ(
        trianglesCoplanar(p0, mesh.points[faceA.b], mesh.points[faceA.c], b0, b1, b2, byNormals),
        trianglesCoplanar(p0, mesh.points[faceA.b], mesh.points[faceA.c], b0, b1, b2));
    ASSERT_EQ(byNormals, notParallel);
    if (forward) {
      ASSERT_EQ(verdict, swapped);
    }
    ++orderFree[forward ? 1 : 0];
    if (verdict != swapped) ++swappedDiffers;
  }
  EXPECT_GT(orderFree[0], 5000u);
  EXPECT_GT(orderFree[1], 5000u);
  // Past a parallel-normals test the order matters: some pairs show it.
  EXPECT_GT(swappedDiffers, 0u);
}

}  // namespace
}  // namespace veltis
