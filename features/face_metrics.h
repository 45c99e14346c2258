#pragma once
// Whole-mesh surface figures read by the manifest, the face orientation document and later
// stages. Areas cm2, lengths mm, angles degrees, unless a field says otherwise.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "features/axis_face_classes.h"
#include "features/manufacturing_axes.h"
#include "features/surface_features.h"
#include "mesh/types/mesh_types.h"
#include "session/model/analysis_options.h"
#include "session/types/stage_outcome.h"
#include "topology/face_geometry_table.h"

namespace veltis {

// A face recognised as a slot wall, with its width class 0 to 3.
struct SlotFace {
  std::uint32_t face = 0;
  std::uint8_t widthClass = 0;
};

// A fresh record holds the defaults every computeFaceMetrics starts from.
struct FaceMetrics {
  std::array<double, 6> axisFaceArea = {};  // facing +axis0, -axis0, +axis1, -axis1, +2, -2
  std::array<double, 3> wallFaceArea = {};
  std::array<double, 3> freeformFaceArea = {};  // neither facing nor wall, per axis
  double planarFaceArea = 0.0;
  double curvedFaceArea = 0.0;
  double minInnerRadius = 0.0;                // mm, 0 when none
  double innerRadiusUnderGateLen = 0.0;       // mm
  double axialInnerRadiusMin = 0.0;           // mm, 0 when none
  double axialInnerRadiusUnderGateLen = 0.0;  // mm
  std::uint32_t axialInnerRadiusUnderGateCount = 0;
  double axialFilletMaxDepthRatio = 0.0;
  double axialFilletMaxDepthMm = 0.0;
  std::int32_t axialFilletDeepCount = 0;
  std::array<double, 4> axialCornerLenDia = {};  // mm per diameter class
  double axialCornerDeepLen = 0.0;               // mm
  double axialCornerLenSharp = 0.0;              // mm
  std::int32_t axialCornerSharpCount = 0;
  std::vector<FeatureEdge> featureEdges;  // ascending
  std::vector<AxialFeatureRow> axialFeatureRows;
  std::vector<AxialCornerChain> axialCornerChains;
  double relievedCornerLen = 0.0;  // mm, written by the corner relief
  std::int32_t relievedCornerCount = 0;
  std::vector<AxialFilletRow> axialFilletRows;
  std::array<double, 4> slotWallAreaDia = {};  // written by narrow slots
  std::array<double, 4> slotMaxDepthDia = {};  // mm
  std::uint32_t slotFilletCount = 0;
  double slotUnmeasuredArea = 0.0;
  bool slotsComputed = false;
  std::vector<SlotFace> slotFaces;
  double maxPlaneArea = 0.0;
  std::uint32_t planeCount = 0;
  std::string axisSource = "obb";  // "obb", "world", "normalCluster" or "source_face_normal"
  double axisAlignDeg = 0.0;
  double totalArea = 0.0;
  std::uint64_t faceCount = 0;
  std::uint64_t pointCount = 0;
  std::uint64_t openEdgeCount = 0;
  std::uint64_t nonManifoldEdgeCount = 0;
  bool closed = false;
  bool orientationFlipped = false;
  MetricAxes axes = {{{{1.0, 0.0, 0.0}}, {{0.0, 1.0, 0.0}}, {{0.0, 0.0, 1.0}}}};
  AxisAngleHistogram normalHistogram = {};           // cm2 per axis and angle bin
  std::array<double, 10> innerRadiusHistogram = {};  // mm of edge per radius bin
  double minOuterRadius = 0.0;                       // mm, 0 when none
  double sharpConcaveLen = 0.0;                      // mm
  double sharpConvexLen = 0.0;                       // mm
  std::vector<std::uint8_t> axisFaceClasses;         // 3 AxisFaceClass per face when kept
  std::vector<std::uint8_t> curvedFaces;             // one per face
  std::array<double, 3> axisResidual = {};           // ratio per axis
  double planarResidual = 0.0;                       // ratio
  bool invariantsPassed = true;
};

// Mesh::signedVolume() < 0.0, for the same mesh, mostly without the extended-precision sum.
bool signedVolumeIsNegative(const Mesh& mesh);

// Fills `metrics` from the mesh: resets it, builds a face table (normals negated when
// `flipNegativeVolume` is set and the signed volume is negative), finds the axes, classifies the
// faces per axis, measures the surface features, checks the area closure and converts the areas
// to cm2. Failures: "no points", "no faces", the face table's message, "total area is zero", or
// the message of the axes, the axis classes or the surface features; the record then holds the
// defaults overwritten by the steps that completed and must not be read. On success a non-null
// `faceTable` receives the face table the metrics were measured on (normals negated when the
// orientation was flipped); on failure it is left as it was. Returns `outcome`.
const StageOutcome& computeFaceMetrics(StageOutcome& outcome, const Mesh& mesh,
                                       const FaceMetricsOptions& options, FaceMetrics& metrics,
                                       FaceGeometryTable* faceTable = nullptr);

}  // namespace veltis
