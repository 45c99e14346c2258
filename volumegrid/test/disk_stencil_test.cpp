/*
 * Checks the run-based disk and box kernels against plain loops that visit each offset or window
 * pixel one by one. A random mask becomes pixel runs, the runs are dilated twice into footprints,
 * and the first footprint then limits where the erosion of a random depth raster is evaluated. The
 * reach is a dilation of that clearance at the targets, so the steps depend on each other in this
 * order. Square window extremes over the same depths are tested last, and the minimum is also held
 * against the clearance as an upper bound. One generator feeds all trials, so adding or removing a
 * draw changes the cases after it.
 */
#include "volumegrid/disk_stencil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "volumegrid/tool_reach.h"

namespace veltis {
namespace {

// The value for "nothing here" on the low side: the slow loops return -kFar where the disk leaves
// the raster or finds no value, and the kernels are handed the same number as their outside value.
constexpr double kFar = 1e9;

// A small deterministic generator, so a failure names its case.
struct Random {
  std::uint64_t state;
  // The state moves by a fixed step and the output is mixed from a copy, so a draw depends only on
  // the seed and on how many draws came before. The unsigned arithmetic wraps by design.
  std::uint64_t next() {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. n must be positive, since it is the divisor.
  std::int64_t below(std::int64_t n) {
    return static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(n));
  }
};

using Offsets = std::vector<std::array<std::int32_t, 2>>;

// The stencil as the search defines it: every offset of the disk, visited one by one.
bool inside(std::int64_t p, std::int64_t q, std::int64_t w, std::int64_t h) {
  return p >= 0 && q >= 0 && p < w && q < h;
}

std::vector<std::uint8_t> fullDilation(const Offsets& disk, std::int64_t w, std::int64_t h,
                                       const std::vector<std::uint8_t>& mask) {
  // Writes to a separate raster, because pixels set during the scan would otherwise be spread
  // again. Offsets that leave the raster are dropped, unlike in the erosion.
  std::vector<std::uint8_t> out(mask.size(), 0);
  for (std::int64_t q = 0; q < h; ++q) {
    for (std::int64_t p = 0; p < w; ++p) {
      if (mask[static_cast<std::size_t>(q * w + p)] == 0) continue;
      for (const auto& o : disk) {
        if (inside(p + o[0], q + o[1], w, h)) {
          out[static_cast<std::size_t>((q + o[1]) * w + p + o[0])] = 1;
        }
      }
    }
  }
  return out;
}

double fullErosion(const Offsets& disk, std::int64_t w, std::int64_t h,
                   const std::vector<double>& values, std::int64_t p, std::int64_t q) {
  double least = std::numeric_limits<double>::infinity();
  for (const auto& o : disk) {
    // One offset off the raster settles the result whatever the other values are, so a pixel
    // closer to the edge than the disk reaches has no clearance.
    if (!inside(p + o[0], q + o[1], w, h)) return -kFar;
    least = std::min(least, values[static_cast<std::size_t>((q + o[1]) * w + p + o[0])]);
  }
  return least;
}

double fullDilationOf(const Offsets& disk, std::int64_t w, std::int64_t h,
                      const std::vector<double>& values, std::int64_t p, std::int64_t q) {
  double best = -kFar;
  for (const auto& o : disk) {
    // Offsets off the raster are skipped here, so a target at the edge can still be reached from
    // the pixels that remain.
    if (!inside(p + o[0], q + o[1], w, h)) continue;
    best = std::max(best, values[static_cast<std::size_t>((q + o[1]) * w + p + o[0])]);
  }
  return best;
}

// Pixel sets of several kinds: sparse, dense, the raster's edge only, a single corner.
std::vector<std::uint8_t> randomMask(Random& rng, std::int64_t w, std::int64_t h, int kind) {
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(w * h), 0);
  for (std::int64_t q = 0; q < h; ++q) {
    for (std::int64_t p = 0; p < w; ++p) {
      const bool edge = p == 0 || q == 0 || p == w - 1 || q == h - 1;
      bool on = false;
      switch (kind) {
        case 0:
          // On a small raster this often sets no pixel at all, which hands the kernels an empty
          // run list.
          on = rng.below(40) == 0;
          break;
        case 1:
          on = rng.below(3) != 0;
          break;
        case 2:
          on = edge && rng.below(2) == 0;
          break;
        default:
          on = p == w - 1 && q == 0;
          break;
      }
      mask[static_cast<std::size_t>(q * w + p)] = on ? 1 : 0;
    }
  }
  return mask;
}

// Few distinct values, so windows hold ties, and both zeros.
std::vector<double> randomValues(Random& rng, std::size_t n) {
  // No value falls below -kFar, as only non-negative amounts are added. The additions are
  // multiples of 0.125 up to 6.125, which a double holds exactly even beside 1e9.
  const double pool[] = {-kFar, -0.0, 0.0, 1.5, 2.0, 2.25, 7.0, kFar};
  std::vector<double> v(n);
  for (double& x : v)
    x = pool[rng.below(8)] + (rng.below(4) == 0 ? 0.125 * static_cast<double>(rng.below(50)) : 0.0);
  return v;
}

std::vector<PixelRun> runsOf(const std::vector<std::uint8_t>& mask, std::int64_t w,
                             std::int64_t h) {
  std::vector<PixelRun> runs;
  runsOfMask(mask, w, 0, h - 1, runs);
  return runs;
}

// Runs in row order, left to right, never touching: what every kernel expects and gives.
void expectOrderedRuns(const std::vector<PixelRun>& runs, std::int64_t w, std::int64_t h) {
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const PixelRun& r = runs[i];
    // end is exclusive, so it may equal w but a run is not empty.
    ASSERT_TRUE(r.row >= 0 && r.row < h && r.begin >= 0 && r.begin < r.end && r.end <= w);
    if (i == 0) continue;
    ASSERT_LE(runs[i - 1].row, r.row);
    if (runs[i - 1].row == r.row) {
      // Strictly less, so at least one clear pixel lies between two runs of a row: after a run
      // ending at 5 the next may begin at 6, not at 5.
      ASSERT_LT(runs[i - 1].end, r.begin);
    }
  }
}

