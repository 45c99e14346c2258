#pragma once
// The dominant wall: the thickness most of a part's wall area shares, found as the heaviest
// window of weighted thickness samples, and the sheet decision that follows from it.

#include <vector>

#include "session/model/analysis_options.h"

namespace veltis {

struct WallSample {
  double thickness = 0.0;  // mm, above 0
  double weight = 0.0;     // mm2, the area the sample stands for
};

// Defaults mirror those of the ThicknessGapOptions fields that fill them.
struct DominantWallOptions {
  double windowTolerance = 0.1;  // ratio, below 1; relative width of the window
  double minAxisAlignedRatio = 0.3;
  double minWallConsistency = 0.985;
  double minThicknessMm = 0.5;
  double maxThicknessMm = 5;
  double minPlateAspect = 5;
  double minWallAreaRatio = 0.5;
  double tailFactor = 3;  // samples thicker than this multiple of the mean are the tail; 0 = none
};

struct DominantWall {
  double thickness = -1.0;  // mm, rounded to a multiple of 0.1; -1 when none
  bool isSheet = false;
  double axisAlignedRatio = 0.0;  // the caller's ratio
  double wallConsistency = 0.0;   // window weight / weight up to the tail limit, at most 1
  double wallAreaRatio = 0.0;     // window weight / total area
  double plateAspect = 0.0;       // sqrt(0.5 x window weight) / mean
  double edgeAreaRatio = 0.0;     // share of the sample weight beyond the tail limit
};

// What the wall window rule finds; `found` false means no wall and every other field 0.
struct WallWindow {
  bool found = false;
  double weight = 0.0;  // mm2, the window's summed sample weight
  double mean = 0.0;    // mm, weighted mean thickness of the window
  double wallAreaRatio = 0.0;
  double wallConsistency = 0.0;
  double edgeAreaRatio = 0.0;
  double plateAspect = 0.0;
  bool isSheet = false;
};

// The thickness-gap options in the roles of the dominant-wall options.
DominantWallOptions dominantWallOptionsFrom(const ThicknessGapOptions& options);

// Sorts `samples` ascending by thickness, then weight, and finds the heaviest window whose
// thickest sample is within (1 + tol) / (1 - tol) of its thinnest (the thinnest start wins
// among equally heavy ones), with its ratios against `totalArea` (mm2) and the sheet test.
WallWindow findWallWindow(std::vector<WallSample>& samples, double totalArea,
                          double axisAlignedRatio, const DominantWallOptions& options);

// Overwrites `result` from the rule: the fresh record with the given axis-aligned ratio when no
// wall is found, else the figures with `thickness` = round(mean / 0.1) x 0.1. `samples` come
// back sorted.
void estimateDominantWall(std::vector<WallSample>& samples, double totalArea,
                          double axisAlignedRatio, const DominantWallOptions& options,
                          DominantWall& result);

}  // namespace veltis
