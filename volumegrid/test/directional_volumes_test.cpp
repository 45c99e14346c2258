#include "volumegrid/directional_volumes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "testing/mesh_fixtures.h"
#include "volumegrid/test/directional_reference.h"
#include "volumegrid/test/directional_run.h"

namespace veltis {
namespace {

using testing::Fallback;
using testing::kIdentityAxes;
using testing::run;

TEST(DirectionalVolumes, LatticeIndicesMatchTheQuotient) {
  // Lattice points and the halves between them a few units in the last place either way, the
  // lattice's ends, origins off zero and random positions: the product form must round as the
  // quotient does everywhere.
  std::mt19937_64 rng(37);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double spacings[] = {0.52, 0.7, 0.3, 0.45, 1.1, 1.0 / 3.0, 0.013, 0.5, 2.0 + unit(rng)};
  const double origins[] = {0.0, -12.34, 31.7, 0.3};
  const std::int64_t counts[] = {1, 2, 9, 193, 2001};
  for (const double h : spacings) {
    for (const double origin : origins) {
      for (const std::int64_t n : counts) {
        SCOPED_TRACE(::testing::Message() << "h " << h << " origin " << origin << " points " << n);
        const LatticeAxis axis(origin, h, n);
        auto check = [&](double x) {
          ASSERT_EQ(axis.indexOf(x), latticeIndexByDivision(x, origin, h, n)) << std::hexfloat << x;
        };
        std::vector<double> marks;
        for (std::int64_t k = -3; k <= std::min<std::int64_t>(n + 3, 300); ++k) {
          marks.push_back(static_cast<double>(k));
          marks.push_back(static_cast<double>(k) + 0.5);
        }
        for (std::int64_t k = n - 3; k <= n + 3; ++k) marks.push_back(static_cast<double>(k) - 0.5);
        for (int r = 0; r < 300; ++r)
          marks.push_back(std::floor(unit(rng) * static_cast<double>(n)) + 0.5);
        for (const double m : marks) {
          // The position of a mark computed the ways the column passes do.
          for (const double x :
               {origin + m * h, m * h + origin, (origin + (m - 0.5) * h) + 0.5 * h}) {
            double below = x, above = x;
            check(x);
            for (int ulp = 0; ulp < 4; ++ulp) {
              below = std::nextafter(below, -1e300);
              above = std::nextafter(above, 1e300);
              check(below);
              check(above);
            }
          }
        }
        for (int r = 0; r < 2000; ++r) {
          check(origin + (unit(rng) * 1.4 - 0.2) * static_cast<double>(n) * h);
        }
      }
    }
  }
}

TEST(DirectionalVolumes, LatticeAndFailures) {
  DirectionalVolumeOptions options;
  const Fallback bar = run(testing::boxMesh({0, 0, 0}, {400, 10, 10}), options);
  ASSERT_TRUE(bar.outcome.ok) << bar.outcome.message;
  EXPECT_EQ(bar.volumes.gridSize, 1.0);
  EXPECT_EQ(bar.volumes.gridDim, (std::array<std::int32_t, 3>{401, 11, 11}));
  EXPECT_EQ(bar.volumes.gridCellSize, (std::array<double, 3>{0, 0, 0}));

  // The frame axes become the columns of the display transform.
  const FrameAxes turned = {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}};
  const Fallback rotated = run(testing::cubeMesh(), options, turned);
  ASSERT_TRUE(rotated.outcome.ok);
  EXPECT_EQ(rotated.volumes.gridToDisplayTransform,
            (std::array<double, 12>{0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0}));

