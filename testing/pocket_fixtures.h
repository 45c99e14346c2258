#pragma once
// Blocks with pockets and bores along z for the tests of the tool-axis features: sharp, filleted
// and round outlines, blind or through. Every mesh is closed and wound outward.

#include <array>
#include <cstdint>
#include <vector>

#include "mesh/types/mesh_types.h"

namespace veltis::testing {

// A pocket outline in the xy plane: convex, counter-clockwise seen from +z.
using Outline = std::vector<std::array<double, 2>>;

// The rectangle [x0, x1] x [y0, y1].
Outline rectangleOutline(double x0, double y0, double x1, double y1);

// A circle of `points` corners about (cx, cy), the first at angle 0.
Outline circleOutline(double cx, double cy, double radius, std::uint32_t points);

// The square pocket [10, 10 + radius + wall]^2 whose corner at (10, 10) is rounded with `radius`
// by `strips` equal chords; the two walls beside the rounding are `wall` long, the other three
// corners are sharp.
Outline filletCornerOutline(double radius, std::uint32_t strips, double wall);

// The block [0, size]^2 x [bottomZ, topZ] with a pocket of `outline` from floorZ up to the top.
// floorZ == bottomZ makes a through hole. Each pocket wall strip is split into `wallRows` rows of
// two triangles each; the floor is a fan about the outline's mean point; the top (and a through
// hole's bottom) is zipped between the block's four corners and the outline.
Mesh pocketBlockMesh(const Outline& outline, double size, double bottomZ, double floorZ,
                     double topZ, std::uint32_t wallRows = 1);

// The L-shaped block [0, 20]^2 minus [10, 20]^2, z from 0 to 10: an open step whose one inner
// corner runs along z at (10, 10) between the walls x = 10 (normal +x) and y = 10 (normal +y).
// Each side is split into `wallRows` rows along z, so the inner corner is that many edges.
Mesh lStepMesh(std::uint32_t wallRows = 1);

// Every point multiplied by `factor`.
Mesh scaledMesh(const Mesh& mesh, double factor);

}  // namespace veltis::testing
