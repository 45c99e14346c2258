#pragma once
// Binary STL copies of a mesh in the bundle.

#include <string>

#include "mesh/types/mesh_types.h"

namespace veltis {

// Writes the 84 + 50 N byte binary STL of the mesh: zero header, count, and per face the
// unnormalised normal (p1 - p0) x (p2 - p0), the three corners and a zero attribute.
void writeBinaryStl(const Mesh& mesh, const std::string& path);

// Checks the mesh and every float32 value first, then publishes the copy by the .tmp/.bak
// protocol.
void publishStlArtifact(const Mesh& mesh, const std::string& path);

}  // namespace veltis
