/*
 * Drives the volume-grid computation on generated boxes, plates and a sphere, and checks its
 * refusals, grid geometry, volumes and class surfaces against figures worked out by hand or from
 * the mesh. Lengths are in mm and volumes are divided by 1000, so a solid 10 mm cube reads 1.0.
 * Six-entry volumes are indexed by tool direction and three-entry ones by axis; the eight class
 * surfaces are the six directions, then undercut, then tool-unreachable cells. Tests that read
 * volumes or surfaces first assert that the run succeeded, since a refused run may leave its
 * result partly filled.
 */
#include "volumegrid/volume_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "volumegrid/class_surface.h"
#include "volumegrid/test/grid_fixtures.h"

namespace veltis {
namespace {

using testing::appendBox;
using testing::boundsOf;
using testing::boxMesh;

// Takes the box from the mesh itself, so tests that need a box that differs from the mesh call
// computeVolumeGrid directly. The return value is dropped because callers judge the run by
// `outcome`.
VolumeGridResult runGrid(const FrameMesh& mesh, const VolumeGridOptions& options,
                         StageOutcome& outcome) {
  VolumeGridResult result;
  (void)computeVolumeGrid(outcome, mesh, boundsOf(mesh), options, result);
  return result;
}

TEST(VolumeGridRecords, ResetValuesAndCellConventions) {
  // No run has filled this record, so these are the values a reader sees before any computation.
  const VolumeGridResult r;
  for (std::size_t i = 0; i < 12; ++i) {
    // Entries 0, 5 and 10 are the diagonal of a row-major 3 x 4 matrix, so the reset transform is
    // the identity.
    EXPECT_EQ(r.analysisToDisplayTransform[i], (i == 0 || i == 5 || i == 10) ? 1.0 : 0.0);
  }
  // Cell coordinates start at 0, so -1 cannot be mistaken for a real cell.
  EXPECT_EQ(r.undercutMin, (std::array<std::int32_t, 3>{-1, -1, -1}));
  EXPECT_EQ(r.undercutMax, (std::array<std::int32_t, 3>{-1, -1, -1}));
  EXPECT_EQ(r.processDirectionCount, 2);
  for (const ClassSurface& s : r.classSurfaces) {
    EXPECT_TRUE(s.corners.empty() && s.triangleIndices.empty() && s.boundaryCells.empty());
  }
  EXPECT_EQ(r.solidVol, 0.0);
  EXPECT_EQ(r.openLineCount, 0u);

  const DirectionalVolumes d;
  EXPECT_EQ(d.voxelStride, 1u);
  EXPECT_EQ(d.processDirectionCount, 2u);
  EXPECT_EQ(d.undercutMin[0], -1);
  EXPECT_FALSE(d.hasVolumeMesh());

  const std::array<std::int32_t, 3> dim = {4, 5, 6};
  // x runs fastest: 1 + 4 * (2 + 5 * 3) = 69. With 64 cells to a word, that is word 1, bit 5, the
  // bit set below.
  const std::uint64_t cell = cellIndex(dim, 1, 2, 3);
  EXPECT_EQ(cell, 69u);
  std::vector<std::uint64_t> bits(2, 0);
  bits[1] = std::uint64_t{1} << 5;
  EXPECT_TRUE(testCellBit(bits, cell));
}

TEST(VolumeGrid, AutomaticCellSize) {
  // The cell grows more slowly than the part: from a 10 mm to a 100 mm cube the extent grows
  // tenfold but the cell only 3.25 times, so larger parts get more cells per axis.
  EXPECT_DOUBLE_EQ(automaticCellSize(1, 1, 1), 0.05);
  EXPECT_DOUBLE_EQ(automaticCellSize(10, 10, 10), 0.16);
  EXPECT_DOUBLE_EQ(automaticCellSize(100, 100, 100), 0.52);
  EXPECT_DOUBLE_EQ(automaticCellSize(200, 200, 200), 0.8);
  EXPECT_DOUBLE_EQ(automaticCellSize(1000, 1000, 1000), 2.28);
}

TEST(VolumeGrid, ChecksComeInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    // A plain function pointer accepts only lambdas without captures, which is why the NaN case
    // builds its value inside the lambda.
    void (*edit)(VolumeGridOptions&);
    bool valid;
  };
  // The tool diameter must lie above 0 and may equal 1000, so both sides of the upper end are
  // tried. NaN needs its own case because every ordered comparison with it is false, and a test
  // written as "below the minimum or above the maximum" would let it pass.
  const Case cases[] = {
      {"cellSize -1", [](VolumeGridOptions& o) { o.cellSize = -1; }, false},
      {"toolDiameter 0", [](VolumeGridOptions& o) { o.toolDiameter = 0; }, false},
      {"toolDiameter 1000.5", [](VolumeGridOptions& o) { o.toolDiameter = 1000.5; }, false},
      {"toolDiameter NaN",
       [](VolumeGridOptions& o) { o.toolDiameter = std::numeric_limits<double>::quiet_NaN(); },
       false},
      {"toolDiameter 1000", [](VolumeGridOptions& o) { o.toolDiameter = 1000; }, true},
      {"undercutClearance -1", [](VolumeGridOptions& o) { o.undercutClearance = -1; }, false},
      {"maxCellsPerAxis 0", [](VolumeGridOptions& o) { o.maxCellsPerAxis = 0; }, false},
      {"maxCellsPerAxis 513", [](VolumeGridOptions& o) { o.maxCellsPerAxis = 513; }, false},
      {"sphereDirectionCount 513", [](VolumeGridOptions& o) { o.sphereDirectionCount = 513; },
       false},
      {"offsetSphereDirectionCount 1025",
       [](VolumeGridOptions& o) { o.offsetSphereDirectionCount = 1025; }, false},
  };
  const FrameMesh cube = boxMesh(1, 1, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VolumeGridOptions options;
    c.edit(options);
    StageOutcome outcome;
    runGrid(cube, options, outcome);
    // A valid option set only has to get past the options check; this case makes no claim about
    // the rest of the run.
    if (c.valid) {
      EXPECT_NE(outcome.message, "volume grid options exceed supported limits");
    } else {
      EXPECT_EQ(outcome.message, "volume grid options exceed supported limits");
    }

    // An empty index list wins over invalid options.
    FrameMesh empty = cube;
    // The points stay in place, so it is the index list that makes a mesh empty, and the bounds
    // remain finite.
    empty.faceIndices.clear();
    runGrid(empty, options, outcome);
    EXPECT_EQ(outcome.message, "mesh is empty");
  }

