/*
 * Checks how wall samples, each a thickness with an area weight, are reduced to one dominant wall
 * thickness and its figures, and when that wall counts as a sheet. The table test runs
 * estimateDominantWall over small sample lists, and the threshold test asks findWallWindow for the
 * sheet decision. Both functions take the sample vector by name and the estimate reorders it, so
 * the tests hand over a fresh copy for each run. The last test covers the copying of the settings
 * into DominantWallOptions.
 */
#include "thickness/dominant_wall.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace veltis {
namespace {

// One sample list with the figures expected from it; a thickness of -1 marks a list that yields no
// wall, and its other figures are then 0.
struct WallCase {
  const char* name;
  std::vector<WallSample> samples;
  double totalArea;
  double tailFactor;
  double thickness;  // estimateDominantWall, exact
  double wallAreaRatio;
  double wallConsistency;
  double edgeAreaRatio;
  double plateAspect;
};

// The expected figures can be worked out by hand. For one sample of 2 mm and weight 50 in a total
// area of 100, the area ratio is 50 / 100 = 0.5 and the aspect is sqrt(50 / 2) / 2 = 2.5. The
// aspect uses the mean before rounding: 0.25 in the row that reports 0.3.
TEST(DominantWallTest, WindowFigures) {
  // In the tail row the 7 mm sample lies beyond 3 x 2 = 6, so it leaves the consistency at 90 / 90
  // = 1 and shows up as the edge ratio 10 / 100. A factor of 0 turns this off: consistency drops
  // to 90 / 100 and the edge ratio to 0.
  const WallCase cases[] = {
      {"no samples", {}, 100, 3, -1, 0, 0, 0, 0},
      {"total area 0", {{2, 50}}, 0, 3, -1, 0, 0, 0, 0},
      {"no weight", {{2, 0}, {3, 0}}, 100, 3, -1, 0, 0, 0, 0},
      {"one sample", {{2, 50}}, 100, 3, 2, 0.5, 1, 0, 2.5},
      // 1.2 <= 1 x 1.1 / 0.9: one window, mean 1.1, stored as 11 x 0.1.
      {"one window", {{1.2, 10}, {1, 10}}, 20, 3, 11 * 0.1, 1, 1, 0, std::sqrt(10.0) / 1.1},
      {"tail", {{7, 10}, {2, 90}}, 100, 3, 2, 0.9, 1, 0.1, std::sqrt(45.0) / 2},
      {"tail off", {{7, 10}, {2, 90}}, 100, 0, 2, 0.9, 0.9, 0, std::sqrt(45.0) / 2},
      // Two windows of 30: the thinner start wins.
      {"equal windows", {{5, 30}, {1, 30}}, 60, 0, 1, 0.5, 0.5, 0, std::sqrt(15.0)},
      {"heavier window wins",
       {{5, 31}, {1, 30}},
       61,
       0,
       5,
       31.0 / 61,
       31.0 / 61,
       0,
       std::sqrt(15.5) / 5},
      // Halves: 0.25 / 0.1 rounds to 3, times 0.1; 2.05 / 0.1 lies just below 20.5.
      {"rounds by division",
       {{0.25, 1}},
       1,
       3,
       0.30000000000000004,
       1,
       1,
       0,
       std::sqrt(0.5) / 0.25},
      {"2.05 reads 2.0", {{2.05, 1}}, 1, 3, 2.0, 1, 1, 0, std::sqrt(0.5) / 2.05},
  };
  for (const WallCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<WallSample> samples = c.samples;
    DominantWallOptions options;
    options.tailFactor = c.tailFactor;
    DominantWall wall;
    wall.isSheet = true;  // overwritten
    // The axis ratio of 0.7 is passed through unchanged, even in the rows without a wall.
    estimateDominantWall(samples, c.totalArea, 0.7, options, wall);
    // Compared exactly, because the result is a whole number of steps times 0.1; the table spells
    // 1.1 as 11 * 0.1 to get the same bits.
    EXPECT_EQ(wall.thickness, c.thickness);
    EXPECT_EQ(wall.axisAlignedRatio, 0.7);
    EXPECT_DOUBLE_EQ(wall.wallAreaRatio, c.wallAreaRatio);
    EXPECT_DOUBLE_EQ(wall.wallConsistency, c.wallConsistency);
    EXPECT_DOUBLE_EQ(wall.edgeAreaRatio, c.edgeAreaRatio);
    EXPECT_DOUBLE_EQ(wall.plateAspect, c.plateAspect);
    if (c.thickness < 0) {
      EXPECT_FALSE(wall.isSheet);
    }
  }
}

// The caller's vector is sorted in place by thickness, and equal thicknesses by weight, so {1, 2}
// comes before {1, 5}.
TEST(DominantWallTest, SamplesComeBackSorted) {
  std::vector<WallSample> samples = {{3, 1}, {1, 5}, {1, 2}, {2, 1}};
  DominantWall wall;
  estimateDominantWall(samples, 9, 1, DominantWallOptions{}, wall);
  const double expected[4][2] = {{1, 2}, {1, 5}, {2, 1}, {3, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(samples[static_cast<std::size_t>(i)].thickness, expected[i][0]);
    EXPECT_EQ(samples[static_cast<std::size_t>(i)].weight, expected[i][1]);
  }
}

// A 2 mm sheet of 100 mm2 against every threshold set to its own figure, then each one nudged.
TEST(DominantWallTest, SheetThresholdsPassAtEquality) {
  const std::vector<WallSample> base = {{2, 200}};
  DominantWallOptions options;
  options.minThicknessMm = 2;
  options.maxThicknessMm = 2;
  options.minAxisAlignedRatio = 0.6;
  options.minWallConsistency = 1;
  options.minPlateAspect = 5;  // sqrt(100) / 2
  // 200 / 250, the sample weight over the total area passed below.
  options.minWallAreaRatio = 0.8;
  std::vector<WallSample> samples = base;
  const WallWindow window = findWallWindow(samples, 250, 0.6, options);
  ASSERT_TRUE(window.found);
  EXPECT_EQ(window.plateAspect, 5.0);
  EXPECT_TRUE(window.isSheet);

  // The member pointer lets one loop tighten a different threshold in each row.
  struct Nudge {
    const char* name;
    double DominantWallOptions::*field;
    double value;
  };
  // Each value is just past the sheet's own figure. The upper thickness limit moves down and the
  // other limits move up, since that is the stricter direction for each.
  const Nudge nudges[] = {
      {"thinner limit", &DominantWallOptions::minThicknessMm, std::nextafter(2.0, 3.0)},
      {"thicker limit", &DominantWallOptions::maxThicknessMm, std::nextafter(2.0, 1.0)},
      {"axis ratio", &DominantWallOptions::minAxisAlignedRatio, 0.61},
      {"aspect", &DominantWallOptions::minPlateAspect, std::nextafter(5.0, 6.0)},
      {"area ratio", &DominantWallOptions::minWallAreaRatio, 0.81},
  };
  for (const Nudge& n : nudges) {
    SCOPED_TRACE(n.name);
    // Starting from the passing options each time keeps the nudges from adding up, so a refusal is
    // due to the one changed threshold.
    DominantWallOptions stricter = options;
    stricter.*n.field = n.value;
    samples = base;
    EXPECT_FALSE(findWallWindow(samples, 250, 0.6, stricter).isSheet);
  }
}

// Every setting gets a different value, so two fields swapped in the copy would show up.
TEST(DominantWallTest, OptionsFromThicknessGapOptions) {
  ThicknessGapOptions options;
  options.wallWindowTolerance = 0.2;
  options.sheetMinAxisAlignedRatio = 0.31;
  options.sheetMinWallConsistency = 0.9;
  options.sheetMinThicknessMm = 0.6;
  options.sheetMaxThicknessMm = 6;
  options.sheetMinPlateAspect = 7;
  options.sheetMinWallAreaRatio = 0.4;
  options.wallTailFactor = 2;
  const DominantWallOptions wall = dominantWallOptionsFrom(options);
  EXPECT_EQ(wall.windowTolerance, 0.2);
  EXPECT_EQ(wall.minAxisAlignedRatio, 0.31);
  EXPECT_EQ(wall.minWallConsistency, 0.9);
  EXPECT_EQ(wall.minThicknessMm, 0.6);
  EXPECT_EQ(wall.maxThicknessMm, 6);
  EXPECT_EQ(wall.minPlateAspect, 7);
  EXPECT_EQ(wall.minWallAreaRatio, 0.4);
  EXPECT_EQ(wall.tailFactor, 2);
}

}  // namespace
}  // namespace veltis
