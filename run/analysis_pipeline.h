#pragma once

#include <memory>
#include <string>

#include "run/analysis_mode.h"
#include "run/analysis_run.h"

namespace veltis {

// Turns one input path (the --input text, UTF-8) into a filled run. Failures of the analysis are
// recorded inside the run, never returned or thrown as errors; the run is handed over in the
// storage it was built in, so nothing of it is copied. Never returns null.
std::unique_ptr<AnalysisRun> runAnalysis(AnalysisMode mode, const std::string& inputPath);

}  // namespace veltis