  StageOutcome outcome;
  VolumeGridResult result;
  // The mesh is sound and only the box handed over is spoiled, which shows that the box argument
  // is itself checked.
  Box box = boundsOf(cube);
  box.max[1] = nan;
  (void)computeVolumeGrid(outcome, cube, box, VolumeGridOptions{}, result);
  EXPECT_EQ(outcome.message, "non-finite bounding box");

  // One triangle in the plane z = 0: not empty and finite, so it passes the earlier checks and
  // fails only on its zero height.
  FrameMesh flat;
  flat.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  flat.faceIndices = {0, 1, 2};
  runGrid(flat, VolumeGridOptions{}, outcome);
  EXPECT_EQ(outcome.message, "degenerate bounding box");
}

// The count per axis is the extent over h rounded to nearest: 10 / 0.16 = 62.5 gives 63, while 100
// / 0.52 = 192.3 gives 192. The limit on the total falls between 202 cubed (8,242,408) and 204
// cubed (8,489,664). In the last row 0.5 mm would need 200 cells against a maximum of 100, so h
// grows to 1.0.
TEST(VolumeGrid, GridGeometryTable) {
  struct Case {
    double ex, ey, ez;
    double cellSize;
    int maxCells;
    double h;
    std::array<std::int32_t, 3> dim;
    const char* message;
  };
  const Case cases[] = {
      {1, 1, 1, 0, 512, 0.05, {20, 20, 20}, ""},
      {10, 10, 10, 0, 512, 0.16, {63, 63, 63}, ""},
      {100, 100, 100, 0, 512, 0.52, {192, 192, 192}, ""},
      {115, 115, 115, 0, 512, 0.57, {202, 202, 202}, ""},
      {116, 116, 116, 0, 512, 0.57, {204, 204, 204}, "volume grid cell count exceeds limit"},
      {150, 150, 150, 0, 512, 0.67, {224, 224, 224}, "volume grid cell count exceeds limit"},
      {300, 20, 20, 0, 512, 0.59, {508, 34, 34}, ""},
      {100, 100, 100, 0.5, 100, 1.0, {100, 100, 100}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ex) + " x " + std::to_string(c.ey) + " x " +
                 std::to_string(c.ez));
    const FrameMesh mesh = boxMesh(c.ex, c.ey, c.ez);
    ASSERT_EQ(mesh.faceIndices.size(), 36u);
    VolumeGridOptions options;
    options.cellSize = c.cellSize;
    options.maxCellsPerAxis = c.maxCells;
    StageOutcome outcome;
    const VolumeGridResult r = runGrid(mesh, options, outcome);
    // The geometry checks below also run for the refused rows, so the size and dimensions must be
    // filled in before the cell count is refused.
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(outcome.ok, std::string(c.message).empty());
    EXPECT_NEAR(r.gridSize, c.h, 1e-12);
    EXPECT_EQ(r.gridDim, c.dim);
    // The cells are fitted to the extent: 63 cells over 10 mm are 0.1587 mm wide, not the nominal
    // 0.16. Code that needs real distances must use `cellSize`, not `gridSize`.
    EXPECT_DOUBLE_EQ(r.cellSize[0], c.ex / c.dim[0]);
    // Samples sit a ten-thousandth of a cell past the centre, not exactly on it.
    EXPECT_DOUBLE_EQ(r.sampleOrigin[1], 0.5001 * (c.ey / c.dim[1]));
  }
}

