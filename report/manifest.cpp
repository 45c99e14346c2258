#include "report/manifest.h"

#include <stdexcept>

namespace veltis {

std::string buildManifest(const AnalysisRun&, const std::string&, const ArtifactCollection&) {
  throw std::runtime_error("manifest and artifact collection are not built yet");
}

}  // namespace veltis
