#pragma once
// The sample part, a block with a through hole, as the bytes of examples/sample_block.stl.

#include <string>

namespace veltis::examples {

// Number of segments of the hole's polygon; a multiple of 8, so the block's corners are among the
// outer ring's points.
inline constexpr int kSampleBlockSegments = 48;

// The bytes of examples/sample_block.stl: a binary STL of a 20 x 20 x 10 mm block (corner at the
// origin) with a through hole of 5 mm radius along z at its centre, as a closed, consistently
// outward-oriented manifold of genus 1 with 8 * kSampleBlockSegments triangles. Coordinates are
// rounded to 0.1 um before they become float32, so the bytes do not depend on the last bit of the
// platform's cos and sin.
std::string sampleBlockStl();

}  // namespace veltis::examples
