#include "volumegrid/tool_reach.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "volumegrid/test/grid_fixtures.h"
#include "volumegrid/volume_grid.h"

namespace veltis {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A byte grid of n^3 cells of 0.5 mm with solid and undercut layouts given as predicates.
struct HandGrid {
  std::int32_t n;
  std::vector<std::uint8_t> solid;
  std::vector<std::uint8_t> undercut;

  HandGrid(std::int32_t size, const std::function<bool(int, int, int)>& isSolid,
           const std::function<bool(int, int, int)>& isUndercut)
      : n(size) {
    const std::size_t cells =
        static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    solid.assign(cells, 0);
    undercut.assign(cells, 0);
    for (int z = 0; z < n; ++z) {
      for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
          solid[at(x, y, z)] = isSolid(x, y, z) ? 1 : 0;
          undercut[at(x, y, z)] = !isSolid(x, y, z) && isUndercut(x, y, z) ? 1 : 0;
        }
      }
    }
  }
  std::size_t at(int x, int y, int z) const {
    return static_cast<std::size_t>(x + n * (y + n * z));
  }
  ToolReachGrid geometry() const {
    ToolReachGrid g;
    g.gridDim = {n, n, n};
    g.cellSize = {0.5, 0.5, 0.5};
    g.farValue = 1e9;
    return g;
  }
};

VolumeGridOptions toolOptions(double diameter, std::uint32_t sphere, std::uint32_t offset,
                              bool meshDirections) {
  VolumeGridOptions o;
  o.toolDiameter = diameter;
  o.sphereDirectionCount = sphere;
  o.offsetSphereDirectionCount = offset;
  o.meshNormalDirections = meshDirections;
  return o;
}

std::uint64_t reach(const HandGrid& g, const VolumeGridOptions& o,
                    std::vector<std::uint8_t>& unreachable) {
  StageOutcome outcome;
  const std::uint64_t count =
      computeToolReach(outcome, FrameMesh{}, g.geometry(), o, g.solid, g.undercut, unreachable);
  EXPECT_TRUE(outcome.ok) << outcome.message;
  return count;
}

TEST(ToolReach, DirectionsAndStencil) {
  const VolumeGridOptions programs;
  const DirectionSet set = buildToolDirections(FrameMesh{}, programs);
  ASSERT_EQ(set.directions.size(), 390u);
  EXPECT_EQ(set.directions[0].x, -1.0);
  EXPECT_EQ(set.directions[5].z, 1.0);
  const ToolDirection& s3 = set.directions[6 + 3];
  const double z = 1.0 - 2.0 * 3.5 / 128.0;
  EXPECT_DOUBLE_EQ(s3.z, z);
  EXPECT_DOUBLE_EQ(s3.x, std::sqrt(1 - z * z) * std::cos(3 * 3.883222077450933));
  const ToolDirection& o0 = set.directions[6 + 128];
  EXPECT_DOUBLE_EQ(o0.y, std::sqrt(1 - o0.z * o0.z) * std::sin(0.7));

  DirectionSet none;
  none.addFibonacciSphere(0, 0.0);
  none.addFibonacciSphere(-3, 0.0);
  EXPECT_TRUE(none.directions.empty());
  EXPECT_EQ(buildToolDirections(FrameMesh{}, toolOptions(4, 0, 0, true)).directions.size(), 6u);

  const auto disk = toolDiskStencil(0.25, 0.5);
  EXPECT_EQ(disk.size(), 5u);
  EXPECT_EQ(toolDiskStencil(2.0, 0.5).size(), 49u);
}

FrameMesh cylinder(double tiltDegrees) {
  FrameMesh mesh;
  const int sides = 32;
  const double t = tiltDegrees * kPi / 180.0;
  auto place = [&](double x, double y, double z) {
    // Tilt about the x axis.
    mesh.points.push_back(
        {x, y * std::cos(t) - z * std::sin(t), y * std::sin(t) + z * std::cos(t)});
  };
  for (int i = 0; i < sides; ++i) {
    const double a = 2 * kPi * i / sides;
    place(10 * std::cos(a), 10 * std::sin(a), 0);
    place(10 * std::cos(a), 10 * std::sin(a), 30);
  }
  for (std::uint64_t i = 0; i < sides; ++i) {
    const std::uint64_t j = (i + 1) % sides;
    mesh.faceIndices.insert(mesh.faceIndices.end(),
                            {2 * i, 2 * j, 2 * j + 1, 2 * i, 2 * j + 1, 2 * i + 1});
  }
  return mesh;
}

