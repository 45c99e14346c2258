#include "features/surface_features.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "features/axial_features.h"
#include "features/cosine_cuts.h"
#include "features/radius_estimates.h"
#include "mesh/types/disjoint_sets.h"
#include "mesh/types/portable_math.h"
#include "mesh/types/vec3.h"
#include "topology/edge_buckets.h"
#include "topology/mesh_topology.h"

namespace veltis {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr std::uint64_t kIndexLimit = 4294967295ull;

// One bit per face (or per edge).
class FaceBits {
 public:
  explicit FaceBits(std::size_t count) : words_((count + 63) / 64, 0) {}
  void set(std::uint64_t i) { words_[i >> 6] |= 1ull << (i & 63); }
  bool test(std::uint64_t i) const { return ((words_[i >> 6] >> (i & 63)) & 1ull) != 0; }

 private:
  std::vector<std::uint64_t> words_;
};

// The edge map in key order, read off the edge buckets: a run of one larger vertex in a bucket is
// one edge with its faces in face order. A corner whose two ends are equal is no edge.
void buildEdgeMap(const std::vector<Face>& faces, std::size_t pointCount,
                  std::vector<EdgeUse>& edges) {
  EdgeBuckets buckets;
  buildEdgeBuckets(faces, pointCount, buckets);
  const std::vector<std::size_t>& start = buckets.start;
  const std::vector<std::uint64_t>& entries = buckets.entries;
  edges.clear();
  edges.reserve(entries.size() / 2 + 1);
  for (std::size_t v = 0; v < pointCount; ++v) {
    for (std::size_t i = start[v]; i < start[v + 1];) {
      const std::uint64_t larger = entries[i] >> 32;
      std::size_t j = i + 1;
      while (j < start[v + 1] && (entries[j] >> 32) == larger) ++j;
      EdgeUse use;
      use.key = (static_cast<std::uint64_t>(v) << 32) | larger;
      use.face0 = entries[i] & 0xFFFFFFFFull;
      if (j - i >= 2) use.face1 = entries[i + 1] & 0xFFFFFFFFull;
      use.useCount = static_cast<std::uint32_t>(std::min<std::size_t>(j - i, 0xFFFFFFFFu));
      edges.push_back(use);
      i = j;
    }
  }
}

}  // namespace

double angleBetweenNormals(const std::array<double, 3>& first,
                           const std::array<double, 3>& second) {
  const double d = std::max(-1.0, std::min(1.0, dot(first, second)));
  return pmath::acos(d) * kRadToDeg;
}

bool isWallFace(const FaceGeometry& face, const std::array<double, 3>& toolAxis, double limit) {
  return std::fabs(dot(face.unitNormal, toolAxis)) <= limit;
}

