#pragma once
// The stitch step of a rung: drops open patches that lie flat on another part of the surface
// facing the other way (a sheet lying on a face, a doubled wall left open), then splits open
// edges at boundary vertices that lie on them (T-junction cracks). Neither operation moves or
// adds a point.
//
// Both count their work steps (at most 8,000,000 per call) and read `clock` before every 256th
// step; an exhausted budget ends the call with a std::runtime_error "work budget exceeded" or
// "time budget exceeded", which the rung catches.

#include <cstdint>

#include "mesh/types/mesh_types.h"
#include "resolver/monotonic_clock.h"

namespace veltis {

// Leaves out every open patch (faces joined across edges, normals within 1 degree, planes within
// 0.001 mm) of which at least 99% of the area has its face centroids on faces of another,
// opposite-facing patch that was not dropped before it. Faces of area 0 always stay. `dropped`
// (may be null) receives the number of faces left out; `deadline` in ms on `clock`.
CompactMesh dropCoveredOpenPatches(const CompactMesh& mesh, std::uint64_t* dropped, double deadline,
                                   const MonotonicClock& clock = MonotonicClock(steadyClockMs));

// Splits every open edge that passes within 0.01 mm of a boundary vertex (projecting strictly
// inside the edge, not a corner of the edge's face) at the nearest such vertex, one split per face
// and pass, in passes until one splits nothing or 32 have split. Open edges are visited in
// ascending edge key, the vertices of a cell in ascending index. `splits` (may be null) receives
// the number of splits; `deadline` in ms on `clock`.
CompactMesh stitchBoundaries(const CompactMesh& mesh, std::uint64_t* splits, double deadline,
                             const MonotonicClock& clock = MonotonicClock(steadyClockMs));

}  // namespace veltis
