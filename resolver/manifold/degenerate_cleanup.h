#pragma once
// Removal of zero-length edges and zero-area faces from a closed 2-manifold halfedge solid,
// the last step of building a Manifold.

#include <cstdint>
#include <vector>

namespace veltis {
namespace manifold_support {

// Halfedge h = 3 * face + corner runs from start[h] to start[next(h)]; pair[h] is the opposite
// halfedge (every halfedge of a live face is paired with one of another live face). Faces with
// alive[f] == 0 are gone; their entries are ignored.
struct HalfedgeSolid {
  std::vector<std::uint64_t> start;
  std::vector<std::uint64_t> pair;
  std::vector<std::uint8_t> alive;
  std::vector<double> positions;  // 3 per point: x, y, z
};

// One pass collapsing edges shorter than `epsilon` whose two end points share exactly the two
// neighbours of the edge's faces, then rounds over the faces flipping or collapsing faces whose
// height is below `flatTolerance`. Points are renamed, never moved; faces are removed or get
// new corners in their own corner slots. Keeps the solid a closed 2-manifold.
void removeDegenerates(HalfedgeSolid& solid, double epsilon, double flatTolerance);

}  // namespace manifold_support
}  // namespace veltis