TEST(VolumeGrid, SolidCubeVolumes) {
  const FrameMesh cube = boxMesh(10, 10, 10);
  StageOutcome outcome;
  const VolumeGridResult r = runGrid(cube, VolumeGridOptions{}, outcome);
  ASSERT_TRUE(outcome.ok) << outcome.message;
  EXPECT_EQ(r.openLineCount, 0u);
  EXPECT_NEAR(r.solidVol, 1.0, 1e-9);
  EXPECT_NEAR(r.voidVol, 0.0, 1e-12);
  for (std::size_t d = 0; d < 6; ++d) {
    EXPECT_NEAR(r.cavityVol[d], 0.0, 1e-9);
    EXPECT_NEAR(r.supportVol[d], 0.0, 1e-9);
    EXPECT_EQ(r.processVol[d], 0.0);
  }
  for (std::size_t a = 0; a < 3; ++a) EXPECT_EQ(r.penetrateVol[a], 0.0);
  // The count is 2 even though no direction claims any volume, the same as in a freshly reset
  // record.
  EXPECT_EQ(r.processDirectionCount, 2);
  EXPECT_EQ(r.undercutCellCount, 0u);
  // With no undercut cells the bit array has no words at all, so readers must not index it before
  // checking its size.
  EXPECT_TRUE(r.undercutBits.empty());
  EXPECT_EQ(r.msMesh, 0.0);
}

TEST(VolumeGrid, OpenCubeCountsOddScanlines) {
  FrameMesh cube = boxMesh(10, 10, 10);
  // Removes two triangles, six indices, and leaves the points alone, so the bounds stay those of
  // the full cube.
  cube.faceIndices.erase(cube.faceIndices.begin() + 6, cube.faceIndices.begin() + 12);
  ASSERT_EQ(cube.faceIndices.size(), 30u);
  StageOutcome outcome;
  const VolumeGridResult r = runGrid(cube, VolumeGridOptions{}, outcome);
  ASSERT_TRUE(outcome.ok) << outcome.message;
  // 3969 = 63 * 63: each scanline of one axis now meets a single wall. An open mesh is counted and
  // still succeeds; refusing it is left to the caller.
  EXPECT_EQ(r.openLineCount, 3969u);
}

TEST(VolumeGrid, NestedCavityGoesToSupport) {
  FrameMesh mesh = boxMesh(10, 10, 10);
  const double lo[3] = {2, 2, 2};
  const double hi[3] = {8, 8, 8};
  appendBox(mesh, lo, hi, /*inward=*/true);
  ASSERT_EQ(mesh.faceIndices.size(), 72u);
  StageOutcome outcome;
  const VolumeGridResult r = runGrid(mesh, VolumeGridOptions{}, outcome);
  ASSERT_TRUE(outcome.ok) << outcome.message;
  EXPECT_EQ(r.openLineCount, 0u);
  // The cavity is seen from no side: on every scanline through it the material length counts
  // both walls (4 mm) and its 6 mm go to both support volumes, so material and support add up
  // to the whole cube on every axis.
  EXPECT_NEAR(r.solidVol, 0.784, 0.015);
  // The cavity is 6 * 6 * 6 = 216 mm3, but samples fall between 2 and 8 mm only for cells 13 to
  // 49. Those 37 cells span 5.873 mm, so the scanlines give about 0.207, which is why the
  // tolerance is 0.015. Material and support err by opposite amounts, so their sum can be held to
  // 1e-9.
  for (std::size_t d = 0; d < 6; ++d) {
    EXPECT_NEAR(r.cavityVol[d], 0.0, 1e-9);
    EXPECT_NEAR(r.supportVol[d], 0.216, 0.015);
    EXPECT_NEAR(r.solidVol + r.supportVol[d], 1.0, 1e-9);
  }
  EXPECT_NEAR(r.voidVol, 0.216, 0.015);
}

