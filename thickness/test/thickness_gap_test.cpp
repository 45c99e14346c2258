/*
 * Checks the thickness and gap measurement on small meshes whose figures can be worked out by
 * hand. Most tests fill a ThicknessRun through runThickness, which builds the face table and the
 * BVH and calls calThicknessAndGap, and then compare readings, counters and wall figures. The
 * failure test calls the measurement directly on a result that already holds figures, so it also
 * shows that old figures are wiped. The soup test uses the overload without points and faces, and
 * the last test feeds the two cumulative-area functions with hand-made samples. In the readings
 * and minima, -1 stands for no value.
 */
#include "thickness/thickness_gap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "testing/mesh_fixtures.h"
#include "thickness/test/thickness_run.h"

namespace veltis {
namespace {

using testing::runThickness;
using testing::ThicknessRun;

// Absolute tolerance, in the unit of the figure compared. It absorbs the rounding of ray distances
// and area sums.
constexpr double kTol = 1e-9;

// The measurement writes flags as 0 or 1, so their sum is the number of counted readings. The
// 64-bit sum keeps the byte values from wrapping at 256 and matches the type of the expected
// counts.
std::uint64_t countFlags(const std::vector<std::uint8_t>& flags) {
  std::uint64_t count = 0;
  for (const std::uint8_t f : flags) count += f;
  return count;
}

// A size mismatch ends this helper before the loop could index past the shorter vector. ASSERT_EQ
// returns only from the helper, so the calling test goes on with its later checks.
void expectValues(const std::vector<double>& actual, const std::vector<double>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], kTol) << "slot " << i;
  }
}

// Expands runs of {count, value} in the order given, which must be the face order of the fixture:
// {{2, 2.0}, {8, 12.0}, {2, 2.0}} gives 12 values, with 12.0 at slots 2 to 9.
std::vector<double> repeated(std::initializer_list<std::pair<std::size_t, double>> runs) {
  std::vector<double> values;
  for (const auto& [count, value] : runs) values.insert(values.end(), count, value);
  return values;
}

// Expects the state of a newly constructed result: no per-face vectors, -1 for lengths, 0 for
// counters and ratios. The reason "metric not computed" is the default one. A call that passes
// validation with thickness disabled reports "thickness not computed" instead, so this helper fits
// only calls that were refused.
void expectFresh(const ThicknessGapResult& r) {
  EXPECT_TRUE(r.faceThickness.empty());
  EXPECT_TRUE(r.faceGap.empty());
  EXPECT_TRUE(r.thicknessComputed.empty());
  EXPECT_TRUE(r.gapComponentIds.empty());
  EXPECT_FALSE(r.thicknessEvidence.available);
  EXPECT_EQ(r.thicknessEvidence.unavailableReason, "metric not computed");
  EXPECT_EQ(r.gapEvidence.unavailableReason, "metric not computed");
  EXPECT_EQ(r.minWallthickness, -1.0);
  EXPECT_EQ(r.minGap, -1.0);
  EXPECT_EQ(r.maxThickness, -1.0);
  EXPECT_EQ(r.thicknessRaysMissed, 0u);
  EXPECT_EQ(r.gapRaysMissed, 0u);
  EXPECT_EQ(r.nearestThicknessHit, -1.0);
  EXPECT_EQ(r.sampledAreaCm2, 0.0);
  EXPECT_EQ(r.dominantWallThickness, -1.0);
  EXPECT_FALSE(r.isSheet);
  EXPECT_EQ(r.axisAlignedRatio, 0.0);
}

// One row of the fixture table. Rows are filled by position, so the order of the fields is part of
// the table: two neighbouring doubles that change places still compile and only show up as wrong
// expectations.
struct FixtureCase {
  const char* name;
  std::function<Mesh()> mesh;
  std::vector<double> thickness;  // per face
  std::vector<double> gap;        // per face
  // For one metric these three add up to the number of sampled faces in the fixtures, as no hit
  // there falls below the relative floor. OPENBOX has 8 counted and 2 missed thickness rays for
  // its 10 faces.
  std::uint64_t thicknessCounted, thicknessMissed, thicknessNotOpposed;
  std::uint64_t gapCounted, gapMissed, gapNotOpposed;
  double minWall, maxThickness, thicknessOnePercent;
  double minGap, maxGap, gapOnePercent;
  // Worked for PLATE, 12 x 12 x 2: the two large sides hold 288 of 384 mm2, a wall ratio of 0.75,
  // and the rim holds the other 0.25. The aspect is the root of half the wall area over the
  // thickness, sqrt(144) / 2 = 6.
  double dominant, wallAreaRatio, wallConsistency, edgeAreaRatio, plateAspect;
  bool isSheet;
  double sampledAreaCm2;
};

