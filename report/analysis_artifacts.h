#pragma once
// The nine artifacts of the analysis results, always in the same order whatever the mode.

#include <filesystem>

#include "report/artifact_collection.h"
#include "report/manifest_sources.h"

namespace veltis {

// Appends thicknessGap, boundaryEdge, nmEdge, selfIntersectionFace, undercut, undercutSurface,
// toolUnreachable, innerCorner and sharpEdge. Reads the run's session for the accepted mesh's
// topology (its topology stage has run whenever the session is prepared).
void collectAnalysisArtifacts(ArtifactCollection& collection, const ManifestSources& sources,
                              const std::filesystem::path& stagingFilesDir);

}  // namespace veltis
