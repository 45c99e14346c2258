#include "report/manifest_sources.h"

namespace veltis {

ManifestSources manifestSources(const AnalysisRun& run) {
  static const AnalysisResults kFreshResults;
  static const ManufacturingMetrics kFreshManufacturing;
  return ManifestSources{run, kFreshResults, kFreshManufacturing, 0, 0};
}

}  // namespace veltis