TEST(VolumeGrid, MissingScanlinesPenetrate) {
  // Two blocks 2 mm apart: the z and y scanlines of the gap meet nothing.
  FrameMesh mesh;
  const double a0[3] = {0, 0, 0}, a1[3] = {4, 10, 10};
  const double b0[3] = {6, 0, 0}, b1[3] = {10, 10, 10};
  appendBox(mesh, a0, a1);
  appendBox(mesh, b0, b1);
  StageOutcome outcome;
  const VolumeGridResult r = runGrid(mesh, VolumeGridOptions{}, outcome);
  ASSERT_TRUE(outcome.ok) << outcome.message;
  // Counts the cell columns over the gap: 63 in all less 25 for each 4 mm block leaves 13. Times
  // 63 rows and the 10 mm depth, that is 13 / 63, about 0.206.
  const double gapColumns = std::round(10.0 / r.cellSize[0]) - 2 * std::round(4.0 / r.cellSize[0]);
  const double expected = gapColumns * r.gridDim[1] * r.cellSize[0] * r.cellSize[1] * 10.0 / 1000.0;
  EXPECT_NEAR(r.penetrateVol[2], expected, 1e-9);
  EXPECT_NEAR(r.penetrateVol[1], expected, 1e-9);
  // Each x scanline passes through both blocks, so none of them misses.
  EXPECT_EQ(r.penetrateVol[0], 0.0);
  EXPECT_NEAR(r.solidVol, 0.8, 0.8 * 0.01);
}

TEST(VolumeGrid, SharedEdgeThroughSampleGivesOneCrossing) {
  // Two triangles of the plane z = 1 share the edge from (0, 0) to (2, 2), on which every
  // sample point with su = sv lies. Either vertex order of that edge gives one crossing.
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "edge 2-0" : "edge 0-2");
    FrameMesh mesh;
    // The last two points belong to no triangle; they only stretch the point set over the 2 mm
    // box.
    mesh.points = {{0, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}, {0, 0, 0}, {2, 2, 2}};
    if (!reversed) {
      mesh.faceIndices = {0, 1, 2, 0, 2, 3};
    } else {
      // Points 0 and 2 trade places and the indices follow, so the triangles are the same in space
      // and only the numbering of the shared edge is reversed.
      mesh.points = {{2, 2, 1}, {2, 0, 1}, {0, 0, 1}, {0, 2, 1}, {0, 0, 0}, {2, 2, 2}};
      mesh.faceIndices = {2, 1, 0, 2, 0, 3};
    }
    VolumeGridOptions options;
    options.cellSize = 0.5;
    StageOutcome outcome;
    Box box;
    // The box is given by hand because the plane alone has no height. With 0.5 mm cells it yields
    // 4 samples per axis.
    box.min[0] = box.min[1] = box.min[2] = 0;
    box.max[0] = box.max[1] = box.max[2] = 2;
    VolumeGridResult r;
    (void)computeVolumeGrid(outcome, mesh, box, options, r);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    // 4 x 4 z scanlines, each crossing the plane exactly once.
    EXPECT_EQ(r.openLineCount, 16u);
    // A sample on the diagonal that neither triangle claimed would show up here as a miss; one
    // that both claimed would have an even count and drop out of the open lines above.
    EXPECT_EQ(r.penetrateVol[2], 0.0);
  }
}

