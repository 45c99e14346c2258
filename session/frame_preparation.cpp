#include "session/frame_preparation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace veltis {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool indicesInRange(const Mesh& mesh) {
  const std::uint64_t count = mesh.points.size();
  for (const Face& f : mesh.faces) {
    if (f.a >= count || f.b >= count || f.c >= count) return false;
  }
  return true;
}

double dotAxis(const std::array<double, 3>& axis, const Point3& p) {
  return axis[0] * p.x + axis[1] * p.y + axis[2] * p.z;
}

}  // namespace

void copyFrameAxes(FrameAxes& axes, const FaceFrame& frame) {
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 3; ++c) axes[r][c] = frame.rotation[r][c];
  }
}

bool extentsAlongAxes(const std::vector<Point3>& points, const FrameAxes& axes,
                      std::array<double, 3>& extents) {
  if (points.empty()) return false;
  std::array<double, 3> lo = {kInfinity, kInfinity, kInfinity};
  std::array<double, 3> hi = {-kInfinity, -kInfinity, -kInfinity};
  for (const Point3& p : points) {
    for (std::size_t k = 0; k < 3; ++k) {
      const double d = dotAxis(axes[k], p);
      if (!std::isfinite(d)) return false;
      lo[k] = std::min(lo[k], d);
      hi[k] = std::max(hi[k], d);
    }
  }
  for (std::size_t k = 0; k < 3; ++k) {
    extents[k] = hi[k] - lo[k];
    if (!std::isfinite(extents[k]) || !(extents[k] > 0.0)) return false;
  }
  return true;
}

bool transformMeshToFrame(const Mesh& mesh, const FrameAxes& axes, Mesh& frameMesh, Box& box,
                          FrameTransform& transform, bool reverseFaces) {
  if (mesh.points.empty()) return false;
  std::vector<Point3> points;
  points.reserve(mesh.points.size());
  Box bounds;
  for (const Point3& p : mesh.points) {
    const double q[3] = {dotAxis(axes[0], p), dotAxis(axes[1], p), dotAxis(axes[2], p)};
    for (std::size_t k = 0; k < 3; ++k) {
      if (!std::isfinite(q[k])) return false;
      bounds.min[k] = std::min(bounds.min[k], q[k]);
      bounds.max[k] = std::max(bounds.max[k], q[k]);
    }
    points.push_back({q[0], q[1], q[2]});
  }
  std::vector<Face> faces;
  faces.reserve(mesh.faces.size());
  for (const Face& f : mesh.faces) {
    faces.push_back(reverseFaces ? Face{f.a, f.c, f.b} : f);
  }
  for (std::size_t r = 0; r < 3; ++r) {
    transform[4 * r + 0] = axes[0][r];
    transform[4 * r + 1] = axes[1][r];
    transform[4 * r + 2] = axes[2][r];
    transform[4 * r + 3] = 0.0;
  }
  box = bounds;
  frameMesh.points = std::move(points);
  frameMesh.faces = std::move(faces);
  return true;
}

const StageOutcome& prepareAnalysisSession(StageOutcome& outcome, AnalysisSession& session,
                                           const Mesh& mesh, AnalysisOptions& options,
                                           FaceFrame& frame) {
  // A face naming a missing point cannot be framed; the prepare below refuses such a mesh.
  if (!session.isPrepared() && indicesInRange(mesh)) {
    // The frame search reads the mesh in the identity frame: every coordinate must be finite
    // before it reads the normals. The identity frame gives each coordinate back bit for bit
    // (1 x + 0 y + 0 z is x) except a -0.0, which can come back as +0.0; only then is the search
    // run on the transformed copy.
    bool finite = !mesh.points.empty();
    bool negativeZero = false;
    for (const Point3& p : mesh.points) {
      for (const double c : {p.x, p.y, p.z}) {
        finite = finite && std::isfinite(c);
        negativeZero = negativeZero || (c == 0.0 && std::signbit(c));
      }
    }
    if (!finite) {
      outcome.ok = false;
      outcome.message = "analysis mesh is unavailable for manufacturing frame";
      return outcome;
    }
    StageOutcome found;
    if (negativeZero) {
      const FrameAxes identity = FaceMetricsOptions{}.referenceAxes;
      Mesh copy;
      Box box;
      FrameTransform transform = {};
      (void)transformMeshToFrame(mesh, identity, copy, box, transform, false);
      (void)computeFaceFrame(found, copy, kSessionFaceFrameOptions, frame);
    } else {
      (void)computeFaceFrame(found, mesh, kSessionFaceFrameOptions, frame);
    }
    if (!found.ok) frame.reason = found.message;
    // An adoption angle above any possible deviation keeps the metric axes on the frame rows.
    options.faceMetrics.axisAdoptMinDeg = 180.0;
    options.faceMetrics.referenceAxes = frame.rotation;
    options.faceMetrics.referenceAxesAreObb = false;
  }
  (void)session.prepare(outcome, mesh.points, mesh.faces, options);
  if (outcome.ok) session.faceMetrics().axisSource = "source_face_normal";
  return outcome;
}

}  // namespace veltis
