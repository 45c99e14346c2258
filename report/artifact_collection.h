#pragma once

#include <filesystem>
#include <vector>

#include "report/artifact_records.h"
#include "run/bundle_listing.h"

namespace veltis {

struct AnalysisRun;

// The artifacts of one run and the files they left in the staging files directory. Owns its
// records; records are moved in, never shared.
struct ArtifactCollection {
  std::vector<ArtifactRecord> artifacts;  // in manifest order
  std::vector<BundleFileEntry> files;     // listBundleFiles of the staging files directory
};

// Writes every artifact of the run into `stagingFilesDir` and lists what was written.
// May throw a standard exception (an artifact writer, the listing or a digest failed).
ArtifactCollection collectArtifacts(const AnalysisRun& run,
                                    const std::filesystem::path& stagingFilesDir);

}  // namespace veltis
