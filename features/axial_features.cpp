#include "features/axial_features.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <tuple>
#include <unordered_map>

#include "features/axis_depth_probe.h"
#include "features/cosine_cuts.h"
#include "mesh/types/disjoint_sets.h"
#include "mesh/types/portable_math.h"
#include "mesh/types/vec3.h"
#include "topology/mesh_topology.h"

namespace veltis {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kDiameterBounds[4] = {0.2, 1.0, 2.0, 4.0};

double axialPosition(const SurfacePassData& data, std::uint32_t vertex) {
  const Point3& p = data.points[vertex];
  return p.x * data.toolAxis[0] + p.y * data.toolAxis[1] + p.z * data.toolAxis[2];
}

// The faces of one fillet, joined across their smooth edges, with the candidates that reached
// it.
struct FilletGroup {
  std::uint64_t root = 0;
  double angleSum = 0.0;             // rad, summed candidate angles
  std::vector<double> faceAngles;    // rad, angular position of each face around the tool axis
  std::vector<std::uint32_t> faces;  // in face order
  double length = 0.0;               // mm, summed candidate lengths
  double underGateLen = 0.0;         // mm, of candidates below the radius gate
  double minRadius = std::numeric_limits<double>::infinity();
  std::vector<std::uint64_t> underGateEdges;  // candidate positions
  std::uint64_t seedFace = 0;                 // small face of the candidate added last
  std::vector<FilletGroupEdge> edges;
};

// How far the faces' normals spread around the axis: 2 pi minus the widest empty gap between
// neighbouring angular positions (the gap through +-pi included).
double angularSpan(std::vector<double>& angles) {
  if (angles.size() < 2) return 0.0;
  std::sort(angles.begin(), angles.end());
  double gap = angles.front() + kTwoPi - angles.back();
  for (std::size_t i = 1; i < angles.size(); ++i) gap = std::max(gap, angles[i] - angles[i - 1]);
  return kTwoPi - gap;
}

struct CornerChainGroup {
  double axialMin = std::numeric_limits<double>::infinity();
  double axialMax = -std::numeric_limits<double>::infinity();
  std::vector<std::uint32_t> vertices;  // both vertices of each edge, repeats kept
  std::vector<std::size_t> edges;       // positions in the sharp corner list
};

}  // namespace

FilletRun sweepFilletRadiusLevels(const std::vector<FilletGroupEdge>& edges, double minSpanRad,
                                  std::vector<FilletSweepEvent>& events,
                                  std::uint64_t* levelsSwept) {
  std::vector<double> levels;
  levels.reserve(edges.size());
  for (const FilletGroupEdge& e : edges) {
    if (e.hi > e.lo) levels.push_back(e.radius);
  }
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());

  FilletRun run;
  for (const double level : levels) {
    if (levelsSwept != nullptr) ++*levelsSwept;
    const double diameter = 2.0 * level;
    events.clear();
    for (const FilletGroupEdge& e : edges) {
      if (e.radius <= diameter && e.lo < e.hi) {
        events.push_back({e.lo, e.angleRad});
        events.push_back({e.hi, -e.angleRad});
      }
    }
    // At one position the closing events come first, so touching edges leave no spike of
    // doubled angle.
    std::sort(
        events.begin(), events.end(), [](const FilletSweepEvent& a, const FilletSweepEvent& b) {
          return a.position < b.position || (a.position == b.position && a.angleRad < b.angleRad);
        });
    double sum = 0.0;
    double covered = 0.0;
    bool found = false;
    double start = 0.0;
    double end = 0.0;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
      sum += events[i].angleRad;
      const double here = events[i].position;
      const double next = events[i + 1].position;
      if (sum >= minSpanRad && next > here) {
        covered += next - here;
        if (!found) start = here;
        found = true;
        end = next;
      }
    }
    if (found) {
      run.found = true;
      run.diameter = diameter;
      run.covered = covered;
      run.start = start;
      run.end = end;
      return run;
    }
  }
  return run;
}

std::int32_t filletDiameterClass(double diameter) {
  for (std::int32_t c = 0; c < 4; ++c) {
    if (1.02 * kDiameterBounds[c] >= diameter) return c;
  }
  return 4;
}

