/*
 * Builds the JSON document on both metrics' quality evidence by streaming each member straight
 * into text, with no intermediate tree. The top-level writer works out the sampling figures,
 * writes the fixed header and the thresholds, then hands each evidence record to the evidence
 * writer, which in turn hands each component to its own writer. They all append to the same
 * stream, so the order of the statements is the order of the members. Commas come from the key
 * helper, while brackets are written by hand and must be balanced by whoever opens them.
 */
#include "thickness/thickness_gap_quality_json.h"

#include <cmath>
#include <locale>
#include <sstream>

#include "run/text/json_text.h"

namespace veltis {
namespace {

// Evidence numbers may be infinite (an empty component's bounds) or NaN; the document says null.
void writeNumber(std::ostream& stream, double value) {
  // The test covers both infinities and NaN, none of which JSON can spell as a number.
  if (std::isfinite(value)) {
    stream << formatJsonNumber(value);
  } else {
    stream << "null";
  }
}

// Written as words because a stream prints a bool as 1 or 0 by default.
void writeBool(std::ostream& stream, bool value) { stream << (value ? "true" : "false"); }

// ,"key": with a leading comma unless it is the first member.
void key(std::ostream& stream, const char* name, bool first = false) {
  // Only the member right after an opening brace may pass first = true; a second one would lose
  // its comma and the document would no longer parse. The name is written without escaping, so it
  // has to be a plain literal free of quotes and backslashes.
  if (!first) stream << ',';
  stream << '"' << name << "\":";
}

void writeComponent(std::ostream& s, const CandidateComponentEvidence& c) {
  s << '{';
  key(s, "componentId", true);
  s << c.componentId;
  key(s, "metricKind");
  s << quoteJson(c.metricKind);
  key(s, "filterOutcome");
  s << quoteJson(c.filterOutcome);
  key(s, "filterReason");
  s << quoteJson(c.filterReason);
  key(s, "faceCount");
  s << c.faceCount;
  key(s, "area");
  writeNumber(s, c.area);
  key(s, "minValue");
  writeNumber(s, c.minValue);
  key(s, "maxValue");
  writeNumber(s, c.maxValue);
  key(s, "sharpAdjacentEdgeCount");
  s << c.sharpAdjacentEdgeCount;
  key(s, "sharpAdjacentFaceCount");
  s << c.sharpAdjacentFaceCount;
  key(s, "sharpAdjacentFaceRatio");
  writeNumber(s, c.sharpAdjacentFaceRatio);
  key(s, "sharpAdjacentFaceArea");
  writeNumber(s, c.sharpAdjacentFaceArea);
  key(s, "sharpAdjacentFaceAreaRatio");
  writeNumber(s, c.sharpAdjacentFaceAreaRatio);
  key(s, "surfaceReliefCandidateShallowObbDimension");
  writeNumber(s, c.surfaceReliefCandidateShallowObbDimension);
  key(s, "surfaceReliefCandidateSpanObbDimension");
  writeNumber(s, c.surfaceReliefCandidateSpanObbDimension);
  key(s, "surfaceReliefCandidateThinnessRatio");
  writeNumber(s, c.surfaceReliefCandidateThinnessRatio);
  // Each box triple has its own flag, and without it the key is left out entirely rather than
  // written as null. A reader has to test for the key itself.
  if (c.hasObbDimensions) {
    key(s, "obbDimensions");
    writeJsonTriple(s, c.obbDimensions);
  }
  if (c.hasSortedObbDimensions) {
    key(s, "sortedObbDimensions");
    writeJsonTriple(s, c.sortedObbDimensions);
  }
  key(s, "degenerateDimensionCount");
  s << c.degenerateDimensionCount;
  key(s, "geometryClass");
  s << quoteJson(c.geometryClass);
  key(s, "geometryClassReason");
  s << quoteJson(c.geometryClassReason);
  key(s, "planeRmsDistance");
  writeNumber(s, c.planeRmsDistance);
  key(s, "planeMaxDistance");
  writeNumber(s, c.planeMaxDistance);
  key(s, "planarThicknessRatio");
  writeNumber(s, c.planarThicknessRatio);
  key(s, "pcaEigenvalues");
  writeJsonTriple(s, c.pcaEigenvalues);
  // One flag governs the whole defect-axis group, from defectAxis to defectAxisSource: the keys
  // appear together or not at all.
  if (c.hasDefectAxis) {
    key(s, "defectAxis");
    s << quoteJson(c.defectAxis);
    key(s, "defectAxisIndex");
    s << c.defectAxisIndex;
    key(s, "defectAxisDimension");
    writeNumber(s, c.defectAxisDimension);
    key(s, "defectFootprintDimensions");
    // Bracketed by hand because this array has two numbers and the triple writer takes exactly
    // three; both still go through the null rule.
    s << '[';
    writeNumber(s, c.defectFootprintDimensions[0]);
    s << ',';
    writeNumber(s, c.defectFootprintDimensions[1]);
    s << ']';
    key(s, "defectFootprintArea");
    writeNumber(s, c.defectFootprintArea);
    key(s, "defectAxisConfidence");
    writeNumber(s, c.defectAxisConfidence);
    key(s, "defectAxisSource");
    s << quoteJson(c.defectAxisSource);
  }
  key(s, "rayHitSampleCount");
  s << c.rayHitSampleCount;
  key(s, "rayHitPointCount");
  s << c.rayHitPointCount;
  key(s, "rayHitOpposingFaceCount");
  s << c.rayHitOpposingFaceCount;
  key(s, "rayHitAdjacentFaceCount");
  s << c.rayHitAdjacentFaceCount;
  key(s, "rayHitNonOpposingFaceCount");
  s << c.rayHitNonOpposingFaceCount;
  key(s, "rayHitLocalFeatureCount");
  s << c.rayHitLocalFeatureCount;
  key(s, "rayHitAverageNormalDot");
  writeNumber(s, c.rayHitAverageNormalDot);
  key(s, "rayHitOpposingFaceRatio");
  writeNumber(s, c.rayHitOpposingFaceRatio);
  key(s, "rayHitAdjacentFaceRatio");
  writeNumber(s, c.rayHitAdjacentFaceRatio);
  key(s, "rayHitNonOpposingFaceRatio");
  writeNumber(s, c.rayHitNonOpposingFaceRatio);
  key(s, "rayHitLocalFeatureRatio");
  writeNumber(s, c.rayHitLocalFeatureRatio);
  key(s, "rayHitOpposingWallConfidence");
  writeNumber(s, c.rayHitOpposingWallConfidence);
  key(s, "rayHitNormalDotThreshold");
  writeNumber(s, c.rayHitNormalDotThreshold);
  key(s, "rayHitLocalFeatureSource");
  s << quoteJson(c.rayHitLocalFeatureSource);
  s << '}';
}

}  // namespace

std::ostream& writeJsonTriple(std::ostream& stream, const std::array<double, 3>& values) {
  stream << '[';
  writeNumber(stream, values[0]);
  stream << ',';
  writeNumber(stream, values[1]);
  stream << ',';
  writeNumber(stream, values[2]);
  stream << ']';
  return stream;
}

// Counts go into the stream directly, so they follow the locale of the stream passed in. A caller
// that supplies its own stream needs one without digit grouping, or 1234 could come out as 1,234
// and split into two JSON tokens.
std::ostream& writeMetricQualityEvidence(std::ostream& s, const MetricQualityEvidence& e) {
  s << '{';
  key(s, "available", true);
  writeBool(s, e.available);
  key(s, "unavailableReason");
  s << quoteJson(e.unavailableReason);
  key(s, "candidateFaceCount");
  s << e.candidateFaceCount;
  key(s, "componentCount");
  s << e.componentCount;
  // This count is copied from the record, not taken from the list written below, so whoever fills
  // the record has to keep the two in step.
  key(s, "componentSummaryCount");
  s << e.componentSummaryCount;
  key(s, "componentSummaryLimit");
  s << e.componentSummaryLimit;
  key(s, "componentSummaryTruncated");
  writeBool(s, e.componentSummaryTruncated);
  key(s, "omittedComponentCount");
  s << e.omittedComponentCount;
  key(s, "survivingComponentCount");
  s << e.survivingComponentCount;
  key(s, "componentSummaryCoverage");
  s << quoteJson(e.componentSummaryCoverage);
  key(s, "areaRemovedFaceCount");
  s << e.areaRemovedFaceCount;
  key(s, "obbRemovedFaceCount");
  s << e.obbRemovedFaceCount;
  key(s, "sharpAdjacentAngleThresholdDeg");
  writeNumber(s, e.sharpAdjacentAngleThresholdDeg);
  key(s, "sharpAdjacentCandidateEdgeCount");
  s << e.sharpAdjacentCandidateEdgeCount;
  key(s, "sharpAdjacentCandidateFaceCount");
  s << e.sharpAdjacentCandidateFaceCount;
  key(s, "sharpAdjacentCandidateFaceArea");
  writeNumber(s, e.sharpAdjacentCandidateFaceArea);
  key(s, "components");
  s << '[';
  // An empty list still gives "components":[], so the key is present in every evidence object.
  for (std::size_t i = 0; i < e.components.size(); ++i) {
    if (i != 0) s << ',';
    writeComponent(s, e.components[i]);
  }
  s << "]}";
  return s;
}

std::string writeThicknessGapQualityJson(const MetricQualityEvidence& thicknessEvidence,
                                         const MetricQualityEvidence& gapEvidence,
                                         const ThicknessGapOptions& options,
                                         std::uint64_t faceCount) {
  const std::uint64_t limit = options.sampleLimit;
  // The quotient is rounded up: 11 faces with a limit of 4 give (4 + 11 - 1) / 4 = 3. A limit of
  // 0, or one not below the face count, samples every face with stride 1. The zero test also comes
  // before the division.
  const std::uint64_t stride =
      (limit > 0 && limit < faceCount) ? (limit + faceCount - 1) / limit : 1;
  // Faces 0, stride, 2 stride, ... and always the last one.
  std::uint64_t sampledFaceCount = 0;
  // With no faces, faceCount - 1 would wrap around to a huge unsigned value, so the count stays 0.
  // It is also 0 when both metrics are off, although the stride is still written.
  if ((options.thicknessEnabled || options.gapEnabled) && faceCount > 0) {
    const std::uint64_t last = faceCount - 1;
    // With 11 faces and stride 3, last is 10: 10 / 3 + 1 = 4 faces (0, 3, 6, 9), and the remainder
    // 1 adds face 10, making 5. The result can therefore exceed the limit by one.
    sampledFaceCount = last / stride + 1 + (last % stride != 0 ? 1 : 0);
  }

  std::ostringstream s;
  // A new string stream takes the global locale, which may group digits; the classic one keeps the
  // counts below valid JSON.
  s.imbue(std::locale::classic());
  s.precision(17);
  s << "{\"schemaVersion\":1,\"source\":\"calThicknessAndGap\"";
  s << ",\"scalarPolicy\":\"opposed_face_area_floor\"";
  s << ",\"lengthUnit\":\"mm\",\"areaUnit\":\"mm2\"";
  // The units stand here a second time, nested; a change of unit has to be made in both places.
  s << ",\"units\":{\"lengthUnit\":\"mm\",\"areaUnit\":\"mm2\"}";
  // Two kinds of value are mixed here: the scalar entries come from the options of this run, the
  // others are compile-time constants.
  s << ",\"thresholds\":{";
  key(s, "thicknessCandidateLimit", true);
  writeNumber(s, kThicknessCandidateLimit);
  key(s, "gapCandidateLimit");
  writeNumber(s, kGapCandidateLimit);
  key(s, "scalarOpposedMinDeg");
  writeNumber(s, options.scalarOpposedMinDeg);
  key(s, "scalarMeshNoiseRelativeFloor");
  writeNumber(s, options.scalarMeshNoiseRelativeFloor);
  key(s, "scalarMinimumPatchAreaMm2");
  writeNumber(s, options.scalarMinimumPatchAreaMm2);
  key(s, "minimumComponentAreaFilter");
  writeNumber(s, kMinimumComponentAreaFilter);
  key(s, "obbFilterThreshold");
  writeNumber(s, kObbFilterThreshold);
  key(s, "sharpAdjacentAngleThresholdDeg");
  writeNumber(s, kSharpAdjacentAngleThresholdDeg);
  key(s, "rayHitOpposingNormalDotThreshold");
  writeNumber(s, kRayHitNormalDotThreshold);
  s << '}';
  // This key belongs to the outer object again, which already has members, so it takes the leading
  // comma.
  key(s, "faceCount");
  s << faceCount;
  key(s, "sampledFaceCount");
  s << sampledFaceCount;
  key(s, "sampleStride");
  s << stride;
  key(s, "thickness");
  writeMetricQualityEvidence(s, thicknessEvidence);
  key(s, "gap");
  writeMetricQualityEvidence(s, gapEvidence);
  s << '}';
  return s.str();
}

}  // namespace veltis
