#pragma once
// The undercut artifacts of a bundle: the undercut cells as a point cloud (with the undercut
// volume mesh when the grid carries one) and the display faces next to undercut cells.

#include <filesystem>
#include <string>

#include "report/artifact_collection.h"
#include "report/manifest_sources.h"
#include "volumegrid/volume_grid_records.h"

namespace veltis {

// Appends undercut, then undercutSurface.
void collectUndercutArtifacts(ArtifactCollection& collection, const ManifestSources& sources,
                              const std::filesystem::path& stagingFilesDir);

// Fills `record` as the undercut artifact of `grid`. No standard exception leaves it.
void buildUndercutArtifact(ArtifactRecord& record, const VolumeGrid& grid, bool includeVolumeMesh,
                           const std::string& omittedReason,
                           const std::filesystem::path& stagingFilesDir);

// Appends undercut and undercutSurface with the same status and reason and no files.
void addUndercutPlaceholders(ArtifactCollection& collection, const std::string& status,
                             const std::string& reason);

}  // namespace veltis