TEST(VolumeGrid, DirectionKeyOrder) {
  std::vector<DirectionKey> keys;
  // All values are equal, so the index alone decides. std::sort does not keep equal elements in
  // order, so the comparison has to settle ties itself, higher index first.
  for (int d = 0; d < 6; ++d) keys.push_back({1.0, d});
  std::sort(keys.begin(), keys.end(), directionKeyBefore);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(keys[static_cast<std::size_t>(i)].directionIndex, 5 - i);
  // The larger value goes first and the tie at 0.5 falls to the higher index: 1, then 4, then 0.
  keys = {{0.5, 0}, {2.0, 1}, {0.5, 4}};
  std::sort(keys.begin(), keys.end(), directionKeyBefore);
  EXPECT_EQ(keys[0].directionIndex, 1);
  EXPECT_EQ(keys[1].directionIndex, 4);
  EXPECT_EQ(keys[2].directionIndex, 0);
}

TEST(VolumeGrid, PocketIsClaimedFromItsOpening) {
  // A 10 mm cube with a 6 x 6 x 5 pocket open to +z: only the tool coming down (Nz) sees it.
  FrameMesh mesh;
  // The part is a floor slab and four wall boxes that touch without being merged, so coincident
  // inner faces must not disturb the scanline lengths.
  const double base0[3] = {0, 0, 0}, base1[3] = {10, 10, 5};
  const double w0[3] = {0, 0, 5}, w1[3] = {2, 10, 10};
  const double w2[3] = {8, 0, 5}, w3[3] = {10, 10, 10};
  const double w4[3] = {2, 0, 5}, w5[3] = {8, 2, 10};
  const double w6[3] = {2, 8, 5}, w7[3] = {8, 10, 10};
  appendBox(mesh, base0, base1);
  appendBox(mesh, w0, w1);
  appendBox(mesh, w2, w3);
  appendBox(mesh, w4, w5);
  appendBox(mesh, w6, w7);
  StageOutcome outcome;
  const VolumeGridResult r = runGrid(mesh, VolumeGridOptions{}, outcome);
  ASSERT_TRUE(outcome.ok) << outcome.message;
  // 6 * 6 * 5 = 180 mm3. Direction 5 both sees the pocket and is assigned it, while the opposite
  // direction 4 gets nothing.
  EXPECT_NEAR(r.cavityVol[5], 0.18, 0.02);
  EXPECT_NEAR(r.processVol[5], 0.18, 0.02);
  EXPECT_EQ(r.processVol[4], 0.0);
  EXPECT_EQ(r.processDirectionCount, 2);
}

TEST(VolumeGrid, SphereVolumeMatchesMesh) {
  const FrameMesh sphere = testing::sphereMesh(40.0, 100, 101);
  ASSERT_GT(sphere.faceIndices.size() / 3, 19000u);
  StageOutcome outcome;
  const VolumeGridResult r = runGrid(sphere, VolumeGridOptions{}, outcome);
  ASSERT_TRUE(outcome.ok) << outcome.message;
  // The reference is the volume of the faceted mesh, not that of an ideal ball, so faceting does
  // not count as grid error.
  const double enclosed = testing::enclosedVolume(sphere) / 1000.0;
  EXPECT_NEAR(r.solidVol, enclosed, enclosed * 0.005);
  const double cellVolume = r.cellSize[0] * r.cellSize[1] * r.cellSize[2] / 1000.0;
  const double cells = static_cast<double>(r.gridDim[0]) * r.gridDim[1] * r.gridDim[2];
  // Turns the void volume back into a number of cells; the rest are solid. This compares the cell
  // classification with the material volume, two figures that should agree within 1 %.
  const double solidCells = cells - r.voidVol / cellVolume;
  EXPECT_NEAR(solidCells * cellVolume, r.solidVol, r.solidVol * 0.01);
  EXPECT_EQ(r.openLineCount, 0u);
}

TEST(VolumeGrid, StackedPlatesStopAtTheMemoryBound) {
  // Thin closed plates stacked in a 100 mm cube: every z scanline crosses every plate twice, far
  // more crossings than the grid's memory bound allows.
  FrameMesh mesh;
  // Two crossings per plate make 166,000 on each z scanline. With about 192 * 192 scanlines that
  // is roughly 6.1 billion crossings, so the run has to be stopped by an estimate and not by
  // trying to store them.
  const int plates = 83000;
  mesh.points.reserve(static_cast<std::size_t>(plates) * 8);
  mesh.faceIndices.reserve(static_cast<std::size_t>(plates) * 36);
  const double pitch = 100.0 / plates;
  for (int i = 0; i < plates; ++i) {
    const double lo[3] = {0, 0, i * pitch};
    // Each plate fills half its pitch, so neighbours never touch and every plate adds two separate
    // crossings.
    const double hi[3] = {100, 100, i * pitch + pitch * 0.5};
    appendBox(mesh, lo, hi);
  }
  StageOutcome outcome;
  runGrid(mesh, VolumeGridOptions{}, outcome);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, "volume grid estimated memory exceeds limit");
}

