#pragma once
// The candidate pair search: the sweep and BVH traversals over one shell or two shells that hand
// each candidate triangle pair to the triangle-pair kernel under three budgets (candidate pairs,
// BVH node and leaf checks, full geometric tests), with counts, flags and the first witness kept
// in the containment record.

#include <cstdint>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "topology/containment_record.h"
#include "topology/containment_search.h"
#include "topology/mesh_topology.h"
#include "topology/types/box.h"

namespace veltis {

// The result of one pair test: done false when a budget stopped it (the reason is in the record's
// flags; the verdict is then meaningless), else the kernel's verdict 0 disjoint, 1 intersect, 2
// ambiguous.
struct TrianglePairCheck {
  bool done = true;
  int verdict = 0;
};

struct ContainmentCandidate {
  std::uint32_t firstFace = 0;
  std::uint32_t secondFace = 0;
  ContainmentWitnessKind kind = ContainmentWitnessKind::selfPair;  // selfPair or crossPair
  std::uint64_t firstComponent = 0;  // for a cross pair, the shell of firstFace
  std::uint64_t secondComponent = 0;
};

// Shared by every BVH traversal of one containment check.
struct TraversalBudget {
  std::uint32_t limit = 0;       // largest allowed nodeChecks + leafChecks
  std::uint32_t nodeChecks = 0;  // node pairs taken off a traversal stack
  std::uint32_t leafChecks = 0;  // face pairs of two leaves examined
  std::uint8_t exceeded = 0;
};

// What one cross traversal saw of the contact between two shells.
struct ContactFlags {
  std::uint8_t contact = 0;          // some cross pair intersected or was ambiguous
  std::uint8_t unprovenContact = 0;  // some such pair does not lie on a plane bounding both shells
};

// Counts the candidate against the candidate budget, rejects pairs whose boxes do not overlap,
// tests the rest (shared vertices judged only for self pairs) and records the first hit as the
// witness and self hits in pairCount / ambiguousPairCount.
TrianglePairCheck checkCandidatePair(const Mesh& mesh, const std::vector<Box>& triangleBoxes,
                                     const ContainmentCandidate& candidate,
                                     StrictShellContainment& containment);

// Every candidate pair of faces of one shell: the plan's sweep, or the shell's BVH when the
// plan needs more candidates than the whole candidate budget. False when a budget stopped it.
// With `keptTree`, a BVH it builds is moved into it afterwards (hasTree, treeOrder, treeNodes),
// and the pairs the self-intersection scan in `plan`'s order cannot skip are recorded in its
// `pairs`, `hasPairs` set only when the traversal completed and the record stayed within bounds.
bool traverseComponentSelf(std::uint64_t componentIndex, const ShellComponent& component,
                           const std::vector<Box>& triangleBoxes, const SweepAxisPlan& plan,
                           TraversalBudget& budget, const Mesh& mesh,
                           StrictShellContainment& containment, SelfScanIndex* keptTree = nullptr);

// Every candidate pair of one face of `first` and one of `second`: the plan's sweep, or a
// traversal of both shells' trees when `remainingBudget` is smaller than the plan's count. Sets
// `flags` for intersecting or ambiguous pairs. False when a budget stopped it.
bool traverseComponentPair(std::uint64_t firstIndex, const ShellComponent& first,
                           std::uint64_t secondIndex, const ShellComponent& second,
                           const std::vector<Box>& triangleBoxes, const SweepAxisPlan& plan,
                           std::uint64_t remainingBudget, ContactFlags& flags, const Box& firstBox,
                           const Box& secondBox, TraversalBudget& budget, const Mesh& mesh,
                           StrictShellContainment& containment);

}  // namespace veltis
