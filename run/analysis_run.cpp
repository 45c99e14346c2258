#include "run/analysis_run.h"

namespace veltis {

BundleStatus AnalysisRun::bundleStatus() const {
  if (!loaded) return BundleStatus::rejected;
  // Nothing of the analysis session is recorded yet, so a loaded run counts as not prepared.
  return BundleStatus::partial;
}

}  // namespace veltis