TEST(ToolReach, CreaseDirections) {
  EXPECT_TRUE(collectNormalDirections(testing::boxMesh(10, 10, 10)).empty());
  EXPECT_TRUE(collectNormalDirections(cylinder(0)).empty());
  const auto tilted = collectNormalDirections(cylinder(30));
  ASSERT_EQ(tilted.size(), 1u);
  // The axis (0, -sin 30, cos 30), its largest component positive.
  EXPECT_NEAR(tilted[0][0], 0.0, 1e-9);
  EXPECT_NEAR(tilted[0][1], -0.5, 1e-9);
  EXPECT_NEAR(tilted[0][2], std::sqrt(3.0) / 2, 1e-9);
  const auto flipped = collectNormalDirections(cylinder(-60));
  ASSERT_EQ(flipped.size(), 1u);
  EXPECT_GT(flipped[0][1], 0.0);  // (0, sin 60, cos 60): y is the largest, made positive
}

TEST(ToolReach, NoUndercutNothingRuns) {
  HandGrid g(
      8, [](int, int, int z) { return z < 2; }, [](int, int, int) { return false; });
  std::vector<std::uint8_t> out(3, 7);
  EXPECT_EQ(reach(g, VolumeGridOptions{}, out), 0u);
  EXPECT_EQ(out, g.undercut);
}

TEST(ToolReach, HandMadeGrids) {
  // 24^3 cells of 0.5 mm; a block of material with a feature cut into its top.
  const int n = 24;
  auto inSlot = [](int x, int y, int z) { return x >= 7 && x < 17 && y >= 2 && y < 22 && z >= 10; };
  auto inPocket = [](int x, int y, int z) {
    return x >= 9 && x < 15 && y >= 9 && y < 15 && z >= 10;
  };
  auto inVoid = [](int x, int y, int z) {
    return x >= 8 && x < 16 && y >= 8 && y < 16 && z >= 8 && z < 16;
  };

  {
    SCOPED_TRACE("5 mm slot, 4 mm tool");
    HandGrid g(
        n, [&](int x, int y, int z) { return !inSlot(x, y, z); }, inSlot);
    std::vector<std::uint8_t> out;
    const std::uint64_t left = reach(g, toolOptions(4, 0, 0, false), out);
    // The middle of the slot is reached down to its floor; only the corners of the closed ends
    // stay, the 8 cells of each corner that no 2 mm disk inside the slot covers.
    for (int z = 10; z < n; ++z) EXPECT_EQ(out[g.at(12, 12, z)], 0) << z;
    EXPECT_EQ(left, 4u * 8u * 14u);
  }
  {
    SCOPED_TRACE("3 mm pocket, 4 mm tool, axis directions only");
    HandGrid g(
        n, [&](int x, int y, int z) { return !inPocket(x, y, z); }, inPocket);
    std::vector<std::uint8_t> out;
    EXPECT_EQ(reach(g, toolOptions(4, 0, 0, false), out), 6u * 6u * 14u);
  }
  {
    SCOPED_TRACE("3 mm pocket, 4 mm tool, sphere directions");
    HandGrid g(
        n, [&](int x, int y, int z) { return !inPocket(x, y, z); }, inPocket);
    std::vector<std::uint8_t> out;
    reach(g, toolOptions(4, 128, 256, false), out);
    for (int z = 10; z < n - 2; ++z) {
      for (int y = 9; y < 15; ++y) {
        for (int x = 9; x < 15; ++x) EXPECT_EQ(out[g.at(x, y, z)], 1);
      }
    }
  }
  {
    SCOPED_TRACE("enclosed void, tiny tool");
    HandGrid g(
        n, [&](int x, int y, int z) { return !inVoid(x, y, z); }, inVoid);
    std::vector<std::uint8_t> out;
    EXPECT_EQ(reach(g, toolOptions(0.1, 128, 256, false), out), 8u * 8u * 8u);
  }
  {
    SCOPED_TRACE("open pocket, tiny tool: all but the corner columns reached");
    // The smallest footprint still spans one pixel to each side, which the corners lack.
    HandGrid g(
        n, [&](int x, int y, int z) { return !inPocket(x, y, z); }, inPocket);
    std::vector<std::uint8_t> out;
    EXPECT_EQ(reach(g, toolOptions(0.1, 0, 0, false), out), 4u * 14u);
    EXPECT_EQ(out[g.at(9, 9, 12)], 1);
    EXPECT_EQ(out[g.at(10, 9, 12)], 0);
  }
}

