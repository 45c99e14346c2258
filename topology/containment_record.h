#pragma once
// The record of how the closed shells of a mesh nest: the verdict with its failure kind, per shell
// its depth and containers, the search counters and budget flags, the self-pair counts and the
// first offending triangle pair. The containment check fills it; material bodies read it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session/types/stage_outcome.h"
#include "topology/validity_state.h"

namespace veltis {

// Full triangle-pair tests plus point-in-shell face tests allowed in one check or one scan.
constexpr std::uint32_t kContainmentGeometryBudget = 1000000;

// Evidence names: none, invalid_input, component_budget, component_pair_budget, candidate_budget,
// geometry_budget, unproven_contact, point_in_shell.
enum class ContainmentFailureKind : std::uint8_t {
  none = 0,
  invalidInput = 1,
  componentBudget = 2,
  componentPairBudget = 3,
  candidateBudget = 4,
  geometryBudget = 5,
  unprovenContact = 6,
  pointInShell = 7,
};

// Evidence names: none, self_pair, cross_pair, boundary_margin, point_in_shell. The check
// produces only selfPair and crossPair.
enum class ContainmentWitnessKind : std::uint8_t {
  none = 0,
  selfPair = 1,
  crossPair = 2,
  boundaryMargin = 3,
  pointInShell = 4,
};

// The first intersecting or ambiguous candidate pair met; all zero or absent when none was met.
struct ContainmentWitness {
  ContainmentWitnessKind kind = ContainmentWitnessKind::none;
  std::uint8_t ambiguous = 0;  // the test was ambiguous rather than an intersection
  std::uint32_t firstComponent = 0;
  std::uint32_t secondComponent = 0;
  std::optional<std::uint32_t> firstFace;
  std::optional<std::uint32_t> secondFace;
  std::optional<std::uint32_t> vertex;             // never set by the containment check
  std::vector<std::uint32_t> sharedVertexIndices;  // ascending
};

struct ComponentContainment {
  std::uint8_t classified = 0;            // the shell is closed and takes part in both passes
  std::uint8_t exact = 0;                 // its self pass met no ambiguous self pair
  std::uint32_t depth = 0;                // closed shells found to contain it
  std::vector<std::uint32_t> containers;  // their component indices, in the order found
};

struct StrictShellContainment {
  ValidityState state = ValidityState::notComputed;
  ContainmentFailureKind failureKind = ContainmentFailureKind::none;
  std::uint32_t cavityCount = 0;  // classified shells of odd depth; set only on success
  std::uint8_t checked = 0;       // 1 only after success
  std::vector<ComponentContainment> componentContainment;  // one per input component
  std::uint32_t pairChecks = 0;       // overlapping closed-shell pairs examined by the cross pass
  std::uint32_t candidatePairs = 0;   // candidates counted by checkCandidatePair
  std::uint32_t candidateBudget = 0;  // set by the check before any search
  std::uint32_t bvhNodeChecks = 0;    // after the latest traversal
  std::uint32_t bvhLeafChecks = 0;
  std::uint8_t bvhBudgetExceeded = 0;
  std::uint32_t geometryInspections = 0;  // at most kContainmentGeometryBudget
  std::uint8_t geometryBudgetExceeded = 0;
  std::uint8_t candidateBudgetExceeded =
      0;                                 // the candidate or the traversal budget stopped a search
  std::uint32_t pairCount = 0;           // intersecting self pairs
  std::uint32_t ambiguousPairCount = 0;  // ambiguous self pairs
  ContainmentWitness witness;
};

// The candidate budget for a mesh of `faceCount` faces: the larger of 2,000,000 and 1024 per
// face, but 2,048,000,000 above 2,000,000 faces, so it always fits a uint32 count.
std::uint32_t containmentCandidateBudget(std::uint64_t faceCount);

// "containment BVH traversal budget exceeded: " and the node plus leaf checks when the traversal
// budget stopped the search, else "containment candidate pair budget exceeded: " and the
// candidate pairs.
std::string containmentBudgetMessage(std::uint32_t candidatePairs, std::uint32_t bvhNodeChecks,
                                     std::uint32_t bvhLeafChecks, bool bvhBudgetExceeded);

// Turns a budget stop into the failure of the check: state unavailable, kind candidateBudget with
// containmentBudgetMessage when candidateBudgetExceeded is set, otherwise kind geometryBudget;
// `checked` is cleared and the outcome is not ok.
void failContainmentBudget(StageOutcome& outcome, StrictShellContainment& containment);

}  // namespace veltis