double projectedFaceSize(const SurfacePassData& data, std::uint64_t face) {
  const Vec3& t = data.toolAxis;
  const Face& f = data.faces[face];
  Vec3 q[3];
  for (int i = 0; i < 3; ++i) {
    const Point3& p = data.points[f[i]];
    const Vec3 v = {p.x, p.y, p.z};
    const double s = dot(v, t);
    q[i] = {v[0] - s * t[0], v[1] - s * t[1], v[2] - s * t[2]};
  }
  double largest = 0.0;
  for (int i = 0; i < 3; ++i) {
    const Vec3& a = q[i];
    const Vec3& b = q[(i + 1) % 3];
    const Vec3 d = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    largest = std::max(largest, std::sqrt(dot(d, d)));
  }
  return largest;
}

AxialFeatureRow& pushAxialFeatureRow(const SurfacePassData& data,
                                     const std::vector<std::uint32_t>& vertices, double a, double b,
                                     std::int32_t diameterClass, double diameter, double depth,
                                     bool deep, SurfaceFeatures& features) {
  assert(!vertices.empty());
  Vec3 c = {0.0, 0.0, 0.0};
  for (const std::uint32_t v : vertices) {
    const Point3& p = data.points[v];
    c[0] += p.x;
    c[1] += p.y;
    c[2] += p.z;
  }
  const double n = static_cast<double>(vertices.size());
  c = {c[0] / n, c[1] / n, c[2] / n};
  const Vec3& t = data.toolAxis;
  const double s = dot(c, t);
  const Vec3 h = {c[0] - s * t[0], c[1] - s * t[1], c[2] - s * t[2]};
  AxialFeatureRow row;
  row.start = {h[0] + a * t[0], h[1] + a * t[1], h[2] + a * t[2]};
  row.end = {h[0] + b * t[0], h[1] + b * t[1], h[2] + b * t[2]};
  row.diameterClass = diameterClass;
  row.diameter = diameter;
  row.depth = depth;
  row.deep = deep;
  features.axialFeatureRows.push_back(row);
  return features.axialFeatureRows.back();
}

namespace {

// Fillet faces: beside a candidate, the face that is small across the axis compared with its
// neighbour belongs to the fillet (both do between two strips of one rounding), into `marked`;
// per candidate the smaller of its two faces, into `smallFace`.
void markFilletFaces(const SurfacePassData& data, std::vector<std::uint8_t>& marked,
                     std::vector<std::uint64_t>& smallFace) {
  const std::vector<FilletCandidate>& candidates = data.filletCandidates;
  const FaceMetricsOptions& options = data.options;
  const FaceGeometryTable& table = data.faceGeometry;
  const Vec3& toolAxis = data.toolAxis;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const SurfaceEdge& e = data.smoothEdges[candidates[k].smoothEdge];
    const double s0 = projectedFaceSize(data, e.face0);
    const double s1 = projectedFaceSize(data, e.face1);
    const double limit = std::min(s0, s1) * options.faceSizeRatio;
    if (s0 <= limit) marked[e.face0] = 1;
    if (s1 <= limit) marked[e.face1] = 1;
    smallFace[k] = s1 >= s0 ? e.face0 : e.face1;
  }

  // Growth by one ring of near-wall faces of similar size; noted first so that a face marked
  // here does not spread the marks further.
  const double sinGrow = pmath::sin(std::max(5.0, options.facingToleranceDeg) * kDegToRad);
  std::vector<std::uint64_t> noted;
  for (const SurfaceEdge& e : data.smoothEdges) {
    if (!e.concave || marked[e.face0] == marked[e.face1]) continue;
    const std::uint64_t fm = marked[e.face0] != 0 ? e.face0 : e.face1;
    const std::uint64_t fu = marked[e.face0] != 0 ? e.face1 : e.face0;
    if (std::fabs(dot(table[fu].unitNormal, toolAxis)) <= sinGrow &&
        projectedFaceSize(data, fu) <= options.faceSizeRatio * projectedFaceSize(data, fm)) {
      noted.push_back(fu);
    }
  }
  for (const std::uint64_t f : noted) marked[f] = 1;
}

