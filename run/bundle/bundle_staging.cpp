/*
 * Turns the --out text into an output directory and claims a staging directory of its own inside
 * it for the run. The steps in `prepareOutputDirectory` depend on their order: the path is
 * resolved, the directory created, an interrupted publication recovered, and only then a new
 * staging name taken. `StagingPaths` is filled along the way and carries the result to the
 * writing, flushing and publishing steps. Both removal functions work from those paths and ignore
 * errors, so cleaning up never replaces the message of an earlier failure.
 */
#include "run/bundle/bundle_staging.h"

#include <system_error>
#include <vector>

#include "run/bundle/publish_recovery.h"

namespace veltis {
namespace fs = std::filesystem;

namespace {

constexpr int kStagingAttempts = 100;
constexpr char kStagingPrefix[] = ".staging-";
// The array's size counts its closing NUL, so 10 - 1 leaves the 9 bytes compared below.
constexpr std::size_t kStagingPrefixBytes = sizeof(kStagingPrefix) - 1;

}  // namespace

std::string stagingDirectoryName(std::int64_t clockNanoseconds, int attempt) {
  return kStagingPrefix + std::to_string(clockNanoseconds) + "-" + std::to_string(attempt);
}

bool isStagingEntry(const fs::path& entry) {
  const std::string name = entry.filename().u8string();
  return name.size() >= kStagingPrefixBytes &&
         name.compare(0, kStagingPrefixBytes, kStagingPrefix) == 0;
}

void removeStagingLeftovers(const StagingPaths& paths, const FileSystemSeam& seam) {
  std::error_code ec;
  fs::directory_iterator it(paths.outputDir, ec);
  if (ec) return;
  // Collect first: removing entries while the listing is open may make it skip or repeat names.
  std::vector<fs::path> doomed;
  for (const fs::directory_iterator end; it != end;) {
    if (isStagingEntry(it->path())) doomed.push_back(it->path());
    // This form reports an error through `ec` instead of throwing; the names gathered up to then
    // are still removed.
    it.increment(ec);
    if (ec) break;
  }
  for (const fs::path& p : doomed) {
    std::error_code ignored;
    seam.removeAll(p, ignored);
  }
}

void removeStagingDirectory(const StagingPaths& paths, const FileSystemSeam& seam) {
  // The path stays empty until a staging directory has been claimed, so a failure before that
  // point removes nothing.
  if (paths.stagingDir.empty()) return;
  std::error_code ignored;
  seam.removeAll(paths.stagingDir, ignored);
}

bool prepareOutputDirectory(const std::string& outText, StagingPaths& paths, std::string& error,
                            const FileSystemSeam& seam) {
  if (outText.empty()) {
    error = "--out path is empty";
    return false;
  }

  // Made absolute first: a relative path none of whose parts exist would otherwise stay relative.
  std::error_code ec;
  fs::path resolved = fs::absolute(fs::u8path(outText), ec);
  // Resolves links in the part of the path that exists and only normalises the rest, so an output
  // directory not yet created is accepted.
  if (!ec) resolved = fs::weakly_canonical(resolved, ec);
  if (ec || resolved.empty()) {
    error = "cannot resolve --out directory: " + outText;
    return false;
  }
  paths.outputDir = resolved;

  const fs::file_status status = fs::status(paths.outputDir, ec);
  // A failed status query is no refusal: creation is tried and its error reported. Only an entry
  // known to be something other than a directory is turned down.
  if (ec || !fs::exists(status) || fs::is_directory(status)) {
    std::error_code createError;
    seam.createDirectories(paths.outputDir, createError);
    if (createError) {
      error = "cannot create --out directory: " + createError.message();
      return false;
    }
  } else {
    error = "--out path is not a directory: " + paths.outputDir.u8string();
    return false;
  }

  // Runs before this run's staging directory is created, so recovery cannot meet it among the
  // entries of the output directory.
  if (!recoverInterruptedPublish(paths, error, seam)) return false;

  // One clock reading for every attempt, so the attempts differ only in their last number.
  const std::int64_t clock = seam.monotonicNanoseconds();
  fs::path stagingDir;
  for (int attempt = 0; attempt < kStagingAttempts && stagingDir.empty(); ++attempt) {
    const fs::path candidate = paths.outputDir / stagingDirectoryName(clock, attempt);
    // With clock reading 5000 and ".staging-5000-0" already present, attempt 1 tries
    // ".staging-5000-1"; after attempt 99 the run gives up.
    std::error_code createError;
    // An existing name is a failed attempt too: the staging directory must start empty.
    if (seam.createDirectory(candidate, createError) && !createError) stagingDir = candidate;
  }
  if (stagingDir.empty()) {
    error = "cannot create staging directory under --out";
    return false;
  }

  paths.stagingDir = stagingDir;
  paths.stagingFilesDir = stagingDir / "files";
  paths.stagingManifestPath = stagingDir / "manifest.json";
  std::error_code filesError;
  seam.createDirectories(paths.stagingFilesDir, filesError);
  if (filesError) {
    error = "cannot create staging files directory";
    return false;
  }
  return true;
}

}  // namespace veltis
