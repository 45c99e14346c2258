#pragma once
// The three metric axes of the face metrics: the reference axes of the options, replaced by the
// mesh's own dominant face directions when the normal clusters show a clear frame.

#include <array>
#include <cstdint>
#include <string>

#include "session/model/analysis_options.h"
#include "session/types/stage_outcome.h"
#include "topology/face_geometry_table.h"

namespace veltis {

// Three unit vectors, axis 0 to 2, one per row.
using MetricAxes = std::array<std::array<double, 3>, 3>;

// An area-weighted direction cluster of face normals.
struct NormalCluster {
  std::array<double, 3> sum = {0.0, 0.0, 0.0};  // area-weighted normal sum
  double area = 0.0;                            // mm2
  std::uint64_t key = 0;  // normal key of the cluster that started it: breaks ties of equal area
};

// The quantised direction of a unit normal: (kx + 4096) << 42 | (ky + 4096) << 21 | (kz + 4096)
// with k the nearest integers of n / quantum (halves away from zero). The quantum is
// sin(clusterAngleDeg), but never below 1/4096: a smaller one (or a zero one) would push
// k + 4096 out of its 21-bit field, or below zero, and let distant normals share a key.
std::uint64_t normalClusterKey(const std::array<double, 3>& unitNormal, double clusterAngleDeg);

// The quantum of normalClusterKey, and the key from it: normalClusterKey(n, angle) is
// normalClusterKeyOfQuantum(n, normalClusterQuantum(angle)), so a loop works the quantum out once.
double normalClusterQuantum(double clusterAngleDeg);
// The nearest integer, halves away from zero (pmath::llround), the same in every build.
std::int64_t roundHalfAwayFromZero(double x);
std::uint64_t normalClusterKeyOfQuantum(const std::array<double, 3>& unitNormal, double quantum);

// What one search saw, for benchmarks and tests.
struct ManufacturingAxesCounts {
  std::uint64_t clusterCount = 0;        // distinct normal keys
  std::uint64_t mergedClusterCount = 0;  // clusters left after merging the largest 64
};

// Writes the start values first (the reference axes, "obb" or "world", angle 0), which stay after
// every failure: "referenceAxes is not an orthonormal frame", "no triangles to cluster", "total
// area is zero". On success `axes` are the reference axes or, when the cluster frame differs from
// them by more than `axisAdoptMinDeg`, the matched cluster axes with source "normalCluster";
// `axisAlignDeg` is that largest difference in degrees either way. Returns `outcome`.
const StageOutcome& findManufacturingAxes(StageOutcome& outcome,
                                          const FaceGeometryTable& faceGeometry,
                                          const FaceMetricsOptions& options, MetricAxes& axes,
                                          std::string& axisSource, double& axisAlignDeg,
                                          ManufacturingAxesCounts* counts = nullptr);

}  // namespace veltis
