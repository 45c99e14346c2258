#include "resolver/resolve_non_manifold.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "mesh/compact_edge_groups.h"
#include "resolver/candidate_acceptance.h"
#include "resolver/resolver_records.h"
#include "resolver/resolver_rung.h"

namespace veltis {

namespace {

constexpr std::size_t kMaxPoints = 3000000;
constexpr std::size_t kMaxFaces = 1000000;
constexpr std::uint64_t kMaxOpenEdges = 4096;

bool validOption(double value) { return std::isfinite(value) && value >= 0.0; }

// The weld's cell keys are signed 64-bit integers: float(c) / 1e-5 must stay within 2^63.
bool fitsWeldGrid(double c) {
  if (!std::isfinite(c)) return false;
  // Beyond the grid in any case, and keeps the conversion to float within its range.
  if (std::fabs(c) > 1e30) return false;
  const double quotient = std::fabs(static_cast<double>(static_cast<float>(c)) / 1e-5);
  return std::isfinite(quotient) && quotient <= 9223372036854775808.0;
}

bool acceptableInput(const CompactMesh& mesh, const RepairOptions& options) {
  if (mesh.points.empty() || mesh.faces.empty()) return false;
  if (mesh.points.size() > kMaxPoints || mesh.faces.size() > kMaxFaces) return false;
  if (!validOption(options.weldTolerance) || !validOption(options.secondaryTolerance) ||
      !validOption(options.boundsTolerance) || !validOption(options.timeBudgetMs)) {
    return false;
  }
  for (const Point3& p : mesh.points) {
    if (!fitsWeldGrid(p.x) || !fitsWeldGrid(p.y) || !fitsWeldGrid(p.z)) return false;
  }
  const std::size_t count = mesh.points.size();
  for (const CompactFace& f : mesh.faces) {
    if (f.a >= count || f.b >= count || f.c >= count) return false;
  }
  return true;
}

void adoptCandidate(ResolverReport& report, const ResolverRung& rung,
                    const RungCandidate& candidate) {
  const RungStatistics& s = candidate.statistics;
  report.action = ResolverAction::repaired;
  report.rung = rung.name;
  report.components = candidate.closure.components;
  report.volume = candidate.closure.volume;
  report.piecesDropped = s.piecesDropped;
  report.mergeParts = s.mergeParts;
  report.verticesSplit = s.verticesSplit;
  report.smallShellsDropped = s.smallShellsDropped;
  report.sealedEdgePairs = s.sealedEdgePairs;
  report.collinearBoundaryEdgesSplit = s.collinearBoundaryEdgesSplit;
  report.openedVertices = s.openedVertices;
  report.openingDistance = s.openingDistance;
  report.holeLoops = s.holes.loops;
  report.holesFilled = s.holes.filled;
  report.holesFanFilled = s.holes.fanFilled;
  report.holesFailed = s.holes.failed;
  report.holesUnfinished = s.holes.unfinished;
  report.holeTrianglesAdded = s.holes.trianglesAdded;
  report.verticesAfter = candidate.mesh.points.size();
  report.trianglesAfter = candidate.mesh.faces.size();
}

}  // namespace

void copyResolverInput(CompactMesh& target, const CompactMesh& input) {
  target.points.assign(input.points.begin(), input.points.end());
  target.faces.assign(input.faces.begin(), input.faces.end());
}

void writeResolverOutput(const CompactMesh& candidate, CompactMesh& mesh) {
  std::vector<Point3> points(candidate.points);
  std::vector<CompactFace> faces(candidate.faces);
  mesh.points.swap(points);
  mesh.faces.swap(faces);
}

ResolverReport resolveNonManifold(CompactMesh& mesh, const RepairOptions& options,
                                  const MonotonicClock& clock) {
  return resolveNonManifold(mesh, options, clock, nullptr);
}

ResolverReport resolveNonManifold(CompactMesh& mesh, const RepairOptions& options,
                                  const MonotonicClock& clock, CompactWithEdges* inputForm) {
  ResolverReport report;
  report.verticesBefore = report.verticesAfter = mesh.points.size();
  report.trianglesBefore = report.trianglesAfter = mesh.faces.size();
  if (!acceptableInput(mesh, options)) return report;

  try {
    // Open edges beyond the limit keep an input out of the ladder. The count is the one the
    // report keeps: the ladder's copy below has the same faces.
    CompactEdgeGroups edges = buildCompactEdgeGroups(mesh.faces);
    const EdgeDefectCounts before = countEdgeDefects(mesh, edges);
    if (before.openEdges > kMaxOpenEdges) return report;
    const double start = clock();

    report.verticesBefore = report.verticesAfter = mesh.points.size();
    report.trianglesBefore = report.trianglesAfter = before.triangles;
    report.nonManifoldEdgesBefore = before.nonManifoldEdges;
    report.openEdgesBefore = before.openEdges;

    // The input itself is welded: `mesh` changes only when a rung's candidate is written back.
    CompactMesh welded = mesh.weldVertices(true);
    // A weld that joins no point gives every point its own index again, in order, and then drops
    // no face only when it keeps every face as it was: the input's groups and counts still hold.
    const bool weldKeptAll =
        welded.points.size() == mesh.points.size() && welded.faces.size() == mesh.faces.size();
    if (!weldKeptAll) edges = buildCompactEdgeGroups(welded.faces);
    const EdgeDefectCounts afterWeld = weldKeptAll ? before : countEdgeDefects(welded, edges);
    report.nonManifoldEdgesWelded = afterWeld.nonManifoldEdges;
    report.openEdgesWelded = afterWeld.openEdges;

    if (afterWeld.nonManifoldEdges == 0 && afterWeld.openEdges == 0) {
      // Neither the welded nor the oriented form goes back to the caller, and this branch ends the
      // call, so the welded mesh itself is oriented.
      CompactMesh oriented = std::move(welded);
      ShellClosure closure;
      // With the weld keeping all, `oriented` and `edges` are the input's own: what orientation
      // makes of them is what it would make of the input.
      CompactWithEdges* record = weldKeptAll ? inputForm : nullptr;
      if (acceptClosedShells(oriented, afterWeld, edges, closure, record)) {
        report.inputAlreadyClosed = true;
        report.components = closure.components;
        report.inputVolume = closure.volume;
        report.volume = closure.volume;
      }
      if (record != nullptr) record->edges = std::move(edges);
      report.action = ResolverAction::unchanged;
      return report;
    }

    edges = CompactEdgeGroups{};  // the rungs build their own
    // The rungs read the input while the output may replace `mesh`.
    CompactMesh unwelded;
    copyResolverInput(unwelded, mesh);

    const MeshExtents extents = meshExtents(unwelded);
    const double diagonal = std::max(
        std::sqrt(extents.x * extents.x + extents.y * extents.y + extents.z * extents.z), 1e-9);
    const double budget = options.timeBudgetMs > 0.0
                              ? options.timeBudgetMs
                              : 0.06 * static_cast<double>(welded.faces.size()) + 5000.0;
    const ResolverContext context{unwelded, welded,   options, start + budget,
                                  extents,  diagonal, clock};

    for (std::size_t j = 0; j < resolverRungTable.size(); ++j) {
      const ResolverRung& rung = resolverRungTable[j];
      std::optional<RungCandidate> candidate = runResolverRung(rung, context, report);
      if (candidate) {
        adoptCandidate(report, rung, *candidate);
        writeResolverOutput(candidate->mesh, mesh);
        return report;
      }
      if (j + 1 == resolverRungTable.size()) break;
      if (clock() > context.deadline) {
        report.skipped.push_back("시간초과");
        report.timedOut = true;
        break;
      }
    }
    report.action = ResolverAction::failed;
    return report;
  } catch (...) {
    report.action = ResolverAction::failed;
    return report;
  }
}

}  // namespace veltis
