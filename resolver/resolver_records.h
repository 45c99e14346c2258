#pragma once
// The records the resolver's driver, rungs and steps share: the rung table, the context every
// rung reads, and what a rung that passed returns.

#include <array>
#include <cstdint>

#include "mesh/repair_report.h"
#include "mesh/types/mesh_types.h"
#include "resolver/candidate_acceptance.h"
#include "resolver/hole_filling.h"
#include "resolver/monotonic_clock.h"
#include "resolver/report/resolver_report.h"

namespace veltis {

// One row of the rung table.
struct ResolverRung {
  const char* name = "";        // UTF-8; also the prefix of every skipped entry the rung makes
  bool piece = false;           // drop small face components
  bool split = false;           // split non-manifold edges and vertices
  bool seal = false;            // zip open edges on the 1e-4 mm grid
  bool hole = false;            // fill holes; without it the rung re-orients its mesh instead
  std::uint32_t mergeMode = 0;  // 0 none; 1 merge first; 2 fill holes, then merge; 3 merge last
  bool stitch = false;          // drop covered open patches, then stitch boundaries
};

// Tried in this order. Rungs with mergeMode 1 or 2 start from the unwelded input, all others
// from the welded one.
extern const std::array<ResolverRung, 17> resolverRungTable;

// Built once per resolver call; the references live as long as the call.
struct ResolverContext {
  const CompactMesh& unwelded;
  const CompactMesh& welded;  // on the resolver's 1e-5 mm grid
  const RepairOptions& options;
  double deadline = 0.0;  // ms on `clock`
  MeshExtents extents;    // of the vertices that faces of `unwelded` use
  double diagonal = 0.0;  // length of `extents`, at least 1e-9
  const MonotonicClock& clock;
};

// What a rung's steps did; all zero when the rung starts.
struct RungStatistics {
  std::uint64_t piecesDropped = 0;
  std::uint64_t verticesSplit = 0;
  std::uint64_t sealedEdgePairs = 0;
  std::uint64_t smallShellsDropped = 0;  // components of negligible volume
  std::uint64_t collinearBoundaryEdgesSplit = 0;
  std::uint64_t openedVertices = 0;  // moved by the opening pass
  std::uint64_t mergeParts = 0;
  double openingDistance = 0.0;  // mm, the step of the successful opening pass
  HoleFillCounters holes;        // sums over the rung's hole fills
};

struct RungCandidate {
  CompactMesh mesh;
  ShellClosure closure;
  RungStatistics statistics;
};

// What the merge step of a rung works on.
struct RungStepContext {
  CompactMesh& mesh;
  ResolverReport& report;
  const ResolverRung& rung;
  RungStatistics& statistics;
};

}  // namespace veltis
