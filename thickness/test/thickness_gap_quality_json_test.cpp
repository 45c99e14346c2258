/*
 * Compares the quality JSON with exact strings and with golden files. The small tests feed records
 * and options straight to the writers and look for single members, the plate tests run the
 * thickness calculation first, and the last one builds evidence from two triangles. Member order
 * and number formatting are part of what is checked, so even a small change in the writer can call
 * for new expected text.
 */
#include "thickness/thickness_gap_quality_json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <sstream>
#include <string>

#include "testing/golden_text.h"
#include "testing/mesh_fixtures.h"
#include "thickness/metric_quality_evidence.h"
#include "thickness/test/evidence_fixture.h"
#include "thickness/test/thickness_run.h"

namespace veltis {
namespace {

// The path starts at the source directory given by the build, so the tests do not depend on the
// working directory.
std::filesystem::path goldenPath(const char* name) {
  return std::filesystem::path(VELTIS_SOURCE_DIR) / "thickness" / "test" / "golden" / name;
}

std::string evidenceText(const MetricQualityEvidence& evidence) {
  std::ostringstream stream;
  writeMetricQualityEvidence(stream, evidence);
  return stream.str();
}

const char* const kDefaultEvidence =
    "{\"available\":false,\"unavailableReason\":\"metric not computed\",\"candidateFaceCount\":0,"
    "\"componentCount\":0,\"componentSummaryCount\":0,\"componentSummaryLimit\":2048,"
    "\"componentSummaryTruncated\":false,\"omittedComponentCount\":0,"
    "\"survivingComponentCount\":0,\"componentSummaryCoverage\":\"exhaustive\","
    "\"areaRemovedFaceCount\":0,\"obbRemovedFaceCount\":0,\"sharpAdjacentAngleThresholdDeg\":45,"
    "\"sharpAdjacentCandidateEdgeCount\":0,\"sharpAdjacentCandidateFaceCount\":0,"
    "\"sharpAdjacentCandidateFaceArea\":0,\"components\":[]}";

TEST(ThicknessGapQualityJsonTest, DefaultEvidenceAndThresholds) {
  EXPECT_EQ(evidenceText(MetricQualityEvidence{}), kDefaultEvidence);
  // Doubles are written with 17 significant digits, enough to read back the same value: 0.4
  // becomes 0.40000000000000002, while 0.5 and 45 are exact and stay short.
  const std::string document = writeThicknessGapQualityJson({}, {}, ThicknessGapOptions{}, 12);
  EXPECT_NE(
      document.find(
          "\"thresholds\":{\"thicknessCandidateLimit\":0.5,\"gapCandidateLimit\":0."
          "40000000000000002,\"scalarOpposedMinDeg\":155,\"scalarMeshNoiseRelativeFloor\":9."
          "9999999999999995e-07,\"scalarMinimumPatchAreaMm2\":8,\"minimumComponentAreaFilter\":"
          "0.5,\"obbFilterThreshold\":0.050000000000000003,\"sharpAdjacentAngleThresholdDeg\":"
          "45,\"rayHitOpposingNormalDotThreshold\":-0.5}"),
      std::string::npos)
      << document;
  // The document ends with the close of an inner object and of the whole; nothing may follow, not
  // even a newline.
  EXPECT_EQ(document.substr(document.size() - 2), "}}");
}

TEST(ThicknessGapQualityJsonTest, SampledFaceCounts) {
  struct Case {
    const char* name;
    std::uint64_t sampleLimit;
    std::uint64_t faceCount;
    bool thickness;
    bool gap;
    const char* expected;
  };
  // The stride is faceCount / sampleLimit rounded up, or 1 without a limit or without faces.
  // Samples are the faces 0, stride, 2 * stride and so on, plus the last face if the stride misses
  // it. For 10 faces and limit 3 the stride is 4, and faces 0, 4, 8 and 9 make 4 samples, one more
  // than the limit. For 7 faces the stride is 3, and 0, 3, 6 already ends on the last face.
  const Case cases[] = {
      {"stride 4", 3, 10, true, false,
       "\"faceCount\":10,\"sampledFaceCount\":4,\"sampleStride\":4"},
      {"both off", 3, 10, false, false,
       "\"faceCount\":10,\"sampledFaceCount\":0,\"sampleStride\":4"},
      {"no limit", 0, 10, false, true,
       "\"faceCount\":10,\"sampledFaceCount\":10,\"sampleStride\":1"},
      {"limit at the count", 10, 10, true, true,
       "\"faceCount\":10,\"sampledFaceCount\":10,\"sampleStride\":1"},
      {"last face on the stride", 3, 7, true, true,
       "\"faceCount\":7,\"sampledFaceCount\":3,\"sampleStride\":3"},
      {"last face off the stride", 3, 9, true, true,
       "\"faceCount\":9,\"sampledFaceCount\":4,\"sampleStride\":3"},
      {"no faces", 3, 0, true, true, "\"faceCount\":0,\"sampledFaceCount\":0,\"sampleStride\":1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThicknessGapOptions options;
    options.sampleLimit = c.sampleLimit;
    // One enabled metric is enough for a sampled count; with both off it is 0, but the stride is
    // still reported.
    options.thicknessEnabled = c.thickness;
    options.gapEnabled = c.gap;
    const std::string document = writeThicknessGapQualityJson({}, {}, options, c.faceCount);
    EXPECT_NE(document.find(c.expected), std::string::npos) << document;
  }
}

TEST(ThicknessGapQualityJsonTest, EscapesAndNulls) {
  MetricQualityEvidence evidence;
  // A tab has a short JSON escape; control character 1 has none and needs the four-digit form.
  evidence.unavailableReason = std::string("a\tb") + '\x01';
  // JSON has no NaN or infinity, so such numbers are written as null.
  evidence.sharpAdjacentCandidateFaceArea = std::numeric_limits<double>::quiet_NaN();
  CandidateComponentEvidence component;
  component.area = std::numeric_limits<double>::infinity();
  component.minValue = std::numeric_limits<double>::infinity();
  component.maxValue = -std::numeric_limits<double>::infinity();
  // Two components also show the comma between list entries.
  evidence.components = {component, component};
  const std::string text = evidenceText(evidence);
  EXPECT_NE(text.find("\"unavailableReason\":\"a\\tb\\u0001\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"sharpAdjacentCandidateFaceArea\":null"), std::string::npos);
  EXPECT_NE(text.find("\"area\":null,\"minValue\":null,\"maxValue\":null"), std::string::npos);
  // No box: neither box member nor the defect axis, the eigenvalues still written.
  EXPECT_EQ(text.find("obbDimensions"), std::string::npos);
  EXPECT_EQ(text.find("defectAxis"), std::string::npos);
  EXPECT_NE(text.find("\"pcaEigenvalues\":[0,0,0]"), std::string::npos);
  EXPECT_NE(text.find("\"rayHitLocalFeatureSource\":\"face_normal_and_adjacency\"},{"),
            std::string::npos);

  std::ostringstream triple;
  writeJsonTriple(triple, {0.1, std::numeric_limits<double>::infinity(), -2});
  EXPECT_EQ(triple.str(), "[0.10000000000000001,null,-2]");
}

TEST(ThicknessGapQualityJsonTest, PlateWithBothMetricsOff) {
  ThicknessGapOptions options;
  options.thicknessEnabled = false;
  options.gapEnabled = false;
  testing::ThicknessRun run;
  // The same options go to the run and to the writer, so the thresholds in the text are those of
  // the run.
  testing::runThickness(run, testing::plateMesh(), options);
  ASSERT_TRUE(run.outcome.ok);
  testing::expectGoldenText(writeThicknessGapQualityJson(run.result.thicknessEvidence,
                                                         run.result.gapEvidence, options, 12),
                            goldenPath("plate_metrics_off.json"));
}

TEST(ThicknessGapQualityJsonTest, PlateWithBothMetricsOn) {
  testing::ThicknessRun run;
  testing::runThickness(run, testing::plateMesh());
  ASSERT_TRUE(run.outcome.ok);
  testing::expectGoldenText(
      writeThicknessGapQualityJson(run.result.thicknessEvidence, run.result.gapEvidence,
                                   ThicknessGapOptions{}, 12),
      goldenPath("plate_metrics_on.json"));
}

// A kept one-triangle component with its box and defect axis, and a removed one beside it. The
// kept triangle is symmetric about its box axes, so its figures need no rotation and read the
// same on every platform.
TEST(ThicknessGapQualityJsonTest, EvidenceWithAComponent) {
  testing::EvidenceInput in;
  in.addTriangle({0, -1, 0}, {0, 1, 0}, {3, 0, 0});
  in.addTriangle({5, 0, 0}, {5.5, 0, 0}, {5, 0.5, 0});
  // Both values are exact in binary and print short. The kept triangle has area 3 and, though
  // flat, a value above the 0.05 box limit; the other has area 0.125, under 0.5, and is removed.
  in.finish({0.25, 0.125});
  const MetricQualityEvidence evidence =
      buildMetricQualityEvidence(in.candidates, in.mesh.points, in.mesh.faces, in.table,
                                 "thickness", true, false, in.values, in.componentIds);
  testing::expectGoldenText(evidenceText(evidence), goldenPath("one_component_evidence.json"));
}

}  // namespace
}  // namespace veltis
