/*
 * Checks the small functions that turn a run's state into manifest text and choices: status names,
 * number arrays, the mesh and volume source a manifest reports, mesh digests and timestamps. The
 * tests mostly walk tables of inputs with their exact expected text, since that wording becomes
 * part of the manifest format. No pipeline runs here. States are set directly on an AnalysisRun or
 * a Mesh, and each test builds its own data, so the order of the tests does not matter.
 */
#include "report/manifest_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "report/manifest.h"
#include "session/session_digests.h"
#include "testing/mesh_fixtures.h"

namespace veltis {
namespace {

TEST(ManifestRulesTest, NameTables) {
  struct Case {
    std::uint32_t value;
    const char* metric;
    const char* stage;
  };
  // The metric column is coarser than the stage column: 0 and 3 are both "skipped" as a metric,
  // while the stage text keeps "pending" apart. The 9 stands outside the named values and must
  // fall back to "unavailable", like 4.
  const Case stageCases[] = {{0, "skipped", "pending"},         {1, "computed", "success"},
                             {2, "failed", "failed"},           {3, "skipped", "skipped"},
                             {4, "unavailable", "unavailable"}, {9, "unavailable", "unavailable"}};
  for (const Case& c : stageCases) {
    SCOPED_TRACE(c.value);
    EXPECT_STREQ(metricStatusName(static_cast<StageStatus>(c.value)), c.metric);
    EXPECT_STREQ(stageStatusName(static_cast<StageStatus>(c.value)), c.stage);
  }
  const std::pair<std::uint8_t, const char*> validity[] = {
      {0, "unknown"}, {1, "valid"}, {2, "invalid"}, {3, "unavailable"}, {200, "unknown"}};
  for (const auto& [value, name] : validity) {
    // Widened to int because a stream prints an eight-bit integer as a character, which would make
    // the trace unreadable.
    SCOPED_TRACE(static_cast<int>(value));
    EXPECT_STREQ(topologyStateName(static_cast<ValidityState>(value)), name);
    EXPECT_STREQ(containmentStateName(static_cast<ValidityState>(value)), name);
  }
  const std::pair<std::int32_t, const char*> repair[] = {{0, "unchanged"},   {1, "repaired"},
                                                         {2, "best_effort"}, {3, "rejected"},
                                                         {4, "exception"},   {5, "unknown"}};
  for (const auto& [value, name] : repair) {
    EXPECT_STREQ(repairStatusText(static_cast<RepairStatus>(value)), name) << value;
  }
}

TEST(ManifestRulesTest, ArraysUseSeventeenSignificantDigitsAndRefuseNonFinite) {
  std::ostringstream out;
  writeNumberArray3(out, 1, 0.5, 1e-20);
  // 1 and 0.5 are exact in binary and print short. 1e-20 is not, and seventeen significant digits,
  // enough to read any double back unchanged, show its nearest double.
  EXPECT_EQ(out.str(), "[1,0.5,9.9999999999999995e-21]");
  out.str("");
  writeMatrix3x3(out, MetricAxes{{{1, 0, 0}, {0, 0.1, 0}, {0, 0, -1}}});
  EXPECT_EQ(out.str(), "[[1,0,0],[0,0.10000000000000001,0],[0,0,-1]]");
  out.str("");
  // The bad value sits in the second place here and in the last matrix cell below, so checking
  // only the first element would not pass. JSON has no literal for infinity or NaN.
  EXPECT_THROW(writeNumberArray3(out, 1, std::numeric_limits<double>::infinity(), 0),
               std::invalid_argument);
  EXPECT_THROW(writeMatrix3x3(out, MetricAxes{{{0, 0, 0}, {0, 0, 0}, {0, 0, std::nan("")}}}),
               std::invalid_argument);
}

TEST(ManifestRulesTest, DerivedValuesNameTheAnalysisMeshAndTheVolumeSource) {
  AnalysisRun run;
  run.mode = AnalysisMode::volume;
  ManifestDerived derived = deriveManifestValues(run);
  EXPECT_FALSE(derived.analyse);
  EXPECT_STREQ(derived.analysisMeshName, "source_mesh");
  EXPECT_EQ(derived.analysisMesh, &run.meshModel.source);
  // Neither an adopted grid nor a successful volumes stage exists yet, so no volume source can be
  // named.
  EXPECT_EQ(derived.volumeSource, VolumeSource::unavailable);
  run.mode = AnalysisMode::analyse;
  run.useAcceptedMesh = true;
  run.stages[static_cast<std::size_t>(StageId::volumes)] = {true, StageStatus::success, ""};
  derived = deriveManifestValues(run);
  EXPECT_TRUE(derived.analyse);
  EXPECT_EQ(derived.volumeSource, VolumeSource::directionalFallback);
  // The mesh the session analysed: the metric mesh of an unchanged or repaired source, the
  // accepted mesh itself after a best-effort repair; both are named after the accepted state.
  const struct {
    RepairStatus status;
    const Mesh* mesh;
    const MeshIdentity* identity;
  } accepted[] = {
      {RepairStatus::unchanged, &run.meshModel.metric, &run.meshModel.metricIdentity},
      {RepairStatus::repaired, &run.meshModel.metric, &run.meshModel.metricIdentity},
      {RepairStatus::bestEffort, &run.meshModel.accepted, &run.meshModel.acceptedIdentity},
  };
  for (const auto& row : accepted) {
    SCOPED_TRACE(repairStatusText(row.status));
    run.repair.status = row.status;
    derived = deriveManifestValues(run);
    EXPECT_STREQ(derived.analysisMeshName, "accepted_mesh");
    // Compares addresses, not contents: the derived values point into the run, so they are valid
    // only while that run lives and its meshes stay in place.
    EXPECT_EQ(derived.analysisMesh, row.mesh);
    EXPECT_EQ(derived.analysisIdentity, row.identity);
    EXPECT_EQ(&manifestAnalysisMesh(run), row.mesh);
  }
  run.volumeGrid.available = true;
  run.volumeGrid.adopted = true;
  // The volumes stage is still marked successful from above, so this also shows that an adopted
  // grid takes precedence over the directional fallback.
  EXPECT_EQ(deriveManifestValues(run).volumeSource, VolumeSource::volumeGrid);
  EXPECT_STREQ(volumeSourceName(VolumeSource::directionalFallback), "directional_fallback");
}

TEST(ManifestRulesTest, MeshIdentityTextIsTheDigestInSixteenHexDigits) {
  const Mesh cube = testing::cubeMesh();
  const std::string identity = meshIdentityText(cube);
  ASSERT_EQ(identity.size(), 24u);
  EXPECT_EQ(identity.substr(0, 8), "fnv1a64:");
  // The search starts at index 8 because the prefix itself holds characters that are not hex
  // digits.
  EXPECT_EQ(identity.find_first_not_of("0123456789abcdef", 8), std::string::npos);
  EXPECT_EQ(meshIdentityText(testing::cubeMesh()), identity);
  // The digest has no tolerance: moving the cube by 1e-9 along z must already give another text.
  EXPECT_NE(meshIdentityText(testing::translatedMesh(cube, 0, 0, 1e-9)), identity);
  // The empty mesh: FNV-1a 64 over two zero counts.
  std::uint64_t hash = 14695981039346656037ull;
  // Sixteen rounds are two counts of eight bytes each. XOR with a zero byte changes nothing, so
  // each round is just the multiplication modulo 2^64.
  for (int i = 0; i < 16; ++i) hash = (hash ^ 0u) * 1099511628211ull;
  char expected[32];
  std::snprintf(expected, sizeof expected, "fnv1a64:%016llx",
                static_cast<unsigned long long>(hash));
  EXPECT_EQ(meshIdentityText(Mesh{}), expected);
  // Leading zeros are kept: search a one-point mesh whose digest starts with a zero nibble.
  bool found = false;
  for (int i = 0; i < 1000 && !found; ++i) {
    Mesh point;
    point.points.push_back({static_cast<double>(i), 0, 0});
    // Shifting by 60 leaves the top four bits, the first hex digit. About one digest in sixteen
    // has a zero there, so a thousand points are ample, and the check after the loop fails if none
    // was met.
    if ((meshDigest(point.points, point.faces) >> 60) == 0) {
      const std::string text = meshIdentityText(point);
      EXPECT_EQ(text.size(), 24u);
      EXPECT_EQ(text[8], '0');
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST(ManifestRulesTest, UtcTimestamps) {
  // Covers the epoch, the leap day of a century year divisible by 400, a time past the signed
  // 32-bit range and one second before the epoch. The last needs rounding down to the day:
  // truncating -1 / 86400 gives day 0 instead of day -1.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},          {951782400, "2000-02-29T00:00:00Z"},
      {1798362487, "2026-12-27T09:08:07Z"}, {4102444799, "2099-12-31T23:59:59Z"},
      {-1, "1969-12-31T23:59:59Z"},
  };
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(
        formatUtcTimestamp(std::chrono::system_clock::time_point(std::chrono::seconds(seconds))),
        text)
        << seconds;
  }
}

}  // namespace
}  // namespace veltis