  TriangleBvh empty;
  const Mesh cube = testing::cubeMesh();
  StageOutcome outcome;
  DirectionalVolumes out;
  const std::array<double, 3> lo = {0, 0, 0}, hi = {10, 10, 10}, flat = {10, 10, 0};
  (void)computeDirectionalVolumes(outcome, empty, cube.points, {}, kIdentityAxes, lo, hi, options,
                                  out);
  EXPECT_EQ(outcome.message, "no faces");
  (void)computeDirectionalVolumes(outcome, empty, cube.points, cube.faces, kIdentityAxes, lo, hi,
                                  options, out);
  EXPECT_EQ(outcome.message, "bvh not built");
  TriangleBvh bvh;
  bvh.build(cube.points, cube.faces);
  (void)computeDirectionalVolumes(outcome, bvh, cube.points, cube.faces, kIdentityAxes, lo, flat,
                                  options, out);
  EXPECT_EQ(outcome.message, "degenerate bounding box");
  DirectionalVolumeOptions tiny;
  tiny.cellSize = 1e-4;
  const std::array<double, 3> unit = {1, 1, 1};
  (void)computeDirectionalVolumes(outcome, bvh, cube.points, cube.faces, kIdentityAxes, lo, unit,
                                  tiny, out);
  EXPECT_EQ(outcome.message, "grid size collapsed to zero");
  EXPECT_EQ(out.gridSize, 0.0);
  EXPECT_EQ(out.gridDim, (std::array<std::int32_t, 3>{0, 0, 0}));
}

TEST(DirectionalVolumes, ColumnVolumes) {
  DirectionalVolumeOptions options;
  options.cellSize = 0.5;
  const Mesh offLattice = testing::boxMesh({0.3, 0.3, 0.3}, {10.3, 10.3, 10.3});
  const Fallback loose = run(offLattice, options);
  options.trimColumnsToBox = true;
  const Fallback trimmed = run(offLattice, options);
  ASSERT_TRUE(loose.outcome.ok && trimmed.outcome.ok);
  for (std::size_t d = 0; d < 6; ++d) {
    SCOPED_TRACE(d);
    EXPECT_NEAR(trimmed.volumes.cavityVol[d], 0.0, 1e-9);
    EXPECT_NEAR(trimmed.volumes.supportVol[d], 0.0, 1e-9);
    // Without trimming the one to two spacings before the bound count.
    EXPECT_GT(loose.volumes.cavityVol[d], 0.0);
  }

  // Columns through the ring's hole miss it: counted once per axis after the halving.
  options.trimColumnsToBox = false;
  options.cellSize = 0.26;
  const Fallback ring = run(testing::ringMesh(), options);
  ASSERT_TRUE(ring.outcome.ok);
  const double missing = 38.0 * 38.0;  // multiples of 0.26 strictly inside (10, 20)
  EXPECT_NEAR(ring.volumes.penetrateVol[2], missing * 10.0 * 0.26 * 0.26 / 1000.0, 1e-9);
  EXPECT_EQ(ring.volumes.penetrateVol[0], 0.0);
}

TEST(DirectionalVolumes, ProcessAndUndercut) {
  DirectionalVolumeOptions options;
  options.cellSize = 0.25;
  const Fallback nested = run(testing::nestedCubeMesh(), options);
  ASSERT_TRUE(nested.outcome.ok) << nested.outcome.message;
  // The enclosed void is undercut where it keeps a cell from the material.
  EXPECT_GT(nested.volumes.undercutVol, 0.05);
  EXPECT_LT(nested.volumes.undercutVol, 0.125);
  EXPECT_EQ(nested.volumes.undercutCellCount,
            static_cast<std::uint32_t>(
                std::lround(nested.volumes.undercutVol / (0.25 * 0.25 * 0.25 / 1000.0))));
  EXPECT_GE(nested.volumes.undercutMin[0], 10);
  EXPECT_LE(nested.volumes.undercutMax[0], 30);
  EXPECT_EQ(nested.volumes.voxelTotal, nested.volumes.undercutCellCount);
  EXPECT_EQ(nested.volumes.voxelStride, 1u);

  options.voxelSampleLimit = 100;
  EXPECT_EQ(run(testing::nestedCubeMesh(), options).volumes.voxelStride,
            (nested.volumes.voxelTotal + 99) / 100);

  options.processVolumes = false;
  const Fallback noProcess = run(testing::nestedCubeMesh(), options);
  EXPECT_EQ(noProcess.volumes.undercutVol, 0.0);
  EXPECT_EQ(noProcess.volumes.processDirectionCount, 2u);
  for (const double v : noProcess.volumes.processVol) EXPECT_EQ(v, 0.0);
}

// Small deterministic generator, the same on every platform.
struct Lcg {
  std::uint64_t state;
  std::uint32_t next(std::uint32_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>((state >> 33) % bound);
  }
};

// A closed box with a closed inner cavity, every corner a lattice multiple of h.
// Decimal corners are the numbers a user types (470.4), a hair off the product k * h.
Mesh hollowLatticeBox(double h, const std::array<std::int64_t, 3>& k0,
                      const std::array<std::int64_t, 3>& cells,
                      const std::array<std::int64_t, 3>& wallLow,
                      const std::array<std::int64_t, 3>& wallHigh, bool decimal) {
  auto at = [h, decimal](std::int64_t k) {
    const double v = static_cast<double>(k) * h;
    return decimal ? std::round(v * 1e6) / 1e6 : v;
  };
  Mesh mesh = testing::boxMesh({at(k0[0]), at(k0[1]), at(k0[2])},
                               {at(k0[0] + cells[0]), at(k0[1] + cells[1]), at(k0[2] + cells[2])});
  testing::appendMesh(mesh,
                      testing::reversedMesh(testing::boxMesh(
                          {at(k0[0] + wallLow[0]), at(k0[1] + wallLow[1]), at(k0[2] + wallLow[2])},
                          {at(k0[0] + cells[0] - wallHigh[0]), at(k0[1] + cells[1] - wallHigh[1]),
                           at(k0[2] + cells[2] - wallHigh[2])})));
  return mesh;
}

struct Compared {
  Fallback product;
  testing::ReferenceRun reference;
};

Compared compareWithReference(const Mesh& mesh, const DirectionalVolumeOptions& options,
                              const FrameAxes& axes = kIdentityAxes) {
  Compared c;
  c.product = run(mesh, options, axes);
  TriangleBvh bvh;
  bvh.build(mesh.points, mesh.faces);
  std::array<double, 3> lo, hi;
  testing::frameBounds(mesh, axes, lo, hi);
  c.reference = testing::referenceDirectionalVolumes(bvh, axes, lo, hi, options);
  return c;
}

// True when every field of the product's record matches the reference.
bool sameAsReference(const Compared& c) {
  const DirectionalVolumes& p = c.product.volumes;
  const DirectionalVolumes& r = c.reference.volumes;
  EXPECT_TRUE(c.product.outcome.ok) << c.product.outcome.message;
  bool same = c.product.outcome.ok;
  auto near = [&](double a, double b, const char* what) {
    if (std::fabs(a - b) > 1e-12 + 1e-12 * std::fabs(b)) {
      ADD_FAILURE() << what << ": " << a << " vs reference " << b;
      same = false;
    }
  };
  auto equal = [&](bool ok, const char* what) {
    if (!ok) {
      ADD_FAILURE() << what << " differs from the reference";
      same = false;
    }
  };
  equal(p.gridSize == r.gridSize && p.gridDim == r.gridDim && p.gridOrigin == r.gridOrigin,
        "lattice");
  equal(p.gridToDisplayTransform == r.gridToDisplayTransform, "transform");
  for (std::size_t i = 0; i < 6; ++i) {
    near(p.cavityVol[i], r.cavityVol[i], "cavityVol");
    near(p.supportVol[i], r.supportVol[i], "supportVol");
    near(p.processVol[i], r.processVol[i], "processVol");
  }
  for (std::size_t a = 0; a < 3; ++a) near(p.penetrateVol[a], r.penetrateVol[a], "penetrateVol");
  near(p.undercutVol, r.undercutVol, "undercutVol");
  equal(p.processDirectionCount == r.processDirectionCount, "processDirectionCount");
  equal(p.undercutCellCount == r.undercutCellCount, "undercutCellCount");
  equal(p.undercutMin == r.undercutMin && p.undercutMax == r.undercutMax, "undercut bounds");
  equal(p.undercutBits == r.undercutBits, "undercutBits");
  equal(p.voxelTotal == r.voxelTotal && p.voxelStride == r.voxelStride, "voxel totals");
  return same;
}

TEST(DirectionalVolumes, HollowLatticeBoxesMatchTheReference) {
  // Corners on the lattice put crossings on lattice positions, where a gap bound computed one
  // way and tested another drops or adds a cell.
  const double spacings[] = {0.7, 0.8, 0.3, 0.45, 0.55, 1.1, 0.35, 0.9};
  Lcg rng{12345};
  int differing = 0;
  for (int n = 0; n < 300; ++n) {
    const double h = spacings[rng.next(8)];
    std::array<std::int64_t, 3> k0, cells, wallLow, wallHigh;
    // One axis may carry a long low wall: crossings far from the ray start are where the
    // quotient t / h rounds onto a whole number that the product k h then overshoots.
    const std::uint32_t longAxis = rng.next(4);
    for (std::size_t a = 0; a < 3; ++a) {
      k0[a] = rng.next(static_cast<std::uint32_t>(600.0 / h));
      wallLow[a] = 1 + rng.next(a == longAxis ? 380 : 2);
      wallHigh[a] = 1 + rng.next(2);
      cells[a] = wallLow[a] + wallHigh[a] + 1 + rng.next(6);
    }
    DirectionalVolumeOptions options;
    options.cellSize = h;
    options.trimColumnsToBox = rng.next(2) == 1;
    options.undercutVoxels = rng.next(3) != 0;
    SCOPED_TRACE(::testing::Message()
                 << "case " << n << " h " << h << " k0 " << k0[0] << "," << k0[1] << "," << k0[2]);
    if (!sameAsReference(compareWithReference(
            hollowLatticeBox(h, k0, cells, wallLow, wallHigh, rng.next(2) == 1), options))) {
      ++differing;
    }
  }
  EXPECT_EQ(differing, 0);
}

// The L profile (0,0) (20,0) (20,4) (10,4) (10,10) (0,10) in x-z, extruded over y in [0, 10]:
// the notch above the low leg is open towards +x and +z.
Mesh lPrismMesh() {
  const double profile[6][2] = {{0, 0}, {20, 0}, {20, 4}, {10, 4}, {10, 10}, {0, 10}};
  Mesh mesh;
  for (const double y : {0.0, 10.0}) {
    for (const auto& p : profile) mesh.points.push_back({p[0], y, p[1]});
  }
  // Caps fanned from the reflex corner 3, which sees every other corner.
  for (std::uint64_t k = 4; k < 8; ++k) {
    const std::uint64_t p = k % 6, q = (k + 1) % 6;
    mesh.faces.push_back({3, p, q});          // y = 0, normal -y
    mesh.faces.push_back({9, 6 + q, 6 + p});  // y = 10, normal +y
  }
  for (std::uint64_t k = 0; k < 6; ++k) {
    const std::uint64_t n = (k + 1) % 6;
    mesh.faces.push_back({k, 6 + k, 6 + n});
    mesh.faces.push_back({k, 6 + n, n});
  }
  return mesh;
}

// The block [0, 10]^2 x [0, ~5] whose top falls from `atStart` to `atEnd` along x. Rays along x
// at height 5 leave it through the top at a cosine of about 5e-5: a grazing crossing.
Mesh rampMesh(double atStart, double atEnd) {
  Mesh mesh = testing::boxMesh({0, 0, 0}, {10, 10, 5});
  for (Point3& p : mesh.points) {
    if (p.z > 0) p.z = p.x > 0 ? atEnd : atStart;
  }
  return mesh;
}

// A ramp whose top meets its x = 10 face exactly at height 5, a block beyond a 2 mm slot and a
// roof over the slot: the rays at height 5 leave the ramp through a group of a grazing and a
// leaving hit, the group's kind decides whether their stretch of the slot is a gap, and the
// columns rising into the roof claim whatever gap they pass.
Mesh rampBesideBlockMesh() {
  Mesh mesh = rampMesh(5.0005, 5.0);
  testing::appendMesh(mesh, testing::boxMesh({12, 0, 0}, {20, 10, 10}));
  testing::appendMesh(mesh, testing::boxMesh({9, 0, 7}, {13, 10, 8}));
  return mesh;
}

TEST(DirectionalVolumes, ShapesMatchTheReference) {
  const FrameAxes turned = {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}};
  struct Case {
    const char* name;
    Mesh mesh;
    double h;
    bool trim;
    FrameAxes axes;
  };
  const Case cases[] = {
      {"L prism, notch claimed", lPrismMesh(), 0.5, false, kIdentityAxes},
      {"L prism, trimmed", lPrismMesh(), 0.4, true, kIdentityAxes},
      {"L prism, turned frame", lPrismMesh(), 0.5, false, turned},
      {"grazing ramp", rampMesh(5.0002, 4.9997), 0.5, false, kIdentityAxes},
      {"grazing edge before a block", rampBesideBlockMesh(), 0.5, false, kIdentityAxes},
      {"open box, single crossings", testing::openBoxMesh(), 0.5, true, kIdentityAxes},
      {"ring, through hole", testing::ringMesh(), 0.75, false, kIdentityAxes},
      {"nested cubes", testing::nestedCubeMesh(), 0.25, false, turned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirectionalVolumeOptions options;
    options.cellSize = c.h;
    options.trimColumnsToBox = c.trim;
    EXPECT_TRUE(sameAsReference(compareWithReference(c.mesh, options, c.axes)));
  }
}

TEST(DirectionalVolumes, ProcessPassClaimsEachGapCellOnce) {
  DirectionalVolumeOptions options;
  options.cellSize = 0.5;
  const Fallback l = run(lPrismMesh(), options);
  ASSERT_TRUE(l.outcome.ok) << l.outcome.message;
  // Both -x and -z reach every cell of the notch before their first exit. The key of -x, 0.855
  // (its columns in the cap planes miss and add penetration), is above that of -z, 0.8525, so
  // -x claims the whole notch and -z finds every cell taken.
  EXPECT_NEAR(l.volumes.penetrateVol[0] + l.volumes.cavityVol[1], 0.855, 1e-9);
  EXPECT_NEAR(l.volumes.penetrateVol[2] + l.volumes.cavityVol[5], 0.8525, 1e-9);
  EXPECT_GT(l.volumes.processVol[1], 0.0);
  EXPECT_EQ(l.volumes.processVol[5], 0.0);
  double claimed = 0.0;
  for (const double v : l.volumes.processVol) claimed += v;
  EXPECT_NEAR(claimed, l.volumes.processVol[1], 1e-12);
  EXPECT_NEAR(claimed, l.volumes.voxelTotal * 0.125 / 1000.0, 1e-12);
  EXPECT_EQ(l.volumes.undercutCellCount, 0u);
  EXPECT_EQ(l.volumes.processDirectionCount, 2u);
}

TEST(DirectionalVolumes, SingleAndGrazingCrossings) {
  DirectionalVolumeOptions options;
  options.cellSize = 0.5;
  options.trimColumnsToBox = true;
  // Without its top the box gives every z column one crossing: its leading length is
  // penetration, nothing is cavity or support. From below it is 0 (the bottom is the bound);
  // from above the whole 10 mm, over 20 x 20 columns, halved. The shift keeps every column off
  // the walls' planes.
  const Fallback open = run(testing::translatedMesh(testing::openBoxMesh(), 0.1, 0.1, 0), options);
  ASSERT_TRUE(open.outcome.ok) << open.outcome.message;
  EXPECT_NEAR(open.volumes.penetrateVol[2], 0.5 * 20 * 20 * 10.0 * 0.25 / 1000.0, 1e-12);
  for (const std::size_t d : {std::size_t{4}, std::size_t{5}}) {
    EXPECT_EQ(open.volumes.cavityVol[d], 0.0);
    EXPECT_EQ(open.volumes.supportVol[d], 0.0);
  }

  // The x rays at height 5 leave the ramp through its top at a grazing angle: that crossing
  // opens no gap. No other column leaves material before the far bound either, so no cell is
  // empty with material behind it and nothing is claimed.
  options.trimColumnsToBox = false;
  const Fallback ramp = run(rampMesh(5.0002, 4.9997), options);
  ASSERT_TRUE(ramp.outcome.ok) << ramp.outcome.message;
  for (const double v : ramp.volumes.processVol) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(ramp.volumes.voxelTotal, 0u);
  EXPECT_EQ(ramp.volumes.undercutCellCount, 0u);
}

TEST(DirectionalVolumes, ExitOnALatticePosition) {
  // Long bars whose cavity starts where the exit distance t from the ray start is a lattice
  // position: t / h rounds to a whole k although k h lies just above t, so k is strictly inside
  // the gap after the exit.
  struct Case {
    double h, cavityLow;
  };
  const Case cases[] = {{0.8, 470.4}, {0.45, 29.7}, {0.3, 5.4}, {0.55, 7.15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "h " << c.h << " cavity at " << c.cavityLow);
    const double length = c.cavityLow + 4 * c.h;
    Mesh bar = testing::boxMesh({0, 0, 0}, {length, 5 * c.h, 5 * c.h});
    testing::appendMesh(bar, testing::reversedMesh(testing::boxMesh(
                                 {c.cavityLow, c.h, c.h}, {length - 2 * c.h, 4 * c.h, 4 * c.h})));
    TriangleBvh bvh;
    bvh.build(bar.points, bar.faces);
    std::vector<RayHit> hits;
    bvh.raycastAll({-c.h, 2 * c.h, 2 * c.h}, {1, 0, 0}, hits);
    double exit = -1.0;
    for (const RayHit& hit : hits) {
      if (hit.cosine > 0.0) {
        exit = hit.t;
        break;
      }
    }
    const double k = std::floor(exit / c.h);
    ASSERT_GT(k * c.h, exit) << "the case no longer puts k h above the exit";
    DirectionalVolumeOptions options;
    options.cellSize = c.h;
    options.maxCellsPerAxis = 1000;
    EXPECT_TRUE(sameAsReference(compareWithReference(bar, options)));
  }
}

TEST(DirectionalVolumes, UndercutCountAndBoundsWithoutVoxels) {
  DirectionalVolumeOptions options;
  options.cellSize = 0.25;
  const Fallback both = run(testing::nestedCubeMesh(), options);
  options.undercutVoxels = false;
  const Fallback volumeOnly = run(testing::nestedCubeMesh(), options);
  ASSERT_TRUE(both.outcome.ok && volumeOnly.outcome.ok);
  ASSERT_GT(both.volumes.undercutCellCount, 0u);
  // The count and the bounds describe the undercut cells either way; only the bits and the
  // voxel totals belong to the voxel sample.
  EXPECT_EQ(volumeOnly.volumes.undercutVol, both.volumes.undercutVol);
  EXPECT_EQ(volumeOnly.volumes.undercutCellCount, both.volumes.undercutCellCount);
  EXPECT_EQ(volumeOnly.volumes.undercutMin, both.volumes.undercutMin);
  EXPECT_EQ(volumeOnly.volumes.undercutMax, both.volumes.undercutMax);
  EXPECT_TRUE(volumeOnly.volumes.undercutBits.empty());
  EXPECT_EQ(volumeOnly.volumes.voxelTotal, 0u);
  EXPECT_EQ(volumeOnly.volumes.voxelStride, 1u);
}

}  // namespace
}  // namespace veltis
