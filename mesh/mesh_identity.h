#pragma once
// The name of one state of a mesh held by the mesh model; holders compare it to detect a stale
// mesh.

#include <cstdint>

namespace veltis {

struct MeshIdentity {
  std::uint64_t generation = 0;
  std::uint64_t serial = 0;  // 0: the model holds no such mesh
};

inline bool operator==(const MeshIdentity& l, const MeshIdentity& r) {
  return l.generation == r.generation && l.serial == r.serial;
}
inline bool operator!=(const MeshIdentity& l, const MeshIdentity& r) { return !(l == r); }

}  // namespace veltis
