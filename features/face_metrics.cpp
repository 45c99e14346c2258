#include "features/face_metrics.h"

#include <cmath>
#include <utility>
#include <vector>

namespace veltis {

// The sign that Mesh::signedVolume gives, decided in double precision where that is certain.
//
// Per face the volume sums the term (p0 - R) . ((p1 - R) x (p2 - R)) + R . ((p1 - p0) x (p2 - p0))
// with R the first face's first corner. Take Q, per face, the same two expressions with every
// product of coordinates (or differences) by its absolute value, and u = 2^-53, the unit
// roundoff of double and no smaller than the extended type's. Each monomial of a term passes
// through at most nine roundings (three differences, the cross product's product and
// difference, the dot product's product and two sums, the sum of the two parts), so a term is
// off by at most 9u Q in either precision. The extended sum is compensated, off by at most
// (2u + O(n u^2)) times the sum of |terms|; the plain double sum of n terms by at most n u
// times it. So the two sums differ by less than (n + 22) u sum(Q), and the double sum's sign is
// the extended sum's when |double sum| is above twice that (the computed sum(Q) is within n u of
// its value). The threshold below adds 1e-8 sum(Q) to that, and asks for sums far from
// underflow and overflow; anything else goes to Mesh::signedVolume itself.
bool signedVolumeIsNegative(const Mesh& mesh) {
  const std::size_t pointCount = mesh.points.size();
  const std::vector<Point3>& points = mesh.points;
  bool haveReference = false;
  Point3 r;
  double sum = 0.0;
  double bound = 0.0;
  std::size_t terms = 0;
  for (const Face& face : mesh.faces) {
    if (face.a >= pointCount || face.b >= pointCount || face.c >= pointCount) continue;
    const Point3& p0 = points[face.a];
    const Point3& p1 = points[face.b];
    const Point3& p2 = points[face.c];
    if (!haveReference) {
      r = p0;
      haveReference = true;
    }
    const double a[3] = {p0.x - r.x, p0.y - r.y, p0.z - r.z};
    const double b[3] = {p1.x - r.x, p1.y - r.y, p1.z - r.z};
    const double c[3] = {p2.x - r.x, p2.y - r.y, p2.z - r.z};
    const double local = a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2]) +
                         a[2] * (b[0] * c[1] - b[1] * c[0]);
    const double localAbs = std::fabs(a[0]) * (std::fabs(b[1] * c[2]) + std::fabs(b[2] * c[1])) +
                            std::fabs(a[1]) * (std::fabs(b[2] * c[0]) + std::fabs(b[0] * c[2])) +
                            std::fabs(a[2]) * (std::fabs(b[0] * c[1]) + std::fabs(b[1] * c[0]));
    const double e[3] = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    const double f[3] = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
    const double offset = r.x * (e[1] * f[2] - e[2] * f[1]) + r.y * (e[2] * f[0] - e[0] * f[2]) +
                          r.z * (e[0] * f[1] - e[1] * f[0]);
    const double offsetAbs = std::fabs(r.x) * (std::fabs(e[1] * f[2]) + std::fabs(e[2] * f[1])) +
                             std::fabs(r.y) * (std::fabs(e[2] * f[0]) + std::fabs(e[0] * f[2])) +
                             std::fabs(r.z) * (std::fabs(e[0] * f[1]) + std::fabs(e[1] * f[0]));
    sum += local + offset;
    bound += localAbs + offsetAbs;
    ++terms;
  }
  const double n = static_cast<double>(terms);
  const double threshold = (1e-8 + 4.0 * (n + 40.0) * 0x1p-53) * bound;
  if (std::isfinite(bound) && bound > 1e-200 && bound < 1e300 && n < 1e12 &&
      std::fabs(sum) > threshold) {
    return sum < 0.0;
  }
  return mesh.signedVolume() < 0.0;
}

