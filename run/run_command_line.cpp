#include "run/run_command_line.h"

#include <exception>
#include <optional>

#include "report/artifact_collection.h"
#include "report/manifest.h"
#include "run/analysis_pipeline.h"
#include "run/bundle/bundle_steps.h"
#include "run/console.h"
#include "run/text/command_line.h"
#include "run/text/release_identity.h"

namespace veltis {

namespace {

int reportInternalError(const std::string& toolName, const std::string& what) {
  writeErrorLine(toolName, "internal error: " + what);
  return kExitOutputFailure;
}

// Everything after the watchdog has started. All that the run owns lives in this frame, so it is
// destroyed before the caller finishes the watchdog and the deadline test of the finish comes last.
int analyseAndPublish(const CommandLineOptions& options, const std::string& toolName,
                      const RunHooks& hooks, RunWatchdog& watchdog) {
  const std::unique_ptr<AnalysisRun> run = hooks.analysis
                                               ? hooks.analysis(options.mode, options.input)
                                               : runAnalysis(options.mode, options.input);
  const BundleStatus status = run->bundleStatus();
  if (status == BundleStatus::rejected) {
    // The output directory is not touched, not even created.
    writeErrorLine(toolName, run->loadMessage.empty() ? "input rejected" : run->loadMessage);
    return kExitUsage;
  }

  // A loaded run goes on to its bundle: prepare the output directory and staging, collect the
  // artifacts, build, write and verify the manifest, publish inside the watchdog's commit window,
  // print the manifest and return the status.
  ArtifactCollection collection;
  BundleStepCalls calls;
  calls.collectArtifacts = [&](const std::filesystem::path& stagingFilesDir) {
    const ScopedArtifactOutputGate gate(hooks.artifactOutput);
    collection = collectArtifacts(*run, stagingFilesDir);
    return collection.files;
  };
  calls.buildManifest = [&] { return buildManifest(*run, toolName, collection); };
  calls.referencedFiles = [&] { return referencedBundleFiles(collection); };
  calls.commit = {[&] { watchdog.beginCommit(); }, [&] { watchdog.endCommit(); }};
  calls.seam = hooks.seam;
  return runBundleSteps(options.out, static_cast<int>(status), toolName, calls, standardOutput(),
                        standardError());
}

int runWatched(const CommandLineOptions& options, const std::string& toolName,
               const RunHooks& hooks) {
  std::optional<RunWatchdog> watchdog;
  try {
    watchdog.emplace(hooks.deadlineLength);
  } catch (const std::exception& failure) {
    return reportInternalError(toolName, failure.what());
  }
  // Leaving this frame finishes the watchdog, after the run has been destroyed: past the deadline
  // the process then ends with code 5 instead of returning, whatever was reached.
  try {
    return analyseAndPublish(options, toolName, hooks, *watchdog);
  } catch (const std::exception& failure) {
    return reportInternalError(toolName, failure.what());
  } catch (...) {
    return reportInternalError(toolName, "unknown exception");
  }
}

}  // namespace

int runCommandLine(int argc, const char* const* argv, AnalysisMode mode,
                   const std::string& toolName) {
  return runCommandLine(argc, argv, mode, toolName, RunHooks{});
}

int runCommandLine(int argc, const char* const* argv, AnalysisMode mode,
                   const std::string& toolName, const RunHooks& hooks) {
  CommandLineOptions options;
  std::string error;
  if (!parseCommandLine(argc, argv, mode, options, error)) {
    writeErrorLine(toolName, error);
    printUsage(standardError(), toolName);
    return kExitUsage;
  }
  // --help is asked first, so it wins over --version.
  if (options.help) {
    printUsage(standardOutput(), toolName);
    return kExitSuccess;
  }
  if (options.version) {
    writeReleaseIdentityLine(standardOutput(), toolName, mode);
    return kExitSuccess;
  }
  return runWatched(options, toolName, hooks);
}

}  // namespace veltis
