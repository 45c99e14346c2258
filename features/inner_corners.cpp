#include "features/inner_corners.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "features/edge_chains.h"
#include "mesh/types/disjoint_sets.h"
#include "mesh/types/portable_math.h"
#include "mesh/types/vec3.h"
#include "topology/mesh_topology.h"

namespace veltis {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr std::uint8_t kNoEscape = 255;

Vec3 unitOrZero(const Vec3& v) {
  const double n = std::sqrt(dot(v, v));
  if (!(n > 0.0)) return {0.0, 0.0, 0.0};
  return {v[0] / n, v[1] / n, v[2] / n};
}

// The cosines and sines the corner search compares against, taken once per call.
struct CornerLimits {
  double cosAxis = 0.0;   // an edge this close to a frame axis runs along it
  double cosChain = 0.0;  // rows this close to parallel chain at a shared vertex
  double cosOpen = 0.0;   // normals at least this far apart make a corner narrow enough
  double cosTilt = 0.0;   // a probe direction this close to a face's normal leaves the face
  double sinTilt = 0.0;   // and may graze the other face by this much
};

// The corner row of a two-face edge, when the edge is concave, no wider than the opening limit,
// of positive length and along a frame axis: its vertices, length, direction, opening and
// nearest axis. False for any other edge.
bool cornerRowOf(const TwoFaceEdge& edge, const std::vector<Point3>& points,
                 const FaceGeometryTable& faceTable, const std::array<Vec3, 3>& unitAxes,
                 const CornerLimits& limits, InnerCornerRow& row) {
  const FaceGeometry& ga = faceTable[edge.face0];
  const FaceGeometry& gb = faceTable[edge.face1];
  const Vec3& nA = ga.unitNormal;
  const Vec3& nB = gb.unitNormal;
  const double d = dot(nA, nB);
  if (d > limits.cosOpen) return false;
  const Vec3 between = {gb.centroid[0] - ga.centroid[0], gb.centroid[1] - ga.centroid[1],
                        gb.centroid[2] - ga.centroid[2]};
  if (!(dot(between, nA) > 0.0)) return false;
  const Point3& p0 = points[edge.lowVertex];
  const Point3& p1 = points[edge.highVertex];
  const Vec3 e = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
  const double length = std::sqrt(dot(e, e));
  if (!(length > 0.0)) return false;
  const Vec3 dir = {e[0] / length, e[1] / length, e[2] / length};

  std::uint8_t axis = 0;
  double best = std::fabs(dot(unitAxes[0], dir));
  for (std::uint8_t k = 1; k < 3; ++k) {
    const double c = std::fabs(dot(unitAxes[k], dir));
    if (c > best) {
      best = c;
      axis = k;
    }
  }
  if (!(best >= limits.cosAxis)) return false;

  row = InnerCornerRow{};
  row.lowVertex = edge.lowVertex;
  row.highVertex = edge.highVertex;
  row.length = length;
  row.direction = dir;
  row.openingDeg = 180.0 - pmath::acos(std::max(-1.0, std::min(1.0, d))) * kRadToDeg;
  row.axis = axis;
  return true;
}

// The first frame axis direction (each axis forward, then backward) that both faces admit and
// along which `escape` lets a probe leave, into row.escapeAxis.
void probeCornerEscape(const TwoFaceEdge& edge, const std::vector<Point3>& points,
                       const FaceGeometryTable& faceTable, const std::array<Vec3, 3>& unitAxes,
                       const CornerLimits& limits, const InnerCornerOptions& options,
                       const RayEscapeTest& escape, InnerCornerRow& row) {
  const Vec3& nA = faceTable[edge.face0].unitNormal;
  const Vec3& nB = faceTable[edge.face1].unitNormal;
  const Point3& p0 = points[edge.lowVertex];
  const Point3& p1 = points[edge.highVertex];
  const double cosTilt = limits.cosTilt;
  const double sinTilt = limits.sinTilt;
  // The probe starts just off the corner, inside the opening.
  Vec3 origin = {0.5 * (p0.x + p1.x), 0.5 * (p0.y + p1.y), 0.5 * (p0.z + p1.z)};
  const Vec3 bisector = {nA[0] + nB[0], nA[1] + nB[1], nA[2] + nB[2]};
  const double bisectorLen = std::sqrt(dot(bisector, bisector));
  if (bisectorLen > 0.0) {
    for (std::size_t c = 0; c < 3; ++c) {
      origin[c] += options.probeOffsetMm * bisector[c] / bisectorLen;
    }
  }
  for (std::uint8_t k = 0; k < 3 && row.escapeAxis == kNoEscape; ++k) {
    for (const double sign : {1.0, -1.0}) {
      const Vec3 s = {sign * unitAxes[k][0], sign * unitAxes[k][1], sign * unitAxes[k][2]};
      const double a = dot(nA, s);
      const double b = dot(nB, s);
      const bool admitted = (a >= cosTilt && b >= -sinTilt) || (b >= cosTilt && a >= -sinTilt);
      if (!admitted) continue;
      if (!escape || escape(origin, s)) {
        row.escapeAxis = k;
        break;
      }
    }
  }
}

// Near-parallel rows that meet at a vertex form one chain; chainOfRow gets each row's chain.
std::size_t chainCornerRows(const std::vector<InnerCornerRow>& rows, double cosChain,
                            std::vector<std::uint64_t>& chainOfRow) {
  return groupEdgeChains(
      rows,
      [&rows, cosChain](std::vector<std::uint64_t>& parent, const auto& rowOf, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
          const InnerCornerRow& ri = rows[rowOf(i)];
          for (std::size_t j = i + 1; j < count; ++j) {
            const InnerCornerRow& rj = rows[rowOf(j)];
            if (std::fabs(dot(ri.direction, rj.direction)) >= cosChain) {
              uniteSets(parent, rowOf(i), rowOf(j));
            }
          }
        }
      },
      chainOfRow);
}

