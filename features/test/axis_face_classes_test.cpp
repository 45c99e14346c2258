#include "features/axis_face_classes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace veltis {
namespace {

constexpr double kPi = 3.14159265358979323846;
const MetricAxes kIdentity = {{{{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}}};

// One face of area 2 whose normal lies in the xz plane at `degrees` from +z.
FaceGeometryTable tiltedFace(double degrees) {
  FaceGeometry g;
  g.unitNormal = {std::sin(degrees * kPi / 180), 0, std::cos(degrees * kPi / 180)};
  g.area = 2;
  return {g};
}

struct Sums {
  StageOutcome outcome;
  std::array<double, 6> facing;
  std::array<double, 3> wall, other;
  AxisAngleHistogram histogram;
  std::vector<std::uint8_t> classes;
};

Sums classify(const FaceGeometryTable& table, double tolerance) {
  Sums s;
  s.facing.fill(9);
  s.wall.fill(9);
  s.other.fill(9);
  s.classes = {7};
  (void)classifyAxisFaceAreas(s.outcome, table, kIdentity, tolerance, s.facing, s.wall, s.other,
                              s.histogram, &s.classes);
  return s;
}

TEST(AxisFaceClasses, ClassOfATiltedFaceAgainstAxis2) {
  const struct {
    const char* name;
    double tiltDeg;
    double tolerance;
    AxisFaceClass expected;
    int bin;  // -1: the angle sits on a bound, either bin
  } cases[] = {
      {"exactly along, tolerance 0", 0, 0, AxisFaceClass::facingPositive, 0},
      {"slightly off, tolerance 0", 0.01, 0, AxisFaceClass::other, 0},
      {"exactly across, tolerance 0", 90, 0, AxisFaceClass::wall, 9},
      {"along -axis 2", 180, 0.5, AxisFaceClass::facingNegative, 0},
      {"45 with 44.99", 45, 44.99, AxisFaceClass::other, -1},
      {"44.89 with 44.9", 44.89, 44.9, AxisFaceClass::facingPositive, 4},
      {"45.11 with 44.9", 45.11, 44.9, AxisFaceClass::wall, 5},
      {"89.6 is a wall and in the last bin", 89.6, 0.5, AxisFaceClass::wall, 9},
      {"31 is other", 31, 0.5, AxisFaceClass::other, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Sums s = classify(tiltedFace(c.tiltDeg), c.tolerance);
    ASSERT_TRUE(s.outcome.ok);
    ASSERT_EQ(s.classes.size(), 3u);
    EXPECT_EQ(s.classes[2], static_cast<std::uint8_t>(c.expected));
    if (c.bin >= 0) {
      EXPECT_EQ(s.histogram[2][static_cast<std::size_t>(c.bin)], 2.0);
    }
    const double sum = s.facing[4] + s.facing[5] + s.wall[2] + s.other[2];
    EXPECT_EQ(sum, 2.0);
    if (c.expected == AxisFaceClass::facingNegative) {
      EXPECT_EQ(s.facing[5], 2.0);
    }
  }
}

TEST(AxisFaceClasses, HistogramBoundsBelongToTheUpperBin) {
  EXPECT_EQ(axisAngleBin(0.0), 0u);
  EXPECT_EQ(axisAngleBin(0.5), 1u);
  EXPECT_EQ(axisAngleBin(44.999), 4u);
  EXPECT_EQ(axisAngleBin(45), 5u);
  EXPECT_EQ(axisAngleBin(89.49), 8u);
  EXPECT_EQ(axisAngleBin(89.5), 9u);
  EXPECT_EQ(axisAngleBin(90), 9u);
}

TEST(AxisFaceClasses, FailuresZeroTheSumsAndKeepTheClasses) {
  const struct {
    const char* name;
    FaceGeometryTable table;
    double tolerance;
    const char* message;
  } cases[] = {
      {"empty table", {}, 0.5, "no triangles"},
      {"tolerance 45", tiltedFace(0), 45, "axisToleranceDeg out of range"},
      {"negative tolerance", tiltedFace(0), -0.1, "axisToleranceDeg out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Sums s = classify(c.table, c.tolerance);
    EXPECT_FALSE(s.outcome.ok);
    EXPECT_EQ(s.outcome.message, c.message);
    EXPECT_EQ(s.facing, (std::array<double, 6>{}));
    EXPECT_EQ(s.wall, (std::array<double, 3>{}));
    EXPECT_EQ(s.other, (std::array<double, 3>{}));
    EXPECT_EQ(s.histogram, AxisAngleHistogram{});
    EXPECT_EQ(s.classes, std::vector<std::uint8_t>{7});
  }
}

TEST(AxisFaceClasses, ZeroAreaFacesAddNothingAndStayOther) {
  FaceGeometryTable table = tiltedFace(0);
  table.push_back(FaceGeometry{});  // zero normal, zero area
  table.push_back(tiltedFace(90)[0]);
  const Sums s = classify(table, 0.5);
  ASSERT_TRUE(s.outcome.ok);
  const std::vector<std::uint8_t> expected = {2, 2, 0, 3, 3, 3, 0, 2, 2};
  EXPECT_EQ(s.classes, expected);
  for (std::size_t k = 0; k < 3; ++k) {
    double bins = 0;
    for (const double b : s.histogram[k]) bins += b;
    EXPECT_EQ(bins, 4.0);
    EXPECT_EQ(s.facing[2 * k] + s.facing[2 * k + 1] + s.wall[k] + s.other[k], 4.0);
  }
}

}  // namespace
}  // namespace veltis