// The marked faces joined across smooth edges in `parent` (one entry per face), and one group per
// set a candidate's small face is in, in the order of the candidates.
void groupFilletFaces(const SurfacePassData& data, const std::vector<std::uint8_t>& marked,
                      const std::vector<std::uint64_t>& smallFace,
                      std::vector<std::uint64_t>& parent, std::vector<FilletGroup>& groups,
                      std::unordered_map<std::uint64_t, std::size_t>& groupOfRoot) {
  const std::vector<FilletCandidate>& candidates = data.filletCandidates;
  const FaceMetricsOptions& options = data.options;
  const FaceGeometryTable& table = data.faceGeometry;
  const std::size_t faceCount = data.faces.size();
  for (std::size_t f = 0; f < faceCount; ++f) parent[f] = f;
  // The arccosine only for a cosine within the tolerance's band.
  const CosineCut smoothCut = cosineCut(options.smoothToleranceDeg);
  for (const EdgeUse& e : data.edges) {
    if (e.useCount != 2 || marked[e.face0] == 0 || marked[e.face1] == 0) continue;
    const double cosine =
        std::max(-1.0, std::min(1.0, dot(table[e.face0].unitNormal, table[e.face1].unitNormal)));
    const bool smooth =
        cosine >= smoothCut.surelyBelow ||
        (cosine > smoothCut.surelyAbove && angleOfCosineDeg(cosine) <= options.smoothToleranceDeg);
    if (smooth) uniteSets(parent, e.face0, e.face1);
  }

  groupOfRoot.reserve(candidates.size());
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const SurfaceEdge& e = data.smoothEdges[candidates[k].smoothEdge];
    const double r = candidates[k].radius;
    const std::uint64_t root = findSetRoot(parent, smallFace[k]);
    const auto [slot, inserted] = groupOfRoot.try_emplace(root, groups.size());
    if (inserted) {
      groups.emplace_back();
      groups.back().root = root;
    }
    FilletGroup& group = groups[slot->second];
    group.seedFace = smallFace[k];
    group.angleSum += e.angleRad;
    group.length += e.length;
    group.minRadius = std::min(group.minRadius, r);
    const double tl = axialPosition(data, e.lowVertex);
    const double th = axialPosition(data, e.highVertex);
    group.edges.push_back(
        {std::min(tl, th), std::max(tl, th), r, e.angleRad, e.lowVertex, e.highVertex});
    if (r < options.innerRadiusGateMm) {
      group.underGateLen += e.length;
      group.underGateEdges.push_back(k);
    }
  }
}

// Angular positions about the tool axis in a frame (u, v) perpendicular to it: each marked face
// of a group, with its angle, into the group.
void gatherFaceAngles(const SurfacePassData& data, const std::vector<std::uint8_t>& marked,
                      std::vector<std::uint64_t>& parent,
                      const std::unordered_map<std::uint64_t, std::size_t>& groupOfRoot,
                      std::vector<FilletGroup>& groups) {
  const FaceGeometryTable& table = data.faceGeometry;
  const Vec3& toolAxis = data.toolAxis;
  const std::size_t faceCount = data.faces.size();
  const Vec3 ref = std::fabs(toolAxis[0]) >= 0.9 ? Vec3{0.0, 1.0, 0.0} : Vec3{1.0, 0.0, 0.0};
  const Vec3 w = cross(toolAxis, ref);
  const double wLength = std::sqrt(dot(w, w));
  const Vec3 u =
      wLength > 0.0 ? Vec3{w[0] / wLength, w[1] / wLength, w[2] / wLength} : Vec3{0.0, 0.0, 0.0};
  const Vec3 v = cross(toolAxis, u);
  for (std::size_t f = 0; f < faceCount; ++f) {
    if (marked[f] == 0) continue;
    const auto found = groupOfRoot.find(findSetRoot(parent, f));
    if (found == groupOfRoot.end()) continue;
    FilletGroup& group = groups[found->second];
    const Vec3& n = table[f].unitNormal;
    group.faceAngles.push_back(pmath::atan2(dot(n, v), dot(n, u)));
    group.faces.push_back(static_cast<std::uint32_t>(f));
  }
}