// The four meshes cover different ray outcomes. PLATE and CUBE are closed, so each gap ray leaves
// without a hit. In NESTED the inner faces look across the 5 mm cavity and have 2.5 mm of wall
// behind them. In OPENBOX the two floor faces have no lid opposite, so their thickness rays miss.
TEST(CalThicknessAndGapTest, FixtureFigures) {
  const FixtureCase cases[] = {
      {"PLATE",
       testing::plateMesh,
       repeated({{2, 2.0}, {8, 12.0}, {2, 2.0}}),
       repeated({{12, -1.0}}),
       12,
       0,
       0,
       0,
       12,
       0,
       2,
       12,
       2,
       -1,
       -1,
       -1,
       2,
       0.75,
       1,
       0.25,
       6,
       true,
       3.84},
      {"CUBE",
       testing::cubeMesh,
       repeated({{12, 10.0}}),
       repeated({{12, -1.0}}),
       12,
       0,
       0,
       0,
       12,
       0,
       10,
       10,
       10,
       -1,
       -1,
       -1,
       10,
       1,
       1,
       0,
       std::sqrt(300.0) / 10,
       false,
       6},
      {"NESTED",
       testing::nestedCubeMesh,
       repeated({{24, 2.5}}),
       repeated({{12, -1.0}, {12, 5.0}}),
       24,
       0,
       0,
       12,
       12,
       0,
       2.5,
       2.5,
       2.5,
       5,
       5,
       5,
       2.5,
       1,
       1,
       0,
       std::sqrt(375.0) / 2.5,
       true,
       7.5},
      {"OPENBOX",
       testing::openBoxMesh,
       repeated({{2, -1.0}, {8, 10.0}}),
       repeated({{10, -1.0}}),
       8,
       2,
       0,
       0,
       10,
       0,
       10,
       10,
       10,
       -1,
       -1,
       -1,
       10,
       0.8,
       1,
       0,
       std::sqrt(200.0) / 10,
       false,
       5},
  };
  // The trace puts the fixture name into each failure message. A failed ASSERT leaves the whole
  // test, so the fixtures after it are not run.
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new run for each fixture, because the BVH refers to the mesh stored in the same run.
    ThicknessRun run;
    runThickness(run, c.mesh());
    const ThicknessGapResult& r = run.result;
    ASSERT_TRUE(run.outcome.ok) << run.outcome.message;
    EXPECT_TRUE(run.outcome.message.empty());
    expectValues(r.faceThickness, c.thickness);
    expectValues(r.faceGap, c.gap);
    EXPECT_EQ(countFlags(r.thicknessComputed), c.thicknessCounted);
    EXPECT_EQ(r.thicknessRaysMissed, c.thicknessMissed);
    EXPECT_EQ(r.thicknessHitsNotOpposed, c.thicknessNotOpposed);
    EXPECT_EQ(r.thicknessHitsBelowFloor, 0u);
    EXPECT_EQ(countFlags(r.gapComputed), c.gapCounted);
    EXPECT_EQ(r.gapRaysMissed, c.gapMissed);
    EXPECT_EQ(r.gapHitsNotOpposed, c.gapNotOpposed);
    EXPECT_NEAR(r.minWallthickness, c.minWall, kTol);
    EXPECT_NEAR(r.maxThickness, c.maxThickness, kTol);
    EXPECT_NEAR(r.thicknessOnePercent, c.thicknessOnePercent, kTol);
    EXPECT_NEAR(r.minGap, c.minGap, kTol);
    EXPECT_NEAR(r.maxGap, c.maxGap, kTol);
    EXPECT_NEAR(r.gapOnePercent, c.gapOnePercent, kTol);
    // Compared exactly, since the figure is a whole number of tenths divided by 10: 25 / 10 gives
    // the same double as the literal 2.5.
    EXPECT_EQ(r.dominantWallThickness, c.dominant);
    EXPECT_NEAR(r.wallAreaRatio, c.wallAreaRatio, kTol);
    EXPECT_NEAR(r.wallConsistency, c.wallConsistency, kTol);
    EXPECT_NEAR(r.edgeAreaRatio, c.edgeAreaRatio, kTol);
    EXPECT_NEAR(r.plateAspect, c.plateAspect, kTol);
    EXPECT_EQ(r.isSheet, c.isSheet);
    // This is the argument passed in, 1.0 by default in runThickness, and not something measured
    // here. It reaches the result only when a dominant wall is found.
    EXPECT_EQ(r.axisAlignedRatio, 1.0);
    EXPECT_NEAR(r.sampledAreaCm2, c.sampledAreaCm2, kTol);
    EXPECT_EQ(r.thinFaceAreaRatio, 0.0);
    EXPECT_EQ(r.narrowGapAreaRatio, 0.0);
    EXPECT_EQ(r.planarSampleShare, 0.0);  // no curvedFaces given
    // Nothing is thin: both metrics are evidenced, without candidates.
    EXPECT_TRUE(r.thicknessEvidence.available);
    EXPECT_EQ(r.thicknessEvidence.candidateFaceCount, 0u);
    EXPECT_TRUE(r.gapEvidence.available);
    EXPECT_EQ(r.gapEvidence.componentSummaryCoverage, "exhaustive");
    // Id 0 marks a face that belongs to no component. The vector still has one entry per face,
    // because dense output is on unless a test turns it off.
    EXPECT_EQ(r.thicknessComponentIds, std::vector<std::uint32_t>(c.thickness.size(), 0));
  }
}

