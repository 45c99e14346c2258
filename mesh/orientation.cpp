#include "mesh/orientation.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "mesh/compact_edge_groups.h"
#include "mesh/mesh_validation.h"

namespace veltis {

namespace {

constexpr std::size_t kMaxPoints = 3000000;
constexpr std::size_t kMaxFaces = 1000000;

// The resolver snaps coordinates to a 1e-5 mm grid of 64-bit integers after a round trip
// through single precision; a coordinate that cannot land on that grid is invalid input.
bool fitsResolverGrid(double c) {
  if (!std::isfinite(c)) return false;
  // Far beyond the grid limit (about 9.2e13 mm), and keeps the float conversion in range.
  if (std::fabs(c) > 1e30) return false;
  const double f = static_cast<double>(static_cast<float>(c));
  const double scaled = std::fabs(f / 1e-5);
  return std::isfinite(scaled) && scaled <= 9223372036854775808.0;
}

bool runsSameWay(const CompactFace& w, std::uint32_t t, std::uint32_t u) {
  return (w.a == t && w.b == u) || (w.b == t && w.c == u) || (w.c == t && w.a == u);
}

void flip(CompactFace& face) { std::swap(face.b, face.c); }

}  // namespace

bool CompactMesh::hasValidInput() const {
  if (points.size() > kMaxPoints || faces.size() > kMaxFaces) return false;
  for (const Point3& p : points) {
    if (!fitsResolverGrid(p.x) || !fitsResolverGrid(p.y) || !fitsResolverGrid(p.z)) return false;
  }
  const std::size_t count = points.size();
  for (const CompactFace& f : faces) {
    if (f.a >= count || f.b >= count || f.c >= count) return false;
  }
  return true;
}

namespace {

// The body of orientConsistently on groups built from the faces as they are on entry. When
// `flipped` is given it ends with one entry per face, 1 where the face ends up turned (its b and
// c swapped an odd number of times), so that the groups can still be read afterwards.
bool orientOnGroups(std::vector<CompactFace>& faces, const std::vector<Point3>& points,
                    const CompactEdgeGroups& edges, std::vector<char>* flipped) {
  const std::size_t faceCount = faces.size();
  std::vector<std::int32_t> component(faceCount, -1);
  // The edge groups belong to the corners as they were when the groups were built. A flip swaps
  // b and c, so a flipped face's current edge i is its original edge 2 - i.
  std::vector<char> flippedHere(faceCount, 0);
  std::vector<std::uint32_t> queue(faceCount);  // every face enters exactly once
  std::int32_t componentCount = 0;
  bool consistent = true;

  for (std::size_t seed = 0; seed < faceCount; ++seed) {
    if (component[seed] != -1) continue;
    std::size_t head = 0;
    std::size_t tail = 0;
    component[seed] = componentCount;
    queue[tail++] = static_cast<std::uint32_t>(seed);
    while (head < tail) {
      const std::uint32_t h = queue[head++];
      for (int i = 0; i < 3; ++i) {
        // h's current indices: an earlier flip of h itself happened before it was queued.
        const std::uint32_t t = faces[h][i];
        const std::uint32_t u = faces[h][(i + 1) % 3];
        const int original = flippedHere[h] != 0 ? 2 - i : i;
        const std::uint32_t g =
            edges.groupOf[3 * std::size_t{h} + static_cast<std::size_t>(original)];
        for (std::uint32_t k = edges.groupStart[g]; k < edges.groupStart[g + 1]; ++k) {
          const std::uint32_t w = edges.halfEdges[k] / 3;
          if (w == h) continue;
          const bool same = runsSameWay(faces[w], t, u);
          if (component[w] == -1) {
            component[w] = componentCount;
            if (same) {
              flip(faces[w]);
              flippedHere[w] = 1;
            }
            queue[tail++] = w;
          } else if (same) {
            consistent = false;  // the traversal goes on; callers discard the mesh
          }
        }
      }
    }
    ++componentCount;
  }

  // Signed volume per component, each summed over its faces in face order.
  std::vector<double> volume(static_cast<std::size_t>(componentCount), 0.0);
  for (std::size_t f = 0; f < faceCount; ++f) {
    const Point3& pa = points[faces[f].a];
    const Point3& pb = points[faces[f].b];
    const Point3& pc = points[faces[f].c];
    const double triple = pa.x * (pb.y * pc.z - pb.z * pc.y) - pa.y * (pb.x * pc.z - pb.z * pc.x) +
                          pa.z * (pb.x * pc.y - pb.y * pc.x);
    volume[static_cast<std::size_t>(component[f])] += triple;
  }
  std::vector<char> turn(volume.size(), 0);
  for (std::size_t k = 0; k < volume.size(); ++k) turn[k] = !(volume[k] / 6.0 >= 0.0) ? 1 : 0;
  for (std::size_t f = 0; f < faceCount; ++f) {
    if (turn[static_cast<std::size_t>(component[f])]) flip(faces[f]);
  }
  if (flipped != nullptr) {
    for (std::size_t f = 0; f < faceCount; ++f) {
      flippedHere[f] =
          static_cast<char>(flippedHere[f] ^ turn[static_cast<std::size_t>(component[f])]);
    }
    flipped->swap(flippedHere);
  }
  return consistent;
}

// isOrientedManifold on groups built before some faces were turned. A turn swaps b and c, so the
// face's original edge i, which ran from its original corner i, now runs the other way: it starts
// at the current corner 2 - i (the original corner i + 1). Turning changes no undirected edge,
// so every group still holds the same faces.
bool orientedManifoldOnGroups(const std::vector<CompactFace>& faces, const CompactEdgeGroups& edges,
                              const std::vector<char>& flipped) {
  for (const CompactFace& f : faces) {
    if (f.a == f.b || f.b == f.c || f.a == f.c) return false;
  }
  const auto startOf = [&](std::uint32_t h) {
    const std::uint32_t f = h / 3;
    const int i = static_cast<int>(h % 3);
    return faces[f][flipped[f] != 0 ? 2 - i : i];
  };
  const std::size_t groupCount = edges.groupStart.size() - 1;
  for (std::size_t g = 0; g < groupCount; ++g) {
    const std::uint32_t begin = edges.groupStart[g];
    const std::uint32_t size = edges.groupStart[g + 1] - begin;
    if (size > 2) return false;
    // Two uses of one undirected edge must run in opposite directions.
    if (size == 2 && startOf(edges.halfEdges[begin]) == startOf(edges.halfEdges[begin + 1])) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool CompactMesh::orientConsistently() {
  if (faces.empty()) return true;
  if (!hasValidInput()) return false;
  return orientOnGroups(faces, points, buildCompactEdgeGroups(faces), nullptr);
}

OrientationOutcome orientAndTestOrientedManifold(CompactMesh& mesh,
                                                 const CompactEdgeGroups& edges) {
  OrientationOutcome outcome;
  std::vector<char> flipped(mesh.faces.size(), 0);
  if (mesh.faces.empty()) {
    outcome.consistent = true;
  } else if (mesh.hasValidInput()) {
    outcome.consistent = orientOnGroups(mesh.faces, mesh.points, edges, &flipped);
  }
  outcome.orientedManifold = orientedManifoldOnGroups(mesh.faces, edges, flipped);
  return outcome;
}

bool CompactMesh::isOrientedManifold() const {
  for (const CompactFace& f : faces) {
    if (f.a == f.b || f.b == f.c || f.a == f.c) return false;
  }
  const CompactEdgeGroups edges = buildCompactEdgeGroups(faces);
  const std::size_t groupCount = edges.groupStart.size() - 1;
  for (std::size_t g = 0; g < groupCount; ++g) {
    const std::uint32_t begin = edges.groupStart[g];
    const std::uint32_t size = edges.groupStart[g + 1] - begin;
    if (size > 2) return false;
    if (size == 2) {
      // Two uses of one undirected edge must run in opposite directions.
      const std::uint32_t h0 = edges.halfEdges[begin];
      const std::uint32_t h1 = edges.halfEdges[begin + 1];
      const CompactFace& f0 = faces[h0 / 3];
      const CompactFace& f1 = faces[h1 / 3];
      const int i0 = static_cast<int>(h0 % 3);
      const int i1 = static_cast<int>(h1 % 3);
      if (f0[i0] == f1[i1]) return false;
    }
  }
  return true;
}

MeshCheckResult orientMeshShells(const Mesh& candidate, Mesh& output) {
  MeshCheckResult strict = validateMeshStrict(candidate);
  if (!strict.ok) return strict;
  return orientStrictlyValidMeshShells(candidate, output);
}

namespace {

// Writes `compact` to `output` when its orientation `outcome` found an oriented manifold.
MeshCheckResult writeOrientedShells(const OrientationOutcome& outcome, CompactMesh& compact,
                                    Mesh& output) {
  if (!outcome.consistent || !outcome.orientedManifold) {
    return MeshCheckResult{false, "mesh orientation topology rejected", {}};
  }

  Mesh oriented;
  oriented.points = std::move(compact.points);
  oriented.faces.resize(compact.faces.size());
  for (std::size_t i = 0; i < compact.faces.size(); ++i) {
    const CompactFace& f = compact.faces[i];
    oriented.faces[i] = Face{f.a, f.b, f.c};
  }
  output = std::move(oriented);
  return {};
}

}  // namespace

MeshCheckResult orientStrictlyValidMeshShells(const Mesh& candidate, Mesh& output) {
  // After the strict check every index is below the point count, which is at most 3,000,000.
  CompactMesh compact;
  compact.points = candidate.points;
  compact.faces.resize(candidate.faces.size());
  for (std::size_t i = 0; i < candidate.faces.size(); ++i) {
    const Face& f = candidate.faces[i];
    compact.faces[i] = CompactFace{static_cast<std::uint32_t>(f.a), static_cast<std::uint32_t>(f.b),
                                   static_cast<std::uint32_t>(f.c)};
  }
  const OrientationOutcome outcome =
      orientAndTestOrientedManifold(compact, buildCompactEdgeGroups(compact.faces));
  return writeOrientedShells(outcome, compact, output);
}

MeshCheckResult orientStrictlyValidMeshShells(CompactWithEdges& compact, Mesh& output) {
  CompactWithEdges taken = std::move(compact);
  compact = CompactWithEdges{};
  if (taken.oriented) {
    // The step that handed the form on oriented these very faces on these groups.
    taken.mesh.faces.swap(taken.orientedFaces);
    return writeOrientedShells(taken.orientation, taken.mesh, output);
  }
  const OrientationOutcome outcome = orientAndTestOrientedManifold(taken.mesh, taken.edges);
  return writeOrientedShells(outcome, taken.mesh, output);
}

}  // namespace veltis
