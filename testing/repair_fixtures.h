#pragma once
// Small meshes shared by the repair primitive tests.

#include <array>
#include <cstdint>
#include <vector>

#include "mesh/types/mesh_types.h"

namespace veltis::test {

// Unit cube, vertex x + 2y + 4z at (x, y, z), twelve faces wound outward.
inline Mesh cubeMesh() {
  Mesh mesh;
  for (int i = 0; i < 8; ++i) {
    mesh.points.push_back(Point3{double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
  }
  mesh.faces = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  return mesh;
}

inline Face flipped(const Face& f) { return Face{f.a, f.c, f.b}; }

inline Mesh flippedMesh(Mesh mesh) {
  for (Face& f : mesh.faces) f = flipped(f);
  return mesh;
}

inline CompactMesh toCompact(const Mesh& mesh) {
  CompactMesh compact;
  compact.points = mesh.points;
  for (const Face& f : mesh.faces) {
    compact.faces.push_back(CompactFace{static_cast<std::uint32_t>(f.a),
                                        static_cast<std::uint32_t>(f.b),
                                        static_cast<std::uint32_t>(f.c)});
  }
  return compact;
}

inline Mesh toMesh(const CompactMesh& compact) {
  Mesh mesh;
  mesh.points = compact.points;
  for (const CompactFace& f : compact.faces) mesh.faces.push_back(Face{f.a, f.b, f.c});
  return mesh;
}

// Sum of a . (b x c) / 6 over the faces.
inline double signedVolume(const Mesh& mesh) {
  double sum = 0.0;
  for (const Face& f : mesh.faces) {
    const Point3& a = mesh.points[f.a];
    const Point3& b = mesh.points[f.b];
    const Point3& c = mesh.points[f.c];
    sum += a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) +
           a.z * (b.x * c.y - b.y * c.x);
  }
  return sum / 6.0;
}

// Appends `other` to `mesh`, renumbering its indices.
inline void appendMesh(Mesh& mesh, const Mesh& other) {
  const std::uint64_t offset = mesh.points.size();
  mesh.points.insert(mesh.points.end(), other.points.begin(), other.points.end());
  for (const Face& f : other.faces) {
    mesh.faces.push_back(Face{f.a + offset, f.b + offset, f.c + offset});
  }
}

using FaceList = std::vector<std::array<std::uint64_t, 3>>;

// Faces as plain arrays, which gtest compares and prints.
inline FaceList faceList(const std::vector<Face>& faces) {
  FaceList list;
  for (const Face& f : faces) list.push_back({f.a, f.b, f.c});
  return list;
}

inline FaceList faceList(const std::vector<CompactFace>& faces) {
  FaceList list;
  for (const CompactFace& f : faces) list.push_back({f.a, f.b, f.c});
  return list;
}

}  // namespace veltis::test
