#include "features/face_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "features/test/feature_fixtures.h"
#include "mesh/types/vec3.h"
#include "testing/mesh_fixtures.h"

namespace veltis {
namespace {

using Rows = std::array<Vec3, 3>;

constexpr double kPi = 3.14159265358979323846;
const Rows kIdentity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

Vec3 unitAt(double degrees) {
  return {std::cos(degrees * kPi / 180.0), std::sin(degrees * kPi / 180.0), 0.0};
}

// A prism about z over a regular polygon with `sides` corners at radius `radius`, the first
// wall normal at `turnDeg`; flat fan caps; wound outward.
Mesh polygonPrism(std::uint32_t sides, double radius, double height, double turnDeg) {
  Mesh mesh;
  const double step = 360.0 / sides;
  for (std::uint32_t i = 0; i < sides; ++i) {
    // Corners half a step either side of each wall normal.
    const Vec3 u = unitAt(turnDeg + (i + 0.5) * step);
    mesh.points.push_back({radius * u[0], radius * u[1], 0.0});
    mesh.points.push_back({radius * u[0], radius * u[1], height});
  }
  const std::uint64_t bottom = mesh.points.size();
  mesh.points.push_back({0, 0, 0});
  mesh.points.push_back({0, 0, height});
  for (std::uint64_t i = 0; i < sides; ++i) {
    const std::uint64_t j = (i + 1) % sides;
    mesh.faces.push_back({2 * i, 2 * j, 2 * j + 1});
    mesh.faces.push_back({2 * i, 2 * j + 1, 2 * i + 1});
    mesh.faces.push_back({bottom, 2 * j, 2 * i});
    mesh.faces.push_back({bottom + 1, 2 * i + 1, 2 * j + 1});
  }
  return mesh;
}

// A fan of triangles around the origin in the plane z = 0.
Mesh flatFan() {
  Mesh mesh;
  mesh.points.push_back({0, 0, 0});
  for (int i = 0; i < 6; ++i) {
    const Vec3 u = unitAt(60.0 * i);
    mesh.points.push_back({10 * u[0], 10 * u[1], 0.0});
  }
  for (std::uint64_t i = 1; i <= 6; ++i) mesh.faces.push_back({0, i, i % 6 + 1});
  return mesh;
}

// The block 100 x 60 x 20 mm on its 100 x 60 face.
Mesh block() { return testing::boxMesh({0, 0, 0}, {100, 60, 20}); }

// (1 - frame box volume / original box volume) x 100, over every point.
double boxGainPct(const Mesh& mesh, const Rows& rows) {
  double volume[2] = {1.0, 1.0};
  for (int frame = 0; frame < 2; ++frame) {
    const Rows& axes = frame == 0 ? kIdentity : rows;
    for (const Vec3& a : axes) {
      double lo = 1e300;
      double hi = -1e300;
      for (const Point3& p : mesh.points) {
        const double d = p.x * a[0] + p.y * a[1] + p.z * a[2];
        lo = std::min(lo, d);
        hi = std::max(hi, d);
      }
      volume[frame] *= hi - lo;
    }
  }
  return (1.0 - volume[1] / volume[0]) * 100.0;
}

void expectRows(const Rows& actual, const Rows& expected, double tolerance) {
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 3; ++c) {
      EXPECT_NEAR(actual[r][c], expected[r][c], tolerance) << "row " << r << " column " << c;
    }
  }
}

