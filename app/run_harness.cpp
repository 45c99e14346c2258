// Test-only front end of runCommandLine with a short deadline and a chosen analysis, so tests can
// drive the real driver into the deadline and the internal-error boundary as a separate process.
//
//   veltis_run_harness <tool-name> <deadline-ms> <analysis> [program arguments...]
//
// <tool-name> "tarvo-cli" runs the volume mode, anything else the analyse mode. <analysis>:
//   pipeline         the real runAnalysis
//   sleep            sleeps 10 s, then rejects the input (outlasts any short deadline)
//   throw-bad-alloc  throws std::bad_alloc
//   throw-unknown    throws an int (no standard exception)
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "run/analysis_pipeline.h"
#include "run/console.h"
#include "run/platform/platform_console.h"
#include "run/run_command_line.h"

namespace {

constexpr int kHarnessMisuse = 64;

bool pickAnalysis(const std::string& name, veltis::AnalysisFunction& analysis) {
  using veltis::AnalysisMode;
  using veltis::AnalysisRun;
  if (name == "pipeline") {
    analysis = veltis::runAnalysis;
  } else if (name == "sleep") {
    analysis = [](AnalysisMode mode, const std::string& inputPath) {
      std::this_thread::sleep_for(std::chrono::seconds(10));
      return veltis::runAnalysis(mode, inputPath);
    };
  } else if (name == "throw-bad-alloc") {
    analysis = [](AnalysisMode, const std::string&) -> std::unique_ptr<AnalysisRun> {
      throw std::bad_alloc();
    };
  } else if (name == "throw-unknown") {
    analysis = [](AnalysisMode, const std::string&) -> std::unique_ptr<AnalysisRun> { throw 7; };
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  veltis::setBinaryStandardStreams();
  veltis::ignoreOutputSignals();
  if (argc < 4) {
    veltis::writeErrorLine("veltis_run_harness", "usage: <tool-name> <deadline-ms> <analysis> ...");
    return kHarnessMisuse;
  }
  const std::string toolName = argv[1];
  veltis::RunHooks hooks;
  hooks.deadlineLength = std::chrono::milliseconds(std::stoll(argv[2]));
  if (!pickAnalysis(argv[3], hooks.analysis)) {
    veltis::writeErrorLine("veltis_run_harness", std::string("unknown analysis: ") + argv[3]);
    return kHarnessMisuse;
  }
  // The program's own arguments, behind its program path.
  std::vector<const char*> arguments{argv[0]};
  for (int i = 4; i < argc; ++i) arguments.push_back(argv[i]);
  const veltis::AnalysisMode mode =
      toolName == "tarvo-cli" ? veltis::AnalysisMode::volume : veltis::AnalysisMode::analyse;
  return veltis::runCommandLine(static_cast<int>(arguments.size()), arguments.data(), mode,
                                toolName, hooks);
}
