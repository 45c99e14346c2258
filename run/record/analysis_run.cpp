/*
 * Derives a run's verdicts from its recorded flags on each call and stores nothing: the grid flags
 * and the volumes stage give the volume source, which then counts towards the bundle status.
 */
#include "run/record/analysis_run.h"

#include <cassert>

namespace veltis {

const StageSlot& AnalysisRun::stageSlot(StageId id) const {
  const auto index = static_cast<std::size_t>(id);
  assert(index < stages.size());
  return stages[index];
}

bool AnalysisRun::stageSucceeded(StageId id) const {
  const StageSlot& slot = stageSlot(id);
  return slot.ran && slot.status == StageStatus::success;
}

VolumeSource AnalysisRun::volumeSource() const {
  if (volumeGrid.available && volumeGrid.adopted) return VolumeSource::volumeGrid;
  if (stageSucceeded(StageId::volumes)) return VolumeSource::directionalFallback;
  return VolumeSource::unavailable;
}

BundleStatus AnalysisRun::bundleStatus() const {
  // Tested first, so an unloaded run is rejected whatever the other fields say.
  if (!loaded) return BundleStatus::rejected;
  if (!prepared) return BundleStatus::partial;
  if (!stageSucceeded(StageId::topology)) return BundleStatus::partial;
  if (volumeSource() == VolumeSource::unavailable) return BundleStatus::partial;
  // From here on only analyse mode can still fail, through thickness or manufacturing.
  if (mode != AnalysisMode::analyse) return BundleStatus::ok;
  return stageSucceeded(StageId::thicknessGap) && manufacturingOk ? BundleStatus::ok
                                                                  : BundleStatus::partial;
}

}  // namespace veltis
