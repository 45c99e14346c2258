/*
 * Checks which option values validateAnalysisOptions accepts and which it refuses. Two tables list
 * double fields as a name with an accessor, so one loop can put bad values into the fields in
 * turn; a third table holds limits on single fields or on a pair of them. Each case starts from
 * the default options, which must be valid themselves, and changes as little as it needs, so a
 * refusal can be put down to that change.
 */
#include "session/model/analysis_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace veltis {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// `get` returns a reference into the options it is given, so a test can write through it. `name`
// appears in failure traces and also picks out the two fields that need a companion change.
struct DoubleField {
  std::string name;
  std::function<double&(AnalysisOptions&)> get;
};

// Joins string literals into the name, so (faceMetrics, holeWrapDeg) gives
// "faceMetrics.holeWrapDeg" and a lambda that returns o.faceMetrics.holeWrapDeg. Renaming a field
// therefore also changes the string that the name comparisons further down look for.
#define VELTIS_FIELD(record, field)                                                   \
  DoubleField {                                                                       \
#record "." #field, [](AnalysisOptions & o) -> double& { return o.record.field; } \
  }

// The doubles that must be finite and not negative.
std::vector<DoubleField> checkedDoubles() {
  // These are the doubles that the stage digests feed, apart from the reference axes: 14 for the
  // face metrics, 9 for inner corners, 4 for sharp edges, 11 for thickness and gap and 1 for
  // volumes, 39 in all. A new checked option needs a row here and a new total in the defaults
  // test.
  return {
      VELTIS_FIELD(faceMetrics, axisToleranceDeg),
      VELTIS_FIELD(faceMetrics, planarToleranceDeg),
      VELTIS_FIELD(faceMetrics, smoothToleranceDeg),
      VELTIS_FIELD(faceMetrics, clusterAngleDeg),
      VELTIS_FIELD(faceMetrics, clusterMinAreaShare),
      VELTIS_FIELD(faceMetrics, axisAdoptMinDeg),
      VELTIS_FIELD(faceMetrics, minPlaneAreaCm2),
      VELTIS_FIELD(faceMetrics, innerRadiusGateMm),
      VELTIS_FIELD(faceMetrics, axialToleranceDeg),
      VELTIS_FIELD(faceMetrics, facingToleranceDeg),
      VELTIS_FIELD(faceMetrics, filletMinSpanDeg),
      VELTIS_FIELD(faceMetrics, faceSizeRatio),
      VELTIS_FIELD(faceMetrics, cornerEndFacingDeg),
      VELTIS_FIELD(faceMetrics, closureTolerance),
      VELTIS_FIELD(innerCorners, edgeAxisToleranceDeg),
      VELTIS_FIELD(innerCorners, chainAngleDeg),
      VELTIS_FIELD(innerCorners, maxOpeningDeg),
      VELTIS_FIELD(innerCorners, minChainLengthMm),
      VELTIS_FIELD(innerCorners, probeTiltDeg),
      VELTIS_FIELD(innerCorners, probeOffsetMm),
      VELTIS_FIELD(innerCorners, toolDiameterMm),
      VELTIS_FIELD(innerCorners, probeStandoffMm),
      VELTIS_FIELD(innerCorners, relieveTiltDeg),
      VELTIS_FIELD(sharpEdges, maxCornerAngleDeg),
      VELTIS_FIELD(sharpEdges, minCornerAngleDeg),
      VELTIS_FIELD(sharpEdges, minChainLengthMm),
      VELTIS_FIELD(sharpEdges, minEdgeLengthMm),
      VELTIS_FIELD(thicknessGap, scalarOpposedMinDeg),
      VELTIS_FIELD(thicknessGap, scalarMeshNoiseRelativeFloor),
      VELTIS_FIELD(thicknessGap, scalarMinimumPatchAreaMm2),
      VELTIS_FIELD(thicknessGap, sheetMinWallAreaRatio),
      VELTIS_FIELD(thicknessGap, wallWindowTolerance),
      VELTIS_FIELD(thicknessGap, sheetMinPlateAspect),
      VELTIS_FIELD(thicknessGap, sheetMinWallConsistency),
      VELTIS_FIELD(thicknessGap, wallTailFactor),
      VELTIS_FIELD(thicknessGap, sheetMinThicknessMm),
      VELTIS_FIELD(thicknessGap, sheetMaxThicknessMm),
      VELTIS_FIELD(thicknessGap, sheetMinAxisAlignedRatio),
      VELTIS_FIELD(directionalVolumes, cellSize),
  };
}

