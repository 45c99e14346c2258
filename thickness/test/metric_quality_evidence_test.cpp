/*
 * Runs buildMetricQualityEvidence on small hand-made meshes and checks how candidate faces are
 * grouped into components, filtered, numbered, measured and listed. A test fills an EvidenceInput,
 * calls finish so that the face table, candidates, values and ids match the faces, adjusts single
 * entries where needed, and then builds. Results come back in two places: the returned record, and
 * the values and componentIds of the input, which are rewritten in place. A second build on the
 * same input starts from what the first one left.
 */
#include "thickness/metric_quality_evidence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "thickness/test/evidence_fixture.h"

namespace veltis {
namespace {

using testing::EvidenceInput;

// Passes the fixture's own values and ids, so the call edits them inside the input. Setting
// bounded makes the coverage text "bounded" even when no component was cut.
MetricQualityEvidence build(EvidenceInput& in, const std::string& kind, bool enabled = true,
                            bool bounded = false) {
  return buildMetricQualityEvidence(in.candidates, in.mesh.points, in.mesh.faces, in.table, kind,
                                    enabled, bounded, in.values, in.componentIds);
}

// A right triangle with legs `leg` in the plane z = `z`, corner at (x, 0).
std::uint64_t addFlat(EvidenceInput& in, double x, double leg, double z = 0) {
  return in.addTriangle({x, 0, z}, {x + leg, 0, z}, {x, leg, z});
}

// Two triangles on the square [x, x + 2] x [0, 2] sharing its diagonal, the far corner raised
// by `lift`: a component of area about 4 whose box is about `lift` / 2 thick.
void addFoldedSquare(EvidenceInput& in, double x, double lift) {
  const std::uint64_t base = in.mesh.points.size();
  in.mesh.points.push_back({x, 0, 0});
  in.mesh.points.push_back({x + 2, 0, 0});
  in.mesh.points.push_back({x + 2, 2, lift});
  in.mesh.points.push_back({x, 2, 0});
  // The faces run along the diagonal from base + 1 to base + 3 in opposite directions, which makes
  // them one component. The raised corner base + 2 belongs to the second face alone.
  in.mesh.faces.push_back({base, base + 1, base + 3});
  in.mesh.faces.push_back({base + 1, base + 2, base + 3});
}

struct FilterCase {
  const char* name;
  std::function<void(EvidenceInput&)> build;
  std::vector<double> distances;
  const char* kind;
  // componentCount is taken before filtering and surviving after it, while the two removed counts
  // are in faces: the folded square is one component but adds 2 to obbRemoved.
  std::uint64_t componentCount, surviving, areaRemoved, obbRemoved;
  std::vector<std::uint64_t> listedIds;  // in list order
  // Per face, the component number plus 1, or 0 if the component was removed.
  std::vector<std::uint32_t> faceIds;
  // A removed thickness face has its value set to 0; a removed gap face keeps it.
  std::vector<double> valuesAfter;
};

TEST(MetricQualityEvidenceTest, FiltersAndNumbering) {
  const auto smallTriangle = [](EvidenceInput& in) { addFlat(in, 0, std::sqrt(0.6)); };  // 0.3
  // At lift 0.04 the box is about 0.02 thick, below the 0.05 limit, while the area of about 4
  // passes the area filter. The kind and the values then decide: 0.03 and 0.04 remove it as
  // thickness, 0.05 and 0.06 do not, and as gap the box filter leaves it alone.
  const auto folded = [](EvidenceInput& in) { addFoldedSquare(in, 0, 0.04); };
  // Removal leaves a hole in the numbering: the components are 0, 1 and 2, the middle one goes,
  // and the faces get 1, 0, 3, 3. The last square is completely flat, yet its value of 0.3 keeps
  // it clear of the box filter.
  const auto three = [](EvidenceInput& in) {
    addFlat(in, 0, 2);           // area 2, kept
    addFlat(in, 10, 0.5);        // area 0.125, removed
    addFoldedSquare(in, 20, 0);  // area 4, kept
  };
  const FilterCase cases[] = {
      {"small thickness face", smallTriangle, {0.3}, "thickness", 1, 0, 1, 0, {}, {0}, {0.0}},
      {"small gap face", smallTriangle, {0.3}, "gap", 1, 0, 1, 0, {}, {0}, {0.3}},
      {"thin box, tiny value",
       folded,
       {0.03, 0.04},
       "thickness",
       1,
       0,
       0,
       2,
       {},
       {0, 0},
       {0.0, 0.0}},
      {"thin box as gap", folded, {0.03, 0.04}, "gap", 1, 1, 0, 0, {0}, {1, 1}, {0.03, 0.04}},
      {"value exactly at the box limit",
       folded,
       {0.05, 0.06},
       "thickness",
       1,
       1,
       0,
       0,
       {0},
       {1, 1},
       {0.05, 0.06}},
      {"second of three removed",
       three,
       {0.2, 0.2, 0.3, 0.3},
       "thickness",
       3,
       2,
       1,
       0,
       {2, 0},
       {1, 0, 3, 3},
       {0.2, 0.0, 0.3, 0.3}},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    EvidenceInput in;
    c.build(in);
    // finish sets each id to 7, a number none of these cases expects, so an id the build failed to
    // write would show up.
    in.finish(c.distances);
    const MetricQualityEvidence e = build(in, c.kind);
    EXPECT_TRUE(e.available);
    EXPECT_EQ(e.unavailableReason, "");
    EXPECT_EQ(e.candidateFaceCount, c.distances.size());
    EXPECT_EQ(e.componentCount, c.componentCount);
    EXPECT_EQ(e.survivingComponentCount, c.surviving);
    EXPECT_EQ(e.componentSummaryCount, c.surviving);
    EXPECT_EQ(e.areaRemovedFaceCount, c.areaRemoved);
    EXPECT_EQ(e.obbRemovedFaceCount, c.obbRemoved);
    std::vector<std::uint64_t> ids;
    for (const CandidateComponentEvidence& component : e.components) {
      ids.push_back(component.componentId);
      EXPECT_EQ(component.metricKind, c.kind);
      EXPECT_EQ(component.filterOutcome, "kept");
      EXPECT_EQ(component.filterReason, "none");
    }
    EXPECT_EQ(ids, c.listedIds);
    EXPECT_EQ(in.componentIds, c.faceIds);
    EXPECT_EQ(in.values, c.valuesAfter);
  }
}

TEST(MetricQualityEvidenceTest, UnavailableReasonsClearIds) {
  EvidenceInput in;
  addFlat(in, 0, 2);
  in.finish({0.2});
  const MetricQualityEvidence off = build(in, "gap", false);
  EXPECT_FALSE(off.available);
  EXPECT_EQ(off.unavailableReason, "gap not computed");
  EXPECT_EQ(off.componentCount, 0u);
  EXPECT_EQ(in.componentIds, std::vector<std::uint32_t>{0});

  // Put a stale id back, or the check below would pass on the 0 left by the call above.
  in.componentIds = {7};
  const std::vector<Point3> noPoints;
  const MetricQualityEvidence soup =
      buildMetricQualityEvidence(in.candidates, noPoints, in.mesh.faces, in.table, "thickness",
                                 true, false, in.values, in.componentIds);
  EXPECT_FALSE(soup.available);
  EXPECT_EQ(soup.unavailableReason, "source geometry unavailable for quality evidence");
  EXPECT_EQ(in.componentIds, std::vector<std::uint32_t>{0});
  // An unavailable result clears the ids but does not touch the values, even for thickness, where
  // a filter would write 0.
  EXPECT_EQ(in.values, std::vector<double>{0.2});

  in.candidates.clear();
  const MetricQualityEvidence none = build(in, "thickness", true, true);
  EXPECT_TRUE(none.available);
  EXPECT_EQ(none.candidateFaceCount, 0u);
  EXPECT_TRUE(none.components.empty());
  EXPECT_EQ(none.componentSummaryCoverage, "bounded");
}

// Faces join across a shared edge, not at a shared vertex; a slot outside the lists is skipped.
TEST(MetricQualityEvidenceTest, JoinsAcrossEdgesOnly) {
  EvidenceInput in;
  in.mesh.points = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}, {4, 0, 0}, {4, 2, 0}};
  in.mesh.faces = {{0, 1, 2}, {1, 4, 5}, {1, 3, 2}};  // 0 and 1 touch at vertex 1 only
  in.finish({0.1, 0.2, 0.3});
  // Slot 99 has no entry in the values or ids. The candidate still forms a component and is
  // counted, but no id is written for it: face 1 ends at 0, not at its component number plus 1 and
  // not at the 7 from finish.
  in.candidates[1].slot = 99;
  const MetricQualityEvidence e = build(in, "gap");
  EXPECT_EQ(e.componentCount, 2u);
  ASSERT_EQ(e.components.size(), 2u);
  // Faces 0 and 2 end at position 2, so they are component 1; face 1 alone is component 0.
  EXPECT_EQ(e.components[0].componentId, 1u);
  EXPECT_EQ(e.components[0].faceCount, 2u);
  EXPECT_EQ(e.components[0].minValue, 0.1);
  EXPECT_EQ(e.components[0].maxValue, 0.3);
  EXPECT_EQ(e.components[1].componentId, 0u);
  EXPECT_EQ(in.componentIds, (std::vector<std::uint32_t>{2, 0, 2}));
}

