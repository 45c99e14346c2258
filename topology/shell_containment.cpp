/*
 * Proves how the closed shells of a mesh nest, in passes that each rely on the one before. The
 * input pass checks points, faces and shell evidence and fills one box per face and one per shell.
 * The self pass counts intersecting or undecided face pairs inside each closed shell, and the
 * cross pass looks for contact between two closed shells before rays decide their nesting. One
 * record gathers counts, flags and containers throughout, and one traversal budget runs through
 * both traversal passes. The first failure returns at once; cavities are counted last because they
 * depend on the final depths.
 */
#include "topology/shell_containment.h"

#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

#include "topology/candidate_pairs.h"
#include "topology/containment_search.h"
#include "topology/shell_nesting.h"
#include "topology/triangle_separation.h"
#include "topology/types/box.h"

namespace veltis {
namespace {

// Overwrites only the verdict fields, so the counts, classifications and containers gathered
// before the failure stay in the record.
const StageOutcome& fail(StageOutcome& outcome, StrictShellContainment& containment,
                         ValidityState state, ContainmentFailureKind kind, const char* message) {
  containment.state = state;
  containment.failureKind = kind;
  containment.checked = 0;
  outcome.ok = false;
  outcome.message = message;
  return outcome;
}

const StageOutcome& failInvalid(StageOutcome& outcome, StrictShellContainment& containment,
                                const char* message) {
  return fail(outcome, containment, ValidityState::invalid, ContainmentFailureKind::invalidInput,
              message);
}

// The budget flags are already in the record by then: copyTraversalCounts runs between a stopped
// traversal and this call.
const StageOutcome& failBudget(StageOutcome& outcome, StrictShellContainment& containment) {
  failContainmentBudget(outcome, containment);
  return outcome;
}

bool finitePoint(const Point3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The stored bounds are only tested for being finite; the boxes the passes use are rebuilt from
// the triangles.
bool componentEvidenceValid(const ShellComponent& component) {
  if (component.valid != 1 || component.faceCount != component.faces.size() ||
      component.bboxFinite == 0) {
    return false;
  }
  for (int axis = 0; axis < 3; ++axis) {
    if (!std::isfinite(component.bboxMin[axis]) || !std::isfinite(component.bboxMax[axis])) {
      return false;
    }
  }
  return true;
}

// Callers start from a default-constructed Box, so its bounds must give way to those of the first
// triangle. A NaN bound in `box` fails its comparison and changes nothing.
void uniteBox(Box& into, const Box& box) {
  for (int axis = 0; axis < 3; ++axis) {
    if (box.min[axis] < into.min[axis]) into.min[axis] = box.min[axis];
    if (box.max[axis] > into.max[axis]) into.max[axis] = box.max[axis];
  }
}

// Assigns rather than adds, because the budget already holds the running totals of all traversals
// so far. The candidate flag is only raised here, so one set earlier by the pair check survives.
void copyTraversalCounts(const TraversalBudget& budget, StrictShellContainment& containment) {
  containment.bvhNodeChecks = budget.nodeChecks;
  containment.bvhLeafChecks = budget.leafChecks;
  containment.bvhBudgetExceeded = budget.exceeded;
  if (budget.exceeded != 0) containment.candidateBudgetExceeded = 1;
}

}  // namespace

// State invalid marks input that breaks the contract, such as a face listed twice; unavailable
// marks input for which no proof was reached, such as a degenerate triangle, a spent budget or an
// unproven contact.
const StageOutcome& checkStrictShellContainment(StageOutcome& outcome, const Mesh& mesh,
                                                const std::vector<ShellComponent>& components,
                                                StrictShellContainment& containment,
                                                SelfScanIndex* selfScan) {
  if (selfScan != nullptr) *selfScan = SelfScanIndex{};
  containment = StrictShellContainment{};
  containment.componentContainment.assign(components.size(), ComponentContainment{});
  outcome = StageOutcome{};

  const std::size_t faceCount = mesh.faces.size();
  const std::size_t pointCount = mesh.points.size();
  containment.candidateBudget = containmentCandidateBudget(faceCount);

  // Exactly 256 shells still pass, which bounds the pair loop below at 256 * 255 / 2 = 32640 box
  // tests.
  if (components.size() > kContainmentComponentBudget) {
    return fail(outcome, containment, ValidityState::unavailable,
                ContainmentFailureKind::componentBudget, "containment component budget exceeded");
  }
  for (const Point3& p : mesh.points) {
    if (!finitePoint(p)) return failInvalid(outcome, containment, "non-finite vertex coordinate");
  }

  std::vector<Box> triangleBoxes(faceCount);
  std::vector<Box> componentBoxes(components.size());
  std::vector<std::uint8_t> faceSeen(faceCount, 0);
  // No face is accepted twice, so reaching faceCount proves that every face has a shell: 12 faces
  // in shells of 6 and 5 give 11 and fail.
  std::size_t facesMet = 0;
  for (std::size_t c = 0; c < components.size(); ++c) {
    const ShellComponent& component = components[c];
    if (!componentEvidenceValid(component)) {
      return failInvalid(outcome, containment, "invalid topology component evidence");
    }
    if (component.faces.empty()) {
      return failInvalid(outcome, containment, "empty topology component evidence");
    }
    for (const std::uint32_t f : component.faces) {
      // The range test must come first, as it guards the read of faceSeen.
      if (f >= faceCount || faceSeen[f] != 0) {
        return failInvalid(outcome, containment, "component face evidence is not a partition");
      }
      faceSeen[f] = 1;
      ++facesMet;
      const Face& face = mesh.faces[f];
      if (face.a >= pointCount || face.b >= pointCount || face.c >= pointCount) {
        return failInvalid(outcome, containment, "face vertex index out of range");
      }
      const Point3& a = mesh.points[static_cast<std::size_t>(face.a)];
      const Point3& b = mesh.points[static_cast<std::size_t>(face.b)];
      const Point3& cc = mesh.points[static_cast<std::size_t>(face.c)];
      if (face.a == face.b || face.b == face.c || face.a == face.c ||
          isDegenerateTriangle(a, b, cc)) {
        return fail(outcome, containment, ValidityState::unavailable,
                    ContainmentFailureKind::invalidInput, "degenerate containment triangle");
      }
      // Indexed by mesh face number, not by position in the shell, so all traversals can share the
      // one table.
      triangleBoxes[f] = triangleBox(a, b, cc);
      uniteBox(componentBoxes[c], triangleBoxes[f]);
    }
    // An open shell may carry such defects, because the passes below skip it.
    if (component.closed != 0 &&
        (!component.defectEdges.empty() || !component.nonManifoldVertices.empty())) {
      return fail(outcome, containment, ValidityState::unavailable,
                  ContainmentFailureKind::invalidInput,
                  "closed component has non-manifold topology evidence");
    }
    containment.componentContainment[c].classified = component.closed != 0 ? 1 : 0;
  }
  if (facesMet != faceCount) {
    return failInvalid(outcome, containment,
                       "component face evidence does not cover the input mesh");
  }

  // The scan of the same faces needs the very boxes, plan and hierarchy of a one-shell mesh whose
  // shell lists its faces in order; any other face list would give another plan or tree.
  const bool keepIndex = selfScan != nullptr && components.size() == 1 && [&] {
    const std::vector<std::uint32_t>& faces = components[0].faces;
    for (std::size_t i = 0; i < faces.size(); ++i) {
      if (faces[i] != i) return false;
    }
    return true;
  }();
  // Shared by all self and cross traversals: checks spent on one shell leave fewer for the next.
  TraversalBudget budget;
  budget.limit = containment.candidateBudget;
  for (std::size_t c = 0; c < components.size(); ++c) {
    ComponentContainment& entry = containment.componentContainment[c];
    if (entry.classified == 0) continue;
    const std::uint32_t ambiguousBefore = containment.ambiguousPairCount;
    SweepAxisPlan plan = SweepAxisPlan::buildSelf(components[c], triangleBoxes);
    SelfScanIndex* kept = keepIndex ? selfScan : nullptr;
    const bool complete = traverseComponentSelf(c, components[c], triangleBoxes, plan, budget, mesh,
                                                containment, kept);
    copyTraversalCounts(budget, containment);
    if (!complete) {
      // A stopped traversal may have left a partial index, which the caller must not receive.
      if (kept != nullptr) *kept = SelfScanIndex{};
      return failBudget(outcome, containment);
    }
    if (kept != nullptr) kept->plan = std::move(plan);
    // The ambiguous count runs over all shells, so only its change tells about this one: 3 before
    // and 3 after is exact, 3 and then 4 is not.
    entry.exact = containment.ambiguousPairCount == ambiguousBefore ? 1 : 0;
  }
  // One shell has no pairs of shells, so nothing below reads the box table again.
  if (keepIndex && !selfScan->plan.firstTriangles.empty()) {
    // An open shell was skipped above and left the kept plan empty, so its box table is not handed
    // over.
    selfScan->triangleBoxes = std::move(triangleBoxes);
  }

  for (std::size_t i = 0; i < components.size(); ++i) {
    if (containment.componentContainment[i].classified == 0) continue;
    for (std::size_t j = i + 1; j < components.size(); ++j) {
      if (containment.componentContainment[j].classified == 0) continue;
      // Shells with disjoint boxes can neither touch nor nest, so they cost no pair check.
      if (!boxesOverlap(componentBoxes[i], componentBoxes[j])) continue;
      // Tested before the count goes up: 4096 overlapping pairs are examined and the next one
      // fails.
      if (containment.pairChecks >= kContainmentPairBudget) {
        return fail(outcome, containment, ValidityState::unavailable,
                    ContainmentFailureKind::componentPairBudget,
                    "containment component-pair budget exceeded");
      }
      ++containment.pairChecks;
      const SweepAxisPlan plan =
          SweepAxisPlan::buildCross(components[i], components[j], triangleBoxes);
      ContactFlags flags;
      const std::uint64_t remaining =
          static_cast<std::uint64_t>(containment.candidateBudget) - containment.candidatePairs;
      const bool complete = traverseComponentPair(i, components[i], j, components[j], triangleBoxes,
                                                  plan, remaining, flags, componentBoxes[i],
                                                  componentBoxes[j], budget, mesh, containment);
      copyTraversalCounts(budget, containment);
      if (!complete) return failBudget(outcome, containment);
      // Has to precede the nesting decision, since the parity of ray crossings places a whole
      // shell only when the two surfaces do not cross.
      if (flags.unprovenContact != 0) {
        return fail(outcome, containment, ValidityState::unavailable,
                    ContainmentFailureKind::unprovenContact,
                    "cross-shell contact lacks a no-crossing proof");
      }
      const ShellNestingResult nesting = decideShellNesting(
          containment, mesh, components, componentBoxes, i, j, flags.contact != 0);
      if (nesting == ShellNestingResult::geometryBudget) return failBudget(outcome, containment);
      if (nesting == ShellNestingResult::pointInShell) {
        return fail(outcome, containment, ValidityState::unavailable,
                    ContainmentFailureKind::pointInShell,
                    "point-in-shell samples are ambiguous or conflicting");
      }
    }
  }

  std::uint32_t cavities = 0;
  for (const ComponentContainment& entry : containment.componentContainment) {
    // Depth is the number of containers. Three closed shells inside one another have depths 0, 1
    // and 2, so only the middle one is a cavity.
    if (entry.classified != 0 && entry.depth % 2 == 1) ++cavities;
  }
  containment.cavityCount = cavities;
  containment.checked = 1;
  containment.state = ValidityState::valid;
  return outcome;
}

}  // namespace veltis
