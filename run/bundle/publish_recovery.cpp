#include "run/bundle/publish_recovery.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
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

// Something stands under the name, a link to nothing included.
bool nameTaken(const fs::path& p) {
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(p, ec).type();
  return type != fs::file_type::not_found && type != fs::file_type::none;
}

// How every manifest this program writes begins.
constexpr char kManifestOpening[] = "{\"schemaVersion\":1,\"kind\":\"ombrell.analysis-bundle\"";

bool opensAsBundleManifest(const fs::path& p) {
  if (!isRegularFile(p)) return false;
  std::ifstream in(p, std::ios::binary);
  std::string head(sizeof(kManifestOpening) - 1, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  return in.gcount() == static_cast<std::streamsize>(head.size()) && head == kManifestOpening;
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

// The manifest backup goes only once its files backup is gone: a files backup left beside no
// manifest backup would be refused as an entry someone else put there.
void removeBackups(const fs::path& filesBackup, const fs::path& manifestBackup,
                   const FileSystemSeam& seam) {
  std::error_code ignored;
  seam.removeAll(filesBackup, ignored);
  if (!nameTaken(filesBackup)) seam.removeAll(manifestBackup, ignored);
}

// The four names of a bundle as they stand in the output directory.
struct BundleNames {
  fs::path files;
  fs::path manifest;
  fs::path filesBackup;
  fs::path manifestBackup;
};

// The first of the four names whose entry fits none of the states this program's publication,
// rollback and recovery leave; none when all fit. Manifests and their backups are regular files
// that open as this program's manifests do; `files` and its backup are directories. `files` stands
// beside its manifest, or as the new files of a publication that a set-aside previous manifest or
// a staging directory accounts for; a files backup has its manifest set aside with it, or still in
// place while no `files` is. Everything else was made by someone else, or is a leftover this
// program can no longer tell from such an entry: either way it must not be moved or removed.
std::optional<fs::path> unrecognisedEntry(const BundleNames& names, const StagingScan& scan) {
  const bool files = nameTaken(names.files);
  const bool manifest = nameTaken(names.manifest);
  const bool filesBackup = nameTaken(names.filesBackup);
  const bool manifestBackup = nameTaken(names.manifestBackup);
  if (files && !isDirectory(names.files)) return names.files;
  if (manifest && !opensAsBundleManifest(names.manifest)) return names.manifest;
  if (filesBackup && !isDirectory(names.filesBackup)) return names.filesBackup;
  if (manifestBackup && !opensAsBundleManifest(names.manifestBackup)) return names.manifestBackup;
  if (files && !manifest && !manifestBackup && !scan.completingManifest && !scan.withdrawing) {
    return names.files;
  }
  if (filesBackup && !manifestBackup && !(manifest && !files)) return names.filesBackup;
  return std::nullopt;
}

}  // namespace

bool recoverInterruptedPublish(const StagingPaths& paths, std::string& error,
                               const FileSystemSeam& seam) {
  const fs::path files = paths.outputDir / "files";
  const fs::path manifest = paths.outputDir / "manifest.json";
  const fs::path filesBackup = paths.outputDir / ".files.bak";
  const fs::path manifestBackup = paths.outputDir / ".manifest.bak";

  const StagingScan scan = scanStagingDirectories(paths.outputDir);
  if (const std::optional<fs::path> foreign =
          unrecognisedEntry({files, manifest, filesBackup, manifestBackup}, scan)) {
    error = "--out holds an unrecognised entry: " + foreign->u8string() +
            "; move it away and run again";
    return false;
  }

  if (isDirectory(files)) {
    if (isRegularFile(manifest)) {
      removeBackups(filesBackup, manifestBackup, seam);
      removeStagingLeftovers(paths, seam);
      return true;
    }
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
    removeBackups(filesBackup, manifestBackup, seam);
  }
  return true;
}

}  // namespace veltis