const StageOutcome& computeFaceMetrics(StageOutcome& outcome, const Mesh& mesh,
                                       const FaceMetricsOptions& options, FaceMetrics& metrics,
                                       FaceGeometryTable* faceTable) {
  outcome = StageOutcome{};
  metrics = FaceMetrics{};
  if (mesh.points.empty()) {
    outcome = {false, "no points"};
    return outcome;
  }
  if (mesh.faces.empty()) {
    outcome = {false, "no faces"};
    return outcome;
  }
  FaceGeometryTable table;
  if (!buildFaceGeometryTable(outcome, mesh.points, mesh.faces, table).ok) return outcome;

  // An inside-out mesh is measured as if its faces were reversed; only the local table changes.
  if (options.flipNegativeVolume && signedVolumeIsNegative(mesh)) {
    for (FaceGeometry& g : table) {
      for (double& c : g.unitNormal) c = -c;
    }
    metrics.orientationFlipped = true;
  }
  metrics.faceCount = mesh.faces.size();
  metrics.pointCount = mesh.points.size();

  double total = 0.0;
  for (const FaceGeometry& g : table) total += g.area;
  if (total <= 0.0) {
    outcome = {false, "total area is zero"};
    return outcome;
  }

  if (!findManufacturingAxes(outcome, table, options, metrics.axes, metrics.axisSource,
                             metrics.axisAlignDeg)
           .ok) {
    return outcome;
  }

  std::array<double, 6> facing = {};
  std::array<double, 3> wall = {};
  std::array<double, 3> other = {};
  if (!classifyAxisFaceAreas(outcome, table, metrics.axes, options.axisToleranceDeg, facing, wall,
                             other, metrics.normalHistogram,
                             options.keepAxisFaceClasses ? &metrics.axisFaceClasses : nullptr)
           .ok) {
    return outcome;
  }

  SurfaceFeatures features;
  if (!measureSurfaceFeatures(outcome, mesh.points, mesh.faces, table, metrics.axes, options,
                              features)
           .ok) {
    return outcome;
  }

  // Closure on the mm2 sums, before any rounding of the conversion.
  metrics.invariantsPassed = true;
  for (std::size_t k = 0; k < 3; ++k) {
    metrics.axisResidual[k] =
        std::fabs(facing[2 * k] + facing[2 * k + 1] + wall[k] + other[k] - total) / total;
    if (metrics.axisResidual[k] > options.closureTolerance) metrics.invariantsPassed = false;
  }
  metrics.planarResidual = std::fabs(features.planarArea + features.curvedArea - total) / total;
  if (metrics.planarResidual > options.closureTolerance) metrics.invariantsPassed = false;

  for (std::size_t i = 0; i < 6; ++i) metrics.axisFaceArea[i] = facing[i] * 0.01;
  for (std::size_t k = 0; k < 3; ++k) {
    metrics.wallFaceArea[k] = wall[k] * 0.01;
    metrics.freeformFaceArea[k] = other[k] * 0.01;
    for (double& bin : metrics.normalHistogram[k]) bin *= 0.01;
  }
  metrics.planarFaceArea = features.planarArea * 0.01;
  metrics.curvedFaceArea = features.curvedArea * 0.01;
  metrics.maxPlaneArea = features.largestPlaneArea * 0.01;
  metrics.totalArea = total * 0.01;

  metrics.minInnerRadius = features.minInnerRadius;
  metrics.innerRadiusUnderGateLen = features.innerRadiusUnderGateLen;
  metrics.axialInnerRadiusMin = features.axialInnerRadiusMin;
  metrics.axialInnerRadiusUnderGateLen = features.axialInnerRadiusUnderGateLen;
  metrics.axialInnerRadiusUnderGateCount = features.axialInnerRadiusUnderGateCount;
  metrics.axialFilletMaxDepthRatio = features.axialFilletMaxDepthRatio;
  metrics.axialFilletMaxDepthMm = features.axialFilletMaxDepthMm;
  metrics.axialFilletDeepCount = features.axialFilletDeepCount;
  metrics.axialCornerLenDia = features.axialCornerLenDia;
  metrics.axialCornerDeepLen = features.axialCornerDeepLen;
  metrics.axialCornerLenSharp = features.axialCornerLenSharp;
  metrics.axialCornerSharpCount = features.axialCornerSharpCount;
  metrics.featureEdges = std::move(features.featureEdges);
  metrics.axialFeatureRows = std::move(features.axialFeatureRows);
  metrics.axialCornerChains = std::move(features.axialCornerChains);
  metrics.axialFilletRows = std::move(features.axialFilletRows);
  metrics.planeCount = features.planeCount;
  metrics.openEdgeCount = features.openEdgeCount;
  metrics.nonManifoldEdgeCount = features.nonManifoldEdgeCount;
  metrics.closed = features.openEdgeCount == 0 && features.nonManifoldEdgeCount == 0;
  metrics.innerRadiusHistogram = features.innerRadiusHistogram;
  metrics.minOuterRadius = features.minOuterRadius;
  metrics.sharpConcaveLen = features.sharpConcaveLen;
  metrics.sharpConvexLen = features.sharpConvexLen;
  metrics.curvedFaces = std::move(features.curvedFaces);
  if (faceTable != nullptr) *faceTable = std::move(table);
  return outcome;
}

}  // namespace veltis
