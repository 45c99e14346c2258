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

// What the staging directories tell about a `files` without a manifest. Only a staging directory
// that no longer holds its own `files` can have put them there: with its staged manifest still
// in it, it was cut off before its commit point and the newest such manifest completes the files;
// with neither left, its rollback had begun taking them out. A staging directory that still
// holds `files` was cut off before publishing; its manifest describes those.
struct StagingScan {
  std::optional<fs::path> completingManifest;
  bool withdrawing = false;
};

StagingScan scanStagingDirectories(const fs::path& outputDir) {
  StagingScan scan;
  fs::file_time_type chosenTime{};
  std::error_code ec;
  fs::directory_iterator it(outputDir, ec);
  if (ec) return scan;
  for (const fs::directory_iterator end; it != end;) {
    const fs::path entry = it->path();
    if (isStagingEntry(entry) && isDirectory(entry) && !entryExists(entry / "files")) {
      const fs::path manifest = entry / "manifest.json";
      if (isRegularFile(manifest)) {
        std::error_code timeError;
        const fs::file_time_type time = fs::last_write_time(manifest, timeError);
        if (!timeError && (!scan.completingManifest || time > chosenTime)) {
          scan.completingManifest = manifest;
          chosenTime = time;
        }
      } else if (!entryExists(manifest)) {
        scan.withdrawing = true;
      }
    }
    it.increment(ec);
    if (ec) break;
  }
  return scan;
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
    const StagingScan scan = scanStagingDirectories(paths.outputDir);
    const std::optional<fs::path>& candidate = scan.completingManifest;
    if (candidate) {
      std::error_code ec;
      seam.rename(*candidate, manifest, ec);
      if (ec) {
        error = "cannot complete interrupted bundle publish: " + ec.message();
        return false;
      }
      removeStagingLeftovers(paths, seam);
    } else if (entryExists(filesBackup) || entryExists(manifestBackup) || scan.withdrawing) {
      // No staged manifest completes these files, and a previous bundle was set aside or a
      // rollback had begun taking them out: they are the new files of a publication that did
      // not reach its commit point. Putting the previous manifest beside them would describe
      // files it never listed.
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
