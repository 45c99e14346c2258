/*
 * Decides whether a candidate mesh is a closed, consistently oriented solid and whether its size
 * still matches the input. The shorter acceptClosedShells overloads work out the missing inputs,
 * defect counts and edge groups, and pass them on to the longest, which orients the faces and
 * fills the closure. The bounds check reads the volume from that closure, so acceptance has to
 * come first.
 */
#include "resolver/candidate_acceptance.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "mesh/orientation.h"
#include "mesh/types/radix_sort.h"
#include "resolver/face_components.h"

namespace veltis {

namespace {

// The text of the bounding-box refusal. Sized by a first call, so no change however large fits
// a fixed buffer; snprintf alone formats in the classic locale, which nothing here changes.
std::string boundsReason(double percent) {
  const int length = std::snprintf(nullptr, 0, ":경계상자 %.2f%%", percent);
  // A failed format leaves the label without its number.
  if (length <= 0) return ":경계상자";
  std::vector<char> text(static_cast<std::size_t>(length) + 1);
  std::snprintf(text.data(), text.size(), ":경계상자 %.2f%%", percent);
  return std::string(text.data(), static_cast<std::size_t>(length));
}

}  // namespace

// Sorting puts equal edge keys side by side, and the length of a run is the number of uses. A lone
// triangle has 3 open edges; the 12 sides of a closed tetrahedron form 6 runs of two, so no
// defect.
EdgeDefectCounts countEdgeDefects(const CompactMesh& mesh) {
  EdgeDefectCounts counts;
  counts.triangles = mesh.faces.size();
  std::vector<std::uint64_t> keys;
  keys.reserve(3 * mesh.faces.size());
  for (const CompactFace& f : mesh.faces) {
    keys.push_back(edgeKey(f.a, f.b));
    keys.push_back(edgeKey(f.b, f.c));
    keys.push_back(edgeKey(f.c, f.a));
  }
  sortKeys(keys);
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t end = i + 1;
    while (end < keys.size() && keys[end] == keys[i]) ++end;
    const std::size_t run = end - i;
    if (run == 1) ++counts.openEdges;
    if (run > 2) ++counts.nonManifoldEdges;
    i = end;
  }
  return counts;
}

EdgeDefectCounts countEdgeDefects(const CompactMesh& mesh, const CompactEdgeGroups& edges) {
  EdgeDefectCounts counts;
  counts.triangles = mesh.faces.size();
  // Written as g + 1 < size because size - 1 would wrap around for an empty list.
  for (std::size_t g = 0; g + 1 < edges.groupStart.size(); ++g) {
    const std::uint32_t run = edges.groupStart[g + 1] - edges.groupStart[g];
    if (run == 1) ++counts.openEdges;
    if (run > 2) ++counts.nonManifoldEdges;
  }
  return counts;
}

// The sum is an enclosed volume only for a closed mesh with consistent winding, so
// acceptClosedShells takes it after those tests.
double CompactMesh::signedVolume() const {
  double volume = 0.0;
  for (const CompactFace& f : faces)
    volume += signedFaceVolume(points[f.a], points[f.b], points[f.c]);
  return volume;
}

std::uint64_t CompactMesh::componentCount() const { return findFaceComponents(*this).count; }

bool acceptClosedShells(CompactMesh& mesh, ShellClosure& closure) {
  return acceptClosedShells(mesh, countEdgeDefects(mesh), closure);
}

bool acceptClosedShells(CompactMesh& mesh, const EdgeDefectCounts& counts, ShellClosure& closure) {
  closure.nonManifoldEdges = counts.nonManifoldEdges;
  closure.openEdges = counts.openEdges;
  // Checked here as well, so a mesh with defects does not pay for building the groups.
  if (counts.nonManifoldEdges != 0 || counts.openEdges != 0 || mesh.faces.empty()) return false;
  return acceptClosedShells(mesh, counts, buildCompactEdgeGroups(mesh.faces), closure);
}

