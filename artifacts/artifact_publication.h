#pragma once
// Publication of one artifact's files as a set: written under ".tmp" names, existing files set
// aside as ".bak", installed by renames (the document last), backups dropped; any failure removes
// what was written and restores the backups.

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace veltis {

// The writer's step: writes the document to stagingPaths[0] and each buffer to the staging path
// of its own final path.
using ArtifactWriteStep = std::function<void(const std::vector<std::string>& stagingPaths)>;

// File-system operations of the exchange, replaceable by tests to inject faults. `rename` throws
// std::filesystem::filesystem_error; `renameQuietly` and `remove` report through the error code.
struct ArtifactFileOps {
  std::function<void(const std::filesystem::path&, const std::filesystem::path&)> rename;
  std::function<void(const std::filesystem::path&, const std::filesystem::path&, std::error_code&)>
      renameQuietly;
  std::function<void(const std::filesystem::path&, std::error_code&)> remove;
};

ArtifactFileOps defaultArtifactFileOps();

// Throws unless the non-empty paths are pairwise distinct after normalisation.
void checkArtifactOutputPaths(const std::vector<std::string>& paths);

// Throws unless the path is absent or a regular file.
void checkArtifactOutputTarget(const std::string& path);

// Publishes the files of one artifact (document first in `finalPaths`); throws the first error
// after rolling back, or "artifact publication rollback failed".
void publishArtifactFiles(const std::vector<std::string>& finalPaths,
                          const ArtifactWriteStep& write,
                          const ArtifactFileOps& ops = defaultArtifactFileOps());

}  // namespace veltis
