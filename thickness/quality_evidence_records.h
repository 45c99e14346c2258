#pragma once
// The records behind the quality evidence of the thickness and gap readings: one thin reading
// (CandidateRayHit), one connected group of thin faces (CandidateComponentEvidence) and the
// evidence of one metric (MetricQualityEvidence), with the fixed limits they are built with.
// Lengths in mm, areas in mm2, angles in degrees; texts are byte strings.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace veltis {

// First hits up to this distance are handed to the thickness evidence.
inline constexpr double kThicknessCandidateLimit = 0.5;  // mm
// The same for gap.
inline constexpr double kGapCandidateLimit = 0.4;  // mm
// Thickness readings and counted gap readings strictly between 0 and this are thin or narrow.
inline constexpr double kThinNarrowLimit = 0.4;  // mm
// Hits nearer than max(scale x this, this) are the source face itself or its neighbours at the
// centroid, never a wall.
inline constexpr double kAbsoluteNoiseFloor = 1e-7;  // ratio of the scale, and mm
// Components of less area are removed.
inline constexpr double kMinimumComponentAreaFilter = 0.5;  // mm2
// A thickness component whose smallest value and smallest box extent both lie below it is removed.
inline constexpr double kObbFilterThreshold = 0.05;  // mm
// Two candidate faces on one edge whose normals are at least this far apart form a sharp edge.
inline constexpr double kSharpAdjacentAngleThresholdDeg = 45.0;
// A ray hit opposes its source face when the normal dot product is at most this.
inline constexpr double kRayHitNormalDotThreshold = -0.5;
// At most this many components are listed per metric.
inline constexpr std::uint64_t kComponentSummaryLimit = 2048;

// One measured face whose first usable hit lies within the metric's candidate limit.
struct CandidateRayHit {
  std::uint64_t sourceFace = 0;  // the measured face
  std::uint64_t slot = 0;        // its position in the metric's per-face lists
  double distance = 0.0;         // mm, the hit distance (the face's reading)
  std::uint64_t hitFace = 0;     // the face hit
  double normalDot = 0.0;        // unit normal of the source . unit normal of the hit face
  std::uint8_t sharesEdge = 0;   // 1 when more than one vertex index of the two faces is equal
};

// One connected component of candidate faces.
struct CandidateComponentEvidence {
  std::uint64_t componentId = 0;  // 0-based among all components of the metric, removed ones too
  std::string metricKind;         // "thickness" or "gap"
  std::string filterOutcome = "kept";
  std::string filterReason = "none";
  std::uint64_t faceCount = 0;
  double area = 0.0;  // mm2, summed member face areas
  double minValue = 0.0;
  double maxValue = 0.0;
  std::uint64_t sharpAdjacentEdgeCount = 0;  // sharp member pairs
  std::uint64_t sharpAdjacentFaceCount = 0;  // members in at least one sharp pair
  double sharpAdjacentFaceArea = 0.0;        // mm2
  double sharpAdjacentFaceRatio = 0.0;
  double sharpAdjacentFaceAreaRatio = 0.0;
  double surfaceReliefCandidateShallowObbDimension = 0.0;  // mm, thinnest box extent
  double surfaceReliefCandidateSpanObbDimension = 0.0;     // mm, largest box extent
  double surfaceReliefCandidateThinnessRatio = 0.0;
  bool hasObbDimensions = false;
  std::array<double, 3> obbDimensions = {0.0, 0.0, 0.0};  // mm, along the box axes
  bool hasSortedObbDimensions = false;
  std::array<double, 3> sortedObbDimensions = {0.0, 0.0, 0.0};  // mm, ascending
  std::uint64_t degenerateDimensionCount = 0;
  std::string geometryClass = "unknown";
  std::string geometryClassReason = "not_classified";
  double planeRmsDistance = 0.0;  // mm
  double planeMaxDistance = 0.0;  // mm
  double planarThicknessRatio = 0.0;
  std::array<double, 3> pcaEigenvalues = {0.0, 0.0, 0.0};  // mm2, ascending
  bool hasDefectAxis = false;
  std::string defectAxis;  // "obb_x", "obb_y" or "obb_z"
  std::uint32_t defectAxisIndex = 0xFFFFFFFFu;
  double defectAxisDimension = 0.0;                              // mm
  std::array<double, 2> defectFootprintDimensions = {0.0, 0.0};  // mm
  double defectFootprintArea = 0.0;                              // mm2
  double defectAxisConfidence = 0.0;
  std::string defectAxisSource;
  std::uint64_t rayHitSampleCount = 0;
  std::uint64_t rayHitPointCount = 0;
  std::uint64_t rayHitOpposingFaceCount = 0;
  std::uint64_t rayHitAdjacentFaceCount = 0;
  std::uint64_t rayHitNonOpposingFaceCount = 0;
  std::uint64_t rayHitLocalFeatureCount = 0;
  double rayHitOpposingFaceRatio = 0.0;
  double rayHitAdjacentFaceRatio = 0.0;
  double rayHitNonOpposingFaceRatio = 0.0;
  double rayHitLocalFeatureRatio = 0.0;
  double rayHitOpposingWallConfidence = 0.0;
  double rayHitAverageNormalDot = 0.0;
  double rayHitNormalDotThreshold = kRayHitNormalDotThreshold;
  std::string rayHitLocalFeatureSource = "face_normal_and_adjacency";
};

// The evidence of one metric.
struct MetricQualityEvidence {
  bool available = false;
  std::string unavailableReason = "metric not computed";  // empty when available
  std::uint64_t candidateFaceCount = 0;
  std::uint64_t componentCount = 0;  // removed components included
  std::uint64_t areaRemovedFaceCount = 0;
  std::uint64_t obbRemovedFaceCount = 0;
  double sharpAdjacentAngleThresholdDeg = kSharpAdjacentAngleThresholdDeg;
  std::uint64_t sharpAdjacentCandidateEdgeCount = 0;  // over the kept components
  std::uint64_t sharpAdjacentCandidateFaceCount = 0;
  double sharpAdjacentCandidateFaceArea = 0.0;  // mm2
  std::uint64_t survivingComponentCount = 0;    // kept components before the list is cut
  std::uint64_t componentSummaryCount = 0;      // entries in components
  std::uint64_t componentSummaryLimit = kComponentSummaryLimit;
  bool componentSummaryTruncated = false;
  std::uint64_t omittedComponentCount = 0;
  std::string componentSummaryCoverage = "exhaustive";  // or "bounded"
  std::vector<CandidateComponentEvidence> components;
};

}  // namespace veltis