const StageOutcome& measureEdgeClasses(StageOutcome& outcome, SurfacePassData& data,
                                       const MetricAxes& axes, SurfaceFeatures& features) {
  outcome = StageOutcome{};
  features = SurfaceFeatures{};
  const std::vector<Point3>& points = data.points;
  const std::vector<Face>& faces = data.faces;
  const FaceGeometryTable& table = data.faceGeometry;
  const FaceMetricsOptions& options = data.options;
  const std::size_t faceCount = faces.size();

  if (faceCount == 0 || table.size() != faceCount) {
    outcome = {false, "face/triangle count mismatch"};
    return outcome;
  }
  if (!(options.cornerEndFacingDeg > 0.0 && options.cornerEndFacingDeg < 90.0)) {
    outcome = {false, "cornerEndFacingDeg out of range (0, 90)"};
    return outcome;
  }
  if (options.planarToleranceDeg < 0.0 ||
      options.planarToleranceDeg >= options.smoothToleranceDeg ||
      options.smoothToleranceDeg >= 180.0) {
    outcome = {false, "planar/smooth tolerance out of range"};
    return outcome;
  }
  for (const Face& face : faces) {
    if (face.a > kIndexLimit || face.b > kIndexLimit || face.c > kIndexLimit) {
      outcome = {false, "vertex index exceeds 32-bit range"};
      return outcome;
    }
  }
  // The edge map packs a face index into 32 bits; a mesh of 2^32 faces cannot be held anyway.
  assert(faceCount <= kIndexLimit + 1);
  buildEdgeMap(faces, points.size(), data.edges);

  const double axisLength = std::sqrt(dot(axes[2], axes[2]));
  data.toolAxis = {0.0, 0.0, 0.0};
  if (axisLength > 0.0) {
    data.toolAxis = {axes[2][0] / axisLength, axes[2][1] / axisLength, axes[2][2] / axisLength};
  }
  data.cosAxial = pmath::cos(options.axialToleranceDeg * kDegToRad);
  data.sinFacing = pmath::sin(options.facingToleranceDeg * kDegToRad);
  data.smoothEdges.clear();
  // Room for every edge up front: on a curved part nearly every edge is smooth, and the growth
  // by doubling would copy the records again and again; pages never written cost nothing.
  data.smoothEdges.reserve(data.edges.size());
  data.sharpCorners.clear();
  data.filletCandidates.clear();
  data.sharpEdgeCount = 0;
  data.planarRegionCount = 0;

  FaceBits curved(faceCount);
  // The edges of two faces within the planar tolerance, read again by the planar regions below.
  FaceBits planarEdge(data.edges.size());
  // A cosine clear of the tolerance's band is planar without its arccosine.
  const CosineCut planarCut = cosineCut(options.planarToleranceDeg);
  for (std::size_t i = 0; i < data.edges.size(); ++i) {
    const EdgeUse& e = data.edges[i];
    if (e.useCount == 1) {
      ++features.openEdgeCount;
      continue;
    }
    if (e.useCount >= 3) {
      ++features.nonManifoldEdgeCount;
      continue;
    }
    const FaceGeometry& g0 = table[e.face0];
    const FaceGeometry& g1 = table[e.face1];
    const double cosine = std::max(-1.0, std::min(1.0, dot(g0.unitNormal, g1.unitNormal)));
    if (cosine >= planarCut.surelyBelow) {
      planarEdge.set(i);
      continue;
    }
    const double angle = angleOfCosineDeg(cosine);
    if (angle <= options.planarToleranceDeg) {
      planarEdge.set(i);
      continue;
    }

    SurfaceEdge edge;
    edge.face0 = e.face0;
    edge.face1 = e.face1;
    edge.angleRad = angle * kDegToRad;
    edge.lowVertex = static_cast<std::uint32_t>(e.key >> 32);
    edge.highVertex = static_cast<std::uint32_t>(e.key & 0xFFFFFFFFull);
    const Point3& low = points[edge.lowVertex];
    const Point3& high = points[edge.highVertex];
    const Vec3 d = {high.x - low.x, high.y - low.y, high.z - low.z};
    edge.length = std::sqrt(dot(d, d));
    if (edge.length > 0.0) {
      edge.direction = {d[0] / edge.length, d[1] / edge.length, d[2] / edge.length};
    }
    const Vec3 between = {g1.centroid[0] - g0.centroid[0], g1.centroid[1] - g0.centroid[1],
                          g1.centroid[2] - g0.centroid[2]};
    edge.concave = dot(between, g0.unitNormal) > 0.0;

    if (angle > options.smoothToleranceDeg) {
      ++data.sharpEdgeCount;
      if (edge.concave) {
        features.sharpConcaveLen += edge.length;
        if (std::fabs(dot(edge.direction, data.toolAxis)) >= data.cosAxial &&
            isWallFace(g0, data.toolAxis, data.sinFacing) &&
            isWallFace(g1, data.toolAxis, data.sinFacing)) {
          data.sharpCorners.push_back(edge);
        }
      } else {
        features.sharpConvexLen += edge.length;
      }
    } else {
      curved.set(e.face0);
      curved.set(e.face1);
      data.smoothEdges.push_back(edge);
    }
  }

  features.curvedFaces.assign(faceCount, 0);
  std::size_t flatFaces = 0;
  for (std::size_t f = 0; f < faceCount; ++f) {
    if (curved.test(f)) {
      features.curvedArea += table[f].area;
      features.curvedFaces[f] = 1;
    } else {
      features.planarArea += table[f].area;
      ++flatFaces;
    }
  }
  // Regions are made of flat faces only: a part curved all over has none, and its face-sized
  // region arrays are not worth building.
  if (flatFaces == 0) return outcome;

  // Planar regions: flat faces joined across their planar edges; every region's area is summed
  // in face order, and the regions are visited by ascending root.
  std::vector<std::uint64_t> parent(faceCount);
  for (std::size_t f = 0; f < faceCount; ++f) parent[f] = f;
  for (std::size_t i = 0; i < data.edges.size(); ++i) {
    const EdgeUse& e = data.edges[i];
    if (e.useCount != 2 || curved.test(e.face0) || curved.test(e.face1)) continue;
    if (planarEdge.test(i)) uniteSets(parent, e.face0, e.face1);
  }
  std::vector<double> regionArea(faceCount, 0.0);
  for (std::size_t f = 0; f < faceCount; ++f) {
    if (!curved.test(f)) regionArea[findSetRoot(parent, f)] += table[f].area;
  }
  for (std::size_t f = 0; f < faceCount; ++f) {
    if (curved.test(f) || parent[f] != f) continue;
    ++data.planarRegionCount;
    const double area = regionArea[f];
    if (area > features.largestPlaneArea) features.largestPlaneArea = area;
    if (area * 0.01 > options.minPlaneAreaCm2) ++features.planeCount;
  }
  return outcome;
}

const StageOutcome& measureSurfaceFeatures(StageOutcome& outcome, const std::vector<Point3>& points,
                                           const std::vector<Face>& faces,
                                           const FaceGeometryTable& faceGeometry,
                                           const MetricAxes& axes,
                                           const FaceMetricsOptions& options,
                                           SurfaceFeatures& features) {
  SurfacePassData data{points, faces, faceGeometry, options};
  if (!measureEdgeClasses(outcome, data, axes, features).ok) return outcome;
  estimateEdgeRadii(data, features);
  findAxialFillets(data, features);
  findAxialCornerChains(data, features);
  return outcome;
}

}  // namespace veltis