TEST(FaceFrameTest, FramesOfTheExampleParts) {
  const double s20 = std::sin(20.0 * kPi / 180.0);
  const double c20 = std::cos(20.0 * kPi / 180.0);
  const double s05 = std::sin(0.5 * kPi / 180.0);
  const double c05 = std::cos(0.5 * kPi / 180.0);
  struct Case {
    const char* name;
    Mesh mesh;
    Rows rotation;
    const char* reason;
  };
  const char* kGainNote = "face frame box gains <= minGainPct over original axes; using original";
  const Case cases[] = {
      {"cube", testing::cubeMesh(), kIdentity, ""},
      // The 100 x 20 walls face -y: oriented to positive x they give X = (0, 1, 0).
      {"block", block(), {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}}, ""},
      // The wall normal (-sin, cos) is turned to positive x.
      {"block turned 20 degrees",
       testing::rotatedAboutZ(block(), 20.0),
       {{{s20, -c20, 0}, {c20, s20, 0}, {0, 0, 1}}},
       ""},
      {"block turned 0.5 degree",
       testing::rotatedAboutZ(block(), 0.5),
       {{{s05, -c05, 0}, {c05, s05, 0}, {0, 0, 1}}},
       ""},
      {"open box", testing::openBoxMesh(), {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}}, ""},
      {"flat fan", flatFan(), kIdentity, "no planar secondary axis; X = original X projected"},
      // Sixteen walls, the widest-x one 3 degrees off x: the box shrinks by about 1.8 percent.
      {"16-gon prism turned 3 degrees", polygonPrism(16, 50, 40, 3.0), kIdentity, kGainNote},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaceFrame frame;
    frame.reason = "stale";
    StageOutcome outcome;
    const StageOutcome& returned = computeFaceFrame(outcome, c.mesh, FaceFrameOptions{}, frame);
    EXPECT_EQ(&returned, &outcome);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.message, "");
    EXPECT_TRUE(frame.ok);
    expectRows(frame.rotation, c.rotation, 1e-12);
    EXPECT_EQ(frame.reason, c.reason);
  }
}

TEST(FaceFrameTest, TheTurnedBlockIsAdoptedForItsBoxGain) {
  const Mesh turned = testing::rotatedAboutZ(block(), 20.0);
  FaceFrame frame;
  StageOutcome outcome;
  (void)computeFaceFrame(outcome, turned, FaceFrameOptions{}, frame);
  ASSERT_TRUE(frame.ok);
  EXPECT_FALSE(isFrameAxisAligned(frame.rotation[0], frame.rotation[1], frame.rotation[2], 1.0));
  EXPECT_NEAR(boxGainPct(turned, frame.rotation), 42.146, 0.001);

  // A step far finer than the key resolution quantises at 1/4096 and finds the same frame.
  FaceFrameOptions fine;
  fine.normalStepDeg = 1e-5;
  FaceFrame fineFrame;
  (void)computeFaceFrame(outcome, turned, fine, fineFrame);
  EXPECT_TRUE(outcome.ok);
  expectRows(fineFrame.rotation, frame.rotation, 1e-12);

  // Asking for more gain than the turn gives keeps the original axes.
  FaceFrameOptions greedy;
  greedy.minGainPct = 43.0;
  (void)computeFaceFrame(outcome, turned, greedy, frame);
  EXPECT_TRUE(outcome.ok);
  EXPECT_TRUE(frame.ok);
  expectRows(frame.rotation, kIdentity, 0.0);
  EXPECT_EQ(frame.reason, "face frame box gains <= minGainPct over original axes; using original");

  const Mesh prism = polygonPrism(16, 50, 40, 3.0);
  (void)computeFaceFrame(outcome, prism, FaceFrameOptions{}, frame);
  FaceFrameOptions eager;
  eager.minGainPct = 1.0;
  FaceFrame adopted;
  (void)computeFaceFrame(outcome, prism, eager, adopted);
  const double gain = boxGainPct(prism, adopted.rotation);
  EXPECT_GT(gain, 1.0);
  EXPECT_LE(gain, 2.0);
  expectRows(adopted.rotation, {{{unitAt(3.0)}, {unitAt(93.0)}, {{0, 0, 1}}}}, 1e-12);
}

