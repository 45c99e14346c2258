/*
 * Takes corner chains and fillet rows out of the metrics by what rays from their surroundings see,
 * the ray test being a callback of the caller. The two entry points ask opposite questions: a
 * chain is relieved when the probes get out, a fillet row when none of its samples does. For
 * corners one shared probe record is filled first; then chains are tried edge by edge and edges
 * direction by direction, stopping at the first answer that settles the matter. Both mark and
 * adjust the sums first, then treat the feature segments of everything marked in that call in a
 * single pass.
 */
#include "features/corner_relief.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mesh/types/portable_math.h"
#include "mesh/types/vec3.h"

namespace veltis {

namespace {

constexpr double kDegToRad = 0.017453292519943295;

// A zero vector comes back as zero instead of being divided. An axis of zero length then gives
// zero dot products in directionClears and matches no face while the tilt is below 90 degrees.
Vec3 unitOrZero(const Vec3& v) {
  const double n = std::sqrt(dot(v, v));
  if (!(n > 0.0)) return {0.0, 0.0, 0.0};
  return {v[0] / n, v[1] / n, v[2] / n};
}

// What the corner probes of one run share.
struct CornerProbe {
  // The first three members refer to the arguments of relieveAxialCorners, so a probe must not
  // outlive that call.
  const std::vector<Point3>& points;
  const FaceGeometryTable& faceTable;
  const RayEscapeTest& escape;
  std::array<Vec3, 3> axes;
  double cosR = 0.0;
  double sinR = 0.0;
  double radius = 0.0;
  double offset = 0.0;
  double standoff = 0.0;
  std::array<double, 8> rimCos = {};
  std::array<double, 8> rimSin = {};
};

// Whether a tool moving along `d` fits beside the edge: the corner point, the tool centre and
// its rim all see open space along `d`. Stops at the first blocked probe.
bool directionClears(const CornerProbe& probe, const Vec3& d, const Vec3& nA, const Vec3& nB,
                     const Vec3& midpoint) {
  // Cosines of the angles between d and the two normals. With a tilt of 10 degrees cosR is about
  // 0.985 and sinR about 0.174: a square corner with nA along d has a = 1 and b = 0, so B becomes
  // the wall. The -sinR limit rejects a wall that leans over the tool's path by more than the
  // tilt.
  const double a = dot(nA, d);
  const double b = dot(nB, d);
  // The tool faces one face along d; the other face is the wall it runs beside.
  Vec3 wall;
  if (a >= probe.cosR && b >= -probe.sinR) {
    wall = nB;
  } else if (b >= probe.cosR && a >= -probe.sinR) {
    wall = nA;
  } else {
    return false;
  }
  // Removing the part along d leaves u square to d and pointing from the wall into the open; w
  // completes the plane the tool's rim lies in.
  const double along = dot(wall, d);
  const Vec3 v = {wall[0] - along * d[0], wall[1] - along * d[1], wall[2] - along * d[2]};
  const double vLen = std::sqrt(dot(v, v));
  // Both faces look along d here, so there is no sideways direction in which to set the tool off.
  if (vLen < 1e-9) return false;
  const Vec3 u = {v[0] / vLen, v[1] / vLen, v[2] / vLen};
  const Vec3 w = unitOrZero(cross(d, u));

  Vec3 p = midpoint;
  const Vec3 bisector = {nA[0] + nB[0], nA[1] + nB[1], nA[2] + nB[2]};
  const double bisectorLen = std::sqrt(dot(bisector, bisector));
  // Exactly opposite normals have no bisector; the probe then starts at the midpoint itself.
  if (bisectorLen > 0.0) {
    for (std::size_t c = 0; c < 3; ++c) p[c] += probe.offset * bisector[c] / bisectorLen;
  }
  if (!probe.escape(p, d)) return false;

  const double lift = probe.offset + probe.standoff;
  Vec3 centre;
  for (std::size_t c = 0; c < 3; ++c) {
    centre[c] = midpoint[c] + probe.radius * u[c] + lift * d[c];
  }
  if (!probe.escape(centre, d)) return false;

  // The reduced rim keeps the point nearest the wall off it: at j = 4 the cosine is -1, so with a
  // 3 mm radius that point lies 3 - 2.85 = 0.15 mm from a wall parallel to d.
  const double rim = 0.95 * probe.radius;
  for (std::size_t j = 0; j < 8; ++j) {
    Vec3 q;
    for (std::size_t c = 0; c < 3; ++c) {
      q[c] = centre[c] + rim * (probe.rimCos[j] * u[c] + probe.rimSin[j] * w[c]);
    }
    if (!probe.escape(q, d)) return false;
  }
  return true;
}

// The midpoint stands for the whole edge, and one clear direction out of six is enough. The
// indices are used unchecked, so chainReachable has to test them first.
bool edgeReachable(const CornerProbe& probe, const AxialCornerEdge& edge) {
  const Vec3& nA = probe.faceTable[edge.face0].unitNormal;
  const Vec3& nB = probe.faceTable[edge.face1].unitNormal;
  const Point3& p0 = probe.points[edge.lowVertex];
  const Point3& p1 = probe.points[edge.highVertex];
  const Vec3 midpoint = {0.5 * (p0.x + p1.x), 0.5 * (p0.y + p1.y), 0.5 * (p0.z + p1.z)};
  for (std::size_t k = 0; k < 3; ++k) {
    for (const double sign : {1.0, -1.0}) {
      const Vec3 d = {sign * probe.axes[k][0], sign * probe.axes[k][1], sign * probe.axes[k][2]};
      if (directionClears(probe, d, nA, nB, midpoint)) return true;
    }
  }
  return false;
}

// A single blocked edge keeps the whole chain sharp. A chain without edges would pass as
// reachable, which is why the caller skips empty ones beforehand.
bool chainReachable(const CornerProbe& probe, const AxialCornerChain& chain) {
  const std::size_t faceCount = probe.faceTable.size();
  const std::size_t pointCount = probe.points.size();
  for (const AxialCornerEdge& edge : chain.edges) {
    if (edge.face0 >= faceCount || edge.face1 >= faceCount) return false;
    if (edge.lowVertex >= pointCount || edge.highVertex >= pointCount) return false;
    if (!edgeReachable(probe, edge)) return false;
  }
  return true;
}

}  // namespace

const StageOutcome& relieveAxialCorners(StageOutcome& outcome, const std::vector<Point3>& points,
                                        const FaceGeometryTable& faceTable,
                                        const CornerFrameAxes& axes,
                                        const InnerCornerOptions& options,
                                        const RayEscapeTest& escape, FaceMetrics& metrics) {
  outcome.ok = true;
  outcome.message.clear();
  if (!escape || metrics.axialCornerChains.empty()) return outcome;

  CornerProbe probe{points, faceTable, escape, {}, 0.0, 0.0, 0.0, 0.0, 0.0, {}, {}};
  probe.cosR = pmath::cos(options.relieveTiltDeg * kDegToRad);
  probe.sinR = pmath::sin(options.relieveTiltDeg * kDegToRad);
  probe.radius = 0.5 * options.toolDiameterMm;
  probe.offset = options.probeOffsetMm;
  probe.standoff = options.probeStandoffMm;
  for (std::size_t k = 0; k < 3; ++k) probe.axes[k] = unitOrZero(axes[k]);
  for (std::size_t j = 0; j < 8; ++j) {
    const double angle = static_cast<double>(j) * 45.0 * kDegToRad;
    probe.rimCos[j] = pmath::cos(angle);
    probe.rimSin[j] = pmath::sin(angle);
  }

  const std::size_t chainCount = metrics.axialCornerChains.size();
  // Holds the chains of this call only, so segments of chains relieved earlier are not visited
  // again.
  std::vector<bool> relievedNow(chainCount, false);
  bool anyRelieved = false;
  for (std::size_t i = 0; i < chainCount; ++i) {
    AxialCornerChain& chain = metrics.axialCornerChains[i];
    if (chain.relieved || chain.edges.empty()) continue;
    if (!chainReachable(probe, chain)) continue;
    // The stored sum may have been rounded differently from the chain's own length; the clamp
    // keeps a small remainder from turning negative.
    metrics.axialCornerLenSharp = std::max(0.0, metrics.axialCornerLenSharp - chain.length);
    chain.relieved = true;
    if (metrics.axialCornerSharpCount != 0) metrics.axialCornerSharpCount -= 1;
    metrics.relievedCornerLen += chain.length;
    metrics.relievedCornerCount += 1;
    relievedNow[i] = true;
    anyRelieved = true;
  }
  // One pass over the segments, however many chains were relieved.
  if (anyRelieved) {
    for (AxialFeatureRow& feature : metrics.axialFeatureRows) {
      const std::int32_t c = feature.cornerChainIndex;
      // A negative index fails the first test, so such a segment keeps its class and the cast
      // never sees a negative number.
      if (c >= 0 && static_cast<std::size_t>(c) < chainCount &&
          relievedNow[static_cast<std::size_t>(c)]) {
        feature.diameterClass = -2;
      }
    }
  }
  return outcome;
}

const StageOutcome& relieveAxialFillets(StageOutcome& outcome, const FaceGeometryTable& faceTable,
                                        const CornerFrameAxes& axes,
                                        const InnerCornerOptions& options,
                                        const RayEscapeTest& escape, FaceMetrics& metrics) {
  outcome.ok = true;
  outcome.message.clear();
  if (!escape || metrics.axialFilletRows.empty()) return outcome;

  const Vec3 up = unitOrZero(axes[2]);
  const Vec3 down = {-up[0], -up[1], -up[2]};
  const std::size_t rowCount = metrics.axialFilletRows.size();
  std::vector<bool> relievedNow(rowCount, false);
  bool anyRelieved = false;
  for (std::size_t i = 0; i < rowCount; ++i) {
    AxialFilletRow& row = metrics.axialFilletRows[i];
    // Passing over rows already relieved keeps their length from being subtracted a second time.
    if (row.relieved || row.slotMarked || !(row.diameter > 0.0) || row.faces.empty()) continue;
    // Long rows are thinned to at most 16 samples.
    const std::size_t n = row.faces.size();
    // Rounding the division up holds the limit: 17 faces give step 2 and 9 samples, 40 faces give
    // step 3 and 14 samples.
    const std::size_t step = n > 16 ? (n + 15) / 16 : 1;
    bool open = false;
    for (std::size_t pos = 0; pos < n && !open; pos += step) {
      const std::uint32_t face = row.faces[pos];
      if (face >= faceTable.size()) continue;
      const FaceGeometry& g = faceTable[face];
      Vec3 p;
      for (std::size_t c = 0; c < 3; ++c) {
        p[c] = g.centroid[c] + options.probeOffsetMm * g.unitNormal[c];
      }
      open = escape(p, up) || escape(p, down);
    }
    if (open) continue;

    row.relieved = true;
    anyRelieved = true;
    // The class is an index into the four length sums; a row with any other class is still marked
    // but changes no sum here.
    if (row.diameterClass >= 0 && row.diameterClass <= 3) {
      double& len = metrics.axialCornerLenDia[static_cast<std::size_t>(row.diameterClass)];
      len = std::max(0.0, len - row.length);
    }
    if (row.deep) {
      metrics.axialCornerDeepLen = std::max(0.0, metrics.axialCornerDeepLen - row.length);
      if (metrics.axialFilletDeepCount != 0) metrics.axialFilletDeepCount -= 1;
    }
    relievedNow[i] = true;
  }

  if (anyRelieved) {
    // One pass removes the segments of every row relieved now; the others keep their order.
    std::vector<AxialFeatureRow>& features = metrics.axialFeatureRows;
    // Only segments are erased. The fillet rows stay in place with their mark, so the row indices
    // in the remaining segments still hold.
    features.erase(std::remove_if(features.begin(), features.end(),
                                  [&](const AxialFeatureRow& feature) {
                                    const std::int32_t r = feature.filletRowIndex;
                                    return r >= 0 && static_cast<std::size_t>(r) < rowCount &&
                                           relievedNow[static_cast<std::size_t>(r)];
                                  }),
                   features.end());
    // A maximum cannot be lowered by subtraction, so both figures are rebuilt from zero. The depth
    // belongs to the row with the largest ratio, not to the deepest one: 30 mm at diameter 5
    // (ratio 6) wins over 40 mm at diameter 10 (ratio 4).
    metrics.axialFilletMaxDepthRatio = 0.0;
    metrics.axialFilletMaxDepthMm = 0.0;
    for (const AxialFilletRow& row : metrics.axialFilletRows) {
      if (row.relieved || row.slotMarked || !(row.diameter > 0.0)) continue;
      const double ratio = row.depth / row.diameter;
      if (ratio > metrics.axialFilletMaxDepthRatio) {
        metrics.axialFilletMaxDepthRatio = ratio;
        metrics.axialFilletMaxDepthMm = row.depth;
      }
    }
  }
  return outcome;
}

}  // namespace veltis
