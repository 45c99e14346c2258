/*
 * Checks that the digests of a mesh and of the analysis options are repeatable, react to the exact
 * stored values, and change for the options that matter to them and no others. The mesh digest is
 * compared between slightly altered meshes. For the options, changedDigests computes all seven
 * digests before and after one change and packs the differences into a bit mask, which a table
 * then compares with the expected set.
 */
#include "session/session_digests.h"

#include <gtest/gtest.h>

#include <functional>

#include "testing/mesh_fixtures.h"

namespace veltis {
namespace {

TEST(SessionDigestsTest, MeshDigest) {
  const std::uint64_t empty = meshDigest({}, {});
  // A fixed value, so a change in how the digest is built shows up here even if it stays
  // consistent with itself.
  EXPECT_EQ(empty, 0x88201fb960ff6465ull);
  EXPECT_EQ(meshDigestText(empty), "fnv1a64:88201fb960ff6465");
  // Small values are padded with zeros to 16 hex digits, so every text has the same length.
  EXPECT_EQ(meshDigestText(0x00000000000000abull), "fnv1a64:00000000000000ab");

  const Mesh cube = testing::cubeMesh();
  Mesh negativeZero = cube;
  ASSERT_EQ(negativeZero.points[0].x, 0.0);
  // The two zeros compare as equal but differ in the sign bit, so the digest must work on the
  // stored bits and not on the numeric value.
  negativeZero.points[0].x = -0.0;
  EXPECT_NE(meshDigest(cube.points, cube.faces),
            meshDigest(negativeZero.points, negativeZero.faces));
  Mesh swapped = cube;
  // The face keeps its three vertices but turns its winding round, so the order of the indices
  // must count.
  std::swap(swapped.faces[0].b, swapped.faces[0].c);
  EXPECT_NE(meshDigest(cube.points, cube.faces), meshDigest(swapped.points, swapped.faces));
  EXPECT_EQ(meshDigest(cube.points, cube.faces), meshDigest(cube.points, cube.faces));
}

// Which digests one option change moves: bit 0 the face-metrics digest, bits 1 to 5 the stage
// digests in StageId order, bit 6 the options digest.
unsigned changedDigests(const std::function<void(AnalysisOptions&)>& change) {
  const AnalysisOptions base;
  AnalysisOptions changed;
  change(changed);
  const auto all = [](const AnalysisOptions& o) {
    std::array<std::uint64_t, 7> d = {};
    d[0] = faceMetricsOptionsDigest(o.faceMetrics);
    std::array<std::uint64_t, kStageCount> stages = {};
    for (std::size_t i = 0; i < kStageCount; ++i) {
      // Stage i lands in slot i + 1 because slot 0 is taken by the face-metrics digest.
      stages[i] = d[i + 1] = stageOptionsDigest(static_cast<StageId>(i), o);
    }
    // Built from the stage digests alone. A face-metrics option can reach the options digest only
    // by way of a stage that includes it.
    d[6] = optionsDigestOf(stages);
    return d;
  };
  const auto before = all(base);
  const auto after = all(changed);
  unsigned mask = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i]) mask |= 1u << i;
  }
  return mask;
}

TEST(SessionDigestsTest, EachDigestFollowsItsOptions) {
  // The values match the bit positions in changedDigests, so a change of toolDiameterMm gives 4 +
  // 64 = 68.
  constexpr unsigned fm = 1, topology = 2, inner = 4, sharp = 8, thickness = 16, volumes = 32,
                     all = 64;
  struct Case {
    const char* name;
    std::function<void(AnalysisOptions&)> change;
    unsigned changed;
  };
  // A row must name every digest that moves, so an unexpected change fails as surely as a missing
  // one. Two face-metrics options move nothing at all. flipNegativeVolume reaches the sharp edges
  // while smoothToleranceDeg does not, and neither touches topology.
  const Case cases[] = {
      {"nothing", [](AnalysisOptions&) {}, 0},
      {"holeWrapDeg", [](AnalysisOptions& o) { o.faceMetrics.holeWrapDeg = 200; }, 0},
      {"deepFilletRatio", [](AnalysisOptions& o) { o.faceMetrics.deepFilletRatio = 3; }, 0},
      {"minChainEdges", [](AnalysisOptions& o) { o.sharpEdges.minChainEdges = 3; }, sharp | all},
      {"flipNegativeVolume", [](AnalysisOptions& o) { o.faceMetrics.flipNegativeVolume = false; },
       fm | inner | sharp | thickness | volumes | all},
      {"smoothToleranceDeg", [](AnalysisOptions& o) { o.faceMetrics.smoothToleranceDeg = 30; },
       fm | inner | thickness | volumes | all},
      {"a reference axis -0.0",
       [](AnalysisOptions& o) { o.faceMetrics.referenceAxes[0][1] = -0.0; },
       fm | inner | thickness | volumes | all},
      {"toolDiameterMm", [](AnalysisOptions& o) { o.innerCorners.toolDiameterMm = 4; },
       inner | all},
      {"sampleLimit", [](AnalysisOptions& o) { o.thicknessGap.sampleLimit = 10; }, thickness | all},
      {"cellSize", [](AnalysisOptions& o) { o.directionalVolumes.cellSize = 0.5; }, volumes | all},
      {"maxCellsPerAxis", [](AnalysisOptions& o) { o.directionalVolumes.maxCellsPerAxis = 100; },
       volumes | all},
      {"topology disabled", [](AnalysisOptions& o) { o.stageEnabled[0] = false; }, topology | all},
      {"volumes disabled", [](AnalysisOptions& o) { o.stageEnabled[4] = false; }, volumes | all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(changedDigests(c.change), c.changed);
  }
  // The stages are numbered 0 to 4, so 5 is no stage and gives back the untouched start value.
  EXPECT_EQ(stageOptionsDigest(static_cast<StageId>(5), AnalysisOptions{}), kFnvOffsetBasis);
}

TEST(SessionDigestsTest, TheFaceMetricsStepContinuesARunningDigest) {
  const FaceMetricsOptions o;
  // The second argument is the digest to continue from, and leaving it out means starting at the
  // offset basis.
  EXPECT_EQ(faceMetricsOptionsDigest(o), faceMetricsOptionsDigest(o, kFnvOffsetBasis));
  EXPECT_NE(faceMetricsOptionsDigest(o, 12345), faceMetricsOptionsDigest(o));
}

}  // namespace
}  // namespace veltis