// Every sheet threshold set to the PLATE figure itself still passes.
TEST(CalThicknessAndGapTest, SheetThresholdsPassAtEquality) {
  // For PLATE the thickness is 2, the aspect 6, the wall ratio 0.75 and the consistency 1. With
  // each limit set to exactly that figure, a strict comparison in place of an inclusive one would
  // turn the sheet down.
  ThicknessGapOptions options;
  options.sheetMinThicknessMm = 2;
  options.sheetMaxThicknessMm = 2;
  options.sheetMinAxisAlignedRatio = 1;
  options.sheetMinWallConsistency = 1;
  options.sheetMinPlateAspect = 6;
  options.sheetMinWallAreaRatio = 0.75;
  ThicknessRun run;
  runThickness(run, testing::plateMesh(), options);
  ASSERT_TRUE(run.outcome.ok);
  EXPECT_TRUE(run.result.isSheet);

  // The next double above 6 is the smallest possible tightening. The other limits keep their
  // values, so the changed verdict can come only from the aspect.
  options.sheetMinPlateAspect = std::nextafter(6.0, 7.0);
  ThicknessRun stricter;
  runThickness(stricter, testing::plateMesh(), options);
  EXPECT_FALSE(stricter.result.isSheet);
}

// With 10 faces and a limit of 3 the stride is (3 + 9) / 3 = 4, which selects faces 0, 4 and 8.
// The last face, 9, is added as well, so four faces are measured, one more than the limit.
TEST(CalThicknessAndGapTest, SampledFacesAndSlots) {
  ThicknessGapOptions options;
  options.sampleLimit = 3;
  options.denseFaceOutput = false;
  ThicknessRun run;
  runThickness(run, testing::openBoxMesh(), options);
  ASSERT_TRUE(run.outcome.ok);
  const ThicknessGapResult& r = run.result;
  // Faces 0 (floor: through the opening), 4, 8 and 9 (walls), each weighted 4 x 50 mm2.
  expectValues(r.faceThickness, {-1, 10, 10, 10});
  // Compact output has one slot per sampled face, in ascending face order. A value's position is
  // therefore not its face index: slot 3 belongs to face 9.
  expectValues(r.faceGap, {-1, -1, -1, -1});
  EXPECT_EQ(r.thicknessComputed, (std::vector<std::uint8_t>{0, 1, 1, 1}));
  EXPECT_EQ(r.thicknessComponentIds.size(), 4u);
  EXPECT_EQ(r.gapComponentIds.size(), 4u);
  EXPECT_EQ(r.thicknessRaysMissed, 1u);
  EXPECT_EQ(r.gapRaysMissed, 4u);
  // Each sampled face stands for 4 faces, so the sum is 4 x 200 = 800 mm2. It is an estimate, and
  // here it lies above the 500 mm2 the open box really has.
  EXPECT_NEAR(r.sampledAreaCm2, 8.0, kTol);
  EXPECT_NEAR(r.wallAreaRatio, 0.75, kTol);  // 600 of 800 mm2
  EXPECT_EQ(r.thicknessEvidence.componentSummaryCoverage, "bounded");

  // The same faces are sampled, but values now sit at their own face index. A skipped face reads
  // -1 just like face 0, whose ray missed, so only the miss counter tells the two apart.
  options.denseFaceOutput = true;
  ThicknessRun dense;
  runThickness(dense, testing::openBoxMesh(), options);
  expectValues(dense.result.faceThickness, {-1, -1, -1, -1, 10, -1, -1, -1, 10, 10});
  EXPECT_EQ(dense.result.thicknessRaysMissed, 1u);
}

