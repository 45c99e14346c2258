/*
 * Checks how faces of a display mesh are matched to faces of a metric mesh and how per-face values
 * are carried across. The tests follow the path of the data: compare two face lists, build an
 * ordinal map from matching ones, validate a map against its meshes and identities, then gather
 * values through it. The last test drives the topology fetch with counting callbacks in place of a
 * real session. The validation cases need the full validateFaceOrdinalMap, because the count-only
 * stub of the same name would let an empty mesh or a repeated ordinal pass.
 */
#include "artifacts/face_ordinal_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "artifacts/test/face_writer_test_support.h"

namespace veltis {
namespace {

using face_writer_test::messageOf;
using face_writer_test::separateTriangles;

// NaN does not compare equal to itself, so the tests compare bit patterns instead. memcpy reads
// them without breaking the aliasing rules.
std::uint32_t bitsOf(float f) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// The identities are parameters so that a case can store a pair in the map that differs from the
// one it hands to the validator.
FaceOrdinalMap identityMap(std::size_t n, MeshIdentity display, MeshIdentity metric) {
  FaceOrdinalMap map{display, metric, {}};
  for (std::size_t i = 0; i < n; ++i) map.ordinals.push_back(static_cast<std::int64_t>(i));
  return map;
}

// Two lists are the same when each position holds the same corners, whatever their rotation or
// winding. The order of the faces does matter, since a match means that face i of one list is face
// i of the other.
TEST(FaceOrdinalMap, SameFaceList) {
  struct Case {
    const char* name;
    std::vector<Face> a;
    std::vector<Face> b;
    bool same;
  };
  const Case cases[] = {
      {"reversed corners", {{0, 1, 2}}, {{2, 1, 0}}, true},
      {"rotated corners", {{0, 1, 2}, {3, 4, 5}}, {{1, 2, 0}, {5, 3, 4}}, true},
      {"one vertex differs", {{0, 1, 2}}, {{0, 1, 3}}, false},
      {"3 and 4 faces",
       {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}},
       {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}},
       false},
      {"same faces in another order", {{0, 1, 2}, {3, 4, 5}}, {{3, 4, 5}, {0, 1, 2}}, false},
      {"indices above 32 bits", {{0, 1, 1ull << 40}}, {{0, 1, 1}}, false},
      {"both empty", {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sameFaceList(c.a, c.b), c.same);
    // Asking both ways round matters for unequal lengths: the three-face list is a prefix of the
    // four-face one, and neither direction may accept it.
    EXPECT_EQ(sameFaceList(c.b, c.a), c.same);
  }
}

TEST(FaceOrdinalMap, AcceptedToMetricMap) {
  const MeshIdentity accepted{3, 7};
  const MeshIdentity metric{3, 8};
  const FaceOrdinalMap untouched{{9, 9}, {9, 9}, {5}};

  // No accepted mesh: refused even when both face lists are empty.
  FaceOrdinalMap map = untouched;
  std::string error;
  // The second identity number is 0 here. Two empty lists count as the same in sameFaceList, so
  // the refusal has to come from the identity and not from the faces.
  EXPECT_FALSE(buildSameFaceOrdinalMap({}, {3, 0}, {}, metric, map, error));
  EXPECT_EQ(error, "accepted-to-metric ordinal mapping is unavailable");
  EXPECT_EQ(map.ordinals, untouched.ordinals);
  EXPECT_EQ(map.displayIdentity, untouched.displayIdentity);

  error.clear();
  // Only one corner of the second face differs, 3 against 4. A single mismatch refuses the whole
  // map; no partial map is written.
  EXPECT_FALSE(buildSameFaceOrdinalMap({{0, 1, 2}, {1, 2, 3}}, accepted, {{0, 1, 2}, {1, 2, 4}},
                                       metric, map, error));
  EXPECT_EQ(error, "accepted-to-metric ordinal mapping is unavailable");
  EXPECT_EQ(map.ordinals, untouched.ordinals);

  // A metric mesh whose faces are the accepted ones with flipped winding: the identity map.
  error = "earlier text";
  ASSERT_TRUE(buildSameFaceOrdinalMap({{0, 1, 2}, {1, 2, 3}, {2, 3, 4}}, accepted,
                                      {{0, 2, 1}, {1, 3, 2}, {2, 4, 3}}, metric, map, error));
  EXPECT_EQ(map.displayIdentity, accepted);
  EXPECT_EQ(map.metricIdentity, metric);
  EXPECT_EQ(map.ordinals, (std::vector<std::int64_t>{0, 1, 2}));
  // Success leaves the error text alone, so a caller must go by the return value and not by an
  // empty string.
  EXPECT_EQ(error, "earlier text");
}

// Cases with two faults fix the order of the checks: both meshes, then the counts, then the
// identities. The ordinals themselves are tested with everything else in order.
TEST(FaceOrdinalMap, ValidateInOrder) {
  const MeshIdentity display{2, 5};
  const MeshIdentity metric{2, 6};
  struct Case {
    const char* name;
    Mesh displayMesh;
    Mesh metricMesh;
    // These are the identities the caller expects. The map carries its own pair, and the two pairs
    // must agree.
    MeshIdentity displayIdentity;
    MeshIdentity metricIdentity;
    FaceOrdinalMap map;
    // Empty means that the call must return normally, since messageOf gives an empty string then.
    const char* message;
  };
  const Mesh three = separateTriangles(3);
  Mesh noFaces = three;
  // The points stay, so a mesh that has points but no faces must still count as empty.
  noFaces.faces.clear();
  // In the zero-serial case both sides agree on {2, 0} and are refused all the same, so equality
  // alone is not enough. In the repeated-ordinal case {0, 2, 2} has the right length and range but
  // leaves face 1 without a partner.
  const Case cases[] = {
      {"valid", three, three, display, metric, {display, metric, {2, 0, 1}}, ""},
      {"display mesh checked first",
       noFaces,
       noFaces,
       {0, 0},
       metric,
       {},
       "artifact mesh is empty"},
      {"metric mesh checked too", three, noFaces, display, metric, identityMap(3, display, metric),
       "artifact mesh is empty"},
      {"one metric face more, before the stale identity",
       three,
       separateTriangles(4),
       {1, 5},
       metric,
       identityMap(3, display, metric),
       "artifact face ordinal count does not match display and metric meshes"},
      {"one ordinal missing",
       three,
       three,
       display,
       metric,
       {display, metric, {0, 1}},
       "artifact face ordinal count does not match display and metric meshes"},
      {"older generation",
       three,
       three,
       {1, 5},
       metric,
       identityMap(3, display, metric),
       "artifact face ordinal map has stale mesh identity"},
      {"metric serial differs",
       three,
       three,
       display,
       {2, 7},
       identityMap(3, display, metric),
       "artifact face ordinal map has stale mesh identity"},
      {"zero serials on both sides",
       three,
       three,
       {2, 0},
       metric,
       identityMap(3, {2, 0}, metric),
       "artifact face ordinal map has stale mesh identity"},
      {"repeated ordinal",
       three,
       three,
       display,
       metric,
       {display, metric, {0, 2, 2}},
       "artifact face ordinal map is not a permutation"},
      {"negative ordinal",
       three,
       three,
       display,
       metric,
       {display, metric, {0, -1, 2}},
       "artifact face ordinal map is not a permutation"},
      {"ordinal n",
       three,
       three,
       display,
       metric,
       {display, metric, {0, 1, 3}},
       "artifact face ordinal map is not a permutation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(messageOf([&] {
                validateFaceOrdinalMap(c.displayMesh, c.metricMesh, c.displayIdentity,
                                       c.metricIdentity, c.map);
              }),
              c.message);
  }

  // A permutation over more than one word of the bit set.
  const Mesh many = separateTriangles(130);
  FaceOrdinalMap reversed{display, metric, {}};
  for (std::int64_t i = 129; i >= 0; --i) reversed.ordinals.push_back(i);
  EXPECT_NO_THROW(validateFaceOrdinalMap(many, many, display, metric, reversed));
  // 64 already stands at index 65 (129 - 65), so it now occurs twice and 129 is missing. Both
  // values are in range, so a range check alone would not notice.
  reversed.ordinals[0] = 64;
  EXPECT_EQ(messageOf([&] { validateFaceOrdinalMap(many, many, display, metric, reversed); }),
            "artifact face ordinal map is not a permutation");
}

