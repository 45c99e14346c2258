/*
 * Checks the marking of undercut cells, the empty cells that lie far enough from material, on
 * grids small enough to work out by hand. It builds upward: first the one-dimensional distance
 * transform, then the clearance rule, the dropping of thin components and the occupancy summary,
 * and last the whole padded distance field. The field is judged twice, against brute-force
 * distances within a tolerance and against a plain reference bit for bit. That reference calls the
 * same one-dimensional transform, so it can show a wrong traversal but not a wrong transform; the
 * first test and the brute-force one cover that.
 */
#include "volumegrid/undercut_cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace veltis {
namespace {

// Material and class layers over one grid, both starting at 0: no material, no cell claimed. Tests
// set single bytes through at() before running the code.
struct Grid {
  std::array<std::int32_t, 3> dim;
  std::vector<std::uint8_t> solid;
  std::vector<std::uint8_t> classes;

  // The member order matters: classes takes its size from solid, so solid has to be declared, and
  // thus built, first.
  explicit Grid(std::array<std::int32_t, 3> d)
      : dim(d),
        solid(static_cast<std::size_t>(d[0]) * static_cast<std::size_t>(d[1]) *
                  static_cast<std::size_t>(d[2]),
              0),
        classes(solid.size(), 0) {}
  // x runs fastest, then y, then z. In a 4 x 5 x 7 grid cell (3, 4, 6) is 3 + 4 * (4 + 5 * 6) =
  // 139, the last of 140.
  std::size_t at(int x, int y, int z) const {
    return static_cast<std::size_t>(x + dim[0] * (y + dim[1] * z));
  }
};

// Runs the whole undercut computation on cubic cells, so the mean cell size is simply the edge.
// The input holds pointers to the grid's vectors, so g has to outlive the call. The flags land in
// out and their summary is returned.
CellOccupancy undercutOf(const Grid& g, double clearance, std::vector<std::uint8_t>& out,
                         double cell = 1.0) {
  UndercutInput in;
  in.gridDim = g.dim;
  in.cellSize = {cell, cell, cell};
  in.solid = &g.solid;
  in.classGrid = &g.classes;
  in.pad = 2;
  in.meanCell = cell;
  in.farValue = 1e6;
  in.undercutClearance = clearance;
  return computeUndercutCells(in, out);
}

TEST(DistanceTransform, LowerEnvelope) {
  // Stands for "no material here". It has to exceed every real squared distance in the row, or it
  // would win the minimum.
  const double far = 1e9;
  const double f[3] = {0, far, far};
  double d[3];
  std::int32_t v[3];
  double z[4];
  // Each output is the minimum over q of f[q] + (edge * (p - q))^2. With edge 2 and the only zero
  // at 0, cell 2 gets (2 * 2)^2 = 16. The caller supplies the scratch: v with one entry per cell,
  // z with one more.
  distanceTransform1d(f, d, v, z, 3, 2.0);
  EXPECT_EQ(d[0], 0.0);
  EXPECT_EQ(d[1], 4.0);
  EXPECT_EQ(d[2], 16.0);

  // Two sources compete, and the value at a source counts as well as its distance. Cell 3 gets
  // min(0 + 2^2, 1 + 1^2) = 2 from the farther-valued but nearer source, while cell 4 keeps its
  // own 1, as the zero would cost 9.
  const double g[5] = {far, 0, far, far, 1};
  double e[5];
  std::int32_t w[5];
  double zz[6];
  distanceTransform1d(g, e, w, zz, 5, 1.0);
  const double expected[5] = {1, 0, 1, 2, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(e[i], expected[i]) << i;

  // A row of one cell has no neighbour to compare with, so its value must come through unchanged.
  // The scratch from the longer row is simply larger than needed.
  double one = -1;
  const double single = 7;
  distanceTransform1d(&single, &one, w, zz, 1, 1.0);
  EXPECT_EQ(one, 7.0);
}

TEST(UndercutCells, ClearanceAndDistances) {
  // A 5 x 1 x 1 row with material at x = 0: squared distances 1, 4, 9, 16 along the row.
  Grid g({5, 1, 1});
  g.solid[g.at(0, 0, 0)] = 1;
  std::vector<std::uint8_t> out;
  // Clearance 4 (x mean cell 1): a distance equal to it is not undercut.
  CellOccupancy occ = undercutOf(g, 4.0, out);
  // The clearance is compared with the squared distance as it stands, not squared itself: 9 and 16
  // exceed 4, so cells 3 and 4 remain. Squaring the clearance to 16 would leave none.
  EXPECT_EQ(occ.count, 2u);
  EXPECT_EQ(out[g.at(2, 0, 0)], 0);
  EXPECT_EQ(out[g.at(3, 0, 0)], 1);
  EXPECT_EQ(occ.min, (std::array<std::int32_t, 3>{3, 0, 0}));
  EXPECT_EQ(occ.max, (std::array<std::int32_t, 3>{4, 0, 0}));

  // Claimed cells are never undercut; a huge clearance leaves none.
  g.classes[g.at(4, 0, 0)] = 3;
  occ = undercutOf(g, 4.0, out);
  EXPECT_EQ(occ.count, 1u);
  // 1e5 is above the row's largest squared distance, 16, yet below the far value 1e6. With nothing
  // left, the summary has no bit words and -1 for both corners, so callers must check the count
  // before using the bounds.
  occ = undercutOf(g, 1e5, out);
  EXPECT_EQ(occ.count, 0u);
  EXPECT_TRUE(occ.bits.empty());
  EXPECT_EQ(occ.min, (std::array<std::int32_t, 3>{-1, -1, -1}));
}

TEST(UndercutCells, ThinSlotsAreDropped) {
  // Slots between two walls of a 9-cell row, clearance 0: one or two cells wide nothing lies
  // farther than one cell edge from a wall, three cells wide the middle cell does.
  struct Case {
    int width;
    std::uint64_t kept;
  };
  // A component is kept or dropped whole. At width 3 the squared distances are 1, 4, 1; the middle
  // cell saves its neighbours too, so 3 cells stay, not 1.
  for (const Case c : {Case{1, 0}, Case{2, 0}, Case{3, 3}}) {
    SCOPED_TRACE(c.width);
    Grid g({c.width + 2, 1, 1});
    g.solid[g.at(0, 0, 0)] = 1;
    g.solid[g.at(c.width + 1, 0, 0)] = 1;
    std::vector<std::uint8_t> out;
    EXPECT_EQ(undercutOf(g, 0.0, out).count, c.kept);
  }
}

TEST(UndercutCells, ComponentsTouchingAtAnEdgeAreSeparate) {
  Grid g({2, 2, 1});
  std::vector<std::uint8_t> undercut = {1, 0, 0, 1};
  // The distances cover the padded grid, here one extra cell on each side: 4 x 4 x 3 for a 2 x 2 x
  // 1 grid. The undercut flags stay unpadded, so the two arrays are indexed differently.
  std::vector<double> distance(static_cast<std::size_t>(4 * 4 * 3), 0.0);
  const std::array<std::int32_t, 3> pd = {4, 4, 3};
  // Cell (1, 1) lies deep, cell (0, 0) does not: only the shallow one goes.
  distance[static_cast<std::size_t>((1 + 1) + 4 * ((1 + 1) + 4 * 1))] = 10.0;
  // If diagonal contact joined the cells, the deep one would save the shallow one and nothing
  // would be removed.
  EXPECT_EQ(removeThinUndercutComponents(undercut, pd, distance, g.dim, 1, 1.0), 1u);
  EXPECT_EQ(undercut, (std::vector<std::uint8_t>{0, 0, 0, 1}));
}

TEST(UndercutCells, OccupancyOfTheLastCell) {
  const std::array<std::int32_t, 3> dim = {4, 5, 7};
  std::vector<std::uint8_t> grid(140, 0);
  grid.back() = 1;
  const CellOccupancy occ = collectOccupancy(grid, dim);
  EXPECT_EQ(occ.count, 1u);
  EXPECT_EQ(occ.min, (std::array<std::int32_t, 3>{3, 4, 6}));
  EXPECT_EQ(occ.max, (std::array<std::int32_t, 3>{3, 4, 6}));
  // Cells are packed 64 to a word, so 140 cells need 3 words. Cell 139 falls in word 139 / 64 = 2
  // at bit 139 % 64 = 11, in the partly filled last word.
  ASSERT_EQ(occ.bits.size(), 3u);
  EXPECT_EQ(occ.bits[2], std::uint64_t{1} << (139 % 64));
  EXPECT_EQ(occ.bits[0] | occ.bits[1], 0u);
}

}  // namespace
}  // namespace veltis

