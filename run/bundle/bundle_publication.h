#pragma once
// Publishing a staged bundle: the flush to storage, then the renames into --out.

#include <functional>
#include <string>

#include "run/bundle/bundle_staging.h"
#include "run/bundle/file_system_seam.h"

namespace veltis {

// The run watchdog's commit window. `begin` is called right before the first rename and `end`
// once the renames (and any rollback) are over; either may end the process when the run's
// deadline has been reached, so the deadline never cuts the renames in half.
struct CommitWindow {
  std::function<void()> begin;
  std::function<void()> end;
};

// Forces the staged bundle to stable storage before anything is renamed, so that a power loss
// during the renames leaves states whose data is on disk: every staged file, then the staging
// files directory, then the staged manifest, then the staging directory. A directory flush the
// file system refuses as unsupported (EINVAL, ENOTSUP) is skipped. False: `error` holds
// "cannot flush staged bundle: " and the system's text.
bool flushStagedBundle(const StagingPaths& paths, std::string& error,
                       const FileSystemSeam& seam = FileSystemSeam());

// Replaces the bundle in `paths.outputDir` by the staged one, by renames only: the previous
// `files` and `manifest.json` are set aside as `.files.bak` and `.manifest.bak`, the staged
// `files` moves in, and the staged manifest last (the commit point). True: the new bundle is in
// place, no backups, staging directory removed. False: `error` holds the message, the previous
// bundle has been put back as far as possible, and the staging directory has been removed. The
// rollback undoes the renames in reverse order and stops at the first step that fails, leaving
// a state the publication itself passes through for the next run's recovery; it takes out of
// `files` only what this call moved there.
bool publishBundle(const StagingPaths& paths, const CommitWindow& commit, std::string& error,
                   const FileSystemSeam& seam = FileSystemSeam());

}  // namespace veltis
