/*
 * Finds convex edges between two faces that meet at a small angle, and reports those that form
 * long enough chains. Each two-face edge passes an angle band, a convexity test and a length test
 * to become a row; rows sharing a vertex are grouped, and the figures of each group decide whether
 * its rows are kept. Row order carries through all steps, because chain numbers are matched to it.
 */
#include "features/sharp_edges.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "features/edge_chains.h"
#include "features/inner_corners.h"
#include "mesh/types/disjoint_sets.h"
#include "mesh/types/portable_math.h"
#include "mesh/types/vec3.h"
#include "topology/mesh_topology.h"

namespace veltis {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

}  // namespace

const StageOutcome& findSharpEdges(StageOutcome& outcome, const std::vector<Point3>& points,
                                   const std::vector<Face>& faces,
                                   const FaceGeometryTable& faceTable,
                                   const SharpEdgeOptions& options, SharpEdges& edges) {
  edges = SharpEdges{};
  outcome.ok = true;
  outcome.message.clear();
  // Tested before the sizes are compared, so a mesh without faces succeeds whatever the table
  // holds.
  if (faces.empty()) return outcome;
  if (faceTable.size() != faces.size()) {
    outcome.ok = false;
    outcome.message = "triangles/faces size mismatch";
    return outcome;
  }

  std::vector<TwoFaceEdge> twoFace;
  collectTwoFaceEdges(faces, points.size(), twoFace);
  // The limits become cosines of the angle between normals, so the band test needs no arccosine.
  // The larger corner angle gives the upper bound: limits of 20 and 60 degrees mean normals 160 to
  // 120 degrees apart, or cosines from -0.94 to -0.5.
  const double upper = pmath::cos((180.0 - options.maxCornerAngleDeg) * kDegToRad);
  const double lower = pmath::cos((180.0 - options.minCornerAngleDeg) * kDegToRad);

  // Rows in edge-key order, so the chains below are met in the order of their smallest row.
  std::vector<SharpEdgeRow> rows;
  for (const TwoFaceEdge& edge : twoFace) {
    const FaceGeometry& ga = faceTable[edge.face0];
    const FaceGeometry& gb = faceTable[edge.face1];
    const double d = dot(ga.unitNormal, gb.unitNormal);
    if (!(lower <= d && d <= upper)) continue;
    const Vec3 between = {gb.centroid[0] - ga.centroid[0], gb.centroid[1] - ga.centroid[1],
                          gb.centroid[2] - ga.centroid[2]};
    // Convex means the second face's centroid lies strictly behind the plane of the first, which
    // relies on normals that point outwards.
    if (!(dot(between, ga.unitNormal) < 0.0)) continue;
    const Point3& p0 = points[edge.lowVertex];
    const Point3& p1 = points[edge.highVertex];
    const Vec3 e = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    const double length = std::sqrt(dot(e, e));
    if (!(length > 0.0) || length < options.minEdgeLengthMm) continue;
    SharpEdgeRow row;
    row.lowVertex = edge.lowVertex;
    row.highVertex = edge.highVertex;
    row.length = length;
    row.angleDeg = 180.0 - pmath::acos(std::max(-1.0, std::min(1.0, d))) * kRadToDeg;
    edges.edgeCount += 1;
    edges.edgeLen += length;
    rows.push_back(row);
  }

  // Every two rows that share a vertex end in one chain: per vertex (in vertex order) each row
  // of its list joins the first.
  std::vector<std::uint64_t> chainOfRow;
  const std::size_t chainCount = groupEdgeChains(
      rows,
      [](std::vector<std::uint64_t>& parent, const auto& rowOf, std::size_t count) {
        // Joining each row to the first is enough to unite them all. Direction plays no part, so a
        // chain may turn sharply or branch.
        for (std::size_t j = 1; j < count; ++j) uniteSets(parent, rowOf(0), rowOf(j));
      },
      chainOfRow);

  // The chains' figures summed in row order.
  struct Chain {
    double length = 0.0;
    double minAngle = 0.0;
    std::uint64_t rowCount = 0;
  };
  std::vector<Chain> chains;
  chains.reserve(chainCount);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A chain's number equals the count so far exactly at its first row, as in 0, 0, 1, 0, 2. Any
    // other numbering would index past the end below.
    if (chainOfRow[i] == chains.size()) {
      Chain fresh;
      // Seeded from the row, because the default 0 would win every minimum.
      fresh.minAngle = rows[i].angleDeg;
      chains.push_back(fresh);
    }
    Chain& chain = chains[chainOfRow[i]];
    chain.length += rows[i].length;
    chain.minAngle = std::min(chain.minAngle, rows[i].angleDeg);
    chain.rowCount += 1;
  }

  std::vector<bool> kept(chains.size(), false);
  for (std::size_t c = 0; c < chains.size(); ++c) {
    const Chain& chain = chains[c];
    if (chain.rowCount < options.minChainEdges) {
      edges.shortChainCount += 1;
      edges.shortChainLen += chain.length;
      continue;
    }
    // Set before the length test, so a result without kept chains still tells how close the
    // longest came.
    if (chain.length > edges.maxChainLen) edges.maxChainLen = chain.length;
    if (chain.length < options.minChainLengthMm) {
      edges.shortChainCount += 1;
      edges.shortChainLen += chain.length;
      continue;
    }
    // minAngleDeg starts at 0, so the first kept chain must set it unconditionally.
    if (edges.chainCount == 0 || chain.minAngle < edges.minAngleDeg) {
      edges.minAngleDeg = chain.minAngle;
    }
    kept[c] = true;
    edges.chainCount += 1;
    edges.chainLen += chain.length;
  }
  // Walking the rows instead of the chains keeps edge order when chains interleave.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (kept[chainOfRow[i]]) edges.rows.push_back(rows[i]);
  }
  // The rows are already in (lowVertex, highVertex) order; the sort keeps that promise explicit.
  std::sort(edges.rows.begin(), edges.rows.end(), [](const SharpEdgeRow& x, const SharpEdgeRow& y) {
    return x.lowVertex < y.lowVertex || (x.lowVertex == y.lowVertex && x.highVertex < y.highVertex);
  });
  return outcome;
}

}  // namespace veltis
