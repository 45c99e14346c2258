#pragma once

#include <cstdint>
#include <string>

#include "run/analysis_mode.h"

namespace veltis {

// What a finished run can publish. The values double as the process exit codes of those outcomes;
// 1 is never used.
enum class BundleStatus : std::int32_t {
  ok = 0,        // complete
  rejected = 2,  // nothing was loaded: no bundle is written
  partial = 3,
};

// Everything one run learns about its input, filled in pipeline order by `runAnalysis` and only
// read afterwards. Owned by `runCommandLine` for the rest of the run; not copyable, because the
// record owns the heavy per-run state (meshes, session) that must exist exactly once.
struct AnalysisRun {
  AnalysisRun() = default;
  AnalysisRun(const AnalysisRun&) = delete;
  AnalysisRun& operator=(const AnalysisRun&) = delete;

  AnalysisMode mode = AnalysisMode::analyse;
  std::string inputPath;    // the --input text, unchanged (UTF-8)
  bool loaded = false;      // the source mesh was loaded and accepted
  std::string loadMessage;  // the load result's message, or why loading was refused

  // A run that loaded nothing is rejected; a loaded run is partial until the session state that
  // can make it complete is recorded here.
  BundleStatus bundleStatus() const;
};

}  // namespace veltis
