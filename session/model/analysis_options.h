#pragma once
// Every option of every analysis stage with its compiled-in default. The programs have no
// configuration: the run keeps one record at these defaults. Angles in degrees, lengths in mm.

#include <array>
#include <cstdint>

#include "session/model/stage_model.h"

namespace veltis {

// Face metrics, manufacturing axes and the surface-feature passes.
struct FaceMetricsOptions {
  double axisToleranceDeg = 0.5;      // a face faces an axis (or is a wall) within this angle
  double planarToleranceDeg = 0.5;    // neighbouring faces up to this dihedral form one plane
  double smoothToleranceDeg = 40;     // an edge above this dihedral angle is sharp
  double clusterAngleDeg = 1;         // normal quantisation and cluster merge angle
  double clusterMinAreaShare = 0.02;  // ratio; smallest area share of a cluster that can be an axis
  double axisAdoptMinDeg = 1;         // cluster axes replace the reference axes beyond this
  double minPlaneAreaCm2 = 0;         // cm2; planar regions with more area count as planes
  double innerRadiusGateMm = 2;       // inner radii below it count as under the gate
  double axialToleranceDeg = 9.65;    // an edge is axial within this angle of the tool axis
  double facingToleranceDeg = 10.25;  // facing test of the faces beside an axial edge
  double filletMinSpanDeg = 22;       // smallest angular span of an axial corner or fillet
  double filletMinLengthMm = 1;       // shortest counted axial corner or fillet
  double holeWrapDeg = 300;           // wrap angle from which an axial concave region is a hole
  double holeMinDiameterMm = 1;       // smallest diameter of such a hole
  double deepFilletRatio = 5;         // ratio; depth to diameter from which a fillet is deep
  double faceSizeRatio = 3;           // ratio; projected size ratio beside an axial edge
  double cornerEndFacingDeg = 80;     // end-facing angle of inner corners and narrow slots
  bool keepAxisFaceClasses = false;   // keep the per-face axis classes
  double closureTolerance = 0.001;    // ratio; largest relative residual of the area closure
  bool flipNegativeVolume = true;     // negate the normals when the signed volume is negative
  // One unit axis per row.
  std::array<std::array<double, 3>, 3> referenceAxes = {
      {{{1.0, 0.0, 0.0}}, {{0.0, 1.0, 0.0}}, {{0.0, 0.0, 1.0}}}};
  bool referenceAxesAreObb = false;  // the reference axes come from an oriented box
};

// Inner corners and their relief.
struct InnerCornerOptions {
  double edgeAxisToleranceDeg = 1;  // a corner edge lies within this angle of a frame axis
  double chainAngleDeg = 5;         // angle tolerance when corner edges are chained
  double maxOpeningDeg = 135;       // largest opening angle of a corner edge
  double minChainLengthMm = 1;      // shorter chains are dropped
  double probeTiltDeg = 1;          // tilt of the probe directions
  double probeOffsetMm = 0.01;      // offset of a probe point from the corner edge
  double toolDiameterMm = 6;        // tool diameter of the relief probe
  double probeStandoffMm = 2;       // extra offset of the relief probe
  double relieveTiltDeg = 0.25;     // probe angle of the relief probe
};

struct SharpEdgeOptions {
  double maxCornerAngleDeg = 30;    // largest angle between the two faces of a sharp edge
  double minCornerAngleDeg = 1;     // smallest such angle
  double minChainLengthMm = 5;      // shortest kept chain
  std::uint32_t minChainEdges = 2;  // fewest edges of a kept chain
  double minEdgeLengthMm = 0;       // shortest edge considered
};

// Wall thickness, gap and the sheet decision of the dominant wall.
struct ThicknessGapOptions {
  double scalarOpposedMinDeg = 155;  // smallest normal-to-hit-normal angle of an opposite wall
  double scalarMeshNoiseRelativeFloor = 1e-6;  // ratio of the model scale; nearer hits are noise
  double scalarMinimumPatchAreaMm2 = 8;        // mm2; area the faces below a minimum must reach
  std::uint64_t sampleLimit = 0;               // most sampled faces, 0 = every face
  bool denseFaceOutput = true;                 // per-face arrays hold one entry per face
  bool thicknessEnabled = true;
  bool gapEnabled = true;
  double sheetMinWallAreaRatio = 0.5;      // ratio; smallest wall area ratio of a sheet
  double wallWindowTolerance = 0.1;        // ratio; relative tolerance of the dominant wall window
  double sheetMinPlateAspect = 5;          // ratio; smallest plate aspect of a sheet
  double sheetMinWallConsistency = 0.985;  // ratio; smallest wall consistency of a sheet
  double wallTailFactor = 3;               // samples above this multiple of the wall form the tail
  double sheetMinThicknessMm = 0.5;        // smallest dominant thickness of a sheet
  double sheetMaxThicknessMm = 5;          // largest dominant thickness of a sheet
  double sheetMinAxisAlignedRatio = 0.3;   // ratio; smallest axis-aligned area ratio of a sheet
};

// The directional volumes of the session.
struct DirectionalVolumeOptions {
  double cellSize = 0;  // mm; column cell size, 0 = automatic
  bool trimColumnsToBox =
      false;                   // empty column lengths count from the box bound, not the grid edge
  bool columnVolumes = true;   // run the column passes
  bool processVolumes = true;  // run the process pass
  bool undercutVolume = true;  // run the undercut pass
  bool undercutVoxels = true;  // keep a sample of the undercut voxels
  std::uint32_t voxelSampleLimit = 120000;  // most kept undercut voxels, 0 = every one
  std::uint32_t maxCellsPerAxis = 400;  // cell size >= largest extent / this, rounded to 0.01 mm
};

struct AnalysisOptions {
  FaceMetricsOptions faceMetrics;
  InnerCornerOptions innerCorners;
  SharpEdgeOptions sharpEdges;
  ThicknessGapOptions thicknessGap;
  DirectionalVolumeOptions directionalVolumes;
  // In StageId order; a disabled stage is marked skipped by prepare and never runs.
  std::array<bool, kStageCount> stageEnabled = {true, true, true, true, true};
};

// True when the options may be used: the rule-checked doubles finite and not negative, the ratios
// and angles within their ranges, the grid limits in range and the reference axes finite.
bool validateAnalysisOptions(const AnalysisOptions& options);

}  // namespace veltis
