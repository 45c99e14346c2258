#pragma once
// The geometric value types every subsystem passes around.

#include <cstdint>
#include <limits>
#include <vector>

namespace veltis {

// One vertex position, millimetres.
struct Point3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// A triangle as three indices into `points`; a, b, c is the orientation: the normal is
// (b - a) x (c - a).
struct Face {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t c = 0;
  std::uint64_t operator[](int i) const { return i == 0 ? a : (i == 1 ? b : c); }
};

struct CompactFace {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t c = 0;
  std::uint32_t operator[](int i) const { return i == 0 ? a : (i == 1 ? b : c); }
};

struct StrictShellContainment;
struct TrianglePairCheck;

// The form in which geometry travels between subsystems. A plain value, no invariants of its
// own: consumers never assume finite coordinates or indices below points.size().
struct Mesh {
  std::vector<Point3> points;
  std::vector<Face> faces;

  // Signed volume in mm3, positive when the faces are wound counter-clockwise seen from outside.
  // Faces with an index not below points.size() are skipped; 0 without faces; non-finite
  // coordinates give a non-finite result. Only the sign is used by callers, so the sum is taken
  // about a corner of the mesh in extended precision: a small part far from the origin keeps it.
  // Defined in mesh/types/mesh_volume.cpp.
  double signedVolume() const;

  // The intersection verdict (0 disjoint, 1 intersect, 2 ambiguous) of two faces given by their
  // vertex indices, which may share vertices; defined in topology/triangle_pair_kernel.cpp.
  int intersectTrianglesSharingVertices(const Face& faceA, const Face& faceB) const;
  // The same verdict; `orderFree` tells whether (faceB, faceA) is sure to give it too.
  int intersectTrianglesSharingVertices(const Face& faceA, const Face& faceB,
                                        bool& orderFree) const;

  // The verdict of two faces under the geometry inspection budget of `containment`; defined in
  // topology/candidate_pairs.cpp.
  TrianglePairCheck testTrianglePair(std::uint32_t firstFace, std::uint32_t secondFace,
                                     bool checkSharedVertices,
                                     StrictShellContainment& containment) const;
};

struct CompactEdgeGroups;  // mesh/compact_edge_groups.h

// The 32-bit working form of orientation, fan split and the resolver. Its operations are defined
// where they are used: mesh/orientation.cpp, mesh/fan_split.cpp and resolver/ (each names its
// file).
struct CompactMesh {
  std::vector<Point3> points;
  std::vector<CompactFace> faces;

  // At most 3,000,000 points and 1,000,000 faces, every coordinate finite and representable on
  // the resolver's 1e-5 mm integer grid after rounding to single precision, every index below
  // the point count. Defined in mesh/orientation.cpp.
  bool hasValidInput() const;

  // Makes the faces of every edge-connected component agree with its first face, then turns
  // each component to a non-negative signed volume. False on invalid input (nothing changed) or
  // on an orientation conflict (faces may have changed: do not use the result as oriented).
  // Defined in mesh/orientation.cpp.
  bool orientConsistently();

  // Every directed edge at most once, every undirected edge on at most two faces, no face that
  // repeats an index. Open boundaries pass; points and index ranges are not examined. Defined in
  // mesh/orientation.cpp.
  bool isOrientedManifold() const;

  // Gives every further fan of faces around a bow-tie vertex a copy of that vertex; the first
  // fan met in face order keeps it. Returns the number of points appended; 0 leaves the mesh
  // exactly as it was. Expects indices below the point count. Defined in mesh/fan_split.cpp.
  std::uint64_t splitNonManifoldVertexFans();
  // The same on the groups buildCompactEdgeGroups(faces) gives for the faces as they are.
  std::uint64_t splitNonManifoldVertexFans(const CompactEdgeGroups& edges);

  // Joins points whose single-precision coordinates fall into one cell of the resolver's fixed
  // 1e-5 mm grid: the first point of a cell survives with its own coordinates, output points in
  // order of first appearance. Drops faces whose corners join; with `dropDuplicateFaces` also
  // every later face with the same three vertices in any order. Expects hasValidInput().
  // Defined in resolver/resolver_weld.cpp.
  CompactMesh weldVertices(bool dropDuplicateFaces) const;

  // Sum over the faces of p0 . (p1 x p2) / 6, in face order; positive for outward shells.
  // Defined in resolver/candidate_acceptance.cpp.
  double signedVolume() const;

  // Edge-connected face components; faces that share only a vertex stay apart. Defined in
  // resolver/candidate_acceptance.cpp.
  std::uint64_t componentCount() const;

  // Zips open edges that run opposite ways through the same cells of a 1e-4 mm grid by joining
  // their end vertices. Returns the number of joined edge pairs; 0 leaves the mesh unchanged
  // (also for invalid input or more than 4,096 open edges). Defined in resolver/grid_seal.cpp.
  std::uint64_t sealOnGrid();
};

// Names one stored state of a mesh in the mesh model. Serial 0 means no such state exists; a
// holder keeps the identity it was built for and compares it to detect a stale mesh.
struct MeshIdentity {
  std::uint64_t generation = 0;
  std::uint64_t serial = 0;
};

inline bool operator==(const MeshIdentity& l, const MeshIdentity& r) {
  return l.generation == r.generation && l.serial == r.serial;
}
inline bool operator!=(const MeshIdentity& l, const MeshIdentity& r) { return !(l == r); }

// Appends `mesh` to `out` (expected empty) in 32-bit form. False, before anything is copied, when
// there are more points than a 32-bit index can name; false at the first face with an index above
// the 32-bit range (`out` then holds every point and the faces before it; the caller discards it).
// Indices are not compared with the point count.
[[nodiscard]] inline bool toCompactMesh(const Mesh& mesh, CompactMesh& out) {
  constexpr std::uint64_t kMaxIndex = std::numeric_limits<std::uint32_t>::max();
  if (mesh.points.size() > kMaxIndex) return false;
  out.points.insert(out.points.end(), mesh.points.begin(), mesh.points.end());
  out.faces.reserve(out.faces.size() + mesh.faces.size());
  for (const Face& f : mesh.faces) {
    if (f.a > kMaxIndex || f.b > kMaxIndex || f.c > kMaxIndex) return false;
    out.faces.push_back({static_cast<std::uint32_t>(f.a), static_cast<std::uint32_t>(f.b),
                         static_cast<std::uint32_t>(f.c)});
  }
  return true;
}

// The same points in the same order, every index widened to 64 bits.
inline Mesh fromCompactMesh(const CompactMesh& mesh) {
  Mesh out;
  out.points = mesh.points;
  out.faces.reserve(mesh.faces.size());
  for (const CompactFace& f : mesh.faces) out.faces.push_back({f.a, f.b, f.c});
  return out;
}

}  // namespace veltis
