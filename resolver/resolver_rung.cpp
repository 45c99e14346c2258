/*
 * Carries out one row of the rung table on a private copy of the starting mesh and decides whether
 * the result may replace the input. The switched-on steps edit that copy in place and add their
 * counts to the same candidate. The result must then have no open edges, lose its negligible
 * shells, pass the closure test and stay within the bounds. If a further weld would make it
 * non-manifold, its crowded points are pushed apart and the closure and bounds tests run again.
 * The first failing step ends the rung and the half-made candidate is discarded, so the next rung
 * starts from the same context.
 */
#include "resolver/resolver_rung.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

#include "resolver/boundary_stitching.h"
#include "resolver/face_components.h"
#include "resolver/grid_seal.h"
#include "resolver/manifold_bridge.h"
#include "resolver/piece_and_split.h"
#include "resolver/weld_grid.h"

namespace veltis {

namespace {

// Applies only to rungs that merge: 256 components still pass, 257 do not.
constexpr std::uint64_t kMergeComponentLimit = 256;
// Caps each fill call, not the rung: a rung with mergeMode 2 and `hole` set fills twice and gets
// the cap twice.
constexpr double kHoleFillBudgetCapMs = 15000.0;

std::string openReason(const EdgeDefectCounts& counts, const RungStatistics& s) {
  return ":안닫힘(열린 " + std::to_string(counts.openEdges) + " 비다양체 " +
         std::to_string(counts.nonManifoldEdges) + " 고리 " + std::to_string(s.holes.loops) +
         " 메움 " + std::to_string(s.holes.filled) + " 엉킴 " + std::to_string(s.holes.failed) +
         " 미완 " + std::to_string(s.holes.unfinished) + " 큰것 " + std::to_string(s.holes.large) +
         " 분할 " + std::to_string(s.collinearBoundaryEdgesSplit) + ")";
}

// Drops the edge-connected components whose volume is negligible beside the largest one, when
// some but not all are.
void dropSmallShells(CompactMesh& mesh, RungStatistics& statistics) {
  if (mesh.faces.empty()) return;
  const FaceComponents components = findFaceComponents(mesh);
  std::vector<double> volume(components.count, 0.0);
  for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
    const CompactFace& f = mesh.faces[i];
    // The signed shares of a component's faces add up to its volume only if the faces wind
    // consistently; which way they wind does not matter, since only the absolute sum is used.
    volume[components.componentOf[i]] +=
        signedFaceVolume(mesh.points[f.a], mesh.points[f.b], mesh.points[f.c]);
  }
  double largest = 0.0;
  for (const double v : volume) largest = std::max(largest, std::fabs(v));
  // A millionth of the largest volume, but at least 1e-6: a largest of 1000 gives 1e-3, while 0.5
  // would give 5e-7 and is raised to 1e-6.
  const double threshold = largest * 1e-6 > 1e-6 ? largest * 1e-6 : 1e-6;
  std::vector<std::uint8_t> keep(components.count, 0);
  std::uint64_t kept = 0;
  for (std::size_t c = 0; c < volume.size(); ++c) {
    keep[c] = std::fabs(volume[c]) > threshold ? 1 : 0;
    kept += keep[c];
  }
  // When every component is negligible the mesh stays whole, because dropping them all would leave
  // no faces.
  if (kept == 0 || kept == components.count) return;
  std::vector<CompactFace> faces;
  faces.reserve(mesh.faces.size());
  for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
    if (keep[components.componentOf[i]]) faces.push_back(mesh.faces[i]);
  }
  // Only the face list shrinks; the points stay in place, so the remaining indices remain valid.
  mesh.faces.swap(faces);
  statistics.smallShellsDropped = components.count - kept;
}

struct CellRecord {
  GridCell cell;
  std::uint32_t point;
};

