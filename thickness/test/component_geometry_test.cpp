/*
 * Checks the box fit, the shape class and the defect axis of a component of candidate faces on
 * small hand-made meshes. Each test fills an EvidenceInput with points and faces and calls finish
 * with one reading per face before it uses the candidates and the face table. Most tests then go
 * through describe, which runs the fit and the two steps that read the box on one record. The
 * others call the steps directly, to pass an empty member list, an altered box or to look at the
 * fit alone.
 */
#include "thickness/component_geometry.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "thickness/metric_quality_evidence.h"
#include "thickness/test/evidence_fixture.h"

namespace veltis {
namespace {

using testing::EvidenceInput;

// The result holds positions in in.candidates, not face numbers; a face is reached through the
// sourceFace of the candidate.
std::vector<std::uint64_t> allMembers(const EvidenceInput& in) {
  std::vector<std::uint64_t> members;
  for (std::uint64_t k = 0; k < in.candidates.size(); ++k) members.push_back(k);
  return members;
}

// The box is fitted first because both later steps take it, and the area is summed into the record
// before they run. The box is copied to out only when the caller passes a pointer.
CandidateComponentEvidence describe(const EvidenceInput& in, ComponentObb* out = nullptr) {
  const std::vector<std::uint64_t> members = allMembers(in);
  const ComponentObb obb = fitComponentObb(in.candidates, members, in.mesh.points, in.mesh.faces);
  CandidateComponentEvidence component;
  for (const std::uint64_t m : members)
    component.area += in.table[in.candidates[m].sourceFace].area;
  describeComponentShape(obb, component);
  determineDefectAxis(obb, in.candidates, members, in.table, component);
  if (out != nullptr) *out = obb;
  return component;
}

TEST(ComponentGeometryTest, OneTriangleIsAPlanarSurfaceAlongItsNormal) {
  EvidenceInput in;
  in.addTriangle({0, 0, 5}, {3, 0, 5}, {0, 3, 5});
  in.finish({0.2});
  ComponentObb obb;
  const CandidateComponentEvidence c = describe(in, &obb);
  ASSERT_TRUE(obb.fitted);
  // The three corners share z = 5, so the variance along z is zero and comes first in the
  // ascending eigenvalues. The box axes run the other way, from largest to smallest variance, so
  // the same direction is axes[2].
  EXPECT_NEAR(obb.eigenvalues[0], 0.0, 1e-12);
  // The sign of a box axis is not part of the expectation, hence the absolute value.
  EXPECT_NEAR(std::fabs(obb.axes[2][2]), 1.0, 1e-12);
  EXPECT_TRUE(c.hasObbDimensions);
  EXPECT_TRUE(c.hasSortedObbDimensions);
  EXPECT_EQ(c.degenerateDimensionCount, 1u);
  EXPECT_EQ(c.geometryClass, "planar_surface");
  EXPECT_EQ(c.geometryClassReason, "pca_plane_distance_within_epsilon");
  EXPECT_NEAR(c.planeMaxDistance, 0.0, 1e-12);
  EXPECT_TRUE(c.hasDefectAxis);
  EXPECT_EQ(c.defectAxis, "obb_z");
  EXPECT_EQ(c.defectAxisIndex, 2u);
  EXPECT_NEAR(c.defectAxisConfidence, 1.0, 1e-12);
  EXPECT_EQ(c.defectAxisSource, "face_normal_obb_alignment");
  // With axis 2 as the defect axis, the footprint is made of the extents along axes 0 and 1, in
  // that order.
  EXPECT_EQ(c.defectFootprintDimensions[0], c.obbDimensions[0]);
  EXPECT_EQ(c.defectFootprintDimensions[1], c.obbDimensions[1]);
  EXPECT_DOUBLE_EQ(c.defectFootprintArea, c.obbDimensions[0] * c.obbDimensions[1]);
  EXPECT_EQ(c.surfaceReliefCandidateShallowObbDimension, c.sortedObbDimensions[0]);
  EXPECT_EQ(c.surfaceReliefCandidateSpanObbDimension, c.sortedObbDimensions[2]);
}

// A diamond 10 long and 1 wide, fanned around its centre so the corner cloud is symmetric: the
// box's first axis is its length, the last eigenvalue the variance along it.
TEST(ComponentGeometryTest, LongStripOrdersAxesAndEigenvalues) {
  EvidenceInput in;
  // Each face adds its own three corners to the cloud, so the centre counts four times and each
  // tip twice, which keeps the mean at the origin.
  in.mesh.points = {{0, 0, 0}, {5, 0, 0}, {0, 0.5, 0}, {-5, 0, 0}, {0, -0.5, 0}};
  in.mesh.faces = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}};
  in.finish({0.1, 0.1, 0.1, 0.1});
  ComponentObb obb;
  const CandidateComponentEvidence c = describe(in, &obb);
  EXPECT_EQ(c.obbDimensions[0], 10.0);
  EXPECT_EQ(c.obbDimensions[1], 1.0);
  EXPECT_EQ(c.obbDimensions[2], 0.0);
  EXPECT_EQ(c.sortedObbDimensions, (std::array<double, 3>{0, 1, 10}));
  EXPECT_EQ(std::fabs(obb.axes[0][0]), 1.0);
  // Twelve corners: x = +-5 twice each, 0 eight times.
  EXPECT_DOUBLE_EQ(c.pcaEigenvalues[2], 100.0 / 12.0);
  // y = +-0.5 twice each: 4 x 0.25 = 1 over twelve corners.
  EXPECT_DOUBLE_EQ(c.pcaEigenvalues[1], 1.0 / 12.0);
  EXPECT_EQ(c.pcaEigenvalues[0], 0.0);
  EXPECT_EQ(c.geometryClass, "planar_surface");
  EXPECT_EQ(c.surfaceReliefCandidateThinnessRatio, 0.0);
  EXPECT_EQ(c.planarThicknessRatio, 0.0);
  EXPECT_EQ(c.defectAxis, "obb_z");
  // The footprint is the box rectangle, 10 x 1, not the diamond's own area of 5.
  EXPECT_EQ(c.defectFootprintArea, 10.0);
}

