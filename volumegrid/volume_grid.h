#pragma once
// The voxel grid of the closed analysis mesh in the face frame, and the directional volumes seen
// through it.

#include <cstdint>

#include "session/types/stage_outcome.h"
#include "topology/types/box.h"
#include "volumegrid/volume_grid_records.h"

namespace veltis {

// Process-direction ordering: larger sortKey first, equal keys by larger directionIndex first.
struct DirectionKey {
  double sortKey = 0.0;
  std::int32_t directionIndex = 0;  // 0..5
};

bool directionKeyBefore(const DirectionKey& a, const DirectionKey& b);

// The automatic cell edge (mm) of both volume grids for the three extents of a box.
double automaticCellSize(double ex, double ey, double ez);

// Voxelises `mesh` over exactly `bounds` and fills `result` (reset first). The outcome says why a
// grid was refused; after a failure the caller ignores the result. Allocation failures propagate
// as exceptions.
StageOutcome computeVolumeGrid(StageOutcome& outcome, const FrameMesh& mesh, const Box& bounds,
                               const VolumeGridOptions& options, VolumeGridResult& result);

// Grid bounds shared with the tests and benchmarks.
inline constexpr std::uint64_t kVolumeGridCellLimit = 8388608;
inline constexpr std::uint64_t kVolumeGridMemoryLimit = 536870912;  // bytes
inline constexpr std::uint64_t kClassSurfaceBudget = 33554432;      // bytes

}  // namespace veltis
