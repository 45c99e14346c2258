/*
 * Builds the manufacturing record of a mesh in two layers. runManufacturingCalculation runs two
 * session stages, turns their results into a ManufacturingInput and hands it to
 * computeManufacturingMetrics, which validates everything and fills the record. Face metrics come
 * before the parts that read them: their orientation flag decides the normals used for the sharp
 * edges, and their areas feed the dominant wall. The parts are gathered in a local record that
 * replaces the caller's only once all of them have succeeded. Both entry points run inside
 * guardManufacturingWork, so an exception becomes a failed outcome and a fresh record.
 */
#include "session/manufacturing_metrics.h"

#include <cmath>
#include <exception>
#include <utility>

#include "mesh/types/vec3.h"
#include "topology/face_geometry_table.h"

namespace veltis {

namespace {

constexpr std::size_t kMaxManufacturingEntries = 3000000;
// Keeps squared cross products finite: coordinate differences reach 2e70, cross product components
// 8e140 and the sum of their squares about 2e282, below the double limit near 1.8e308.
constexpr double kMaxCoordinate = 1e70;
constexpr double kFrameTolerance = 1e-6;
// The surface goes back to mm2 by dividing by the cm2 of one mm2: the wall share is written with
// 17 digits, and a product by 100 differs from this quotient in the last bit for many areas.
constexpr double kCm2PerMm2 = 0.01;

const char* const kInvalidInput = "invalid manufacturing input, frame, or options";
const char* const kInvalidCorners = "invalid inner-corner success payload";
const char* const kInvalidSamples = "dominant-wall success requires valid samples";
const char* const kNoFaceMetrics = "dominant-wall requires selected face metrics";
const char* const kUnknownException = "manufacturing calculation exception";

bool finite(double v) { return std::isfinite(v); }
bool within(double v, double lo, double hi) { return finite(v) && v >= lo && v <= hi; }
bool atLeast(double v, double lo) { return finite(v) && v >= lo; }
// In [lo, hi).
bool withinOpenTop(double v, double lo, double hi) { return finite(v) && v >= lo && v < hi; }

bool validMesh(const std::vector<Point3>& points, const std::vector<Face>& faces) {
  // The sizes are checked before the loops, so an oversized mesh is refused without being walked.
  // Exactly 3000000 entries still pass.
  if (points.empty() || faces.empty() || points.size() > kMaxManufacturingEntries ||
      faces.size() > kMaxManufacturingEntries) {
    return false;
  }
  for (const Point3& p : points) {
    for (const double v : {p.x, p.y, p.z}) {
      if (!finite(v) || std::fabs(v) > kMaxCoordinate) return false;
    }
  }
  const std::uint64_t count = points.size();
  for (const Face& f : faces) {
    // The highest accepted index is the point count less one. Later steps index the points with
    // these values, so this must hold before they run.
    if (f.a >= count || f.b >= count || f.c >= count) return false;
  }
  return true;
}

// Unit rows, pairwise orthogonal, a right-handed frame (a mirrored one would turn the faces'
// orientation inside out).
bool validFrame(const std::array<Vec3, 3>& axes) {
  for (const Vec3& axis : axes) {
    for (const double v : axis) {
      if (!finite(v)) return false;
    }
    if (!(std::fabs(std::sqrt(dot(axis, axis)) - 1.0) <= kFrameTolerance)) return false;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = i + 1; j < 3; ++j) {
      if (!(std::fabs(dot(axes[i], axes[j])) <= kFrameTolerance)) return false;
    }
  }
  const Vec3& a = axes[0];
  const Vec3& b = axes[1];
  const Vec3& c = axes[2];
  // Unit, orthogonal rows give a determinant near 1 or -1. Swapping two rows of the identity gives
  // -1, which is 2 away from the required value and is refused.
  const double det = a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                     a[2] * (b[0] * c[1] - b[1] * c[0]);
  return std::fabs(det - 1.0) <= kFrameTolerance;
}

// Narrower than validateAnalysisOptions on some angles: an axisToleranceDeg of 45 or a
// clusterAngleDeg of 0 passes there and is refused here.
bool validFaceMetricsOptions(const FaceMetricsOptions& o) {
  return withinOpenTop(o.axisToleranceDeg, 0, 45) && withinOpenTop(o.planarToleranceDeg, 0, 45) &&
         within(o.smoothToleranceDeg, 0, 180) && finite(o.clusterAngleDeg) &&
         o.clusterAngleDeg > 0 && o.clusterAngleDeg < 45 && within(o.clusterMinAreaShare, 0, 1) &&
         within(o.axisAdoptMinDeg, 0, 180) && atLeast(o.minPlaneAreaCm2, 0) &&
         atLeast(o.innerRadiusGateMm, 0) && atLeast(o.closureTolerance, 0);
}

bool validSharpEdgeOptions(const SharpEdgeOptions& o) {
  return within(o.minCornerAngleDeg, 0, 180) && within(o.maxCornerAngleDeg, 0, 180) &&
         o.minCornerAngleDeg <= o.maxCornerAngleDeg && atLeast(o.minChainLengthMm, 0) &&
         atLeast(o.minEdgeLengthMm, 0) && o.minChainEdges != 0;
}

// Equal thickness limits pass, for example 2 and 2. A minimum of 0 does not, although
// validateAnalysisOptions accepts 0 for sheetMinThicknessMm.
bool validDominantWallOptions(const DominantWallOptions& o) {
  return withinOpenTop(o.windowTolerance, 0, 1) && within(o.minAxisAlignedRatio, 0, 1) &&
         within(o.minWallConsistency, 0, 1) && within(o.minWallAreaRatio, 0, 1) &&
         finite(o.minThicknessMm) && o.minThicknessMm > 0 && finite(o.maxThicknessMm) &&
         o.maxThicknessMm >= o.minThicknessMm && atLeast(o.minPlateAspect, 0) &&
         atLeast(o.tailFactor, 0);
}

bool validCornerRows(const std::vector<InnerCornerRow>& rows, std::size_t pointCount) {
  for (const InnerCornerRow& row : rows) {
    if (row.lowVertex >= pointCount || row.highVertex >= pointCount) return false;
    if (!atLeast(row.length, 0) || !within(row.openingDeg, 0, 180)) return false;
    for (const double v : row.direction) {
      if (!finite(v)) return false;
    }
    if (row.axis > 2) return false;
    // 255 is the one value above 2 that is accepted here; the axis tested before it has no such
    // exception.
    if (row.escapeAxis > 2 && row.escapeAxis != 255) return false;
  }
  return true;
}

bool validInnerCorners(const InnerCorners& c, std::size_t pointCount) {
  if (!atLeast(c.warnedLen, 0) || !atLeast(c.relievedLen, 0) || !within(c.minOpeningDeg, 0, 180)) {
    return false;
  }
  for (const double v : c.lenByAxis) {
    if (!atLeast(v, 0)) return false;
  }
  if (!validCornerRows(c.warnedRows, pointCount) || !validCornerRows(c.relievedRows, pointCount)) {
    return false;
  }
  // A count and its rows must agree on being empty, not on their number: a count of 5 with 3 rows
  // passes, a count of 0 with 1 row does not.
  if ((c.warnedCount == 0) != c.warnedRows.empty()) return false;
  if ((c.relievedCount == 0) != c.relievedRows.empty()) return false;
  // With nothing counted the length must be exactly 0, so a leftover length cannot travel with an
  // empty result.
  if (c.warnedCount == 0 && c.warnedLen != 0) return false;
  if (c.relievedCount == 0 && c.relievedLen != 0) return false;
  return true;
}

bool validSamples(const std::vector<WallSample>& samples) {
  if (samples.empty() || samples.size() > kMaxManufacturingEntries) return false;
  for (const WallSample& s : samples) {
    if (!finite(s.thickness) || !(s.thickness > 0) || s.thickness > kMaxCoordinate) return false;
    if (!finite(s.weight) || !(s.weight > 0) || s.weight > kMaxCoordinate) return false;
  }
  return true;
}

void fail(StageOutcome& out, const std::string& message) {
  out.ok = false;
  out.message = message;
}

// Half the length of the cross product of two edges: legs of 3 and 4 at a right angle give a
// length of 12 and an area of 6. A degenerate triangle gives 0, which the caller filters out.
double triangleArea(const Point3& p0, const Point3& p1, const Point3& p2) {
  const Vec3 u = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
  const Vec3 v = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
  const Vec3 n = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  return 0.5 * std::sqrt(dot(n, n));
}

// Meaningful only after runStage has reported no success. The session's status then separates a
// real failure from other reasons, such as a disabled stage that was skipped.
ManufacturingPartState stateOfUnsucceeded(const AnalysisSession& session, StageId id) {
  return session.stageStatus(id) == StageStatus::failed ? ManufacturingPartState::failed
                                                        : ManufacturingPartState::unavailable;
}

// The body of computeManufacturingMetrics past the reset; may throw.
void computeInto(StageOutcome& out, const std::vector<Point3>& points,
                 const std::vector<Face>& faces, const std::array<Vec3, 3>& frameAxes,
                 const ManufacturingInput& input, const FaceMetricsOptions& faceMetricsOptions,
                 const SharpEdgeOptions& sharpEdgeOptions,
                 const DominantWallOptions& dominantWallOptions, ManufacturingMetrics& metrics) {
  if (!validMesh(points, faces) || !validFrame(frameAxes) ||
      !validFaceMetricsOptions(faceMetricsOptions) || !validSharpEdgeOptions(sharpEdgeOptions) ||
      !validDominantWallOptions(dominantWallOptions)) {
    return fail(out, kInvalidInput);
  }
  // The payload is judged only when it is marked computed. In any other state it is ignored, and
  // the state alone is passed on to the result.
  if (input.innerCornerState == ManufacturingPartState::computed &&
      !validInnerCorners(input.innerCorners, points.size())) {
    return fail(out, kInvalidCorners);
  }
  const bool samplesGiven = input.wallSampleState == ManufacturingPartState::computed;
  if (samplesGiven && !validSamples(input.wallSamples)) return fail(out, kInvalidSamples);

  // Everything is built here, so a failure in a later step drops the finished parts instead of
  // leaving a half-filled record with the caller.
  ManufacturingMetrics work;
  work.partStates[kPartInnerCorners] = input.innerCornerState;
  if (input.innerCornerState == ManufacturingPartState::computed) {
    work.innerCorners = input.innerCorners;
  }

  // Supplied metrics win when both flags are set, as they are in runManufacturingCalculation. With
  // neither flag the part keeps its fresh state, which rules out a dominant wall.
  if (input.faceMetricsSupplied) {
    work.faceMetrics = input.faceMetrics;
    work.partStates[kPartFaceMetrics] = ManufacturingPartState::computed;
  } else if (input.faceMetricsWanted) {
    // Measured in the frame itself: the clusters must not replace its axes.
    FaceMetricsOptions options = faceMetricsOptions;
    // The angle between two directions cannot exceed 180 degrees, so no cluster axis can lie
    // beyond this threshold.
    options.axisAdoptMinDeg = 180;
    options.referenceAxes = frameAxes;
    options.referenceAxesAreObb = false;
    Mesh mesh;
    mesh.points = points;
    mesh.faces = faces;
    StageOutcome step;
    (void)computeFaceMetrics(step, mesh, options, work.faceMetrics);
    if (!step.ok) return fail(out, step.message);
    // Set after the computation has filled the record, so the axes are exactly those of the caller
    // and the source label describes them.
    work.faceMetrics.axes = frameAxes;
    work.faceMetrics.axisSource = "source_face_normal";
    work.partStates[kPartFaceMetrics] = ManufacturingPartState::computed;
  }

  if (input.sharpEdgesWanted) {
    FaceGeometryTable table;
    StageOutcome step;
    (void)buildFaceGeometryTable(step, points, faces, table);
    if (!step.ok) return fail(out, step.message);
    // Judged with the normals the face metrics settled on, as the session's stage is.
    if (work.faceMetrics.orientationFlipped) {
      for (FaceGeometry& g : table) {
        for (double& c : g.unitNormal) c = -c;
      }
    }
    (void)findSharpEdges(step, points, faces, table, sharpEdgeOptions, work.sharpEdges);
    if (!step.ok) return fail(out, step.message);
    work.partStates[kPartSharpEdges] = ManufacturingPartState::computed;
  }

  // Without samples the supplied state is handed on and the dominant wall stays fresh; this is not
  // a failure of the calculation.
  if (!samplesGiven) {
    work.partStates[kPartDominantWall] = input.wallSampleState;
  } else if (work.partStates[kPartFaceMetrics] != ManufacturingPartState::computed) {
    return fail(out, kNoFaceMetrics);
  } else {
    const FaceMetrics& fm = work.faceMetrics;
    // Stays 0 when the total area is not positive, which avoids a division by zero. Axis face
    // areas adding up to 45 of a total of 60 give 0.75.
    double ratio = 0.0;
    if (fm.totalArea > 0.0) {
      double sum = 0.0;
      for (const double a : fm.axisFaceArea) sum += a;
      ratio = sum / fm.totalArea;
    }
    // The input is const, so a copy is handed over. The area goes along in mm2: 60 cm2 divided by
    // 0.01 gives 6000.
    std::vector<WallSample> samples = input.wallSamples;
    estimateDominantWall(samples, fm.totalArea / kCm2PerMm2, ratio, dominantWallOptions,
                         work.dominantWall);
    work.partStates[kPartDominantWall] = ManufacturingPartState::computed;
  }

  // No step can fail after this point, so the outcome and the record change together.
  metrics = std::move(work);
  out.ok = true;
  out.message.clear();
}

}  // namespace