// A thin plate: both large sides are thickness candidates, joined per side across the diagonal.
TEST(CalThicknessAndGapTest, ThinPlateReadingsReachTheEvidence) {
  // The large sides read 0.3 and become candidates, while the rim faces read 12 and do not. The
  // rim separates the two sides, which gives two components, with id 1 on faces 0 and 1 and id 2
  // on faces 10 and 11.
  ThicknessRun run;
  runThickness(run, testing::boxMesh({0, 0, 0}, {12, 12, 0.3}));
  ASSERT_TRUE(run.outcome.ok);
  const ThicknessGapResult& r = run.result;
  const MetricQualityEvidence& e = r.thicknessEvidence;
  EXPECT_EQ(e.candidateFaceCount, 4u);
  EXPECT_EQ(e.componentCount, 2u);
  ASSERT_EQ(e.components.size(), 2u);
  EXPECT_EQ(e.components[0].faceCount, 2u);
  EXPECT_NEAR(e.components[0].area, 144.0, kTol);
  EXPECT_EQ(e.components[0].rayHitOpposingFaceCount, 2u);
  EXPECT_EQ(e.components[0].geometryClass, "planar_surface");
  EXPECT_EQ(r.thicknessComponentIds,
            (std::vector<std::uint32_t>{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2}));
  EXPECT_NEAR(r.minWallthickness, 0.3, kTol);
  EXPECT_NEAR(r.dominantWallThickness, 0.3, kTol);
  // The large sides hold 288 mm2 and the rim 4 x 12 x 0.3 = 14.4 mm2, so about 0.952 of the area
  // is thin.
  EXPECT_NEAR(r.thinFaceAreaRatio, 288.0 / (288.0 + 4 * 12 * 0.3), kTol);
  EXPECT_EQ(r.gapEvidence.candidateFaceCount, 0u);
}

// A block 0.6 x 0.6 x 0.3: each large side is a thickness component of 0.36 mm2, too small to
// keep, so its faces read 0.0 afterwards: no wall sample and not thin, while the samples behind
// the plain minimum keep 0.3.
TEST(CalThicknessAndGapTest, RemovedThicknessComponentIsNoWall) {
  // A patch area of 0 turns the patch minimum off. The minimum checked below is then the smallest
  // counted sample, with no area weighting that could replace it.
  ThicknessGapOptions options;
  options.scalarMinimumPatchAreaMm2 = 0;
  ThicknessRun run;
  runThickness(run, testing::boxMesh({0, 0, 0}, {0.6, 0.6, 0.3}), options);
  ASSERT_TRUE(run.outcome.ok);
  const ThicknessGapResult& r = run.result;
  EXPECT_EQ(r.thicknessEvidence.componentCount, 2u);
  EXPECT_EQ(r.thicknessEvidence.areaRemovedFaceCount, 4u);
  EXPECT_TRUE(r.thicknessEvidence.components.empty());
  expectValues(r.faceThickness, repeated({{2, 0.0}, {8, 0.6}, {2, 0.0}}));
  EXPECT_EQ(countFlags(r.thicknessComputed), 12u);  // the removed readings still count
  EXPECT_NEAR(r.minWallthickness, 0.3, kTol);
  // The large sides now read 0.0 and drop out of the wall samples, which leaves the eight rim
  // faces at 0.6. The minimum stays at 0.3 because it comes from the sample list and not from the
  // per-face values.
  EXPECT_NEAR(r.dominantWallThickness, 0.6, kTol);
  EXPECT_EQ(r.thinFaceAreaRatio, 0.0);
  EXPECT_EQ(r.thicknessComponentIds, std::vector<std::uint32_t>(12, 0));
}