enum class ChainVerdict : std::uint8_t { dropped, relieved, warned };

// Each chain's verdict from its figures summed in row order: short chains are dropped, chains
// whose every row escaped are relieved, the rest warned; the counts, lengths and the smallest
// warned opening go into `corners`.
std::vector<ChainVerdict> judgeCornerChains(const std::vector<InnerCornerRow>& rows,
                                            const std::vector<std::uint64_t>& chainOfRow,
                                            std::size_t chainCount,
                                            const InnerCornerOptions& options,
                                            InnerCorners& corners) {
  // The chains' figures summed in row order.
  struct Chain {
    double length = 0.0;
    double minOpening = 0.0;
    bool escaped = true;
  };
  std::vector<Chain> chains;
  chains.reserve(chainCount);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (chainOfRow[i] == chains.size()) {
      Chain fresh;
      fresh.minOpening = rows[i].openingDeg;
      chains.push_back(fresh);
    }
    Chain& chain = chains[chainOfRow[i]];
    chain.length += rows[i].length;
    chain.minOpening = std::min(chain.minOpening, rows[i].openingDeg);
    if (rows[i].escapeAxis == kNoEscape) chain.escaped = false;
  }

  std::vector<ChainVerdict> verdicts(chains.size(), ChainVerdict::dropped);
  bool anyWarned = false;
  for (std::size_t c = 0; c < chains.size(); ++c) {
    const Chain& chain = chains[c];
    if (chain.length < options.minChainLengthMm) {
      corners.droppedShortCount += 1;
    } else if (chain.escaped) {
      verdicts[c] = ChainVerdict::relieved;
      corners.relievedCount += 1;
      corners.relievedLen += chain.length;
    } else {
      verdicts[c] = ChainVerdict::warned;
      corners.warnedCount += 1;
      corners.warnedLen += chain.length;
      if (!anyWarned || chain.minOpening < corners.minOpeningDeg) {
        corners.minOpeningDeg = chain.minOpening;
      }
      anyWarned = true;
    }
  }
  return verdicts;
}

}  // namespace

