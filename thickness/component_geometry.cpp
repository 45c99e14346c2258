/*
 * Measures a component of ray hits by the mesh faces they start from. fitComponentObb runs a
 * principal component analysis on the corners of those faces and returns a box with its axes,
 * extents and plane distances. The other two functions read that box and write into the evidence
 * record: one classifies the shape by its extents, the other picks the box axis that the face
 * normals follow best. Both need the fit to come first, and determineDefectAxis also needs the
 * component's area filled in beforehand.
 */
#include "thickness/component_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "mesh/types/portable_math.h"
#include "mesh/types/vec3.h"

namespace veltis {
namespace {

using Matrix3 = std::array<std::array<double, 3>, 3>;

constexpr int kMaxJacobiRotations = 24;
constexpr double kJacobiOffDiagonalStop = 1e-15;

// Cyclic Jacobi on a symmetric 3 x 3 matrix, always rotating away the largest off-diagonal
// entry; converges in a handful of rotations, the fixed limit bounds the rest.
void jacobiEigen(Matrix3& a, Matrix3& v) {
  // The rotations gather in v, starting from the identity, so its columns end as the eigenvectors
  // while the diagonal of a ends as the eigenvalues, in no particular order.
  v = {{{{1.0, 0.0, 0.0}}, {{0.0, 1.0, 0.0}}, {{0.0, 0.0, 1.0}}}};
  for (int iteration = 0; iteration < kMaxJacobiRotations; ++iteration) {
    std::size_t p = 0;
    std::size_t q = 1;
    double largest = std::fabs(a[0][1]);
    if (std::fabs(a[0][2]) > largest) {
      q = 2;
      largest = std::fabs(a[0][2]);
    }
    if (std::fabs(a[1][2]) > largest) {
      p = 1;
      q = 2;
      largest = std::fabs(a[1][2]);
    }
    // The threshold is absolute, not scaled to the matrix, so large entries may stay above it
    // until the rotation limit ends the loop.
    if (largest <= kJacobiOffDiagonalStop) break;
    // This angle brings a[p][q] to zero. With both diagonal entries 2 and a[p][q] = 1, theta is pi
    // / 4 and the diagonal becomes 1 and 3. Using atan2 avoids a division by the difference of the
    // diagonals, which is 0 here.
    const double theta = 0.5 * pmath::atan2(2.0 * a[p][q], a[q][q] - a[p][p]);
    const double c = pmath::cos(theta);
    const double s = pmath::sin(theta);
    // Columns first, then rows: both passes together apply the rotation from both sides and keep
    // the matrix symmetric. Each pair is read before either entry is overwritten.
    for (std::size_t k = 0; k < 3; ++k) {
      const double akp = a[k][p];
      const double akq = a[k][q];
      a[k][p] = c * akp - s * akq;
      a[k][q] = s * akp + c * akq;
    }
    for (std::size_t k = 0; k < 3; ++k) {
      const double apk = a[p][k];
      const double aqk = a[q][k];
      a[p][k] = c * apk - s * aqk;
      a[q][k] = s * apk + c * aqk;
    }
    for (std::size_t k = 0; k < 3; ++k) {
      const double vkp = v[k][p];
      const double vkq = v[k][q];
      v[k][p] = c * vkp - s * vkq;
      v[k][q] = s * vkp + c * vkq;
    }
  }
}

std::array<double, 3> pointArray(const Point3& p) { return {p.x, p.y, p.z}; }

}  // namespace

ComponentObb fitComponentObb(const std::vector<CandidateRayHit>& candidates,
                             const std::vector<std::uint64_t>& members,
                             const std::vector<Point3>& points, const std::vector<Face>& faces) {
  ComponentObb obb;
  std::vector<std::array<double, 3>> cloud;
  cloud.reserve(members.size() * 3);
  for (const std::uint64_t member : members) {
    // Corners are not deduplicated, so a vertex shared by several faces, or a face hit by several
    // members, weighs more in the mean and the covariance.
    const Face& face = faces[candidates[member].sourceFace];
    cloud.push_back(pointArray(points[face.a]));
    cloud.push_back(pointArray(points[face.b]));
    cloud.push_back(pointArray(points[face.c]));
  }
  // Each member adds three corners, so this is reached only without members; the box then stays
  // unfitted, which the functions below test.
  if (cloud.size() < 3) return obb;

  const double r = 1.0 / static_cast<double>(cloud.size());
  std::array<double, 3> mean = {0.0, 0.0, 0.0};
  for (const auto& p : cloud) {
    for (std::size_t k = 0; k < 3; ++k) mean[k] += p[k];
  }
  for (std::size_t k = 0; k < 3; ++k) mean[k] *= r;

  Matrix3 covariance = {};
  for (const auto& p : cloud) {
    const std::array<double, 3> d = {p[0] - mean[0], p[1] - mean[1], p[2] - mean[2]};
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t j = 0; j < 3; ++j) covariance[i][j] += d[i] * d[j];
    }
  }
  for (auto& row : covariance) {
    for (double& entry : row) entry *= r;
  }

  Matrix3 vectors;
  jacobiEigen(covariance, vectors);

  struct EigenPair {
    double value;
    std::array<double, 3> vector;
  };
  std::array<EigenPair, 3> pairs;
  for (std::size_t i = 0; i < 3; ++i) {
    const double diagonal = covariance[i][i];
    // Rounding can leave a flat cloud with a slightly negative eigenvalue, which is raised to 0.
    pairs[i].value = diagonal > 0.0 ? diagonal : 0.0;  // also 0 for NaN
    std::array<double, 3> column = {vectors[0][i], vectors[1][i], vectors[2][i]};
    const double length = std::sqrt(dot(column, column));
    if (length > 0.0) {
      for (double& c : column) c /= length;
    } else {
      column = {0.0, 0.0, 0.0};
    }
    pairs[i].vector = column;
  }
  // Equal eigenvalues keep their index order.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const EigenPair& a, const EigenPair& b) { return a.value < b.value; });
  // The two arrays run in opposite orders: eigenvalues ascend, while axes start with the widest
  // spread. For eigenvalues 0, 4, 9, axes[0] belongs to 9 and axes[2], the normal of the best-fit
  // plane, to 0.
  for (std::size_t i = 0; i < 3; ++i) {
    obb.eigenvalues[i] = pairs[i].value;
    obb.axes[i] = pairs[2 - i].vector;
  }

  std::array<double, 3> lo;
  std::array<double, 3> hi;
  lo.fill(std::numeric_limits<double>::infinity());
  hi.fill(-std::numeric_limits<double>::infinity());
  double maxPlane = 0.0;
  double sumPlaneSquares = 0.0;
  for (const auto& p : cloud) {
    const std::array<double, 3> d = {p[0] - mean[0], p[1] - mean[1], p[2] - mean[2]};
    for (std::size_t k = 0; k < 3; ++k) {
      // Offsets are taken from the mean, not the box centre. Offsets -1, -1, -1, 3 along axes[2]
      // give a dimension of 4, a maximum plane distance of 3 and an RMS of sqrt(12 / 4), about
      // 1.73.
      const double o = dot(obb.axes[k], d);
      lo[k] = std::min(lo[k], o);
      hi[k] = std::max(hi[k], o);
      if (k == 2) {
        maxPlane = std::max(maxPlane, std::fabs(o));
        sumPlaneSquares += o * o;
      }
    }
  }
  for (std::size_t k = 0; k < 3; ++k) obb.dimensions[k] = hi[k] - lo[k];
  obb.planeMaxDistance = maxPlane;
  obb.planeRmsDistance = std::sqrt(sumPlaneSquares * r);
  obb.fitted = true;
  return obb;
}

