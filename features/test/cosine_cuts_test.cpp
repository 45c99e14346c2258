#include "features/cosine_cuts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace veltis {
namespace {

// A cosine where the computed angle crosses `thresholdDeg`, found by bisection on the doubles.
double crossingCosine(double thresholdDeg) {
  double lo = -1.0;  // angle 180 >= threshold
  double hi = 1.0;   // angle 0 < threshold
  for (int i = 0; i < 200 && std::nextafter(lo, 1.0) < hi; ++i) {
    const double mid = lo + (hi - lo) / 2;
    if (angleOfCosineDeg(mid) < thresholdDeg) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return hi;
}

// Cosines on both sides of every place a cut could go wrong: the crossing and the two bounds,
// each with its neighbours a few ulps either way, and random cosines.
std::vector<double> probeCosines(double thresholdDeg, const CosineCut& cut, std::mt19937_64& rng) {
  std::vector<double> xs;
  for (const double centre : {crossingCosine(thresholdDeg), cut.surelyBelow, cut.surelyAbove}) {
    if (!std::isfinite(centre)) continue;
    double up = centre;
    double down = centre;
    for (int k = 0; k < 40; ++k) {
      xs.push_back(up);
      xs.push_back(down);
      up = std::nextafter(up, 2.0);
      down = std::nextafter(down, -2.0);
    }
  }
  std::uniform_real_distribution<double> any(-1.0, 1.0);
  for (int k = 0; k < 200; ++k) xs.push_back(any(rng));
  for (const double x : {-1.0, -0.0, 0.0, 1.0}) xs.push_back(x);
  return xs;
}

TEST(CosineCuts, ACutDecidesOnlyWhatTheComputedAngleDecides) {
  std::mt19937_64 rng(7);
  std::vector<double> thresholds = {0.0, 1e-7, 1e-6, 2e-6,       0.5, 1,   5,  9.65, 10.25,
                                    15,  30,   40,   45,         60,  75,  85, 89.5, 89.999,
                                    90,  120,  179,  180 - 2e-6, 180, 200, -1};
  std::uniform_real_distribution<double> anyAngle(0.0, 180.0);
  for (int k = 0; k < 100; ++k) thresholds.push_back(anyAngle(rng));
  std::size_t decided = 0;
  for (const double t : thresholds) {
    SCOPED_TRACE(t);
    const CosineCut cut = cosineCut(t);
    for (const double x : probeCosines(t, cut, rng)) {
      if (x < -1.0 || x > 1.0) continue;
      const double angle = angleOfCosineDeg(x);
      if (x >= cut.surelyBelow) {
        ++decided;
        EXPECT_LT(angle, t) << "x " << x;
      }
      if (x <= cut.surelyAbove) {
        ++decided;
        EXPECT_GT(angle, t) << "x " << x;
      }
    }
    // Thresholds inside (0, 180) get both bounds; they stay within a few millionths of a degree.
    if (t > 1e-5 && t < 180 - 1e-5) {
      ASSERT_TRUE(std::isfinite(cut.surelyBelow));
      ASSERT_TRUE(std::isfinite(cut.surelyAbove));
      EXPECT_LT(angleOfCosineDeg(cut.surelyBelow), t);
      EXPECT_GT(angleOfCosineDeg(cut.surelyBelow), t - 1e-5);
      EXPECT_LT(angleOfCosineDeg(cut.surelyAbove), t + 1e-5);
    }
  }
  EXPECT_GT(decided, 10000u);
}

TEST(CosineCuts, ThresholdsWithoutASideDecideNothingThere) {
  const struct {
    double threshold;
    bool below;
    bool above;
  } cases[] = {
      {0.0, false, true},
      {180.0, true, false},
      {std::nan(""), false, false},
      {INFINITY, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold);
    const CosineCut cut = cosineCut(c.threshold);
    EXPECT_EQ(std::isfinite(cut.surelyBelow), c.below);
    EXPECT_EQ(std::isfinite(cut.surelyAbove), c.above);
  }
}

}  // namespace
}  // namespace veltis
