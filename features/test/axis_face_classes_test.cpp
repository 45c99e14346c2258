/*
 * Checks how faces are sorted against three axes: a face looks along an axis, stands across it as
 * a wall, or is neither, and its area goes into the matching sum and into an angle histogram.
 * Single tilted faces, bin bounds and failures come first. Then a plain reference,
 * classifyByAngle, works out the same results from the angle itself, and classifyAxisFaceAreas
 * must match it bit for bit on cosines crowded around the bounds and on random normals.
 */
#include "features/axis_face_classes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "mesh/types/portable_math.h"

namespace veltis {
namespace {

constexpr double kPi = 3.14159265358979323846;
const MetricAxes kIdentity = {{{{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}}};

// One face of area 2 whose normal lies in the xz plane at `degrees` from +z.
FaceGeometryTable tiltedFace(double degrees) {
  FaceGeometry g;
  // With y = 0 the normal stays at 90 degrees to axis 1 whatever the tilt; against axis 0 the
  // angle is 90 - `degrees` for tilts from 0 to 90.
  g.unitNormal = {std::sin(degrees * kPi / 180), 0, std::cos(degrees * kPi / 180)};
  g.area = 2;
  return {g};
}

// Results of one run. For axis k, facing[2k] holds the area looking along +k and facing[2k + 1]
// the area along -k; classes[3f + k] is the class of face f against axis k.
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
  // The 9s and this lone 7 are marks: after a failure the sums must be zero and the 7 still there,
  // after a success they must all be replaced.
  s.classes = {7};
  (void)classifyAxisFaceAreas(s.outcome, table, kIdentity, tolerance, s.facing, s.wall, s.other,
                              s.histogram, &s.classes);
  return s;
}

TEST(AxisFaceClasses, ClassOfATiltedFaceAgainstAxis2) {
  // At 90 degrees the computed cosine is about 6e-17 rather than 0, yet tolerance 0 must still
  // give a wall. With tolerance 44.9 the facing band ends at 44.9 and the wall band starts at
  // 45.1, so 44.89 and 45.11 fall just inside them.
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
    // The area must land in exactly one of these four sums. The total cannot tell which side of
    // the axis it went to, hence the extra check for the negative side.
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
  // The last bin also holds its upper end, since 90 is the largest angle possible once the sign of
  // the cosine is dropped.
  EXPECT_EQ(axisAngleBin(90), 9u);
}

TEST(AxisFaceClasses, FailuresZeroTheSumsAndKeepTheClasses) {
  // Tolerance 45 is already refused: the facing band up to 45 and the wall band from 90 - 45 would
  // meet there.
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

// The classification written out plainly: the angle of every face to every axis, compared.
void classifyByAngle(const FaceGeometryTable& table, const MetricAxes& axes, double tolerance,
                     Sums& s) {
  s.facing = {};
  s.wall = {};
  s.other = {};
  s.histogram = {};
  // Filled up front so that faces skipped below for lack of area keep the class `other`.
  s.classes.assign(3 * table.size(), static_cast<std::uint8_t>(AxisFaceClass::other));
  for (std::size_t f = 0; f < table.size(); ++f) {
    const FaceGeometry& g = table[f];
    // Written as a negation so that a NaN area is skipped too.
    if (!(g.area > 0.0)) continue;
    for (std::size_t k = 0; k < 3; ++k) {
      const double c = g.unitNormal[0] * axes[k][0] + g.unitNormal[1] * axes[k][1] +
                       g.unitNormal[2] * axes[k][2];
      // Rounding can push the cosine past 1, where acos has no value. The absolute value folds
      // both directions of the axis into 0 to 90 degrees.
      const double angle = pmath::acos(std::min(1.0, std::fabs(c))) * 57.29577951308232;
      s.histogram[k][axisAngleBin(angle)] += g.area;
      AxisFaceClass cls = AxisFaceClass::other;
      if (angle <= tolerance) {
        cls = c >= 0.0 ? AxisFaceClass::facingPositive : AxisFaceClass::facingNegative;
        s.facing[2 * k + (c >= 0.0 ? 0 : 1)] += g.area;
      } else if (angle >= 90.0 - tolerance) {
        cls = AxisFaceClass::wall;
        s.wall[k] += g.area;
      } else {
        s.other[k] += g.area;
      }
      s.classes[3 * f + k] = static_cast<std::uint8_t>(cls);
    }
  }
}

bool sameBits(const double* a, const double* b, std::size_t count) {
  // Stricter than ==: it tells 0.0 from -0.0 and sees a last-bit difference, such as adding the
  // areas in another order can leave.
  return std::memcmp(a, b, count * sizeof(double)) == 0;
}

// Cosines a few ulps either side of where the computed angle crosses `degrees`.
void appendCosinesAround(double degrees, std::vector<double>& xs) {
  double lo = 0.0;
  double hi = 1.0;
  // Bisects until lo and hi are neighbouring doubles. The angle falls as the cosine grows, so lo
  // keeps an angle of at least `degrees` while hi moves down through cosines whose angle is below
  // it. For 0 degrees no angle is smaller and hi stays at 1.
  while (std::nextafter(lo, 1.0) < hi) {
    const double mid = lo + (hi - lo) / 2;
    (pmath::acos(mid) * 57.29577951308232 < degrees ? hi : lo) = mid;
  }
  double up = hi;
  double down = hi;
  for (int k = 0; k < 6; ++k) {
    xs.insert(xs.end(), {up, down, -up, -down});
    // Starting from hi = 1 this steps past 1, so cosines that need clamping are tested as well.
    up = std::nextafter(up, 2.0);
    down = std::nextafter(down, -2.0);
  }
  // Just outside the band where the angle alone decides (2e-6 degrees wide).
  for (const double off : {-1.5e-6, -1e-6, 1e-6, 1.5e-6}) {
    xs.push_back(std::cos((degrees + off) * kPi / 180));
  }
}

TEST(AxisFaceClasses, TheCosineDecidesAsTheAngleWouldOnEveryFace) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (const double tolerance : {0.0, 1e-7, 0.5, 3.0, 10.0, 44.9, 44.999999}) {
    SCOPED_TRACE(tolerance);
    std::vector<double> xs = {0.0, -0.0, 1.0, -1.0, 0.5};
    for (const double bound :
         {0.5, 5.0, 15.0, 30.0, 45.0, 60.0, 75.0, 85.0, 89.5, tolerance, 90.0 - tolerance}) {
      appendCosinesAround(bound, xs);
    }
    // Every probe cosine along each axis in turn (normals need not be unit for the sums), then
    // random unit normals against a tilted frame.
    FaceGeometryTable table;
    for (std::size_t i = 0; i < xs.size(); ++i) {
      FaceGeometry g;
      g.unitNormal = {xs[i], xs[(i + 7) % xs.size()], xs[(i + 13) % xs.size()]};
      g.area = 1.0 + static_cast<double>(i % 5) * 0.25;
      table.push_back(g);
    }
    for (int i = 0; i < 2000; ++i) {
      FaceGeometry g;
      const double v[3] = {unit(rng), unit(rng), unit(rng)};
      const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      g.unitNormal = {v[0] / n, v[1] / n, v[2] / n};
      // Every 17th face has no area. The others get 0.25 to 0.75 with full mantissas, so their
      // sums round and the order of adding matters.
      g.area = i % 17 == 0 ? 0.0 : 0.5 + unit(rng) * 0.25;
      table.push_back(g);
    }
    const double a = 0.3;
    const MetricAxes tilted = {
        {{{std::cos(a), std::sin(a), 0}}, {{-std::sin(a), std::cos(a), 0}}, {{0, 0, 1}}}};
    for (const MetricAxes& axes : {kIdentity, tilted}) {
      Sums actual;
      (void)classifyAxisFaceAreas(actual.outcome, table, axes, tolerance, actual.facing,
                                  actual.wall, actual.other, actual.histogram, &actual.classes);
      ASSERT_TRUE(actual.outcome.ok);
      Sums expected;
      classifyByAngle(table, axes, tolerance, expected);
      EXPECT_EQ(actual.classes, expected.classes);
      EXPECT_TRUE(sameBits(actual.facing.data(), expected.facing.data(), 6));
      EXPECT_TRUE(sameBits(actual.wall.data(), expected.wall.data(), 3));
      EXPECT_TRUE(sameBits(actual.other.data(), expected.other.data(), 3));
      // 30 doubles are ten bins for each of three axes.
      EXPECT_TRUE(sameBits(actual.histogram[0].data(), expected.histogram[0].data(), 30));
    }
  }
}

TEST(AxisFaceClasses, ZeroAreaFacesAddNothingAndStayOther) {
  FaceGeometryTable table = tiltedFace(0);
  table.push_back(FaceGeometry{});  // zero normal, zero area
  table.push_back(tiltedFace(90)[0]);
  const Sums s = classify(table, 0.5);
  ASSERT_TRUE(s.outcome.ok);
  // Read three per face: the first looks along axis 2 (0) and is a wall (2) to the other two, the
  // zero-area face is other (3) throughout, and the last looks along axis 0.
  const std::vector<std::uint8_t> expected = {2, 2, 0, 3, 3, 3, 0, 2, 2};
  EXPECT_EQ(s.classes, expected);
  for (std::size_t k = 0; k < 3; ++k) {
    double bins = 0;
    for (const double b : s.histogram[k]) bins += b;
    // Two faces of area 2 count, so the bins and the class sums both come to 4 on each axis.
    EXPECT_EQ(bins, 4.0);
    EXPECT_EQ(s.facing[2 * k] + s.facing[2 * k + 1] + s.wall[k] + s.other[k], 4.0);
  }
}

}  // namespace
}  // namespace veltis
