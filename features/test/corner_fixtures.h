#pragma once
// Meshes and ray tests for the inner-corner, relief and sharp-edge tests.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "session/model/stage_model.h"
#include "topology/face_geometry_table.h"

namespace veltis::testing {

// An open inner corner along z between the wall x = 0 (normal +x) and the wall y = 0 (normal
// +y): per segment [zs[i], zs[i + 1]] one triangle on each wall, the x = 0 one first, sharing
// only the corner edge. The corner points come first, at indices 0 to zs.size() - 1.
Mesh cornerStripMesh(const std::vector<double>& zs, double width = 2.0);

// An open knife edge along x from 0 to `length`, split into `edges` equal mesh edges: per edge a
// triangle in the plane z = 0 facing -z and one tilted up by `degrees` about the x axis, so the
// two faces meet at `degrees` across a convex edge. Edge points first, at 0 to edges.
Mesh knifeStripMesh(double degrees, double length, std::uint32_t edges);

// The mesh turned by `degrees` about the x axis.
Mesh rotatedAboutX(const Mesh& mesh, double degrees);

// The face table of `mesh`; fails the test when it cannot be built.
FaceGeometryTable faceTableOf(const Mesh& mesh);

// A ray test that answers on a triangle hierarchy over `mesh` (kept alive by the test itself).
RayEscapeTest bvhEscapeTest(const Mesh& mesh);

// One question a scripted ray test was asked.
struct RayQuery {
  std::array<double, 3> origin;
  std::array<double, 3> direction;
};

}  // namespace veltis::testing