TEST(FaceFrameTest, Failures) {
  Mesh tiny;
  tiny.points = {{0, 0, 0}, {1e-7, 0, 0}, {0, 1e-5, 0}};
  tiny.faces = {{0, 1, 2}, {0, 0, 1}};
  struct Case {
    const char* name;
    Mesh mesh;
    const char* message;
  };
  const Case cases[] = {
      {"no face", Mesh{{{0, 0, 0}}, {}}, "empty mesh"},
      {"faces of area at most 1e-12", tiny, "no usable faces"},
      {"fine sphere", testing::uvSphereMesh(10, 96, 48), "dominant plane too small"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaceFrame frame;
    frame.ok = true;
    frame.rotation[0] = {0, 0, 1};
    frame.reason = "stale";
    StageOutcome outcome;
    (void)computeFaceFrame(outcome, c.mesh, FaceFrameOptions{}, frame);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_FALSE(frame.ok);
    expectRows(frame.rotation, kIdentity, 0.0);
    EXPECT_EQ(frame.reason, "");
  }

  // Only a negative tie share leaves no class at the tie threshold.
  FaceFrameOptions negative;
  negative.dominantTieShare = -0.5;
  FaceFrame frame;
  StageOutcome outcome;
  (void)computeFaceFrame(outcome, testing::cubeMesh(), negative, frame);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, "no dominant plane");
}

TEST(FaceFrameTest, AxisAlignment) {
  const double s = std::sin(kPi / 180.0);
  const double c = std::cos(kPi / 180.0);
  const Vec3 x = {1, 0, 0};
  const Vec3 y = {0, 1, 0};
  const Vec3 z = {0, 0, 1};
  EXPECT_TRUE(isFrameAxisAligned(x, y, z, 1.0));
  EXPECT_TRUE(isFrameAxisAligned(y, {-1, 0, 0}, z, 0.0));
  EXPECT_TRUE(isFrameAxisAligned({c, s, 0}, {-s, c, 0}, z, 1.0001));
  EXPECT_FALSE(isFrameAxisAligned({c, s, 0}, {-s, c, 0}, z, 0.9999));
  // Ties between x and y go to x; z needs a strictly larger magnitude.
  const double h = std::sqrt(0.5);
  EXPECT_FALSE(isFrameAxisAligned({h, h, 0}, y, z, 44.0));
  EXPECT_TRUE(isFrameAxisAligned({h, h, 0}, y, z, 45.0001));
  EXPECT_TRUE(isFrameAxisAligned(x, y, {0, h, h}, 45.0001));
}

bool isPermutationOf(const std::vector<FaceClass>& a, const std::vector<FaceClass>& b) {
  if (a.size() != b.size()) return false;
  std::vector<bool> used(b.size(), false);
  for (const FaceClass& c : a) {
    bool found = false;
    for (std::size_t i = 0; i < b.size() && !found; ++i) {
      if (!used[i] && b[i].area == c.area && b[i].normal == c.normal) used[i] = found = true;
    }
    if (!found) return false;
  }
  return true;
}

TEST(FaceFrameTest, ClassSortWithNearEqualAreas) {
  // Areas within 1e-9 of each other are ordered by their normals, larger components first.
  std::vector<FaceClass> close = {
      {100.0, {0, 0, 1}}, {100.0 + 5e-8, {0, 1, 0}}, {100.0 - 5e-8, {1, 0, 0}}, {200.0, {0, 0, 1}}};
  sortFaceClasses(close);
  EXPECT_EQ(close[0].area, 200.0);
  EXPECT_EQ(close[1].normal, (Vec3{1, 0, 0}));
  EXPECT_EQ(close[2].normal, (Vec3{0, 1, 0}));
  EXPECT_EQ(close[3].normal, (Vec3{0, 0, 1}));

  // A chain of areas 0.6e-9 apart: neighbours tie, classes two apart do not, and the normals
  // make the ties run against the areas, so the relation has cycles. The sort must stay inside
  // the list and give back every class exactly once.
  std::vector<FaceClass> chain;
  for (int i = 0; i < 64; ++i) {
    const double t = i * 0.1;
    chain.push_back({1.0 + i * 0.6e-9, {std::cos(t), std::sin(t), 0.0}});
  }
  std::vector<FaceClass> sorted = chain;
  sortFaceClasses(sorted);
  EXPECT_TRUE(isPermutationOf(sorted, chain));
  std::vector<FaceClass> again = chain;
  sortFaceClasses(again);
  for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(again[i].area, sorted[i].area);

  std::vector<FaceClass> none;
  sortFaceClasses(none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace veltis
