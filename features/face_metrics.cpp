#include "features/face_metrics.h"

#include <cmath>
#include <utility>

namespace veltis {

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
  if (options.flipNegativeVolume && mesh.signedVolume() < 0.0) {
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