const StageOutcome& guardManufacturingWork(StageOutcome& out, ManufacturingMetrics& metrics,
                                           const std::function<void()>& work) {
  // The text is copied into the outcome while the exception is still alive. A null or empty text
  // falls back to the fixed message.
  const auto failWith = [&](const char* text) {
    metrics = ManufacturingMetrics{};
    out.ok = false;
    out.message = text != nullptr && text[0] != '\0' ? text : kUnknownException;
  };
  try {
    // An outcome set by the work itself is left as it is; only an exception overrides it.
    work();
  } catch (const std::exception& e) {
    failWith(e.what());
  } catch (...) {
    failWith(nullptr);
  }
  return out;
}

const StageOutcome& computeManufacturingMetrics(
    StageOutcome& out, const std::vector<Point3>& points, const std::vector<Face>& faces,
    const std::array<std::array<double, 3>, 3>& frameAxes, const ManufacturingInput& input,
    const FaceMetricsOptions& faceMetricsOptions, const SharpEdgeOptions& sharpEdgeOptions,
    const DominantWallOptions& dominantWallOptions, ManufacturingMetrics& metrics) {
  return guardManufacturingWork(out, metrics, [&] {
    // The reset comes before the validation, so refused input also leaves a fresh record. The
    // frame axes are passed by reference and must not lie inside this record, or they would be
    // overwritten before being read.
    metrics = ManufacturingMetrics{};
    computeInto(out, points, faces, frameAxes, input, faceMetricsOptions, sharpEdgeOptions,
                dominantWallOptions, metrics);
  });
}

