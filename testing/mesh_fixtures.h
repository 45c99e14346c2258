#pragma once
// Tiny meshes for tests. Every closed builder winds its faces outward (counter-clockwise seen
// from outside) unless its name says otherwise. The UV sphere, which the benchmarks share, is in
// testing/shapes/ and comes with this header.

#include <cstdint>

#include "mesh/types/mesh_types.h"
#include "testing/shapes/uv_sphere.h"

namespace veltis::testing {

// The box [lo, hi]: 8 points (index = x bit + 2 y bit + 4 z bit), 12 faces in the order bottom
// (z = lo), front (y = lo), back (y = hi), left (x = lo), right (x = hi), top (z = hi).
Mesh boxMesh(const Point3& lo, const Point3& hi);

// CUBE: [0, 10]^3 mm.
Mesh cubeMesh();

// NESTED: CUBE followed by the cube [2.5, 7.5]^3 wound inward (a cavity).
Mesh nestedCubeMesh();

// OPENBOX: CUBE without its two faces at z = 10 (10 faces, the 4 top edges open).
Mesh openBoxMesh();

// RING: the box [0, 30] x [0, 30] x [0, 10] with the through hole [10, 20] x [10, 20]; 16 points,
// 32 faces, watertight (8 cm3).
Mesh ringMesh();

// PLATE: the box [0, 12] x [0, 12] x [0, 2], 12 faces.
Mesh plateMesh();

// The tetrahedron (0,0,0), (1,0,0), (0,1,0), (0,0,1) scaled by `size`.
Mesh tetrahedronMesh(double size = 1.0);

// Two closed tetrahedra that share only the vertex 1 (at (1, 0, 0)); 7 points, 8 faces.
Mesh touchingTetrahedraMesh();

// `count` triangles sharing the edge from point 0 = (0,0,0) to point 1 = (0,0,1), apexes around it.
Mesh edgeFanMesh(std::uint32_t count);

// The tetrahedron with its face 0 appended once more (three edges then carry three faces).
Mesh duplicateFaceMesh();

// Every face with its winding reversed (b and c swapped).
Mesh reversedMesh(const Mesh& mesh);

// The mesh moved by (dx, dy, dz).
Mesh translatedMesh(const Mesh& mesh, double dx, double dy, double dz);

// Appends `part` to `mesh`, its indices moved past the existing points.
void appendMesh(Mesh& mesh, const Mesh& part);

}  // namespace veltis::testing