namespace veltis {
namespace {

TEST(UndercutCells, FieldEqualsBruteForceDistances) {
  // Random small grids with unequal cell edges against the squared distance between centres.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    // Unsigned arithmetic wraps, so the sequence is the same on every platform. The shift drops
    // the low bits, which repeat after short periods in such a generator and would show up in the
    // remainders taken below.
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const std::array<std::int32_t, 3> dim = {static_cast<std::int32_t>(3 + next() % 5),
                                             static_cast<std::int32_t>(3 + next() % 5),
                                             static_cast<std::int32_t>(2 + next() % 4)};
    const std::array<double, 3> cell = {0.5, 0.75, 1.25};
    Grid g(dim);
    std::vector<std::array<int, 3>> material;
    for (int z = 0; z < dim[2]; ++z) {
      for (int y = 0; y < dim[1]; ++y) {
        for (int x = 0; x < dim[0]; ++x) {
          if (next() % 7 == 0) {
            g.solid[g.at(x, y, z)] = 1;
            material.push_back({x, y, z});
          }
        }
      }
    }
    UndercutInput in;
    in.gridDim = dim;
    in.cellSize = cell;
    in.solid = &g.solid;
    in.classGrid = &g.classes;
    in.pad = 2;
    in.farValue = 1e6;
    std::vector<double> field;
    computeSquaredDistanceField(in, field);
    const int px = dim[0] + 4, py = dim[1] + 4;
    // The padding is checked too: coordinates run from -2 and are shifted by 2 to index the field,
    // whose rows are dim + 4 cells long.
    for (int z = -2; z < dim[2] + 2; ++z) {
      for (int y = -2; y < dim[1] + 2; ++y) {
        for (int x = -2; x < dim[0] + 2; ++x) {
          // Starting from the far value gives the right expectation for a grid that happens to get
          // no material: every cell keeps 1e6.
          double best = 1e6;
          for (const auto& m : material) {
            const double d[3] = {(x - m[0]) * cell[0], (y - m[1]) * cell[1], (z - m[2]) * cell[2]};
            best = std::min(best, d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
          }
          const double got =
              field[static_cast<std::size_t>((x + 2) + px * ((y + 2) + py * (z + 2)))];
          EXPECT_NEAR(got, best, 1e-9) << x << " " << y << " " << z;
        }
      }
    }
  }
}

}  // namespace
}  // namespace veltis