TEST(ToolReach, EveryMethodMarksTheSameCells) {
  // Layouts where the candidates crowd the raster (a vented box, a pocket under an overhang) and
  // where they are sparse (a thin slot), each with sphere and mesh-style directions: the reach
  // worked out under the footprints only and over the whole raster, walking the candidates one
  // by one or by pieces of grid rows, must agree cell for cell.
  const int n = 28;
  struct Case {
    const char* name;
    std::function<bool(int, int, int)> solid;
    std::function<bool(int, int, int)> undercut;
    double toolDiameter;
  };
  auto wall = [n](int c) { return c < 3 || c >= n - 3; };
  const Case cases[] = {
      {"vented box",
       [&](int x, int y, int z) {
         const bool vent = z < 3 && x >= 12 && x < 17 && y >= 12 && y < 17;
         return (wall(x) || wall(y) || wall(z)) && !vent;
       },
       [](int, int, int) { return true; }, 2.0},
      // Slits narrower than the tool on the sides, where only the free depth runs deep, and one
      // wide vent below that the tool passes.
      {"box with slits and a vent",
       [&](int x, int y, int z) {
         const bool vent = z < 3 && x >= 8 && x < 20 && y >= 8 && y < 20;
         const bool slitX = x >= n - 3 && y >= 6 && y < 9 && z >= 5 && z < 23;
         const bool slitY = y < 3 && x >= 12 && x < 16 && z >= 10 && z < 13;
         return (wall(x) || wall(y) || wall(z)) && !vent && !slitX && !slitY;
       },
       [](int, int, int) { return true; }, 3.0},
      {"pocket under an overhang",
       [](int x, int y, int z) {
         const bool pocket = x >= 6 && x < 22 && y >= 6 && y < 22 && z >= 8 && z < 20;
         const bool mouth = x >= 10 && x < 18 && y >= 10 && y < 22 && z >= 20;
         return !(pocket || mouth);
       },
       [](int, int, int z) { return z < 20; }, 1.5},
      {"thin slot", [](int x, int, int z) { return !(x >= 13 && x < 15 && z >= 6); },
       [](int, int, int) { return true; }, 0.4},
      // Random boulders in an open-topped box: walls and floors of every tilt against the
      // candidates, and boxes of candidates cut by solid cells.
      {"random boulders in a box",
       [&](int x, int y, int z) {
         std::uint32_t hash = (static_cast<std::uint32_t>(x) * 73856093u) ^
                              (static_cast<std::uint32_t>(y) * 19349663u) ^
                              (static_cast<std::uint32_t>(z) * 83492791u);
         hash ^= hash >> 13;
         hash *= 0x5bd1e995u;
         hash ^= hash >> 15;
         const bool boulder = z < n - 6 && (hash % 11) == 0;
         return ((wall(x) || wall(y) || z < 3) && !(z >= n - 8 && x >= 10 && x < 18)) || boulder;
       },
       [](int, int, int z) { return z < 22; }, 1.0},
  };
  for (const Case& c : cases) {
    for (const bool meshDirections : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (meshDirections ? ", snapped rasters" : ""));
      HandGrid g(n, c.solid, c.undercut);
      const VolumeGridOptions o = toolOptions(c.toolDiameter, 64, 128, meshDirections);
      // The reference: footprints only, every candidate walked on its own.
      std::vector<std::uint8_t> reference;
      StageOutcome outcome;
      const std::uint64_t referenceCount =
          computeToolReach(outcome, FrameMesh{}, g.geometry(), o, g.solid, g.undercut, reference, 0,
                           ToolReachMethod::footprints, ToolReachWalk::plain);
      ASSERT_TRUE(outcome.ok) << outcome.message;
      EXPECT_GT(referenceCount, 0u);
      EXPECT_LT(referenceCount,
                static_cast<std::uint64_t>(std::count(g.undercut.begin(), g.undercut.end(), 1)));
      for (const ToolReachMethod method :
           {ToolReachMethod::footprints, ToolReachMethod::wholeRaster,
            ToolReachMethod::automatic}) {
        for (const ToolReachWalk walk : {ToolReachWalk::plain, ToolReachWalk::pieces}) {
          SCOPED_TRACE("method " + std::to_string(static_cast<int>(method)) + " walk " +
                       std::to_string(static_cast<int>(walk)));
          std::vector<std::uint8_t> out;
          EXPECT_EQ(computeToolReach(outcome, FrameMesh{}, g.geometry(), o, g.solid, g.undercut,
                                     out, 0, method, walk),
                    referenceCount);
          EXPECT_TRUE(outcome.ok) << outcome.message;
          EXPECT_TRUE(out == reference);
        }
      }
    }
  }
}