TEST(MetricQualityEvidenceTest, CreaseAngles) {
  struct Case {
    const char* name;
    double degrees;
    std::uint64_t sharpEdges;
  };
  // With 45.0001, rounding in the sine, cosine and normals cannot push the angle under the 45
  // degree threshold.
  const Case cases[] = {
      {"90 degrees", 90, 1}, {"44.9 degrees", 44.9, 0}, {"45 degrees", 45.0001, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The faces meet along the x axis with their normals this angle apart: face 0 points to +z and
    // face 1 to (0, sin a, cos a). At 0 the pair would be flat.
    const double a = c.degrees * 3.14159265358979323846 / 180.0;
    EvidenceInput in;
    in.mesh.points = {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, -std::cos(a), std::sin(a)}};
    in.mesh.faces = {{0, 1, 2}, {1, 0, 3}};
    in.finish({0.2, 0.2});
    const MetricQualityEvidence e = build(in, "gap");
    ASSERT_EQ(e.components.size(), 1u);
    const CandidateComponentEvidence& comp = e.components[0];
    EXPECT_EQ(comp.sharpAdjacentEdgeCount, c.sharpEdges);
    // One sharp edge marks the face on either side, here the whole component, so the sharp area
    // equals the component area and the ratio is 1.
    EXPECT_EQ(comp.sharpAdjacentFaceCount, 2 * c.sharpEdges);
    EXPECT_DOUBLE_EQ(comp.sharpAdjacentFaceArea, c.sharpEdges == 1 ? comp.area : 0.0);
    EXPECT_DOUBLE_EQ(comp.sharpAdjacentFaceRatio, c.sharpEdges == 1 ? 1.0 : 0.0);
    EXPECT_EQ(e.sharpAdjacentCandidateEdgeCount, c.sharpEdges);
    EXPECT_EQ(e.sharpAdjacentCandidateFaceCount, 2 * c.sharpEdges);
  }
}

