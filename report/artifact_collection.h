#pragma once

#include <filesystem>
#include <vector>

#include "run/bundle_listing.h"

namespace veltis {

struct AnalysisRun;

// The artifacts of one run and the files they left in the staging files directory.
struct ArtifactCollection {
  std::vector<BundleFileEntry> files;  // listBundleFiles of the staging files directory
};

// Writes every artifact of the run into `stagingFilesDir` and lists what was written.
// May throw a standard exception (an artifact writer, the listing or a digest failed).
ArtifactCollection collectArtifacts(const AnalysisRun& run,
                                    const std::filesystem::path& stagingFilesDir);

}  // namespace veltis
