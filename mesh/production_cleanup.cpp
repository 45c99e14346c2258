#include "mesh/production_cleanup.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "mesh/edge_incidence_index.h"
#include "mesh/face_vertex_sets.h"
#include "mesh/mesh_validation.h"
#include "mesh/seam_detection.h"
#include "mesh/seam_split.h"

namespace veltis {

namespace {

bool isNonDegenerateFace(const Mesh& mesh, const Face& f) {
  return isNonDegenerateTriangle(mesh.points[f.a], mesh.points[f.b], mesh.points[f.c]);
}

// f and g list the same three vertices with opposite orientation.
bool isOpposite(const Face& f, const Face& g) {
  int p = 0;
  while (p < 3 && g[p] != f.a) ++p;
  if (p == 3) return false;
  return g[(p + 1) % 3] == f.c && g[(p + 2) % 3] == f.b;
}

bool pairLess(const VertexPair& l, const VertexPair& r) {
  return l.low != r.low ? l.low < r.low : l.high < r.high;
}

// Closes the crack of one dropped sliver whose vertex lies on the edge of exactly one
// neighbouring face by splitting that face at the vertex. Returns the number of faces split.
std::uint64_t splitSingleSeams(Mesh& mesh, const std::vector<Face>& degenerateFaces) {
  std::vector<DegenerateSeam> seams;
  for (const Face& face : degenerateFaces) {
    if (std::optional<DegenerateSeam> seam = findDegenerateSeam(mesh.points, face)) {
      seams.push_back(*seam);
    }
  }
  if (seams.empty()) return 0;

  EdgeIncidenceIndex index(mesh);
  std::vector<VertexPair> edges;
  edges.reserve(seams.size() * 3);
  for (const DegenerateSeam& s : seams) {
    edges.push_back(VertexPair::of(s.a, s.m));
    edges.push_back(VertexPair::of(s.m, s.b));
    edges.push_back(VertexPair::of(s.a, s.b));
  }
  index.track(edges);

  auto onlyUse = [&index](std::uint64_t u, std::uint64_t v) -> std::optional<FaceCorner> {
    const std::vector<FaceCorner>* uses = index.find(VertexPair::of(u, v));
    if (uses == nullptr || uses->size() != 1) return std::nullopt;
    return uses->front();
  };

  std::vector<VertexPair> spokes;
  for (const DegenerateSeam& s : seams) {
    if (const std::optional<FaceCorner> use = onlyUse(s.a, s.b)) {
      spokes.push_back(VertexPair::of(s.m, mesh.faces[use->face][(use->corner + 2) % 3]));
    }
  }
  index.track(spokes);

  std::uint64_t split = 0;
  for (const DegenerateSeam& s : seams) {
    const std::optional<FaceCorner> use = onlyUse(s.a, s.b);
    if (!use || !onlyUse(s.a, s.m) || !onlyUse(s.m, s.b)) continue;
    const Face face = mesh.faces[use->face];
    const std::uint64_t p0 = face[use->corner];
    const std::uint64_t p1 = face[(use->corner + 1) % 3];
    const std::uint64_t p2 = face[(use->corner + 2) % 3];
    const std::vector<FaceCorner>* spoke = index.find(VertexPair::of(s.m, p2));
    if (spoke != nullptr && !spoke->empty()) continue;
    const Point3& pm = mesh.points[s.m];
    if (!isNonDegenerateTriangle(mesh.points[p0], pm, mesh.points[p2]) ||
        !isNonDegenerateTriangle(pm, mesh.points[p1], mesh.points[p2])) {
      continue;
    }
    index.replaceFace(use->face, {Face{p0, s.m, p2}, Face{s.m, p1, p2}});
    ++split;
  }
  return split;
}

// Removes the points no face uses and renumbers the faces to the order of the others.
std::uint64_t removeOrphanVertices(Mesh& mesh) {
  constexpr std::uint64_t kUnused = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> newIndex(mesh.points.size(), kUnused);
  for (const Face& f : mesh.faces) {
    newIndex[f.a] = 0;
    newIndex[f.b] = 0;
    newIndex[f.c] = 0;
  }
  std::uint64_t kept = 0;
  for (std::uint64_t& n : newIndex) {
    if (n != kUnused) n = kept++;
  }
  const std::uint64_t removed = mesh.points.size() - kept;
  if (removed == 0) return 0;
  std::vector<Point3> points;
  points.reserve(static_cast<std::size_t>(kept));
  for (std::size_t i = 0; i < mesh.points.size(); ++i) {
    if (newIndex[i] != kUnused) points.push_back(mesh.points[i]);
  }
  for (Face& f : mesh.faces) {
    f = Face{newIndex[f.a], newIndex[f.b], newIndex[f.c]};
  }
  mesh.points = std::move(points);
  return removed;
}

}  // namespace

namespace {

// dropOpposingDuplicateFaces, also telling whether any two considered faces list one vertex set.
std::uint64_t dropOpposingDuplicates(Mesh& mesh, bool& anyRepeated);

}  // namespace

std::uint64_t dropOpposingDuplicateFaces(Mesh& mesh) {
  bool anyRepeated = false;
  return dropOpposingDuplicates(mesh, anyRepeated);
}

namespace {

std::uint64_t dropOpposingDuplicates(Mesh& mesh, bool& anyRepeated) {
  anyRepeated = false;
  const std::size_t pointCount = mesh.points.size();
  std::vector<char> considered(mesh.faces.size(), 0);
  for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
    const Face& f = mesh.faces[i];
    if (f.a == f.b || f.b == f.c || f.a == f.c) continue;
    if (f.a >= pointCount || f.b >= pointCount || f.c >= pointCount) continue;
    considered[i] = 1;
  }
  // Only a face whose vertex set another face also lists can match or be matched, so the
  // degeneracy test (in extended precision) is taken on those alone: a face with a set of its
  // own finds no earlier face and is found by none, considered or not. A clean mesh has no such
  // faces and stops here.
  {
    const std::vector<std::uint64_t> repeats = firstFacesWithSameVertices(mesh.faces, &considered);
    std::vector<char> repeated(mesh.faces.size(), 0);
    for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
      if (repeats[i] == kNoEarlierFace) continue;
      repeated[i] = 1;
      repeated[static_cast<std::size_t>(repeats[i])] = 1;
      anyRepeated = true;
    }
    if (!anyRepeated) return 0;
    for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
      if (considered[i] != 0 && (repeated[i] == 0 || !isNonDegenerateFace(mesh, mesh.faces[i]))) {
        considered[i] = 0;
      }
    }
  }
  // Vertex sets held by exactly two faces: (earlier, later) in the later face's order.
  const std::vector<std::uint64_t> earlier = firstFacesWithSameVertices(mesh.faces, &considered);
  std::vector<std::uint32_t> holders(mesh.faces.size(), 0);
  for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
    if (earlier[i] != kNoEarlierFace) ++holders[static_cast<std::size_t>(earlier[i])];
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;  // (first, second) face
  for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
    const std::uint64_t f = earlier[i];
    if (f == kNoEarlierFace || holders[static_cast<std::size_t>(f)] != 1) continue;
    if (isOpposite(mesh.faces[static_cast<std::size_t>(f)], mesh.faces[i]))
      pairs.emplace_back(f, i);
  }
  if (pairs.empty()) return 0;

  // Use counts of the pairs' edges only: a sorted key list, counted in one pass over all faces.
  std::vector<VertexPair> keys;
  keys.reserve(pairs.size() * 3);
  for (const auto& pair : pairs) {
    const Face& f = mesh.faces[pair.first];
    for (int c = 0; c < 3; ++c) keys.push_back(VertexPair::of(f[c], f[(c + 1) % 3]));
  }
  std::sort(keys.begin(), keys.end(), pairLess);
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::uint64_t> uses(keys.size(), 0);
  auto keyIndex = [&keys](const VertexPair& edge) -> std::size_t {
    const auto it = std::lower_bound(keys.begin(), keys.end(), edge, pairLess);
    return it != keys.end() && *it == edge ? static_cast<std::size_t>(it - keys.begin())
                                           : keys.size();
  };
  for (const Face& f : mesh.faces) {
    for (int c = 0; c < 3; ++c) {
      const std::size_t k = keyIndex(VertexPair::of(f[c], f[(c + 1) % 3]));
      if (k < keys.size()) ++uses[k];
    }
  }

  // A zero-thickness flap on an otherwise manifold edge: two edges used by the pair alone, the
  // third by the pair and exactly two other faces.
  std::vector<char> drop(mesh.faces.size(), 0);
  std::uint64_t dropped = 0;
  for (const auto& pair : pairs) {
    const Face& f = mesh.faces[pair.first];
    std::array<std::uint64_t, 3> counts{};
    for (int c = 0; c < 3; ++c) {
      counts[static_cast<std::size_t>(c)] = uses[keyIndex(VertexPair::of(f[c], f[(c + 1) % 3]))];
    }
    std::sort(counts.begin(), counts.end());
    if (counts == std::array<std::uint64_t, 3>{2, 2, 4}) {
      drop[pair.first] = 1;
      drop[pair.second] = 1;
      dropped += 2;
    }
  }
  if (dropped == 0) return 0;
  std::size_t out = 0;
  for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
    if (!drop[i]) mesh.faces[out++] = mesh.faces[i];
  }
  mesh.faces.resize(out);
  return dropped;
}

}  // namespace