// A face whose first hit is a tilted face 1.2 mm below: a reading and a wall sample that does
// not count.
TEST(CalThicknessAndGapTest, HitOnAFaceThatDoesNotLookBack) {
  // The source triangle lies in z = 0 with its normal along +z, so its thickness ray goes straight
  // down from the centroid.
  Mesh mesh;
  mesh.points = {{0, 0, 0}, {3, 0, 0}, {0, 3, 0}};
  mesh.faces = {{0, 1, 2}};
  // The source centroid is (1, 1, 0); the second face holds (1, 1, -1.2) with its normal 120
  // degrees from +z, its own centroid well aside so its rays meet nothing.
  const double s = std::sqrt(3.0) / 2.0;  // normal (s, 0, -0.5): plane s (x - 1) = 0.5 (z + 1.2)
  // Solves the plane equation for z, so corners chosen by x and y alone lie exactly on the tilted
  // plane. At x = 1 it gives z = -1.2, the point the ray must hit.
  const auto onPlane = [s](double x, double y) { return Point3{x, y, -1.2 + 2.0 * s * (x - 1.0)}; };
  mesh.points.push_back(onPlane(0.5, -3));
  mesh.points.push_back(onPlane(0.5, 9));
  mesh.points.push_back(onPlane(9, -3));
  mesh.faces.push_back({3, 4, 5});
  ThicknessGapOptions options;
  // With gap off, only the two thickness rays are cast, and the counters below speak about those
  // alone.
  options.gapEnabled = false;
  ThicknessRun run;
  runThickness(run, mesh, options);
  ASSERT_TRUE(run.outcome.ok) << run.outcome.message;
  const ThicknessGapResult& r = run.result;
  // Guards the winding of the second face. With the corners in the opposite order its normal would
  // point upwards, the two normals would be 60 degrees apart, and the test would no longer
  // describe the intended case.
  ASSERT_NEAR(run.table[1].unitNormal[2], -0.5, 1e-12);
  EXPECT_NEAR(r.faceThickness[0], 1.2, kTol);
  EXPECT_EQ(r.thicknessComputed[0], 0);
  EXPECT_EQ(r.faceThickness[1], -1.0);
  EXPECT_EQ(r.thicknessHitsNotOpposed, 1u);
  EXPECT_EQ(r.thicknessRaysMissed, 1u);
  EXPECT_EQ(r.minWallthickness, -1.0);  // no counted reading
  // The nearest hit and the face value are recorded before the test on the normals, so both keep
  // 1.2 although the reading is not counted.
  EXPECT_NEAR(r.nearestThicknessHit, 1.2, kTol);
  EXPECT_NEAR(r.dominantWallThickness, 1.2, kTol);  // but a wall sample
}

