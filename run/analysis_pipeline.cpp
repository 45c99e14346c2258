#include "run/analysis_pipeline.h"

namespace veltis {

std::unique_ptr<AnalysisRun> runAnalysis(AnalysisMode mode, const std::string& inputPath) {
  auto run = std::make_unique<AnalysisRun>();
  run->mode = mode;
  run->inputPath = inputPath;
  // Nothing is loaded: the run is rejected with this message, and no bundle is made.
  run->loadMessage = "analysis pipeline is not built yet";
  return run;
}

}  // namespace veltis