TEST(MetricQualityEvidenceTest, RayHitClasses) {
  EvidenceInput in;
  in.mesh.points = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}, {4, 0, 0}};
  in.mesh.faces = {{0, 1, 2}, {1, 3, 2}, {1, 4, 3}, {0, 1, 2}};
  in.finish({0.1, 0.1, 0.1, 0.1});
  in.candidates[0].normalDot = -0.9;  // opposing
  in.candidates[1].normalDot = -0.5;  // opposing at the threshold
  in.candidates[2].normalDot = 0.2;   // not opposing
  in.candidates[3].normalDot = -0.9;  // adjacent
  // Sharing an edge outranks the normal test: with dot -0.9 this hit would otherwise be opposing.
  in.candidates[3].sharesEdge = 1;
  const MetricQualityEvidence e = build(in, "gap");
  ASSERT_EQ(e.components.size(), 1u);
  const CandidateComponentEvidence& c = e.components[0];
  EXPECT_EQ(c.rayHitSampleCount, 4u);
  EXPECT_EQ(c.rayHitPointCount, 4u);
  EXPECT_EQ(c.rayHitOpposingFaceCount, 2u);
  EXPECT_EQ(c.rayHitAdjacentFaceCount, 1u);
  EXPECT_EQ(c.rayHitNonOpposingFaceCount, 1u);
  // Local features are the adjacent and the non-opposing hits together, 1 + 1 of 4, giving the
  // ratio 0.5.
  EXPECT_EQ(c.rayHitLocalFeatureCount, 2u);
  EXPECT_EQ(c.rayHitOpposingFaceRatio, 0.5);
  EXPECT_EQ(c.rayHitOpposingWallConfidence, 0.5);
  EXPECT_EQ(c.rayHitAdjacentFaceRatio, 0.25);
  EXPECT_EQ(c.rayHitLocalFeatureRatio, 0.5);
  EXPECT_DOUBLE_EQ(c.rayHitAverageNormalDot, (-0.9 - 0.5 + 0.2 - 0.9) / 4);
}

