#pragma once
// The geometric value types every subsystem passes around.

#include <cstdint>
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

// The form in which geometry travels between subsystems. A plain value, no invariants of its
// own: consumers never assume finite coordinates or indices below points.size().
struct Mesh {
  std::vector<Point3> points;
  std::vector<Face> faces;
};

// The 32-bit working form of orientation, fan split and the resolver.
struct CompactMesh {
  std::vector<Point3> points;
  std::vector<CompactFace> faces;

  // At most 3,000,000 points and 1,000,000 faces, every coordinate finite and representable on
  // the resolver's 1e-5 mm integer grid after rounding to single precision, every index below
  // the point count.
  bool hasValidInput() const;

  // Makes the faces of every edge-connected component agree with its first face, then turns
  // each component to a non-negative signed volume. False on invalid input (nothing changed) or
  // on an orientation conflict (faces may have changed: do not use the result as oriented).
  bool orientConsistently();

  // Every directed edge at most once, every undirected edge on at most two faces, no face that
  // repeats an index. Open boundaries pass; points and index ranges are not examined.
  bool isOrientedManifold() const;

  // Gives every further fan of faces around a bow-tie vertex a copy of that vertex; the first
  // fan met in face order keeps it. Returns the number of points appended; 0 leaves the mesh
  // exactly as it was. Expects indices below the point count.
  std::uint64_t splitNonManifoldVertexFans();

  // Joins points whose single-precision coordinates fall into one cell of the resolver's fixed
  // 1e-5 mm grid: the first point of a cell survives with its own coordinates, output points in
  // order of first appearance. Drops faces whose corners join; with `dropDuplicateFaces` also
  // every later face with the same three vertices in any order. Expects hasValidInput().
  CompactMesh weldVertices(bool dropDuplicateFaces) const;

  // Sum over the faces of p0 . (p1 x p2) / 6, in face order; positive for outward shells.
  double signedVolume() const;

  // Edge-connected face components; faces that share only a vertex stay apart.
  std::uint64_t componentCount() const;

  // Zips open edges that run opposite ways through the same cells of a 1e-4 mm grid by joining
  // their end vertices. Returns the number of joined edge pairs; 0 leaves the mesh unchanged
  // (also for invalid input or more than 4,096 open edges).
  std::uint64_t sealOnGrid();
};

}  // namespace veltis
