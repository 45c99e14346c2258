#pragma once
// What the manifest writers read: the run record and, beside it, what the run keeps behind its
// session handle (the results block and two counters) and its manufacturing record. Gathering
// them once lets the writers be exercised on hand-filled records; the session itself cannot be
// filled by hand.

#include <cstdint>

#include "run/record/analysis_run.h"
#include "session/manufacturing_metrics.h"

namespace veltis {

struct ManifestSources {
  const AnalysisRun& run;
  const AnalysisResults& results;             // the session's results block
  const ManufacturingMetrics& manufacturing;  // the manufacturing calculation's record
  std::uint64_t prepareGeneration = 0;        // successful prepares of the session
  std::uint64_t optionsDigest = 0;            // digest over the five stage option digests
};

// The sources of a finished run.
ManifestSources manifestSources(const AnalysisRun& run);

}  // namespace veltis