void describeComponentShape(const ComponentObb& obb, CandidateComponentEvidence& component) {
  if (!obb.fitted) {
    component.geometryClassReason = "missing_obb_or_point_cloud";
    return;
  }
  component.hasObbDimensions = true;
  component.obbDimensions = obb.dimensions;
  component.hasSortedObbDimensions = true;
  component.sortedObbDimensions = obb.dimensions;
  // Sorting the copy puts the thinnest extent first and the span last; obbDimensions keeps the
  // order of the axes.
  std::sort(component.sortedObbDimensions.begin(), component.sortedObbDimensions.end());
  const double span = component.sortedObbDimensions[2];
  // The tolerance grows with the span above 100 and rests on the 1e-6 floor below it: a span of
  // 1000 gives 1e-5.
  const double eps = std::max(1e-8 * span, 1e-6);
  std::uint64_t degenerate = 0;
  for (const double d : component.sortedObbDimensions) {
    if (d <= eps) ++degenerate;
  }
  component.degenerateDimensionCount = degenerate;
  component.planeRmsDistance = obb.planeRmsDistance;
  component.planeMaxDistance = obb.planeMaxDistance;
  component.pcaEigenvalues = obb.eigenvalues;
  component.planarThicknessRatio = span > 0.0 ? obb.planeMaxDistance / span : 0.0;

  // Looser than eps: a span of 40 allows 4e-5 from the plane, against 1e-6 for a vanishing extent.
  const double epsPlane = std::max(1e-6 * span, 1e-5);
  // The order matters: points on a line or in one spot also lie close to a plane, so the planar
  // test must come after these two.
  if (span <= eps || degenerate == 3) {
    component.geometryClass = "point_like";
    component.geometryClassReason = "all_dimensions_epsilon_small";
  } else if (degenerate == 2) {
    component.geometryClass = "line_like";
    component.geometryClassReason = "two_dimensions_epsilon_small";
  } else if (obb.planeMaxDistance <= epsPlane && obb.planeRmsDistance <= epsPlane) {
    component.geometryClass = "planar_surface";
    component.geometryClassReason = "pca_plane_distance_within_epsilon";
  } else {
    component.geometryClass = "non_planar_surface";
    component.geometryClassReason = "pca_plane_distance_exceeds_epsilon";
  }

  component.surfaceReliefCandidateShallowObbDimension = component.sortedObbDimensions[0];
  component.surfaceReliefCandidateSpanObbDimension = span;
  // This ratio uses the full thinnest extent, 0.8 / 40 = 0.02 for instance, whereas
  // planarThicknessRatio uses the largest distance from the mean plane.
  component.surfaceReliefCandidateThinnessRatio =
      span > 0.0 ? component.sortedObbDimensions[0] / span : 0.0;
}

