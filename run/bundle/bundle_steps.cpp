/*
 * Carries a run from its --out text to a published bundle and an exit code. `runBundleSteps`
 * prepares the directories, lets the caller's functions write the artifacts and build the
 * manifest, and hands both to `stageVerifyPublish`, which checks the staged bundle before any
 * rename touches the previous one. The manifest goes to `out` only after publication, so a reader
 * never gets one for a bundle that failed. Failures come together in one error line and one exit
 * code, whether they arrive as false or as an exception.
 */
#include "run/bundle/bundle_steps.h"

#include <cassert>
#include <exception>
#include <fstream>

#include "run/bundle/bundle_staging.h"
#include "run/bundle/bundle_verification.h"

namespace veltis {
namespace fs = std::filesystem;

namespace {

constexpr int kPartialStatus = 3;
// Differs from every `BundleStatus` value (0, 2 and 3), so a failed bundle step cannot be mistaken
// for a run's outcome.
constexpr int kBundleFailureExit = 4;

// The steps from the staged manifest to the publication. False: `error` holds the message.
bool stageVerifyPublish(const StagingPaths& paths, const std::string& manifestText,
                        const std::vector<BundleFileEntry>& files, const BundleStepCalls& calls,
                        std::string& error) {
  std::vector<DeclaredBundleFile> declared;
  declared.reserve(files.size());
  // The digest is not carried over: the checks below receive path, size and kind.
  for (const BundleFileEntry& f : files) declared.push_back({f.path, f.bytes, f.kind});

  // Checked before the file is opened, so an oversized manifest never reaches the disk; a size
  // equal to the limit passes.
  if (manifestText.size() > kMaxArtifactJsonBytes) {
    error = "manifest exceeds 8 MiB";
    return false;
  }

  {
    std::ofstream manifest(paths.stagingManifestPath,
                           std::ios::out | std::ios::binary | std::ios::trunc);
    if (!manifest.is_open()) {
      error = "cannot write manifest: " + paths.stagingManifestPath.u8string();
      return false;
    }
    manifest.write(manifestText.data(), static_cast<std::streamsize>(manifestText.size()));
    // Closing writes out what the stream still buffers, so a full disk may show only now; the
    // state is therefore tested after it. The file must also be complete before verification reads
    // it.
    manifest.close();
    if (!manifest) {
      error = "failed writing manifest: " + paths.stagingManifestPath.u8string();
      return false;
    }
  }

  if (!verifyBundleFiles(paths.stagingFilesDir, paths.stagingManifestPath, declared, error)) {
    return false;
  }
  if (calls.referencedFiles && !checkBundleReferences(calls.referencedFiles(), declared, error)) {
    return false;
  }
  // Comes after the checks, so a rejected bundle costs no flush, and before the renames, which
  // must only move data already on storage.
  if (!flushStagedBundle(paths, error, calls.seam)) return false;
  return publishBundle(paths, calls.commit, error, calls.seam);
}

}  // namespace

int runBundleSteps(const std::string& outText, int bundleStatus, const std::string& toolName,
                   const BundleStepCalls& calls, std::ostream& out, std::ostream& err) {
  assert(bundleStatus == 0 || bundleStatus == kPartialStatus);
  StagingPaths paths;
  std::string error;
  // Captures `paths` by reference and so sees the staging directory as it stands when the failure
  // happens, even though the lambda is made before any path is set.
  const auto failWith = [&](const std::string& message) {
    removeStagingDirectory(paths, calls.seam);
    err << toolName << ": " << message << '\n';
    return kBundleFailureExit;
  };

  try {
    if (!prepareOutputDirectory(outText, paths, error, calls.seam)) {
      err << toolName << ": " << error << '\n';
      return kBundleFailureExit;
    }

    std::vector<BundleFileEntry> files;
    try {
      files = calls.collectArtifacts(paths.stagingFilesDir);
    } catch (const std::exception& e) {
      return failWith(std::string("artifact write failed: ") + e.what());
    }

    const std::string manifestText = calls.buildManifest();
    // When `publishBundle` fails it has already removed the staging directory, and the removal in
    // `failWith` is then a repeat; for the earlier failures it is the one that cleans up.
    if (!stageVerifyPublish(paths, manifestText, files, calls, error)) return failWith(error);

    out.write(manifestText.data(), static_cast<std::streamsize>(manifestText.size()));
    // All of the manifest is out before the watchdog's finish can end the process unflushed.
    out.flush();
    // The bundle is published whatever became of its copy on standard output (a closed pipe, a
    // full disk): say so, and keep the publication's code.
    if (!out) err << toolName << ": cannot print manifest to standard output\n";
    if (bundleStatus == kPartialStatus) {
      err << toolName << ": analysis incomplete (status=partial)\n";
    }
    return bundleStatus;
  } catch (const std::exception& e) {
    return failWith(std::string("internal error: ") + e.what());
  } catch (...) {
    return failWith("internal error: unknown exception");
  }
}

}  // namespace veltis
