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

  // The intersection verdict (0 disjoint, 1 intersect, 2 ambiguous) of two faces given by their
  // vertex indices, which may share vertices; defined in topology/triangle_pair_kernel.cpp.
  int intersectTrianglesSharingVertices(const Face& faceA, const Face& faceB) const;
};

// The 32-bit working form of orientation, fan split and the resolver.
struct CompactMesh {
  std::vector<Point3> points;
  std::vector<CompactFace> faces;
};

}  // namespace veltis
