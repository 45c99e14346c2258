#include "run/bundle/bundle_publication.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace veltis {
namespace fs = std::filesystem;

namespace {

// Any type but "not found"; a query that fails counts as absent.
bool entryExists(const fs::path& p) {
  std::error_code ec;
  const fs::file_type type = fs::status(p, ec).type();
  return type != fs::file_type::not_found && type != fs::file_type::none;
}

// Some file systems cannot flush a directory's entries and say so with EINVAL or ENOTSUP; that
// is a refusal of the request, not a lost write. A file flush that fails is never excused.
void flushDirectoryIfSupported(const fs::path& dir, std::error_code& ec,
                               const FileSystemSeam& seam) {
  seam.flushDirectory(dir, ec);
  if (ec == std::errc::invalid_argument || ec == std::errc::not_supported ||
      ec == std::errc::operation_not_supported) {
    ec.clear();
  }
}

}  // namespace

bool flushStagedBundle(const StagingPaths& paths, std::string& error, const FileSystemSeam& seam) {
  const std::string prefix = "cannot flush staged bundle: ";
  std::error_code ec;
  std::vector<fs::path> stagedFiles;
  fs::directory_iterator it(paths.stagingFilesDir, ec);
  for (const fs::directory_iterator end; !ec && it != end;) {
    std::error_code typeError;
    if (it->is_regular_file(typeError)) stagedFiles.push_back(it->path());
    it.increment(ec);
  }
  if (ec) {
    error = prefix + ec.message();
    return false;
  }
  for (const fs::path& file : stagedFiles) {
    seam.flushFile(file, ec);
    if (ec) {
      error = prefix + ec.message();
      return false;
    }
  }
  flushDirectoryIfSupported(paths.stagingFilesDir, ec, seam);
  if (!ec) seam.flushFile(paths.stagingManifestPath, ec);
  if (!ec) flushDirectoryIfSupported(paths.stagingDir, ec, seam);
  if (ec) {
    error = prefix + ec.message();
    return false;
  }
  return true;
}

namespace {

// The names the staging files directory holds just before it moves into place: all that a
// rollback may later take out of `files`.
bool listStagedNames(const fs::path& stagingFilesDir, std::vector<fs::path>& names,
                     std::error_code& ec) {
  fs::directory_iterator it(stagingFilesDir, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename());
  }
  return !ec;
}

// The manifest backup goes only once its files backup is gone: a files backup left beside no
// manifest backup would be taken for an entry someone else put there.
void removeBackups(const fs::path& filesBackup, const fs::path& manifestBackup,
                   const FileSystemSeam& seam) {
  std::error_code ignored;
  seam.removeAll(filesBackup, ignored);
  if (!entryExists(filesBackup)) seam.removeAll(manifestBackup, ignored);
}

// Takes the new files back out of `files` after the staged manifest could not follow them. True:
// `files` is gone and the previous bundle may return. False: the new files (or what is left of
// them) stay with both backups for the next run's recovery.
bool withdrawNewFiles(const StagingPaths& paths, const fs::path& files,
                      const std::vector<fs::path>& stagedNames, const FileSystemSeam& seam) {
  std::error_code ec;
  seam.rename(files, paths.stagingFilesDir, ec);
  if (!ec) return true;
  // They cannot go back whole, so they are removed one by one. The staged manifest goes first:
  // while it stands, a recovery would complete whatever part of the files is still there.
  seam.remove(paths.stagingManifestPath, ec);
  if (ec) return false;
  // Only the names this run put there; anything else keeps `files` from being removed.
  for (const fs::path& name : stagedNames) {
    std::error_code ignored;
    seam.remove(files / name, ignored);
  }
  seam.remove(files, ec);
  return !ec && !entryExists(files);
}

}  // namespace

bool publishBundle(const StagingPaths& paths, const CommitWindow& commit, std::string& error,
                   const FileSystemSeam& seam) {
  const fs::path files = paths.outputDir / "files";
  const fs::path manifest = paths.outputDir / "manifest.json";
  const fs::path filesBackup = paths.outputDir / ".files.bak";
  const fs::path manifestBackup = paths.outputDir / ".manifest.bak";

  // Backups are removed with everything in them, whatever stands under their names: left there,
  // they would refuse this publication its renames. After a recovery there are normally none.
  removeBackups(filesBackup, manifestBackup, seam);

  commit.begin();

  bool previousFilesSetAside = false;
  bool previousManifestSetAside = false;
  // The staged files stand as `files`: a rollback must take them out, or the previous manifest
  // would come back beside files it does not describe.
  bool newFilesInPlace = false;
  bool rollBack = false;
  std::vector<fs::path> stagedNames;
  std::string message;
  std::error_code ec;

  if (entryExists(files)) {
    seam.rename(files, filesBackup, ec);
    if (ec) {
      message = "cannot stage previous files: " + ec.message();
    } else {
      previousFilesSetAside = true;
    }
  }
  if (message.empty() && entryExists(manifest)) {
    seam.rename(manifest, manifestBackup, ec);
    if (ec) {
      message = "cannot stage previous manifest: " + ec.message();
      rollBack = true;
    } else {
      previousManifestSetAside = true;
    }
  }
  if (message.empty()) {
    if (listStagedNames(paths.stagingFilesDir, stagedNames, ec)) {
      seam.rename(paths.stagingFilesDir, files, ec);
    }
    if (ec) {
      message = "cannot publish bundle files: " + ec.message();
      rollBack = true;
    } else {
      newFilesInPlace = true;
    }
  }
  if (message.empty()) {
    seam.rename(paths.stagingManifestPath, manifest, ec);
    if (ec) {
      message = "cannot publish bundle manifest: " + ec.message();
      rollBack = true;
    }
  }

  if (message.empty()) {
    commit.end();
    removeBackups(filesBackup, manifestBackup, seam);
    removeStagingDirectory(paths, seam);
    return true;
  }

  if (rollBack) {
    // The reverse of setting aside: new files out, then the previous manifest, then the previous
    // files, each step only after the one before it succeeded. Every state on the way is one the
    // publication itself passes through (Bundle set aside, Files set aside, Staged), so a process
    // cut off here is rolled back by the next run's recovery. `files` is touched only when this
    // run moved its own files there: one that appeared otherwise (another run's recovery put the
    // previous files back) stays.
    bool restorable = true;
    if (newFilesInPlace) restorable = withdrawNewFiles(paths, files, stagedNames, seam);
    if (restorable && previousManifestSetAside) {
      seam.rename(manifestBackup, manifest, ec);
      // Previous files back beside no manifest would pass for new files of a cut publication.
      if (ec) restorable = false;
    }
    std::error_code ignored;
    if (restorable && previousFilesSetAside) seam.rename(filesBackup, files, ignored);
  }

  commit.end();
  removeStagingDirectory(paths, seam);
  error = message;
  return false;
}

}  // namespace veltis