void determineDefectAxis(const ComponentObb& obb, const std::vector<CandidateRayHit>& candidates,
                         const std::vector<std::uint64_t>& members,
                         const FaceGeometryTable& faceTable,
                         CandidateComponentEvidence& component) {
  if (!obb.fitted) return;
  std::array<double, 3> alignment = {0.0, 0.0, 0.0};
  for (const std::uint64_t member : members) {
    const FaceGeometry& face = faceTable[candidates[member].sourceFace];
    for (std::size_t k = 0; k < 3; ++k) {
      // The absolute value lets opposite walls add up instead of cancelling, and the area keeps
      // many tiny faces from outvoting a large one.
      alignment[k] += std::fabs(dot(obb.axes[k], face.unitNormal)) * face.area;
    }
  }
  // Strict comparisons give a tie to the lower axis index, the one with the wider spread.
  std::size_t axis = alignment[1] > alignment[0] ? 1 : 0;
  if (alignment[2] > alignment[axis]) axis = 2;
  // The negated comparisons also turn away NaN, which a plain <= or < test would let through.
  if (!(component.area > 0.0) || !(obb.dimensions[axis] >= 0.0)) return;

  // The two remaining axes in ascending order: axis 1 leaves 0 and 2.
  const std::size_t first = axis == 0 ? 1 : 0;
  const std::size_t second = axis == 2 ? 1 : 2;
  const double f0 = obb.dimensions[first];
  const double f1 = obb.dimensions[second];
  const double footprint = f0 * f1;
  // A zero extent across the axis, or a product that overflows to infinity, leaves the component
  // without a defect axis and its fields untouched.
  if (!(f0 > 0.0) || !(f1 > 0.0) || !(footprint > 0.0) ||
      !(footprint <= std::numeric_limits<double>::max())) {
    return;
  }
  static const char* const kAxisNames[3] = {"obb_x", "obb_y", "obb_z"};
  component.hasDefectAxis = true;
  component.defectAxisIndex = static_cast<std::uint32_t>(axis);
  component.defectAxis = kAxisNames[axis];
  component.defectAxisDimension = obb.dimensions[axis];
  component.defectFootprintDimensions = {f0, f1};
  component.defectFootprintArea = footprint;
  // An area-weighted mean of |cos| if component.area is the sum of the members' face areas: area 3
  // along the axis and 1 across it give 3 / 4 = 0.75.
  component.defectAxisConfidence = alignment[axis] / component.area;
  component.defectAxisSource = "face_normal_obb_alignment";
}

}  // namespace veltis
