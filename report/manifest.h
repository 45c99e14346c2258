#pragma once

#include <string>

#include "report/artifact_collection.h"

namespace veltis {

// The complete manifest.json text of the run, ending with "}" and a line feed.
std::string buildManifest(const AnalysisRun& run, const std::string& toolName,
                          const ArtifactCollection& collection);

}  // namespace veltis
