#pragma once
// The bundle steps of one run, from staging to publication, with the calls they make outside.

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "run/bundle/bundle_listing.h"
#include "run/bundle/bundle_publication.h"
#include "run/bundle/file_system_seam.h"

namespace veltis {

// What the bundle steps of a run call outside this library.
struct BundleStepCalls {
  // Writes every artifact into the staging files directory and returns the listing of what lies
  // there (listBundleFiles). A standard exception is an artifact write failure.
  std::function<std::vector<BundleFileEntry>(const std::filesystem::path& stagingFilesDir)>
      collectArtifacts;
  // The complete manifest text of the collection made by `collectArtifacts`.
  std::function<std::string()> buildManifest;
  // The bundle paths the manifest's computed records name; each must be among the listed files.
  // Empty: nothing is checked.
  std::function<std::vector<std::string>()> referencedFiles;
  // The run watchdog's commit window around the publication's renames.
  CommitWindow commit;
  FileSystemSeam seam;
};

// The output half of a run that was not rejected: prepares `--out` (recovering an interrupted
// publication), stages the artifacts and the manifest, verifies them, flushes them to stable
// storage and publishes the bundle; then writes the manifest to `out` (flushed) and, for a partial
// run, the partial line to `err`. `bundleStatus` is the run's status value, 0 ok or 3 partial.
// A manifest that standard output refuses is reported on `err` in one line, the code unchanged.
// Returns 0 or 3 after a publication, 4 after a failure, which writes one line "<tool>: <message>"
// to `err` and leaves no staging directory behind (except when the output directory could not be
// prepared). An exception from any step is such a failure ("internal error: " and its text); a
// standard exception from `collectArtifacts` is "artifact write failed: " and its text.
int runBundleSteps(const std::string& outText, int bundleStatus, const std::string& toolName,
                   const BundleStepCalls& calls, std::ostream& out, std::ostream& err);

}  // namespace veltis
