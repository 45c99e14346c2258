/*
 * Checks surfaces that buildClassSurface extracts from a byte raster of class codes, and the mesh
 * that fillClassVolumeMesh makes from stored surfaces. The raster tests fill a small grid, with x
 * running fastest, and compare counts, scan order or budget behaviour with hand-worked values. Two
 * of them also hand the result to a shared geometric check that samples the raster on both sides
 * of each triangle. The mesh test writes its surfaces by hand and needs no raster.
 */
#include "volumegrid/class_surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace veltis {
namespace {

// Coordinates are not range-checked, so each cell must lie inside dim. In a 3 x 3 x 3 grid, cell
// (1, 1, 1) lands at 1 + 3 * (1 + 3 * 1) = 13.
std::vector<std::uint8_t> gridWith(const std::array<std::int32_t, 3>& dim,
                                   std::initializer_list<std::array<int, 3>> cells,
                                   std::uint8_t code = 1) {
  std::vector<std::uint8_t> grid(static_cast<std::size_t>(dim[0] * dim[1] * dim[2]), 0);
  for (const auto& c : cells) {
    grid[static_cast<std::size_t>(c[0] + dim[0] * (c[1] + dim[1] * c[2]))] = code;
  }
  return grid;
}

// Every triangle's normal must point away from the cells of the class, and every corner must be
// used at most once in the corner list.
void expectOutwardAndUnique(const ClassSurface& s, const std::vector<std::uint8_t>& grid,
                            const std::array<std::int32_t, 3>& dim, std::uint8_t code) {
  std::set<std::tuple<int, int, int>> corners;
  for (std::size_t i = 0; i < s.corners.size(); i += 3) {
    EXPECT_TRUE(corners.insert({s.corners[i], s.corners[i + 1], s.corners[i + 2]}).second);
  }
  for (std::size_t t = 0; t < s.triangleIndices.size(); t += 3) {
    double p[3][3];
    for (int k = 0; k < 3; ++k) {
      for (int a = 0; a < 3; ++a) {
        p[k][a] = s.corners[3 * s.triangleIndices[t + static_cast<std::size_t>(k)] +
                            static_cast<std::size_t>(a)];
      }
    }
    // The normal is e1 x e2, so its sign comes from the order of the three indices; a triangle
    // wound the other way fails both class checks below.
    const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                         e1[0] * e2[1] - e1[1] * e2[0]};
    // A point just behind the face centre must be inside the class, just in front outside.
    double c[3];
    for (int a = 0; a < 3; ++a) c[a] = (p[0][a] + p[1][a] + p[2][a]) / 3.0;
    auto classAt = [&](double sign) {
      int q[3];
      for (int a = 0; a < 3; ++a) {
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // The face lies on an integer plane, so a quarter cell along the unit normal stays in the
        // adjacent cell: for a face at x = 2 with normal +x, 1.75 gives cell 1 and 2.25 gives cell
        // 2. The floor matters at the grid's lower border, where a plain cast would turn -0.25
        // into cell 0.
        q[a] = static_cast<int>(std::floor(c[a] + sign * 0.25 * n[a] / len));
      }
      // Off the grid counts as outside the class, which lets faces on the grid's border pass the
      // outside check.
      for (int a = 0; a < 3; ++a) {
        if (q[a] < 0 || q[a] >= dim[static_cast<std::size_t>(a)]) return false;
      }
      return grid[static_cast<std::size_t>(q[0] + dim[0] * (q[1] + dim[1] * q[2]))] == code;
    };
    EXPECT_TRUE(classAt(-1.0)) << "triangle " << t / 3;
    EXPECT_FALSE(classAt(1.0)) << "triangle " << t / 3;
  }
}

