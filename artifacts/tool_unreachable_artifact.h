#pragma once
// The toolUnreachable artifact: one point at the centre of every boundary cell of the
// tool-unreachable class of the adopted voxel grid, in display coordinates, with the class's
// closed surface as an optional volume mesh.

#include <string>
#include <vector>

#include "artifacts/artifact_document.h"
#include "volumegrid/volume_grid_records.h"

namespace veltis {

// The class whose boundary cells and surface the artifact shows.
inline constexpr int kToolUnreachableClass = 7;

// Checks the request and the grid, then publishes the document, its positions buffer and, when
// both volume buffers are requested and the class has a surface, the volume mesh buffers.
// Returns whether the volume mesh was included. Every check, the size check of the bundle's
// limits (ArtifactTooLargeError) included, runs before any file is touched.
bool publishToolUnreachableArtifact(const VolumeGridResult& grid,
                                    const PointCloudArtifactRequest& request);

// The writing step: the positions buffer to stagingPaths[1], the volume mesh (when `volumeMesh`
// is not null) to stagingPaths[2] and [3], and the document last, to stagingPaths[0].
void writeToolUnreachableDocument(const std::vector<std::string>& stagingPaths,
                                  const VolumeGridResult& grid,
                                  const PointCloudArtifactRequest& request,
                                  const VolumeGrid* volumeMesh);

}  // namespace veltis
