// The containment search structures on one large clean shell: the hierarchy build, the self
// sweep plan and the self-intersection scan over every face, best of several runs each, on the
// bench torus of about 1M faces (or 100k with --quick).
//   veltis_containment_search_bench [--quick]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "bench/bench_inputs.h"
#include "topology/candidate_pairs.h"
#include "topology/containment_search.h"
#include "topology/self_intersection_scan.h"

namespace veltis {
namespace {

using Clock = std::chrono::steady_clock;

double bestMs(int runs, const std::function<void()>& work) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const Clock::time_point start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

int run(bool quick) {
  const Mesh mesh = quick ? bench::torus(500, 100) : bench::torus(1000, 500);
  std::vector<Box> boxes(mesh.faces.size());
  ShellComponent shell;
  shell.valid = 1;
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    const Face& face = mesh.faces[f];
    boxes[f] = triangleBox(mesh.points[face.a], mesh.points[face.b], mesh.points[face.c]);
    shell.faces.push_back(static_cast<std::uint32_t>(f));
  }
  shell.faceCount = static_cast<std::uint32_t>(shell.faces.size());
  const int runs = 5;
  std::size_t nodes = 0;
  const double buildMs =
      bestMs(runs, [&] { nodes = ContainmentBvh::build(shell, boxes).nodes.size(); });
  std::uint64_t candidates = 0;
  const double planMs =
      bestMs(runs, [&] { candidates = SweepAxisPlan::buildSelf(shell, boxes).candidateCount; });
  SelfIntersectionPairs pairs;
  StageOutcome outcome;
  const double scanMs =
      bestMs(runs, [&] { (void)collectSelfIntersectionPairs(outcome, mesh, 5000, pairs); });
  // The same scan handed the index the containment proof leaves of this one shell; each run is
  // given a fresh copy, made outside the timing, since the scan takes the index over.
  SelfScanIndex index;
  index.triangleBoxes = boxes;
  index.plan = SweepAxisPlan::buildSelf(shell, boxes);
  {
    ContainmentBvh tree = ContainmentBvh::build(shell, boxes);
    index.hasTree = true;
    index.treeOrder = std::move(tree.order);
    index.treeNodes = std::move(tree.nodes);
  }
  double offeredMs = 1e300;
  for (int r = 0; r < runs; ++r) {
    SelfScanIndex offered = index;
    const Clock::time_point start = Clock::now();
    (void)collectSelfIntersectionPairs(outcome, mesh, 5000, pairs, &offered);
    offeredMs = std::min(offeredMs,
                         std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  // The proof's self traversal of the shell's hierarchy (the sweep's candidates exceed the budget
  // on the large torus), with its pair record kept as the final gate keeps it.
  SweepAxisPlan treePlan = index.plan;
  treePlan.candidateCount = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t treeCandidates = 0;
  const double traversalMs = bestMs(runs, [&] {
    StrictShellContainment record;
    record.candidateBudget = containmentCandidateBudget(mesh.faces.size());
    TraversalBudget budget{std::numeric_limits<std::uint32_t>::max(), 0, 0, 0};
    SelfScanIndex kept;
    (void)traverseComponentSelf(0, shell, boxes, treePlan, budget, mesh, record, &kept);
    treeCandidates = record.candidatePairs;
  });
  std::printf("faces %zu\n", mesh.faces.size());
  std::printf("hierarchy build   %9.1f ms  (%zu nodes)\n", buildMs, nodes);
  std::printf("self sweep plan   %9.1f ms  (%llu candidates)\n", planMs,
              static_cast<unsigned long long>(candidates));
  std::printf("self-intersection %9.1f ms  (%s, %zu pairs)\n", scanMs,
              outcome.ok ? "ok" : outcome.message.c_str(), pairs.pairs.size());
  std::printf("  with the index  %9.1f ms\n", offeredMs);
  std::printf("self traversal    %9.1f ms  (%llu candidates)\n", traversalMs,
              static_cast<unsigned long long>(treeCandidates));
  return 0;
}

}  // namespace
}  // namespace veltis

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  return veltis::run(quick);
}