namespace veltis {
namespace {

// The field written plainly: every padded row, then every column along y and along z, copied
// out, transformed by distanceTransform1d and copied back.
std::vector<double> fieldByLines(const UndercutInput& in) {
  const std::int64_t pad = in.pad;
  const std::int64_t p[3] = {in.gridDim[0] + 2 * pad, in.gridDim[1] + 2 * pad,
                             in.gridDim[2] + 2 * pad};
  std::vector<double> field(static_cast<std::size_t>(p[0] * p[1] * p[2]), in.farValue);
  std::int64_t cell = 0;
  for (std::int64_t z = 0; z < in.gridDim[2]; ++z) {
    for (std::int64_t y = 0; y < in.gridDim[1]; ++y) {
      for (std::int64_t x = 0; x < in.gridDim[0]; ++x, ++cell) {
        if ((*in.solid)[static_cast<std::size_t>(cell)] != 0) {
          field[static_cast<std::size_t>((x + pad) + p[0] * ((y + pad) + p[1] * (z + pad)))] = 0;
        }
      }
    }
  }
  const std::int64_t stride[3] = {1, p[0], p[0] * p[1]};
  // Each pass reads the previous one's result, which adds up the squared offsets axis by axis. The
  // order x, y, z is part of the reference, since another order could round the sums differently
  // and break the bitwise comparison.
  for (int axis = 0; axis < 3; ++axis) {
    const std::int64_t n = p[axis];
    std::vector<double> row(static_cast<std::size_t>(n)), out(row.size()), z(row.size() + 1);
    std::vector<std::int32_t> v(row.size());
    for (std::int64_t start = 0; start < p[0] * p[1] * p[2]; ++start) {
      // A line starts where its own coordinate is 0.
      if ((start / stride[axis]) % n != 0) continue;
      for (std::int64_t q = 0; q < n; ++q) {
        row[static_cast<std::size_t>(q)] =
            field[static_cast<std::size_t>(start + q * stride[axis])];
      }
      distanceTransform1d(row.data(), out.data(), v.data(), z.data(), static_cast<std::int32_t>(n),
                          in.cellSize[static_cast<std::size_t>(axis)]);
      for (std::int64_t q = 0; q < n; ++q) {
        field[static_cast<std::size_t>(start + q * stride[axis])] =
            out[static_cast<std::size_t>(q)];
      }
    }
  }
  return field;
}

TEST(UndercutCells, FieldEqualsTheLineByLineTransformBitForBit) {
  // Sparse, dense and slab-wise empty material, widths on both sides of the column blocks, odd
  // cell edges and a far value large enough to round the parabolas' sums.
  std::uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const struct {
    std::array<std::int32_t, 3> dim;
    std::int32_t pad;
    std::array<double, 3> cell;
    // At 1e12 neighbouring doubles lie about 0.00012 apart, so adding 0.11^2 = 0.0121 already
    // rounds. The smallest value, 50, still exceeds every distance in its grid, which stays below
    // 11 even across the padding.
    double far;
    int density;  // a cell is material with chance 1 / density; 0: none
  } cases[] = {
      {{1, 1, 1}, 1, {1, 1, 1}, 1e6, 1},
      {{5, 4, 3}, 2, {0.5, 0.75, 1.25}, 1e6, 3},
      {{14, 3, 2}, 1, {0.48, 0.48, 0.47}, 3e5, 5},
      {{15, 17, 9}, 3, {0.3, 0.7, 0.11}, 1e12, 9},
      {{33, 20, 12}, 4, {0.48034934497816595, 0.48034934497816595, 0.47619047619047616}, 3e5, 40},
      {{20, 20, 20}, 2, {1, 1, 1}, 1e6, 0},
      {{40, 7, 30}, 5, {0.05, 0.05, 0.05}, 50, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dim[0] << "x" << c.dim[1] << "x" << c.dim[2]);
    Grid g(c.dim);
    for (int z = 0; z < c.dim[2]; ++z) {
      // Every third slab empty, so equal lines follow each other.
      if (z % 3 == 1) continue;
      for (int y = 0; y < c.dim[1]; ++y) {
        for (int x = 0; x < c.dim[0]; ++x) {
          // Density 0 has to be tested first, as the remainder by zero is undefined. Density 1
          // fills every cell of the slabs that are not skipped.
          if (c.density > 0 && next() % static_cast<std::uint32_t>(c.density) == 0) {
            g.solid[g.at(x, y, z)] = 1;
          }
        }
      }
    }
    UndercutInput in;
    in.gridDim = c.dim;
    in.cellSize = c.cell;
    in.solid = &g.solid;
    in.classGrid = &g.classes;
    in.pad = c.pad;
    in.farValue = c.far;
    std::vector<double> field;
    computeSquaredDistanceField(in, field);
    const std::vector<double> expected = fieldByLines(in);
    // The sizes must match before the comparison, which reads field.size() values from both
    // buffers. Comparing bytes is stricter than ==: it also tells -0.0 from 0.0.
    ASSERT_EQ(field.size(), expected.size());
    EXPECT_EQ(std::memcmp(field.data(), expected.data(), field.size() * sizeof(double)), 0);
  }
}

}  // namespace
}  // namespace veltis