// More area first, then more faces, then the smaller minimum; full ties keep component order.
TEST(MetricQualityEvidenceTest, SortOrder) {
  EvidenceInput in;
  in.addTriangle({0, 0, 0}, {2, 0, 0}, {0, 2, 0});  // c0: area 2, 1 face, min 0.2
  // c1: the rectangle [10, 12] x [0, 1] as two faces of area 1 on its diagonal, min 0.3
  const std::uint64_t base = in.mesh.points.size();
  in.mesh.points.insert(in.mesh.points.end(), {{10, 0, 0}, {12, 0, 0}, {12, 1, 0}, {10, 1, 0}});
  in.mesh.faces.push_back({base, base + 1, base + 2});
  in.mesh.faces.push_back({base, base + 2, base + 3});
  in.addTriangle({20, 0, 0}, {23, 0, 0}, {20, 2, 0});  // c2: area 3
  in.addTriangle({30, 0, 0}, {32, 0, 0}, {30, 2, 0});  // c3: area 2, 1 face, min 0.1
  in.addTriangle({40, 0, 0}, {42, 0, 0}, {40, 2, 0});  // c4: the same as c3
  // c1 owns two of these distances, 0.3 and 0.35, so its minimum is larger than that of c0, c3 and
  // c4. It is still listed ahead of them, since the face count is compared before the minimum.
  in.finish({0.2, 0.3, 0.35, 0.3, 0.1, 0.1});
  const MetricQualityEvidence e = build(in, "gap");
  ASSERT_EQ(e.components.size(), 5u);
  ASSERT_EQ(e.components[1].area, 2.0);
  std::vector<std::uint64_t> ids;
  for (const auto& c : e.components) ids.push_back(c.componentId);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{2, 1, 3, 4, 0}));
  EXPECT_TRUE(compareComponentEvidence(e.components[0], e.components[1]));
  // c3 and c4 tie on area, face count and minimum. The comparison is false both ways, as a strict
  // ordering must be for equivalent entries.
  EXPECT_FALSE(compareComponentEvidence(e.components[2], e.components[3]));
  EXPECT_FALSE(compareComponentEvidence(e.components[3], e.components[2]));
}

TEST(MetricQualityEvidenceTest, ListIsCappedAtTheLimit) {
  EvidenceInput in;
  std::vector<double> distances;
  for (int k = 0; k < 2049; ++k) {
    // The first triangle has area 1 * 1 / 2 = 0.5, exactly the area limit, and is kept. Component
    // numbers follow k, so 2048 is the largest and 0 is the one cut from the list.
    addFlat(in, 10.0 * k, 1.0 + 0.001 * k);  // the first is the smallest
    distances.push_back(0.2);
  }
  in.finish(distances);
  const MetricQualityEvidence e = build(in, "gap");
  EXPECT_EQ(e.componentCount, 2049u);
  EXPECT_EQ(e.survivingComponentCount, 2049u);
  EXPECT_EQ(e.componentSummaryCount, 2048u);
  EXPECT_EQ(e.components.size(), 2048u);
  EXPECT_EQ(e.omittedComponentCount, 1u);
  EXPECT_TRUE(e.componentSummaryTruncated);
  EXPECT_EQ(e.componentSummaryCoverage, "bounded");
  EXPECT_EQ(e.components.front().componentId, 2048u);
  EXPECT_EQ(e.components.back().componentId, 1u);
  EXPECT_EQ(in.componentIds[0], 1u);  // left out of the list, still kept

  // At the limit nothing is cut.
  in.mesh.faces.pop_back();
  // The table and the candidates shrink together with the faces; the points, values and ids keep
  // their old length.
  in.table.pop_back();
  in.candidates.pop_back();
  const MetricQualityEvidence full = build(in, "gap");
  EXPECT_EQ(full.components.size(), 2048u);
  EXPECT_FALSE(full.componentSummaryTruncated);
  EXPECT_EQ(full.componentSummaryCoverage, "exhaustive");
}

TEST(MetricQualityEvidenceTest, RecordDefaults) {
  const MetricQualityEvidence e;
  EXPECT_FALSE(e.available);
  EXPECT_EQ(e.unavailableReason, "metric not computed");
  EXPECT_EQ(e.sharpAdjacentAngleThresholdDeg, 45.0);
  EXPECT_EQ(e.componentSummaryLimit, 2048u);
  EXPECT_EQ(e.componentSummaryCoverage, "exhaustive");
  const CandidateComponentEvidence c;
  EXPECT_EQ(c.filterOutcome, "kept");
  EXPECT_EQ(c.filterReason, "none");
  EXPECT_EQ(c.geometryClass, "unknown");
  EXPECT_EQ(c.geometryClassReason, "not_classified");
  EXPECT_EQ(c.defectAxisIndex, 0xFFFFFFFFu);
  EXPECT_EQ(c.rayHitNormalDotThreshold, -0.5);
  EXPECT_EQ(c.rayHitLocalFeatureSource, "face_normal_and_adjacency");
  EXPECT_FALSE(c.hasObbDimensions);
  EXPECT_FALSE(c.hasDefectAxis);
}

}  // namespace
}  // namespace veltis