TEST(VolumeGrid, SurfacesOnlyWhenAsked) {
  FrameMesh mesh = boxMesh(10, 10, 10);
  VolumeGridOptions options;
  options.allClassSurfaces = true;
  StageOutcome outcome;
  const VolumeGridResult r = runGrid(mesh, options, outcome);
  ASSERT_TRUE(outcome.ok);
  // A solid cube leaves no process, undercut or unreachable class: all surfaces empty.
  for (const ClassSurface& s : r.classSurfaces) EXPECT_TRUE(s.corners.empty());
}

// Signed volume, in cells, enclosed by a lattice surface: positive when its triangles face away
// from the class.
std::int64_t enclosedCells(const ClassSurface& s) {
  // Sums six times the signed volume of the tetrahedra from the lattice origin to each triangle.
  // Everything is an integer, so the count is exact and can be compared without a tolerance.
  std::int64_t six = 0;
  for (std::size_t t = 0; t + 2 < s.triangleIndices.size(); t += 3) {
    const std::int32_t* a = &s.corners[3 * std::size_t{s.triangleIndices[t]}];
    const std::int32_t* b = &s.corners[3 * std::size_t{s.triangleIndices[t + 1]}];
    const std::int32_t* c = &s.corners[3 * std::size_t{s.triangleIndices[t + 2]}];
    // The triple product a . (b x c), widened to 64 bits before multiplying so that the products
    // cannot overflow 32 bits.
    six += std::int64_t{a[0]} * (std::int64_t{b[1]} * c[2] - std::int64_t{b[2]} * c[1]) -
           std::int64_t{a[1]} * (std::int64_t{b[0]} * c[2] - std::int64_t{b[2]} * c[0]) +
           std::int64_t{a[2]} * (std::int64_t{b[0]} * c[1] - std::int64_t{b[1]} * c[0]);
  }
  // The division must come after the sum, because single terms need not be multiples of 6. For a
  // unit cube at the origin the six triangles on the far sides give 1 each and the others 0, so
  // the result is 6 / 6 = 1.
  return six / 6;
}

// Compares the lists element by element, order included: the same shape with its triangles in
// another order counts as different.
bool sameSurface(const ClassSurface& a, const ClassSurface& b) {
  return a.corners == b.corners && a.triangleIndices == b.triangleIndices &&
         a.boundaryCells == b.boundaryCells;
}