void collectTwoFaceEdges(const std::vector<Face>& faces, std::size_t pointCount,
                         std::vector<TwoFaceEdge>& edges) {
  edges.clear();
  const std::uint64_t limit =
      std::min<std::uint64_t>(pointCount, std::numeric_limits<std::uint32_t>::max() + 1ull);
  const auto sideUsed = [limit](std::uint64_t a, std::uint64_t b) {
    return a != b && a < limit && b < limit;
  };
  // The sides bucketed by their smaller vertex (a counting pass, then the sides in face order),
  // each bucket then ordered by the larger vertex with equal ones kept in face order: the sides
  // ascending by (smaller, larger, face), the order of a sort by edge key and face.
  std::vector<std::uint64_t> start(static_cast<std::size_t>(limit) + 1, 0);
  for (const Face& face : faces) {
    for (int m = 0; m < 3; ++m) {
      const std::uint64_t a = face[m];
      const std::uint64_t b = face[(m + 1) % 3];
      if (sideUsed(a, b)) ++start[static_cast<std::size_t>(std::min(a, b)) + 1];
    }
  }
  for (std::size_t v = 1; v < start.size(); ++v) start[v] += start[v - 1];
  struct Side {
    std::uint64_t face;
    std::uint32_t high;
  };
  std::vector<Side> sides(static_cast<std::size_t>(start.back()));
  {
    std::vector<std::uint64_t> next(start.begin(), start.end() - 1);
    for (std::size_t f = 0; f < faces.size(); ++f) {
      for (int m = 0; m < 3; ++m) {
        const std::uint64_t a = faces[f][m];
        const std::uint64_t b = faces[f][(m + 1) % 3];
        if (!sideUsed(a, b)) continue;
        sides[next[static_cast<std::size_t>(std::min(a, b))]++] = {
            f, static_cast<std::uint32_t>(std::max(a, b))};
      }
    }
  }
  edges.reserve(sides.size() / 2 + 1);
  for (std::size_t v = 0; v + 1 < start.size(); ++v) {
    const auto begin = sides.begin() + static_cast<std::ptrdiff_t>(start[v]);
    const auto end = sides.begin() + static_cast<std::ptrdiff_t>(start[v + 1]);
    // Stable, so equal larger vertices stay in face order. Most buckets hold a vertex's few
    // sides, which an insertion sort orders quickest; a fan's centre may hold thousands.
    const auto higher = [](const Side& x, const Side& y) { return x.high < y.high; };
    if (end - begin > 32) {
      std::stable_sort(begin, end, higher);
    } else {
      for (auto it = begin + (begin == end ? 0 : 1); it < end; ++it) {
        const Side side = *it;
        auto hole = it;
        while (hole != begin && higher(side, *(hole - 1))) {
          *hole = *(hole - 1);
          --hole;
        }
        *hole = side;
      }
    }
    for (auto i = begin; i < end;) {
      auto j = i + 1;
      while (j < end && j->high == i->high) ++j;
      if (j - i == 2) {
        TwoFaceEdge e;
        e.lowVertex = static_cast<std::uint32_t>(v);
        e.highVertex = i->high;
        e.face0 = i->face;
        e.face1 = (i + 1)->face;
        edges.push_back(e);
      }
      i = j;
    }
  }
}

const StageOutcome& findInnerCorners(StageOutcome& outcome, const std::vector<Point3>& points,
                                     const std::vector<Face>& faces,
                                     const FaceGeometryTable& faceTable,
                                     const CornerFrameAxes& axes, const InnerCornerOptions& options,
                                     const RayEscapeTest& escape, InnerCorners& corners) {
  corners = InnerCorners{};
  outcome.ok = true;
  outcome.message.clear();
  if (faces.empty()) return outcome;
  if (faceTable.size() != faces.size()) {
    outcome.ok = false;
    outcome.message = "triangles/faces size mismatch";
    return outcome;
  }

  std::vector<TwoFaceEdge> edges;
  collectTwoFaceEdges(faces, points.size(), edges);

  CornerLimits limits;
  limits.cosAxis = pmath::cos(options.edgeAxisToleranceDeg * kDegToRad);
  limits.cosChain = pmath::cos(options.chainAngleDeg * kDegToRad);
  limits.cosOpen = pmath::cos((180.0 - options.maxOpeningDeg) * kDegToRad);
  limits.cosTilt = pmath::cos(options.probeTiltDeg * kDegToRad);
  limits.sinTilt = pmath::sin(options.probeTiltDeg * kDegToRad);
  const std::array<Vec3, 3> unitAxes = {unitOrZero(axes[0]), unitOrZero(axes[1]),
                                        unitOrZero(axes[2])};

  // Rows in edge-key order, so the chains below are met in the order of their smallest row.
  std::vector<InnerCornerRow> rows;
  for (const TwoFaceEdge& edge : edges) {
    InnerCornerRow row;
    if (!cornerRowOf(edge, points, faceTable, unitAxes, limits, row)) continue;
    corners.countByAxis[row.axis] += 1;
    corners.lenByAxis[row.axis] += row.length;
    probeCornerEscape(edge, points, faceTable, unitAxes, limits, options, escape, row);
    rows.push_back(row);
  }

  std::vector<std::uint64_t> chainOfRow;
  const std::size_t chainCount = chainCornerRows(rows, limits.cosChain, chainOfRow);
  const std::vector<ChainVerdict> verdicts =
      judgeCornerChains(rows, chainOfRow, chainCount, options, corners);

  // The rows are already in (lowVertex, highVertex) order; the sort keeps that promise explicit.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ChainVerdict v = verdicts[chainOfRow[i]];
    if (v == ChainVerdict::relieved) corners.relievedRows.push_back(rows[i]);
    if (v == ChainVerdict::warned) corners.warnedRows.push_back(rows[i]);
  }
  const auto byVertices = [](const InnerCornerRow& x, const InnerCornerRow& y) {
    return x.lowVertex < y.lowVertex || (x.lowVertex == y.lowVertex && x.highVertex < y.highVertex);
  };
  std::sort(corners.warnedRows.begin(), corners.warnedRows.end(), byVertices);
  std::sort(corners.relievedRows.begin(), corners.relievedRows.end(), byVertices);
  return outcome;
}

}  // namespace veltis
