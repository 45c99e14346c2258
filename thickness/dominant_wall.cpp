/*
 * Picks one wall thickness out of area-weighted samples and decides whether the part counts as a
 * sheet. findWallWindow sorts the samples, builds prefix sums so that the weight of a run is one
 * subtraction, sweeps for the heaviest run and derives the ratios and the verdict from it.
 * estimateDominantWall resets the result, copies those figures over and rounds the mean at the
 * very end, so the verdict rests on the unrounded value.
 */
#include "thickness/dominant_wall.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "mesh/types/portable_math.h"

namespace veltis {

DominantWallOptions dominantWallOptionsFrom(const ThicknessGapOptions& options) {
  DominantWallOptions wall;
  wall.windowTolerance = options.wallWindowTolerance;
  wall.minAxisAlignedRatio = options.sheetMinAxisAlignedRatio;
  wall.minWallConsistency = options.sheetMinWallConsistency;
  wall.minThicknessMm = options.sheetMinThicknessMm;
  wall.maxThicknessMm = options.sheetMaxThicknessMm;
  wall.minPlateAspect = options.sheetMinPlateAspect;
  wall.minWallAreaRatio = options.sheetMinWallAreaRatio;
  wall.tailFactor = options.wallTailFactor;
  return wall;
}

WallWindow findWallWindow(std::vector<WallSample>& samples, double totalArea,
                          double axisAlignedRatio, const DominantWallOptions& options) {
  WallWindow window;
  // The negated comparison also turns away a total area that is not a number.
  if (samples.empty() || !(totalArea > 0.0)) return window;
  std::sort(samples.begin(), samples.end(), [](const WallSample& a, const WallSample& b) {
    return a.thickness != b.thickness ? a.thickness < b.thickness : a.weight < b.weight;
  });
  const std::size_t m = samples.size();
  std::vector<double> prefix(m + 1, 0.0);
  for (std::size_t k = 0; k < m; ++k) prefix[k + 1] = prefix[k] + samples[k].weight;
  const double all = prefix[m];
  if (!(all > 0.0)) return window;

  const double tol = options.windowTolerance;
  // With a tolerance of 0.1 the ratio is 1.1 / 0.9 = 1.222, so a window starting at 0.9 mm reaches
  // 1.1 mm, 10 % either side of 1.0 mm. A tolerance of 1 would divide by zero.
  const double ratio = (tol + 1.0) / (1.0 - tol);
  double best = -1.0;
  std::size_t bestStart = 0;
  std::size_t bestEnd = 0;
  std::size_t end = 0;
  for (std::size_t l = 0; l < m; ++l) {
    // The limits rise with the sorted thickness, so the end moves forward only and the sweep stays
    // linear after the sort.
    end = std::max(end, l);
    const double limit = samples[l].thickness * ratio;
    while (end < m && !(samples[end].thickness > limit)) ++end;
    const double w = prefix[end] - prefix[l];
    if (w > best) {
      best = w;
      bestStart = l;
      bestEnd = end;
    }
  }
  if (!(best > 0.0) || bestEnd <= bestStart) return window;

  double weightedSum = 0.0;
  for (std::size_t k = bestStart; k < bestEnd; ++k) {
    weightedSum += samples[k].thickness * samples[k].weight;
  }
  const double mean = weightedSum / best;
  if (!(mean > 0.0)) return window;

  window.found = true;
  window.weight = best;
  window.mean = mean;
  window.wallAreaRatio = best / totalArea;
  if (options.tailFactor > 0.0) {
    // Say the mean is 2 mm, the factor 3, and the weights are 90 in the window, 5 more up to 6 mm
    // and 5 beyond: the edge ratio is 5 / 100 = 0.05 and the consistency 90 / 95 = 0.947.
    const double tailLimit = options.tailFactor * mean;
    const auto firstBeyond =
        std::upper_bound(samples.begin(), samples.end(), tailLimit,
                         [](double value, const WallSample& s) { return value < s.thickness; });
    const double upToTail = prefix[static_cast<std::size_t>(firstBeyond - samples.begin())];
    window.edgeAreaRatio = (all - upToTail) / all;
    // A factor below 1 can put the limit inside the window, making the divisor smaller than the
    // window weight; hence the cap.
    window.wallConsistency = upToTail > 0.0 ? std::min(1.0, best / upToTail) : 0.0;
  } else {
    window.edgeAreaRatio = 0.0;
    window.wallConsistency = std::min(1.0, best / all);
  }
  // Half the window weight is treated as a square: 200 mm2 gives a side of 10 mm, and at a 2 mm
  // mean an aspect of 5.
  window.plateAspect = std::sqrt(0.5 * best) / mean;
  window.isSheet = mean >= options.minThicknessMm && mean <= options.maxThicknessMm &&
                   axisAlignedRatio >= options.minAxisAlignedRatio &&
                   window.wallConsistency >= options.minWallConsistency &&
                   window.plateAspect >= options.minPlateAspect &&
                   window.wallAreaRatio >= options.minWallAreaRatio;
  return window;
}

void estimateDominantWall(std::vector<WallSample>& samples, double totalArea,
                          double axisAlignedRatio, const DominantWallOptions& options,
                          DominantWall& result) {
  result = DominantWall{};
  result.axisAlignedRatio = axisAlignedRatio;
  const WallWindow window = findWallWindow(samples, totalArea, axisAlignedRatio, options);
  if (!window.found) return;
  result.wallAreaRatio = window.wallAreaRatio;
  result.wallConsistency = window.wallConsistency;
  result.edgeAreaRatio = window.edgeAreaRatio;
  result.plateAspect = window.plateAspect;
  result.isSheet = window.isSheet;
  // A mean of 2.34 becomes 2.3. One below 0.05 becomes 0, which still differs from the -1 that
  // means no wall.
  result.thickness = pmath::round(window.mean / 0.1) * 0.1;
}

}  // namespace veltis