TEST(ToolReach, RoundingGoesHalfAwayFromZero) {
  // The largest doubles below one half: some C libraries add one half first and round them up.
  const struct {
    double value;
    std::int64_t expected;
  } cases[] = {{0.0, 0},
               {-0.0, 0},
               {0.5, 1},
               {-0.5, -1},
               {1.5, 2},
               {-1.5, -2},
               {2.5, 3},
               {-2.5, -3},
               {0.49999999999999994, 0},
               {-0.49999999999999994, 0},
               {1e15 + 0.5, 1000000000000001},
               {-1e15 - 0.5, -1000000000000001},
               {4503599627370497.0, 4503599627370497},
               {123456.7, 123457},
               {-123456.7, -123457},
               {3.0e18, 3000000000000000000},
               {-3.0e18, -3000000000000000000}};
  for (const auto& c : cases) EXPECT_EQ(roundHalfAwayFromZero(c.value), c.expected) << c.value;
  // Where adding one half is exact, every library agrees.
  for (int i = -20000; i <= 20000; ++i) {
    const double v = i * 0.0625 + std::ldexp(static_cast<double>(i % 7), -40);
    ASSERT_EQ(roundHalfAwayFromZero(v), static_cast<std::int64_t>(std::llround(v))) << v;
  }
}

TEST(ToolReach, LineCellsMatchTheQuotient) {
  // Cell walls (whole multiples of the cell size) a few units in the last place either way, the
  // grid's ends, halves and random points: the product form must agree with the quotient on all.
  std::mt19937_64 rng(31);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double sizes[] = {0.5208333333333334, 1.0 / 3.0, 0.1, 0.52, 0.5, 0.013, 7.0 / 11.0, 1e-3,
                          2.5 + unit(rng)};
  const std::int64_t counts[] = {1, 2, 7, 192, 2001, (std::int64_t{1} << 21) - 1};
  for (const double c : sizes) {
    for (const std::int64_t n : counts) {
      SCOPED_TRACE("cell " + std::to_string(c) + " count " + std::to_string(n));
      const LineAxis axis(c, n);
      auto check = [&](double x) {
        ASSERT_EQ(axis.cellOf(x), lineCellByDivision(x, c, n)) << std::hexfloat << x;
      };
      std::vector<std::int64_t> walls;
      for (std::int64_t k = -3; k <= std::min<std::int64_t>(n + 3, 400); ++k) walls.push_back(k);
      for (std::int64_t k = n - 3; k <= n + 3; ++k) walls.push_back(k);
      for (int s = 0; s < 400; ++s)
        walls.push_back(static_cast<std::int64_t>(unit(rng) * static_cast<double>(n)));
      for (const std::int64_t k : walls) {
        const double wall = static_cast<double>(k) * c;
        double below = wall, above = wall;
        check(wall);
        for (int ulp = 0; ulp < 4; ++ulp) {
          below = std::nextafter(below, -1e300);
          above = std::nextafter(above, 1e300);
          check(below);
          check(above);
        }
        check((static_cast<double>(k) + 0.5) * c);
        check(static_cast<double>(k) / (1.0 / c));
      }
      check(0.0);
      check(-0.0);
      check(1e-300);
      check(-1e-300);
      for (int s = 0; s < 2000; ++s) {
        // A march position: start plus a step times a direction component.
        const double start = (unit(rng) * 1.2 - 0.1) * static_cast<double>(n) * c;
        const double t = unit(rng) * static_cast<double>(n) * c;
        const double d = unit(rng) * 2.0 - 1.0;
        check(start + t * d);
      }
    }
  }
}

