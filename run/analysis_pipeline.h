#pragma once
// The analysis pipeline: one input path to a filled run record, and the settings of each mode.

#include <memory>
#include <string>
#include <vector>

#include "run/record/analysis_run.h"
#include "run/text/analysis_mode.h"

namespace veltis {

// Settings the pipeline fixes for every run.
inline constexpr std::uint64_t kSourceSizeLimit = 52428800;  // bytes (50 MiB)
inline constexpr double kSourceWeldEpsilon = 1e-5;           // mm

// Turns one input path (the --input text, UTF-8) into a filled run. Failures of the analysis are
// recorded inside the run, never returned or thrown as errors; the run is handed over in the
// storage it was built in, so nothing of it is copied. Never returns null.
std::unique_ptr<AnalysisRun> runAnalysis(AnalysisMode mode, const std::string& inputPath);

// The voxel grid settings of a mode.
VolumeGridOptions volumeGridOptionsFor(AnalysisMode mode);

// The stages a mode runs, in running order.
std::vector<StageId> stagesForMode(AnalysisMode mode);

// The last component of a path text: what follows its last slash or backslash.
std::string fileNameOf(const std::string& path);

}  // namespace veltis
