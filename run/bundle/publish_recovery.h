#pragma once
// Repairs what an interrupted publication left in the output directory.

#include <string>

#include "run/bundle/bundle_staging.h"
#include "run/bundle/file_system_seam.h"

namespace veltis {

// Repairs what an interrupted publication left in `paths.outputDir` (only that path is used):
// a publication that had moved its new `files` into place is completed with its staged manifest,
// anything earlier is rolled back from `.files.bak` and `.manifest.bak`, every ".staging-" entry is
// removed, and the backups are removed once a complete bundle stands. Decides by the presence,
// kind and last-write time of entries, and by how a manifest opens. Before anything is moved,
// `files`, `manifest.json`, `.files.bak` and `.manifest.bak` must each fit a state this program
// leaves; the first that does not ends the recovery with "--out holds an unrecognised entry: ",
// its path and "; move it away and run again", nothing changed. True: done. False: `error` holds
// the message; the directory is left for a later run to try again.
bool recoverInterruptedPublish(const StagingPaths& paths, std::string& error,
                               const FileSystemSeam& seam = FileSystemSeam());

}  // namespace veltis
