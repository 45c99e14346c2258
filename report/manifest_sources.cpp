#include "report/manifest_sources.h"

namespace veltis {

ManifestSources manifestSources(const AnalysisRun& run) {
  static const ManufacturingMetrics kFreshManufacturing;
  const AnalysisSession& session = run.analysisSession;
  return ManifestSources{run, session.results(), kFreshManufacturing, session.prepareGeneration(),
                         session.optionsDigest()};
}

}  // namespace veltis
