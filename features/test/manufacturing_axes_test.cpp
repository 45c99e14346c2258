#include "features/manufacturing_axes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "features/test/feature_fixtures.h"
#include "testing/mesh_fixtures.h"

namespace veltis {
namespace {

constexpr double kPi = 3.14159265358979323846;

FaceGeometryTable tableOf(const Mesh& mesh) {
  FaceGeometryTable table;
  StageOutcome outcome;
  EXPECT_TRUE(buildFaceGeometryTable(outcome, mesh.points, mesh.faces, table).ok);
  return table;
}

// A table of faces with the given normals (made unit here) and areas.
FaceGeometryTable directions(const std::vector<std::pair<std::array<double, 3>, double>>& faces) {
  FaceGeometryTable table;
  for (const auto& f : faces) {
    const auto& n = f.first;
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    FaceGeometry g;
    g.unitNormal = {n[0] / len, n[1] / len, n[2] / len};
    g.area = f.second;
    table.push_back(g);
  }
  return table;
}

struct AxesResult {
  StageOutcome outcome;
  MetricAxes axes;
  std::string source;
  double alignDeg = -1;
  ManufacturingAxesCounts counts;
};

AxesResult findAxes(const FaceGeometryTable& table, const FaceMetricsOptions& options) {
  AxesResult r;
  (void)findManufacturingAxes(r.outcome, table, options, r.axes, r.source, r.alignDeg, &r.counts);
  return r;
}

std::array<double, 3> inXy(double degrees) {
  return {std::cos(degrees * kPi / 180), std::sin(degrees * kPi / 180), 0};
}

TEST(ManufacturingAxes, WhenTheClusterFrameIsKeptOrAdopted) {
  const FaceMetricsOptions defaults;
  const struct {
    const char* name;
    FaceGeometryTable table;
    bool obb;
    const char* source;
    double alignDeg;
  } cases[] = {
      {"aligned cube", tableOf(testing::cubeMesh()), false, "world", 0},
      {"aligned cube, obb", tableOf(testing::cubeMesh()), true, "obb", 0},
      {"plate turned 20 degrees", directions({{{0, 0, 1}, 100}, {inXy(20), 50}, {inXy(110), 20}}),
       false, "normalCluster", 20},
      // A rival of nearly the same area 45 degrees from the second direction: no clear frame.
      {"competing second directions",
       directions({{{0, 0, 1}, 100}, {inXy(20), 50}, {inXy(65), 49}}), false, "world", 0},
      {"competing second directions, obb",
       directions({{{0, 0, 1}, 100}, {inXy(20), 50}, {inXy(65), 49}}), true, "obb", 0},
      {"a rival below 0.8 of the second does not count",
       directions({{{0, 0, 1}, 100}, {inXy(20), 50}, {inXy(65), 39}}), false, "normalCluster", 20},
      {"a single direction", directions({{{0, 1, 1}, 5}, {{0, -1, -1}, 5}}), false, "world", 0},
      {"no perpendicular candidate", directions({{{0, 0, 1}, 100}, {{0, 1, 1}, 50}}), false,
       "world", 0},
      {"too little area in the largest cluster", tableOf(testing::uvSphereMesh(50, 96, 48)), false,
       "world", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaceMetricsOptions options;
    options.referenceAxesAreObb = c.obb;
    const AxesResult r = findAxes(c.table, options);
    EXPECT_TRUE(r.outcome.ok);
    EXPECT_EQ(r.outcome.message, "");
    EXPECT_EQ(r.source, c.source);
    EXPECT_NEAR(r.alignDeg, c.alignDeg, 1e-9);
    if (r.source != std::string("normalCluster")) {
      EXPECT_EQ(r.axes, defaults.referenceAxes);
    }
  }
}

TEST(ManufacturingAxes, AdoptedAxesPointToTheSideOfTheirReference) {
  // Normals are turned into the upper half space, so the cluster of -20 degrees points at 160 and
  // the frame's third vector at 250: both are matched negated, back to the side of x and y.
  const FaceGeometryTable table = directions({{{0, 0, 1}, 100}, {inXy(-20), 50}, {inXy(70), 20}});
  const AxesResult r = findAxes(table, FaceMetricsOptions{});
  ASSERT_TRUE(r.outcome.ok);
  EXPECT_EQ(r.source, "normalCluster");
  EXPECT_NEAR(r.alignDeg, 20, 1e-9);
  const std::array<double, 3> x = inXy(-20), y = inXy(70);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(r.axes[0][i], x[i], 1e-12);
    EXPECT_NEAR(r.axes[1][i], y[i], 1e-12);
  }
  EXPECT_NEAR(r.axes[2][2], 1, 1e-12);

  // Below the adoption angle the reference axes stay but the angle is still reported.
  FaceMetricsOptions options;
  options.axisAdoptMinDeg = 20.5;
  const AxesResult kept = findAxes(table, options);
  EXPECT_EQ(kept.source, "world");
  EXPECT_NEAR(kept.alignDeg, 20, 1e-9);
  EXPECT_EQ(kept.axes, options.referenceAxes);
}

TEST(ManufacturingAxes, FailuresLeaveTheStartValues) {
  const FaceGeometryTable cube = tableOf(testing::cubeMesh());
  FaceGeometryTable zeroArea = cube;
  for (FaceGeometry& g : zeroArea) g.area = 0;
  const struct {
    const char* name;
    FaceGeometryTable table;
    double axisLength;
    const char* message;
  } cases[] = {
      {"axis of length 1.002", cube, 1.002, "referenceAxes is not an orthonormal frame"},
      {"axis of length 1.0009", cube, 1.0009, ""},
      {"empty table", {}, 1, "no triangles to cluster"},
      {"zero area", zeroArea, 1, "total area is zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaceMetricsOptions options;
    options.referenceAxesAreObb = true;
    options.referenceAxes = {{{{0, c.axisLength, 0}}, {{0, 0, 1}}, {{1, 0, 0}}}};
    const AxesResult r = findAxes(c.table, options);
    EXPECT_EQ(r.outcome.ok, std::string(c.message).empty());
    EXPECT_EQ(r.outcome.message, c.message);
    EXPECT_EQ(r.source, "obb");
    EXPECT_EQ(r.axes, options.referenceAxes);
    EXPECT_EQ(r.alignDeg, 0);
  }
  FaceMetricsOptions skew;
  skew.referenceAxes[1] = {0.001, 1, 0};  // |a . b| must stay strictly below 0.001
  EXPECT_EQ(findAxes(cube, skew).outcome.message, "referenceAxes is not an orthonormal frame");
}

TEST(ManufacturingAxes, TinyClusterAnglesKeepApartNormalsApart) {
  for (const double angle : {0.0, 0.001}) {
    SCOPED_TRACE(angle);
    FaceMetricsOptions options;
    options.clusterAngleDeg = angle;
    const AxesResult r = findAxes(tableOf(testing::cubeMesh()), options);
    EXPECT_TRUE(r.outcome.ok);
    EXPECT_EQ(r.counts.clusterCount, 3u);
    EXPECT_EQ(r.counts.mergedClusterCount, 3u);
    EXPECT_EQ(r.source, "world");
    EXPECT_EQ(r.alignDeg, 0);
    // A negative component keeps its field: the quantum never drops below 1/4096.
    const std::uint64_t key = normalClusterKey({-0.6, 0, 0.8}, angle);
    EXPECT_EQ(key >> 42, static_cast<std::uint64_t>(4096 - 2458));
    EXPECT_EQ((key >> 21) & 0x1FFFFF, 4096u);
    EXPECT_EQ(key & 0x1FFFFF, static_cast<std::uint64_t>(4096 + 3277));
  }
}

// The rounding of the normal keys against the rule itself: the nearest integer, halves away from
// zero. Not against std::llround: the Windows build's runtime rounds +-0.49999999999999994 to
// +-1, and the keys must be the same in both builds. Halves both ways, the doubles next to them,
// integers, large values and random values in the keys' range.
TEST(ManufacturingAxes, RoundingHalvesAwayFromZero) {
  std::vector<double> xs = {0.0,
                            -0.0,
                            0.5,
                            -0.5,
                            1.5,
                            -1.5,
                            2.5,
                            -2.5,
                            4095.5,
                            -4096.5,
                            1e15,
                            -1e15,
                            4503599627370495.5,
                            0x1p52,
                            -0x1p52,
                            0x1p53 + 2,
                            1e300,
                            -1e300,
                            INFINITY,
                            -INFINITY,
                            std::nan("")};
  for (int k = -5000; k <= 5000; ++k) {
    for (const double half : {k + 0.5, k - 0.5, static_cast<double>(k)}) {
      xs.insert(xs.end(), {half, std::nextafter(half, 1e9), std::nextafter(half, -1e9)});
    }
  }
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> any(-4200.0, 4200.0);
  for (int i = 0; i < 100000; ++i) xs.push_back(any(rng));
  for (const double x : xs) {
    if (std::isnan(x) || std::fabs(x) >= 0x1p62) {
      // Out of the 64-bit range the value is unspecified; the key never meets such an x.
      continue;
    }
    const std::int64_t r = roundHalfAwayFromZero(x);
    // |x - r| is exact here: r is 0 or within a factor of 2 of x, or x is whole.
    const double away = std::fabs(x - static_cast<double>(r));
    const bool nearest =
        away < 0.5 || (away == 0.5 && std::fabs(static_cast<double>(r)) > std::fabs(x));
    ASSERT_TRUE(nearest) << x << " gave " << r;
  }
}

}  // namespace
}  // namespace veltis
