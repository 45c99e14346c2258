/*
 * Checks calNarrowSlots, which groups faces with a measured gap into slot walls, sorts their area
 * and depth into four width classes and takes fillet rows on such walls out of the corner totals.
 * Tests set gaps by hand and call runSearch, which builds the face table and BVH and passes a ray
 * test telling whether a slot is open. Results land in the FaceMetrics of the SlotSearch, which
 * also supplies the search axes and fillet rows, so a test that needs those fills it before the
 * call.
 */
#include "thickness/narrow_slots.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testing/mesh_checks.h"
#include "testing/mesh_fixtures.h"
#include "testing/slot_fixtures.h"
#include "topology/face_geometry_table.h"
#include "topology/triangle_bvh.h"

namespace veltis {
namespace {

constexpr double kTol = 1e-9;

// The faces of the standard slot block: the wall x = 20.4 (normal -x) and the wall x = 19.6.
constexpr std::uint32_t kWallA0 = 6, kWallA1 = 7, kWallB0 = 10, kWallB1 = 11;

// Per-face gaps as the thickness-and-gap pass hands them over: unmeasured everywhere at first.
struct Gaps {
  std::vector<double> values;
  std::vector<std::uint8_t> flags;
  // The flag decides whether a gap counts, so both are written together; the "no gap flag" case
  // clears two flags and leaves 0.8 in the values.
  void set(std::uint32_t face, double gap) {
    values[face] = gap;
    flags[face] = 1;
  }
};

Gaps unmeasured(const Mesh& mesh) {
  return {std::vector<double>(mesh.faces.size(), -1.0),
          std::vector<std::uint8_t>(mesh.faces.size(), 0)};
}

// One search on a mesh with its own face table and BVH; the escape test counts its rays.
struct SlotSearch {
  Mesh mesh;
  FaceGeometryTable table;
  TriangleBvh bvh;
  StageOutcome out;
  FaceMetrics metrics;
  int rays = 0;
};

// Leaves s.metrics as the caller filled it until the search runs. It must return void, since
// ASSERT_TRUE expands to a plain return; a failed table build therefore ends this function but not
// the test that called it.
void runSearch(SlotSearch& s, const Mesh& mesh, const Gaps& gaps, bool withEscape = true,
               const NarrowSlotOptions& options = NarrowSlotOptions{}) {
  s.mesh = mesh;
  StageOutcome tableOutcome;
  ASSERT_TRUE(buildFaceGeometryTable(tableOutcome, s.mesh.points, s.mesh.faces, s.table).ok);
  s.bvh.build(s.mesh.points, s.mesh.faces);
  RayEscapeTest escape;
  if (withEscape) {
    // The lambda reads the BVH through a reference to s, so the tree has to be built before the
    // search. A negative distance means that nothing was hit, which counts as an escape.
    escape = [&s](const std::array<double, 3>& origin, const std::array<double, 3>& direction) {
      ++s.rays;
      return s.bvh.raycastFirst(origin, direction, kNoHitFace, 0.0) < 0.0;
    };
  }
  (void)calNarrowSlots(s.out, s.mesh.points, s.mesh.faces, s.table, gaps.values, gaps.flags, escape,
                       options, s.metrics);
}

// The block [0, 40] x [0, 20] x [0, 15] with the cavity [19.6, 20.4] x [2, 18] x [3, 12]: a slot
// closed on every side. Faces 18, 19 (cavity x = 19.6) and 20, 21 (x = 20.4) face across 0.8.
Mesh closedSlotMesh() {
  Mesh mesh = testing::boxMesh({0, 0, 0}, {40, 20, 15});
  // Reversing the inner box turns its normals into the cavity, as the solid around it requires.
  // Its faces follow the 12 of the outer box, which puts its x walls at 18 to 21.
  testing::appendMesh(mesh, testing::reversedMesh(testing::boxMesh({19.6, 2, 3}, {20.4, 18, 12})));
  return mesh;
}

TEST(NarrowSlotsTest, FixturesAreClosed) {
  testing::expectClosedManifold(testing::standardSlotBlockMesh());
  EXPECT_GT(testing::standardSlotBlockMesh().signedVolume(), 0.0);
  testing::expectClosedManifold(closedSlotMesh());
}

TEST(NarrowSlotsTest, WidthClassesAndSearchAxes) {
  struct Case {
    double gap;
    std::uint8_t widthClass;
  };
  // The largest accepted gaps 0.204, 1.02, 2.04 and 4.08 are 0.2, 1, 2 and 4 with 2 percent added.
  // The wider gaps get 255, which is no slot class.
  const Case cases[] = {{0.2, 0},  {0.204, 0}, {0.21, 1}, {1.0, 1},   {1.02, 1}, {1.5, 2},
                        {2.04, 2}, {3.9, 3},   {4.08, 3}, {4.1, 255}, {100, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    EXPECT_EQ(slotWidthClass(c.gap), c.widthClass);
  }
  // The third axis moves to the front and the other two follow in order. Lengths are normalised, 2
  // and 0.5 both becoming 1, and a zero axis stays zero instead of being divided by its length.
  const MetricAxes axes = {{{{2, 0, 0}}, {{0, 0, 0}}, {{0, 0, 0.5}}}};
  const auto search = slotSearchAxes(axes);
  EXPECT_EQ(search[0], (std::array<double, 3>{0, 0, 1}));
  EXPECT_EQ(search[1], (std::array<double, 3>{1, 0, 0}));
  EXPECT_EQ(search[2], (std::array<double, 3>{0, 0, 0}));
}

TEST(NarrowSlotsTest, SlotScenarios) {
  struct Case {
    std::string name;
    Mesh mesh;
    std::function<void(Gaps&)> gaps;
    // Summed triangle area, halved and turned from mm2 into cm2. Two flagged triangles of 100 mm2
    // give 1.0, whether they lie on one wall or on opposite walls.
    std::array<double, 4> wallArea;  // cm2
    std::array<double, 4> maxDepth;  // mm
    double unmeasured;               // cm2
    std::vector<SlotFace> slotFaces;
  };
  const Mesh block = testing::standardSlotBlockMesh();
  const auto bothWalls = [](double gapA, double gapB) {
    return [gapA, gapB](Gaps& g) {
      g.set(kWallA0, gapA);
      g.set(kWallA1, gapA);
      g.set(kWallB0, gapB);
      g.set(kWallB1, gapB);
    };
  };
  const std::vector<SlotFace> allClass1 = {{6, 1}, {7, 1}, {10, 1}, {11, 1}};
  const Case cases[] = {
      // Each wall is 200 mm2: half of 400 mm2 in class 1; open along z, 10 deep from the top.
      {"open slot", block, bothWalls(0.8, 0.8), {0, 2.0, 0, 0}, {0, 10, 0, 0}, 0, allClass1},
      {"gap 0.2",
       block,
       bothWalls(0.2, 0.2),
       {2.0, 0, 0, 0},
       {10, 0, 0, 0},
       0,
       {{6, 0}, {7, 0}, {10, 0}, {11, 0}}},
      {"gap 0.21", block, bothWalls(0.21, 0.21), {0, 2.0, 0, 0}, {0, 10, 0, 0}, 0, allClass1},
      {"gap 4.1", block, bothWalls(4.1, 4.1), {0, 0, 0, 0}, {0, 0, 0, 0}, 0, {}},
      {"no gap flag",
       block,
       [bothWalls](Gaps& g) {
         bothWalls(0.8, 0.8)(g);
         g.flags[kWallA0] = 0;
         g.flags[kWallB1] = 0;
       },
       {0, 1.0, 0, 0},
       {0, 10, 0, 0},
       0,
       {{7, 1}, {10, 1}}},
      {"classes 0 and 1 in one group",
       block,
       [](Gaps& g) {
         // The triangles differ in class but belong to one wall, so each class gets 100 / 2 = 50
         // mm2 and both report the depth of 10.
         g.set(kWallA0, 0.2);
         g.set(kWallA1, 0.8);
       },
       {0.5, 0.5, 0, 0},
       {10, 10, 0, 0},
       0,
       {{6, 0}, {7, 1}}},
      {"closed slot",
       closedSlotMesh(),
       [](Gaps& g) {
         // The cavity has no way out, so its walls count as unmeasured area instead of slot faces:
         // (144 + 144) / 2 = 144 mm2 = 1.44 cm2.
         for (std::uint32_t f = 18; f < 22; ++f) g.set(f, 0.8);
       },
       {0, 0, 0, 0},
       {0, 0, 0, 0},
       1.44,  // half of the two 16 x 9 mm walls
       {}},
      // A slot 1 mm long and 0.8 mm deep: each wall group holds 0.8 mm2, half 0.4.
      {"small groups",
       testing::slotBlockMesh(40, 1, 15, 0.8, 0.8),
       bothWalls(0.8, 0.8),
       {0, 0.008, 0, 0},
       {0, 0, 0, 0},
       0,
       allClass1},
      // Open along z (3 + 1e-10 deep) and along y (3 long, both ends open): z comes first and
      // a depth smaller by less than 1e-9 does not replace it.
      {"two axes tied",
       testing::slotBlockMesh(40, 3, 15, 0.8, 3 + 1e-10),
       bothWalls(0.8, 0.8),
       {0, 0.09, 0, 0},
       {0, 3 + 1e-10, 0, 0},
       0,
       allClass1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gaps gaps = unmeasured(c.mesh);
    c.gaps(gaps);
    SlotSearch s;
    runSearch(s, c.mesh, gaps);
    ASSERT_TRUE(s.out.ok) << s.out.message;
    EXPECT_TRUE(s.metrics.slotsComputed);
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_NEAR(s.metrics.slotWallAreaDia[k], c.wallArea[k], kTol) << k;
      // The depth tolerance is tighter than kTol because the tied-axes case must tell 3 + 1e-10
      // from 3; at 1e-9 either axis would pass.
      EXPECT_NEAR(s.metrics.slotMaxDepthDia[k], c.maxDepth[k], 1e-12) << k;
    }
    EXPECT_NEAR(s.metrics.slotUnmeasuredArea, c.unmeasured, kTol);
    ASSERT_EQ(s.metrics.slotFaces.size(), c.slotFaces.size());
    for (std::size_t k = 0; k < c.slotFaces.size(); ++k) {
      EXPECT_EQ(s.metrics.slotFaces[k].face, c.slotFaces[k].face) << k;
      EXPECT_EQ(s.metrics.slotFaces[k].widthClass, c.slotFaces[k].widthClass) << k;
    }
    EXPECT_EQ(s.metrics.slotFilletCount, 0u);
    // Without a probe the depth stays 0, but the walls still count: 0.8 mm2 is 0.008 cm2, and all
    // four faces are listed.
    if (c.name == "small groups") {
      EXPECT_EQ(s.rays, 0);  // no probe for groups this small
    }
  }
}

TEST(NarrowSlotsTest, WithoutAnEscapeTestTheFirstQualifyingAxisIsTaken) {
  const Mesh block = testing::standardSlotBlockMesh();
  Gaps gaps = unmeasured(block);
  for (const std::uint32_t f : {kWallA0, kWallA1}) gaps.set(f, 0.8);
  SlotSearch s;
  // With an empty escape function no axis is ruled out by rays, so the order of the axes decides
  // the depth.
  runSearch(s, block, gaps, false);
  ASSERT_TRUE(s.out.ok);
  EXPECT_NEAR(s.metrics.slotWallAreaDia[1], 1.0, kTol);
  EXPECT_NEAR(s.metrics.slotMaxDepthDia[1], 10.0, kTol);  // measured along z, the first axis
  // Along y first: the slot runs through, so its depth is the full 20 mm length.
  FaceMetrics yFirst;
  // The third axis is tried first, so this puts y in front. Assigning the whole record also drops
  // the results of the first search.
  yFirst.axes = {{{{1, 0, 0}}, {{0, 0, 1}}, {{0, 1, 0}}}};
  s.metrics = yFirst;
  (void)calNarrowSlots(s.out, s.mesh.points, s.mesh.faces, s.table, gaps.values, gaps.flags,
                       RayEscapeTest{}, NarrowSlotOptions{}, s.metrics);
  ASSERT_TRUE(s.out.ok);
  EXPECT_NEAR(s.metrics.slotMaxDepthDia[1], 20.0, kTol);
}

TEST(NarrowSlotsTest, SizeMismatchResetsEverySlotField) {
  const Mesh block = testing::standardSlotBlockMesh();
  struct Case {
    const char* name;
    std::size_t gapCount;
    std::size_t flagCount;
  };
  const Case cases[] = {{"gaps short", 27, 28}, {"flags long", 28, 29}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlotSearch s;
    // Non-zero start values make the reset visible: after a mismatch, old figures must not pass
    // for results of this call.
    s.metrics.slotWallAreaDia = {1, 2, 3, 4};
    s.metrics.slotMaxDepthDia = {1, 2, 3, 4};
    s.metrics.slotFilletCount = 2;
    s.metrics.slotUnmeasuredArea = 5;
    s.metrics.slotsComputed = true;
    s.metrics.slotFaces = {{1, 1}};
    Gaps gaps{std::vector<double>(c.gapCount, 0.8), std::vector<std::uint8_t>(c.flagCount, 1)};
    runSearch(s, block, gaps);
    EXPECT_FALSE(s.out.ok);
    EXPECT_EQ(s.out.message, "calNarrowSlots: face / gap size mismatch");
    EXPECT_EQ(s.metrics.slotWallAreaDia, (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_EQ(s.metrics.slotMaxDepthDia, (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_EQ(s.metrics.slotFilletCount, 0u);
    EXPECT_EQ(s.metrics.slotUnmeasuredArea, 0.0);
    EXPECT_FALSE(s.metrics.slotsComputed);
    EXPECT_TRUE(s.metrics.slotFaces.empty());
  }
}

// Fillet rows over the slot walls, as the face metrics would list them.
FaceMetrics metricsWithRows(double slotRowDiameter) {
  FaceMetrics m;
  AxialFilletRow slotRow;
  slotRow.length = 5;
  slotRow.diameter = slotRowDiameter;
  slotRow.depth = 10;
  slotRow.diameterClass = 1;
  slotRow.deep = true;
  slotRow.faces = {kWallA0, kWallA1};
  AxialFilletRow outerRow;
  outerRow.length = 4;
  outerRow.diameter = 2;
  outerRow.depth = 4;
  outerRow.diameterClass = 2;
  outerRow.faces = {0, 1};
  // filletRowIndex below is a position in this vector, so the order ties the first segment to the
  // slot row and the second to the outer row.
  m.axialFilletRows = {slotRow, outerRow};
  // The slot row has put its length 5 into class 1 and into the deep total, so taking it out
  // leaves 8 - 5 = 3 and 6 - 5 = 1. Class 2 holds the 4 of the outer row.
  m.axialCornerLenDia = {0, 8, 4, 0};
  m.axialCornerDeepLen = 6;
  m.axialFilletDeepCount = 1;
  m.axialFilletMaxDepthRatio = 10;
  m.axialFilletMaxDepthMm = 10;
  AxialFeatureRow slotSegment;
  slotSegment.diameterClass = 1;
  slotSegment.filletRowIndex = 0;
  AxialFeatureRow outerSegment;
  outerSegment.diameterClass = 2;
  outerSegment.filletRowIndex = 1;
  AxialFeatureRow chain;
  chain.diameterClass = -1;
  chain.cornerChainIndex = 0;
  m.axialFeatureRows = {slotSegment, outerSegment, chain};
  return m;
}

TEST(NarrowSlotsTest, FilletRowsOnSlotWalls) {
  const Mesh block = testing::standardSlotBlockMesh();
  Gaps gaps = unmeasured(block);
  for (const std::uint32_t f : {kWallA0, kWallA1}) gaps.set(f, 0.8);

  {
    SCOPED_TRACE("gap below the diameter: marked");
    SlotSearch s;
    s.metrics = metricsWithRows(1.0);
    runSearch(s, block, gaps);
    ASSERT_TRUE(s.out.ok);
    const FaceMetrics& m = s.metrics;
    EXPECT_EQ(m.slotFilletCount, 1u);
    EXPECT_TRUE(m.axialFilletRows[0].slotMarked);
    EXPECT_FALSE(m.axialFilletRows[1].slotMarked);  // its faces have no gap
    EXPECT_EQ(m.axialCornerLenDia, (std::array<double, 4>{0, 3, 4, 0}));
    EXPECT_EQ(m.axialCornerDeepLen, 1.0);
    EXPECT_EQ(m.axialFilletDeepCount, 0);
    // -3 takes the segment of a marked row out of the diameter classes; the chain refers to no
    // fillet row and keeps its -1.
    EXPECT_EQ(m.axialFeatureRows[0].diameterClass, -3);
    EXPECT_EQ(m.axialFeatureRows[1].diameterClass, 2);
    EXPECT_EQ(m.axialFeatureRows[2].diameterClass, -1);
    // A maximum cannot be corrected by subtracting, so it is taken again over the rows left: 4 / 2
    // = 2, and a depth of 4.
    EXPECT_EQ(m.axialFilletMaxDepthRatio, 2.0);  // the other row alone
    EXPECT_EQ(m.axialFilletMaxDepthMm, 4.0);

    // A second search over a marked row leaves it alone: nothing is subtracted twice.
    (void)calNarrowSlots(s.out, s.mesh.points, s.mesh.faces, s.table, gaps.values, gaps.flags,
                         RayEscapeTest{}, NarrowSlotOptions{}, s.metrics);
    // The count covers rows newly marked by this call, not marked rows already present.
    EXPECT_EQ(s.metrics.slotFilletCount, 0u);
    EXPECT_EQ(s.metrics.axialCornerLenDia, (std::array<double, 4>{0, 3, 4, 0}));
  }
  {
    SCOPED_TRACE("a row longer than its class total stops at 0");
    SlotSearch s;
    s.metrics = metricsWithRows(1.0);
    // Removing length 5 from 2 and from 3 would give -3 and -2; both totals are held at 0.
    s.metrics.axialCornerLenDia[1] = 2;
    s.metrics.axialCornerDeepLen = 3;
    runSearch(s, block, gaps);
    EXPECT_EQ(s.metrics.axialCornerLenDia[1], 0.0);
    EXPECT_EQ(s.metrics.axialCornerDeepLen, 0.0);
  }
  {
    SCOPED_TRACE("gap equal to the diameter: not marked");
    SlotSearch s;
    s.metrics = metricsWithRows(0.8);
    runSearch(s, block, gaps);
    EXPECT_EQ(s.metrics.slotFilletCount, 0u);
    EXPECT_FALSE(s.metrics.axialFilletRows[0].slotMarked);
    EXPECT_EQ(s.metrics.axialCornerLenDia, (std::array<double, 4>{0, 8, 4, 0}));
    // Depth 10 over diameter 0.8 would be 12.5, so the stored 10 shows that the maxima are not
    // taken again when no row is marked.
    EXPECT_EQ(s.metrics.axialFilletMaxDepthRatio, 10.0);
  }
  {
    SCOPED_TRACE("faces of a closed slot do not count");
    const Mesh closed = closedSlotMesh();
    Gaps closedGaps = unmeasured(closed);
    for (std::uint32_t f = 18; f < 22; ++f) closedGaps.set(f, 0.8);
    SlotSearch s;
    s.metrics = metricsWithRows(1.0);
    // The gap of 0.8 is below the diameter 1.0 and would mark the row by itself; what prevents it
    // is that a closed slot yields no slot faces.
    s.metrics.axialFilletRows[0].faces = {18, 19};
    runSearch(s, closed, closedGaps);
    EXPECT_NEAR(s.metrics.slotUnmeasuredArea, 1.44, kTol);
    EXPECT_EQ(s.metrics.slotFilletCount, 0u);
    EXPECT_FALSE(s.metrics.axialFilletRows[0].slotMarked);
  }
}

}  // namespace
}  // namespace veltis
