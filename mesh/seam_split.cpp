/*
 * Gathers the sliver vertices on each distinct long edge into a chain, then takes the chains from
 * longest to shortest and replaces the face left on the long edge by a fan from its opposite
 * vertex. Edge uses are looked up in one index, which has to track an edge before its uses can be
 * found, so tracking comes in two rounds ahead of the replacements. Faces are replaced through
 * that index, and each chain asks it anew before acting.
 */
#include "mesh/seam_split.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include "mesh/edge_incidence_index.h"
#include "mesh/mesh_validation.h"
#include "mesh/seam_detection.h"
#include "mesh/types/extended.h"

namespace veltis {

namespace {

constexpr std::size_t kMaxSeams = 4096;

// Keeps the distance beside its vertex, so the sort does not compute it again in each comparison.
struct ByDistance {
  std::uint64_t vertex;
  Extended distance;
};

// Sorted by squared distance from `from`; equal distances by vertex index, so both platform
// builds fan the same way.
void sortByDistance(const std::vector<Point3>& points, std::uint64_t from,
                    std::vector<std::uint64_t>& vertices, std::vector<ByDistance>& scratch) {
  scratch.clear();
  for (const std::uint64_t v : vertices) {
    scratch.push_back(ByDistance{v, squaredDistance(points[v], points[from])});
  }
  std::sort(scratch.begin(), scratch.end(), [](const ByDistance& l, const ByDistance& r) {
    return l.distance != r.distance ? l.distance < r.distance : l.vertex < r.vertex;
  });
  for (std::size_t i = 0; i < scratch.size(); ++i) vertices[i] = scratch[i].vertex;
}

// The single use of an edge, or none when it is untracked or has another count.
std::optional<FaceCorner> onlyUse(const EdgeIncidenceIndex& index, std::uint64_t u,
                                  std::uint64_t v) {
  const std::vector<FaceCorner>* uses = index.find(VertexPair::of(u, v));
  if (uses == nullptr || uses->size() != 1) return std::nullopt;
  return uses->front();
}

// An untracked edge counts as unused too, so the answer tells something only about tracked edges.
bool hasNoUse(const EdgeIncidenceIndex& index, std::uint64_t u, std::uint64_t v) {
  const std::vector<FaceCorner>* uses = index.find(VertexPair::of(u, v));
  return uses == nullptr || uses->empty();
}

// Wraps past the last corner: for the edge from corner 2 to corner 0, corner + 2 is 4, which gives
// corner 1, the vertex opposite.
std::uint64_t vertexAt(const Face& face, std::int32_t corner) { return face[corner % 3]; }

}  // namespace

std::uint64_t splitDegenerateSeams(Mesh& mesh, const std::vector<Face>& degenerateFaces) {
  const std::vector<Point3>& points = mesh.points;
  std::vector<DegenerateSeam> seams;
  for (const Face& face : degenerateFaces) {
    if (std::optional<DegenerateSeam> seam = findDegenerateSeam(points, face)) {
      seams.push_back(*seam);
      // Exactly 4096 seams still go on; the next one ends the call before the mesh is touched.
      if (seams.size() > kMaxSeams) return 0;
    }
  }
  // A lone seam offers only its own m, and a chain needs two inner vertices.
  if (seams.size() < 2) return 0;

  // One chain per long edge: every seam vertex on the open segment a-b joins it.
  std::vector<SeamChain> chains;
  std::vector<std::size_t> chainSeam;  // the seam that made each chain, for the length tie-break
  std::vector<VertexPair> longEdgesMet;
  std::vector<VertexPair> tracked;
  std::vector<std::uint64_t> candidates;
  std::vector<ByDistance> scratch;
  for (std::size_t s = 0; s < seams.size(); ++s) {
    const std::uint64_t a = seams[s].a;
    const std::uint64_t b = seams[s].b;
    const VertexPair longEdge = VertexPair::of(a, b);
    // Seams with the same long edge would gather the same vertices, so only the first makes a
    // chain.
    if (std::find(longEdgesMet.begin(), longEdgesMet.end(), longEdge) != longEdgesMet.end()) {
      continue;
    }
    longEdgesMet.push_back(longEdge);
    candidates.clear();
    for (const DegenerateSeam& other : seams) {
      // The ends of other seams are tried as well as their m, since a shorter sliver may end
      // inside this long edge.
      for (const std::uint64_t x : {other.a, other.m, other.b}) {
        if (x == a || x == b) continue;
        if (!(projectionDot(points[x], points[a], points[b]) < 0)) continue;
        if (isNonDegenerateTriangle(points[a], points[x], points[b])) continue;
        candidates.push_back(x);
      }
    }
    // One vertex can come from several seams. Sorting by index brings repeats together for unique;
    // the order along the line is set later.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    if (candidates.size() < 2) continue;
    SeamChain chain{a, b, {}};
    chain.points.push_back(a);
    chain.points.insert(chain.points.end(), candidates.begin(), candidates.end());
    chain.points.push_back(b);
    sortByDistance(points, a, chain.points, scratch);
    tracked.push_back(longEdge);
    // Neighbours in the chain are the short edges of the crack: a, x, y, b gives a-x, x-y and y-b.
    for (std::size_t i = 1; i < chain.points.size(); ++i) {
      tracked.push_back(VertexPair::of(chain.points[i - 1], chain.points[i]));
    }
    chains.push_back(std::move(chain));
    chainSeam.push_back(s);
  }
  if (chains.empty()) return 0;

  // Longest first; equal lengths in seam order.
  std::vector<std::size_t> order(chains.size());
  std::vector<Extended> length(chains.size());
  for (std::size_t c = 0; c < chains.size(); ++c) {
    order[c] = c;
    length[c] = squaredDistance(points[chains[c].a], points[chains[c].b]);
  }
  // std::sort is not stable, so the seam number is needed to fix the order of equal lengths.
  std::sort(order.begin(), order.end(), [&](std::size_t l, std::size_t r) {
    return length[l] != length[r] ? length[l] > length[r] : chainSeam[l] < chainSeam[r];
  });

  EdgeIncidenceIndex index(mesh);
  index.track(tracked);
  std::vector<VertexPair> fanEdges;
  // The spokes end at the vertex opposite the long edge, which can be found only once the long
  // edges are tracked; hence this second round.
  for (const std::size_t c : order) {
    const SeamChain& chain = chains[c];
    const std::optional<FaceCorner> use = onlyUse(index, chain.a, chain.b);
    if (!use) continue;
    const std::uint64_t r = vertexAt(mesh.faces[use->face], use->corner + 2);
    for (std::size_t i = 1; i + 1 < chain.points.size(); ++i) {
      fanEdges.push_back(VertexPair::of(chain.points[i], r));
    }
  }
  index.track(fanEdges);

  std::uint64_t inserted = 0;
  std::vector<std::uint64_t> line;
  std::vector<Face> fan;
  for (const std::size_t c : order) {
    const SeamChain& chain = chains[c];
    // Looked up afresh, because an earlier fan may have replaced the face found while collecting
    // spokes.
    const std::optional<FaceCorner> use = onlyUse(index, chain.a, chain.b);
    if (!use) continue;
    const Face face = mesh.faces[use->face];
    const std::uint64_t p0 = vertexAt(face, use->corner);
    const std::uint64_t p1 = vertexAt(face, use->corner + 1);
    const std::uint64_t p2 = vertexAt(face, use->corner + 2);
    line = chain.points;
    // The face may run the long edge from b to a, so the line is sorted again from p0 to give the
    // fan the face's own orientation.
    sortByDistance(points, p0, line, scratch);
    const std::size_t n = line.size();
    if (line.front() != p0 || line.back() != p1) continue;

    // The whole fan or nothing: every short edge must face exactly one face across the crack,
    // every fan triangle must have area, and no fan spoke may exist already.
    bool fits = true;
    for (std::size_t i = 1; i < n && fits; ++i) {
      fits = onlyUse(index, line[i - 1], line[i]).has_value() &&
             isNonDegenerateTriangle(points[line[i - 1]], points[line[i]], points[p2]);
    }
    // Two neighbouring fan faces share each spoke, so a use from elsewhere would put a third face
    // on it.
    for (std::size_t i = 1; i + 1 < n && fits; ++i) fits = hasNoUse(index, line[i], p2);
    if (!fits) continue;

    fan.clear();
    // For the line p0, x, y, p1 the fan is (p0, x, p2), (x, y, p2), (y, p1, p2): three faces for
    // one, and n - 2 = 2 vertices inserted.
    for (std::size_t i = 1; i < n; ++i) fan.push_back(Face{line[i - 1], line[i], p2});
    index.replaceFace(use->face, fan);
    inserted += n - 2;
  }
  return inserted;
}

}  // namespace veltis