// Pushes the points that share a weld cell apart along their vertex normals, each by its rank in
// the cell times a step, trying four growing steps until a re-weld no longer joins them. On
// success the mesh keeps the moved points; on failure every point is back where it was.
bool openSharedCells(CompactMesh& mesh, RungStatistics& statistics) {
  const std::size_t pointCount = mesh.points.size();
  std::vector<CellRecord> records(pointCount);
  for (std::size_t i = 0; i < pointCount; ++i) {
    records[i] = CellRecord{weldCell(mesh.points[i]), static_cast<std::uint32_t>(i)};
  }
  // Equal cells in point order, so the ranks do not depend on the sort implementation.
  std::sort(records.begin(), records.end(), [](const CellRecord& l, const CellRecord& r) {
    if (!(l.cell == r.cell)) return l.cell < r.cell;
    return l.point < r.point;
  });
  // Rank 0 marks a point alone in its cell, which the pass never moves.
  std::vector<std::uint32_t> rank(pointCount, 0);
  std::uint64_t ranked = 0;
  for (std::size_t i = 0; i < pointCount;) {
    std::size_t end = i + 1;
    while (end < pointCount && records[end].cell == records[i].cell) ++end;
    if (end - i >= 2) {
      // Ranks start at 1, so every point of a shared cell is due to move: three points get 1, 2
      // and 3 and travel d, 2d and 3d, which separates them even where their normals agree.
      for (std::size_t k = i; k < end; ++k)
        rank[records[k].point] = static_cast<std::uint32_t>(k - i + 1);
      ranked += end - i;
    }
    i = end;
  }
  // With no shared cell there is nothing to push apart, so the pass cannot help.
  if (ranked == 0) return false;

  std::vector<Point3> normal(pointCount);
  for (const CompactFace& f : mesh.faces) {
    const Point3& a = mesh.points[f.a];
    const Point3& b = mesh.points[f.b];
    const Point3& c = mesh.points[f.c];
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
    const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
    // Left unnormalised, the cross product is twice the face's area long, so larger faces weigh
    // more in the vertex normal.
    const Point3 n{uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
    for (const std::uint32_t v : {f.a, f.b, f.c}) {
      normal[v].x += n.x;
      normal[v].y += n.y;
      normal[v].z += n.z;
    }
  }
  double scale = 1.0;
  for (const Point3& p : mesh.points) {
    scale = std::max({scale, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
  }

  const std::vector<Point3> kept = mesh.points;
  for (const double factor : {1e-6, 1e-5, 1e-4, 1e-3}) {
    const double minimum = 3 * 1e-5;
    // At least three grid widths, so a step can leave its cell. With a scale of 10, the first
    // factor gives 1e-5 and is raised to 3e-5; the second gives 1e-4.
    const double d = std::max(factor * scale, minimum);
    // Each try starts from the original positions, so steps do not add up across factors.
    mesh.points = kept;
    for (std::size_t i = 0; i < pointCount; ++i) {
      if (rank[i] == 0) continue;
      const Point3& n = normal[i];
      const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
      // The negated comparison also rejects NaN; a point whose face normals cancel, or that no
      // face uses, has no direction and stays put.
      if (!(length > 0.0) || !std::isfinite(length)) continue;
      const double step = static_cast<double>(rank[i]) * d;
      Point3& p = mesh.points[i];
      // Moves against the normal, which is into the solid where faces wind outward.
      p = Point3{p.x - (n.x / length) * step, p.y - (n.y / length) * step,
                 p.z - (n.z / length) * step};
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
        mesh.points = kept;
        return false;
      }
    }
    // Welds a temporary copy and keeps repeated faces, so surfaces that still collapse onto each
    // other show up as non-manifold edges instead of vanishing.
    const EdgeDefectCounts counts = countEdgeDefects(mesh.weldVertices(false));
    if (counts.nonManifoldEdges == 0 && counts.openEdges == 0) {
      statistics.openedVertices = ranked;
      statistics.openingDistance = d;
      return true;
    }
  }
  mesh.points = kept;
  return false;
}

}  // namespace

std::optional<RungCandidate> recordRungFailure(ResolverReport& report, const ResolverRung& rung,
                                               const std::string& reason) {
  report.skipped.push_back(std::string(rung.name) + reason);
  return std::nullopt;
}

std::uint64_t fillHoles(CompactMesh& mesh, RungStatistics& statistics, double deadline,
                        bool allowDegenerate, const MonotonicClock& clock) {
  // A deadline already passed gives 0, not a negative budget; 20 s left gives 15000.
  const double budget = std::min(std::max(deadline - clock(), 0.0), kHoleFillBudgetCapMs);
  HoleFillCounters counters;
  std::uint64_t splits = 0;
  mesh = fillHoleLoops(mesh, budget, &counters, &splits, allowDegenerate, clock);
  HoleFillCounters& sum = statistics.holes;
  sum.loops += counters.loops;
  sum.filled += counters.filled;
  sum.fanFilled += counters.fanFilled;
  sum.failed += counters.failed;
  sum.large += counters.large;
  sum.unfinished += counters.unfinished;
  sum.trianglesAdded += counters.trianglesAdded;
  statistics.collinearBoundaryEdgesSplit += splits;
  return splits;
}

std::optional<RungCandidate> runResolverRung(const ResolverRung& rung,
                                             const ResolverContext& context,
                                             ResolverReport& report) {
  const bool mergeFirst = rung.mergeMode == 1 || rung.mergeMode == 2;
  RungCandidate candidate;
  CompactMesh& mesh = candidate.mesh;
  RungStatistics& statistics = candidate.statistics;
  mesh = mergeFirst ? context.unwelded : context.welded;
  // Holds references into `candidate`; later assignments to `mesh` replace its contents, not the
  // object, so the late merge sees the current mesh.
  RungStepContext step{mesh, report, rung, statistics};

  if (rung.mergeMode == 2) fillHoles(mesh, statistics, context.deadline, true, context.clock);
  if (mergeFirst && !mergeThroughManifold(step, "병합")) return std::nullopt;
  if (rung.piece) mesh = dropSmallPieces(mesh, statistics.piecesDropped);
  if (rung.split) mesh = splitNonManifold(mesh, statistics.verticesSplit);
  if (rung.seal) mesh = sealBoundary(mesh, &statistics.sealedEdgePairs);
  if (rung.stitch) {
    try {
      mesh = dropCoveredOpenPatches(mesh, nullptr, context.deadline, context.clock);
      mesh = stitchBoundaries(mesh, nullptr, context.deadline, context.clock);
    } catch (const std::runtime_error& error) {
      return recordRungFailure(report, rung, std::string(":꿰매기 중단 ") + error.what());
    }
  }
  if (rung.hole) {
    // Degenerate triangles are allowed only when a merge follows the fill, as in the mergeMode 2
    // fill above.
    fillHoles(mesh, statistics, context.deadline, rung.mergeMode == 3, context.clock);
  } else {
    // Only the closure test below decides whether the orientation holds.
    static_cast<void>(mesh.orientConsistently());
  }
  if (rung.mergeMode == 3 && !mergeThroughManifold(step, "뒤병합")) return std::nullopt;

  // Open edges are ruled out before shells are compared, since an open component has no definite
  // volume. Non-manifold edges are left to the closure test, after small shells are gone.
  const EdgeDefectCounts counts = countEdgeDefects(mesh);
  if (counts.openEdges != 0) return recordRungFailure(report, rung, openReason(counts, statistics));
  dropSmallShells(mesh, statistics);

  ShellClosure& closure = candidate.closure;
  if (!acceptClosedShells(mesh, closure)) {
    return recordRungFailure(report, rung,
                             ":안닫힘(열린 " + std::to_string(closure.openEdges) + " 비다양체 " +
                                 std::to_string(closure.nonManifoldEdges) + ")");
  }
  if (rung.mergeMode != 0 && closure.components > kMergeComponentLimit) {
    return recordRungFailure(report, rung,
                             ":덩어리과다(" + std::to_string(closure.components) + ", 상한 " +
                                 std::to_string(kMergeComponentLimit) + ")");
  }
  std::string reason;
  if (!checkCandidateBounds(mesh, closure, context.extents, context.diagonal,
                            context.options.boundsTolerance, reason)) {
    return recordRungFailure(report, rung, reason);
  }

  // The tolerance serves only as a switch here: the weld below uses its own fixed grid whatever
  // the value.
  if (context.options.weldTolerance > 0.0) {
    const EdgeDefectCounts rewelded = countEdgeDefects(mesh.weldVertices(false));
    if (rewelded.nonManifoldEdges != 0) {
      if (!openSharedCells(mesh, statistics)) {
        return recordRungFailure(report, rung, ":용접 못 견딤");
      }
      // Moving points can change volumes and extents, so the earlier closure and bounds results no
      // longer describe this mesh.
      ShellClosure opened;
      if (!acceptClosedShells(mesh, opened)) return recordRungFailure(report, rung, ":벌리다 깨짐");
      if (!checkCandidateBounds(mesh, opened, context.extents, context.diagonal,
                                context.options.boundsTolerance, reason)) {
        return recordRungFailure(report, rung, ":벌린 뒤" + reason);
      }
      // The report takes its volume and component count from here, so they must be those of the
      // moved mesh.
      closure = opened;
    }
  }
  return candidate;
}

}  // namespace veltis