TEST(ToolReach, ThinSkinsAreClearedWithMeshDirections) {
  // A floor (z < 4) under a roof (z >= 10) open to every side: the 3 mm gap admits no 4 mm tool
  // from the sides, and the roof blocks every vertical approach. The one-cell layer z = 4 on the
  // floor lies along empty air, so it is a skin.
  const int n = 24;
  auto solid = [](int, int, int z) { return z < 4 || z >= 10; };
  auto skin = [](int x, int y, int z) { return z == 4 && x > 2 && x < 21 && y > 2 && y < 21; };
  HandGrid g(n, solid, skin);
  std::vector<std::uint8_t> out;
  EXPECT_EQ(reach(g, toolOptions(4, 0, 0, false), out), 18u * 18u);
  EXPECT_EQ(reach(g, toolOptions(4, 0, 0, true), out), 0u);
}

TEST(ToolReach, HollowPlateIsRefusedBeforeAllocating) {
  FrameMesh plate;
  const double lo[3] = {0, 0, 0}, hi[3] = {100, 100, 0.01};
  const double clo[3] = {2, 2, 0.004}, chi[3] = {98, 98, 0.006};
  testing::appendBox(plate, lo, hi);
  testing::appendBox(plate, clo, chi, /*inward=*/true);
  VolumeGridOptions options;
  options.toolUnreachableCells = true;
  options.undercutSurface = true;
  StageOutcome outcome;
  VolumeGridResult result;
  (void)computeVolumeGrid(outcome, plate, testing::boundsOf(plate), options, result);
  EXPECT_EQ(outcome.message, "volume grid estimated memory exceeds limit");
  EXPECT_EQ(result.gridDim, (std::array<std::int32_t, 3>{233, 233, 1}));
}

TEST(ToolReach, StencilWorkIsBoundedByTheDiskRows) {
  // A 200 mm tool over 1 mm cells (R = 100) along a row of cells: the disk's 201 rows per pixel
  // bound the work, not its 31,417 offsets. The short row runs, the long one stops on the work,
  // under its own text, before the rasters' memory would.
  struct Case {
    std::int32_t cells;
    bool ok;
    const char* message;
  };
  const Case cases[] = {{200, true, ""},
                        {4000, false, "volume grid tool reach work exceeds limit"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cells);
    ToolReachGrid g;
    g.gridDim = {c.cells, 1, 1};
    g.cellSize = {1, 1, 1};
    g.farValue = 1e9;
    std::vector<std::uint8_t> solid(static_cast<std::size_t>(c.cells), 0);
    std::vector<std::uint8_t> undercut(solid.size(), 0);
    undercut[7] = 1;
    VolumeGridOptions o;
    o.toolDiameter = 200;
    StageOutcome outcome;
    std::vector<std::uint8_t> out;
    EXPECT_EQ(computeToolReach(outcome, FrameMesh{}, g, o, solid, undercut, out), 0u);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.message, c.message);
  }
}

TEST(ToolReach, EnclosedVoidOfAHollowCubeStaysUnreachable) {
  // A 20 mm cube with 2 mm walls: the inner void is an enclosed undercut, kept whole.
  FrameMesh mesh = testing::boxMesh(20, 20, 20);
  const double lo[3] = {2, 2, 2}, hi[3] = {18, 18, 18};
  testing::appendBox(mesh, lo, hi, /*inward=*/true);
  VolumeGridOptions options;
  options.toolUnreachableCells = true;
  options.undercutSurface = true;
  StageOutcome outcome;
  VolumeGridResult r;
  (void)computeVolumeGrid(outcome, mesh, testing::boundsOf(mesh), options, r);
  ASSERT_TRUE(outcome.ok) << outcome.message;
  ASSERT_GT(r.undercutCellCount, 0u);
  const double cellVolume = r.cellSize[0] * r.cellSize[1] * r.cellSize[2] / 1000.0;
  EXPECT_DOUBLE_EQ(r.toolUnreachableVol, r.undercutCellCount * cellVolume);
  EXPECT_FALSE(r.classSurfaces[7].boundaryCells.empty());
  EXPECT_FALSE(r.classSurfaces[6].triangleIndices.empty());
  EXPECT_FALSE(r.undercutBoundaryOversized);
  EXPECT_GT(r.msMesh, 0.0);
}

}  // namespace
}  // namespace veltis