TEST(FaceOrdinalMap, GatherScalars) {
  const FaceOrdinalMap map = identityMap(5, {1, 1}, {1, 2});
  // Zero, negative zero and exactly -1 come out as NaN, while 0.25 and -2.5 pass through. The sign
  // alone therefore does not decide.
  const std::vector<float> out = gatherDisplayFaceScalars({0.0, -0.0, -1.0, 0.25, -2.5}, map);
  ASSERT_EQ(out.size(), 5u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bitsOf(out[static_cast<std::size_t>(i)]), 0x7FC00000u);
  EXPECT_EQ(out[3], 0.25f);
  EXPECT_EQ(out[4], -2.5f);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN is refused as input even though the gather itself produces NaN for some values. 1e39 is a
  // finite double that overflows float32.
  for (const double bad : {1e39, nan, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(messageOf([&] {
                (void)gatherDisplayFaceScalars({0.25, bad, 1, 1, 1}, map);
              }),
              "artifact float32 value is non-finite or overflows");
  }
}

TEST(FaceOrdinalMap, GatherFollowsOrdinals) {
  // Display face i shows metric face ordinals[i]: the value of metric face 5 lands on display
  // face 2, whose ordinal is 5.
  const FaceOrdinalMap map{{1, 1}, {1, 2}, {3, 6, 5, 0, 4, 1, 2}};
  // Each value is 10 or 100 plus its metric face number, so a result tells which face it came
  // from. The map is not its own inverse: read backwards, it would give display face 2 the id 106
  // instead of 105.
  const std::vector<double> scalars = {10, 11, 12, 13, 14, 15, 16};
  const std::vector<std::uint32_t> ids = {100, 101, 102, 103, 104, 105, 106};
  const std::vector<float> s = gatherDisplayFaceScalars(scalars, map);
  const std::vector<std::uint32_t> d = gatherDisplayFaceIds(ids, map);
  ASSERT_EQ(s.size(), 7u);
  ASSERT_EQ(d.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    const std::size_t ordinal = static_cast<std::size_t>(map.ordinals[i]);
    EXPECT_EQ(s[i], static_cast<float>(scalars[ordinal]));
    EXPECT_EQ(d[i], ids[ordinal]);
  }
  EXPECT_EQ(s[2], 15.0f);
  EXPECT_EQ(d[2], 105u);
}

// The topology stand-in: only its identity matters here.
struct FakeTopology {
  int origin = 0;  // 0 untouched, 1 copied from the session, 2 computed afresh
};

// With reuse the session stage runs and its topology is copied; otherwise computeFresh fills the
// output directly. A prepared session triggers one of the two, once, and an unprepared one
// triggers neither.
TEST(FaceOrdinalMap, FetchAcceptedMeshTopology) {
  struct Calls {
    int runStage = 0;
    int computeFresh = 0;
    std::int32_t budget = 0;
  };
  struct Case {
    const char* name;
    bool prepared;
    bool reuse;
    // A default StageOutcome counts as success, so cases that never reach a stage can leave it
    // empty.
    StageOutcome stage;
    StageOutcome fresh;
    bool ok;
    int origin;
    const char* error;
    int runStageCalls;
    int computeFreshCalls;
  };
  const Case cases[] = {
      {"unprepared, reuse",
       false,
       true,
       {},
       {},
       false,
       0,
       "analysis session is not prepared",
       0,
       0},
      {"unprepared, fresh",
       false,
       false,
       {},
       {},
       false,
       0,
       "analysis session is not prepared",
       0,
       0},
      {"reuse, stage ok", true, true, {}, {}, true, 1, "before", 1, 0},
      {"reuse, stage failed",
       true,
       true,
       {false, "topology component budget exceeded"},
       {},
       false,
       0,
       "topology component budget exceeded",
       1,
       0},
      {"fresh, ok", true, false, {}, {}, true, 2, "", 0, 1},
      {"fresh, face table failed",
       true,
       false,
       {},
       {false, "face references out-of-range vertex index"},
       false,
       2,
       "face references out-of-range vertex index",
       0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Calls calls;
    const FakeTopology session{1};
    FakeTopology out;
    std::string error = "before";
    const bool ok = fetchAcceptedMeshTopologyWith(
        c.prepared, c.reuse,
        [&] {
          ++calls.runStage;
          return c.stage;
        },
        [&]() -> const FakeTopology& { return session; },
        [&](FakeTopology& t, std::int32_t budget) {
          ++calls.computeFresh;
          calls.budget = budget;
          t.origin = 2;
          return c.fresh;
        },
        out, error);
    EXPECT_EQ(ok, c.ok);
    // A failed stage leaves the output at 0, but a failed fresh computation leaves 2, because it
    // writes straight into the output. After a false return the content must not be relied on.
    EXPECT_EQ(out.origin, c.origin);
    // A successful reuse keeps the earlier text, while a successful fresh run replaces it with an
    // empty one.
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(calls.runStage, c.runStageCalls);
    EXPECT_EQ(calls.computeFresh, c.computeFreshCalls);
    // The fetch supplies the budget of 256 itself; no argument of the call sets it. 0 means that
    // the callback did not run.
    EXPECT_EQ(calls.budget, c.computeFreshCalls != 0 ? 256 : 0);
  }
}

}  // namespace
}  // namespace veltis
