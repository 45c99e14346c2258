#pragma once
// Removes the caps a candidate still carries before strict shell containment sees it: slivers of
// tiny non-zero area whose third vertex lies inside their longest edge, each flipped with the
// face across that edge. All caps are flipped or none.

#include <cstdint>
#include <string>

#include "mesh/repair_report.h"
#include "mesh/types/mesh_types.h"

namespace veltis {

// At most this many caps are repaired in one candidate.
inline constexpr std::uint64_t kContainmentSeamCapBudget = 64;

struct SeamRepairResult {
  Mesh mesh;  // the repaired candidate for status candidate; empty otherwise
  SeamRepairStatus status = SeamRepairStatus::noSeam;
  std::uint64_t count = 0;  // degenerate faces met; for status candidate the caps flipped
  std::string message;      // empty for noSeam and candidate, the reason for failed
};

// Finds every face that the containment check would call degenerate and flips each, as a cap,
// with its neighbour across the long edge. Points and the face count never change; the input is
// never changed. Status noSeam (count 0) when there is no degenerate face, candidate with the
// repaired mesh when every cap was flipped, failed with one of "containment seam cap budget
// exceeded", "containment seam is not a bounded interior cap" or "containment seam has no stable
// boundary-preserving split" otherwise. Expects every index below the point count (the candidate
// passed the strict validation).
SeamRepairResult repairContainmentSeams(const Mesh& candidate);

}  // namespace veltis