// NESTED has both thickness and gap readings, so it can show that turning one metric off empties
// its own outputs and leaves the other metric's figures as they are in the fixture table.
TEST(CalThicknessAndGapTest, ThicknessDisabledLeavesGapAlone) {
  ThicknessGapOptions options;
  options.thicknessEnabled = false;
  ThicknessRun run;
  runThickness(run, testing::nestedCubeMesh(), options);
  ASSERT_TRUE(run.outcome.ok);
  const ThicknessGapResult& r = run.result;
  EXPECT_TRUE(r.faceThickness.empty());
  EXPECT_TRUE(r.thicknessComputed.empty());
  EXPECT_TRUE(r.thicknessComponentIds.empty());
  EXPECT_EQ(r.dominantWallThickness, -1.0);
  EXPECT_FALSE(r.isSheet);
  // Still 0 although runThickness passes 1.0: without thickness readings there are no wall
  // samples, no wall is found, and the ratio is not copied.
  EXPECT_EQ(r.axisAlignedRatio, 0.0);
  EXPECT_EQ(r.thinFaceAreaRatio, 0.0);
  EXPECT_EQ(r.minWallthickness, -1.0);
  EXPECT_FALSE(r.thicknessEvidence.available);
  EXPECT_EQ(r.thicknessEvidence.unavailableReason, "thickness not computed");
  expectValues(r.faceGap, repeated({{12, -1.0}, {12, 5.0}}));
  EXPECT_EQ(r.gapRaysMissed, 12u);
  EXPECT_NEAR(r.minGap, 5.0, kTol);
  EXPECT_TRUE(r.gapEvidence.available);
  // The sampled area is summed for each visited face whether or not a metric is on, so it is the
  // full 750 mm2.
  EXPECT_NEAR(r.sampledAreaCm2, 7.5, kTol);
}

TEST(CalThicknessAndGapTest, PlanarShareAndPatchMinimumOff) {
  std::vector<std::uint8_t> curved(12, 0);
  // A flag of 0 means planar. The remaining 240 mm2 of the 384 give a share of 0.625.
  curved[0] = curved[1] = 1;  // the bottom, 144 of 384 mm2
  ThicknessGapOptions options;
  options.scalarMinimumPatchAreaMm2 = 0;
  ThicknessRun run;
  runThickness(run, testing::plateMesh(), options, 0.5, curved);
  ASSERT_TRUE(run.outcome.ok);
  EXPECT_NEAR(run.result.planarSampleShare, 240.0 / 384.0, kTol);
  EXPECT_EQ(run.result.thicknessPatchMinimum, -1.0);
  EXPECT_NEAR(run.result.minWallthickness, 2.0, kTol);
  // The 0.5 handed to runThickness comes back unchanged, because the plate has a dominant wall.
  EXPECT_EQ(run.result.axisAlignedRatio, 0.5);
}

// 7.101 rounds the window mean with round(mean x 10) / 10: a mean of 2.05 reads 2.1.
TEST(CalThicknessAndGapTest, DominantThicknessRoundsHalvesAway) {
  ThicknessRun run;
  runThickness(run, testing::boxMesh({0, 0, 0}, {12, 12, 2.05}));
  ASSERT_TRUE(run.outcome.ok);
  // The reading has to be exactly 2.05 for the rounding check to mean something: a slightly
  // smaller distance could round to 2.0 without the halfway case being met. Rounding halves to
  // even would turn 20.5 into 20 and give 2.0.
  ASSERT_EQ(run.result.faceThickness[0], 2.05);
  EXPECT_EQ(run.result.dominantWallThickness, 2.1);
}

