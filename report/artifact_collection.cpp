#include "report/artifact_collection.h"

#include <stdexcept>

namespace veltis {

ArtifactCollection collectArtifacts(const AnalysisRun&, const std::filesystem::path&) {
  throw std::runtime_error("manifest and artifact collection are not built yet");
}

}  // namespace veltis
