#pragma once
// Whether one closed shell lies inside another, decided by the parity of ray crossings from its
// vertices. Strict: rays that graze an edge, a corner or a face plane are discarded, a vertex
// needs two agreeing rays, and vertices that disagree end the check rather than guess.

#include <array>
#include <cstdint>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "topology/containment_record.h"
#include "topology/mesh_topology.h"
#include "topology/types/box.h"

namespace veltis {

// Unit directions of (3, 5, 7), (5, 2, 3), (-2, 4, 1), (1, -2, 3) and (-2, -1, 2), in this order.
extern const std::array<Point3, 5> kPointInShellRayDirections;

constexpr int kPointOutsideShell = 0;
constexpr int kPointInsideShell = 1;
constexpr int kPointInShellAmbiguous = 2;

// The ray from `point` along the unit `direction` against every face of `shell`: 0 outside (even
// crossings), 1 inside (odd), 2 ambiguous (parallel in-plane, grazing, on a face, or two
// crossings at one place). Each face tested counts one geometry inspection; at the budget the
// record's geometryBudgetExceeded is set and the answer is 2.
int classifyPointInShell(const Point3& point, const Point3& direction, const Mesh& mesh,
                         const ShellComponent& shell, StrictShellContainment& containment);

enum class ShellNestingResult : std::uint8_t {
  decided = 0,         // containers and depth updated where one shell lies inside the other
  pointInShell = 1,    // the samples were inconclusive or in conflict: the check must fail
  geometryBudget = 2,  // the geometry inspection budget ran out: the check must fail
};

// Examines shell i inside shell j, then j inside i (i < j), for two closed shells with
// overlapping boxes whose cross pass found no unproven contact; `contact` is that pass's
// contact flag. `componentBoxes` are the boxes of the shells' triangle boxes.
ShellNestingResult decideShellNesting(StrictShellContainment& containment, const Mesh& mesh,
                                      const std::vector<ShellComponent>& components,
                                      const std::vector<Box>& componentBoxes, std::uint64_t i,
                                      std::uint64_t j, bool contact);

}  // namespace veltis