// The FaceMetricsOptions doubles that validation leaves alone.
std::vector<DoubleField> uncheckedDoubles() {
  // These four are also the ones that faceMetricsOptionsDigest does not feed.
  return {
      VELTIS_FIELD(faceMetrics, filletMinLengthMm),
      VELTIS_FIELD(faceMetrics, holeWrapDeg),
      VELTIS_FIELD(faceMetrics, holeMinDiameterMm),
      VELTIS_FIELD(faceMetrics, deepFilletRatio),
  };
}

#undef VELTIS_FIELD

TEST(AnalysisOptions, DefaultsAreTheCompiledInValues) {
  const AnalysisOptions o;
  EXPECT_TRUE(validateAnalysisOptions(o));
  EXPECT_EQ(o.faceMetrics.axialToleranceDeg, 9.65);
  EXPECT_EQ(o.faceMetrics.facingToleranceDeg, 10.25);
  EXPECT_TRUE(o.faceMetrics.flipNegativeVolume);
  EXPECT_EQ(o.faceMetrics.referenceAxes[1][1], 1.0);
  EXPECT_EQ(o.faceMetrics.referenceAxes[1][0], 0.0);
  EXPECT_EQ(o.innerCorners.probeOffsetMm, 0.01);
  EXPECT_EQ(o.sharpEdges.minChainEdges, 2u);
  EXPECT_EQ(o.thicknessGap.sheetMinWallConsistency, 0.985);
  EXPECT_EQ(o.thicknessGap.sampleLimit, 0u);
  EXPECT_EQ(o.directionalVolumes.voxelSampleLimit, 120000u);
  EXPECT_EQ(o.directionalVolumes.maxCellsPerAxis, 400u);
  EXPECT_FALSE(o.directionalVolumes.trimColumnsToBox);
  for (const bool enabled : o.stageEnabled) EXPECT_TRUE(enabled);
  // Guards the table and not the options: a dropped row would otherwise go unnoticed, since the
  // loop over the fields would just be shorter.
  EXPECT_EQ(checkedDoubles().size(), 39u);
}

