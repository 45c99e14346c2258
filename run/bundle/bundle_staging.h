#pragma once
// The output directory and the run's staging directory inside it.

#include <cstdint>
#include <filesystem>
#include <string>

#include "run/bundle/file_system_seam.h"

namespace veltis {

// The paths of one run's output. Filled by prepareOutputDirectory; destroying it touches nothing
// on disk.
struct StagingPaths {
  std::filesystem::path outputDir;            // the --out directory, absolute and normalised
  std::filesystem::path stagingDir;           // outputDir / ".staging-<clock>-<attempt>"; empty
                                              // until the staging directory exists
  std::filesystem::path stagingFilesDir;      // stagingDir / "files": where artifacts are written
  std::filesystem::path stagingManifestPath;  // stagingDir / "manifest.json"
};

// ".staging-" + clock reading (signed decimal) + "-" + attempt.
std::string stagingDirectoryName(std::int64_t clockNanoseconds, int attempt);

// Resolves and creates the output directory, completes or rolls back an interrupted earlier
// publication in it, and creates the run's empty staging directory with its empty `files`.
// True: all four paths are set and `error` is untouched. False: `error` holds the message and the
// paths are set as far as the work got.
bool prepareOutputDirectory(const std::string& outText, StagingPaths& paths, std::string& error,
                            const FileSystemSeam& seam = FileSystemSeam());

// True when the last component of `entry`, as UTF-8, begins with the 9 bytes ".staging-".
bool isStagingEntry(const std::filesystem::path& entry);

// Removes every entry of `paths.outputDir` whose name begins with ".staging-", whatever its kind.
// Never fails: removal and listing errors are ignored.
void removeStagingLeftovers(const StagingPaths& paths,
                            const FileSystemSeam& seam = FileSystemSeam());

// Removes `paths.stagingDir` with everything in it when it is set; errors are ignored.
void removeStagingDirectory(const StagingPaths& paths,
                            const FileSystemSeam& seam = FileSystemSeam());

}  // namespace veltis
