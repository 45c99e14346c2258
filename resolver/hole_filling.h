#pragma once
// The hole step of a rung: closes the open boundaries of a mesh with new triangles. Sliver
// holes whose three corners lie on one line are closed by splitting the face along them; every
// other loop of at most 8 vertices gets a minimum-area triangulation that never repeats an edge
// of the mesh, or, once the time budget is spent, a centroid fan.

#include <cstdint>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "resolver/flat_key_map.h"
#include "resolver/monotonic_clock.h"

namespace veltis {

// The one face using an open edge; the edge runs from `corner` to (corner + 1) mod 3.
struct BoundaryEdgeRef {
  std::uint64_t face = 0;
  std::uint32_t corner = 0;
};

struct BoundaryLoops {
  FlatKeyMap<BoundaryEdgeRef> boundaryEdges;      // edge key -> its face, one per open edge
  std::vector<std::vector<std::uint32_t>> loops;  // vertices in walk order, at least three
  std::uint64_t unfinished = 0;                   // walks abandoned
};

struct HoleFillCounters {
  std::uint64_t loops = 0;           // loops found
  std::uint64_t filled = 0;          // loops closed
  std::uint64_t fanFilled = 0;       // of those, closed by a centroid fan
  std::uint64_t failed = 0;          // no valid triangulation or fan
  std::uint64_t large = 0;           // more than 8 vertices, left open
  std::uint64_t unfinished = 0;      // abandoned walks
  std::uint64_t trianglesAdded = 0;  // faces added by all fills
};

// Walks the directed open half-edges (they follow the winding of the faces around a hole),
// starting at the vertices in ascending index order. Expects indices below the point count.
BoundaryLoops findBoundaryLoops(const CompactMesh& mesh);

struct CollinearSplit {
  CompactMesh mesh;
  std::uint64_t splits = 0;
};

// Closes three-vertex loops whose middle vertex lies strictly inside the long side by splitting
// the face on that side at the middle vertex.
CollinearSplit splitCollinearBoundaryEdges(const CompactMesh& mesh);

// Fills the loops smallest first (equal sizes in discovery order). The time switch to centroid
// fans is tested before each loop and only after a first loop was filled. Appends the fan
// centroids to the points and the fill faces to the faces. `counters` may be null.
CompactMesh triangulateHoleLoops(const CompactMesh& mesh, double budgetMs,
                                 HoleFillCounters* counters, bool allowDegenerate,
                                 const MonotonicClock& clock = MonotonicClock(steadyClockMs));

// Orients a copy, splits collinear slivers, then triangulates. Either output may be null.
CompactMesh fillHoleLoops(const CompactMesh& mesh, double budgetMs, HoleFillCounters* counters,
                          std::uint64_t* collinearBoundaryEdgesSplit, bool allowDegenerate,
                          const MonotonicClock& clock = MonotonicClock(steadyClockMs));

}  // namespace veltis
