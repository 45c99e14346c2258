/*
 * Decides whether an options record may be used, without changing it or telling which rule failed.
 * A first pass requires the listed doubles to be finite and not negative; the later checks add
 * upper limits, ordered pairs and grid limits, and rely on that pass for the lower end.
 */
#include "session/model/analysis_options.h"

#include <cmath>
#include <initializer_list>

namespace veltis {

namespace {

// One bad value refuses the whole list. NaN needs the finiteness test, since comparing it with
// zero is false.
bool finiteNonNegative(std::initializer_list<double> values) {
  for (const double v : values) {
    // -0.0 passes: it is not below zero.
    if (!std::isfinite(v) || v < 0.0) return false;
  }
  return true;
}

}  // namespace

bool validateAnalysisOptions(const AnalysisOptions& options) {
  const FaceMetricsOptions& fm = options.faceMetrics;
  const InnerCornerOptions& ic = options.innerCorners;
  const SharpEdgeOptions& se = options.sharpEdges;
  const ThicknessGapOptions& tg = options.thicknessGap;
  const DirectionalVolumeOptions& dv = options.directionalVolumes;

  // filletMinLengthMm, holeWrapDeg, holeMinDiameterMm and deepFilletRatio may hold any value.
  if (!finiteNonNegative({fm.axisToleranceDeg, fm.planarToleranceDeg, fm.smoothToleranceDeg,
                          fm.clusterAngleDeg, fm.clusterMinAreaShare, fm.axisAdoptMinDeg,
                          fm.minPlaneAreaCm2, fm.innerRadiusGateMm, fm.closureTolerance,
                          fm.faceSizeRatio, fm.cornerEndFacingDeg, fm.axialToleranceDeg,
                          fm.facingToleranceDeg, fm.filletMinSpanDeg})) {
    return false;
  }
  if (!finiteNonNegative({ic.edgeAxisToleranceDeg, ic.chainAngleDeg, ic.maxOpeningDeg,
                          ic.minChainLengthMm, ic.probeTiltDeg, ic.probeOffsetMm, ic.toolDiameterMm,
                          ic.probeStandoffMm, ic.relieveTiltDeg})) {
    return false;
  }
  if (!finiteNonNegative(
          {se.maxCornerAngleDeg, se.minCornerAngleDeg, se.minChainLengthMm, se.minEdgeLengthMm})) {
    return false;
  }
  if (!finiteNonNegative({tg.scalarOpposedMinDeg, tg.scalarMeshNoiseRelativeFloor,
                          tg.scalarMinimumPatchAreaMm2, tg.sheetMinWallAreaRatio,
                          tg.wallWindowTolerance, tg.sheetMinPlateAspect,
                          tg.sheetMinWallConsistency, tg.wallTailFactor, tg.sheetMinThicknessMm,
                          tg.sheetMaxThicknessMm, tg.sheetMinAxisAlignedRatio})) {
    return false;
  }
  if (!finiteNonNegative({dv.cellSize})) return false;

  // A share of exactly 1 is allowed, while the window tolerance below must stay under 1: 0.999
  // passes and 1.0 does not.
  if (!(fm.clusterMinAreaShare <= 1.0)) return false;
  if (!(tg.scalarOpposedMinDeg <= 180.0)) return false;
  if (!(tg.wallWindowTolerance < 1.0)) return false;
  if (!(tg.sheetMinWallAreaRatio <= 1.0) || !(tg.sheetMinWallConsistency <= 1.0) ||
      !(tg.sheetMinAxisAlignedRatio <= 1.0)) {
    return false;
  }
  // Equal limits pass, here and for the corner angles, and leave a range of a single value.
  if (!(tg.sheetMinThicknessMm <= tg.sheetMaxThicknessMm)) return false;
  if (!(se.minCornerAngleDeg <= se.maxCornerAngleDeg)) return false;
  // Zero is refused because the largest extent is divided by this number to bound the cell size.
  if (dv.maxCellsPerAxis < 1 || dv.maxCellsPerAxis > 512) return false;
  // Zero passes and stands for keeping every voxel, so this limit bounds only an explicit sample
  // size.
  if (dv.voxelSampleLimit > 1000000) return false;

  // Orthonormality is judged where the manufacturing axes are found; here only finiteness.
  for (const auto& row : fm.referenceAxes) {
    for (const double v : row) {
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

}  // namespace veltis
