#include "run/publish_recovery.h"

#include <filesystem>
#include <optional>
#include <system_error>

namespace veltis {
namespace fs = std::filesystem;

namespace {

bool isDirectory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::status(p, ec));
}

bool isRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(p, ec));
}

// Any type but "not found"; a query that fails counts as absent.
bool entryExists(const fs::path& p) {
  std::error_code ec;
  const fs::file_type type = fs::status(p, ec).type();
  return type != fs::file_type::not_found && type != fs::file_type::none;
}

// The newest staged manifest of a staging directory that no longer holds its own `files`: only
// such a manifest belongs to the files a cut-off publication moved into place. A staging
// directory that still holds `files` was cut off before publishing; its manifest describes those.
std::optional<fs::path> newestCompletingManifest(const fs::path& outputDir) {
  std::optional<fs::path> chosen;
  fs::file_time_type chosenTime{};
  std::error_code ec;
  fs::directory_iterator it(outputDir, ec);
  if (ec) return chosen;
  for (const fs::directory_iterator end; it != end;) {
    const fs::path entry = it->path();
    if (isStagingEntry(entry)) {
      const fs::path manifest = entry / "manifest.json";
      if (isRegularFile(manifest) && !entryExists(entry / "files")) {
        std::error_code timeError;
        const fs::file_time_type time = fs::last_write_time(manifest, timeError);
        if (!timeError && (!chosen || time > chosenTime)) {
          chosen = manifest;
          chosenTime = time;
        }
      }
    }
    it.increment(ec);
    if (ec) break;
  }
  return chosen;
}

}  // namespace

bool recoverInterruptedPublish(const StagingPaths& paths, std::string& error,
                               const FileSystemSeam& seam) {
  const fs::path files = paths.outputDir / "files";
  const fs::path manifest = paths.outputDir / "manifest.json";
  const fs::path filesBackup = paths.outputDir / ".files.bak";
  const fs::path manifestBackup = paths.outputDir / ".manifest.bak";

  // Backups go with everything in them: a manifest backup may be a directory that stood as
  // `manifest.json`.
  if (isDirectory(files)) {
    if (isRegularFile(manifest)) {
      std::error_code ignored;
      seam.removeAll(filesBackup, ignored);
      seam.removeAll(manifestBackup, ignored);
      removeStagingLeftovers(paths, seam);
      return true;
    }
    const std::optional<fs::path> candidate = newestCompletingManifest(paths.outputDir);
    if (candidate) {
      std::error_code ec;
      seam.rename(*candidate, manifest, ec);
      if (ec) {
        error = "cannot complete interrupted bundle publish: " + ec.message();
        return false;
      }
      removeStagingLeftovers(paths, seam);
    } else if (entryExists(filesBackup) || entryExists(manifestBackup)) {
      // No staged manifest completes these files, and a previous bundle was set aside: they are
      // the new files of a publication cut off before its commit point. Putting the previous
      // manifest beside them would describe files it never listed.
      std::error_code ec;
      seam.removeAll(files, ec);
      if (ec) {
        error = "cannot restore bundle files backup: " + ec.message();
        return false;
      }
    }
  }

  if (!isRegularFile(manifest) && entryExists(manifestBackup)) {
    std::error_code ec;
    seam.rename(manifestBackup, manifest, ec);
    if (ec) {
      error = "cannot restore bundle manifest backup: " + ec.message();
      return false;
    }
  }

  if (!isDirectory(files) && entryExists(filesBackup)) {
    std::error_code ec;
    seam.rename(filesBackup, files, ec);
    if (ec) {
      error = "cannot restore bundle files backup: " + ec.message();
      return false;
    }
  }

  removeStagingLeftovers(paths, seam);

  if (isDirectory(files) && isRegularFile(manifest)) {
    std::error_code ignored;
    seam.removeAll(filesBackup, ignored);
    seam.removeAll(manifestBackup, ignored);
  }
  return true;
}

}  // namespace veltis
