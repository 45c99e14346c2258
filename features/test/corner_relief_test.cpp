/*
 * Checks the two steps that mark axial corners and fillets as relieved and take them out of the
 * figures. They read the same kind of ray test in opposite ways: a corner needs a full set of
 * probes along one direction to escape, while a fillet is relieved when no sampled ray escapes.
 * Hand-made metrics and a scripted ray test show which rays are asked, in which order, and how
 * lengths, counts and feature rows change. One test runs the corner step on real meshes with real
 * rays.
 */
#include "features/corner_relief.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "features/test/corner_fixtures.h"
#include "mesh/types/vec3.h"
#include "testing/pocket_fixtures.h"

namespace veltis {
namespace {

const CornerFrameAxes kWorldAxes = {{{{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}}};
constexpr double kDegToRad = 0.017453292519943295;

// A ray test that records every question and answers it by `rule` (query number, origin,
// direction).
struct ScriptedEscape {
  std::vector<testing::RayQuery> asked;
  std::function<bool(std::size_t, const Vec3&, const Vec3&)> rule;

  // The returned function points back at this object, so the object must outlive it and must not
  // move.
  RayEscapeTest test() {
    return [this](const Vec3& o, const Vec3& d) {
      asked.push_back({o, d});
      // The question is stored first, so the number handed to the rule is the size less one and
      // counts from 0.
      return rule(asked.size() - 1, o, d);
    };
  }
};

FaceGeometry faceWith(const Vec3& normal, const Vec3& centroid = {0, 0, 0}) {
  FaceGeometry g;
  g.unitNormal = normal;
  g.centroid = centroid;
  g.area = 1.0;
  return g;
}

// Corner edges up the z axis, every one between a face facing +x (face0) and one facing +y
// (face1): edge i runs from point i to point i + 1, its faces are 2i and 2i + 1.
struct CornerSetup {
  std::vector<Point3> points;
  FaceGeometryTable table;
  FaceMetrics metrics;
};

// Builds one corner chain per list of z values, plus the feature row, length and count that go
// with it, so that the totals agree with the chains before a test changes them. A list needs at
// least one value, and rising values give a positive length.
CornerSetup cornerSetup(const std::vector<std::vector<double>>& chains) {
  CornerSetup s;
  std::uint32_t point = 0;
  for (std::size_t c = 0; c < chains.size(); ++c) {
    AxialCornerChain chain;
    const std::vector<double>& zs = chains[c];
    for (std::size_t i = 0; i < zs.size(); ++i) s.points.push_back({0, 0, zs[i]});
    for (std::size_t i = 0; i + 1 < zs.size(); ++i) {
      // Taken before the two faces are added, so it is the index of the first of them.
      const std::uint32_t face = static_cast<std::uint32_t>(s.table.size());
      s.table.push_back(faceWith({1, 0, 0}));
      s.table.push_back(faceWith({0, 1, 0}));
      chain.edges.push_back({point, point + 1, face, face + 1});
      ++point;
    }
    // A chain of n points has n - 1 edges, so one more step is needed to pass its last point. For
    // {0, 10} and {20, 25, 30} the edges are 0-1, then 2-3 and 3-4; without the step the second
    // chain would start at point 1.
    ++point;
    chain.length = zs.back() - zs.front();
    s.metrics.axialCornerChains.push_back(chain);
    AxialFeatureRow segment;
    // -1 is the class of a sharp corner's row; relief turns it into -2.
    segment.diameterClass = -1;
    segment.cornerChainIndex = static_cast<std::int32_t>(c);
    s.metrics.axialFeatureRows.push_back(segment);
    s.metrics.axialCornerLenSharp += chain.length;
    s.metrics.axialCornerSharpCount += 1;
  }
  // A fillet row that belongs to no corner chain, there to show that corner relief leaves such
  // rows alone.
  AxialFeatureRow fillet;
  fillet.diameterClass = 2;
  fillet.filletRowIndex = 0;
  s.metrics.axialFeatureRows.push_back(fillet);
  return s;
}

void relieveCorners(CornerSetup& s, const RayEscapeTest& escape,
                    const InnerCornerOptions& options = {}) {
  StageOutcome outcome;
  // Set to false first, so that the check below proves the call itself reports success.
  outcome.ok = false;
  (void)relieveAxialCorners(outcome, s.points, s.table, kWorldAxes, options, escape, s.metrics);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.message, "");
}

void expectNear(const Vec3& actual, const Vec3& expected) {
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(actual[k], expected[k], 1e-12) << "at " << k;
}

// The ten probes of one direction: the corner point, the tool centre, then the rim every 45
// degrees, all along the direction.
std::vector<Vec3> probesOf(const Vec3& midpoint, const Vec3& d, const Vec3& u, const Vec3& w) {
  // The first probe sits 0.01 from the corner along the bisector of +x and +y, the two face
  // normals of cornerSetup. It is therefore the same point for both directions.
  const double off = 0.01 / std::sqrt(2.0);
  std::vector<Vec3> probes = {{midpoint[0] + off, midpoint[1] + off, midpoint[2]}};
  Vec3 c;
  // For midpoint (0, 0, 5), d = +x and u = +y the centre is (2.01, 3, 5). The rim of radius 2.85
  // then spans y from 0.15 to 5.85, so it stays clear of the wall at y = 0.
  for (std::size_t k = 0; k < 3; ++k) c[k] = midpoint[k] + 3.0 * u[k] + 2.01 * d[k];
  probes.push_back(c);
  for (std::size_t j = 0; j < 8; ++j) {
    const double a = static_cast<double>(j) * 45.0 * kDegToRad;
    Vec3 q;
    for (std::size_t k = 0; k < 3; ++k) {
      q[k] = c[k] + 2.85 * (std::cos(a) * u[k] + std::sin(a) * w[k]);
    }
    probes.push_back(q);
  }
  return probes;
}

TEST(CornerReliefTest, ProbeDirectionsWallsAndOrder) {
  const Vec3 m = {0, 0, 5};
  // Along +x the tool faces face0 and runs beside the +y wall; along +y the other way round.
  const std::vector<Vec3> alongX = probesOf(m, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  // The rim starts at u and turns towards w = d x u. Swapping d and u flips w to -z, so along +y
  // the rim is walked the other way in z.
  const std::vector<Vec3> alongY = probesOf(m, {0, 1, 0}, {1, 0, 0}, {0, 0, -1});
  struct Case {
    const char* name;
    std::function<bool(std::size_t)> answer;
    std::size_t fromX;  // probes asked along +x
    std::size_t fromY;  // then along +y
    bool relieved;
  };
  std::vector<Case> cases = {
      {"all blocked", [](std::size_t) { return false; }, 1, 1, false},
      {"all open", [](std::size_t) { return true; }, 10, 0, true},
  };
  // A block at probe t ends the +x direction after t + 1 questions. The full ten along +y must
  // then follow, and they are enough to relieve the corner.
  for (std::size_t t = 0; t < 10; ++t) {
    cases.push_back(
        {"blocked once along +x", [t](std::size_t i) { return i != t; }, t + 1, 10, true});
  }
  // Question 0 is blocked and ends +x, so questions 1 to 10 belong to +y. Number 10 is the last of
  // them, and blocking it leaves no direction open: 11 questions and no relief.
  cases.push_back(
      {"blocked last along +y", [](std::size_t i) { return i != 0 && i != 10; }, 1, 10, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(c.fromX);
    CornerSetup s = cornerSetup({{0, 10}});
    ScriptedEscape escape;
    escape.rule = [&](std::size_t i, const Vec3&, const Vec3&) { return c.answer(i); };
    relieveCorners(s, escape.test());
    // Must stop the test on a mismatch, because the loop below uses these counts to index the ten
    // expected probes.
    ASSERT_EQ(escape.asked.size(), c.fromX + c.fromY);
    for (std::size_t i = 0; i < escape.asked.size(); ++i) {
      SCOPED_TRACE(i);
      // The +x questions come first, so an index below fromX belongs to +x and the rest, less
      // fromX, to +y.
      const bool x = i < c.fromX;
      EXPECT_EQ(escape.asked[i].direction, (x ? Vec3{1, 0, 0} : Vec3{0, 1, 0}));
      expectNear(escape.asked[i].origin, x ? alongX[i] : alongY[i - c.fromX]);
    }
    EXPECT_EQ(s.metrics.axialCornerChains[0].relieved, c.relieved);
  }
}

// A direction must look along one face within relieveTiltDeg and may point at most that far
// into the other one.
TEST(CornerReliefTest, TiltAdmitsDirections) {
  struct Case {
    const char* name;
    Vec3 nA;
    Vec3 nB;
    std::vector<Vec3> directions;
  };
  // The default limit lies between these two leans. At 0.2 degrees both directions pass. At 0.3
  // degrees +x points too far into the leaning wall, and +y is too far from that wall's normal.
  const double in = std::sin(0.2 * kDegToRad);
  const double out = std::sin(0.3 * kDegToRad);
  const Case cases[] = {
      {"floor and wall", {0, 0, 1}, {1, 0, 0}, {{1, 0, 0}, {0, 0, 1}}},
      {"wall leaning 0.2 degree over the other",
       {1, 0, 0},
       {-in, std::sqrt(1 - in * in), 0},
       {{1, 0, 0}, {0, 1, 0}}},
      {"wall leaning 0.3 degree over the other",
       {1, 0, 0},
       {-out, std::sqrt(1 - out * out), 0},
       {}},
      {"opposite faces", {1, 0, 0}, {-1, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CornerSetup s = cornerSetup({{0, 10}});
    s.table[0].unitNormal = c.nA;
    s.table[1].unitNormal = c.nB;
    ScriptedEscape escape;
    // Blocking every ray costs an admitted direction exactly one question, so the questions list
    // the admitted directions. In the floor and wall case +x comes before +z although the +z face
    // is face0: the order does not follow the faces.
    escape.rule = [](std::size_t, const Vec3&, const Vec3&) { return false; };
    relieveCorners(s, escape.test());
    ASSERT_EQ(escape.asked.size(), c.directions.size());
    for (std::size_t i = 0; i < c.directions.size(); ++i) {
      EXPECT_EQ(escape.asked[i].direction, c.directions[i]);
    }
  }
}

TEST(CornerReliefTest, ReliefFiguresAndMarks) {
  // Chain 0 at z 0 to 10 is open; chain 1 (z 20 to 30, two edges) is blocked above z 26.
  CornerSetup s = cornerSetup({{0, 10}, {20, 25, 30}});
  // A starting value other than 0 shows that the relieved length is added to and not overwritten:
  // 1 + 10 = 11.
  s.metrics.relievedCornerLen = 1.0;
  ScriptedEscape escape;
  escape.rule = [](std::size_t, const Vec3& o, const Vec3&) { return o[2] < 26; };
  relieveCorners(s, escape.test());
  const FaceMetrics& m = s.metrics;
  EXPECT_TRUE(m.axialCornerChains[0].relieved);
  // Open probes on the lower part of the chain are not enough: it is relieved as a whole or not at
  // all, and its full length of 10 stays in the sharp figures.
  EXPECT_FALSE(m.axialCornerChains[1].relieved);
  EXPECT_NEAR(m.axialCornerLenSharp, 10.0, 1e-12);
  EXPECT_EQ(m.axialCornerSharpCount, 1);
  EXPECT_NEAR(m.relievedCornerLen, 11.0, 1e-12);
  EXPECT_EQ(m.relievedCornerCount, 1);
  ASSERT_EQ(m.axialFeatureRows.size(), 3u);
  EXPECT_EQ(m.axialFeatureRows[0].diameterClass, -2);
  EXPECT_EQ(m.axialFeatureRows[1].diameterClass, -1);
  EXPECT_EQ(m.axialFeatureRows[2].diameterClass, 2);

  // A second run asks nothing about the marked chain and changes nothing.
  const std::size_t before = escape.asked.size();
  relieveCorners(s, escape.test());
  for (std::size_t i = before; i < escape.asked.size(); ++i) {
    // Chain 0 is probed around z = 5, with the rim reaching 7.85 at most, so a question below 15
    // would mean that the marked chain was asked about again.
    EXPECT_GT(escape.asked[i].origin[2], 15.0);
  }
  EXPECT_NEAR(s.metrics.axialCornerLenSharp, 10.0, 1e-12);
  EXPECT_EQ(s.metrics.relievedCornerCount, 1);

  // The figures never fall below zero.
  CornerSetup low = cornerSetup({{0, 10}});
  // Less than the chain's own length of 10, and a count of 0 below: plain subtraction would give
  // -6 and -1. The relieved length still grows by the full 10.
  low.metrics.axialCornerLenSharp = 4.0;
  low.metrics.axialCornerSharpCount = 0;
  relieveCorners(low, [](const Vec3&, const Vec3&) { return true; });
  EXPECT_TRUE(low.metrics.axialCornerChains[0].relieved);
  EXPECT_EQ(low.metrics.axialCornerLenSharp, 0.0);
  EXPECT_EQ(low.metrics.axialCornerSharpCount, 0);
  EXPECT_NEAR(low.metrics.relievedCornerLen, 10.0, 1e-12);
}

TEST(CornerReliefTest, NothingChangesWithoutAnswersOrWithBadIndices) {
  struct Case {
    const char* name;
    std::function<void(CornerSetup&)> spoil;
    RayEscapeTest escape;
  };
  // Lets every ray escape, so a spoiled chain would be relieved if it were probed in spite of its
  // bad data.
  const RayEscapeTest open = [](const Vec3&, const Vec3&) { return true; };
  // The setup has two faces and two points, so face 2 is the first index out of range.
  // relieveCorners also expects success with no message: bad indices are passed over and not
  // reported as an error.
  const Case cases[] = {
      {"empty test", [](CornerSetup&) {}, RayEscapeTest{}},
      {"face out of range",
       [](CornerSetup& s) { s.metrics.axialCornerChains[0].edges[0].face1 = 2; }, open},
      {"vertex out of range",
       [](CornerSetup& s) { s.metrics.axialCornerChains[0].edges[0].highVertex = 9; }, open},
      {"no edges", [](CornerSetup& s) { s.metrics.axialCornerChains[0].edges.clear(); }, open},
      {"already relieved", [](CornerSetup& s) { s.metrics.axialCornerChains[0].relieved = true; },
       open},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CornerSetup s = cornerSetup({{0, 10}});
    c.spoil(s);
    const bool wasRelieved = s.metrics.axialCornerChains[0].relieved;
    relieveCorners(s, c.escape);
    EXPECT_EQ(s.metrics.axialCornerChains[0].relieved, wasRelieved);
    EXPECT_EQ(s.metrics.axialCornerLenSharp, 10.0);
    EXPECT_EQ(s.metrics.axialCornerSharpCount, 1);
    // Stays 0 even for the chain marked beforehand, which shows that an earlier relief is not
    // counted a second time.
    EXPECT_EQ(s.metrics.relievedCornerCount, 0);
    EXPECT_EQ(s.metrics.axialFeatureRows[0].diameterClass, -1);
  }
}

FaceMetrics metricsOf(const Mesh& mesh) {
  FaceMetrics metrics;
  StageOutcome outcome;
  EXPECT_TRUE(computeFaceMetrics(outcome, mesh, FaceMetricsOptions{}, metrics).ok)
      << outcome.message;
  return metrics;
}

// On real geometry: the inner corner of an open step lets the tool by; the corners of a pocket
// narrower than the tool do not.
TEST(CornerReliefTest, OpenStepAndNarrowPocket) {
  struct Case {
    const char* name;
    Mesh mesh;
    std::size_t chains;
    std::int32_t relieved;
  };
  // The pocket is 4 wide and 10 deep. A ray along a wall from one of its corners runs into the
  // opposite wall, so none of the four corners is relieved.
  const Case cases[] = {
      {"open step", testing::lStepMesh(1), 1, 1},
      {"open step of three rows", testing::lStepMesh(3), 1, 1},
      {"narrow pocket",
       testing::pocketBlockMesh(testing::rectangleOutline(10, 10, 14, 14), 24, 0, 5, 15), 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaceMetrics m = metricsOf(c.mesh);
    ASSERT_EQ(m.axialCornerChains.size(), c.chains);
    const double sharpBefore = m.axialCornerLenSharp;
    const std::int32_t countBefore = m.axialCornerSharpCount;
    StageOutcome outcome;
    (void)relieveAxialCorners(outcome, c.mesh.points, testing::faceTableOf(c.mesh), m.axes, {},
                              testing::bvhEscapeTest(c.mesh), m);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(m.relievedCornerCount, c.relieved);
    EXPECT_EQ(m.axialCornerSharpCount, countBefore - c.relieved);
    // A corner is 10 long however many rows the step is split into, so one relieved chain moves 10
    // from the sharp length to the relieved length.
    EXPECT_NEAR(m.axialCornerLenSharp, sharpBefore - 10.0 * c.relieved, 1e-9);
    EXPECT_NEAR(m.relievedCornerLen, 10.0 * c.relieved, 1e-9);
    for (const AxialFeatureRow& row : m.axialFeatureRows) {
      // Rows without a corner chain carry a negative index and are not the concern of this step.
      if (row.cornerChainIndex < 0) continue;
      EXPECT_EQ(row.diameterClass, c.relieved == 1 ? -2 : -1);
    }
  }
}

// Fillet rows: face i has its centroid at (i, 0, 0) and faces +y.
struct FilletSetup {
  FaceGeometryTable table;
  FaceMetrics metrics;
};

FilletSetup filletSetup(std::size_t faceCount) {
  FilletSetup s;
  for (std::size_t i = 0; i < faceCount; ++i) {
    s.table.push_back(faceWith({0, 1, 0}, {static_cast<double>(i), 0, 0}));
  }
  return s;
}

AxialFilletRow filletRow(std::vector<std::uint32_t> faces, std::int32_t diameterClass,
                         double length, double diameter, double depth, bool deep) {
  AxialFilletRow row;
  row.faces = std::move(faces);
  row.diameterClass = diameterClass;
  row.length = length;
  row.diameter = diameter;
  row.depth = depth;
  row.deep = deep;
  return row;
}

void relieveFillets(FilletSetup& s, const RayEscapeTest& escape) {
  StageOutcome outcome;
  outcome.ok = false;
  (void)relieveAxialFillets(outcome, s.table, kWorldAxes, {}, escape, s.metrics);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.message, "");
}

std::vector<std::uint32_t> firstFaces(std::uint32_t n) {
  std::vector<std::uint32_t> faces;
  for (std::uint32_t i = 0; i < n; ++i) faces.push_back(i);
  return faces;
}

TEST(FilletReliefTest, SamplesAndBothSenses) {
  struct Case {
    std::uint32_t faces;
    std::uint32_t step;
  };
  // The step is the face count divided by 16, rounded up, which keeps the samples at 16 or fewer:
  // 16 faces give step 1, 17 give step 2 with 9 samples, and 49 give step 4 with 13.
  const Case cases[] = {{1, 1}, {16, 1}, {17, 2}, {40, 3}, {48, 3}, {49, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faces);
    FilletSetup s = filletSetup(c.faces);
    s.metrics.axialFilletRows.push_back(filletRow(firstFaces(c.faces), 1, 5, 1, 1, false));
    ScriptedEscape escape;
    escape.rule = [](std::size_t, const Vec3&, const Vec3&) { return false; };
    relieveFillets(s, escape.test());
    std::vector<testing::RayQuery> expected;
    for (std::uint32_t f = 0; f < c.faces; f += c.step) {
      // Rays start 0.01 off the centroid along the face normal +y, and go both ways along the
      // third axis.
      expected.push_back({{static_cast<double>(f), 0.01, 0}, {0, 0, 1}});
      expected.push_back({{static_cast<double>(f), 0.01, 0}, {0, 0, -1}});
    }
    ASSERT_EQ(escape.asked.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(escape.asked[i].origin, expected[i].origin) << i;
      EXPECT_EQ(escape.asked[i].direction, expected[i].direction) << i;
    }
    // All rays were blocked, so the fillet is enclosed, and here that means relieved, the reverse
    // of the rule for corners.
    EXPECT_TRUE(s.metrics.axialFilletRows[0].relieved);
  }

  // One open sample, downwards from face 21, keeps the row of 40 faces and ends its probes.
  FilletSetup s = filletSetup(40);
  s.metrics.axialFilletRows.push_back(filletRow(firstFaces(40), 1, 5, 1, 1, false));
  s.metrics.axialCornerLenDia = {0, 5, 0, 0};
  ScriptedEscape escape;
  escape.rule = [](std::size_t, const Vec3& o, const Vec3& d) { return o[0] == 21 && d[2] < 0; };
  relieveFillets(s, escape.test());
  // With step 3, face 21 is the eighth sample. Its downward ray is the second of its pair, so the
  // probing ends after 8 * 2 = 16 questions.
  EXPECT_EQ(escape.asked.size(), 16u);
  EXPECT_FALSE(s.metrics.axialFilletRows[0].relieved);
  EXPECT_EQ(s.metrics.axialCornerLenDia[1], 5.0);
}

TEST(FilletReliefTest, ReliefFiguresAndSegments) {
  FilletSetup s = filletSetup(10);
  // Faces 8 and 9 see open space; the rest lie in a closed channel.
  const RayEscapeTest channel = [](const Vec3& o, const Vec3&) { return o[0] >= 8; };
  FaceMetrics& m = s.metrics;
  m.axialFilletRows = {
      filletRow({0, 1}, 1, 3, 1, 3, true),          // enclosed, deep, more than its class holds
      filletRow({2}, 4, 5, 10, 5, false),           // enclosed, no class
      filletRow({3, 8}, 2, 2, 2, 1, false),         // open at face 8
      filletRow({4}, 0, 1, 1, 9, true),             // slot marked
      filletRow({5}, 0, 1, 0, 0, false),            // no diameter
      filletRow({6}, 3, 1, 1, 7, false),            // relieved before
      filletRow({}, 3, 1, 1, 8, false),             // no faces
      filletRow({99, 100}, 2, 1.5, 2, 0.5, false),  // no valid sample: relieved
  };
  m.axialFilletRows[3].slotMarked = true;
  m.axialFilletRows[5].relieved = true;
  // Class lengths that the relieved rows are taken from. Class 1 holds 2, less than the 3 of row
  // 0, to reach the floor at zero; row 1 has class 4, past the end of this array, and must change
  // none of them.
  m.axialCornerLenDia = {4, 2, 7, 9};
  m.axialCornerDeepLen = 10;
  m.axialFilletDeepCount = 1;
  m.axialFilletMaxDepthRatio = 3;
  m.axialFilletMaxDepthMm = 3;
  // The depth serves as a label here, so that the rows left afterwards can be told apart.
  const auto segment = [](std::int32_t row, std::int32_t chain, double marker) {
    AxialFeatureRow f;
    f.filletRowIndex = row;
    f.cornerChainIndex = chain;
    f.depth = marker;
    return f;
  };
  m.axialFeatureRows = {segment(0, -1, 1), segment(-1, 0, 2), segment(2, -1, 3), segment(0, -1, 4),
                        segment(1, -1, 5), segment(7, -1, 6), segment(6, -1, 7)};
  relieveFillets(s, channel);

  std::vector<bool> relieved;
  for (const AxialFilletRow& row : m.axialFilletRows) relieved.push_back(row.relieved);
  // Rows 3, 4 and 6 stay unmarked although none of their rays could escape: a slot mark, a missing
  // diameter or an empty face list keeps a row out. Row 5 keeps its earlier mark.
  EXPECT_EQ(relieved, (std::vector<bool>{true, true, false, false, false, true, false, true}));
  // Class 1 drops from 2 by 3 and stops at 0, and class 2 loses the 1.5 of row 7, giving 5.5. Row
  // 5 was relieved before, so class 3 keeps its 9.
  EXPECT_EQ(m.axialCornerLenDia, (std::array<double, 4>{4, 0, 5.5, 9}));
  // Row 0 is the one deep row relieved here: its length of 3 comes off 10 and the deep count falls
  // from 1 to 0.
  EXPECT_EQ(m.axialCornerDeepLen, 7.0);
  EXPECT_EQ(m.axialFilletDeepCount, 0);
  // Rows 2 and 6 remain (row 6 has no faces but still counts); the slot-marked one does not.
  EXPECT_EQ(m.axialFilletMaxDepthRatio, 8.0);
  EXPECT_EQ(m.axialFilletMaxDepthMm, 8.0);
  std::vector<double> markers;
  for (const AxialFeatureRow& f : m.axialFeatureRows) markers.push_back(f.depth);
  // The segments of relieved rows 0, 1 and 7 are gone, which removes labels 1, 4, 5 and 6. The
  // corner segment and those of rows 2 and 6 stay in their old order.
  EXPECT_EQ(markers, (std::vector<double>{2, 3, 7}));

  // Once every counted row is relieved the deepest-fillet figures are 0; without a relief they
  // keep their values.
  FilletSetup lone = filletSetup(1);
  lone.metrics.axialFilletRows = {filletRow({0}, 0, 1, 1, 2, false)};
  lone.metrics.axialFilletMaxDepthRatio = 2;
  lone.metrics.axialFilletMaxDepthMm = 2;
  // Copied before the first run, so that both runs start from the same unrelieved row.
  FilletSetup kept = lone;
  relieveFillets(lone, [](const Vec3&, const Vec3&) { return false; });
  EXPECT_EQ(lone.metrics.axialFilletMaxDepthRatio, 0.0);
  EXPECT_EQ(lone.metrics.axialFilletMaxDepthMm, 0.0);
  relieveFillets(kept, [](const Vec3&, const Vec3&) { return true; });
  EXPECT_EQ(kept.metrics.axialFilletMaxDepthRatio, 2.0);

  // An empty test changes nothing; a later run takes only what is not marked yet.
  FilletSetup untouched = filletSetup(1);
  untouched.metrics.axialFilletRows = {filletRow({0}, 0, 1, 1, 2, false)};
  relieveFillets(untouched, RayEscapeTest{});
  EXPECT_FALSE(untouched.metrics.axialFilletRows[0].relieved);
  const std::array<double, 4> dia = m.axialCornerLenDia;
  // Now nothing escapes, so row 2, open before at face 8, is relieved too and its length of 2
  // comes off class 2: 5.5 - 2 = 3.5. Rows relieved earlier are not subtracted again.
  relieveFillets(s, [](const Vec3&, const Vec3&) { return false; });
  EXPECT_TRUE(m.axialFilletRows[2].relieved);
  EXPECT_EQ(m.axialCornerLenDia, (std::array<double, 4>{4, 0, 3.5, 9}));
  // Class 0 belongs to the slot-marked row and the one without a diameter. Both are passed over
  // even with every ray blocked, so its length does not move.
  EXPECT_EQ(dia[0], m.axialCornerLenDia[0]);
}

}  // namespace
}  // namespace veltis
