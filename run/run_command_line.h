#pragma once
// The whole of one program run from its command line to its exit code.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "artifacts/artifact_files.h"
#include "run/bundle/file_system_seam.h"
#include "run/record/analysis_run.h"
#include "run/run_watchdog.h"
#include "run/text/analysis_mode.h"

namespace veltis {

// Exit codes of runCommandLine. A passed deadline (5) is never returned: it ends the process.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitUsage = 2;  // usage error or rejected input
inline constexpr int kExitPartial = 3;
inline constexpr int kExitOutputFailure = 4;  // output, bundle or internal failure

// Stand-in for runAnalysis: same contract (never returns null).
using AnalysisFunction =
    std::function<std::unique_ptr<AnalysisRun>(AnalysisMode mode, const std::string& inputPath)>;

// Replacements used only by tests and the test harness; `main` never passes any, so a shipping
// program cannot shorten its deadline, skip its analysis or cut its publication short.
struct RunHooks {
  std::chrono::nanoseconds deadlineLength = kRunDeadlineLength;
  AnalysisFunction analysis;  // empty: runAnalysis
  FileSystemSeam seam;        // the bundle output's file-system changes; default: the real ones
  ArtifactOutputGate artifactOutput;  // the artifact writers' writes; empty: all go ahead
};

// One invocation, from the arguments to the exit code (0, 2, 3 or 4). `toolName` is what every
// error line, the usage text and --version name, never argv[0]. Usage errors, --help and
// --version are answered before any watchdog starts; every real run is guarded by one, and an
// exception escaping the analysis is reported as an internal error (exit code 4) instead of
// ending the process unannounced.
int runCommandLine(int argc, const char* const* argv, AnalysisMode mode,
                   const std::string& toolName);
int runCommandLine(int argc, const char* const* argv, AnalysisMode mode,
                   const std::string& toolName, const RunHooks& hooks);

}  // namespace veltis