// Shows whether a limit is inclusive: 180 passes and 180.0001 fails, while wallWindowTolerance
// must stay below 1. The rows with equal minimum and maximum change the minimum alone and so rely
// on the default maxima, 5 mm for the sheet thickness and 30 degrees for the corner angle.
TEST(AnalysisOptions, BoundaryTable) {
  const struct {
    const char* name;
    std::function<void(AnalysisOptions&)> set;
    bool valid;
  } cases[] = {
      {"wallWindowTolerance 1", [](AnalysisOptions& o) { o.thicknessGap.wallWindowTolerance = 1; },
       false},
      {"wallWindowTolerance 0.999",
       [](AnalysisOptions& o) { o.thicknessGap.wallWindowTolerance = 0.999; }, true},
      {"scalarOpposedMinDeg 180",
       [](AnalysisOptions& o) { o.thicknessGap.scalarOpposedMinDeg = 180; }, true},
      {"scalarOpposedMinDeg 180.0001",
       [](AnalysisOptions& o) { o.thicknessGap.scalarOpposedMinDeg = 180.0001; }, false},
      {"clusterMinAreaShare 1", [](AnalysisOptions& o) { o.faceMetrics.clusterMinAreaShare = 1; },
       true},
      {"clusterMinAreaShare 1.01",
       [](AnalysisOptions& o) { o.faceMetrics.clusterMinAreaShare = 1.01; }, false},
      {"sheetMinWallAreaRatio 1.01",
       [](AnalysisOptions& o) { o.thicknessGap.sheetMinWallAreaRatio = 1.01; }, false},
      {"sheetMinWallConsistency 1",
       [](AnalysisOptions& o) { o.thicknessGap.sheetMinWallConsistency = 1; }, true},
      {"sheetMinWallConsistency 1.01",
       [](AnalysisOptions& o) { o.thicknessGap.sheetMinWallConsistency = 1.01; }, false},
      {"sheetMinAxisAlignedRatio 1.01",
       [](AnalysisOptions& o) { o.thicknessGap.sheetMinAxisAlignedRatio = 1.01; }, false},
      {"sheet thickness min equal to max",
       [](AnalysisOptions& o) { o.thicknessGap.sheetMinThicknessMm = 5; }, true},
      {"sheet thickness min above max",
       [](AnalysisOptions& o) { o.thicknessGap.sheetMinThicknessMm = 5.5; }, false},
      {"corner angle min equal to max",
       [](AnalysisOptions& o) { o.sharpEdges.minCornerAngleDeg = 30; }, true},
      {"corner angle min above max",
       [](AnalysisOptions& o) { o.sharpEdges.minCornerAngleDeg = 31; }, false},
      {"maxCellsPerAxis 0", [](AnalysisOptions& o) { o.directionalVolumes.maxCellsPerAxis = 0; },
       false},
      {"maxCellsPerAxis 1", [](AnalysisOptions& o) { o.directionalVolumes.maxCellsPerAxis = 1; },
       true},
      {"maxCellsPerAxis 512",
       [](AnalysisOptions& o) { o.directionalVolumes.maxCellsPerAxis = 512; }, true},
      {"maxCellsPerAxis 513",
       [](AnalysisOptions& o) { o.directionalVolumes.maxCellsPerAxis = 513; }, false},
      {"voxelSampleLimit 1000000",
       [](AnalysisOptions& o) { o.directionalVolumes.voxelSampleLimit = 1000000; }, true},
      {"voxelSampleLimit 1000001",
       [](AnalysisOptions& o) { o.directionalVolumes.voxelSampleLimit = 1000001; }, false},
      {"voxelSampleLimit 0", [](AnalysisOptions& o) { o.directionalVolumes.voxelSampleLimit = 0; },
       true},
      {"holeWrapDeg -5", [](AnalysisOptions& o) { o.faceMetrics.holeWrapDeg = -5; }, true},
      {"referenceAxes not orthonormal",
       [](AnalysisOptions& o) {
         // Neither of unit length nor perpendicular to the second default axis; validation still
         // accepts it because the entries are finite.
         o.faceMetrics.referenceAxes[0] = {{2.0, 2.0, 0.0}};
       },
       true},
      {"bools, sampleLimit and minChainEdges are free",
       [](AnalysisOptions& o) {
         o.faceMetrics.flipNegativeVolume = false;
         o.thicknessGap.sampleLimit = ~0ull;
         o.sharpEdges.minChainEdges = 0;
         o.stageEnabled = {false, false, false, false, false};
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisOptions o;
    c.set(o);
    EXPECT_EQ(validateAnalysisOptions(o), c.valid);
  }
}

TEST(AnalysisOptions, EveryCheckedDoubleMustBeFiniteAndNotNegative) {
  // -1e-300 shows that no tolerance is applied around zero, while -0.0 passes because it compares
  // equal to 0. NaN is in the list because ordered comparisons with it are false, so a plain
  // `value < 0` test would let it through.
  const struct {
    double value;
    bool valid;
  } values[] = {{kNaN, false}, {kInf, false}, {-kInf, false}, {-1e-300, false}, {-0.0, true}};
  for (const DoubleField& field : checkedDoubles()) {
    for (const auto& v : values) {
      SCOPED_TRACE(field.name + " = " + std::to_string(v.value));
      AnalysisOptions o;
      field.get(o) = v.value;
      // -0.0 lowers sheetMaxThicknessMm below the minimum, which rule 6 refuses on its own.
      if (field.name == "thicknessGap.sheetMaxThicknessMm") o.thicknessGap.sheetMinThicknessMm = 0;
      // The same for the corner angles: a maximum of -0.0 would fall below the default minimum and
      // be refused by the pair rule. With the minimum at 0 the two compare equal.
      if (field.name == "sharpEdges.maxCornerAngleDeg") o.sharpEdges.minCornerAngleDeg = 0;
      EXPECT_EQ(validateAnalysisOptions(o), v.valid);
    }
  }
}

TEST(AnalysisOptions, UncheckedDoublesAndReferenceAxes) {
  for (const DoubleField& field : uncheckedDoubles()) {
    // The checked fields refuse values of all three kinds, so accepting them here shows that these
    // fields are not looked at.
    for (const double v : {kNaN, -kInf, -5.0}) {
      SCOPED_TRACE(field.name + " = " + std::to_string(v));
      AnalysisOptions o;
      field.get(o) = v;
      EXPECT_TRUE(validateAnalysisOptions(o));
    }
  }
  // Covers the nine entries one by one, so a check that left out a row or a column would show. A
  // negative entry has to pass, since an axis may point along a negative direction.
  for (std::size_t row = 0; row < 3; ++row) {
    for (std::size_t col = 0; col < 3; ++col) {
      for (const double v : {kNaN, kInf, -kInf}) {
        SCOPED_TRACE("referenceAxes[" + std::to_string(row) + "][" + std::to_string(col) + "]");
        AnalysisOptions o;
        o.faceMetrics.referenceAxes[row][col] = v;
        EXPECT_FALSE(validateAnalysisOptions(o));
      }
      AnalysisOptions negative;
      negative.faceMetrics.referenceAxes[row][col] = -1.0;
      EXPECT_TRUE(validateAnalysisOptions(negative));
    }
  }
}

}  // namespace
}  // namespace veltis
