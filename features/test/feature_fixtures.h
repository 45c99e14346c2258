#pragma once
// Meshes for the face-metric tests beyond the shared tiny fixtures.

#include <cstdint>

#include "mesh/types/mesh_types.h"

namespace veltis::testing {

// A closed cylinder about the z axis from z = 0 to `height`, its side made of `strips` equal
// strips of two triangles each, with flat fan caps; wound outward.
Mesh cylinderMesh(double radius, double height, std::uint32_t strips);

// The mesh turned by `degrees` about the z axis.
Mesh rotatedAboutZ(const Mesh& mesh, double degrees);

// Two triangles sharing the edge (0,0,0)-(1,0,0), consistently wound, whose normals meet at
// `degrees`; the first lies in the plane z = 0.
Mesh hingedTriangles(double degrees);

}  // namespace veltis::testing
