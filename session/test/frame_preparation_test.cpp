/*
 * Checks how a session is prepared in a frame taken from the mesh's own faces: the search yields a
 * rotation, the options take it as their reference axes, and the session is then prepared with
 * those options. Frame and options are owned by the caller and passed back in, so a later call on
 * the same session can reuse them. The remaining tests cover the helpers that measure extents
 * along axes, carry a mesh into a frame and copy axes. Many tests fill the outputs with marker
 * values first, so that an unwanted write, or a missing one, becomes visible.
 */
#include "session/frame_preparation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "testing/mesh_fixtures.h"

namespace veltis {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Each row is one frame axis, given in source coordinates.
const FrameAxes kIdentity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// The block 100 x 60 x 20 mm on its largest face, turned 20 degrees about z: its face frame is
// not the identity.
Mesh turnedBlock() {
  Mesh mesh = testing::boxMesh({0, 0, 0}, {100, 60, 20});
  const double c = std::cos(20.0 * kPi / 180.0);
  const double s = std::sin(20.0 * kPi / 180.0);
  // The right side is built in full before p is assigned, so the new y still uses the old x. z is
  // left alone, which keeps the bottom face at exactly zero for the signed-zero test.
  for (Point3& p : mesh.points) p = {c * p.x - s * p.y, s * p.x + c * p.y, p.z};
  return mesh;
}

TEST(FramePreparationTest, PreparesTheSessionInTheFaceFrame) {
  struct Case {
    const char* name;
    Mesh mesh;
  };
  const Case cases[] = {{"cube", testing::cubeMesh()}, {"turned block", turnedBlock()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisSession session;
    AnalysisOptions options;
    FaceFrame frame;
    StageOutcome outcome;
    const StageOutcome& returned = prepareAnalysisSession(outcome, session, c.mesh, options, frame);
    // The returned reference is the caller's own outcome, not a second object.
    EXPECT_EQ(&returned, &outcome);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(outcome.message, "");
    ASSERT_TRUE(frame.ok);
    EXPECT_EQ(options.faceMetrics.axisAdoptMinDeg, 180.0);
    // The same rotation must show up in three places: the frame, the options and the axes of the
    // prepared session.
    EXPECT_EQ(options.faceMetrics.referenceAxes, frame.rotation);
    EXPECT_FALSE(options.faceMetrics.referenceAxesAreObb);
    EXPECT_EQ(options.faceMetrics.axisToleranceDeg, 0.5);  // nothing else changes
    EXPECT_EQ(session.results().faceMetrics.axes, frame.rotation);
    EXPECT_EQ(session.results().faceMetrics.axisSource, "source_face_normal");
    EXPECT_EQ(session.prepareGeneration(), 1u);

    // A second call takes the options as given and only prepares again.
    const AnalysisOptions adjusted = options;
    // Two markers tell the halves of the call apart: "kept" must survive because the frame is not
    // searched again, while "changed" must vanish because the session is prepared anew.
    frame.reason = "kept";
    session.faceMetrics().axisSource = "changed";
    (void)prepareAnalysisSession(outcome, session, c.mesh, options, frame);
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(frame.reason, "kept");
    EXPECT_EQ(options.faceMetrics.referenceAxes, adjusted.faceMetrics.referenceAxes);
    EXPECT_EQ(options.faceMetrics.axisAdoptMinDeg, 180.0);
    // The generation rises even though mesh and options are the same as before.
    EXPECT_EQ(session.prepareGeneration(), 2u);
    EXPECT_EQ(session.results().faceMetrics.axisSource, "source_face_normal");
  }
  FaceFrame cubeFrame;
  StageOutcome ignored;
  (void)computeFaceFrame(ignored, testing::cubeMesh(), kSessionFaceFrameOptions, cubeFrame);
  // The cube's own frame is the identity, so its case alone could not tell an adopted rotation
  // from the default axes; the turned block can.
  EXPECT_EQ(cubeFrame.rotation, kIdentity);
}

TEST(FramePreparationTest, AMeshWithoutAFrameIsRefusedUntouched) {
  Mesh infinite = testing::cubeMesh();
  // Each mesh starts as a good cube and is spoiled in one place, so the message can be traced to
  // that fault.
  infinite.points[3].z = std::numeric_limits<double>::infinity();
  Mesh badIndex = testing::cubeMesh();
  badIndex.faces[0].b = 99;
  Mesh nanPoint = testing::cubeMesh();
  nanPoint.points[5].y = std::nan("");
  struct Case {
    const char* name;
    Mesh mesh;
    const char* message;
  };
  const Case cases[] = {
      {"infinite coordinate", infinite, "analysis mesh is unavailable for manufacturing frame"},
      {"no points", Mesh{}, "analysis mesh is unavailable for manufacturing frame"},
      {"NaN coordinate", nanPoint, "analysis mesh is unavailable for manufacturing frame"},
      // The frame search would read outside the points: the prepare refuses the mesh instead.
      {"face index out of range", badIndex, "face index out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisSession session;
    AnalysisOptions options;
    // Option and frame get values set by hand before the call; finding them unchanged afterwards
    // shows that a refused mesh writes to neither.
    options.faceMetrics.axisAdoptMinDeg = 7;
    FaceFrame frame;
    frame.ok = true;
    frame.reason = "before";
    StageOutcome outcome;
    (void)prepareAnalysisSession(outcome, session, c.mesh, options, frame);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_FALSE(session.isPrepared());
    EXPECT_EQ(options.faceMetrics.axisAdoptMinDeg, 7.0);
    EXPECT_EQ(options.faceMetrics.referenceAxes, kIdentity);
    EXPECT_TRUE(frame.ok);
    EXPECT_EQ(frame.reason, "before");
  }
}

// The frame is the one the search finds on the mesh carried into the identity frame, whether or
// not a -0.0 among the coordinates comes back as +0.0 there.
TEST(FramePreparationTest, TheFrameIsTheSearchOnTheIdentityFrameCopy) {
  Mesh negativeZeros = turnedBlock();
  for (Point3& p : negativeZeros.points) {
    // The comparison is true for both +0.0 and -0.0, so every zero z ends up negative.
    if (p.z == 0.0) p.z = -0.0;
  }
  Mesh allNegativeZero = testing::boxMesh({-0.0, -0.0, -0.0}, {30, 20, 10});
  for (Point3& p : allNegativeZero.points) {
    // Pointers to the members let the loop change the coordinates in place. It covers the zeros
    // however the box fixture produced them.
    for (double* c : {&p.x, &p.y, &p.z}) {
      if (*c == 0.0) *c = -0.0;
    }
  }
  struct Case {
    const char* name;
    Mesh mesh;
  };
  const Case cases[] = {{"cube", testing::cubeMesh()},
                        {"turned block", turnedBlock()},
                        {"sphere", testing::uvSphereMesh(10, 32, 16)},
                        {"-0.0 on the bottom face", negativeZeros},
                        {"-0.0 in every zero", allNegativeZero}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh copy;
    Box box;
    FrameTransform transform = {};
    // The last argument is false to keep the face winding, so the search sees the faces in their
    // source order.
    ASSERT_TRUE(transformMeshToFrame(c.mesh, kIdentity, copy, box, transform, false));
    FaceFrame expected;
    StageOutcome searched;
    (void)computeFaceFrame(searched, copy, kSessionFaceFrameOptions, expected);

    AnalysisSession session;
    AnalysisOptions options;
    FaceFrame frame;
    StageOutcome outcome;
    (void)prepareAnalysisSession(outcome, session, c.mesh, options, frame);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(frame.ok, expected.ok);
    // When the search itself fails, its explanation is in the outcome's message, and that text is
    // expected as the frame's reason.
    EXPECT_EQ(frame.reason, searched.ok ? expected.reason : searched.message);
    // Compares bytes because == treats -0.0 and +0.0 as equal and would miss a difference in sign.
    EXPECT_EQ(std::memcmp(&frame.rotation, &expected.rotation, sizeof frame.rotation), 0);
  }
}

TEST(FramePreparationTest, AFailedFrameStillPreparesOnTheIdentity) {
  // A UV sphere: no face direction holds a noticeable area share.
  const Mesh sphere = testing::uvSphereMesh(10, 96, 48);
  AnalysisSession session;
  AnalysisOptions options;
  FaceFrame frame;
  StageOutcome outcome;
  (void)prepareAnalysisSession(outcome, session, sphere, options, frame);
  ASSERT_TRUE(outcome.ok) << outcome.message;
  // A failed frame does not fail the prepare: outcome.ok is true while frame.ok is false. The
  // rotation still holds usable axes, and axisSource reads the same as after a successful search,
  // so callers must look at frame.ok to tell the two apart.
  EXPECT_FALSE(frame.ok);
  EXPECT_EQ(frame.reason, "dominant plane too small");
  EXPECT_EQ(frame.rotation, kIdentity);
  EXPECT_EQ(options.faceMetrics.referenceAxes, kIdentity);
  EXPECT_EQ(session.results().faceMetrics.axes, kIdentity);
  EXPECT_EQ(session.results().faceMetrics.axisSource, "source_face_normal");
}

TEST(FramePreparationTest, ExtentsAlongAxes) {
  // The -1 entries mark slots not yet written, since an extent cannot be negative.
  std::array<double, 3> extents = {-1, -1, -1};
  EXPECT_TRUE(extentsAlongAxes(testing::cubeMesh().points, kIdentity, extents));
  EXPECT_EQ(extents, (std::array<double, 3>{10, 10, 10}));

  const FrameAxes turned = {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}};
  const Mesh plate = testing::boxMesh({0, 0, 0}, {4, 0, 2});  // flat in y
  extents = {-1, -1, -1};
  EXPECT_FALSE(extentsAlongAxes(plate.points, turned, extents));
  // Results follow the order of the axes: z gives 2, x gives 4 and the flat y gives 0. The zero is
  // stored before the call returns false.
  EXPECT_EQ(extents, (std::array<double, 3>{2, 4, 0}));
  extents = {-1, -1, -1};
  EXPECT_FALSE(extentsAlongAxes(plate.points, kIdentity, extents));
  // Here the flat axis comes second, so the work stops there and the third slot keeps its -1.
  EXPECT_EQ(extents, (std::array<double, 3>{4, 0, -1}));

  extents = {-1, -1, -1};
  EXPECT_FALSE(extentsAlongAxes({}, kIdentity, extents));
  Mesh nan = testing::cubeMesh();
  nan.points[5].x = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(extentsAlongAxes(nan.points, kIdentity, extents));
  // One check serves both the empty and the NaN input, as extents is not reset between them:
  // neither call may write a slot.
  EXPECT_EQ(extents, (std::array<double, 3>{-1, -1, -1}));
  const std::vector<Point3> huge = {{-1e308, 0, 0}, {1e308, 1, 1}};  // the extent overflows
  // Both coordinates are finite, but their difference of 2e308 exceeds the largest double and
  // becomes infinite.
  EXPECT_FALSE(extentsAlongAxes(huge, kIdentity, extents));
}

TEST(FramePreparationTest, TransformMeshToFrame) {
  const double c = std::cos(0.3);
  const double s = std::sin(0.3);
  // A turn of 0.3 radians about z. The rows are orthogonal unit vectors, so the transpose undoes
  // the rotation.
  const FrameAxes axes = {{{c, s, 0}, {-s, c, 0}, {0, 0, 1}}};
  const Mesh source = testing::translatedMesh(testing::tetrahedronMesh(3.0), 1, 2, 3);
  Mesh frameMesh;
  Box box;
  FrameTransform transform = {};
  ASSERT_TRUE(transformMeshToFrame(source, axes, frameMesh, box, transform, true));
  ASSERT_EQ(frameMesh.points.size(), source.points.size());
  ASSERT_EQ(frameMesh.faces.size(), source.faces.size());
  for (std::size_t f = 0; f < source.faces.size(); ++f) {
    EXPECT_EQ(frameMesh.faces[f].a, source.faces[f].a);
    // Passing true swaps b and c, which reverses the winding of each face.
    EXPECT_EQ(frameMesh.faces[f].b, source.faces[f].c);
    EXPECT_EQ(frameMesh.faces[f].c, source.faces[f].b);
  }
  for (std::size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(transform[4 * r + 3], 0.0);
    // The transform leads from the frame back to the source. It is stored as three rows of four,
    // with the axes as columns and a zero offset in the fourth place.
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(transform[4 * r + k], axes[k][r]);
  }
  for (std::size_t i = 0; i < source.points.size(); ++i) {
    const Point3& q = frameMesh.points[i];
    const double back[3] = {
        transform[0] * q.x + transform[1] * q.y + transform[2] * q.z + transform[3],
        transform[4] * q.x + transform[5] * q.y + transform[6] * q.z + transform[7],
        transform[8] * q.x + transform[9] * q.y + transform[10] * q.z + transform[11]};
    // Rotating there and back rounds twice, hence the small tolerance.
    EXPECT_NEAR(back[0], source.points[i].x, 1e-12);
    EXPECT_NEAR(back[1], source.points[i].y, 1e-12);
    EXPECT_NEAR(back[2], source.points[i].z, 1e-12);
    for (int k = 0; k < 3; ++k) {
      const double v = k == 0 ? q.x : (k == 1 ? q.y : q.z);
      EXPECT_LE(box.min[k], v);
      EXPECT_GE(box.max[k], v);
    }
  }
  // The third axis is z itself, so these bounds are exact: the tetrahedron spans 0 to 3 and is
  // shifted up by 3.
  EXPECT_EQ(box.min[2], 3.0);
  EXPECT_EQ(box.max[2], 6.0);

  Mesh kept;
  ASSERT_TRUE(transformMeshToFrame(source, axes, kept, box, transform, false));
  EXPECT_EQ(kept.faces[1].b, source.faces[1].b);

  // Failures write nothing.
  Mesh untouched;
  untouched.points = {{7, 7, 7}};
  Box sentinel;
  sentinel.min[0] = 42;
  FrameTransform sentinelTransform = {};
  sentinelTransform[0] = 42;
  Mesh infinite = source;
  // The bad value sits in the last point, so a version that wrote points as it went would already
  // have spoiled the output.
  infinite.points.back().y = -std::numeric_limits<double>::infinity();
  const Mesh empty;
  // The cast gives both list entries the type const Mesh*; without it the list has mixed pointer
  // types and does not compile.
  for (const Mesh* input : {static_cast<const Mesh*>(&infinite), &empty}) {
    EXPECT_FALSE(transformMeshToFrame(*input, axes, untouched, sentinel, sentinelTransform, false));
    EXPECT_EQ(untouched.points.size(), 1u);
    EXPECT_EQ(sentinel.min[0], 42.0);
    EXPECT_EQ(sentinelTransform[0], 42.0);
  }
}

TEST(FramePreparationTest, CopyFrameAxes) {
  FaceFrame frame;
  // This cyclic permutation differs from its transpose, so a copy that swapped rows and columns
  // would fail.
  frame.rotation = {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}};
  FrameAxes axes = {};
  copyFrameAxes(axes, frame);
  EXPECT_EQ(axes, frame.rotation);
}

}  // namespace
}  // namespace veltis