MeshCheckResult cleanProductionMesh(Mesh& mesh, std::uint64_t& opposingDuplicateFacesDropped,
                                    std::uint64_t& degenerateFacesDropped,
                                    std::uint64_t& degenerateSeamsSplit,
                                    std::uint64_t& orphanVerticesRemoved) {
  return cleanProductionMesh(mesh, opposingDuplicateFacesDropped, degenerateFacesDropped,
                             degenerateSeamsSplit, orphanVerticesRemoved, nullptr);
}

MeshCheckResult cleanProductionMesh(Mesh& mesh, std::uint64_t& opposingDuplicateFacesDropped,
                                    std::uint64_t& degenerateFacesDropped,
                                    std::uint64_t& degenerateSeamsSplit,
                                    std::uint64_t& orphanVerticesRemoved, bool* strictlyValid) {
  if (strictlyValid != nullptr) *strictlyValid = false;
  MeshCheckResult input = validateMeshBasic(mesh);
  if (!input.ok) return input;

  bool anyRepeated = true;
  const std::uint64_t fins = dropOpposingDuplicates(mesh, anyRepeated);
  opposingDuplicateFacesDropped += fins;

  std::vector<Face> degenerate;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
    const Face f = mesh.faces[i];
    if (isNonDegenerateFace(mesh, f)) {
      mesh.faces[kept++] = f;
    } else {
      degenerate.push_back(f);
    }
  }
  if (!degenerate.empty()) {
    mesh.faces.resize(kept);
    degenerateSeamsSplit += splitDegenerateSeams(mesh, degenerate);
    degenerateSeamsSplit += splitSingleSeams(mesh, degenerate);
    degenerateFacesDropped += degenerate.size();
  }

  const std::uint64_t orphans = removeOrphanVertices(mesh);
  orphanVerticesRemoved += orphans;
  MeshCheckResult result = validateMeshBasic(mesh);
  // The strict check fails a face that repeats an index, repeats an earlier face's vertex set or
  // is degenerate, in that order of preference. With nothing dropped every face passed the
  // degeneracy test above, which also fails a face repeating an index (its area is zero); so
  // every face was considered when the fins were looked for, and the vertex sets were found
  // distinct there exactly when the strict check finds no duplicate.
  if (strictlyValid != nullptr && result.ok && fins == 0 && degenerate.empty() && orphans == 0 &&
      !anyRepeated) {
    *strictlyValid = true;
  }
  return result;
}

}  // namespace veltis