TEST(CalThicknessAndGapTest, FailuresLeaveAFreshResult) {
  // Each case spoils one input of a call that would otherwise succeed, and names the message it
  // expects.
  struct Case {
    const char* name;
    std::function<void(Mesh&, ThicknessGapOptions&, double& scale, double& ratio,
                       std::vector<std::uint8_t>& curved, FaceGeometryTable& table,
                       TriangleBvh& bvh)>
        change;
    const char* message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Adapts a change that touches only the options to the full signature, so the option cases can
  // stay on one line.
  const auto optionCase = [](std::function<void(ThicknessGapOptions&)> set) {
    return [set](Mesh&, ThicknessGapOptions& o, double&, double&, std::vector<std::uint8_t>&,
                 FaceGeometryTable&, TriangleBvh&) { set(o); };
  };
  const char* invalid = "invalid thickness/gap input or options";
  const Case cases[] = {
      {"empty table",
       [](Mesh&, ThicknessGapOptions&, double&, double&, std::vector<std::uint8_t>&,
          FaceGeometryTable& t, TriangleBvh&) { t.clear(); },
       "no triangles"},
      {"no bvh",
       [](Mesh&, ThicknessGapOptions&, double&, double&, std::vector<std::uint8_t>&,
          FaceGeometryTable&, TriangleBvh& b) { b.nodes.clear(); },
       "bvh not built"},
      {"scale nan",
       [nan](Mesh&, ThicknessGapOptions&, double& s, double&, std::vector<std::uint8_t>&,
             FaceGeometryTable&, TriangleBvh&) { s = nan; },
       invalid},
      {"scale negative",
       [](Mesh&, ThicknessGapOptions&, double& s, double&, std::vector<std::uint8_t>&,
          FaceGeometryTable&, TriangleBvh&) { s = -1; },
       invalid},
      {"ratio infinite",
       [inf](Mesh&, ThicknessGapOptions&, double&, double& r, std::vector<std::uint8_t>&,
             FaceGeometryTable&, TriangleBvh&) { r = inf; },
       invalid},
      {"option negative", optionCase([](ThicknessGapOptions& o) { o.wallTailFactor = -1; }),
       invalid},
      {"option nan", optionCase([nan](ThicknessGapOptions& o) { o.sheetMinPlateAspect = nan; }),
       invalid},
      {"opposed above 180",
       optionCase([](ThicknessGapOptions& o) { o.scalarOpposedMinDeg = 180.5; }), invalid},
      {"window tolerance 1", optionCase([](ThicknessGapOptions& o) { o.wallWindowTolerance = 1; }),
       invalid},
      {"ratio threshold above 1",
       optionCase([](ThicknessGapOptions& o) { o.sheetMinWallConsistency = 1.01; }), invalid},
      {"max below min", optionCase([](ThicknessGapOptions& o) { o.sheetMaxThicknessMm = 0.4; }),
       invalid},
      {"curved length",
       [](Mesh&, ThicknessGapOptions&, double&, double&, std::vector<std::uint8_t>& c,
          FaceGeometryTable&, TriangleBvh&) { c.assign(5, 0); },
       invalid},
      {"face count",
       [](Mesh& m, ThicknessGapOptions&, double&, double&, std::vector<std::uint8_t>&,
          FaceGeometryTable&, TriangleBvh&) { m.faces.pop_back(); },
       invalid},
      {"non-finite point",
       [nan](Mesh& m, ThicknessGapOptions&, double&, double&, std::vector<std::uint8_t>&,
             FaceGeometryTable&, TriangleBvh&) {
         // No face refers to the added point. The call must fail all the same, because the whole
         // point list is checked and not just the corners in use.
         m.points.push_back({0, nan, 0});
       },
       "non-finite point"},
      {"index out of range",
       [](Mesh& m, ThicknessGapOptions&, double&, double&, std::vector<std::uint8_t>&,
          FaceGeometryTable&, TriangleBvh&) { m.faces[3].c = 8; },
       "invalid triangle data"},
      {"zero-area face",
       [](Mesh&, ThicknessGapOptions&, double&, double&, std::vector<std::uint8_t>&,
          FaceGeometryTable& t, TriangleBvh&) { t[7].area = 0; },
       "invalid triangle data"},
      {"non-finite normal",
       [inf](Mesh&, ThicknessGapOptions&, double&, double&, std::vector<std::uint8_t>&,
             FaceGeometryTable& t, TriangleBvh&) { t[2].unitNormal[1] = inf; },
       "invalid triangle data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThicknessRun run;
    // A successful run comes first, so the result holds real figures. Without it, expectFresh
    // could pass on a result that the failing call never touched.
    runThickness(run, testing::cubeMesh());
    ASSERT_TRUE(run.outcome.ok);
    ASSERT_FALSE(run.result.faceThickness.empty());
    // The mesh and the table are copied so that a change does not reach the geometry the BVH was
    // built on. Only the BVH itself is changed in place, and the run is dropped after the case.
    Mesh mesh = run.mesh;
    ThicknessGapOptions options;
    double scale = 10;
    double ratio = 1;
    std::vector<std::uint8_t> curved;
    FaceGeometryTable table = run.table;
    c.change(mesh, options, scale, ratio, curved, table, run.bvh);
    StageOutcome out;
    calThicknessAndGap(out, run.bvh, mesh.points, mesh.faces, table, scale, curved, ratio, options,
                       run.result);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.message, c.message);
    expectFresh(run.result);
  }
}

// A one-face zero-area mesh through the whole path: the face table gives area 0.
TEST(CalThicknessAndGapTest, DegenerateFaceFailsTheCall) {
  // The added face uses point 1 twice, so it has no area. One such face makes the whole call fail;
  // it is not skipped while the twelve good faces are measured.
  Mesh mesh = testing::cubeMesh();
  mesh.faces.push_back({0, 1, 1});
  ThicknessRun run;
  runThickness(run, mesh);
  EXPECT_FALSE(run.outcome.ok);
  EXPECT_EQ(run.outcome.message, "invalid triangle data");
  expectFresh(run.result);
}

// Rays need only the BVH and the face table, so the readings equal those of the closed cube. The
// evidence needs points and shared corner indices, which this overload does not receive, and it
// must say so with a reason.
TEST(CalThicknessAndGapTest, TriangleSoupHasNoEvidence) {
  const Mesh cube = testing::cubeMesh();
  Mesh soup;
  for (const Face& f : cube.faces) {
    // The indices are taken before the three points are added, so they name the places those
    // points are about to fill. This gives face i the corners 3i, 3i + 1 and 3i + 2, the same
    // numbering the overload makes up for itself.
    soup.faces.push_back({soup.points.size(), soup.points.size() + 1, soup.points.size() + 2});
    soup.points.push_back(cube.points[f.a]);
    soup.points.push_back(cube.points[f.b]);
    soup.points.push_back(cube.points[f.c]);
  }
  FaceGeometryTable table;
  StageOutcome tableOutcome;
  buildFaceGeometryTable(tableOutcome, soup.points, soup.faces, table);
  TriangleBvh bvh;
  bvh.build(soup.points, soup.faces);
  ThicknessGapResult result;
  StageOutcome out;
  calThicknessAndGap(out, bvh, table, 10, {}, 1, ThicknessGapOptions{}, result);
  ASSERT_TRUE(out.ok) << out.message;
  expectValues(result.faceThickness, repeated({{12, 10.0}}));
  EXPECT_EQ(result.dominantWallThickness, 10.0);
  EXPECT_FALSE(result.thicknessEvidence.available);
  EXPECT_EQ(result.thicknessEvidence.unavailableReason,
            "source geometry unavailable for quality evidence");
  EXPECT_EQ(result.gapEvidence.unavailableReason,
            "source geometry unavailable for quality evidence");
}

// One sample list with the answers of both functions: atArea is the value at the given cumulative
// area, and atOnePercent the value at one percent of the total weight.
struct SampleCase {
  const char* name;
  std::vector<ScalarSample> samples;
  double area;
  double atArea;
  double atOnePercent;
};

// Two cases traced. In the patch case the sorted weights run 1, 8, 18, so area 8 is reached at
// value 3, while one percent of 18 is reached at once at 0.3. In the last case the weights run
// 0.9, 1.1, 100.1, and the target of 1.001 is passed at value 1.
TEST(ScalarSampleTest, CumulativeAndOnePercentValues) {
  const SampleCase cases[] = {
      {"empty", {}, 8, -1, -1},
      {"patch guards a small thin face", {{3, 7}, {0.3, 1}, {3, 10}}, 8, 3, 0.3},
      {"plain minimum at area 0", {{3, 7}, {0.3, 1}, {3, 10}}, 0, 0.3, 0.3},
      {"too little area reads the largest", {{1, 2}, {4, 1}, {2, 3}}, 8, 4, 1},
      {"reached exactly", {{1, 2}, {2, 6}, {5, 1}}, 8, 2, 1},
      {"zero weights", {{2, 0}, {1, 0}}, 8, 2, 1},
      // Equal values sort by weight and read as that value.
      {"equal values by weight", {{1, 100}, {1, 1}, {0.5, 0.00999}}, 1.5, 1, 1},
      {"one percent of the weight", {{0.5, 0.9}, {1, 0.2}, {2, 99}}, 100, 2, 1},
  };
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Exact comparison is right here, because both functions return a stored sample value or -1
    // and never a computed one. They take the samples by value, so the first call does not reorder
    // the list for the second.
    EXPECT_EQ(valueAtCumulativeArea(c.samples, c.area), c.atArea);
    EXPECT_EQ(valueAtOnePercentArea(c.samples), c.atOnePercent);
  }
}

}  // namespace
}  // namespace veltis