TEST(ClassSurface, SingleCellAndBlock) {
  struct Case {
    const char* name;
    std::array<std::int32_t, 3> dim;
    std::vector<std::array<int, 3>> cells;
    std::size_t corners, triangles, boundary;
  };
  // The diagonal pair shares the edge from (1, 1, 0) to (1, 1, 1), whose two ends are stored once:
  // 2 * 8 - 2 = 14 corners. No face is shared, so 2 * 12 = 24 triangles remain.
  const Case cases[] = {
      {"one cell", {3, 3, 3}, {{1, 1, 1}}, 8, 12, 1},
      {"2x3x4 block filling the grid", {2, 3, 4}, {}, 8, 12, 24},
      {"two cells sharing an edge", {2, 2, 1}, {{0, 0, 0}, {1, 1, 0}}, 14, 24, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> grid;
    if (c.cells.empty()) {
      grid.assign(static_cast<std::size_t>(c.dim[0] * c.dim[1] * c.dim[2]), 1);
    } else {
      grid.assign(static_cast<std::size_t>(c.dim[0] * c.dim[1] * c.dim[2]), 0);
      for (const auto& cell : c.cells) {
        grid[static_cast<std::size_t>(cell[0] + c.dim[0] * (cell[1] + c.dim[1] * cell[2]))] = 1;
      }
    }
    ClassSurface s;
    EXPECT_TRUE(buildClassSurface(grid, 1, c.dim, kNoSurfaceBudget, s));
    EXPECT_EQ(s.corners.size() / 3, c.corners);
    EXPECT_EQ(s.triangleIndices.size() / 3, c.triangles);
    EXPECT_EQ(s.boundaryCells.size() / 3, c.boundary);
    expectOutwardAndUnique(s, grid, c.dim, 1);

    ClassSurface cellsOnly;
    listBoundaryCells(grid, 1, c.dim, cellsOnly);
    EXPECT_EQ(cellsOnly.boundaryCells, s.boundaryCells);
    EXPECT_TRUE(cellsOnly.corners.empty());
  }
}

TEST(ClassSurface, LShapedLayerSplitsInScanOrder) {
  // Layer z = 0 of an L: (0..2, 0) and (0, 1). The +z rectangles: first the row v = 0 of length
  // 3, then (0, 1).
  const std::array<std::int32_t, 3> dim = {3, 2, 1};
  const auto grid = gridWith(dim, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}});
  ClassSurface s;
  ASSERT_TRUE(buildClassSurface(grid, 1, dim, kNoSurfaceBudget, s));
  expectOutwardAndUnique(s, grid, dim, 1);
  // +x faces come first (direction 0); find the first +z triangle pair by its plane k = 1.
  std::size_t t = 0;
  // A rectangle takes two triangles, hence six indices. Its first triangle is enough to test the
  // plane, because three corners of a side face cannot share one z.
  for (; t < s.triangleIndices.size(); t += 6) {
    bool top = true;
    for (std::size_t k = 0; k < 3; ++k)
      top = top && s.corners[3 * s.triangleIndices[t + k] + 2] == 1;
    if (top) break;
  }
  ASSERT_LT(t, s.triangleIndices.size());
  // c0 = (0, 0), c2 = (3, 1) for the first rectangle.
  EXPECT_EQ(s.corners[3 * s.triangleIndices[t]], 0);
  EXPECT_EQ(s.corners[3 * s.triangleIndices[t + 2]], 3);
  EXPECT_EQ(s.corners[3 * s.triangleIndices[t + 2] + 1], 1);
}

TEST(ClassSurface, BudgetAndAbsentClass) {
  const std::array<std::int32_t, 3> dim = {3, 3, 3};
  const auto grid = gridWith(dim, {{1, 1, 1}});
  ClassSurface s;
  // A refused budget must leave no partial mesh, but the boundary cells are still filled in.
  EXPECT_FALSE(buildClassSurface(grid, 1, dim, 71, s));
  EXPECT_TRUE(s.corners.empty());
  EXPECT_TRUE(s.triangleIndices.empty());
  EXPECT_EQ(s.boundaryCells, (std::vector<std::int32_t>{1, 1, 1}));

  ClassSurface fits;
  EXPECT_TRUE(buildClassSurface(grid, 1, dim, 72 * 6 * 2, fits));

  ClassSurface none;
  EXPECT_TRUE(buildClassSurface(grid, 5, dim, kNoSurfaceBudget, none));
  EXPECT_TRUE(none.corners.empty() && none.boundaryCells.empty());
}

TEST(ClassSurface, VolumeMeshAndPrecision) {
  VolumeGridResult r;
  r.cellSize = {0.01, 0.01, 0.01};
  // The cell size stays the same in the passing case below; here the origin at 10000 trips the
  // precision flag, and then no mesh may be produced.
  r.origin = {10000, 0, 0};
  r.classSurfaces[6].corners = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  r.classSurfaces[6].triangleIndices = {0, 1, 2};
  VolumeGrid far;
  fillClassVolumeMesh(r, 6, far);
  EXPECT_TRUE(far.displayPrecisionExceeded);
  EXPECT_FALSE(far.hasVolumeMesh());

  // Corner (1, 0, 0) becomes (1.01, 2, 3) after scaling and shifting; the row-major 3 x 4
  // transform then swaps x and y and adds 5 to the new x, giving (7, 1.01, 3).
  r.origin = {1, 2, 3};
  r.analysisToDisplayTransform = {0, 1, 0, 5, 1, 0, 0, 0, 0, 0, 1, 0};
  VolumeGrid near;
  fillClassVolumeMesh(r, 6, near);
  EXPECT_FALSE(near.displayPrecisionExceeded);
  ASSERT_EQ(near.volumeMeshPositions.size(), 9u);
  EXPECT_DOUBLE_EQ(near.volumeMeshPositions[3], 2 + 5);     // x' = y + 5
  EXPECT_DOUBLE_EQ(near.volumeMeshPositions[4], 1 + 0.01);  // y' = x
  EXPECT_EQ(near.volumeMeshIndices, r.classSurfaces[6].triangleIndices);

  // A class with an empty surface gives no mesh and no error, while code 8 is out of range and
  // throws.
  VolumeGrid empty;
  fillClassVolumeMesh(r, 7, empty);
  EXPECT_FALSE(empty.displayPrecisionExceeded);
  EXPECT_FALSE(empty.hasVolumeMesh());

  EXPECT_THROW(fillClassVolumeMesh(r, 8, empty), std::out_of_range);
  r.classSurfaces[7].corners = {1, 2};
  try {
    fillClassVolumeMesh(r, 7, empty);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "volume boundary corners must be ijk triplets");
  }
}

}  // namespace
}  // namespace veltis