bool acceptClosedShells(CompactMesh& mesh, const EdgeDefectCounts& counts,
                        const CompactEdgeGroups& edges, ShellClosure& closure) {
  return acceptClosedShells(mesh, counts, edges, closure, nullptr);
}

bool acceptClosedShells(CompactMesh& mesh, const EdgeDefectCounts& counts,
                        const CompactEdgeGroups& edges, ShellClosure& closure,
                        CompactWithEdges* orientation) {
  closure.nonManifoldEdges = counts.nonManifoldEdges;
  closure.openEdges = counts.openEdges;
  if (counts.nonManifoldEdges != 0 || counts.openEdges != 0 || mesh.faces.empty()) return false;

  // Only the oriented-manifold test decides; a conflict shows up there.
  const OrientationOutcome outcome = orientAndTestOrientedManifold(mesh, edges);
  // Filled before the test, so the caller gets the outcome of a refused mesh too. The faces are
  // copied before the turn below and can therefore be wound the other way from the final mesh.
  if (orientation != nullptr) {
    orientation->orientation = outcome;
    orientation->orientedFaces = mesh.faces;
    orientation->oriented = true;
  }
  if (!outcome.orientedManifold) return false;
  // The recount after orienting is the first count again: orienting only swaps two corners of
  // some faces, which leaves every undirected edge key, and so every key's use count, as it was.
  // Both counts were zero to get here.
  closure.closed = true;

  double volume = mesh.signedVolume();
  // At this point closed is already true, so the return value, not that field, tells whether the
  // mesh was accepted.
  if (!std::isfinite(volume)) return false;
  if (volume < 0.0) {
    // Swapping two corners of every face reverses the winding and with it the sign, so -250
    // becomes 250 without a second sum.
    for (CompactFace& f : mesh.faces) std::swap(f.b, f.c);
    volume = -volume;
  }
  // A volume of exactly 0 is accepted here and refused by checkCandidateBounds.
  closure.volume = volume;
  // Orienting and the turn above swap corners only, so the groups still join the same faces.
  closure.components = findFaceComponents(mesh, edges).count;
  return true;
}

MeshExtents meshExtents(const CompactMesh& mesh) {
  if (mesh.faces.empty()) return {};
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double lo[3] = {kInf, kInf, kInf};
  double hi[3] = {-kInf, -kInf, -kInf};
  // Goes through the faces, so points that no face uses do not widen the box.
  for (const CompactFace& f : mesh.faces) {
    for (int k = 0; k < 3; ++k) {
      const Point3& p = mesh.points[f[k]];
      const double c[3] = {p.x, p.y, p.z};
      for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = std::min(lo[axis], c[axis]);
        hi[axis] = std::max(hi[axis], c[axis]);
      }
    }
  }
  return MeshExtents{hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
}

bool checkCandidateBounds(const CompactMesh& candidate, const ShellClosure& closure,
                          const MeshExtents& inputExtents, double inputDiagonal,
                          double boundsTolerance, std::string& reason) {
  const MeshExtents e = meshExtents(candidate);
  const double dx = std::fabs(e.x - inputExtents.x);
  const double dy = std::fabs(e.y - inputExtents.y);
  const double dz = std::fabs(e.z - inputExtents.z);
  // Takes the largest of the three differences: 0.1, 0.4 and 0.2 against a diagonal of 50 give 0.4
  // / 50 = 0.008, or 0.80%.
  double m = 0.0;
  if (dy > dx) {
    m = dz > dy ? dz : dy;
  } else {
    m = dz > dx ? dz : dx;
  }
  const double change = m / inputDiagonal;
  // NaN compares false with the tolerance and would pass without the finite tests, which also
  // refuse the result of a zero diagonal.
  if (!std::isfinite(e.x) || !std::isfinite(e.y) || !std::isfinite(e.z) || !std::isfinite(change) ||
      change > boundsTolerance) {
    reason = boundsReason(change * 100.0);
    return false;
  }
  // The negated form refuses NaN along with zero and negative volumes.
  if (!(closure.volume > 0.0)) {
    reason = ":부피<=0";
    return false;
  }
  return true;
}

}  // namespace veltis