// The figures and rows of a group's fillet run: its vertices' open depth along the axis, the
// deep and per-class lengths, the fillet row and, where it counts, the axial feature row.
void recordFilletRun(const SurfacePassData& data, const FilletRun& run, AxisDepthProbe& probe,
                     FilletGroup& group, std::vector<std::uint32_t>& runVertices,
                     SurfaceFeatures& features) {
  const FaceMetricsOptions& options = data.options;
  runVertices.clear();
  for (const FilletGroupEdge& e : group.edges) {
    if (e.radius <= run.diameter && e.hi > run.start && e.lo < run.end) {
      runVertices.push_back(e.lowVertex);
      runVertices.push_back(e.highVertex);
    }
  }
  const double depth = probe.openDepth(runVertices, group.seedFace, run.start, run.end);
  const double ratio = depth / run.diameter;
  if (ratio > features.axialFilletMaxDepthRatio) {
    features.axialFilletMaxDepthRatio = ratio;
    features.axialFilletMaxDepthMm = depth;
  }
  const bool deep = ratio >= options.deepFilletRatio;
  if (deep) {
    features.axialFilletDeepCount += 1;
    features.axialCornerDeepLen += run.covered;
  }
  const std::int32_t c = filletDiameterClass(run.diameter);
  if (c < 4) features.axialCornerLenDia[static_cast<std::size_t>(c)] += run.covered;
  AxialFilletRow row;
  row.length = run.covered;
  row.diameter = run.diameter;
  row.depth = depth;
  row.diameterClass = c;
  row.deep = deep;
  row.faces = std::move(group.faces);  // gathered in face order, so ascending
  features.axialFilletRows.push_back(std::move(row));
  if (c < 4 || deep) {
    pushAxialFeatureRow(data, runVertices, run.start, run.end, c, run.diameter, depth, deep,
                        features)
        .filletRowIndex = static_cast<std::int32_t>(features.axialFilletRows.size() - 1);
  }
}

}  // namespace

void findAxialFillets(const SurfacePassData& data, SurfaceFeatures& features,
                      AxialFilletCounts* counts) {
  AxialFilletCounts seen;
  const std::vector<FilletCandidate>& candidates = data.filletCandidates;
  // Without candidates there is no group: no figure changes and axialInnerRadiusMin stays 0.
  if (candidates.empty()) {
    if (counts != nullptr) *counts = seen;
    return;
  }
  const FaceMetricsOptions& options = data.options;
  const FaceGeometryTable& table = data.faceGeometry;
  const Vec3& toolAxis = data.toolAxis;
  const std::size_t faceCount = data.faces.size();

  std::vector<std::uint8_t> marked(faceCount, 0);
  std::vector<std::uint64_t> smallFace(candidates.size());
  markFilletFaces(data, marked, smallFace);

  std::vector<std::uint64_t> parent(faceCount);
  std::vector<FilletGroup> groups;
  std::unordered_map<std::uint64_t, std::size_t> groupOfRoot;
  groupFilletFaces(data, marked, smallFace, parent, groups, groupOfRoot);
  gatherFaceAngles(data, marked, parent, groupOfRoot, groups);

  // Ascending root order makes the rows, their segments and a tie of the depth ratio the same
  // on every build.
  std::vector<std::size_t> order(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) order[g] = g;
  std::sort(order.begin(), order.end(),
            [&groups](std::size_t a, std::size_t b) { return groups[a].root < groups[b].root; });

  AxisDepthProbe probe(data.points, data.faces, table, toolAxis, options.cornerEndFacingDeg);
  const double minSpanRad = options.filletMinSpanDeg * kDegToRad;
  const double holeWrapRad = options.holeWrapDeg * kDegToRad;
  double runMin = std::numeric_limits<double>::infinity();
  std::vector<std::uint64_t> underGate;
  std::vector<FilletSweepEvent> events;
  std::vector<std::uint32_t> runVertices;
  for (const std::size_t g : order) {
    FilletGroup& group = groups[g];
    const double span = angularSpan(group.faceAngles);
    const double wrap = std::max(span, group.angleSum);
    // A bore wraps around the axis: a hole, not a corner, and no figure of its own.
    if (wrap >= holeWrapRad && 2.0 * group.minRadius >= options.holeMinDiameterMm) {
      ++seen.holeCount;
      continue;
    }
    runMin = std::min(runMin, group.minRadius);

    const FilletRun run =
        sweepFilletRadiusLevels(group.edges, minSpanRad, events, &seen.levelsSwept);
    if (run.found && run.diameter > 0.0 && run.covered > 0.0 &&
        group.length >= options.filletMinLengthMm && wrap >= minSpanRad) {
      recordFilletRun(data, run, probe, group, runVertices, features);
    }

    if (group.underGateLen > 0.0) {
      features.axialInnerRadiusUnderGateLen += group.underGateLen;
      if (group.length >= options.filletMinLengthMm) features.axialInnerRadiusUnderGateCount += 1;
      underGate.insert(underGate.end(), group.underGateEdges.begin(), group.underGateEdges.end());
    }
  }
  features.axialInnerRadiusMin = std::isfinite(runMin) ? runMin : 0.0;
  seen.groupCount = groups.size();
  if (counts != nullptr) *counts = seen;

  features.featureEdges.reserve(underGate.size());
  for (const std::uint64_t k : underGate) {
    const SurfaceEdge& e = data.smoothEdges[candidates[k].smoothEdge];
    features.featureEdges.push_back({e.lowVertex, e.highVertex});
  }
  std::sort(features.featureEdges.begin(), features.featureEdges.end(),
            [](const FeatureEdge& a, const FeatureEdge& b) {
              return a.lowVertex < b.lowVertex ||
                     (a.lowVertex == b.lowVertex && a.highVertex < b.highVertex);
            });
}

