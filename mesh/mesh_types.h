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

}  // namespace veltis
