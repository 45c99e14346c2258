#pragma once
// The guarded entry through which a run obtains its voxel grid: strict input checks, the grid,
// its display transform, and a refusal of any non-finite figure, all ending in a reason.

#include <string>

#include "mesh/types/mesh_types.h"
#include "session/types/frame_transform.h"
#include "session/types/stage_outcome.h"
#include "topology/types/box.h"
#include "volumegrid/volume_grid_records.h"

namespace veltis {

struct VolumeGridAdoption {
  bool available = false;  // a complete grid result exists
  bool adopted = false;    // the run uses it; always equal to `available`
  std::string reason;      // why there is none; empty after success
  VolumeGridResult grid;   // the adopted result, else the reset value
};

// Never throws: every failure, exceptions included, becomes the adoption's reason, which the
// outcome's message repeats.
StageOutcome adoptVolumeGrid(StageOutcome& outcome, const FrameMesh& mesh, const Box& bounds,
                             const FrameTransform& transform, bool closedValid,
                             const VolumeGridOptions& options, VolumeGridAdoption& adoption);

// The grid the undercut writers read, built from an adopted result. Throws what
// fillClassVolumeMesh throws.
VolumeGrid makeVolumeGrid(const VolumeGridResult& adopted);

// The frame mesh as a Mesh: same points, one face per consecutive index triple.
Mesh copyGridMesh(const FrameMesh& mesh);

}  // namespace veltis
