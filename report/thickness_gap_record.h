#pragma once
// The thicknessGap artifact: wall thickness, gap and their candidate components of every face,
// drawn on the accepted mesh.

#include <filesystem>

#include "report/artifact_records.h"
#include "report/manifest_sources.h"

namespace veltis {

// Takes the values of the run's session when it analysed a mesh with the metric mesh's face
// count, else of a fresh session on the accepted mesh. No standard exception of the writing step
// leaves it.
ArtifactRecord buildThicknessGapArtifact(const ManifestSources& sources,
                                         const std::filesystem::path& stagingFilesDir);

}  // namespace veltis