TEST(VolumeGrid, ClassSurfacesOfAPartWithProcessUndercutAndUnreachableCells) {
  // A block with an enclosed cavity (undercut, out of the tool's reach) and, 2 mm above it,
  // four walls around a well that only -z reaches; the slot under the walls and the gaps
  // between them go to the directions along x or y. A roof over half of the well leaves an
  // undercut under it that a tilted tool partly reaches.
  FrameMesh mesh;
  const double boxes[7][2][3] = {
      {{0, 0, 0}, {20, 20, 10}},        {{0, 0, 12}, {20, 2, 20}},   {{0, 18, 12}, {20, 20, 20}},
      {{0, 3, 12}, {2, 17, 20}},        {{18, 3, 12}, {20, 17, 20}}, {{4, 4, 3}, {16, 16, 7}},
      {{2.5, 2.5, 17}, {10, 17.5, 18}},
  };
  // Box 5 is the cavity, so it alone is turned inward.
  for (int b = 0; b < 7; ++b) appendBox(mesh, boxes[b][0], boxes[b][1], /*inward=*/b == 5);
  VolumeGridOptions base;
  // Every box coordinate is a multiple of 0.5, so walls fall on cell borders and no cell is cut.
  // This is what allows exact cell counts below; the cavity, for example, is 24 * 24 * 8 = 4608
  // cells.
  base.cellSize = 0.5;

  VolumeGridOptions all = base;
  all.allClassSurfaces = true;
  StageOutcome outcome;
  const VolumeGridResult full = runGrid(mesh, all, outcome);
  ASSERT_TRUE(outcome.ok) << outcome.message;
  ASSERT_EQ(full.gridDim, (std::array<std::int32_t, 3>{40, 40, 40}));
  const double cellVolume = 0.125 / 1000.0;
  // Each surface encloses exactly the cells of its own class, so a surface filed under another
  // class, built from the wrong grid or turned inside out shows here.
  std::array<std::int64_t, 8> expected;
  // The volumes are floating-point sums of whole cells, so rounding after the division recovers
  // the count.
  for (std::size_t d = 0; d < 6; ++d) expected[d] = std::llround(full.processVol[d] / cellVolume);
  expected[6] = full.undercutCellCount;
  expected[7] = std::llround(full.toolUnreachableVol / cellVolume);
  std::size_t builtProcessSurfaces = 0;
  for (std::size_t n = 0; n < 8; ++n) {
    SCOPED_TRACE(n);
    // A surface turned inside out gives the negative of the count and fails here.
    EXPECT_EQ(enclosedCells(full.classSurfaces[n]), expected[n]);
    EXPECT_EQ(full.classSurfaces[n].triangleIndices.empty(), expected[n] == 0);
    if (n < 6 && expected[n] > 0) ++builtProcessSurfaces;
  }
  // With fewer than two directions holding cells, a mix-up between directions could go unseen.
  ASSERT_GE(builtProcessSurfaces, 2u);
  // The roofed part of the well is undercut but partly within a tilted tool's reach.
  ASSERT_GT(expected[7], 0);
  // Must be strict: unreachable cells are what remains of the undercut after the tool has reached
  // some, and equal counts would let the two classes be swapped unnoticed.
  ASSERT_GT(expected[6], expected[7]);
  EXPECT_FALSE(full.undercutBoundaryOversized);

  // The undercut surface is the one of the occupancy the record publishes.
  std::vector<std::uint8_t> undercut(40 * 40 * 40, 0);
  for (std::uint64_t i = 0; i < undercut.size(); ++i) {
    // Unpacks the published bits into one byte per cell, the form the surface builder takes.
    undercut[i] = testCellBit(full.undercutBits, i) ? 1 : 0;
  }
  ClassSurface rebuilt;
  ASSERT_TRUE(buildClassSurface(undercut, 1, full.gridDim, kNoSurfaceBudget, rebuilt));
  EXPECT_TRUE(sameSurface(full.classSurfaces[6], rebuilt));

  // The first three flags are what is requested and the last three what must come back. The rows
  // are filled by position, so keep this order.
  struct Case {
    const char* name;
    bool undercutSurface, toolUnreachableSurface, toolUnreachableCells;
    bool undercutBuilt, unreachableBuilt, unreachableCells;
  };
  const Case cases[] = {
      {"analyse mode", true, false, true, true, false, true},
      {"unreachable surface wins over its cells", true, true, true, true, true, true},
      {"unreachable cells only", false, false, true, false, false, true},
      {"nothing asked", false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the same options as the full run, so the grids match and surfaces can be
    // compared exactly.
    VolumeGridOptions options = base;
    options.undercutSurface = c.undercutSurface;
    options.toolUnreachableSurface = c.toolUnreachableSurface;
    options.toolUnreachableCells = c.toolUnreachableCells;
    const VolumeGridResult r = runGrid(mesh, options, outcome);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    for (std::size_t d = 0; d < 6; ++d) EXPECT_TRUE(sameSurface(r.classSurfaces[d], {}));
    EXPECT_TRUE(
        sameSurface(r.classSurfaces[6], c.undercutBuilt ? full.classSurfaces[6] : ClassSurface{}));
    // The expected surface has three forms: complete, boundary cells only with no corners or
    // triangles, or empty. A complete surface carries its boundary cells too, so asking for both
    // gives the complete one.
    ClassSurface unreachable;
    if (c.unreachableBuilt) {
      unreachable = full.classSurfaces[7];
    } else if (c.unreachableCells) {
      unreachable.boundaryCells = full.classSurfaces[7].boundaryCells;
    }
    EXPECT_TRUE(sameSurface(r.classSurfaces[7], unreachable));
    EXPECT_FALSE(r.undercutBoundaryOversized);
    // Only the run that asks for nothing has a fixed mesh time, zero; the other cases make no
    // claim about it.
    if (!c.undercutSurface && !c.toolUnreachableSurface && !c.toolUnreachableCells) {
      EXPECT_EQ(r.msMesh, 0.0);
    }
  }
}

}  // namespace
}  // namespace veltis