void findAxialCornerChains(const SurfacePassData& data, SurfaceFeatures& features) {
  const std::vector<SurfaceEdge>& corners = data.sharpCorners;

  // Dense ids in the order the vertices are first met, the higher vertex of each edge first.
  std::unordered_map<std::uint32_t, std::uint64_t> idOf;
  idOf.reserve(2 * corners.size());
  std::vector<std::uint64_t> parent;
  parent.reserve(2 * corners.size());
  const auto denseId = [&idOf, &parent](std::uint32_t vertex) {
    const auto [slot, inserted] = idOf.try_emplace(vertex, parent.size());
    if (inserted) parent.push_back(slot->second);
    return slot->second;
  };
  std::vector<std::uint64_t> lowIds(corners.size());
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const std::uint64_t high = denseId(corners[i].highVertex);
    const std::uint64_t low = denseId(corners[i].lowVertex);
    lowIds[i] = low;
    uniteSets(parent, low, high);
  }

  // Roots are dense ids, so a table by id visits the chains in ascending root order.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> chainOfRoot(parent.size(), kNone);
  std::vector<CornerChainGroup> chains;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const std::uint64_t root = findSetRoot(parent, lowIds[i]);
    if (chainOfRoot[root] == kNone) {
      chainOfRoot[root] = chains.size();
      chains.emplace_back();
    }
    CornerChainGroup& chain = chains[chainOfRoot[root]];
    chain.edges.push_back(i);
    for (const std::uint32_t vertex : {corners[i].lowVertex, corners[i].highVertex}) {
      const double t = axialPosition(data, vertex);
      chain.axialMax = std::max(t, chain.axialMax);
      chain.axialMin = std::min(t, chain.axialMin);
      chain.vertices.push_back(vertex);
    }
  }

  for (const std::size_t slot : chainOfRoot) {
    if (slot == kNone) continue;
    const CornerChainGroup& group = chains[slot];
    const double extent = group.axialMax - group.axialMin;
    if (extent < data.options.filletMinLengthMm) continue;
    features.axialCornerSharpCount += 1;
    features.axialCornerLenSharp += extent;
    AxialCornerChain chain;
    chain.length = extent;
    chain.edges.reserve(group.edges.size());
    for (const std::size_t i : group.edges) {
      const SurfaceEdge& e = corners[i];
      chain.edges.push_back({e.lowVertex, e.highVertex, static_cast<std::uint32_t>(e.face0),
                             static_cast<std::uint32_t>(e.face1)});
    }
    std::sort(chain.edges.begin(), chain.edges.end(),
              [](const AxialCornerEdge& a, const AxialCornerEdge& b) {
                return std::tie(a.lowVertex, a.highVertex, a.face0, a.face1) <
                       std::tie(b.lowVertex, b.highVertex, b.face0, b.face1);
              });
    features.axialCornerChains.push_back(std::move(chain));
    pushAxialFeatureRow(data, group.vertices, group.axialMin, group.axialMax, -1, 0.0, 0.0, false,
                        features)
        .cornerChainIndex = static_cast<std::int32_t>(features.axialCornerChains.size() - 1);
  }

  std::stable_sort(features.axialFeatureRows.begin(), features.axialFeatureRows.end(),
                   [](const AxialFeatureRow& a, const AxialFeatureRow& b) {
                     return std::tie(a.diameterClass, a.start[0], a.start[1], a.start[2]) <
                            std::tie(b.diameterClass, b.start[0], b.start[1], b.start[2]);
                   });
}

}  // namespace veltis