TEST(DiskStencil, RowsHoldTheDisk) {
  for (std::int64_t radius = 0; radius <= 40; ++radius) {
    const DiskRows rows = diskRows(radius);
    Offsets fromRows;
    for (std::int64_t b = -radius; b <= radius; ++b) {
      // Row b of the disk is stored at index b + radius, so row -radius is entry 0.
      const std::int64_t w = rows.halfWidth[static_cast<std::size_t>(b + radius)];
      for (std::int64_t a = -w; a <= w; ++a) {
        fromRows.push_back({static_cast<std::int32_t>(a), static_cast<std::int32_t>(b)});
      }
    }
    Offsets disk = toolDiskStencil(static_cast<double>(radius), 1.0);
    // Radius 0 is defined here as the centre pixel alone, whatever the stencil function returns
    // for it.
    if (radius == 0) disk = {{0, 0}};
    // Both lists are sorted because only the set of offsets matters. A repeated offset would still
    // show, as the lengths would differ.
    std::sort(fromRows.begin(), fromRows.end());
    std::sort(disk.begin(), disk.end());
    EXPECT_EQ(fromRows, disk) << "radius " << radius;
  }
}

TEST(DiskStencil, RowSpansMatchTheFullStencil) {
  // Random rasters from one pixel wide to wider than the disk, with every radius the search
  // meets on small parts: footprints, clearance (the erosion) and reach (the dilation) against
  // the loops over every offset of the disk.
  Random rng{12345};
  for (std::int64_t radius = 0; radius <= 40; ++radius) {
    const Offsets disk =
        radius == 0 ? Offsets{{0, 0}} : toolDiskStencil(static_cast<double>(radius), 1.0);
    const DiskRows rows = diskRows(radius);
    for (int trial = 0; trial < 8; ++trial) {
      const int kind = trial % 4;
      // Narrower and lower than the disk on some trials, larger on others.
      const std::int64_t w = 1 + rng.below(trial < 4 ? 2 * radius + 2 : 48);
      // For radius 3 the disk is 7 pixels across: the small range gives 1 to 8, the other 1 to 48.
      // Width is small on trials 0 to 3 and height on even trials, so both mixed shapes occur.
      const std::int64_t h = 1 + rng.below(trial % 2 == 0 ? 2 * radius + 2 : 48);
      SCOPED_TRACE("radius " + std::to_string(radius) + " raster " + std::to_string(w) + " x " +
                   std::to_string(h) + " kind " + std::to_string(kind));
      const std::size_t pixels = static_cast<std::size_t>(w * h);
      const std::vector<std::uint8_t> targets = randomMask(rng, w, h, kind);
      const std::vector<PixelRun> targetRuns = runsOf(targets, w, h);
      expectOrderedRuns(targetRuns, w, h);
      // Shared by every kernel call of the trial, so contents left by one call that disturb the
      // next would show up as a mismatch.
      StencilScratch scratch;

      // Footprints.
      std::vector<PixelRun> f1Runs, f2Runs;
      dilateRuns(rows, w, h, targetRuns, f1Runs, scratch);
      dilateRuns(rows, w, h, f1Runs, f2Runs, scratch);
      expectOrderedRuns(f1Runs, w, h);
      expectOrderedRuns(f2Runs, w, h);
      const std::vector<std::uint8_t> f1 = fullDilation(disk, w, h, targets);
      const std::vector<std::uint8_t> f2 = fullDilation(disk, w, h, f1);
      // The pixel comparison below cannot tell how pixels are split into runs, so the count is
      // compared separately.
      EXPECT_EQ(runsOf(f1, w, h).size(), f1Runs.size());
      std::vector<std::uint8_t> got1(pixels, 0), got2(pixels, 0);
      for (const PixelRun& r : f1Runs) {
        for (std::int32_t p = r.begin; p < r.end; ++p)
          got1[static_cast<std::size_t>(r.row * w + p)] = 1;
      }
      for (const PixelRun& r : f2Runs) {
        for (std::int32_t p = r.begin; p < r.end; ++p)
          got2[static_cast<std::size_t>(r.row * w + p)] = 1;
      }
      EXPECT_TRUE(got1 == f1);
      EXPECT_TRUE(got2 == f2);

      // Clearance on F1 and reach on the targets; pixels the kernels are not asked about keep
      // their sentinel.
      const std::vector<double> depth = randomValues(rng, pixels);
      // Not a value the depths can take, so an untouched pixel is told apart from a computed one.
      const double sentinel = -12345.0;
      std::vector<double> clearance(pixels, sentinel), reach(pixels, sentinel);
      erodeAt(rows, w, h, depth.data(), f1Runs, -kFar, clearance.data(), scratch);
      // Must follow the erosion, whose output it reads. Every in-raster offset from a target lies
      // in F1, so no sentinel is needed; one read by mistake could win the maximum, since -12345
      // is above -kFar.
      dilateAt(rows, w, h, clearance.data(), targetRuns, -kFar, reach.data(), scratch);
      for (std::int64_t q = 0; q < h; ++q) {
        for (std::int64_t p = 0; p < w; ++p) {
          const std::size_t i = static_cast<std::size_t>(q * w + p);
          const double wantClearance = f1[i] != 0 ? fullErosion(disk, w, h, depth, p, q) : sentinel;
          // Exact equality is right for doubles here, because minima and maxima pick an input
          // value and compute nothing new.
          ASSERT_EQ(clearance[i], wantClearance) << "clearance at " << p << ", " << q;
          const double wantReach =
              targets[i] != 0 ? fullDilationOf(disk, w, h, clearance, p, q) : sentinel;
          ASSERT_EQ(reach[i], wantReach) << "reach at " << p << ", " << q;
        }
      }

      // The square bound of the whole-raster road.
      std::vector<double> rowMax(pixels), bound(pixels);
      // The window reaches one pixel further than the radius and is clipped to the raster: with
      // radius 2, pixel 1 of a 10-wide row takes columns 0 to 4.
      boxMaximum(w, h, depth.data(), radius + 1, -kFar, rowMax.data(), bound.data(), scratch);
      for (std::int64_t q = 0; q < h; ++q) {
        for (std::int64_t p = 0; p < w; ++p) {
          double most = -kFar;
          for (std::int64_t qq = std::max<std::int64_t>(0, q - radius - 1);
               qq <= std::min(h - 1, q + radius + 1); ++qq) {
            for (std::int64_t pp = std::max<std::int64_t>(0, p - radius - 1);
                 pp <= std::min(w - 1, p + radius + 1); ++pp) {
              most = std::max(most, depth[static_cast<std::size_t>(qq * w + pp)]);
            }
          }
          ASSERT_EQ(bound[static_cast<std::size_t>(q * w + p)], most) << p << ", " << q;
        }
      }

      // The least over the square inside the disk: every offset of the square is one of the
      // disk's, so no clearance exceeds it.
      const std::int64_t side = squareWithin(radius);
      for (std::int64_t b = -side; b <= side; ++b) {
        for (std::int64_t a = -side; a <= side; ++a) {
          const std::array<std::int32_t, 2> offset = {static_cast<std::int32_t>(a),
                                                      static_cast<std::int32_t>(b)};
          ASSERT_NE(std::find(disk.begin(), disk.end(), offset), disk.end()) << a << ", " << b;
        }
      }
      // Keeps the square from being needlessly small. For radius 5 a side of 3 passes, as 2 * 16 =
      // 32 exceeds 25, while a side of 2 gives 18 and fails.
      ASSERT_GT(2 * (side + 1) * (side + 1), radius * radius);
      std::vector<double> rowMin(pixels), least(pixels);
      constexpr double kNone = std::numeric_limits<double>::infinity();
      boxMinimum(w, h, depth.data(), side, kNone, rowMin.data(), least.data(), scratch);
      for (std::int64_t q = 0; q < h; ++q) {
        for (std::int64_t p = 0; p < w; ++p) {
          double fewest = kNone;
          for (std::int64_t qq = std::max<std::int64_t>(0, q - side);
               qq <= std::min(h - 1, q + side); ++qq) {
            for (std::int64_t pp = std::max<std::int64_t>(0, p - side);
                 pp <= std::min(w - 1, p + side); ++pp) {
              fewest = std::min(fewest, depth[static_cast<std::size_t>(qq * w + pp)]);
            }
          }
          const std::size_t i = static_cast<std::size_t>(q * w + p);
          ASSERT_EQ(least[i], fewest) << p << ", " << q;
          // Outside F1 the clearance still holds the sentinel, which is no bound on anything.
          // Inside, a disk cut by the edge gives -kFar, which no depth is below.
          if (f1[i] != 0) {
            ASSERT_LE(clearance[i], least[i]) << p << ", " << q;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace veltis