// The class follows from how many box extents are negligible: none with one corner lifted by 0.01,
// two for a triangle only 1e-9 high, three when the whole triangle measures about 1e-7.
TEST(ComponentGeometryTest, Classes) {
  struct Case {
    const char* name;
    std::vector<Point3> points;
    std::vector<Face> faces;
    const char* geometryClass;
    const char* reason;
    std::uint64_t degenerate;
  };
  const Case cases[] = {
      {"folded patch",
       {{0, 0, 0}, {2, 0, 0}, {2, 2, 0.01}, {0, 2, 0}},
       {{0, 1, 3}, {1, 2, 3}},
       "non_planar_surface",
       "pca_plane_distance_exceeds_epsilon",
       0},
      {"needle",
       {{0, 0, 0}, {2, 0, 0}, {1, 1e-9, 0}},
       {{0, 1, 2}},
       "line_like",
       "two_dimensions_epsilon_small",
       2},
      {"speck",
       {{0, 0, 0}, {1e-7, 0, 0}, {0, 1e-7, 0}},
       {{0, 1, 2}},
       "point_like",
       "all_dimensions_epsilon_small",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EvidenceInput in;
    in.mesh.points = c.points;
    in.mesh.faces = c.faces;
    // The reading count follows the row: two for the folded patch, one for the others.
    in.finish(std::vector<double>(c.faces.size(), 0.1));
    const CandidateComponentEvidence e = describe(in);
    EXPECT_EQ(e.geometryClass, c.geometryClass);
    EXPECT_EQ(e.geometryClassReason, c.reason);
    EXPECT_EQ(e.degenerateDimensionCount, c.degenerate);
  }
}

// Covers both ways to end without a defect axis: no box at all, and a box whose footprint has no
// area. The records are filled by hand, with 0.5 as the area of the unit right triangle.
TEST(ComponentGeometryTest, NoBoxAndNoFootprint) {
  EvidenceInput in;
  in.addTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  in.finish({0.1});
  // An empty member list gives an unfitted box, and the two later steps must accept it and leave
  // the record's flags false.
  const ComponentObb none = fitComponentObb(in.candidates, {}, in.mesh.points, in.mesh.faces);
  EXPECT_FALSE(none.fitted);
  CandidateComponentEvidence c;
  c.area = 0.5;
  describeComponentShape(none, c);
  determineDefectAxis(none, in.candidates, {0}, in.table, c);
  EXPECT_EQ(c.geometryClass, "unknown");
  EXPECT_EQ(c.geometryClassReason, "missing_obb_or_point_cloud");
  EXPECT_FALSE(c.hasObbDimensions);
  EXPECT_FALSE(c.hasDefectAxis);

  // A fitted box that is flat across the footprint: no defect axis.
  ComponentObb flat = fitComponentObb(in.candidates, {0}, in.mesh.points, in.mesh.faces);
  ASSERT_TRUE(flat.fitted);
  // Only the second extent is cleared while fitted stays true, so the missing axis can come only
  // from the footprint, not from a failed fit.
  flat.dimensions[1] = 0.0;
  CandidateComponentEvidence d;
  d.area = 0.5;
  determineDefectAxis(flat, in.candidates, {0}, in.table, d);
  EXPECT_FALSE(d.hasDefectAxis);
  // This is the field's initial value, which stands for no axis.
  EXPECT_EQ(d.defectAxisIndex, 0xFFFFFFFFu);
}

// Equal eigenvalues keep their index order: the lower diagonal index comes first ascending and
// so becomes the later axis.
TEST(ComponentGeometryTest, EqualEigenvaluesKeepIndexOrder) {
  // A fan of four faces around the origin to (1, 0), (0, 1), (-1, 0), (0, -1): the covariance is
  // diag(1/3, 1/3, 0) exactly, so no rotation runs.
  EvidenceInput in;
  in.mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
  in.mesh.faces = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}};
  in.finish({0.1, 0.1, 0.1, 0.1});
  const ComponentObb obb =
      fitComponentObb(in.candidates, allMembers(in), in.mesh.points, in.mesh.faces);
  ASSERT_TRUE(obb.fitted);
  EXPECT_EQ(obb.eigenvalues[0], 0.0);
  // Both variances add up the same four ones over twelve corners, so they are equal to the last
  // bit.
  EXPECT_EQ(obb.eigenvalues[1], obb.eigenvalues[2]);
  // x (index 0) sorts before y (index 1), so y is axis 0 and x axis 1.
  EXPECT_EQ(obb.axes[0], (std::array<double, 3>{0, 1, 0}));
  // The axes are plain unit vectors here, so they are compared with their signs.
  EXPECT_EQ(obb.axes[1], (std::array<double, 3>{1, 0, 0}));
  EXPECT_EQ(obb.axes[2], (std::array<double, 3>{0, 0, 1}));
}

}  // namespace
}  // namespace veltis
