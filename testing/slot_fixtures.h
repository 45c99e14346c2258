#pragma once
// Blocks with narrow slots for the slot search and the stages that feed it. Every mesh is closed
// and wound outward.

#include <cstdint>

#include "mesh/types/mesh_types.h"

namespace veltis::testing {

// The block [0, width] x [0, length] x [0, height] with a slot `slotWidth` wide, centred on
// x = width / 2, cut `slotDepth` deep from the top along the whole length (open at y = 0 and
// y = length). A U-shaped profile extruded along y: 16 points, 28 faces. Faces 2k and 2k + 1
// are the side strip of profile edge k; the profile runs (0, 0), (width, 0), (width, height),
// then down the slot wall x = x1 (faces 6, 7, normal -x), across the floor (faces 8, 9), up the
// wall x = x0 (faces 10, 11, normal +x) and back to (0, height); faces 16 to 27 are the end caps.
Mesh slotBlockMesh(double width, double length, double height, double slotWidth, double slotDepth);

// The reference slot block: 40 x 20 x 15 mm with a slot 0.8 mm wide and 10 mm deep.
inline Mesh standardSlotBlockMesh() { return slotBlockMesh(40, 20, 15, 0.8, 10); }

}  // namespace veltis::testing
