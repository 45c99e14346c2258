#include "mesh/gates/containment_seam_repair.h"

#include <array>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "mesh/edge_incidence_index.h"
#include "mesh/seam_detection.h"
#include "mesh/types/disjoint_sets.h"
#include "mesh/types/extended.h"
#include "topology/triangle_separation.h"

namespace veltis {

namespace {

constexpr const char* kBudgetMessage = "containment seam cap budget exceeded";
constexpr const char* kNotCapMessage = "containment seam is not a bounded interior cap";
constexpr const char* kNoSplitMessage = "containment seam has no stable boundary-preserving split";

struct Cap {
  DegenerateSeam seam;
  std::uint64_t face = 0;
};

std::array<std::uint64_t, 3> cornersOf(const Face& f) { return {f.a, f.b, f.c}; }

// The third vertex must project strictly inside the long edge, away from both ends by a
// millionth of its length, and lie off the edge's line by no more than the degeneracy bound.
bool isBoundedInteriorCap(const std::vector<Point3>& points, const DegenerateSeam& seam) {
  const Point3& pa = points[seam.a];
  const Point3& pb = points[seam.b];
  const Point3& pm = points[seam.m];
  const Extended dx = Extended(pb.x) - Extended(pa.x);
  const Extended dy = Extended(pb.y) - Extended(pa.y);
  const Extended dz = Extended(pb.z) - Extended(pa.z);
  const Extended ex = Extended(pm.x) - Extended(pa.x);
  const Extended ey = Extended(pm.y) - Extended(pa.y);
  const Extended ez = Extended(pm.z) - Extended(pa.z);
  const Extended length = dx * dx + dy * dy + dz * dz;
  const Extended along = dx * ex + dy * ey + dz * ez;
  if (!(Extended(1e-6) * length < along && along < Extended(0.999999) * length)) return false;
  const Extended cx = ey * dz - ez * dy;
  const Extended cy = ez * dx - ex * dz;
  const Extended cz = ex * dy - ey * dx;
  const Extended off = cx * cx + cy * cy + cz * cz;
  return off > 0 && off <= Extended(1e-28) * length * length;
}

std::array<double, 3> doubleNormal(const std::vector<Point3>& points, std::uint64_t i0,
                                   std::uint64_t i1, std::uint64_t i2) {
  const Point3& p0 = points[i0];
  const Point3& p1 = points[i1];
  const Point3& p2 = points[i2];
  const double ux = p1.x - p0.x, uy = p1.y - p0.y, uz = p1.z - p0.z;
  const double vx = p2.x - p0.x, vy = p2.y - p0.y, vz = p2.z - p0.z;
  return {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
}

// The use of `edge` that is not `face`, when the edge has exactly two uses and `face` is exactly
// one of them.
std::optional<FaceCorner> otherUse(const EdgeIncidenceIndex& index, const VertexPair& edge,
                                   std::uint64_t face) {
  const std::vector<FaceCorner>* uses = index.find(edge);
  if (uses == nullptr || uses->size() != 2) return std::nullopt;
  const FaceCorner& first = (*uses)[0];
  const FaceCorner& second = (*uses)[1];
  if ((first.face == face) == (second.face == face)) return std::nullopt;
  return first.face == face ? second : first;
}

// Whether the face at `use` runs its edge from `from` to `to`.
bool runs(const Mesh& mesh, const FaceCorner& use, std::uint64_t from, std::uint64_t to) {
  const auto v = cornersOf(mesh.faces[use.face]);
  const auto c = static_cast<std::size_t>(use.corner);
  return v[c] == from && v[(c + 1) % 3] == to;
}

// The number of the cap stored at `face`, or n when none is.
std::size_t capAt(const std::vector<Cap>& caps, std::uint64_t face) {
  for (std::size_t i = 0; i < caps.size(); ++i) {
    if (caps[i].face == face) return i;
  }
  return caps.size();
}

// Caps must sit on closed manifold edges, have at most two cap neighbours and form open strips.
bool capsFormOpenStrips(const EdgeIncidenceIndex& index, const Mesh& work,
                        const std::vector<Cap>& caps) {
  std::vector<std::uint64_t> parent(caps.size());
  for (std::size_t i = 0; i < caps.size(); ++i) parent[i] = i;
  for (std::size_t i = 0; i < caps.size(); ++i) {
    const auto v = cornersOf(work.faces[caps[i].face]);
    int capNeighbours = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      const auto other = otherUse(index, VertexPair::of(v[k], v[(k + 1) % 3]), caps[i].face);
      if (!other) return false;
      const std::size_t j = capAt(caps, other->face);
      if (j == caps.size()) continue;
      if (++capNeighbours > 2) return false;
      if (j > i) {
        if (!uniteSets(parent, i, j)) return false;  // the caps close a ring
      }
    }
  }
  return true;
}

enum class FlipResult { flipped, waiting, failed };

// Flips cap F = (a, m, b) with G, the face across its long edge: G = (P, Q, R) along the edge
// becomes (P, m, R) and F becomes (m, Q, R).
FlipResult flipCap(EdgeIncidenceIndex& index, Mesh& work, const std::vector<Cap>& caps,
                   const std::vector<char>& pending, const Cap& cap) {
  const std::uint64_t f = cap.face;
  const std::uint64_t m = cap.seam.m;
  const auto across = otherUse(index, VertexPair::of(cap.seam.a, cap.seam.b), f);
  if (!across) return FlipResult::failed;
  const std::uint64_t g = across->face;
  const std::size_t capOfG = capAt(caps, g);
  if (capOfG != caps.size() && pending[capOfG]) return FlipResult::waiting;

  const auto gv = cornersOf(work.faces[g]);
  const auto c = static_cast<std::size_t>(across->corner);
  const std::uint64_t p = gv[c], q = gv[(c + 1) % 3], r = gv[(c + 2) % 3];
  const auto fv = cornersOf(work.faces[f]);
  bool agrees = false;
  for (std::size_t k = 0; k < 3; ++k) agrees = agrees || (fv[k] == q && fv[(k + 1) % 3] == p);
  if (!agrees) return FlipResult::failed;

  index.track({VertexPair::of(m, r), VertexPair::of(p, r), VertexPair::of(q, r)});
  const std::vector<FaceCorner>* newEdge = index.find(VertexPair::of(m, r));
  if (newEdge == nullptr || !newEdge->empty()) return FlipResult::failed;
  const std::pair<std::uint64_t, std::uint64_t> sides[2] = {{q, r}, {r, p}};
  for (const auto& side : sides) {
    const auto beyond = otherUse(index, VertexPair::of(side.first, side.second), g);
    if (!beyond || !runs(work, *beyond, side.second, side.first)) return FlipResult::failed;
  }

  const auto ng = doubleNormal(work.points, gv[0], gv[1], gv[2]);
  const Face triangles[2] = {{p, m, r}, {m, q, r}};
  for (const Face& t : triangles) {
    const auto beyond = otherUse(index, VertexPair::of(t.a, t.b), f);
    if (!beyond || !runs(work, *beyond, t.b, t.a)) return FlipResult::failed;
    if (isDegenerateTriangle(work.points[t.a], work.points[t.b], work.points[t.c])) {
      return FlipResult::failed;
    }
    const auto nt = doubleNormal(work.points, t.a, t.b, t.c);
    const double facing = nt[0] * ng[0] + nt[1] * ng[1] + nt[2] * ng[2];
    if (!std::isfinite(facing) || !(facing > 0.0)) return FlipResult::failed;
  }
  index.replaceFace(g, {triangles[0]});
  index.replaceFace(f, {triangles[1]});
  return FlipResult::flipped;
}

}  // namespace

SeamRepairResult repairContainmentSeams(const Mesh& candidate) {
  SeamRepairResult result;
  const std::vector<Point3>& points = candidate.points;
  std::vector<Cap> caps;
  for (std::uint64_t i = 0; i < candidate.faces.size(); ++i) {
    const Face& face = candidate.faces[i];
    assert(face.a < points.size() && face.b < points.size() && face.c < points.size());
    if (!isDegenerateTriangle(points[face.a], points[face.b], points[face.c])) continue;
    ++result.count;
    if (caps.size() == kContainmentSeamCapBudget) {
      result.status = SeamRepairStatus::failed;
      result.message = kBudgetMessage;
      return result;
    }
    const std::optional<DegenerateSeam> seam = findDegenerateSeam(points, face);
    if (!seam || !isBoundedInteriorCap(points, *seam)) {
      result.status = SeamRepairStatus::failed;
      result.message = kNotCapMessage;
      return result;
    }
    caps.push_back({*seam, i});
  }
  if (caps.empty()) return result;

  Mesh work = candidate;
  EdgeIncidenceIndex index(work);
  std::vector<VertexPair> edges;
  edges.reserve(3 * caps.size());
  for (const Cap& cap : caps) {
    const auto v = cornersOf(work.faces[cap.face]);
    for (std::size_t k = 0; k < 3; ++k) edges.push_back(VertexPair::of(v[k], v[(k + 1) % 3]));
  }
  index.track(edges);

  bool ok = capsFormOpenStrips(index, work, caps);
  if (ok) {
    // The edges a flip looks at beyond the caps' own, gathered up front so that the index
    // usually needs one more pass over the faces, not one per cap.
    edges.clear();
    for (const Cap& cap : caps) {
      const auto across = otherUse(index, VertexPair::of(cap.seam.a, cap.seam.b), cap.face);
      if (!across) continue;
      const auto gv = cornersOf(work.faces[across->face]);
      const std::uint64_t r = gv[(static_cast<std::size_t>(across->corner) + 2) % 3];
      edges.push_back(VertexPair::of(cap.seam.m, r));
      edges.push_back(VertexPair::of(cap.seam.a, r));
      edges.push_back(VertexPair::of(cap.seam.b, r));
    }
    index.track(edges);
  }

  // Each sweep flips at least one cap or ends the repair, so there are at most as many sweeps as
  // caps.
  std::vector<char> pending(caps.size(), 1);
  std::size_t left = caps.size();
  while (ok && left > 0) {
    bool flippedAny = false;
    for (std::size_t i = 0; ok && i < caps.size(); ++i) {
      if (!pending[i]) continue;
      const FlipResult flip = flipCap(index, work, caps, pending, caps[i]);
      if (flip == FlipResult::failed) {
        ok = false;
      } else if (flip == FlipResult::flipped) {
        pending[i] = 0;
        --left;
        flippedAny = true;
      }
    }
    if (!flippedAny) ok = false;
  }

  result.count = caps.size();
  if (!ok) {
    result.status = SeamRepairStatus::failed;
    result.message = kNoSplitMessage;
    return result;
  }
  result.status = SeamRepairStatus::candidate;
  result.mesh = std::move(work);
  return result;
}

}  // namespace veltis
