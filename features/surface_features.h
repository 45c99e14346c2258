#pragma once
// Surface features of the face metrics: planar and curved area, planar regions, sharp concave and
// convex edge lengths, radius estimates of rounded edges, and the features that run along the
// tool axis (the third metric axis): fillet rows, sharp inner corner chains and their display
// segments. Lengths mm, areas mm2 unless a field says otherwise.

#include <array>
#include <cstdint>
#include <vector>

#include "features/manufacturing_axes.h"
#include "mesh/types/mesh_types.h"
#include "session/model/analysis_options.h"
#include "session/types/stage_outcome.h"
#include "topology/face_geometry_table.h"

namespace veltis {

// An undirected edge as its two vertex indices, the smaller first.
struct FeatureEdge {
  std::uint32_t lowVertex = 0;
  std::uint32_t highVertex = 0;
};

// A sharp concave edge along the tool axis between two wall faces.
struct AxialCornerEdge {
  std::uint32_t lowVertex = 0;
  std::uint32_t highVertex = 0;
  std::uint32_t face0 = 0;  // the first face of the edge in face order (low 32 bits)
  std::uint32_t face1 = 0;  // the second
};

struct AxialCornerChain {
  double length = 0.0;                 // mm, extent along the tool axis
  std::vector<AxialCornerEdge> edges;  // ascending by (lowVertex, highVertex, face0, face1)
  bool relieved = false;               // set by the inner-corner relief
};

struct AxialFilletRow {
  double length = 0.0;               // mm, covered axial length
  double diameter = 0.0;             // mm, twice the radius at which the run qualified
  double depth = 0.0;                // mm, open-side depth along the tool axis
  std::int32_t diameterClass = 0;    // 0 to 3 for the classes up to 0.2, 1, 2, 4 mm; 4 beyond
  bool deep = false;                 // depth / diameter reaches deepFilletRatio
  std::vector<std::uint32_t> faces;  // the fillet group's faces, ascending
  bool slotMarked = false;           // set by narrow slots, cleared by a thicknessGap reset
  bool relieved = false;             // set by the fillet relief
};

// A display segment of a corner chain or a fillet row.
struct AxialFeatureRow {
  std::array<double, 3> start = {0.0, 0.0, 0.0};  // mm, at the lower axial position
  std::array<double, 3> end = {0.0, 0.0, 0.0};    // mm, at the upper axial position
  // -1 corner chain, 0 to 4 fillet row class; later -2 relieved chain, -3 slot wall row.
  std::int32_t diameterClass = 0;
  double diameter = 0.0;  // mm, 0 for a chain
  double depth = 0.0;     // mm, 0 for a chain
  bool deep = false;
  std::int32_t cornerChainIndex = -1;  // into axialCornerChains, -1 for a fillet row
  std::int32_t filletRowIndex = -1;    // into axialFilletRows, -1 for a corner chain
};

// Every call starts from a fresh record: numbers 0, lists empty.
struct SurfaceFeatures {
  double planarArea = 0.0;               // mm2, faces without a smooth edge
  double curvedArea = 0.0;               // mm2, faces with a smooth edge
  double largestPlaneArea = 0.0;         // mm2
  std::uint32_t planeCount = 0;          // planar regions above minPlaneAreaCm2
  double minInnerRadius = 0.0;           // mm, smallest concave smooth-edge estimate, 0 when none
  double minOuterRadius = 0.0;           // mm, smallest convex smooth-edge estimate, 0 when none
  double innerRadiusUnderGateLen = 0.0;  // mm
  double sharpConcaveLen = 0.0;          // mm
  double sharpConvexLen = 0.0;           // mm
  // mm of concave smooth edge per radius bin: below 0.5, then up to 1, 2, 3, 5, 8, 12, 20, 50,
  // and 50 or more.
  std::array<double, 10> innerRadiusHistogram = {};
  double axialInnerRadiusMin = 0.0;           // mm
  double axialInnerRadiusUnderGateLen = 0.0;  // mm
  std::uint32_t axialInnerRadiusUnderGateCount = 0;
  double axialFilletMaxDepthRatio = 0.0;
  std::int32_t axialFilletDeepCount = 0;
  double axialFilletMaxDepthMm = 0.0;
  std::array<double, 4> axialCornerLenDia = {};  // mm per diameter class 0.2, 1, 2, 4 mm
  double axialCornerDeepLen = 0.0;               // mm
  double axialCornerLenSharp = 0.0;              // mm
  std::int32_t axialCornerSharpCount = 0;
  std::vector<FeatureEdge> featureEdges;  // ascending by (lowVertex, highVertex)
  std::vector<AxialFeatureRow> axialFeatureRows;
  std::vector<AxialCornerChain> axialCornerChains;
  std::vector<AxialFilletRow> axialFilletRows;
  std::vector<std::uint8_t> curvedFaces;   // one per face, 1 when the face has a smooth edge
  std::uint64_t openEdgeCount = 0;         // edges of exactly one face
  std::uint64_t nonManifoldEdgeCount = 0;  // edges of three or more faces
};

// One undirected edge of the mesh: key (smaller << 32) | larger, the first two faces that use
// it in face order, and how many face sides use it.
struct EdgeUse {
  std::uint64_t key = 0;
  std::uint64_t face0 = 0;
  std::uint64_t face1 = 0;
  std::uint32_t useCount = 0;
};

// A non-planar edge of two faces that a later pass reads.
struct SurfaceEdge {
  std::uint64_t face0 = 0;
  std::uint64_t face1 = 0;
  double angleRad = 0.0;  // between the two face normals
  double length = 0.0;    // mm
  bool concave = false;   // the centroid of face1 lies strictly in front of face0's plane
  std::array<double, 3> direction = {0.0, 0.0, 0.0};  // unit, low to high vertex; 0 if length 0
  std::uint32_t lowVertex = 0;
  std::uint32_t highVertex = 0;
};

// A concave smooth edge along the tool axis between two wall faces, with its radius estimate.
struct FilletCandidate {
  std::uint64_t smoothEdge = 0;  // position in SurfacePassData::smoothEdges
  double radius = 0.0;           // mm
};

// The inputs and working data the passes share during one measureSurfaceFeatures call.
struct SurfacePassData {
  SurfacePassData(const std::vector<Point3>& meshPoints, const std::vector<Face>& meshFaces,
                  const FaceGeometryTable& table, const FaceMetricsOptions& passOptions)
      : points(meshPoints), faces(meshFaces), faceGeometry(table), options(passOptions) {}

