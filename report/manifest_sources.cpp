/*
 * Bundles references into a run with two session counters; the run must outlive the returned
 * struct.
 */
#include "report/manifest_sources.h"

namespace veltis {

ManifestSources manifestSources(const AnalysisRun& run) {
  const AnalysisSession& session = run.analysisSession;
  return ManifestSources{run, session.results(), run.manufacturingMetrics,
                         session.prepareGeneration(), session.optionsDigest()};
}

}  // namespace veltis
