#pragma once
// Small meshes and helpers shared by the resolver tests.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mesh/types/mesh_types.h"

namespace veltis::resolver_test {

// Axis-aligned cube of edge `size` at `origin`, vertex x + 2y + 4z, twelve faces wound outward.
inline CompactMesh cube(double size = 10.0, Point3 origin = {}) {
  CompactMesh mesh;
  for (int i = 0; i < 8; ++i) {
    mesh.points.push_back(Point3{origin.x + size * double(i & 1),
                                 origin.y + size * double((i >> 1) & 1),
                                 origin.z + size * double((i >> 2) & 1)});
  }
  mesh.faces = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  return mesh;
}

// Tetrahedron wound outward: (0,0,0), (s,0,0), (0,s,0), (0,0,s) shifted by `origin`.
inline CompactMesh tetrahedron(double s = 1.0, Point3 origin = {}) {
  CompactMesh mesh;
  mesh.points = {{origin.x, origin.y, origin.z},
                 {origin.x + s, origin.y, origin.z},
                 {origin.x, origin.y + s, origin.z},
                 {origin.x, origin.y, origin.z + s}};
  mesh.faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  return mesh;
}

inline CompactMesh inverted(CompactMesh mesh) {
  for (CompactFace& f : mesh.faces) std::swap(f.b, f.c);
  return mesh;
}

// Appends `other`, renumbering its indices.
inline void append(CompactMesh& mesh, const CompactMesh& other) {
  const auto offset = static_cast<std::uint32_t>(mesh.points.size());
  mesh.points.insert(mesh.points.end(), other.points.begin(), other.points.end());
  for (const CompactFace& f : other.faces) {
    mesh.faces.push_back(CompactFace{f.a + offset, f.b + offset, f.c + offset});
  }
}

inline CompactMesh withoutFace(CompactMesh mesh, std::size_t face) {
  mesh.faces.erase(mesh.faces.begin() + static_cast<std::ptrdiff_t>(face));
  return mesh;
}

// A strip of `triangles` triangles along x on two rows of points: triangles + 2 open edges.
inline CompactMesh strip(std::uint32_t triangles) {
  CompactMesh mesh;
  const std::uint32_t columns = triangles / 2 + 2;
  for (std::uint32_t i = 0; i < columns; ++i) {
    mesh.points.push_back(Point3{double(i), 0.0, 0.0});
    mesh.points.push_back(Point3{double(i), 1.0, 0.0});
  }
  for (std::uint32_t t = 0; t < triangles; ++t) {
    const std::uint32_t i = t / 2;
    if (t % 2 == 0) {
      mesh.faces.push_back(CompactFace{2 * i, 2 * i + 2, 2 * i + 1});
    } else {
      mesh.faces.push_back(CompactFace{2 * i + 1, 2 * i + 2, 2 * i + 3});
    }
  }
  return mesh;
}

// Two 10 mm cubes that share the edge x = y = 10 through the same two vertex indices: one
// non-manifold edge, no open edge, one face component.
inline CompactMesh cubesSharingAnEdge() {
  CompactMesh mesh = cube(10.0);
  const CompactMesh other = cube(10.0, Point3{10.0, 10.0, 0.0});
  // Other's vertex 0 (10,10,0) is vertex 3 of the first cube, its vertex 4 (10,10,10) vertex 7.
  std::uint32_t index[8];
  for (std::uint32_t i = 0; i < 8; ++i) {
    if (i == 0 || i == 4) {
      index[i] = i == 0 ? 3 : 7;
      continue;
    }
    index[i] = static_cast<std::uint32_t>(mesh.points.size());
    mesh.points.push_back(other.points[i]);
  }
  for (const CompactFace& f : other.faces) {
    mesh.faces.push_back(CompactFace{index[f.a], index[f.b], index[f.c]});
  }
  return mesh;
}

// The cube with its first face on a copy of point 0 moved by 1e-7 mm: the resolver's weld joins
// the copy, the Manifold merge (which joins only exact coincidences) does not.
inline CompactMesh crackedCube() {
  CompactMesh mesh = cube(10.0);
  mesh.points.push_back(Point3{1e-7, 0.0, 0.0});
  mesh.faces[0].a = 8;
  return mesh;
}

using FaceList = std::vector<std::array<std::uint32_t, 3>>;

inline FaceList faceList(const CompactMesh& mesh) {
  FaceList list;
  for (const CompactFace& f : mesh.faces) list.push_back({f.a, f.b, f.c});
  return list;
}

inline Mesh toMesh(const CompactMesh& compact) {
  Mesh mesh;
  mesh.points = compact.points;
  for (const CompactFace& f : compact.faces) mesh.faces.push_back(Face{f.a, f.b, f.c});
  return mesh;
}

// Byte-for-byte equality of points and faces.
inline bool sameBytes(const CompactMesh& l, const CompactMesh& r) {
  return l.points.size() == r.points.size() && l.faces.size() == r.faces.size() &&
         (l.points.empty() ||
          std::memcmp(l.points.data(), r.points.data(), l.points.size() * sizeof(Point3)) == 0) &&
         (l.faces.empty() ||
          std::memcmp(l.faces.data(), r.faces.data(), l.faces.size() * sizeof(CompactFace)) == 0);
}

// Lower-case hex of the bytes, blank separated: texts compared independently of the source's
// encoding.
inline std::string hexBytes(const std::string& text) {
  std::string out;
  for (const char c : text) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
    if (!out.empty()) out += ' ';
    out += byte;
  }
  return out;
}

}  // namespace veltis::resolver_test