  const std::vector<Point3>& points;
  const std::vector<Face>& faces;
  const FaceGeometryTable& faceGeometry;
  const FaceMetricsOptions& options;
  std::array<double, 3> toolAxis = {0.0, 0.0, 0.0};  // unit third axis, or zero
  double cosAxial = 0.0;                             // cos(axialToleranceDeg)
  double sinFacing = 0.0;                            // sin(facingToleranceDeg)
  std::vector<EdgeUse> edges;                        // ascending by key
  std::vector<SurfaceEdge> smoothEdges;              // in key order
  std::vector<SurfaceEdge> sharpCorners;  // sharp concave axial edges between walls, key order
  std::vector<FilletCandidate> filletCandidates;  // in smooth edge order
  std::uint64_t sharpEdgeCount = 0;               // sharp two-face edges, concave or convex
  std::uint64_t planarRegionCount = 0;
};

// Degrees between two unit normals, the dot product clamped to [-1, 1]; a zero normal (a face of
// no area) is at a right angle to everything.
double angleBetweenNormals(const std::array<double, 3>& first, const std::array<double, 3>& second);

// The face stands along the tool axis: |unit normal . tool axis| <= limit (limit = sin of the
// allowed angle from perpendicular).
bool isWallFace(const FaceGeometry& face, const std::array<double, 3>& toolAxis, double limit);

// The first pass on `data`'s mesh: resets `features`, checks the options and the table, builds
// the edge map, classifies every edge (open, non-manifold, planar, smooth, sharp concave or
// convex), sums planar and curved area and finds the planar regions. Failures ("face/triangle
// count mismatch", "cornerEndFacingDeg out of range (0, 90)", "planar/smooth tolerance out of
// range", "vertex index exceeds 32-bit range") leave `features` fresh. The faces' indices must lie
// below the point count, as the face table's build guarantees. Returns `outcome`.
const StageOutcome& measureEdgeClasses(StageOutcome& outcome, SurfacePassData& data,
                                       const MetricAxes& axes, SurfaceFeatures& features);

// All passes: edge classes, radius estimates, axial fillets, axial corner chains. Only the third
// of `axes` is read, as the tool axis. Same failures as measureEdgeClasses. Returns `outcome`.
const StageOutcome& measureSurfaceFeatures(StageOutcome& outcome, const std::vector<Point3>& points,
                                           const std::vector<Face>& faces,
                                           const FaceGeometryTable& faceGeometry,
                                           const MetricAxes& axes,
                                           const FaceMetricsOptions& options,
                                           SurfaceFeatures& features);

}  // namespace veltis