const StageOutcome& runManufacturingCalculation(StageOutcome& out, AnalysisSession& session,
                                                const std::vector<Point3>& points,
                                                const std::vector<Face>& faces,
                                                const AnalysisOptions& options,
                                                ManufacturingMetrics& metrics) {
  return guardManufacturingWork(out, metrics, [&] {
    metrics = ManufacturingMetrics{};
    ManufacturingInput input;
    input.faceMetricsWanted = true;
    input.sharpEdgesWanted = true;
    input.faceMetricsSupplied = true;

    // This one outcome serves both stages, so each result has to be read before the next stage
    // runs.
    StageOutcome stage;
    (void)session.runStage(stage, StageId::innerCorners);
    if (stage.ok) {
      input.innerCornerState = ManufacturingPartState::computed;
      input.innerCorners = session.results().innerCorners;
    } else {
      input.innerCornerState = stateOfUnsucceeded(session, StageId::innerCorners);
    }

    (void)session.runStage(stage, StageId::thicknessGap);
    const std::vector<double>& thickness = session.results().thicknessGap.faceThickness;
    // Readings are matched to faces by index, so the array is usable only with exactly one entry
    // per face. Any other size makes the wall samples unavailable.
    if (stage.ok && thickness.size() == faces.size()) {
      // Every positive reading is a sample, also those the thickness figures leave out.
      const std::uint64_t pointCount = points.size();
      input.wallSamples.reserve(faces.size());
      for (std::size_t i = 0; i < faces.size(); ++i) {
        const double t = thickness[i];
        const Face& f = faces[i];
        if (!std::isfinite(t) || !(t > 0.0)) continue;
        // A face outside the points is left to the validation, which refuses the mesh.
        if (f.a >= pointCount || f.b >= pointCount || f.c >= pointCount) continue;
        const double area = triangleArea(points[f.a], points[f.b], points[f.c]);
        // The area becomes the weight of the sample. It is tested here because the coordinates
        // have not been validated yet and may give an infinite or undefined area.
        if (std::isfinite(area) && area > 0.0) input.wallSamples.push_back({t, area});
      }
      // An empty list marked computed would be refused by validSamples and fail the whole
      // calculation. Marked unavailable, it costs only the dominant wall.
      input.wallSampleState = input.wallSamples.empty() ? ManufacturingPartState::unavailable
                                                        : ManufacturingPartState::computed;
    } else {
      input.wallSampleState = stage.ok ? ManufacturingPartState::unavailable
                                       : stateOfUnsucceeded(session, StageId::thicknessGap);
    }

    input.faceMetrics = session.results().faceMetrics;
    (void)computeManufacturingMetrics(out, points, faces, session.results().faceMetrics.axes, input,
                                      options.faceMetrics, options.sharpEdges,
                                      dominantWallOptionsFrom(options.thicknessGap), metrics);
  });
}

}  // namespace veltis
